// A classifier of Thumb and Thumb-2 instructions (ARMv7E-M with the FPv4-SP extension), for the
// emulated core: what an instruction about to execute may do, computed once per address and cached.
//
// It is conservative: an encoding it cannot fully classify (undefined, unallocated, or
// UNPREDICTABLE as written) gets kSystem, which only makes the core do less fast-forwarding. A
// memory access is never classified as neither a load nor a store. No allocation, no state.
#pragma once

#include <cstdint>

namespace sim::thumb {

enum Flag : std::uint32_t {
  kStore = 1u << 0,     // may write memory: STR*, STM*, PUSH, STREX*, VSTR, VSTM, VPUSH
  kFloat = 1u << 1,     // a coprocessor 10/11 (FPU) instruction: faults (NOCP) while CPACR denies it
  kWritesSp = 1u << 2,  // may change SP: PUSH/POP, ADD/SUB SP, writeback with Rn=SP, MOV/LDR SP, MSR MSP/PSP/CONTROL
  kSystem = 1u << 3,    // effects beyond core registers and memory (SVC, BKPT, WFI, MSR, CPS, exclusives), or
                        // an encoding that is undefined, unallocated or UNPREDICTABLE
  kBranch = 1u << 4,    // may write PC
  kLoad = 1u << 5,      // reads memory (TBB/TBH read their table)
  kAligned = 1u << 6,   // its address must be word-aligned whatever CCR says: LDRD/STRD, LDM/STM/PUSH/POP,
                        // LDREX/STREX (word), VLDR/VSTR, VLDM/VSTM/VPUSH/VPOP
  kWait = 1u << 7,      // WFI, WFE
};

constexpr std::uint8_t kNoIndex = 0xFF;

// How to compute the address of a kAligned access, of any store that is neither kSystem nor
// kFloat, or of a single LDR/STR (any width, loads included), from the registers before the
// instruction: Rn + offset + (Rm << shift).
struct Address {
  std::uint8_t base = 0;          // Rn (15 = PC: the address is Align(PC + 4, 4) + offset)
  std::int32_t offset = 0;        // added to Rn for the first word accessed: ±imm for offset and pre-indexed forms,
                                  // 0 for post-indexed and increment-after, -4 * words for decrement-before
  std::uint8_t index = kNoIndex;  // Rm of a register-offset store
  std::uint8_t shift = 0;         // its left shift
  std::uint8_t bytes = 0;         // the bytes such a store writes from the address (0 for the rest)
  std::uint8_t width = 0;         // the bytes a single LDR/STR (of any form, a load too) accesses: 1, 2 or 4; 0 for
                                  // the rest (multiple, exclusive, dual, floating-point, table branches)
};

struct Insn {
  std::uint8_t length = 2;  // 2 or 4 bytes
  std::uint32_t flags = 0;  // Flag bits
  Address address;          // meaningful when kAligned is set or address.width is not 0
};

// The state an instruction reads and writes, as masks: bit r for core register r (PC, bit 15,
// is never included), then the flags.
constexpr std::uint32_t kN = 1u << 16, kZ = 1u << 17, kC = 1u << 18, kV = 1u << 19;
constexpr std::uint32_t kQGe = 1u << 20;  // the Q and GE bits
constexpr std::uint32_t kNzcv = kN | kZ | kC | kV;
constexpr std::uint32_t kEverything = ((1u << 21) - 1u) & ~(1u << 15);

struct Registers {
  std::uint32_t reads = kEverything;  // read before written, or whose old value may survive
  std::uint32_t writes = 0;           // surely written, whatever the values (outside an IT block)
};

// What an instruction reads and surely writes; the conservative default (everything read,
// nothing written) for an encoding not described. Inside an IT block the caller takes its
// writes as possible only and adds the condition's flags to its reads.
Registers registers(std::uint16_t first, std::uint16_t second);

// The flags condition `cond` (0-15) reads.
std::uint32_t condition_flags(unsigned cond);

// The length of the instruction whose first halfword is `first`: 4 for 0b11101, 0b11110 and 0b11111
// in bits 15:11, else 2.
std::uint8_t length(std::uint16_t first_halfword);

// Classifies the instruction at an address: `first` is the halfword there, `second` the one after
// it (ignored for a 16-bit instruction).
Insn decode(std::uint16_t first, std::uint16_t second);

}  // namespace sim::thumb
