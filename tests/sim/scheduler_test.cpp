#include "Sim/scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Scheduler, runs_actions_in_time_order_then_scheduling_order_at_their_own_cycle) {
  sim::Scheduler s;
  std::vector<std::pair<int, sim::Cycle>> ran;
  s.at(30, [&] { ran.push_back({3, s.now()}); });
  s.at(10, [&] { ran.push_back({1, s.now()}); });
  s.at(10, [&] { ran.push_back({2, s.now()}); });
  s.advance_to(25);
  EXPECT_EQ(ran, (std::vector<std::pair<int, sim::Cycle>>{{1, 10}, {2, 10}}));
  EXPECT_EQ(s.now(), 25u);
  s.advance_to(30);
  EXPECT_EQ(ran.back(), (std::pair<int, sim::Cycle>{3, 30}));
}

TEST(Scheduler, actions_scheduled_by_actions_run_when_due_within_the_same_advance) {
  sim::Scheduler s;
  std::vector<sim::Cycle> ran;
  s.at(5, [&] {
    ran.push_back(s.now());
    s.after(5, [&] { ran.push_back(s.now()); });
    s.after(50, [&] { ran.push_back(s.now()); });
  });
  s.advance_to(20);
  EXPECT_EQ(ran, (std::vector<sim::Cycle>{5, 10}));
  ASSERT_TRUE(s.next_time().has_value());
  EXPECT_EQ(*s.next_time(), 55u);
}

TEST(Scheduler, cancelled_actions_never_run_and_past_times_run_now) {
  sim::Scheduler s;
  int runs = 0;
  const auto id = s.at(10, [&] { ++runs; });
  s.cancel(id);
  s.cancel(id);  // twice is harmless
  s.advance_to(100);
  EXPECT_EQ(runs, 0);
  s.at(50, [&] { EXPECT_EQ(s.now(), 100u); ++runs; });
  s.advance_to(100);
  EXPECT_EQ(runs, 1);
}

}  // namespace
