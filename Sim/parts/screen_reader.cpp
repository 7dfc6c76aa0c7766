#include "Sim/parts/screen_reader.h"

#include <stdexcept>

namespace sim {

namespace {

constexpr int kFirstCode = 32;
constexpr int kGlyphs = 95;  // codes 32 ... 126

using Glass = Ssd1306::Glass;

void plot(Glass& glass, int x, int y) {
  if (x < 0 || x >= Glass::kWidth || y < 0 || y >= Glass::kHeight) return;
  glass.pixels[static_cast<std::size_t>(y) * Glass::kWidth + static_cast<std::size_t>(x)] = true;
}

// The 12 pixels of the display driver's circle of radius 2: the three middle columns in the top
// and bottom rows, the two outer columns in the three rows between.
void draw_ring(Glass& glass, int cx, int cy) {
  for (int dx = -1; dx <= 1; ++dx) {
    plot(glass, cx + dx, cy - 2);
    plot(glass, cx + dx, cy + 2);
  }
  for (int dy = -1; dy <= 1; ++dy) {
    plot(glass, cx - 2, cy + dy);
    plot(glass, cx + 2, cy + dy);
  }
}

}  // namespace

ScreenReader::ScreenReader(FontTable font) : font_(font) {
  if (font.rows == nullptr || font.width < 1 || font.width > 16 || font.height < 1 ||
      font.height > kLine2Y - kLine1Y) {
    throw std::invalid_argument("ScreenReader: a font of 1 to 16 columns and 1 to 36 rows");
  }
  const auto mask = static_cast<std::uint16_t>(0xFFFFu << (16 - font.width));
  for (int g = kGlyphs - 1; g >= 0; --g) {  // lower codes last, so they win
    std::u16string key;
    for (int row = 0; row < font.height; ++row) {
      key += static_cast<char16_t>(font.rows[g * font.height + row] & mask);
    }
    glyphs_[key] = static_cast<char>(kFirstCode + g);
  }
}

std::optional<char> ScreenReader::glyph_at(const Glass& glass, int x, int y) const {
  if (x < 0 || y < 0 || x + font_.width > Glass::kWidth || y + font_.height > Glass::kHeight) return std::nullopt;
  char16_t key[kLine2Y - kLine1Y];  // a cell's rows; looked up without building a string
  for (int row = 0; row < font_.height; ++row) {
    std::uint16_t bits = 0;
    for (int col = 0; col < font_.width; ++col) {
      if (glass.lit(x + col, y + row)) bits = static_cast<std::uint16_t>(bits | (0x8000u >> col));
    }
    key[row] = static_cast<char16_t>(bits);
  }
  const auto it = glyphs_.find(std::u16string_view(key, static_cast<std::size_t>(font_.height)));
  if (it == glyphs_.end()) return std::nullopt;
  return it->second;
}

void ScreenReader::draw_glyph(Glass& glass, char ch, int x, int y) const {
  const std::uint16_t* rows = font_.rows + (static_cast<unsigned char>(ch) - kFirstCode) * font_.height;
  for (int row = 0; row < font_.height; ++row) {
    for (int col = 0; col < font_.width; ++col) {
      if (rows[row] & (0x8000u >> col)) plot(glass, x + col, y + row);
    }
  }
}

bool ScreenReader::fits(int x, int y) const {
  return x + font_.width <= Glass::kWidth && y + font_.height <= Glass::kHeight;
}

int ScreenReader::draw_line(Glass& glass, std::string_view text, int y) const {
  int x = 0;
  for (const char ch : text) {
    const auto code = static_cast<unsigned char>(ch);
    if (code < kFirstCode || code >= kFirstCode + kGlyphs || !fits(x, y)) break;
    draw_glyph(glass, ch, x, y);
    x += font_.width;
  }
  return x;
}

Glass ScreenReader::draw(const ScreenText& text) const {
  Glass glass;
  glass.powered = true;
  glass.brightness = 0xFF;
  draw_line(glass, text.line1, kLine1Y);
  const int x = draw_line(glass, text.line2, kLine2Y);
  if (text.unit != UnitSign::kNone) draw_ring(glass, x + kRingDx, kRingY);
  if (text.unit == UnitSign::kCelsius && fits(x + kUnitLetterDx, kLine2Y)) {
    draw_glyph(glass, 'C', x + kUnitLetterDx, kLine2Y);
  }
  return glass;
}

std::optional<ScreenText> ScreenReader::read(const Glass& glass) const {
  const int cells = line_capacity();
  ScreenText reading;
  for (int i = 0; i < cells; ++i) {
    const auto ch = glyph_at(glass, i * font_.width, kLine1Y);
    if (!ch) return std::nullopt;
    reading.line1 += *ch;
  }
  while (!reading.line1.empty() && reading.line1.back() == ' ') reading.line1.pop_back();

  // The second line's cells read as characters up to the unit sign (whose cell reads as none, or
  // by chance as some glyph: then a shorter line is tried). Each candidate is drawn and compared
  // with the whole glass, so that nothing else lit passes unnoticed. The ring alone reads as
  // kDegree, also where a Celsius screen's "C" did not fit: the reading says what is visible.
  std::string greedy;
  for (int i = 0; i < cells; ++i) {
    const auto ch = glyph_at(glass, i * font_.width, kLine2Y);
    if (!ch) break;
    greedy += *ch;
  }
  for (int m = static_cast<int>(greedy.size()); m >= 0; --m) {
    for (const UnitSign unit : {UnitSign::kNone, UnitSign::kDegree, UnitSign::kCelsius}) {
      ScreenText candidate{reading.line1, greedy.substr(0, static_cast<std::size_t>(m)), unit};
      if (unit == UnitSign::kNone) {
        while (!candidate.line2.empty() && candidate.line2.back() == ' ') candidate.line2.pop_back();
      }
      if (draw(candidate).pixels == glass.pixels) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace sim
