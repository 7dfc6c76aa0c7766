// The simulated STM32F405's core: bus, virtual time, NVIC, SCB and SysTick, the FPU's context
// registers, the debug and trace components of the private peripheral bus (the debug control
// block, DWT, FPB, ITM, TPIU, the ROM table and the components' ID registers), and the CPU side
// that runs the firmware natively. The firmware's register accesses arrive here through the host
// register word (Platform/Inc/port/host); each costs a fixed number of cycles, and after each one
// (and at every idle hint) the processor takes whatever exception the NVIC says preempts, by
// calling the handler from the firmware's own vector table. Handlers nest by priority.
//
// Hot path: the core's part of an access or idle hint (decode, clock gate, time, running the
// actions due, the NVIC's decision) allocates nothing in steady state; what the models do and
// the events recorded may.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Sim/bus.h"
#include "Sim/debug_control.h"
#include "Sim/coresight.h"
#include "Sim/dwt.h"
#include "Sim/events.h"
#include "Sim/fpb.h"
#include "Sim/fpu_regs.h"
#include "Sim/itm.h"
#include "Sim/nvic.h"
#include "Sim/rom_table.h"
#include "Sim/scb.h"
#include "Sim/scheduler.h"
#include "Sim/systick.h"
#include "Sim/tpiu.h"

namespace sim {

struct SocConfig {
  Cycle access_cycles = 2;   // every register access
  Cycle entry_cycles = 12;   // exception entry (stacking and vector fetch)
  Cycle return_cycles = 10;  // exception return
  bool strict_bus = false;   // an unclaimed access fails the run
};

// How a run ended.
struct RunOutcome {
  enum class Reason { kBudget, kFailed, kResetRequested, kMainReturned };
  Reason reason = Reason::kBudget;
  std::string failure;  // for kFailed
  Cycle cycle = 0;      // when it ended
};

class Soc;

// A CPU that runs the firmware on the SoC in place of the native one (the emulated core that
// runs the target image). run() executes from the reset vector until cycle `end` and says how
// the run ended; the SoC records the run-end event.
class Cpu {
 public:
  virtual ~Cpu() = default;
  virtual RunOutcome run(Cycle end) = 0;
};

class Soc {
 public:
  using Handler = void (*)();

  explicit Soc(EventLog& log, SocConfig config = {});
  ~Soc();
  Soc(const Soc&) = delete;
  Soc& operator=(const Soc&) = delete;

  Scheduler& scheduler() { return scheduler_; }
  Bus& bus() { return bus_; }
  Nvic& nvic() { return nvic_; }
  Scb& scb() { return scb_; }
  SysTickTimer& systick() { return systick_; }
  FpuRegs& fpu() { return fpu_; }
  DebugControl& debug_control() { return debug_control_; }
  Dwt& dwt() { return dwt_; }
  EventLog& log() { return log_; }
  Cycle now() const { return scheduler_.now(); }
  const SocConfig& config() const { return config_; }

  // The firmware's vector table from word 1 on: handlers[e - 1] handles exception e (null for a
  // reserved position). Taken while VTOR points to flash (0x08000000, or 0: flash aliased at boot).
  void set_vectors(const Handler* handlers, int count);

  // Power-on reset of the core models and of everything registered with on_power_on; time 0.
  void power_on();
  void on_power_on(std::function<void()> reset) { power_on_hooks_.push_back(std::move(reset)); }

  // Runs the firmware from its reset vector until cycle `end`. Call once per process: the
  // firmware's globals are not reset (run each scenario in a fresh process, see Sim/run.h).
  RunOutcome run_until(Cycle end);
  // Runs the firmware on `cpu` instead of natively (null: natively again). Not owned.
  void use_cpu(Cpu* cpu) { cpu_ = cpu; }
  Cpu* cpu() const { return cpu_; }

  // Firmware face (through the host register word).
  std::uint32_t cpu_read(std::uint32_t address) {
    const std::uint32_t value = bus_.read(address);
    advance_to(now() + config_.access_cycles);
    take_exceptions();
    return value;
  }
  void cpu_write(std::uint32_t address, std::uint32_t value) {
    bus_.write(address, value);
    advance_to(now() + config_.access_cycles);
    take_exceptions();
  }
  void cpu_idle() {
    const auto next = scheduler_.next_time();
    advance_to(next ? std::max(*next, now()) : end_);
    take_exceptions();
  }

  // Test face: a fault now (taken at the next access or idle hint).
  void raise_hardfault() { nvic_.set_pending(3); }

  // The SoC the running firmware talks to; null outside run_until.
  static Soc* current();

 private:
  void advance_to(Cycle t) {
    if (t >= end_) end_budget();
    scheduler_.advance_to(t);
  }
  // Runs what is due up to the end of the budget and unwinds the firmware's stack.
  [[noreturn]] void end_budget();
  // After every access and idle hint: with nothing to take (nearly always) one test.
  void take_exceptions() {
    if (nvic_.anything_to_take()) take_pending_exceptions();
  }
  void take_pending_exceptions();
  RunOutcome run_natively();
  Handler handler_for(int exception) const;

  SocConfig config_;
  EventLog& log_;
  Scheduler scheduler_;
  Bus bus_;
  Nvic nvic_;
  Scb scb_;
  SysTickTimer systick_;
  NvicStir stir_;
  FpuRegs fpu_;
  Dwt dwt_;
  DebugControl debug_control_;
  Fpb fpb_;
  Itm itm_;
  Tpiu tpiu_;
  RomTable rom_table_;
  // The identification registers of the components, mapped apart from their other registers.
  ComponentIds scs_ids_, itm_ids_, dwt_ids_, fpb_ids_;
  ComponentIds etm_ids_;  // the ETM itself is not modelled: only what a probe reads walking the ROM table
  const Handler* vectors_ = nullptr;
  int vector_count_ = 0;
  Cycle end_ = 0;
  Cpu* cpu_ = nullptr;
  std::vector<std::function<void()>> power_on_hooks_;
};

}  // namespace sim
