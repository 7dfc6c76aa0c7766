// SysTick: period from LOAD, COUNTFLAG, VAL, and its priority from SHPR3.
#include <gtest/gtest.h>

#include "fake_firmware.h"
#include "marks.h"

namespace {

using fake::read;
using fake::write;

std::vector<sim::Cycle> systick_entries(const sim::RunResult& r) {
  std::vector<sim::Cycle> out;
  for (const auto& e : r.of_type(sim::EventType::kIrq)) {
    if (e.fields["exception"] == 15 && e.fields["phase"] == "enter") out.push_back(e.cycle);
  }
  return out;
}

using fake::mark_cycle;

TEST(SysTick, interrupts_every_load_plus_one_cycles_from_the_enabling_write) {
  for (const std::uint32_t load : {999u, 15999u, 1u}) {
    auto r = fake::run(
        [load] {
          write(fake::kSysTickLoad, load);
          write(fake::kSysTickVal, 0);
          fake::mark("start");
          write(fake::kSysTickCtrl, 7);  // ENABLE | TICKINT | CLKSOURCE (core clock)
          for (;;) fake::idle();
        },
        sim::ms(5));
    ASSERT_TRUE(r.ok()) << r.failure;
    const auto entries = systick_entries(r);
    ASSERT_GE(entries.size(), 3u) << "LOAD " << load;
    const sim::Cycle start = mark_cycle(r, "start");
    EXPECT_EQ(entries[0] - start, sim::Cycle{load} + 1) << "LOAD " << load;
    // Later entries may be delayed by the previous handler's own cycles only when the period is
    // shorter than a handler; with LOAD >= 999 they stay on the grid.
    if (load >= 999) {
      for (std::size_t k = 1; k < entries.size(); ++k) {
        EXPECT_EQ(entries[k] - entries[k - 1], sim::Cycle{load} + 1) << "LOAD " << load;
      }
    }
  }
}

TEST(SysTick, countflag_clears_on_read_and_val_counts_down_and_clears_on_write) {
  auto r = fake::run(
      [] {
        write(fake::kSysTickLoad, 999);
        write(fake::kSysTickVal, 0);
        write(fake::kSysTickCtrl, 5);  // enabled, no interrupt
        const std::uint32_t v1 = read(fake::kSysTickVal);
        const std::uint32_t v2 = read(fake::kSysTickVal);
        fake::mark(v1 > v2 ? "counts down" : "stuck");
        while ((read(fake::kSysTickCtrl) & (1u << 16)) == 0) fake::idle();
        fake::mark((read(fake::kSysTickCtrl) & (1u << 16)) ? "flag kept" : "flag cleared by read");
        write(fake::kSysTickVal, 12345);
        fake::mark(read(fake::kSysTickVal) >= 997 ? "reloaded after clear" : "not cleared");
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"counts down", "flag cleared by read", "reloaded after clear"}));
  EXPECT_TRUE(systick_entries(r).empty());
}

TEST(SysTick, waits_for_a_handler_of_better_priority_taken_from_shpr3) {
  fake::on_exception[16 + 5] = [] {
    const sim::Cycle until = sim::Soc::current()->now() + 40'000;
    while (sim::Soc::current()->now() < until) fake::idle();  // a long handler
    fake::mark("irq done");
  };
  auto r = fake::run(
      [] {
        write(fake::kAircr, 0x05FA0300u);
        write(fake::kShpr3, 0x80u << 24);    // SysTick priority 0x80
        write(fake::kIpr0 + 4, 0x40u << 8);  // IRQ 5 priority 0x40
        write(fake::kIser0, 1u << 5);
        write(fake::kSysTickLoad, 15999);
        write(fake::kSysTickVal, 0);
        write(fake::kSysTickCtrl, 7);
        write(fake::kStir, 5);
        for (;;) fake::idle();
      },
      sim::ms(4));
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  const auto t = fake::trace(r, true);
  ASSERT_GE(t.size(), 4u);
  // Two ticks fall due during the handler; the pending bit holds one, taken after it.
  EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 5),
            (std::vector<std::string>{"enter:21", "irq done", "exit:21", "enter:15", "exit:15"}));
}

}  // namespace
