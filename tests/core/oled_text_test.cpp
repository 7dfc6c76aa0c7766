// Text: the fit tests and their order, refusal and cursor rules, opaque cells and colour.
#include <gtest/gtest.h>

#include <string>

#include "OLED.h"
#include "display_fixture.h"
#include "fake_hal.h"
#include "frame.h"

using display_test::Picture;
using display_test::read_frame;

namespace {

// Each test places the cursor, writes through the driver and compares the whole screen with a
// picture built separately from the font, so stray pixels count as well as missing ones. The
// cursor in SSD1306 links the calls: a drawn character moves it 11 columns on, and a refused one
// leaves it. The results read differently: OLED_WriteChar returns the character drawn or 0 for a
// refusal, while OLED_WriteString returns 0 for success or the character it stopped at.
class Text : public display_test::FreshDriver {
 protected:
  static Picture screen() { return Picture::from_frame(read_frame()); }

  static char write(const std::string& s) {
    // The copy gives the driver writable, null-terminated characters and leaves the caller's
    // string untouched.
    std::string copy = s;
    return OLED_WriteString(copy.data(), Font_11x18, White);
  }
};

}  // namespace

TEST_F(Text, a_character_fills_its_cell_and_advances_the_cursor) {
  OLED_SetCursor(3, 5);
  EXPECT_EQ(OLED_WriteChar('e', Font_11x18, White), 'e');
  // One cell on: 3 + 11 = 14.
  EXPECT_EQ(SSD1306.CurrentX, 14);
  EXPECT_EQ(SSD1306.CurrentY, 5) << "no line feed";
  Picture expected;
  expected.glyph(3, 5, 'e');
  EXPECT_EQ(screen().ascii(), expected.ascii());
}

TEST_F(Text, given_glyph_zero_lands_as_its_pixel_rows) {
  // The "0" as the design draws it, columns 0 ... 10 of rows 1 ... 14.
  const char* kRows[] = {"...####....", "..######...", "..##..##...", ".##....##..", ".##....##..",
                         ".##....##..", ".##.##.##..", ".##.##.##..", ".##....##..", ".##....##..",
                         ".##....##..", "..##..##...", "..######...", "...####...."};
  OLED_SetCursor(0, 0);
  OLED_WriteChar('0', Font_11x18, White);
  const Picture p = screen();
  for (int row = 0; row < 14; row++) {
    std::string line;
    for (int x = 0; x < 11; x++) {
      // The drawing above starts at glyph row 1, so its index is one behind the screen row.
      line += p.lit(x, row + 1) ? '#' : '.';
    }
    EXPECT_EQ(line, kRows[row]) << "row " << row + 1;
  }
  // Ten rows have 4 lit pixels and four have 6, 64 in all; more would mean ink outside the rows
  // compared above.
  EXPECT_EQ(p.lit_count(), 10 * 4 + 4 * 6) << "nothing outside rows 1 ... 14";
}

TEST_F(Text, last_column_that_fits_is_117) {
  OLED_SetCursor(117, 0);
  EXPECT_EQ(OLED_WriteChar('A', Font_11x18, White), 'A');
  // 117 + 11 = 128 fills the line exactly. The cursor then rests one past the last column, where
  // the next character is refused.
  EXPECT_EQ(SSD1306.CurrentX, 128);
  EXPECT_EQ(OLED_WriteChar('B', Font_11x18, White), 0);
  EXPECT_EQ(SSD1306.CurrentX, 128);
  Picture expected;
  expected.glyph(117, 0, 'A');
  EXPECT_EQ(screen().ascii(), expected.ascii());
}

TEST_F(Text, refused_character_draws_nothing_and_keeps_the_cursor) {
  struct Case {
    int x, y;
    char ch;
    const char* why;
  };
  // Each limit is missed by one: 118 + 11 = 129 exceeds the width of 128, and 47 + 18 = 65 exceeds
  // the height of 64. The character cases use a position that fits, so the byte alone causes the
  // refusal.
  const Case kCases[] = {
      {118, 0, 'A', "would end at column 128"},
      {0, 47, 'A', "would end at row 64"},
      {200, 100, 'A', "cursor far off the screen"},
      {0, 0, '\n', "control character"},
      {0, 0, '\x1f', "below the space"},
      {0, 0, '\x7f', "DEL"},
      {0, 0, static_cast<char>(0xB0), "byte above 127"},
      {0, 0, static_cast<char>(0xFF), "byte 255"},
  };
  for (const Case& c : kCases) {
    OLED_SetCursor(static_cast<std::uint8_t>(c.x), static_cast<std::uint8_t>(c.y));
    EXPECT_EQ(OLED_WriteChar(c.ch, Font_11x18, White), 0) << c.why;
    EXPECT_EQ(SSD1306.CurrentX, c.x) << c.why;
    EXPECT_EQ(SSD1306.CurrentY, c.y) << c.why;
  }
  // One look after the loop covers every case, since nothing clears the screen between them.
  EXPECT_EQ(screen().lit_count(), 0);
}

