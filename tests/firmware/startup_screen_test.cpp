#include <gtest/gtest.h>

#include "firmware_run.h"

namespace {

TEST(Startup, the_first_screen_is_start_over_screen_redrawn_every_pass) {
  const auto r = fw::run(sim::seconds(3));
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto frames = fw::frames(r);
  ASSERT_GE(frames.size(), 4u);
  // The first frame is the cleared one that OLED_Init sends.
  EXPECT_TRUE(frames[0].readable);
  EXPECT_EQ(frames[0].line1, "");
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(fw::describe(frames[i]), "\"Start\" / \"screen\" / none") << "frame " << i;
  }
}

}  // namespace
