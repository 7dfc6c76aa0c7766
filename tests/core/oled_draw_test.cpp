// Frame buffer and drawing: pixel addressing in the controller's page layout, clipping, inversion,
// filling, the cursor, and the circle's pixels and plot order. The buffer is read back as the
// driver sends it (one OLED_UpdateScreen).
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "OLED.h"
#include "OLED_circle.h"
#include "display_fixture.h"
#include "fake_hal.h"
#include "frame.h"

using display_test::FakeHal;
using display_test::FrameBytes;
using display_test::Picture;
using display_test::read_frame;

namespace {

// Each test changes the driver's buffer through its drawing calls and then takes one of two views
// of it: the raw bytes from read_frame, compared with bytes worked out in the test, or the list of
// lit points from lit_points. Tests that do not fill first count on starting from a dark buffer
// and an empty call record. The circle tests compare two routes to the same shape: walk records
// the points as OLED_WalkCircle hands them out, and OLED_DrawCircle puts them on the screen. Both
// are held against plots_of, which expands a table of offsets, or against points written out by
// hand.
class Drawing : public display_test::FreshDriver {};

FrameBytes filled(std::uint8_t value) {
  FrameBytes bytes;
  bytes.fill(value);
  return bytes;
}

using Points = std::vector<std::pair<int, int>>;

// The scan goes row by row, so the points come out ordered by y and then x. Expected lists must be
// in that order, by hand or through sorted, because vectors compare element by element.
Points lit_points() {
  const Picture p = Picture::from_frame(read_frame());
  Points points;
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 128; x++) {
      if (p.lit(x, y)) {
        points.emplace_back(x, y);
      }
    }
  }
  return points;
}

Points sorted(Points points) {
  // The key is (y, x), the scan order of lit_points; the default pair order would put (0, 40)
  // before (2, 37).
  std::sort(points.begin(), points.end(),
            [](auto a, auto b) { return std::make_pair(a.second, a.first) < std::make_pair(b.second, b.first); });
  return points;
}

}  // namespace

TEST_F(Drawing, pixel_is_bit_y_mod_8_of_byte_x_plus_128_times_page) {
  struct Case {
    int x, y, byte, bit;
  };
  const Case kCases[] = {
      {0, 0, 0, 0},    {5, 9, 133, 1},   {127, 63, 1023, 7}, {127, 0, 127, 0},
      {0, 63, 896, 7}, {64, 31, 448, 7}, {64, 32, 576, 0},
  };
  for (const Case& c : kCases) {
    // Clearing before each case leaves one bit set in the whole frame. For (5, 9) the page is 9 /
    // 8 = 1, so the byte is 5 + 128 = 133 and bit 9 % 8 = 1 gives 0x02.
    OLED_Fill(Black);
    OLED_DrawPixel(static_cast<std::uint8_t>(c.x), static_cast<std::uint8_t>(c.y), White);
    FrameBytes expected{};
    expected[c.byte] = static_cast<std::uint8_t>(1u << c.bit);
    EXPECT_EQ(read_frame(), expected) << "(" << c.x << ", " << c.y << ")";
  }
}

TEST_F(Drawing, every_pixel_lands_in_its_own_bit) {
  // A pattern over the whole screen, checked against the layout computed here byte by byte.
  auto on = [](int x, int y) { return (x * 7 + y * 3) % 5 == 0 || x == y; };
  FrameBytes expected{};
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 128; x++) {
      if (on(x, y)) {
        OLED_DrawPixel(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), White);
        // Up to eight pixels of a column share a byte, so the bit is ORed in; assigning it would
        // lose the rows already set.
        expected[x + 128 * (y / 8)] = static_cast<std::uint8_t>(expected[x + 128 * (y / 8)] | (1u << (y % 8)));
      }
    }
  }
  EXPECT_EQ(read_frame(), expected);
}

TEST_F(Drawing, points_off_the_screen_are_dropped) {
  OLED_Fill(White);
  // The screen is lit and the points are Black, so a stray write would show as a cleared bit.
  // Without the column check (200, 10) would still index inside the buffer: 200 + 128 = 328 is
  // column 72 of page 2.
  for (auto [x, y] : Points{{128, 0}, {0, 64}, {255, 255}, {200, 10}, {10, 200}}) {
    OLED_DrawPixel(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), Black);
  }
  EXPECT_EQ(read_frame(), filled(0xFF));
}

TEST_F(Drawing, black_clears_only_its_own_bit) {
  OLED_Fill(White);
  OLED_DrawPixel(5, 9, Black);
  FrameBytes expected = filled(0xFF);
  // 0xFD is 0xFF without bit 1, the bit of row 9 in page 1.
  expected[133] = 0xFD;
  EXPECT_EQ(read_frame(), expected);

  OLED_DrawPixel(5, 9, White);
  EXPECT_EQ(read_frame(), filled(0xFF));
}

