#include <gtest/gtest.h>

#include <optional>

#include "firmware_run.h"
#include "firmware_scenario.h"

namespace {

using namespace fwtest;

// Power-on with nothing pressed: frame 0 is the display set-up's cleared frame, then one start
// screen per pass. Shared by the tests of this file (one run per process).
const sim::RunResult& idle_run() {
  static const sim::RunResult run = fw::run(until_frame(5));
  return run;
}

TEST(Startup, the_first_screen_is_start_over_screen_redrawn_every_pass) {
  const auto& r = idle_run();
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto frames = fw::frames(r);
  ASSERT_GE(frames.size(), 6u);
  // The first frame is the cleared one that OLED_Init sends.
  EXPECT_TRUE(frames[0].readable);
  EXPECT_EQ(frames[0].line1, "");
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(fw::describe(frames[i]), kStartScreen) << "frame " << i;
  }
}

// Each pass sends one full frame (32 transactions, 1112 bytes on the wire) and then pauses
// 500 ms; HAL_Delay's extra tick makes the pause 500 ... 501 ms.
TEST(Startup, a_start_screen_pass_lasts_the_frame_transfer_plus_the_500_ms_pause) {
  const auto& r = idle_run();
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto t = transfers(r);
  ASSERT_GE(t.size(), 6u);
  // t[0] holds the display set-up as well; the start screens follow.
  for (std::size_t k = 1; k < t.size(); ++k) {
    EXPECT_EQ(t[k].transactions, kTransactionsPerFrame) << "frame " << k;
    EXPECT_EQ(t[k].wire_bytes, kBytesPerFrame) << "frame " << k;
    EXPECT_TRUE(t[k].all_to_display) << "frame " << k;
    const Cycle transfer = t[k].end - t[k].begin;
    EXPECT_GE(transfer, kFrameWireCycles) << "frame " << k;
    EXPECT_LE(transfer, kFrameWireCycles + kDriverSlackPerFrame + image_share(kImageDriverPerFrame)) << "frame " << k;
  }
  for (std::size_t k = 1; k + 1 < t.size(); ++k) {
    const Cycle pause = t[k + 1].begin - t[k].end;
    EXPECT_GE(pause, sim::ms(500)) << "after frame " << k;
    EXPECT_LE(pause, sim::ms(500) + kTick + kDriverSlackPerFrame / kTransactionsPerFrame + image_share(kImagePass))
        << "after frame " << k;
  }
}

// From the second pass on every pass begins where a pause ended, just after a tick, so passes
// are a whole number of ticks long: the one whole number of milliseconds between transfer +
// 500 ms and transfer + 501 ms. On the image core the pass's instructions add to that, and a pass
// begins where the pause's polling sees the tick: within a few cycles of a whole number of
// milliseconds (607), the same for every pass.
TEST(Startup, start_screen_passes_settle_to_601_ms) {
  constexpr Cycle kPass = ((kFrameWireCycles + sim::ms(500)) / kTick + 1) * kTick;
  static_assert(kPass == sim::ms(601));
  static_assert(kFrameWireCycles + kDriverSlackPerFrame + sim::ms(501) < kPass + kTick);

  const auto& r = idle_run();
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto frames = fw::frames(r);
  ASSERT_GE(frames.size(), 6u);
  // The first pass began right after the cleared frame, not at a tick.
  const Cycle first = frames[2].cycle - frames[1].cycle;
  EXPECT_GE(first, kFrameWireCycles + sim::ms(500));
  EXPECT_LE(first,
            kFrameWireCycles + kDriverSlackPerFrame + sim::ms(501) + image_share(kImageDriverPerFrame + kImagePass));
  std::optional<Cycle> image_pass;  // in whole ticks
  for (std::size_t k = 2; k + 1 < frames.size(); ++k) {
    const Cycle pass = frames[k + 1].cycle - frames[k].cycle;
    if (!on_image()) {
      EXPECT_EQ(pass, kPass) << "frames " << k << " and " << k + 1;
      continue;
    }
    const Cycle whole = (pass + kTick / 2) / kTick * kTick;
    EXPECT_LE(pass > whole ? pass - whole : whole - pass, kImageTickPolling) << "frames " << k << " and " << k + 1;
    EXPECT_GE(whole, kPass) << "frames " << k << " and " << k + 1;
    EXPECT_LE(whole, kPass + kImagePass) << "frames " << k << " and " << k + 1;
    if (image_pass) {
      EXPECT_EQ(whole, *image_pass) << "frames " << k << " and " << k + 1;
    }
    image_pass = whole;
  }
}

}  // namespace