TEST_F(Text, lowest_row_that_fits_is_46) {
  OLED_SetCursor(0, 46);
  // 46 + 18 = 64 just fits. The g has ink below the baseline, so the low rows of the cell are
  // tested too.
  EXPECT_EQ(OLED_WriteChar('g', Font_11x18, White), 'g');
  Picture expected;
  expected.glyph(0, 46, 'g');
  EXPECT_EQ(screen().ascii(), expected.ascii());
}

TEST_F(Text, string_drawn_whole_returns_zero) {
  OLED_SetCursor(0, 0);
  EXPECT_EQ(write("Temp:"), 0);
  EXPECT_EQ(SSD1306.CurrentX, 55);
  Picture expected;
  expected.text(0, 0, "Temp:");
  EXPECT_EQ(screen().ascii(), expected.ascii());
}

TEST_F(Text, twelfth_character_is_refused_and_returned) {
  OLED_SetCursor(0, 0);
  // Eleven characters end at 11 x 11 = 121, and a twelfth would need column 132. What was drawn
  // before the refusal stays.
  EXPECT_EQ(write("0123456789AB"), 'B');
  EXPECT_EQ(SSD1306.CurrentX, 121);
  Picture expected;
  expected.text(0, 0, "0123456789A");
  EXPECT_EQ(screen().ascii(), expected.ascii());
}

TEST_F(Text, string_stops_at_the_first_unprintable_byte) {
  struct Case {
    std::string s;
    std::string drawn;
    char refused;
  };
  // The literal with 0x7f is split because c and d are hex digits and would otherwise join the
  // escape. The degree sign is two bytes in UTF-8, so the string stops at its first byte, 0xC2.
  const Case kCases[] = {
      {"12\n34", "12", '\n'},
      {"ab\x7f"
       "cd",
       "ab", '\x7f'},
      {"21.5\xC2\xB0", "21.5", static_cast<char>(0xC2)},
      {"\tx", "", '\t'},
  };
  for (const Case& c : kCases) {
    // Each case needs a dark screen, or the text of the one before would remain beside a shorter
    // one.
    OLED_Fill(Black);
    OLED_SetCursor(0, 0);
    EXPECT_EQ(write(c.s), c.refused) << c.drawn;
    // The cursor stands after the drawn part: "21.5" leaves it at 4 x 11 = 44.
    EXPECT_EQ(SSD1306.CurrentX, 11 * c.drawn.size()) << c.drawn;
    Picture expected;
    expected.text(0, 0, c.drawn);
    EXPECT_EQ(screen().ascii(), expected.ascii()) << c.drawn;
  }
}

TEST_F(Text, empty_string_returns_zero_and_draws_nothing) {
  OLED_SetCursor(5, 5);
  EXPECT_EQ(write(""), 0);
  EXPECT_EQ(SSD1306.CurrentX, 5);
  EXPECT_EQ(screen().lit_count(), 0);
}

TEST_F(Text, cells_are_opaque) {
  OLED_Fill(White);
  OLED_SetCursor(20, 10);
  EXPECT_EQ(write(" e"), 0);
  Picture expected;
  // The expected picture starts fully lit, so the two cells must darken their own background to
  // match. The second starts at 20 + 11 = 31.
  for (int y = 0; y < 64; y++) {
    for (int x = 0; x < 128; x++) {
      expected.set(x, y, true);
    }
  }
  expected.glyph(20, 10, ' ');
  expected.glyph(31, 10, 'e');
  EXPECT_EQ(screen().ascii(), expected.ascii()) << "a White space clears its whole cell";
}

TEST_F(Text, black_text_is_dark_ink_on_a_lit_cell) {
  OLED_SetCursor(0, 0);
  EXPECT_EQ(OLED_WriteChar('C', Font_11x18, Black), 'C');
  Picture expected;
  // The cell is drawn in full in both colours: the background pixels are lit here, not skipped.
  expected.glyph(0, 0, 'C', /*ink_lit=*/false);
  EXPECT_EQ(screen().ascii(), expected.ascii());
}

TEST_F(Text, inverted_turns_ink_and_background_alike) {
  SSD1306.Inverted = 1;
  OLED_SetCursor(0, 0);
  OLED_WriteChar('C', Font_11x18, White);
  Picture expected;
  // The same picture as Black text without inversion, because the swap applies to each pixel of
  // the cell, ink or not.
  expected.glyph(0, 0, 'C', /*ink_lit=*/false);
  EXPECT_EQ(screen().ascii(), expected.ascii());
}