// Pixels treat values other than White as clearing, while fill treats values other than Black as
// lit, so the same odd value acts in opposite ways in the two calls.
TEST_F(Drawing, a_colour_other_than_white_clears) {
  OLED_Fill(White);
  OLED_DrawPixel(5, 9, static_cast<OLED_COLOR>(2));
  EXPECT_EQ(read_frame()[133], 0xFD);
}

TEST_F(Drawing, fill_sets_every_byte_and_leaves_the_cursor) {
  OLED_SetCursor(17, 23);
  OLED_Fill(White);
  EXPECT_EQ(read_frame(), filled(0xFF));
  OLED_Fill(Black);
  EXPECT_EQ(read_frame(), filled(0x00));
  OLED_Fill(static_cast<OLED_COLOR>(7));
  EXPECT_EQ(read_frame(), filled(0xFF)) << "any colour but Black fills lit";
  EXPECT_EQ(SSD1306.CurrentX, 17);
  EXPECT_EQ(SSD1306.CurrentY, 23);
}

TEST_F(Drawing, inverted_swaps_the_colours_of_pixels_but_not_of_fill) {
  SSD1306.Inverted = 1;
  OLED_Fill(White);
  EXPECT_EQ(read_frame(), filled(0xFF));
  OLED_DrawPixel(5, 9, White);
  EXPECT_EQ(read_frame()[133], 0xFD) << "White clears";
  // The fill still gives a dark buffer under inversion, so the 0x02 below can come only from the
  // Black pixel.
  OLED_Fill(Black);
  OLED_DrawPixel(5, 9, Black);
  EXPECT_EQ(read_frame()[133], 0x02) << "Black sets";
}

// Limits apply when something is drawn, not when the cursor is stored.
TEST_F(Drawing, set_cursor_stores_any_position_unchecked) {
  OLED_SetCursor(200, 100);
  EXPECT_EQ(SSD1306.CurrentX, 200);
  EXPECT_EQ(SSD1306.CurrentY, 100);
  OLED_SetCursor(0, 36);
  EXPECT_EQ(SSD1306.CurrentX, 0);
  EXPECT_EQ(SSD1306.CurrentY, 36);
}

TEST_F(Drawing, drawing_sends_nothing) {
  OLED_Fill(White);
  OLED_DrawPixel(1, 1, Black);
  OLED_SetCursor(3, 3);
  OLED_DrawCircle(64, 32, 10, White);
  // The record is examined directly, because read_frame would send a frame and clear it.
  EXPECT_TRUE(FakeHal::calls().empty());
}

// ---- Circle ------------------------------------------------------------------------------------

namespace {

// The quarter walk of the midpoint method worked by hand for each radius: the offsets (|x|, y) of
// its passes. Each pass plots (+|x|, +y), (-|x|, +y), (-|x|, -y), (+|x|, -y) in that order.
struct CircleCase {
  int radius;
  Points passes;
  // Fewer than four per pass, since points on an axis coincide. Radius 2 makes 4 x 4 = 16 plots,
  // but (2, 0) and (0, 2) each give two pixels twice, leaving 12.
  int distinct_pixels;
};
const CircleCase kCircles[] = {
    {0, {{0, 0}}, 1},
    {1, {{1, 0}, {0, 1}}, 4},
    {2, {{2, 0}, {2, 1}, {1, 2}, {0, 2}}, 12},
    {3, {{3, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 3}}, 16},
    {4, {{4, 0}, {4, 1}, {3, 2}, {2, 3}, {1, 4}, {0, 4}}, 20},
};

// Repeated points stay in the list, so it matches the walk plot for plot. Coordinates are plain
// ints and do not wrap, so the whole circle must lie on the screen.
Points plots_of(const CircleCase& c, int cx, int cy) {
  Points plots;
  for (auto [ax, y] : c.passes) {
    plots.emplace_back(cx + ax, cy + y);
    plots.emplace_back(cx - ax, cy + y);
    plots.emplace_back(cx - ax, cy - y);
    plots.emplace_back(cx + ax, cy - y);
  }
  return plots;
}

// The callback receives bytes, so a point left of column 0 or above row 0 is recorded wrapped, -1
// as 255.
Points walk(int cx, int cy, int r) {
  Points plots;
  OLED_WalkCircle(static_cast<std::uint8_t>(cx), static_cast<std::uint8_t>(cy), static_cast<std::uint8_t>(r),
                  [&](std::uint8_t x, std::uint8_t y) { plots.emplace_back(x, y); });
  return plots;
}

}  // namespace

TEST_F(Drawing, circle_plots_its_points_in_midpoint_order) {
  for (const CircleCase& c : kCircles) {
    EXPECT_EQ(walk(60, 30, c.radius), plots_of(c, 60, 30)) << "radius " << c.radius;
  }
}

