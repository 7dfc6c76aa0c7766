// Micro benchmarks of the simulated board's hot paths: a register access through the bus, the
// NVIC's decision, a scheduler action and an exception taken. Each reports "allocs", the heap
// allocations per iteration, which in steady state must be 0 (the hot paths' headers say so).
// Run by scripts/bench.sh from an optimised tree without sanitizers; not a test.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>

#include "Sim/board/board.h"
#include "Sim/kernel/events.h"
#include "Sim/chip/nvic.h"
#include "Sim/kernel/scheduler.h"
#include "Sim/chip/soc.h"
#include "Sim/cpu/host/host_core.h"
#include "alloc_counter.h"

namespace {

constexpr std::uint32_t kRccAhb1enr = 0x4002'3830u;  // RCC AHB1ENR, bit 0 GPIOAEN
constexpr std::uint32_t kGpioaModer = 0x4002'0000u;  // GPIOA MODER, a plain register
constexpr std::uint32_t kIser0 = 0xE000'E100u, kStir = 0xE000'EF00u;
constexpr int kIrq = 5;  // any device interrupt the board leaves alone
constexpr sim::Cycle kForever = std::numeric_limits<sim::Cycle>::max() / 2;

// Heap allocations made between construction and report(), per benchmark iteration.
class AllocationsPerIteration {
 public:
  AllocationsPerIteration() : start_(bench::allocations()) {}
  void report(benchmark::State& state) const {
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(bench::allocations() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  std::uint64_t start_;
};

// Runs `body` as the firmware of a fresh thermometer board: from its reset handler, so that the
// host core's firmware face (read, write) works as in a run. The handler of device interrupt
// kIrq does nothing.
std::function<void(sim::Soc&)> g_body;
sim::Soc* g_soc = nullptr;

void run_as_firmware(benchmark::State& state, std::function<void(sim::Soc&)> body) {
  static std::array<sim::HostCore::Handler, 16 + sim::Nvic::kIrqCount - 1> vectors = [] {
    std::array<sim::HostCore::Handler, 16 + sim::Nvic::kIrqCount - 1> v{};
    v[0] = [] { g_body(*g_soc); };  // reset
    v[16 + kIrq - 1] = [] {};
    return v;
  }();
  sim::EventLog log;
  log.set_keeping(false);
  sim::Board board(log);
  g_body = std::move(body);
  g_soc = &board.soc();
  sim::HostCore host_core(board.soc(), vectors.data(), static_cast<int>(vectors.size()));
  board.power_on();
  const sim::RunOutcome outcome = board.run_until(kForever);
  if (outcome.reason != sim::RunOutcome::Reason::kMainReturned) state.SkipWithError(outcome.failure.c_str());
  g_body = {};
  g_soc = nullptr;
}

// ---- Bus ----

// A plain register read by the firmware: decode, clock gate, the model's read, 2 cycles of time
// and the NVIC's "nothing to take", with nothing pending and nothing due.
void BM_RegisterRead(benchmark::State& state) {
  run_as_firmware(state, [&state](sim::Soc&) {
    sim::HostCore& core = *sim::HostCore::current();
    core.write(kRccAhb1enr, 1u);
    benchmark::DoNotOptimize(core.read(kGpioaModer));
    const AllocationsPerIteration allocs;
    for (auto _ : state) benchmark::DoNotOptimize(core.read(kGpioaModer));
    allocs.report(state);
  });
}
BENCHMARK(BM_RegisterRead);

// ---- NVIC ----

void BM_NvicDecision_NothingPending(benchmark::State& state) {
  sim::EventLog log;
  sim::Soc soc(log);
  soc.power_on();
  sim::Nvic& nvic = soc.nvic();
  const AllocationsPerIteration allocs;
  for (auto _ : state) benchmark::DoNotOptimize(nvic.preempting());
  allocs.report(state);
}
BENCHMARK(BM_NvicDecision_NothingPending);

// An interrupt pended, decided on, entered and left: the NVIC's share of one exception.
void BM_NvicDecision_PendingTaken(benchmark::State& state) {
  sim::EventLog log;
  sim::Soc soc(log);
  soc.power_on();
  sim::Nvic& nvic = soc.nvic();
  nvic.write(0x000, 1u << kIrq);  // ISER0
  nvic.set_pending(16 + kIrq);
  nvic.enter(16 + kIrq);
  nvic.leave(16 + kIrq);
  const AllocationsPerIteration allocs;
  for (auto _ : state) {
    nvic.set_pending(16 + kIrq);
    const auto next = nvic.preempting();
    benchmark::DoNotOptimize(next);
    nvic.enter(*next);
    benchmark::DoNotOptimize(nvic.preempting());
    nvic.leave(*next);
  }
  allocs.report(state);
}
BENCHMARK(BM_NvicDecision_PendingTaken);

// ---- Scheduler ----

// What a model keeps for a scheduled step: itself, the member to call and its reset generation
// (32 bytes of captures, as the I2C master's steps once had).
struct SteppingModel {
  std::uint64_t generation = 0;
  std::uint64_t steps = 0;
  void step() { ++steps; }
};

// One action scheduled and run (at + advance_to), with a few others further out in the queue as
// on a running board (SysTick, a timer update, a transfer step).
template <bool kLargeCapture>
void BM_SchedulerAction(benchmark::State& state) {
  sim::Scheduler s;
  for (int i = 0; i < 8; ++i) s.at(sim::seconds(1'000'000) + static_cast<sim::Cycle>(i), [] {});
  SteppingModel model;
  void (SteppingModel::*step)() = &SteppingModel::step;
  auto schedule_one = [&] {
    if constexpr (kLargeCapture) {
      const std::uint64_t generation = model.generation;
      s.after(100, [&model, step, generation] {
        if (generation == model.generation) (model.*step)();
      });
    } else {
      s.after(100, [&model] { model.step(); });
    }
    s.advance_to(s.now() + 100);
  };
  schedule_one();
  const AllocationsPerIteration allocs;
  for (auto _ : state) schedule_one();
  allocs.report(state);
  benchmark::DoNotOptimize(model.steps);
}
BENCHMARK(BM_SchedulerAction<false>)->Name("BM_SchedulerAction/capture_8_bytes");
BENCHMARK(BM_SchedulerAction<true>)->Name("BM_SchedulerAction/capture_32_bytes");

// A timer armed and run (arm + advance_to), as the I2C master's steps and the SysTick's zeros
// are, with the same actions further out in the queue and a second timer armed far out.
void BM_SchedulerTimer(benchmark::State& state) {
  sim::Scheduler s;
  for (int i = 0; i < 8; ++i) s.at(sim::seconds(1'000'000) + static_cast<sim::Cycle>(i), [] {});
  SteppingModel model;
  const auto timer = s.add_timer([](void* m) { static_cast<SteppingModel*>(m)->step(); }, &model);
  const auto far = s.add_timer([](void*) {}, nullptr);
  s.arm(far, sim::seconds(1'000'000));
  auto arm_one = [&] {
    s.arm(timer, s.now() + 100);
    s.advance_to(s.now() + 100);
  };
  arm_one();
  const AllocationsPerIteration allocs;
  for (auto _ : state) arm_one();
  allocs.report(state);
  benchmark::DoNotOptimize(model.steps);
}
BENCHMARK(BM_SchedulerTimer);

// ---- Exceptions ----

// The firmware pends a device interrupt through STIR and the core takes it at once: decode, the
// NVIC, entry and return cycles and the handler call (nobody listens to the "irq" events).
void BM_ExceptionTaken(benchmark::State& state) {
  run_as_firmware(state, [&state](sim::Soc&) {
    sim::HostCore& core = *sim::HostCore::current();
    core.write(kIser0, 1u << kIrq);
    core.write(kStir, kIrq);
    const AllocationsPerIteration allocs;
    for (auto _ : state) core.write(kStir, kIrq);
    allocs.report(state);
  });
}
BENCHMARK(BM_ExceptionTaken);

// ---- Events ----

// An "i2c" event of a 129-byte data transfer, the largest payload the firmware makes, emitted
// with a listener subscribed to its type and without one (then the payload is never delivered).
template <bool kListened>
void BM_Event(benchmark::State& state) {
  sim::EventLog log;
  log.set_keeping(false);
  std::uint64_t seen = 0;
  if (kListened) {
    log.subscribe({sim::EventType::kI2c},
                  [&seen](const sim::Event& e) { seen += e.as<sim::I2cEvent>()->bytes.size(); });
  } else {
    log.subscribe({sim::EventType::kFrame}, [&seen](const sim::Event&) { ++seen; });
  }
  std::array<std::uint8_t, 129> bytes{};
  sim::Cycle cycle = 0;
  const AllocationsPerIteration allocs;
  for (auto _ : state) {
    ++cycle;
    log.emit(cycle, sim::I2cEvent{0x3C, true, bytes, true, std::nullopt, cycle - 1, cycle, "stop"});
    benchmark::ClobberMemory();
  }
  allocs.report(state);
  benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_Event<true>)->Name("BM_Event/with_listener");
BENCHMARK(BM_Event<false>)->Name("BM_Event/without_listener");

}  // namespace

BENCHMARK_MAIN();
