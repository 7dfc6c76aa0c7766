// The display comes back from a missed acknowledge: the real firmware from power-on, with the
// display refusing exactly one transaction, at each of the 28 set-up commands and at each of the
// 32 transactions of a frame. The set-up is sent again before the next frame, and the screen is
// right (upright, lit, the set-up's settings, the text of the pass) within two passes. Also the
// two reported cases: a display that misses its first commands, and one dark for its first 300 ms.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bus_common.h"
#include "campaign_run.h"

namespace {

using campaign::Cycle;
using display_board::Bytes;
using display_board::Transaction;

constexpr const auto& kSetUp = display_board::kSetup;
constexpr std::size_t kSetUpCount = display_board::kSetupCount;
constexpr std::size_t kFrame = display_board::kUpdateTransactions;  // 32
constexpr int kDisplay = 0x3C;

// A pass of the start screen lasts a frame (about 100 ms) and the 500 ms pause: 601 ms once
// settled. Two passes, with room for a set-up sent again (28 short transactions, about 9 ms).
constexpr Cycle kTwoPasses = sim::ms(2 * 602 + 10);

// Power-on to past the third start screen (about 1.53 s, a little later after a set-up again).
constexpr Cycle kRunEnd = sim::ms(1600);

// The display refuses the transaction `index` (counted from power-on, 0 the first set-up
// command) and nothing else: it stops answering when the transaction before it ends and answers
// again when it ends.
void refuse_transaction(sim::Board& board, std::size_t index) {
  auto ended = std::make_shared<std::size_t>(0);
  if (index == 0) board.display().set_responding(false);
  board.log().subscribe({sim::EventType::kI2c}, [&board, ended, index](const sim::Event&) {
    const std::size_t which = (*ended)++;
    if (which + 1 == index) board.display().set_responding(false);
    if (which == index) board.display().set_responding(true);
  });
}

sim::RunResult run_refusing(std::size_t index) {
  return campaign::run(kRunEnd, {sim::EventType::kI2c, sim::EventType::kProbe},
                       [index](sim::Board& board, sim::EventLog& out) {
                         campaign::probe_screens(board, out);
                         refuse_transaction(board, index);
                       });
}

// Transactions [first, first + 28) are the set-up commands, all acknowledged.
void expect_set_up(const std::vector<Transaction>& all, std::size_t first, const std::string& what) {
  ASSERT_GE(all.size(), first + kSetUpCount) << what;
  for (std::size_t i = 0; i < kSetUpCount; ++i) {
    const Transaction& t = all[first + i];
    EXPECT_EQ(t.addr, kDisplay) << what << ", command " << i;
    EXPECT_EQ(t.bytes, (Bytes{0x00, kSetUp[i]})) << what << ", command " << i;
    EXPECT_TRUE(t.ack) << what << ", command " << i;
  }
}

// From `first` on, whole frames only, every transaction acknowledged; returns how many.
std::size_t expect_frames_only(const std::vector<Transaction>& all, std::size_t first) {
  EXPECT_EQ((all.size() - first) % kFrame, 0u) << "transactions after " << first << " are not whole frames";
  std::size_t frames = 0;
  for (std::size_t at = first; at + kFrame <= all.size(); at += kFrame, ++frames) {
    display_board::update_data(all, at, kDisplay, "frame from transaction " + std::to_string(at));
    for (std::size_t i = at; i < at + kFrame; ++i) EXPECT_TRUE(all[i].ack) << "transaction " << i;
  }
  return frames;
}

// The one refused transaction: `index`, refused at its address byte.
void expect_only_refused(const std::vector<Transaction>& all, std::size_t index) {
  ASSERT_GT(all.size(), index);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i == index) {
      EXPECT_FALSE(all[i].ack) << "transaction " << i << " should have been refused";
      EXPECT_EQ(all[i].nack_at, 0) << "refused at the address byte";
      EXPECT_EQ(all[i].ended, "stop") << "the driver ends a refused transaction with a stop";
    } else {
      EXPECT_TRUE(all[i].ack) << "transaction " << i;
    }
  }
}

// The screens from the first one after `fault_end` on: a correct one comes within two passes
// and every screen from it on is right. `expected(k)` is the text of the k-th screen probe of
// the run, as {line1, line2}. Returns the time from the fault's end to the first right screen.
double expect_recovery(const std::vector<campaign::Screen>& screens, Cycle fault_end,
                       const std::function<std::vector<std::string>(std::size_t)>& expected) {
  std::size_t first_right = screens.size();
  for (std::size_t k = screens.size(); k-- > 0;) {
    if (screens[k].cycle < fault_end) break;
    const auto text = expected(k);
    if (!screens[k].shows(text[0], text[1], "none")) break;
    first_right = k;
  }
  if (first_right == screens.size()) {
    ADD_FAILURE() << "the run does not end on a right screen";
    return 0;
  }
  const Cycle after = screens[first_right].cycle - fault_end;
  EXPECT_LE(after, kTwoPasses) << "the first right screen after the fault: screen " << first_right;
  EXPECT_GE(screens.size() - first_right, 2u) << "a right screen and one more pass after it";
  for (std::size_t k = 0; k < first_right; ++k) {
    if (screens[k].cycle >= fault_end) {
      // Before the right one: the frame whose transfer the fault cut (never two).
      EXPECT_EQ(k + 1, first_right) << "screen " << k << " after the fault: " << screens[k].describe();
    }
  }
  return sim::to_ms(after);
}

