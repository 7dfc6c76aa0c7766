// The picture side of the display tests: the frame as the driver sends it, and expected pictures
// built independently of the driver from the design's layout rules.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fake_hal.h"

namespace display_test {

inline constexpr int kWidth = 128;
inline constexpr int kHeight = 64;
inline constexpr int kCellWidth = 11;
inline constexpr int kCellHeight = 18;

// The 1024 bytes of a frame in the controller's display-RAM order.
using FrameBytes = std::array<std::uint8_t, 1024>;

// The frame carried by the calls of one OLED_UpdateScreen (24 commands, 8 data transactions).
// Records a test failure when the calls are not exactly one well-formed update.
FrameBytes frame_from_update(const std::vector<HalCall>& calls);

// Sends the frame buffer with OLED_UpdateScreen and returns what went out; clears the recorded
// calls before and after.
FrameBytes read_frame();

// A 128 x 64 black and white picture.
class Picture {
 public:
  Picture() = default;
  static Picture from_frame(const FrameBytes& bytes);

  bool lit(int x, int y) const { return pixels_[y][x]; }
  void set(int x, int y, bool lit);

  // The 11 x 18 cell of a character of Font_11x18 with its top left corner at (x, y): ink lit
  // and the rest of the cell dark (`ink_lit` false gives the inverse).
  void glyph(int x, int y, char ch, bool ink_lit = true);
  // Characters one cell after the other from (x, y).
  void text(int x, int y, const std::string& s);
  // The degree ring: the 12 pixels of a radius-2 circle round (cx, cy), clipped to the screen.
  void ring(int cx, int cy);

  int lit_count() const;
  // One text line per row, '#' lit and '.' dark: a failed comparison shows where they differ.
  std::string ascii() const;

 private:
  std::array<std::array<bool, kWidth>, kHeight> pixels_{};
};

// A readout screen as the design lays it out: `first` from (0, 0) and `second` from (0, 36); with
// ring_x >= 0 the degree ring centred at (ring_x, 38), with c_x >= 0 the "C" cell from (c_x, 36).
Picture readout_screen(const std::string& first, const std::string& second, int ring_x = -1, int c_x = -1);

// Whether the ink of a glyph row value is set in column j (bit 15 is column 0).
inline bool glyph_ink(std::uint16_t row, int j) { return ((row >> (15 - j)) & 1u) != 0; }

}  // namespace display_test
