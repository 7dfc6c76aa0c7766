/*
 * Wires the core models together, maps their registers on the bus and runs the firmware. power_on
 * puts the models in their reset state before the registered hooks run. run_until then hands
 * control to the CPU given to use_cpu and logs how the run ended. g_current points to this object
 * while the CPU runs, which is how current() finds it.
 */
#include "Sim/chip/soc.h"

namespace sim {

namespace {
Soc* g_current = nullptr;

constexpr std::uint32_t kScsBase = 0xE000'E000u, kEtmBase = 0xE004'1000u;
}  // namespace

// Members are built in the header's order, so scheduler_ must stay declared before systick_, whose
// constructor registers a timer with it.
Soc::Soc(EventLog& log, SocConfig config)
    : config_(config),
      log_(log),
      bus_(scheduler_, log),
      scb_(nvic_, scheduler_, log),
      systick_(nvic_, scheduler_, log),
      stir_(nvic_),
      dwt_(scheduler_),
      debug_control_(dwt_, scheduler_, log),
      fpb_(scheduler_, log),
      itm_(scheduler_, log),
      scs_ids_(ComponentId{0x04'000B'B00Cu, 0xB105'E00Du}),
      itm_ids_(Itm::kId),
      dwt_ids_(Dwt::kId),
      fpb_ids_(Fpb::kId),
      etm_ids_(ComponentId{0x04'000B'B925u, 0xB105'900Du}) {
  // The SCB takes the NVIC in its constructor, so the link back has to wait until both exist.
  nvic_.attach(scb_);
  bus_.set_strict(config.strict_bus);
  bus_.map(SysTickTimer::kBase, SysTickTimer::kSize, "SysTick", systick_);
  bus_.map(Nvic::kBase, Nvic::kSize, "NVIC", nvic_);
  bus_.map(Scb::kBase, Scb::kSize, "SCB", scb_);
  bus_.map(DebugControl::kBase, DebugControl::kSize, "CoreDebug", debug_control_);
  bus_.map(Nvic::kStirAddress, 4, "NVIC", stir_);
  bus_.map(FpuRegs::kBase, FpuRegs::kSize, "FPU", fpu_);
  bus_.map(kScsBase + kComponentIdOffset, kComponentIdSize, "SCS", scs_ids_);
  // DEMCR.TRCENA enables the DWT and the ITM: their registers behave as behind a clock gate;
  // their ID registers, which a probe reads walking the ROM table, do not depend on it.
  const ClockGate trace{debug_control_.demcr_word(), DebugControl::kDemcrTrcena};
  bus_.map(Itm::kBase, Itm::kSize, "ITM", itm_, trace);
  bus_.map(Itm::kBase + kComponentIdOffset, kComponentIdSize, "ITM", itm_ids_);
  bus_.map(Dwt::kBase, Dwt::kSize, "DWT", dwt_, trace);
  bus_.map(Dwt::kBase + kComponentIdOffset, kComponentIdSize, "DWT", dwt_ids_);
  bus_.map(Fpb::kBase, Fpb::kSize, "FPB", fpb_);
  bus_.map(Fpb::kBase + kComponentIdOffset, kComponentIdSize, "FPB", fpb_ids_);
  bus_.map(Tpiu::kBase, Tpiu::kSize, "TPIU", tpiu_);
  bus_.map(kEtmBase + kComponentIdOffset, kComponentIdSize, "ETM", etm_ids_);
  bus_.map(RomTable::kBase, RomTable::kSize, "ROM table", rom_table_);
}

Soc::~Soc() {
  // Matters when an exception leaves run_until before it clears the pointer.
  if (g_current == this) g_current = nullptr;
}

Soc* Soc::current() { return g_current; }

// The scheduler goes first so that models reading the time see 0. Hooks run in registration order
// and must not register more, which could invalidate the loop.
void Soc::power_on() {
  scheduler_.reset();
  nvic_.reset();
  scb_.reset();
  systick_.reset();
  fpu_.reset();
  dwt_.reset();
  debug_control_.reset();
  fpb_.reset();
  itm_.reset();
  tpiu_.reset();
  for (auto& hook : power_on_hooks_) hook();
}

RunOutcome Soc::run_until(Cycle end) {
  end_ = end;
  RunOutcome outcome;
  if (cpu_ == nullptr) {
    outcome.reason = RunOutcome::Reason::kFailed;
    outcome.failure = "no CPU runs the firmware";
  } else {
    g_current = this;
    outcome = cpu_->run(end);
    g_current = nullptr;
  }
  outcome.cycle = now();
  // Indexed by the enumerator's value, so the order must match RunOutcome::Reason.
  static constexpr const char* kReasons[] = {"budget", "failed", "reset-requested", "main-returned"};
  log_.emit(now(), RunEndEvent{kReasons[static_cast<int>(outcome.reason)], outcome.failure, {}});
  return outcome;
}

}  // namespace sim
