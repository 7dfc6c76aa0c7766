/*
 * Drives the simulated clock through its public calls and checks which callbacks run, at which
 * cycle and in which order. A test queues actions or arms timers, moves the clock with advance_to,
 * and compares what the callbacks wrote down with the order expected. That order is by cycle, then
 * by the moment of scheduling, where a timer counts as scheduled at its latest arm. Callbacks may
 * themselves schedule, cancel and arm on the scheduler that is running them.
 */
#include "Sim/kernel/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

TEST(Scheduler, runs_actions_in_time_order_then_scheduling_order_at_their_own_cycle) {
  sim::Scheduler s;
  std::vector<std::pair<int, sim::Cycle>> ran;
  s.at(30, [&] { ran.push_back({3, s.now()}); });
  s.at(10, [&] { ran.push_back({1, s.now()}); });
  s.at(10, [&] { ran.push_back({2, s.now()}); });
  // Nothing is due at 25, so the clock must come to rest on the target itself, not on cycle 10 of
  // the last action run; the entry for 30 stays queued.
  s.advance_to(25);
  EXPECT_EQ(ran, (std::vector<std::pair<int, sim::Cycle>>{{1, 10}, {2, 10}}));
  EXPECT_EQ(s.now(), 25u);
  // The target is inclusive: an action due exactly at 30 runs in this call.
  s.advance_to(30);
  EXPECT_EQ(ran.back(), (std::pair<int, sim::Cycle>{3, 30}));
}

TEST(Scheduler, actions_scheduled_by_actions_run_when_due_within_the_same_advance) {
  sim::Scheduler s;
  std::vector<sim::Cycle> ran;
  s.at(5, [&] {
    ran.push_back(s.now());
    // after() counts from the running action's own cycle, not from the target 20: 5 + 5 = 10 still
    // falls inside this advance, while 5 + 50 = 55 is left as the next time.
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
  // Cycle 50 is already past at 100. The action sees now() as 100, so the clock does not go back,
  // and an advance to the present cycle is enough to run it.
  s.at(50, [&] {
    EXPECT_EQ(s.now(), 100u);
    ++runs;
  });
  s.advance_to(100);
  EXPECT_EQ(runs, 1);
}

TEST(Scheduler, cancelling_anywhere_in_the_queue_keeps_the_others_in_time_then_scheduling_order) {
  sim::Scheduler s;
  struct Planned {
    sim::Cycle when;
    int order;  // scheduling order
    sim::Scheduler::Id id;
    bool cancel;
  };
  std::vector<Planned> planned;
  std::vector<int> ran;
  // 200 actions at pseudo-random times among 64 (many ties); cancelled while all are queued: a
  // pseudo-random third, and every one from cycle 40 on (late entries whose place is taken by
  // an earlier one from another branch of the queue).
  std::uint32_t x = 1;
  // Unsigned overflow wraps at 32 bits, so the fixed seed gives the same sequence on every run.
  // The first draw is 1103527590 >> 16 = 16838, which puts action 0 at cycle 16838 % 64 = 6.
  auto draw = [&x] { return (x = x * 1'103'515'245u + 12'345u) >> 16; };
  for (int i = 0; i < 200; ++i) {
    const sim::Cycle when = draw() % 64;
    const bool cancel = draw() % 3 == 0 || when >= 40;
    // i is captured by value because it changes with each pass; ran is shared by reference and
    // outlives the run.
    planned.push_back({when, i, s.at(when, [&ran, i] { ran.push_back(i); }), cancel});
  }
  std::vector<int> expected;
  for (const auto& p : planned) {
    if (p.cancel) s.cancel(p.id);
  }
  // The list was filled in scheduling order and a stable sort keeps equal times as they were, so
  // this yields the required order without using the scheduler's queue.
  std::stable_sort(planned.begin(), planned.end(), [](const Planned& a, const Planned& b) { return a.when < b.when; });
  for (const auto& p : planned) {
    if (!p.cancel) expected.push_back(p.order);
  }
  s.advance_to(1000);
  EXPECT_EQ(ran, expected);
  EXPECT_FALSE(s.next_time().has_value());
}

TEST(Scheduler, an_id_that_has_run_been_cancelled_or_outlived_a_reset_never_cancels_a_later_action) {
  sim::Scheduler s;
  int runs = 0;
  const auto ran = s.at(1, [] {});
  s.advance_to(1);
  const auto cancelled = s.at(5, [] {});
  s.cancel(cancelled);
  const auto before_reset = s.at(7, [] {});
  s.reset();
  // The later actions reuse the storage of the earlier ones.
  s.at(10, [&] { ++runs; });
  s.at(10, [&] { ++runs; });
  s.at(10, [&] { ++runs; });
  // All three ids are stale, each ended in a different way. If an id named only a storage slot,
  // one of these calls could remove a live action and runs would fall below 3.
  s.cancel(ran);
  s.cancel(cancelled);
  s.cancel(before_reset);
  s.advance_to(10);
  EXPECT_EQ(runs, 3);
}

TEST(Scheduler, an_action_due_now_scheduled_by_an_action_runs_after_those_already_due_then) {
  sim::Scheduler s;
  std::vector<int> ran;
  // Captured by reference and assigned below, before the clock moves, so the first action sees the
  // real id when it runs.
  sim::Scheduler::Id third = 0;
  s.at(10, [&] {
    ran.push_back(1);
    s.after(0, [&] { ran.push_back(4); });
    // Cancels an entry due in the very cycle being run, so the scheduler may not commit to a
    // cycle's whole batch before running its first action.
    s.cancel(third);
  });
  s.at(10, [&] { ran.push_back(2); });
  third = s.at(10, [&] { ran.push_back(3); });
  s.advance_to(10);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4}));
}

