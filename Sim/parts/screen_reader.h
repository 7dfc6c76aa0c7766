// Reads the thermometer's screens off the display's glass: the two text lines and the
// degree-Celsius sign, by matching the font's glyph cells at the positions where the firmware's
// readout screens put them. The simulator program prints what it reads, the trace records it and
// scenario expectations compare against it.
//
// Layout read (columns from the left, rows from the top of the 128 x 64 glass; w, h the font's
// cell size, 11 x 18 for the firmware's font; k and m the characters on the first and second line):
//   first line   cells at x = w * i, y = 0, for i < k
//   second line  cells at x = w * i, y = 36, for i < m
//   degree ring  the 12 pixels of a circle of radius 2 centred at (w * m + 4, 38)
//   letter "C"   a cell at x = w * m + 8, y = 36, when it fits on the glass
// and nothing else lit. A character is drawn only where its whole cell fits on the glass, so a
// line holds at most 128 / w characters.
//
// The font is a parameter (Sim does not depend on the firmware): `rows` points at the 95 glyphs of
// the printable codes 32 ... 126, each `height` row values, top row first, bit 15 the leftmost
// column. The firmware's table is Font_11x18.data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <map>

#include "Sim/parts/ssd1306.h"

namespace sim {

struct FontTable {
  const std::uint16_t* rows = nullptr;  // 95 * height values
  int width = 0;                        // 1 ... 16
  int height = 0;                       // 1 ... 36 (a cell must fit between the two lines' rows)
};

class ScreenReader {
 public:
  static constexpr int kLine1Y = 0;
  static constexpr int kLine2Y = 36;
  static constexpr int kRingDx = 4;  // ring centre right of the second line's end
  static constexpr int kRingY = 38;
  static constexpr int kUnitLetterDx = 8;  // "C" cell right of the second line's end

  // `font` must stay valid for the reader's life. Where two glyphs are identical, the lower code
  // is read.
  explicit ScreenReader(FontTable font);

  // The screen on the glass, or nothing when the lit pixels are not such a two-line text screen
  // (something else drawn, inverse video, a torn frame). A dark glass reads as two empty lines.
  std::optional<ScreenText> read(const Ssd1306::Glass& glass) const;

  // Draws `text` as the firmware's readout screen would (characters outside 32 ... 126 end a
  // line, characters that do not fit are left out, the "C" only when it fits); kDegree draws the
  // ring alone. The result is powered at full brightness.
  Ssd1306::Glass draw(const ScreenText& text) const;

  // The character whose glyph fills the cell at (x, y) exactly, if any.
  std::optional<char> glyph_at(const Ssd1306::Glass& glass, int x, int y) const;

  int line_capacity() const { return Ssd1306::Glass::kWidth / font_.width; }

 private:
  // Draws a line from x = 0 at row y; returns the cursor column after it.
  int draw_line(Ssd1306::Glass& glass, std::string_view text, int y) const;
  void draw_glyph(Ssd1306::Glass& glass, char ch, int x, int y) const;
  bool fits(int x, int y) const;  // a whole cell at (x, y) is on the glass

  FontTable font_;
  std::map<std::u16string, char, std::less<>> glyphs_;  // a cell's rows to its character
};

}  // namespace sim
