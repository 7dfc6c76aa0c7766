// The 11x18 font against its reviewed picture (font_11x18_glyphs.txt beside this file: every
// glyph as rows of '#' and '.', checked by eye when the font was last changed), so that a damaged
// glyph fails here even where the screen tests read the glass with the firmware's own table.
// And no two glyphs of the font so alike that a reader could take one for the other.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>

#include "OLED_fonts.h"

namespace {

constexpr int kRows = 18;
constexpr int kColumns = 11;
using Picture = std::array<std::string, kRows>;

struct Reviewed {
  std::map<int, Picture> glyphs;  // by character code
  std::string problem;            // the first malformed line, with its number; empty when none
};

// The file: free text up to the first "glyph" line, then blocks of a line
// "glyph <code> '<character>'" and 18 rows of 11 '#' or '.', blank lines between blocks.
Reviewed read_reviewed(const std::string& path) {
  Reviewed out;
  std::ifstream in(path);
  if (!in) {
    out.problem = path + ": cannot be read";
    return out;
  }
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& what) {
    out.problem = path + ":" + std::to_string(number) + ": " + what + " (\"" + line + "\")";
    return out;
  };
  bool in_blocks = false;
  while (std::getline(in, line)) {
    ++number;
    if (line.rfind("glyph ", 0) != 0) {
      if (in_blocks && !line.empty()) return fail("expected a line \"glyph <code> '<character>'\" or a blank line");
      continue;
    }
    in_blocks = true;
    std::size_t end = 0;
    int code = -1;
    try {
      code = std::stoi(line.substr(6), &end);
    } catch (const std::exception&) {
      return fail("no character code after \"glyph\"");
    }
    const std::string rest = line.substr(6 + end);
    if (code < kFontFirstCode || code > kFontLastCode) return fail("the code is not a printable character");
    if (rest != std::string(" '") + static_cast<char>(code) + "'")
      return fail("the character does not match its code");
    if (out.glyphs.count(code) != 0) return fail("the glyph appears a second time");
    Picture& picture = out.glyphs[code];
    for (int row = 0; row < kRows; ++row) {
      if (!std::getline(in, line)) return fail("the file ends inside the glyph");
      ++number;
      if (line.size() != kColumns || line.find_first_not_of("#.") != std::string::npos) {
        return fail("a row is 11 characters, each '#' or '.'");
      }
      picture[static_cast<std::size_t>(row)] = line;
    }
  }
  return out;
}

const Reviewed& reviewed() {
  static const Reviewed r = read_reviewed(FONT_GLYPH_PICTURE);
  return r;
}

// A row of the firmware's table as the glass shows it.
std::string table_row(int code, int row) {
  const std::uint16_t bits = Font_11x18.data[(code - kFontFirstCode) * kRows + row];
  std::string text;
  for (int column = 0; column < kColumns; ++column) text += ((bits >> (15 - column)) & 1u) != 0 ? '#' : '.';
  return text;
}

std::string name(int code) {
  return "'" + std::string(1, static_cast<char>(code)) + "' (" + std::to_string(code) + ")";
}

}  // namespace

TEST(FontPicture, the_reviewed_picture_is_well_formed_and_holds_every_glyph_of_the_font) {
  ASSERT_EQ(reviewed().problem, "");
  for (int code = kFontFirstCode; code <= kFontLastCode; ++code) {
    EXPECT_EQ(reviewed().glyphs.count(code), 1u) << "glyph " << name(code) << " is missing from the picture";
  }
}

TEST(FontPicture, the_firmware_table_draws_every_glyph_as_the_reviewed_picture_shows_it) {
  ASSERT_EQ(reviewed().problem, "");
  for (const auto& [code, picture] : reviewed().glyphs) {
    for (int row = 0; row < kRows; ++row) {
      const std::string& expected = picture[static_cast<std::size_t>(row)];
      const std::string actual = table_row(code, row);
      EXPECT_TRUE(actual == expected) << "glyph " << name(code) << ", row " << row << ": expected " << expected
                                      << " (the reviewed picture), actual " << actual << " (the firmware's table)";
    }
  }
}

// The smallest mark this font draws is a 2 x 2 dot (its strokes are two pixels wide), and that is
// all that sets the design's own '.' apart from ':' and from the space. Two glyphs that differ in
// fewer than those 4 pixels differ by less than any mark a reader can see as meant.
TEST(Font, no_two_glyphs_differ_in_fewer_pixels_than_one_dot) {
  constexpr int kOneDot = 4;
  auto distance = [](int a, int b) {
    int pixels = 0;
    for (int row = 0; row < kRows; ++row) {
      const auto differ = static_cast<std::uint32_t>(Font_11x18.data[(a - kFontFirstCode) * kRows + row] ^
                                                     Font_11x18.data[(b - kFontFirstCode) * kRows + row]);
      pixels += std::popcount(differ);
    }
    return pixels;
  };
  EXPECT_EQ(distance('.', ':'), kOneDot) << "the threshold is the design's own smallest difference";
  for (int a = kFontFirstCode; a <= kFontLastCode; ++a) {
    for (int b = a + 1; b <= kFontLastCode; ++b) {
      EXPECT_GE(distance(a, b), kOneDot) << name(a) << " and " << name(b) << " are confusable";
    }
  }
}
