// Fixed-width bitmap fonts for the display driver.
//
// Glyph table format: one glyph per printable code 32 ... 126, in code order; the glyph of code c
// starts at element (c - 32) * FontHeight and is FontHeight row values, top row first. In a row
// value bit 15 is the leftmost column (column j is bit 15 - j); a set bit is ink. Bits below the
// glyph width are 0, so FontWidth is at most 16.
#pragma once

#include <cstdint>

#include "OLED_conf.h"

struct FontDef {
  const std::uint8_t FontWidth;  // columns, 1 ... 16
  std::uint8_t FontHeight;       // rows
  const std::uint16_t* data;     // (126 - 32 + 1) * FontHeight row values, read in place
};

inline constexpr std::uint8_t kFontFirstCode = 32;  // space
inline constexpr std::uint8_t kFontLastCode = 126;  // tilde
inline constexpr std::uint32_t kFontGlyphCount = kFontLastCode - kFontFirstCode + 1;

#ifdef OLED_INCLUDE_FONT_11x18
// 11 x 18 pixels. Digits and capitals have their ink in rows 1 ... 14, short lower case in rows
// 5 ... 14, descenders down to row 17; columns 0 and 10 stay blank in almost every glyph, which
// keeps neighbouring characters apart when they are set without gaps.
extern const FontDef Font_11x18;
#endif
