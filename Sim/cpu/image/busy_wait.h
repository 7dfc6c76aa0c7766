// The image core's busy-wait fast-forward. A loop (the target of a backward jump that is no
// call) whose iteration stores nothing that stays changed, writes no register of a model, emits
// no event, reads no register whose value moves with time, and leaves the core registers it
// depends on as the iteration before did, repeats identically until the next scheduled event:
// its iterations up to just before that event are skipped, each counted at its own cycles and
// instructions. The instruction hook hands every instruction it counts to follow() or track().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Sim/cpu/image/core_shared.h"

namespace sim {

class BusyWait {
 public:
  BusyWait(Soc& soc, CoreRegisters registers, const ImageMemory& memory, code::Table& code, CoreTime& time)
      : soc_(soc), registers_(registers), memory_(memory), code_(code), time_(time) {}

  // An instruction outside an IT block: the common case (the next in line, no store, no loop
  // head) only counts, the rest is tracked.
  void follow(std::uint32_t address, std::uint32_t size, code::Info bits) {
    if (address == next_in_line_ && (bits & (thumb::kStore | code::kLoop)) == 0 && !first_iteration_) {
      iteration_flags_ |= bits;
      ++iteration_instructions_;
      next_in_line_ = address + size;
      previous_info_ = bits;
      previous_ = address;
    } else {
      track(address, size, bits, 0);
    }
  }
  // Any instruction, with the ITSTATE it runs under (0 outside an IT block).
  void track(std::uint32_t address, std::uint32_t size, code::Info bits, std::uint8_t in_block);

  // The iteration under way can be no witness: it wrote a register of a model, or read one whose
  // value moves with time.
  void spoil() { iteration_impure_ = true; }
  // The emulator resumes somewhere new: no instruction is next in line.
  void resume() { next_in_line_ = 0; }
  // Control went elsewhere (an exception's entry or return, a reset): no loop is under way.
  void forget() {
    head_ = 0;
    have_last_ = false;
    first_iteration_ = false;
  }

 private:
  // The registers an iteration must leave as it found them.
  static constexpr std::array<int, 16> kSnapshotRegs = {
      UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
      UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
      UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
  using Snapshot = std::array<std::uint32_t, kSnapshotRegs.size()>;
  static constexpr std::uint32_t kMaxLoop = 256;  // instructions in one iteration
  static constexpr int kTries = 4;                // iterations tried before a loop is left alone
  static constexpr std::size_t kMaxStored = 32;   // words of memory one iteration may store to

  void start_iteration();
  void note_store(std::uint32_t address, code::Info bits);
  bool stores_undone() const;
  void note_registers(std::uint32_t address, std::uint8_t in_block);
  bool same_live(const Snapshot& before, const Snapshot& after) const;
  void at_head();
  Snapshot snapshot() const {
    Snapshot now{};
    registers_.read(kSnapshotRegs, now);
    return now;
  }

  Soc& soc_;
  CoreRegisters registers_;
  const ImageMemory& memory_;
  code::Table& code_;
  CoreTime& time_;

  std::uint32_t next_in_line_ = 0;  // the address after the last instruction
  std::uint32_t previous_ = 0;      // the last instruction's address
  code::Info previous_info_ = 0;    // and its entry
  std::uint32_t head_ = 0;          // the loop head: the target of the last backward jump (no call)
  Cycle iteration_start_ = 0;
  Cycle iteration_due_ = 0;  // the first scheduled event after the iteration's start
  std::uint32_t iteration_instructions_ = 0;
  std::uint32_t iteration_flags_ = 0;
  bool iteration_impure_ = false;
  std::uint64_t iteration_events_ = 0;  // events emitted before the iteration
  // The words of SRAM and CCM the iteration stores to, with what they held when it began: it is
  // the witness only if they hold that again at its end.
  struct Stored {
    std::uint32_t address, word;
  };
  std::array<Stored, kMaxStored> stored_{};
  std::size_t stored_count_ = 0;
  // Entered from above, a loop that came round before has its first iteration as the witness,
  // compared on what that iteration reads before it writes (the rest it recomputes).
  bool first_iteration_ = false;
  std::uint32_t live_ = 0, written_ = 0;  // thumb::Registers masks
  bool have_last_ = false;
  Snapshot last_{};  // the registers at the start of the iteration under way
  int tries_ = 0;
};

}  // namespace sim
