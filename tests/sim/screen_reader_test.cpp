// Reading the thermometer's screens off the glass: screens are drawn into a glass here, by the
// readout layout (cells of 11 x 18 at x = 11 k on rows 0 and 36; the ring of radius 2 at
// (11 m + 4, 38); the "C" cell at 11 m + 8 when it fits), and read back.
#include "Sim/parts/screen_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using sim::ScreenReader;
using sim::ScreenText;
using sim::UnitSign;
using Glass = sim::Ssd1306::Glass;

constexpr int kWidth = 11, kHeight = 18;

// A font of 95 distinct glyphs with ink in columns 1 to 9 (bits 14 to 6), the space blank, like
// the firmware's font in shape but with patterns that differ in every glyph.
std::array<std::uint16_t, 95 * kHeight> make_font() {
  std::array<std::uint16_t, 95 * kHeight> rows{};
  for (int g = 1; g < 95; ++g) {
    for (int r = 1; r < 15; ++r) {
      const std::uint32_t mix = static_cast<std::uint32_t>(g * 131 + r * 29) * 2654435761u;
      rows[static_cast<std::size_t>(g * kHeight + r)] = static_cast<std::uint16_t>((mix >> 16) & 0x7FC0u);
    }
    rows[static_cast<std::size_t>(g * kHeight + 15)] = static_cast<std::uint16_t>(g << 6);  // a signature row
  }
  return rows;
}
const std::array<std::uint16_t, 95 * kHeight> kFontRows = make_font();
const sim::FontTable kFont{kFontRows.data(), kWidth, kHeight};

void lit(Glass& glass, int x, int y) { glass.pixels[static_cast<std::size_t>(y * Glass::kWidth + x)] = true; }

// Draws a string as the display driver does: opaque cells, stopping at the first character outside
// 32 ... 126 or that does not fit. Returns the cursor column after it.
int put_string(Glass& glass, const std::string& text, int x, int y) {
  for (const char ch : text) {
    const auto code = static_cast<unsigned char>(ch);
    if (code < 32 || code > 126 || x + kWidth > 128) break;
    for (int r = 0; r < kHeight; ++r) {
      const std::uint16_t bits = kFontRows[static_cast<std::size_t>((code - 32) * kHeight + r)];
      for (int c = 0; c < kWidth; ++c) {
        if (bits & (0x8000u >> c)) lit(glass, x + c, y + r);
      }
    }
    x += kWidth;
  }
  return x;
}

// The firmware's readout screen (DisplayText): line 1 at (0, 0), line 2 at (0, 36), and for
// Celsius the ring of 12 pixels round (x + 4, 38) and "C" at (x + 8, 36).
Glass screen(const std::string& line1, const std::string& line2, bool celsius) {
  Glass glass;
  glass.powered = true;
  glass.brightness = 0xFF;
  put_string(glass, line1, 0, 0);
  const int x = put_string(glass, line2, 0, 36);
  if (celsius) {
    const int cx = x + 4;
    for (int dx = -1; dx <= 1; ++dx) {
      lit(glass, cx + dx, 36);
      lit(glass, cx + dx, 40);
    }
    for (int y = 37; y <= 39; ++y) {
      lit(glass, cx - 2, y);
      lit(glass, cx + 2, y);
    }
    put_string(glass, "C", x + 8, 36);
  }
  return glass;
}

const ScreenReader kReader(kFont);

TEST(ScreenReader, reads_a_readout_with_the_celsius_sign) {
  const auto reading = kReader.read(screen("Temp:", "23.9", true));
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(*reading, (ScreenText{"Temp:", "23.9", UnitSign::kCelsius}));
}

TEST(ScreenReader, draws_the_sign_where_the_layout_puts_it) {
  const Glass glass = kReader.draw(ScreenText{"Temp:", "23.9", UnitSign::kCelsius});
  EXPECT_EQ(glass.pixels, screen("Temp:", "23.9", true).pixels);
  // Ring centred at (48, 38), columns 46 ... 50; nothing in its middle.
  for (const auto& [x, y] : {std::pair{47, 36}, {48, 36}, {49, 36}, {46, 37}, {50, 38}, {46, 39}, {48, 40}}) {
    EXPECT_TRUE(glass.lit(x, y)) << x << "," << y;
  }
  EXPECT_FALSE(glass.lit(48, 38));
  EXPECT_FALSE(glass.lit(46, 36)) << "the ring's corners are dark";
  EXPECT_FALSE(glass.lit(45, 38)) << "two blank columns between the value and the ring";
}