std::vector<std::string> cleared_then_start(std::size_t k) {
  if (k == 0) return {"", ""};  // the cleared frame of the set-up: a black glass
  return {"Start", "screen"};
}

// ---- A refused set-up command -----------------------------------------------------------------

class SetUpRefused : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SetUpRefused, the_set_up_goes_again_before_the_cleared_frame_and_the_screens_are_right) {
  const std::size_t k = GetParam();
  const auto r = run_refusing(k);
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto all = display_board::transactions(r);
  expect_only_refused(all, k);
  // The set-up with command k lost, the whole set-up again, then the cleared frame and the start
  // screens, each a frame alone.
  ASSERT_GE(all.size(), 2 * kSetUpCount);
  for (std::size_t i = 0; i < kSetUpCount; ++i) {
    EXPECT_EQ(all[i].bytes.size(), i == k ? 0u : 2u) << "command " << i;
  }
  expect_set_up(all, kSetUpCount, "the set-up again");
  const std::size_t frames = expect_frames_only(all, 2 * kSetUpCount);
  EXPECT_EQ(frames, 4u) << "the cleared frame and three start screens";

  const auto screens = campaign::screens(r);
  ASSERT_EQ(screens.size(), frames);
  for (std::size_t s = 0; s < screens.size(); ++s) {
    const auto text = cleared_then_start(s);
    EXPECT_TRUE(screens[s].shows(text[0], text[1], "none")) << "screen " << s << ": " << screens[s].describe();
  }
  campaign::Figures figures{"display-nack set-up " + std::to_string(k)};
  figures.cases = 1;
  figures.faults = 1;
  figures.recovered(expect_recovery(screens, all[k].end, cleared_then_start));
  campaign::report(figures);
}

INSTANTIATE_TEST_SUITE_P(DisplayRecovery, SetUpRefused, ::testing::Range<std::size_t>(0, kSetUpCount));

// ---- A refused transaction of a frame ---------------------------------------------------------

class FrameRefused : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FrameRefused, the_next_frame_brings_the_set_up_first_and_the_screen_is_right_from_then_on) {
  // The frame of the first start screen: after the set-up (28) and the cleared frame (32).
  const std::size_t k = GetParam();
  const std::size_t first = kSetUpCount + kFrame;
  const std::size_t refused = first + k;
  const auto r = run_refusing(refused);
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto all = display_board::transactions(r);
  expect_only_refused(all, refused);
  expect_set_up(all, 0, "the set-up");
  ASSERT_GE(all.size(), first + kFrame + kSetUpCount);
  // The cut frame goes on after the refused transaction: no transaction is sent again.
  const std::size_t page = k / 4;
  const std::size_t in_page = k % 4;
  const Transaction& lost = all[refused];
  EXPECT_TRUE(lost.bytes.empty()) << "nothing after the refused address byte";
  if (in_page + 1 < 4 || page < 7) {
    const Transaction& next = all[refused + 1];
    const Bytes expected_next = in_page == 0   ? Bytes{0x00, 0x00}
                                : in_page == 1 ? Bytes{0x00, 0x10}
                                : in_page == 2 ? Bytes{}  // the page's data, checked by size below
                                               : Bytes{0x00, static_cast<std::uint8_t>(0xB0 + page + 1)};
    if (in_page == 2) {
      EXPECT_EQ(next.bytes.size(), 129u) << "the page's data follows";
    } else {
      EXPECT_EQ(next.bytes, expected_next) << "the next transfer of the frame follows";
    }
  }
  // The next pass: the set-up, then its frame; frames alone after it.
  expect_set_up(all, first + kFrame, "the set-up before the next frame");
  const std::size_t frames = expect_frames_only(all, first + kFrame + kSetUpCount);
  EXPECT_EQ(frames, 2u);

  // A screen for every frame whose last RAM byte arrived: all but the cut one when it lost the
  // last page's data.
  const auto screens = campaign::screens(r);
  const bool cut_frame_completes = k != kFrame - 1;
  ASSERT_EQ(screens.size(), 1u + (cut_frame_completes ? 1u : 0u) + frames);
  EXPECT_TRUE(screens[0].shows("", "", "none")) << screens[0].describe();
  auto expected = [](std::size_t s) { return cleared_then_start(s); };
  campaign::Figures figures{"display-nack frame " + std::to_string(k)};
  figures.cases = 1;
  figures.faults = 1;
  figures.recovered(expect_recovery(screens, lost.end, expected));
  campaign::report(figures);
}

