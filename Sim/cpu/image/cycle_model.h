// The image core's cycles per instruction: the Cortex-M4's timing (thumb/timing.h) applied as the
// core runs, with what only the run knows: where the next instruction is (a taken branch's
// refill), a divide's operands, an IT block's skipped instructions, FLASH_ACR's wait states.
//
// Summing a straight line of instructions (a translated block) without a call per instruction,
// to get exactly what this class counts one instruction at a time:
//   - For each instruction i of the line, t[i] = thumb::timing(halfwords at i); its cycles are
//     t[i].issue, plus, for every i but the first, thumb::arrival(t[i-1], end of i-1, t[i],
//     address of i, length of i, wait states): the tail of the one before it (its load/store
//     second cycle unless i pipelines with it, or its refill). Both are static: sum them once.
//   - At the line's entry add arrive(first address, its length): the tail of whatever ran before
//     (the last instruction of the block that went there, a refill when it branched here). The
//     line's last instruction leaves its tail pending for the next entry: call leave(t[last],
//     end of last) after the block so that the next arrive() finds it.
//   - A divide in the line adds thumb::divide_cycles(its operands) - t[i].issue at its place
//     (read its registers when it runs); an instruction of an IT block whose condition fails
//     counts thumb::kSkippedCycles instead of its issue, and the tail of the one before it is
//     resolved against a plain instruction (no pipelining, no refill to it).
//   - Exception entry and return end the line: break_line(). Their own costs (entry 12, return
//     10, tail-chain 6: the exception policy) include the fetch at the new place and whatever the
//     instruction before had still to do.
//   - FLASH_ACR.LATENCY (wait states) counts on each refill of code in flash; a block sum that
//     holds a refill must be made again when flash_changed() sees another latency (wait_states()).
// When a cycle counts: issue at the instruction's start (its accesses happen after it), the tail
// at the next instruction's start, before anything is decided there (an exception due is taken
// after it).
#pragma once

#include <cstdint>
#include <vector>

#include "Sim/cpu/image/core_shared.h"
#include "Sim/cpu/image/thumb/timing.h"

namespace sim {

class CycleModel {
 public:
  static constexpr std::uint32_t kFlashAcr = 0x4002'3C00u;

  CycleModel(const ImageMemory& memory, CoreRegisters registers, const Bus& bus);

  // The instruction at `address` (`length` bytes) starts: the tail of the one before, once
  // (called again for the same start, e.g. after a debugger's halt there, it adds nothing).
  Cycle arrive(std::uint32_t address, unsigned length) {
    if (!pending_) return 0;
    pending_ = false;
    return thumb::arrival(previous_, previous_end_, timing_at(address), address, length, wait_states_at(address));
  }
  // The instruction at `address` runs: its issue cycles (a divide's from its operands, read now).
  Cycle issue(std::uint32_t address, unsigned length) {
    const thumb::Timing& t = address == looked_up_ ? *looked_up_timing_ : timing_at(address);
    looked_up_ = 1;
    leave(t, address + length);
    if (t.kind == thumb::TimingClass::kDivide) [[unlikely]]
      return divide(t);
    return t.issue;
  }
  // arrive() and issue() for an instruction known to be plain (one issue cycle, no tail, no
  // pipelining, no divide: code::kPlainTime), without looking its timing up: the same cycles.
  Cycle arrive_plain(std::uint32_t address, unsigned length) {
    if (!pending_) return 0;
    pending_ = false;
    return thumb::arrival(previous_, previous_end_, kPlain, address, length, wait_states_at(address));
  }
  Cycle issue_plain() {
    looked_up_ = 1;
    pending_ = false;  // a plain instruction leaves nothing for the next one
    return 1;
  }
  // Whether `t` is plain as arrive_plain() and issue_plain() take it.
  static constexpr bool plain(const thumb::Timing& t) {
    return t.kind != thumb::TimingClass::kDivide && t.issue == 1 && t.cycles == 1 &&
           t.refill == thumb::Refill::kNone && !t.pipelines;
  }
  // The instruction at `address` is skipped (an IT block's condition failed): issued, does nothing.
  Cycle skip(std::uint32_t address, unsigned length) {
    const Cycle tail = pending_ ? thumb::arrival(previous_, previous_end_, kPlain, address, length, 0) : 0;
    leave(kPlain, address + length);
    return tail + thumb::kSkippedCycles;
  }
  // An instruction with timing `t` ended at `end` (a block's last): its tail waits for arrive().
  void leave(const thumb::Timing& t, std::uint32_t end) {
    previous_ = t;
    previous_end_ = end;
    pending_ = true;
  }
  // An exception's entry or return: nothing is left for the next instruction.
  void break_line() { pending_ = false; }
  // FLASH_ACR may have changed (a write of it, a reset): its LATENCY is read again.
  void flash_changed();
  unsigned wait_states() const { return latency_; }

  // The timing of the instruction at `address` (cached for flash, checked against the code there
  // now: a debugger's load or a new image needs no notice).
  const thumb::Timing& timing_at(std::uint32_t address);

 private:
  static constexpr thumb::Timing kPlain{};  // a 1-cycle instruction with no tail

  unsigned wait_states_at(std::uint32_t address) const {
    return code::flash_offset(address) < image_space::kFlashSize ? latency_ : 0;
  }
  Cycle divide(const thumb::Timing& t) const;

  const ImageMemory& memory_;
  CoreRegisters registers_;
  const Bus& bus_;
  unsigned latency_ = 0;
  bool pending_ = false;
  thumb::Timing previous_;
  std::uint32_t previous_end_ = 0;
  struct Cached {
    std::uint32_t code = 0;  // the two halfwords it was decoded from
    thumb::Timing timing;
  };
  std::vector<Cached> cache_;    // by halfword of flash
  thumb::Timing elsewhere_;      // the last one decoded outside flash
  std::uint32_t looked_up_ = 1;  // the address timing_at() gave last (odd: none)
  const thumb::Timing* looked_up_timing_ = nullptr;
};

}  // namespace sim
