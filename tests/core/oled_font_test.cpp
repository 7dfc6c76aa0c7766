// The 11x18 font: the glyphs the design fixes, and the shape rules every glyph keeps so that lines
// set without gaps keep their spacing and baseline.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "OLED_fonts.h"

namespace {

// These tests read the font table directly, without the driver or a screen. The helpers turn a
// character into its block of 18 row values and answer whether a pixel, row or column has ink. A
// few glyphs are compared value by value; the rest are held to shape rules by running the helpers
// over the printable characters, often in both directions, so that a listed glyph must have the
// feature and an unlisted one must not.
constexpr int kRows = 18;

// The table starts at the space, with 18 values per character: '0' is 48, so its rows start at (48
// - 32) * 18 = 288. There is no range check, so callers must stay within 32 to 126.
const std::uint16_t* glyph(char ch) { return Font_11x18.data + (ch - 32) * kRows; }

// Bit 15 is the leftmost column: 0x1E00 has bits 12 to 9 set, which are columns 3 to 6.
bool ink(char ch, int row, int column) { return ((glyph(ch)[row] >> (15 - column)) & 1u) != 0; }

bool row_inked(char ch, int row) { return glyph(ch)[row] != 0; }

bool column_inked(char ch, int column) {
  for (int row = 0; row < kRows; row++) {
    if (ink(ch, row, column)) {
      return true;
    }
  }
  return false;
}

// First and last inked row; {-1, -1} for a blank glyph.
std::pair<int, int> inked_rows(char ch) {
  int top = -1;
  int bottom = -1;
  for (int row = 0; row < kRows; row++) {
    if (row_inked(ch, row)) {
      // The top is taken once, at the first inked row, while the bottom moves on with each later
      // one.
      top = top < 0 ? row : top;
      bottom = row;
    }
  }
  return {top, bottom};
}

// The 95 characters from the space to '~'. The space comes first, which lets a test leave it out
// with substr(1).
std::string printable() {
  std::string all;
  for (int c = 32; c <= 126; c++) {
    all += static_cast<char>(c);
  }
  return all;
}

bool in(const std::string& set, char ch) { return set.find(ch) != std::string::npos; }

}  // namespace

TEST(Font, is_eleven_by_eighteen) {
  EXPECT_EQ(Font_11x18.FontWidth, 11);
  EXPECT_EQ(Font_11x18.FontHeight, 18);
  ASSERT_NE(Font_11x18.data, nullptr);
}

TEST(Font, given_glyphs_have_exactly_their_row_values) {
  struct Given {
    char ch;
    std::array<std::uint16_t, kRows> rows;
  };
  // Rows run from top to bottom. The empty braces of the space stand for 18 zero rows.
  const Given kGiven[] = {
      {'0',
       {0x0000, 0x1E00, 0x3F00, 0x3300, 0x6180, 0x6180, 0x6180, 0x6D80, 0x6D80, 0x6180, 0x6180, 0x6180, 0x3300, 0x3F00,
        0x1E00, 0x0000, 0x0000, 0x0000}},
      {'C',
       {0x0000, 0x1E00, 0x3F00, 0x3180, 0x6180, 0x6000, 0x6000, 0x6000, 0x6000, 0x6000, 0x6000, 0x6180, 0x3180, 0x3F00,
        0x1E00, 0x0000, 0x0000, 0x0000}},
      {'e',
       {0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x1E00, 0x3F00, 0x7300, 0x6180, 0x7F80, 0x7F80, 0x6000, 0x7180, 0x3F00,
        0x1E00, 0x0000, 0x0000, 0x0000}},
      {'.', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0C00, 0x0C00, 0, 0, 0}},
      {':', {0, 0, 0, 0, 0, 0x0C00, 0x0C00, 0, 0, 0, 0, 0, 0, 0x0C00, 0x0C00, 0, 0, 0}},
      {'-', {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x1E00, 0x1E00, 0, 0, 0, 0, 0, 0, 0}},
      {' ', {}},
  };
  for (const Given& g : kGiven) {
    for (int row = 0; row < kRows; row++) {
      EXPECT_EQ(glyph(g.ch)[row], g.rows[row]) << "'" << g.ch << "' row " << row;
    }
  }
}

