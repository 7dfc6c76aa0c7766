// What the pieces of the image core share (Sim/cpu/image: the run loop, the exception unit, the
// busy-wait fast-forward, the debugger's port): the emulator's registers, the core's time, and
// the table of what is known about the code in flash, one entry per halfword.
#pragma once

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sim/chip/soc.h"
#include "Sim/cpu/image/image_memory.h"
#include "Sim/cpu/image/thumb/thumb.h"

namespace sim {

inline constexpr Cycle kNever = ~Cycle{0};

// The address space as the emulator maps it.
namespace image_space {
inline constexpr std::uint32_t kFlashBase = kFlashMemory.base, kFlashSize = kFlashMemory.size;
inline constexpr std::uint32_t kSramBase = kSramMemory.base, kSramSize = kSramMemory.size;
inline constexpr std::uint32_t kCcmBase = kCcmMemory.base, kCcmSize = kCcmMemory.size;
inline constexpr std::uint32_t kPeriphBase = 0x4000'0000u, kPeriphSize = 0x2000'0000u;
inline constexpr std::uint32_t kPpbBase = 0xE000'0000u, kPpbSize = 0x10'0000u;
// The bit-band aliases: a word for each bit of the first MiB of SRAM's space (of which only the
// chip's SRAM is aliased: past it the alias is unmapped, as the SRAM is) and of the peripherals'.
inline constexpr std::uint32_t kSramAliasBase = 0x2200'0000u, kSramAliasSize = kSramSize * 32u;
inline constexpr std::uint32_t kPeriphAliasBase = 0x4200'0000u, kPeriphAliasSize = 0x200'0000u;
}  // namespace image_space

// The emulator's calls, checked: a failure throws std::runtime_error naming what was being done.
inline void check_uc(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("emulated core: ") + what + ": " + uc_strerror(err));
}
// The emulator's translations of [from, to) dropped. Its control call reads the bounds as
// 64-bit variadic arguments: they must be passed as such.
inline void drop_translations(uc_engine* uc, std::uint64_t from, std::uint64_t to) {
  check_uc(uc_ctl_remove_cache(uc, from, to), "flush translations");
}