TEST_F(Drawing, radius_two_plot_order_is_the_design_sequence) {
  // Written out in full so that the order does not rest on plots_of. Points on an axis appear
  // twice.
  const Points kOffsets = {{2, 0}, {-2, 0}, {-2, 0},  {2, 0},  {2, 1}, {-2, 1}, {-2, -1}, {2, -1},
                           {1, 2}, {-1, 2}, {-1, -2}, {1, -2}, {0, 2}, {0, 2},  {0, -2},  {0, -2}};
  Points expected;
  for (auto [dx, dy] : kOffsets) {
    expected.emplace_back(48 + dx, 38 + dy);
  }
  EXPECT_EQ(walk(48, 38, 2), expected);
}

TEST_F(Drawing, circle_lights_its_outline_pixels_and_nothing_else) {
  for (const CircleCase& c : kCircles) {
    OLED_Fill(Black);
    OLED_DrawCircle(60, 30, static_cast<std::uint8_t>(c.radius), White);
    const Points plots = plots_of(c, 60, 30);
    // The set drops repeats but orders by x first, hence sorted before the comparison with the
    // screen.
    const std::set<std::pair<int, int>> distinct(plots.begin(), plots.end());
    ASSERT_EQ(static_cast<int>(distinct.size()), c.distinct_pixels) << "radius " << c.radius;
    EXPECT_EQ(lit_points(), sorted(Points(distinct.begin(), distinct.end()))) << "radius " << c.radius;
  }
}

TEST_F(Drawing, radius_two_ring_is_a_five_by_five_square_without_corners) {
  OLED_DrawCircle(48, 38, 2, White);
  Picture expected;
  expected.ring(48, 38);
  EXPECT_EQ(Picture::from_frame(read_frame()).ascii(), expected.ascii());
  EXPECT_EQ(expected.lit_count(), 12);
}

TEST_F(Drawing, circle_draws_in_its_colour) {
  OLED_Fill(White);
  OLED_DrawCircle(48, 38, 2, Black);
  const Picture p = Picture::from_frame(read_frame());
  // 8192 pixels less the 12 of the ring leaves 8180 lit.
  EXPECT_EQ(p.lit_count(), 128 * 64 - 12);
  EXPECT_FALSE(p.lit(46, 38));
  EXPECT_TRUE(p.lit(48, 38)) << "the centre is not part of the outline";
}

TEST_F(Drawing, circle_points_beyond_an_edge_wrap_into_the_dropped_range) {
  // Centred on column 0: the points at columns -1 and -2 arrive as 255 and 254.
  const Points plots = walk(0, 38, 2);
  // The pass (2, 0) plots its left point twice, at 0 - 2 = 254; the pass (1, 2) plots (255, 40)
  // once.
  EXPECT_EQ(std::count(plots.begin(), plots.end(), std::make_pair(254, 38)), 2);
  EXPECT_EQ(std::count(plots.begin(), plots.end(), std::make_pair(255, 40)), 1);

  OLED_DrawCircle(0, 38, 2, White);
  EXPECT_EQ(lit_points(), (Points{{0, 36}, {1, 36}, {2, 37}, {2, 38}, {2, 39}, {0, 40}, {1, 40}}));

  OLED_Fill(Black);
  // The same wrap upwards: rows -1 and -2 become 255 and 254, beyond row 63.
  OLED_DrawCircle(10, 0, 2, White);
  EXPECT_EQ(lit_points(), (Points{{8, 0}, {12, 0}, {8, 1}, {12, 1}, {9, 2}, {10, 2}, {11, 2}}));

  OLED_Fill(Black);
  // Past the right and bottom edges nothing wraps: 127 + 1 = 128 and 63 + 1 = 64 are already off
  // the screen.
  OLED_DrawCircle(127, 63, 1, White);
  EXPECT_EQ(lit_points(), (Points{{127, 62}, {126, 63}}));
}

TEST_F(Drawing, circle_with_its_centre_off_the_screen_draws_nothing) {
  for (auto [x, y] : Points{{128, 10}, {10, 64}, {255, 0}, {0, 255}, {128, 64}}) {
    // The centre decides, not the single points: from (128, 10) a radius of 60 would reach column
    // 68, which is visible. An empty walk shows that the refusal comes before the first plot.
    for (int r : {0, 2, 60, 200, 255}) {
      EXPECT_TRUE(walk(x, y, r).empty()) << "(" << x << ", " << y << ") r " << r;
      OLED_DrawCircle(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(r), White);
    }
  }
  EXPECT_EQ(read_frame(), filled(0x00));
}

TEST_F(Drawing, circle_of_radius_zero_lights_its_centre) {
  // The four plots of the single pass fall on one pixel, tried here in two opposite corners.
  OLED_DrawCircle(0, 0, 0, White);
  OLED_DrawCircle(127, 63, 0, White);
  EXPECT_EQ(lit_points(), (Points{{0, 0}, {127, 63}}));
}

TEST_F(Drawing, circle_does_not_move_the_cursor) {
  OLED_SetCursor(44, 36);
  OLED_DrawCircle(48, 38, 2, White);
  EXPECT_EQ(SSD1306.CurrentX, 44);
  EXPECT_EQ(SSD1306.CurrentY, 36);
}
