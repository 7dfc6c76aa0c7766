// The Cortex-M4's cycles for a Thumb instruction (ARMv7E-M with FPv4-SP), from its two halfwords:
// the timing class and the static cost, after the processor's Technical Reference Manual
// (instruction set summary, zero wait states) and its FPU chapter. timing.cpp says for each entry
// where its figure comes from; docs/timing.md has the table.
//
// An instruction's cycles are split in two parts so that a straight line of instructions can be
// summed without running it:
//   - `issue`: counted when the instruction starts;
//   - its tail, counted when the next instruction starts (arrival(), below), because it depends
//     on that next instruction: the second cycle of a single load or store (dropped when the next
//     one pipelines with it), or the pipeline refill P of an instruction that writes PC (always,
//     or only when taken for a conditional branch and CBZ/CBNZ: taken means the next instruction
//     is not the one right after it).
// Only three things depend on run-time values: whether a conditional branch was taken (from where
// the next instruction is), a divide's operands (divide_cycles()), and an instruction of an IT
// block whose condition fails (kSkippedCycles: issued, does nothing). No allocation, no state.
#pragma once

#include <cstdint>

namespace sim::thumb {

enum class TimingClass : std::uint8_t {
  kAlu,            // data processing, shifts, extends, bitfields, saturation, DSP SIMD, ADR, NOP, hints
  kAluPc,          // data processing writing PC (MOV PC, ADD PC): 1 + P
  kMultiply,       // MUL, MLA, MLS, the long and the DSP multiplies
  kDivide,         // SDIV, UDIV
  kLoad,           // LDR/LDRH/LDRB/LDRSH/LDRSB (immediate, register or literal): 2, pipelines to 1
  kLoadPc,         // LDR PC: 2 + P
  kStore,          // STR/STRH/STRB: 2, pipelines to 1
  kDual,           // LDRD, STRD
  kMultiple,       // LDM, STM, PUSH, POP: 1 + N
  kMultiplePc,     // LDM or POP with PC: 1 + N + P
  kExclusive,      // LDREX*, STREX*, CLREX
  kBranch,         // B, BL (immediate), BX, BLX (register): 1 + P
  kCondBranch,     // B<cond>: 1, 1 + P taken
  kCompareBranch,  // CBZ, CBNZ: 1, 1 + P taken
  kTable,          // TBB, TBH: 2 + P
  kIt,             // IT
  kStatus,         // MRS, MSR, CPSID, CPSIE
  kBarrier,        // DMB, DSB
  kIsb,            // ISB: 1 + P (the refill of the next instruction)
  kWait,           // WFI, WFE: 1, plus the wait (the core's)
  kSupervisor,     // SVC, BKPT, UDF: 1 (what follows is an exception's)
  kFpAlu,          // VADD, VSUB, VMUL, VNMUL, VABS, VNEG, VCMP, VCVT, VMOV (register, immediate)
  kFpMac,          // VMLA, VMLS, VNMLA, VNMLS, VFMA, VFMS, VFNMA, VFNMS
  kFpDivide,       // VDIV, VSQRT
  kFpLoad,         // VLDR, VSTR: 2 single, 3 double
  kFpMultiple,     // VLDM, VSTM, VPUSH, VPOP: 1 + N words
  kFpMove,         // VMOV between core and FP registers, VMRS, VMSR
};

// When the next instruction pays a refill of this one.
enum class Refill : std::uint8_t {
  kNone,
  kAlways,     // writes PC (or ISB): the next instruction is fetched anew
  kWhenTaken,  // B<cond>, CBZ/CBNZ: only when the next instruction is not the one right after
};

inline constexpr unsigned kNoRegister = 15;  // a divide's operand field when the instruction is none

struct Timing {
  TimingClass kind = TimingClass::kAlu;
  std::uint8_t cycles = 1;  // the whole static cost without P: issue + the load/store tail
  std::uint8_t issue = 1;   // counted at the instruction's start (cycles - 1 for kLoad/kStore, else cycles)
  Refill refill = Refill::kNone;
  bool speculated = false;              // the target is in the encoding (B, BL, B<cond>, CBZ): the shorter refill
  bool pipelines = false;               // a single load or store (kLoad, kStore): its tail is dropped before another
  std::uint16_t address_registers = 0;  // core registers its address reads (a pipelining access)
  std::uint16_t results = 0;            // core registers a pipelining access writes (Rt of a load, Rn written back)
  std::uint8_t dividend = kNoRegister, divisor = kNoRegister;  // SDIV/UDIV: Rn, Rm
  bool is_signed = false;                                      // SDIV
};

// The timing of the instruction whose first halfword is `first` and the one after it `second`
// (ignored for a 16-bit instruction).
Timing timing(std::uint16_t first, std::uint16_t second);

// An instruction of an IT block whose condition fails: issued, does nothing.
inline constexpr unsigned kSkippedCycles = 1;

// Whether `self` pipelines with `previous`, the instruction run right before it: both single loads
// or stores, and the address of `self` reads nothing `previous` writes.
constexpr bool pipelined(const Timing& previous, const Timing& self) {
  return previous.pipelines && self.pipelines && (previous.results & self.address_registers) == 0;
}

// P: the refill of a branch (`from`) whose next instruction is at `target`, `target_length` bytes
// long (2 or 4), fetched from memory with `wait_states` (FLASH_ACR.LATENCY for flash, 0 elsewhere).
// 1 for a speculated target, 2 for a computed one (register, memory, ISB), +1 for a 32-bit
// target on a halfword that is not word-aligned (two fetches), + the wait states.
constexpr unsigned refill_cycles(const Timing& from, std::uint32_t target, unsigned target_length,
                                 unsigned wait_states) {
  const unsigned base = from.speculated ? 1u : 2u;
  const unsigned split = target_length == 4 && (target & 2u) != 0 ? 1u : 0u;
  return base + split + wait_states;
}

// What the next instruction's start adds for `previous` (run right before it, `previous_end` its
// address + length): the refill when due, or the load/store's second cycle unless `next`
// pipelines with it. `next` is at `address`, `length` bytes long.
constexpr unsigned arrival(const Timing& previous, std::uint32_t previous_end, const Timing& next,
                           std::uint32_t address, unsigned length, unsigned wait_states) {
  const bool refills =
      previous.refill == Refill::kAlways || (previous.refill == Refill::kWhenTaken && address != previous_end);
  if (refills) return refill_cycles(previous, address, length, wait_states);
  return static_cast<unsigned>(previous.cycles - previous.issue) - (pipelined(previous, next) ? 1u : 0u);
}

// SDIV/UDIV with early termination: 2 cycles with a quotient of no significant bit (divisor 0
// or larger than the dividend), then one more for every 3 bits of the quotient's width (by the
// operands' magnitudes), at most 12.
unsigned divide_cycles(std::uint32_t dividend, std::uint32_t divisor, bool is_signed);

}  // namespace sim::thumb
