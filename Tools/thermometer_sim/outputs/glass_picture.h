// Pictures of the display's glass: as text for a terminal (Unicode half blocks, two glass rows
// per character line) and as a PNG file with the colours of an OLED panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/parts/ssd1306.h"

namespace thermosim {

// 32 lines of 128 characters (U+2580 upper half, U+2584 lower half, U+2588 full block, space),
// each line ended by '\n'; with `border`, framed by box-drawing lines.
std::string glass_as_text(const sim::Ssd1306::Glass& glass, bool border);

// Writes the glass as an RGB PNG, each pixel a `scale` x `scale` square (a dark seam between lit
// pixels from scale 3 on) on a dark blue-black panel with a margin; lit pixels cyan-white, dimmer
// at lower contrast; an unpowered glass is all dark. Returns false with `error` set on failure.
bool write_glass_png(const sim::Ssd1306::Glass& glass, const std::string& path, int scale, std::string& error);
// The same picture as the bytes of a PNG file; empty with `error` set on failure.
std::vector<std::uint8_t> glass_png(const sim::Ssd1306::Glass& glass, int scale, std::string& error);

}  // namespace thermosim