TEST(Font, no_glyph_has_bits_below_its_width) {
  for (char ch : printable()) {
    for (int row = 0; row < kRows; row++) {
      // An 11-column row uses bits 15 to 5, so the mask 0x001F covers the five bits left over.
      EXPECT_EQ(glyph(ch)[row] & 0x001F, 0) << "'" << ch << "' row " << row;
    }
  }
}

TEST(Font, every_glyph_but_the_space_has_ink) {
  for (char ch : printable().substr(1)) {
    EXPECT_NE(inked_rows(ch).first, -1) << "'" << ch << "'";
  }
}

TEST(Font, row_zero_is_inked_by_the_tall_glyphs_and_by_no_other) {
  const std::string kTall = "()[]{}|j";
  for (char ch : printable()) {
    // Comparing the two answers checks both directions: a tall glyph without ink in row 0 fails
    // just as another glyph with ink there does.
    EXPECT_EQ(row_inked(ch, 0), in(kTall, ch)) << "'" << ch << "'";
  }
}

TEST(Font, column_zero_is_inked_by_the_wide_glyphs_and_by_no_other) {
  const std::string kWide = "%+TWXY_mw";
  for (char ch : printable()) {
    EXPECT_EQ(column_inked(ch, 0), in(kWide, ch)) << "'" << ch << "'";
  }
}

// This column is the gap between neighbours, as cells are set edge to edge. The underscore also
// inks column 0, so a run of them has no blank column between cells.
TEST(Font, column_ten_is_blank_except_in_the_underscore) {
  for (char ch : printable()) {
    EXPECT_EQ(column_inked(ch, 10), ch == '_') << "'" << ch << "'";
  }
}

TEST(Font, digits_and_capitals_stand_on_rows_one_to_fourteen) {
  for (char ch : printable()) {
    if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z')) {
      // Both ends are exact, so these glyphs share one height of 14 rows and one baseline, row 14.
      EXPECT_EQ(inked_rows(ch), std::make_pair(1, 14)) << "'" << ch << "'";
    }
  }
}

TEST(Font, short_lower_case_stands_on_rows_five_to_fourteen) {
  for (char ch : std::string("acemnorsuvwxz")) {
    EXPECT_EQ(inked_rows(ch), std::make_pair(5, 14)) << "'" << ch << "'";
  }
}

TEST(Font, tall_lower_case_rises_above_row_five_and_stands_on_row_fourteen) {
  for (char ch : std::string("bdfhiklt")) {
    const auto [top, bottom] = inked_rows(ch);
    EXPECT_GE(top, 1) << "'" << ch << "'";
    EXPECT_LT(top, 5) << "'" << ch << "'";
    EXPECT_EQ(bottom, 14) << "'" << ch << "'";
  }
}

TEST(Font, descenders_reach_below_the_baseline_and_nothing_else_does) {
  for (char ch : std::string("gjpqy")) {
    EXPECT_GE(inked_rows(ch).second, 15) << "'" << ch << "'";
  }
  // The j is left out here because its ink starts at row 0.
  for (char ch : std::string("gpqy")) {
    EXPECT_EQ(inked_rows(ch).first, 5) << "'" << ch << "' has a short body";
  }
  // Being listed permits ink below row 14 without requiring it; the brackets, comma and semicolon
  // are not checked further here.
  const std::string kBelowBaseline = "gjpqy,;()[]{}|_";
  for (char ch : printable()) {
    if (!in(kBelowBaseline, ch)) {
      for (int row = 15; row < kRows; row++) {
        EXPECT_FALSE(row_inked(ch, row)) << "'" << ch << "' row " << row;
      }
    }
  }
}
