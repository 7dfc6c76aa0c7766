// The simulated STM32F405's core: bus, virtual time, NVIC, SCB and SysTick, the FPU's context
// registers, the debug and trace components of the private peripheral bus (the debug control
// block, DWT, FPB, ITM, TPIU, the ROM table and the components' ID registers), and the socket of
// the CPU that runs the firmware (Sim/chip/cpu.h): the host core (Sim/cpu/host) or the image
// core (Sim/cpu/image).
//
// Hot path: the core's part of an access (decode, clock gate, time, running the actions due, the
// NVIC's decision) allocates nothing in steady state; what the models do and the events recorded
// may.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Sim/kernel/bus.h"
#include "Sim/chip/debug_control.h"
#include "Sim/chip/coresight.h"
#include "Sim/chip/cpu.h"
#include "Sim/chip/dwt.h"
#include "Sim/kernel/events.h"
#include "Sim/chip/fpb.h"
#include "Sim/chip/fpu_regs.h"
#include "Sim/chip/itm.h"
#include "Sim/chip/nvic.h"
#include "Sim/chip/rom_table.h"
#include "Sim/chip/scb.h"
#include "Sim/kernel/scheduler.h"
#include "Sim/chip/systick.h"
#include "Sim/chip/tpiu.h"

namespace sim {

struct SocConfig {
  Cycle access_cycles = 2;   // every register access
  Cycle entry_cycles = 12;   // exception entry (stacking and vector fetch)
  Cycle return_cycles = 10;  // exception return
  bool strict_bus = false;   // an unclaimed access fails the run
};

class Soc {
 public:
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

  // Power-on reset of the core models and of everything registered with on_power_on; time 0.
  void power_on();
  void on_power_on(std::function<void()> reset) { power_on_hooks_.push_back(std::move(reset)); }

  // Runs the firmware on the CPU plugged in (use_cpu) from its reset vector until cycle `end`,
  // and records the run-end event. Call once per process: the firmware's globals are not reset
  // (run each scenario in a fresh process, see Sim/kernel/run.h).
  RunOutcome run_until(Cycle end);
  // The CPU that runs the firmware; not owned.
  void use_cpu(Cpu* cpu) { cpu_ = cpu; }
  Cpu* cpu() const { return cpu_; }
  // The end of the present run's time budget.
  Cycle end() const { return end_; }

  // Test face: a fault now (taken at the next access or idle hint).
  void raise_hardfault() { nvic_.set_pending(3); }

  // The SoC whose run is under way; null outside run_until.
  static Soc* current();

 private:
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
  Cycle end_ = 0;
  Cpu* cpu_ = nullptr;
  std::vector<std::function<void()>> power_on_hooks_;
};

}  // namespace sim
