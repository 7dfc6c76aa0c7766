// The run harness: fresh globals per run, determinism, time budget, bus decoding.
#include <gtest/gtest.h>

#include "fake_firmware.h"

namespace {

using fake::read;
using fake::write;

void busy_program() {
  ++fake::counter;
  fake::mark("counter " + std::to_string(fake::counter));
  write(fake::kSysTickLoad, 15999);
  write(fake::kSysTickVal, 0);
  write(fake::kSysTickCtrl, 7);
  write(fake::kIser0, 1u << 5);
  for (int i = 0; i < 50; ++i) {
    write(fake::kStir, 5);
    for (int k = 0; k < 3; ++k) fake::idle();
  }
}

TEST(Harness, every_run_starts_from_fresh_globals) {
  for (int run = 0; run < 2; ++run) {
    auto r = fake::run(busy_program, sim::ms(2));
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(fake::trace(r).front(), "counter 42");
  }
}

TEST(Harness, two_runs_of_one_program_give_the_same_events_cycle_for_cycle) {
  auto a = fake::run(busy_program, sim::ms(40));
  auto b = fake::run(busy_program, sim::ms(40));
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a.events.size(), b.events.size());
  ASSERT_GT(a.events.size(), 100u);
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    EXPECT_EQ(a.events[i].to_json().dump(), b.events[i].to_json().dump()) << "event " << i;
  }
}

TEST(Harness, the_run_ends_exactly_at_its_budget) {
  auto r = fake::run([] { for (;;) fake::idle(); }, 123'457);
  EXPECT_EQ(r.outcome, "budget");
  EXPECT_EQ(r.end_cycle, 123'457u);
}

TEST(Harness, unclaimed_access_reads_zero_and_is_recorded_or_fails_a_strict_run) {
  auto lax = fake::run([] { fake::mark(std::to_string(read(0x4000'7800u))); }, sim::ms(1));
  ASSERT_TRUE(lax.ok());
  EXPECT_EQ(fake::trace(lax), std::vector<std::string>{"0"});
  ASSERT_EQ(lax.of_type(sim::EventType::kUnclaimed).size(), 1u);
  EXPECT_EQ(lax.of_type(sim::EventType::kUnclaimed)[0].fields["address"], "0x40007800");

  auto strict = fake::run([] { write(0x4000'7800u, 1); }, sim::ms(1),
                          [](sim::Soc& soc) { soc.bus().set_strict(true); });
  EXPECT_EQ(strict.outcome, "failed");
  EXPECT_NE(strict.failure.find("0x40007800"), std::string::npos) << strict.failure;
}

TEST(Harness, a_vector_table_moved_away_from_flash_fails_the_next_exception) {
  auto r = fake::run(
      [] {
        write(fake::kVtor, 0x2000'0000u);
        write(fake::kIser0, 1u << 5);
        write(fake::kStir, 5);
      },
      sim::ms(1));
  EXPECT_EQ(r.outcome, "failed");
  EXPECT_NE(r.failure.find("VTOR"), std::string::npos) << r.failure;
}

TEST(Harness, a_crashing_child_is_reported_not_hung) {
  auto r = sim::run_in_child([](sim::EventLog&) { std::abort(); });
  EXPECT_EQ(r.outcome, "crashed");
}

}  // namespace

namespace {

TEST(Harness, an_exception_from_a_scheduled_action_fails_the_run_with_its_message) {
  auto r = fake::run([] { for (;;) fake::idle(); }, sim::ms(5), [](sim::Soc& soc) {
    soc.scheduler().at(sim::ms(1), [] { throw std::invalid_argument("BTN3: press overlaps the last one"); });
  });
  EXPECT_EQ(r.outcome, "failed");
  EXPECT_EQ(r.failure, "BTN3: press overlaps the last one");
  EXPECT_EQ(r.end_cycle, sim::ms(1));
}

}  // namespace