TEST(Scheduler, captures_are_released_when_the_action_runs_is_cancelled_or_is_reset_away) {
  sim::Scheduler s;
  auto token = std::make_shared<int>(0);
  s.at(1, [token] { ++*token; });
  const auto id = s.at(2, [token] { ++*token; });
  s.at(3, [token] { ++*token; });
  // The local pointer plus one capture in each of the three queued actions.
  EXPECT_EQ(token.use_count(), 4);
  s.advance_to(1);
  EXPECT_EQ(token.use_count(), 3);
  s.cancel(id);
  EXPECT_EQ(token.use_count(), 2);
  s.reset();
  EXPECT_EQ(token.use_count(), 1);
  // Only the action at cycle 1 was called; cancel and reset drop the captures without running
  // them.
  EXPECT_EQ(*token, 1);
}

// ---- timers ----

// A model with a timer: records (tag, cycle) at each run, and may arm itself again.
struct Ticker {
  sim::Scheduler& s;
  std::vector<std::pair<int, sim::Cycle>>& ran;
  int tag;
  sim::Cycle again = 0;  // > 0: armed again that far ahead when it runs
  // Starts true so that a callback that never ran cannot pass for one that found its timer
  // disarmed.
  bool armed_while_running = true;
  // Registers this object's address, so a Ticker must stay where it is while its timer can run.
  // The initialiser uses s, which therefore has to be declared before it.
  sim::Scheduler::TimerId id = s.add_timer(&Ticker::due, this);
  static void due(void* p) {
    Ticker& t = *static_cast<Ticker*>(p);
    t.armed_while_running = t.s.armed(t.id);
    t.ran.push_back({t.tag, t.s.now()});
    if (t.again > 0) t.s.arm(t.id, t.s.now() + t.again);
  }
};

TEST(Scheduler, a_timer_sorts_among_actions_as_an_action_scheduled_when_it_was_armed) {
  sim::Scheduler s;
  std::vector<std::pair<int, sim::Cycle>> ran;
  Ticker timer{s, ran, 2};
  s.at(10, [&] { ran.push_back({1, s.now()}); });
  // The timer was registered before any action, yet it takes its place from this call: after
  // action 1 and before action 3.
  s.arm(timer.id, 10);
  s.at(10, [&] { ran.push_back({3, s.now()}); });
  s.at(5, [&] { ran.push_back({0, s.now()}); });
  EXPECT_TRUE(s.armed(timer.id));
  EXPECT_EQ(s.due(timer.id), 10u);
  s.advance_to(10);
  EXPECT_EQ(ran, (std::vector<std::pair<int, sim::Cycle>>{{0, 5}, {1, 10}, {2, 10}, {3, 10}}));
  EXPECT_FALSE(timer.armed_while_running) << "disarmed before its callback";
  EXPECT_FALSE(s.armed(timer.id));

  // Arming again moves it, also behind actions scheduled in between at the same cycle; a past
  // cycle means now.
  ran.clear();
  s.arm(timer.id, 20);
  s.at(30, [&] { ran.push_back({1, s.now()}); });
  // A timer has one pending run: this replaces the arming for 20, so nothing is logged at that
  // cycle.
  s.arm(timer.id, 30);
  s.at(30, [&] { ran.push_back({3, s.now()}); });
  s.advance_to(40);
  s.arm(timer.id, 35);
  s.advance_to(40);
  EXPECT_EQ(ran, (std::vector<std::pair<int, sim::Cycle>>{{1, 30}, {2, 30}, {3, 30}, {2, 40}}));
}

TEST(Scheduler, timers_due_at_the_same_cycle_run_in_the_order_they_were_armed) {
  sim::Scheduler s;
  std::vector<std::pair<int, sim::Cycle>> ran;
  Ticker a{s, ran, 1};
  Ticker b{s, ran, 2};
  Ticker c{s, ran, 3};
  s.arm(c.id, 20);
  s.arm(a.id, 10);
  s.arm(b.id, 10);
  s.arm(a.id, 10);  // again: now behind b
  // Armed first of all, but for 20; moving it to 10 puts it behind a and b, since only the latest
  // arm counts.
  s.arm(c.id, 10);
  s.advance_to(10);
  EXPECT_EQ(ran, (std::vector<std::pair<int, sim::Cycle>>{{2, 10}, {1, 10}, {3, 10}}));
  EXPECT_FALSE(s.next_time().has_value());
}

TEST(Scheduler, a_timer_armed_again_by_its_callback_runs_again_and_disarm_and_reset_stop_it) {
  sim::Scheduler s;
  std::vector<std::pair<int, sim::Cycle>> ran;
  Ticker a{s, ran, 1, 10};
  Ticker b{s, ran, 2};
  s.arm(a.id, 10);
  s.arm(b.id, 25);
  s.disarm(b.id);
  s.disarm(b.id);  // twice is harmless
  s.advance_to(30);
  EXPECT_EQ(ran, (std::vector<std::pair<int, sim::Cycle>>{{1, 10}, {1, 20}, {1, 30}}));
  ASSERT_TRUE(s.next_time().has_value());
  EXPECT_EQ(*s.next_time(), 40u);

  // The clock goes back as well: b, armed for 5 below, runs at 5 although time had reached 30.
  s.reset();
  EXPECT_FALSE(s.armed(a.id));
  EXPECT_FALSE(s.next_time().has_value());
  s.arm(b.id, 5);  // still registered after the reset
  s.advance_to(100);
  EXPECT_EQ(ran.back(), (std::pair<int, sim::Cycle>{2, 5}));
  EXPECT_EQ(ran.size(), 4u);
}

}  // namespace
