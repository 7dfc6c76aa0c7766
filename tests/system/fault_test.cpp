// Faults around the firmware: a display that does not answer, and a hard fault in the run.
#include <gtest/gtest.h>

#include <memory>

#include "firmware_run.h"
#include "firmware_scenario.h"

namespace {

using namespace fwtest;

constexpr int kSetUpTransactions = 28;  // the display's set-up commands, one transaction each

// Groups conversions into measurement passes (a pass's 16 conversions follow each other within
// microseconds; passes are hundreds of milliseconds apart).
std::vector<std::vector<Cycle>> bursts(const std::vector<sim::RecordedEvent>& conversions) {
  std::vector<std::vector<Cycle>> out;
  for (const auto& e : conversions) {
    if (out.empty() || e.cycle - out.back().back() > sim::ms(1)) out.emplace_back();
    out.back().push_back(e.cycle);
  }
  return out;
}

TEST(NoDisplay, without_a_display_the_firmware_keeps_measuring_and_reacting_to_buttons) {
  const auto r = fw::run(sim::ms(2000), [](sim::Board& board) {
    board.sensor().set_count(2048);
    board.display_nack(0, sim::seconds(10));
    board.button(ButtonId::BTN1).press(sim::ms(400), sim::ms(100));
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  EXPECT_TRUE(events(r, sim::EventType::kFrame).empty());
  const auto transactions = events(r, sim::EventType::kI2c);
  ASSERT_FALSE(transactions.empty());
  for (const auto& e : transactions) EXPECT_EQ(e.fields["ack"], false) << "at cycle " << e.cycle;

  // The press is evaluated, and from the next pass on every pass measures, at the usual pace.
  const auto evaluations = entries(r, kTim1Update);
  const auto updates = timer(r, "update");  // the first is the forced update of the set-up
  ASSERT_EQ(evaluations.size(), 1u);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[1] - timer(r, "start").at(0), kSettlingCycles);
  EXPECT_TRUE(entered_for(evaluations[0], updates[1]));
  const auto passes = bursts(events(r, sim::EventType::kAdc));
  ASSERT_GE(passes.size(), 2u);
  EXPECT_GT(passes[0].front(), evaluations[0]);
  for (std::size_t k = 0; k < passes.size(); ++k) {
    EXPECT_EQ(passes[k].size(), 16u) << "pass " << k;
    if (k == 0) continue;
    const Cycle apart = passes[k].front() - passes[k - 1].front();
    EXPECT_GE(apart, sim::ms(500)) << "pass " << k;
    EXPECT_LE(apart, sim::ms(601)) << "pass " << k << " took longer than with a display";
  }
}

// The display stops answering after the first start screen and answers again two passes
// later: the buttons pressed meanwhile show on the first frame it receives.
TEST(NoDisplay, a_display_that_answers_again_shows_the_state_the_buttons_made_meanwhile) {
  const auto r = fw::run(sim::ms(2000), [](sim::Board& board) {
    board.sensor().set_count(2048);
    auto nacked = std::make_shared<int>(0);
    // The first lost frame is 32 transactions; after a failure every frame is preceded by the
    // 28 set-up commands. The last refused transaction of a lost frame ends it, and its pass's
    // pause begins.
    board.log().subscribe({sim::EventType::kI2c}, [&board, nacked](const sim::Event& e) {
      if (e.as<sim::I2cEvent>()->ack) return;
      ++*nacked;
      if (*nacked == kTransactionsPerFrame) {
        board.button(ButtonId::BTN4).press(board.now() + sim::ms(50), sim::ms(100));  // Temp -> Diff
      } else if (*nacked == kTransactionsPerFrame + kSetUpTransactions + kTransactionsPerFrame) {
        board.display().set_responding(true);
      }
    });
    on_frame(board, [&board](int frame) {
      if (frame != 1) return;
      board.display().set_responding(false);
      board.button(ButtonId::BTN1).press(board.now() + sim::ms(50), sim::ms(100));
    });
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto frames = fw::frames(r);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(fw::describe(frames[1]), kStartScreen);
  EXPECT_EQ(fw::describe(frames[2]), screen("Diff:", "0.0", "celsius"));
  // Meanwhile: two evaluations, and three measurement passes (two lost, one shown).
  EXPECT_EQ(entries(r, kTim1Update, frames[1].cycle, frames[2].cycle).size(), 2u);
  EXPECT_EQ(events(r, sim::EventType::kAdc, frames[1].cycle, frames[2].cycle).size(), 3u * 16u);
}

TEST(HardFault, a_fault_ends_in_the_hard_fault_loop_with_the_tick_stopped_and_the_buttons_dead) {
  const Cycle fault = sim::ms(1000);  // in the pause after the first "Temp:" screen
  const auto r = fw::run(sim::ms(1700), [](sim::Board& board) {
    board.sensor().set_count(2048);
    board.button(ButtonId::BTN1).press(sim::ms(400), sim::ms(100));
    board.button(ButtonId::BTN4).press(fault - sim::ms(20), sim::ms(100));  // its period ends after the fault
    board.scheduler().at(fault, [&board] { board.soc().raise_hardfault(); });
    board.button(ButtonId::BTN1).press(sim::ms(1100), sim::ms(100));
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto faults = entries(r, kHardFault);
  ASSERT_EQ(faults.size(), 1u);
  const Cycle in_fault = faults[0];
  EXPECT_GE(in_fault, fault);
  EXPECT_LT(in_fault, fault + sim::ms(1));
  for (const auto& e : events(r, sim::EventType::kIrq, in_fault)) {
    EXPECT_FALSE(e.fields["name"] == kHardFault && e.fields["phase"] == "exit") << "the fault handler returned";
  }

  // The tick stops; the settling timer still counts to its update and the BTN1 edge is still
  // latched, but no handler runs.
  EXPECT_FALSE(entries(r, kSysTick, 0, in_fault).empty());
  EXPECT_TRUE(entries(r, kSysTick, in_fault).empty());
  const auto starts = timer(r, "start");
  // The set-up's forced update, then one per period: never stopped again, the timer runs on.
  const auto updates = timer(r, "update");
  const auto stops = timer(r, "stop");
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_GE(updates.size(), 3u);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_GT(updates[2], in_fault);
  EXPECT_EQ(updates[2] - starts[1], kSettlingCycles - (stops[0] - updates[1]));
  EXPECT_FALSE(events(r, sim::EventType::kExti, sim::ms(1100)).empty());
  EXPECT_TRUE(entries(r, kTim1Update, in_fault).empty());
  EXPECT_TRUE(entries(r, kExti9_5, in_fault).empty());
  EXPECT_TRUE(entries(r, kExti15_10, in_fault).empty());

  // The display keeps the last frame it was sent.
  EXPECT_TRUE(events(r, sim::EventType::kI2c, in_fault).empty());
  const auto last = fw::screen_at(r, r.end_cycle);
  ASSERT_TRUE(last.has_value());
  EXPECT_LT(last->cycle, in_fault);
  EXPECT_EQ(fw::describe(*last), screen("Temp:", "25.0", "celsius"));
}

}  // namespace
