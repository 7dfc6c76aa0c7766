#include "Sim/cpu/host/host_core.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform_port.h"

namespace sim {

namespace {
HostCore* g_current = nullptr;

constexpr std::uint32_t kFlashBase = 0x0800'0000u;

// Unwind the firmware's call stack: the time budget used up, a system reset requested.
struct BudgetEnded {};
struct ResetRequested {};

[[noreturn, gnu::noinline]] void no_vector_table(int exception, std::uint32_t vtor) {
  throw RunFailure{ExceptionPolicy::no_vector_table(exception, vtor)};
}
[[noreturn, gnu::noinline]] void no_handler(int exception) {
  throw RunFailure{ExceptionPolicy::no_handler(exception)};
}
}  // namespace

HostCore::HostCore(Soc& soc, const Handler* handlers, int count)
    : soc_(soc),
      access_cycles_(soc.config().access_cycles),
      // NOLINTNEXTLINE(bugprone-throw-keyword-missing): a member named for the exceptions it takes, not one thrown
      exceptions_(soc, std::nullopt),
      vectors_(handlers),
      vector_count_(count) {
  soc_.use_cpu(this);
}

HostCore::~HostCore() {
  if (soc_.cpu() == this) soc_.use_cpu(nullptr);
  if (g_current == this) g_current = nullptr;
}

HostCore* HostCore::current() { return g_current; }

HostCore::Handler HostCore::handler_for(int exception) const {
  const std::uint32_t vtor = soc_.scb().vtor();
  if (vtor != 0 && vtor != kFlashBase) [[unlikely]] {
    no_vector_table(exception, vtor);
  }
  if (vectors_ == nullptr || exception < 1 || exception > vector_count_) return nullptr;
  return vectors_[exception - 1];
}

void HostCore::end_budget() {
  soc_.scheduler().advance_to(end_);
  throw BudgetEnded{};
}

void HostCore::take_pending_exceptions() {
  // The host core holds no PRIMASK, FAULTMASK or BASEPRI: the NVIC's decision stands.
  while (const auto next = exceptions_.to_take()) {
    const int exception = *next;
    const Handler handler = handler_for(exception);
    if (handler == nullptr) [[unlikely]] {
      no_handler(exception);
    }
    advance_to(soc_.now() + exceptions_.enter(exception, soc_.now()));
    handler();
    // The return's cycles run first: a budget that ends in them ends the run before the exit.
    advance_to(soc_.now() + exceptions_.return_cycles());
    exceptions_.leave(exception, soc_.now());
  }
}

RunOutcome HostCore::run(Cycle end) {
  end_ = end;
  RunOutcome outcome;
  g_current = this;
  soc_.scb().on_reset_request = [] { throw ResetRequested{}; };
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

// The host register word's bus, backed by the running host core.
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
  sim::HostCore* core = sim::HostCore::current();
  if (core == nullptr) no_board(address);
  return core->read(address);
}

void bus_write(std::uint32_t address, std::uint32_t value) {
  sim::HostCore* core = sim::HostCore::current();
  if (core == nullptr) no_board(address);
  core->write(address, value);
}

void idle_hint() {
  sim::HostCore* core = sim::HostCore::current();
  if (core == nullptr) no_board(0);
  core->idle();
}

}  // namespace platform
