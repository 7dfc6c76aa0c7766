// The simulated bus from the firmware's side: seeded random register writes and reads to every
// modelled peripheral of the thermometer's board (and just past each one, and misaligned), from a
// stand-in firmware's program and from every interrupt handler it thereby enables, with idle
// hints so that timers, conversions and transfers go on. Whatever is written, no model and no part
// of the simulator may crash, abort or trip a sanitizer: a model refuses and records ("refused",
// "unclaimed", "clock-off" events), and a run ends at its budget or as the chip would (a reset
// request, an exception with the vector table moved), with its outcome recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "Sim/board/board.h"
#include "fake_firmware.h"

namespace {

struct Window {
  const char* name;
  std::uint32_t base;
  std::uint32_t size;  // bytes of registers
};

// Every modelled register block (docs/architecture.md, "The board").
constexpr Window kWindows[] = {
    {"RCC", 0x4002'3800u, 0x90},     {"PWR", 0x4000'7000u, 0x08},       {"FLASH", 0x4002'3C00u, 0x18},
    {"GPIOA", 0x4002'0000u, 0x28},   {"GPIOB", 0x4002'0400u, 0x28},     {"GPIOD", 0x4002'0C00u, 0x28},
    {"SYSCFG", 0x4001'3800u, 0x20},  {"EXTI", 0x4001'3C00u, 0x18},      {"TIM1", 0x4001'0000u, 0x50},
    {"ADC1", 0x4001'2000u, 0x50},    {"ADC", 0x4001'2300u, 0x10},       {"I2C1", 0x4000'5400u, 0x28},
    {"SysTick", 0xE000'E010u, 0x10}, {"NVIC", 0xE000'E100u, 0x400},     {"STIR", 0xE000'EF00u, 0x04},
    {"SCB", 0xE000'ED00u, 0x40},     {"CoreDebug", 0xE000'EDF0u, 0x10}, {"FPU", 0xE000'EF34u, 0x14},
    {"DWT", 0xE000'1000u, 0x60},     {"FPB", 0xE000'2000u, 0x28},       {"ITM", 0xE000'0E00u, 0x1B8},
    {"TPIU", 0xE004'0000u, 0x310},   {"ROM table", 0xE00F'F000u, 0x20},
};
constexpr std::uint32_t kRccEnables[] = {0x4002'3830u, 0x4002'3840u, 0x4002'3844u};  // AHB1ENR, APB1ENR, APB2ENR
constexpr std::uint32_t kVtor = 0xE000'ED08u, kAircr = 0xE000'ED0Cu;

// splitmix64, seeded per run.
struct Random {
  std::uint64_t state;
  std::uint32_t next() {
    state += 0x9E37'79B9'7F4A'7C15u;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9u;
    z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBu;
    return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
  }
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>((std::uint64_t{next()} * n) >> 32); }
};

Random g_random{0};
bool g_clocks_on = false;  // every peripheral clock stays on: the writes reach the models

// Mostly a register of a window; sometimes just past its end, or a misaligned address in it.
std::uint32_t any_address() {
  const Window& w = kWindows[g_random.below(std::size(kWindows))];
  const std::uint32_t pick = g_random.below(100);
  if (pick < 4) return w.base + w.size + 4 * g_random.below(4);
  if (pick < 8) return w.base + g_random.below(w.size);
  return w.base + 4 * g_random.below(w.size / 4);
}

// Values that reach the interesting states: everything set, nothing, one bit, small numbers.
std::uint32_t any_value() {
  switch (g_random.below(6)) {
    case 0: return 0;
    case 1: return 0xFFFF'FFFFu;
    case 2: return 1u << g_random.below(32);
    case 3: return g_random.below(16);
    default: return g_random.next();
  }
}

void one_access() {
  const std::uint32_t pick = g_random.below(100);
  if (pick < 70) {
    std::uint32_t address = any_address();
    std::uint32_t value = any_value();
    // A system reset and a vector table moved away from flash end the run at the next exception:
    // only one write in a thousand to AIRCR carries the key, to VTOR leaves flash.
    const bool ending = g_random.below(1000) == 0;
    if (address == kAircr && !ending) value &= 0x0000'FFFFu;
    if (address == kVtor && !ending) value = (value & 1u) != 0 ? 0x0800'0000u : 0u;
    if (g_clocks_on && std::find(std::begin(kRccEnables), std::end(kRccEnables), address) != std::end(kRccEnables)) {
      value = 0xFFFF'FFFFu;
    }
    fake::write(address, value);
  } else if (pick < 97) {
    (void)fake::read(any_address());
  } else {
    fake::idle();  // time to the next event: at most one heartbeat away
  }
}

// A board event every 1000 cycles, so that an idle hint moves time on a little and not to the
// end of the run.
struct Heartbeat {
  sim::Board* board;
  void operator()() const { board->scheduler().at(board->now() + 1000, Heartbeat{board}); }
};

sim::RunResult fuzz_run(std::uint64_t seed) {
  g_random = Random{seed};
  g_clocks_on = seed % 2 == 0;  // half the runs, the other half with the clocks as written
  // Each handler accesses the bus too: an interrupt that is never cleared then still lets time run
  // to the budget.
  for (auto& handler : fake::on_exception) handler = [] { one_access(); };
  return fake::run_on_board(
      [] {
        if (g_clocks_on) {
          for (const std::uint32_t enable : kRccEnables) fake::write(enable, 0xFFFF'FFFFu);
        }
        for (int i = 0; i < 4000; ++i) one_access();
      },
      sim::ms(20), [](sim::Board& board) { board.scheduler().at(board.now() + 1000, Heartbeat{&board}); });
}

// Seeds in blocks, so that CTest runs the blocks side by side.
constexpr int kSeedsPerBlock = 12;
class BusFuzz : public ::testing::TestWithParam<int> {};

TEST_P(BusFuzz, random_register_writes_to_every_model_never_crash_the_board) {
  std::map<std::string, int> outcomes;
  std::size_t records = 0;
  const int first = 1 + GetParam() * kSeedsPerBlock;
  for (int seed = first; seed < first + kSeedsPerBlock; ++seed) {
    const sim::RunResult r = fuzz_run(static_cast<std::uint64_t>(seed));
    ASSERT_NE(r.outcome, "crashed") << "seed " << seed << ": " << r.failure;
    ASSERT_TRUE(r.outcome == "budget" || r.outcome == "reset-requested" || r.outcome == "failed")
        << "seed " << seed << ": " << r.outcome;
    if (r.outcome == "failed") {
      // Only what a chip does as well: an exception taken while the vector table is elsewhere.
      EXPECT_NE(r.failure.find("VTOR"), std::string::npos) << "seed " << seed << ": " << r.failure;
    }
    ++outcomes[r.outcome];
    records += r.of_type(sim::EventType::kRefused).size() + r.of_type(sim::EventType::kUnclaimed).size() +
               r.of_type(sim::EventType::kClockOff).size();
  }
  EXPECT_GT(outcomes["budget"], kSeedsPerBlock / 2) << "most runs reach their end, so the writes go on";
  EXPECT_GT(records, 0u) << "what the models refuse is recorded";
}

INSTANTIATE_TEST_SUITE_P(Seeds, BusFuzz, ::testing::Range(0, 4));

}  // namespace