// The emulator's core registers, read and written by their Unicorn ids.
class CoreRegisters {
 public:
  explicit CoreRegisters(uc_engine* uc) : uc_(uc) {}
  std::uint32_t get(int id) const {
    std::uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void set(int id, std::uint32_t v) const { uc_reg_write(uc_, id, &v); }
  // Several registers at once (the emulator's batch calls take the ids as mutable arrays).
  template <std::size_t N>
  void read(const std::array<int, N>& ids, std::array<std::uint32_t, N>& values) const {
    std::array<int, N> id = ids;
    std::array<void*, N> to{};
    for (std::size_t i = 0; i < N; ++i) to[i] = &values[i];
    uc_reg_read_batch(uc_, id.data(), to.data(), static_cast<int>(N));
  }
  template <std::size_t N>
  void write(const std::array<int, N>& ids, std::array<std::uint32_t, N> values) const {
    std::array<int, N> id = ids;
    std::array<void*, N> from{};
    for (std::size_t i = 0; i < N; ++i) from[i] = &values[i];
    uc_reg_write_batch(uc_, id.data(), from.data(), static_cast<int>(N));
  }
  // The id of core register r`n` (r13 SP, r14 LR, r15 PC).
  static int core_id(unsigned n) {
    if (n < 13) return UC_ARM_REG_R0 + static_cast<int>(n);
    return n == 13 ? UC_ARM_REG_SP : n == 14 ? UC_ARM_REG_LR : UC_ARM_REG_PC;
  }

 private:
  uc_engine* uc_;
};

// The core's time and what it has executed.
struct CoreTime {
  Cycle now = 0;                   // the start of the instruction about to run
  Cycle end = 0;                   // the end of the run's budget
  Cycle deadline = 0;              // the next scheduled event or the end, whichever is first
  std::uint64_t instructions = 0;  // executed, skipped busy-wait iterations included
  std::uint64_t skipped = 0;       // of those, the fast-forward's
  void refresh_deadline(const Scheduler& scheduler) {
    const auto next = scheduler.next_time();
    deadline = std::min(end, next ? *next : kNever);
  }
};

// What is known about each halfword of flash: the decoder's flags in the low byte, the base
// register of an alignment-checked access, and what the core learns about the instruction.
namespace code {
using Info = std::uint32_t;
inline constexpr Info kFlagBits = 0x00FF;
inline constexpr unsigned kBaseShift = 8;
inline constexpr Info kCall = 1u << 12;
inline constexpr Info kIt = 1u << 13;  // an IT instruction; the ITSTATE it sets in the low byte instead of the flags
inline constexpr Info kBreak = 1u << 14;      // a debugger's breakpoint is here
inline constexpr Info kKnown = 1u << 15;      // the entry is filled
inline constexpr Info kLoop = 1u << 16;       // the head of a loop that has come round to it before
inline constexpr Info kLowersSp = 1u << 17;   // may move SP down (the only way below the stack reserve)
inline constexpr Info kPass = 1u << 18;       // the start of HAL_Delay, where the main loop's passes are counted
inline constexpr Info kUses = 1u << 19;       // its registers' entry is filled
inline constexpr Info kDivide = 1u << 20;     // SDIV, UDIV: the divisor register in the base's field
inline constexpr Info kSingle = 1u << 21;     // a halfword or word LDR/STR (any form): CCR.UNALIGN_TRP checks it
inline constexpr Info kTrapped = 1u << 22;    // a kSingle while CCR.UNALIGN_TRP is set: checked before it runs
inline constexpr Info kPlainTime = 1u << 23;  // one issue cycle, nothing left for the next: no table lookup
inline constexpr Info kAddress = 1u << 24;    // its access's address entry is filled
static_assert((thumb::kStore | thumb::kFloat | thumb::kWritesSp | thumb::kSystem | thumb::kBranch | thumb::kLoad |
               thumb::kAligned | thumb::kWait) <= kFlagBits);

// What the code hook must look at before an instruction runs (the rest only feeds the busy-wait
// detection).
inline constexpr Info kCheck = thumb::kFloat | thumb::kAligned | thumb::kWait | thumb::kSystem | kDivide | kTrapped;

// Entries exist below this offset into flash (an instruction's two halfwords lie inside).
inline constexpr std::uint32_t kTableEnd = kFlashMemory.size - 4;

// Where code at `address` is in flash: at 0x08000000 or at its alias from 0.
inline std::uint32_t flash_offset(std::uint32_t address) {
  return address >= kFlashMemory.base ? address - kFlashMemory.base : address;
}

class Table {
 public:
  Table()
      : info_(kFlashMemory.size / 2, 0),
        uses_(std::make_unique_for_overwrite<std::uint64_t[]>(kFlashMemory.size / 2)),
        addresses_(std::make_unique_for_overwrite<thumb::Address[]>(kFlashMemory.size / 2)) {}
  // The entry at an offset into flash below kTableEnd.
  Info& at(std::uint32_t in_flash) { return info_[in_flash / 2]; }
  Info at(std::uint32_t in_flash) const { return info_[in_flash / 2]; }
  // The registers the instruction reads and writes (thumb::Registers, writes in the high half),
  // valid where its entry has kUses.
  std::uint64_t& uses(std::uint32_t in_flash) { return uses_[in_flash / 2]; }
  // How the instruction's access address is computed (thumb::Insn::address), valid where its
  // entry has kAddress: decoded once, when the busy-wait detection first needs it.
  thumb::Address& address(std::uint32_t in_flash) { return addresses_[in_flash / 2]; }
  // How the access of the instruction at `address` is computed: kept for code in flash (decoded
  // once), decoded each time elsewhere (none where `memory` holds nothing).
  thumb::Address address_of(std::uint32_t address, const ImageMemory& memory) {
    std::array<std::uint16_t, 2> h{};
    const std::uint32_t in_flash = flash_offset(address);
    if (in_flash < kTableEnd) {
      Info& bits = at(in_flash);
      if ((bits & kAddress) == 0) {
        std::memcpy(h.data(), memory.flash() + in_flash, sizeof h);
        addresses_[in_flash / 2] = thumb::decode(h[0], h[1]).address;
        bits |= kAddress;
      }
      return addresses_[in_flash / 2];
    }
    const std::uint8_t* code = memory.at(address, 4);
    if (code == nullptr) return {};
    std::memcpy(h.data(), code, sizeof h);
    return thumb::decode(h[0], h[1]).address;
  }
  void clear() { std::fill(info_.begin(), info_.end(), Info{0}); }
  // kTrapped set (or cleared) on every kSingle entry.
  void trap_singles(bool on) {
    for (Info& e : info_) {
      if (e & kSingle) e = on ? e | kTrapped : e & ~kTrapped;
    }
  }

 private:
  std::vector<Info> info_;
  std::unique_ptr<std::uint64_t[]> uses_;
  std::unique_ptr<thumb::Address[]> addresses_;
};
}  // namespace code

}  // namespace sim
