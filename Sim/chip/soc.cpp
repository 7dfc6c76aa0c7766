#include "Sim/soc.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform_port.h"
#include "Sim/exception_names.h"

namespace sim {

namespace {
Soc* g_current = nullptr;

constexpr std::uint32_t kFlashBase = 0x0800'0000u;
constexpr std::uint32_t kScsBase = 0xE000'E000u, kEtmBase = 0xE004'1000u;

// Unwinds the firmware's call stack when the time budget is used up.
struct BudgetEnded {};
struct ResetRequested {};
}  // namespace

Soc::Soc(EventLog& log, SocConfig config)
    : config_(config),
      log_(log),
      bus_(scheduler_, log),
      nvic_(scheduler_, log),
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
  scb_.on_reset_request = [] { throw ResetRequested{}; };
}

Soc::~Soc() {
  if (g_current == this) g_current = nullptr;
}

Soc* Soc::current() { return g_current; }

void Soc::set_vectors(const Handler* handlers, int count) {
  vectors_ = handlers;
  vector_count_ = count;
}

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

namespace {
[[noreturn, gnu::noinline]] void no_vector_table(int exception, std::uint32_t vtor) {
  throw RunFailure{"exception " + std::to_string(exception) + " with VTOR at " + hex32(vtor) +
                   ", where there is no vector table"};
}
[[noreturn, gnu::noinline]] void no_handler(int exception) {
  throw RunFailure{"exception " + std::to_string(exception) + " taken with no handler in the vector table"};
}
}  // namespace

Soc::Handler Soc::handler_for(int exception) const {
  const std::uint32_t vtor = scb_.vtor();
  if (vtor != 0 && vtor != kFlashBase) [[unlikely]] {
    no_vector_table(exception, vtor);
  }
  if (vectors_ == nullptr || exception < 1 || exception > vector_count_) return nullptr;
  return vectors_[exception - 1];
}

void Soc::end_budget() {
  scheduler_.advance_to(end_);
  throw BudgetEnded{};
}

void Soc::take_pending_exceptions() {
  while (const auto next = nvic_.preempting()) {
    const int exception = *next;
    const Handler handler = handler_for(exception);
    if (handler == nullptr) [[unlikely]] {
      no_handler(exception);
    }
    nvic_.enter(exception);
    // Built only for listeners of this exception's "irq" events.
    if (log_.wants_irq(exception)) log_.emit(now(), IrqEvent{exception, exception_name(exception), true});
    advance_to(now() + config_.entry_cycles);
    handler();
    advance_to(now() + config_.return_cycles);
    if (log_.wants_irq(exception)) log_.emit(now(), IrqEvent{exception, exception_name(exception), false});
    nvic_.leave(exception);
  }
}

RunOutcome Soc::run_until(Cycle end) {
  end_ = end;
  RunOutcome outcome = cpu_ != nullptr ? cpu_->run(end) : run_natively();
  outcome.cycle = now();
  static constexpr const char* kReasons[] = {"budget", "failed", "reset-requested", "main-returned"};
  log_.emit(now(), RunEndEvent{kReasons[static_cast<int>(outcome.reason)], outcome.failure, {}});
  return outcome;
}

RunOutcome Soc::run_natively() {
  RunOutcome outcome;
  g_current = this;
  const Handler reset = vectors_ && vector_count_ >= 1 ? vectors_[0] : nullptr;
  try {
    if (reset == nullptr) throw RunFailure{"the vector table has no reset handler"};
    take_exceptions();
    reset();
    outcome.reason = RunOutcome::Reason::kMainReturned;
  } catch (const BudgetEnded&) {
    outcome.reason = RunOutcome::Reason::kBudget;
  } catch (const ResetRequested&) {
    outcome.reason = RunOutcome::Reason::kResetRequested;
  } catch (const RunFailure& failure) {
    outcome.reason = RunOutcome::Reason::kFailed;
    outcome.failure = failure.what;
  } catch (const std::exception& error) {
    // A model refusing a scenario action (for example an overlapping button press) mid-run.
    outcome.reason = RunOutcome::Reason::kFailed;
    outcome.failure = error.what();
  }
  g_current = nullptr;
  return outcome;
}

}  // namespace sim

// The host register word's bus, backed by the running SoC.
namespace platform {

namespace {
[[noreturn]] void no_board(std::uint32_t address) {
  std::fprintf(stderr, "register access at 0x%08X outside a simulated run\n", static_cast<unsigned>(address));
  std::abort();
}
}  // namespace

std::uint32_t host::address_of(const void* reg) {
  // One unsigned comparison per window (an address below the window wraps to a large offset).
  const auto p = reinterpret_cast<std::uintptr_t>(reg);
  const std::uintptr_t in_periph = p - reinterpret_cast<std::uintptr_t>(periph_window);
  if (in_periph < kPeriphSize) return kPeriphBase + static_cast<std::uint32_t>(in_periph);
  const std::uintptr_t in_core = p - reinterpret_cast<std::uintptr_t>(core_window);
  if (in_core < kCoreSize) return kCoreBase + static_cast<std::uint32_t>(in_core);
  std::fprintf(stderr, "register object outside the peripheral windows\n");
  std::abort();
}

std::uint32_t bus_read(std::uint32_t address) {
  sim::Soc* soc = sim::Soc::current();
  if (soc == nullptr) no_board(address);
  return soc->cpu_read(address);
}

void bus_write(std::uint32_t address, std::uint32_t value) {
  sim::Soc* soc = sim::Soc::current();
  if (soc == nullptr) no_board(address);
  soc->cpu_write(address, value);
}

void idle_hint() {
  sim::Soc* soc = sim::Soc::current();
  if (soc == nullptr) no_board(0);
  soc->cpu_idle();
}

}  // namespace platform