INSTANTIATE_TEST_SUITE_P(DisplayRecovery, FrameRefused, ::testing::Range<std::size_t>(0, kFrame));

// ---- The reported cases --------------------------------------------------------------------------

TEST(DisplayRecovery, a_display_that_misses_its_first_commands_shows_the_start_screen_upright) {
  // The display refuses everything for 3 ms from 100 ms on: the first set-up commands.
  const auto r = campaign::run(kRunEnd, {sim::EventType::kI2c, sim::EventType::kProbe},
                               [](sim::Board& board, sim::EventLog& out) {
                                 campaign::probe_screens(board, out);
                                 board.display_nack(sim::ms(100), sim::ms(3));
                               });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto all = display_board::transactions(r);
  std::size_t refused = 0;
  while (refused < all.size() && !all[refused].ack) ++refused;
  ASSERT_GT(refused, 0u) << "the fault did not reach the set-up";
  ASSERT_LT(refused, kSetUpCount);
  expect_set_up(all, kSetUpCount, "the set-up again");
  EXPECT_EQ(expect_frames_only(all, 2 * kSetUpCount), 4u);
  const auto screens = campaign::screens(r);
  ASSERT_EQ(screens.size(), 4u);
  for (std::size_t s = 0; s < screens.size(); ++s) {
    const auto text = cleared_then_start(s);
    EXPECT_TRUE(screens[s].shows(text[0], text[1], "none")) << "screen " << s << ": " << screens[s].describe();
  }
  campaign::Figures figures("display-nack 3 ms from 100 ms");
  figures.cases = 1;
  figures.faults = 1;
  figures.recovered(expect_recovery(screens, sim::ms(103), cleared_then_start));
  campaign::report(figures);
}

TEST(DisplayRecovery, a_display_dark_for_its_first_300_ms_gets_the_set_up_with_every_frame_until_it_answers) {
  const auto r = campaign::run(sim::ms(2200), {sim::EventType::kI2c, sim::EventType::kProbe},
                               [](sim::Board& board, sim::EventLog& out) {
                                 campaign::probe_screens(board, out);
                                 board.display_nack(0, sim::ms(300));
                               });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto all = display_board::transactions(r);
  // Refused: the set-up, the set-up again with the cleared frame, the set-up again with the first
  // start screen. The second start screen, 600 ms later, brings the set-up once more (the last
  // frame failed) and goes through; frames alone from then on.
  const std::size_t refused = kSetUpCount + 2 * (kSetUpCount + kFrame);
  ASSERT_GT(all.size(), refused + kSetUpCount);
  for (std::size_t i = 0; i < refused; ++i) EXPECT_FALSE(all[i].ack) << "transaction " << i;
  for (std::size_t pass = 0; pass < 3; ++pass) {
    const std::size_t at = pass == 0 ? 0 : kSetUpCount + (pass - 1) * (kSetUpCount + kFrame);
    for (std::size_t i = 0; i < kSetUpCount; ++i) {
      EXPECT_TRUE(all[at + i].bytes.empty()) << "refused at the address";
    }
  }
  EXPECT_GE(all[refused].start, sim::ms(300));
  expect_set_up(all, refused, "the set-up once the display answers");
  const std::size_t frames = expect_frames_only(all, refused + kSetUpCount);
  EXPECT_EQ(frames, 3u);
  const auto screens = campaign::screens(r);
  ASSERT_EQ(screens.size(), frames);
  for (const auto& s : screens) EXPECT_TRUE(s.shows("Start", "screen", "none")) << s.describe();
  EXPECT_LT(screens[0].cycle, sim::ms(300) + kTwoPasses);
  campaign::Figures figures("display-nack 300 ms from 0 ms");
  figures.cases = 1;
  figures.faults = 1;
  figures.recovered(sim::to_ms(screens[0].cycle - sim::ms(300)));
  campaign::report(figures);
}

TEST(DisplayRecovery, without_a_failure_the_set_up_is_sent_once_at_power_on_also_on_the_measurement_screen) {
  const auto r = campaign::run(sim::ms(3000), {sim::EventType::kI2c, sim::EventType::kProbe},
                               [](sim::Board& board, sim::EventLog& out) {
                                 campaign::probe_screens(board, out);
                                 board.sensor().set_count(2048);
                                 board.button(sim::ButtonId::BTN1).press(sim::ms(400), sim::ms(100));
                               });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto all = display_board::transactions(r);
  expect_set_up(all, 0, "the set-up");
  EXPECT_EQ(expect_frames_only(all, kSetUpCount), 6u);
  const auto screens = campaign::screens(r);
  ASSERT_EQ(screens.size(), 6u);
  EXPECT_TRUE(screens[1].shows("Start", "screen", "none")) << screens[1].describe();
  for (std::size_t s = 2; s < screens.size(); ++s) {
    EXPECT_TRUE(screens[s].shows("Temp:", "25.0", "celsius")) << screens[s].describe();
  }
}

}  // namespace