TEST(ScreenReader, every_printable_character_reads_back) {
  std::string all;
  for (int c = 32; c <= 126; ++c) all += static_cast<char>(c);
  for (std::size_t i = 0; i < all.size(); i += 22) {
    const std::string line1 = all.substr(i, 11);
    const std::string line2 = i + 11 < all.size() ? all.substr(i + 11, 11) : "";
    const auto reading = kReader.read(screen(line1, line2, false));
    ASSERT_TRUE(reading.has_value()) << line1 << " / " << line2;
    EXPECT_EQ(reading->line1, line1);
    EXPECT_EQ(reading->line2, line2);
    EXPECT_EQ(reading->unit, UnitSign::kNone);
  }
}

struct UnitCase {
  std::string line2;
  bool celsius;
  UnitSign read_as;
  const char* why;
};

const UnitCase kUnitCases[] = {
    {"0.0", false, UnitSign::kNone, "no sign"},
    {"0.0", true, UnitSign::kCelsius, "ring and C"},
    {"", true, UnitSign::kCelsius, "empty value: ring at (4, 38), C at 8 ... 18"},
    {"123456789", true, UnitSign::kCelsius, "9 characters: C in columns 107 ... 117, the last that fit"},
    {"1234567890", true, UnitSign::kDegree, "10 characters: the C would end at column 128, only the ring shows"},
    {"12345678901", true, UnitSign::kDegree, "11 characters: ring in columns 123 ... 127"},
    {"12 ", true, UnitSign::kCelsius, "a space before the sign moves it, so it is part of the line"},
};

TEST(ScreenReader, the_unit_sign_is_read_as_far_as_it_is_visible) {
  for (const UnitCase& c : kUnitCases) {
    const auto reading = kReader.read(screen("Diff:", c.line2, c.celsius));
    ASSERT_TRUE(reading.has_value()) << c.why;
    EXPECT_EQ(reading->line2, c.line2) << c.why;
    EXPECT_EQ(reading->unit, c.read_as) << c.why;
  }
}

TEST(ScreenReader, a_cut_line_reads_as_the_characters_drawn) {
  // Twelve characters: the driver draws eleven; the ring follows the eleventh.
  auto reading = kReader.read(screen("Temperatures", "-2147483648x", true));
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->line1, "Temperature");
  EXPECT_EQ(reading->line2, "-2147483648");
  EXPECT_EQ(reading->unit, UnitSign::kDegree);
  // A line feed ends a line where it stands.
  reading = kReader.read(screen("Tem\np:", "1\n2", false));
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(*reading, (ScreenText{"Tem", "1", UnitSign::kNone}));
}

TEST(ScreenReader, trailing_spaces_do_not_show_and_a_dark_glass_reads_empty) {
  auto reading = kReader.read(screen("Start   ", "screen ", false));
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(*reading, (ScreenText{"Start", "screen", UnitSign::kNone}));
  reading = kReader.read(Glass{});
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(*reading, (ScreenText{"", "", UnitSign::kNone}));
}

TEST(ScreenReader, anything_else_lit_is_no_text_screen) {
  const Glass good = screen("Temp:", "23.9", true);
  struct Stray {
    int x, y;
    const char* why;
  };
  for (const Stray s :
       {Stray{20, 25, "between the lines"}, Stray{125, 5, "right of the first line's eleven cells"},
        Stray{60, 60, "below the second line"}, Stray{48, 38, "inside the ring"}, Stray{70, 45, "right of the C"}}) {
    Glass glass = good;
    lit(glass, s.x, s.y);
    EXPECT_FALSE(kReader.read(glass).has_value()) << s.why;
  }
  Glass inverse = good;
  for (auto&& p : inverse.pixels) p = !p;
  EXPECT_FALSE(kReader.read(inverse).has_value()) << "inverse video";
  Glass shifted;
  put_string(shifted, "Temp:", 1, 0);
  EXPECT_FALSE(kReader.read(shifted).has_value()) << "text off the cell grid";
}

}  // namespace
