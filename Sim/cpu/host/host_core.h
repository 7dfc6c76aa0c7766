// The host core: the firmware compiled for the PC runs natively, and its register accesses reach
// the SoC through the host register word (Platform/Inc/port/host), whose bus and idle hint this
// core implements. Each access costs a fixed number of cycles (SocConfig::access_cycles); native
// code between accesses costs nothing. After each access and at every idle hint (the moment
// virtual time jumps to the next scheduled action) the core takes whatever exception the
// exception policy (Sim/chip/exception_policy.h) says preempts, by calling the handler from the
// firmware's own vector table; handlers nest by priority. A native handler returns before the
// next one is taken, so this core does not tail-chain.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Sim/chip/cpu.h"
#include "Sim/chip/exception_policy.h"
#include "Sim/chip/soc.h"

namespace sim {

class HostCore final : public Cpu {
 public:
  using Handler = void (*)();

  // `handlers[e - 1]` handles exception e (word 1 of the vector table on; null for a reserved
  // position), taken while VTOR points to flash (0x08000000, or 0: flash aliased at boot). The
  // core plugs itself into `soc` and unplugs at its end.
  HostCore(Soc& soc, const Handler* handlers, int count);
  ~HostCore() override;
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  // Runs the firmware's reset handler until cycle `end` (the SoC's run_until calls it).
  RunOutcome run(Cycle end) override;

  // The firmware's face: the host register word's accesses and the idle hint.
  // (Each takes the SoC into a local first: a reference member would be loaded again after every
  // call the compiler cannot see into, a few instructions on each of millions of accesses.)
  std::uint32_t read(std::uint32_t address) {
    Soc& soc = soc_;
    const std::uint32_t value = soc.bus().read(address);
    advance_to(soc, soc.now() + access_cycles_);
    take_exceptions(soc);
    return value;
  }
  void write(std::uint32_t address, std::uint32_t value) {
    Soc& soc = soc_;
    soc.bus().write(address, value);
    advance_to(soc, soc.now() + access_cycles_);
    take_exceptions(soc);
  }
  void idle() {
    Soc& soc = soc_;
    const auto next = soc.scheduler().next_time();
    advance_to(soc, next ? std::max(*next, soc.now()) : end_);
    take_exceptions(soc);
  }

  // The core running the firmware; null outside its run.
  static HostCore* current();

 private:
  void advance_to(Soc& soc, Cycle t) {
    if (t >= end_) end_budget();
    soc.scheduler().advance_to(t);
  }
  void advance_to(Cycle t) { advance_to(soc_, t); }
  // Runs what is due up to the end of the budget and unwinds the firmware's stack.
  [[noreturn]] void end_budget();
  // After every access and idle hint: with nothing to take (nearly always) one test.
  void take_exceptions(Soc& soc) {
    if (soc.nvic().anything_to_take()) take_pending_exceptions();
  }
  void take_exceptions() { take_exceptions(soc_); }
  void take_pending_exceptions();
  Handler handler_for(int exception) const;

  Soc& soc_;
  const Cycle access_cycles_;  // the SoC's, for every access
  ExceptionPolicy exceptions_;
  const Handler* vectors_;
  int vector_count_;
  Cycle end_ = 0;
};

}  // namespace sim
