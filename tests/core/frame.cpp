/*
 * Unpacks the driver's recorded bus writes into pixels, and draws expected pictures from the font
 * table without using the driver's drawing code. A test can then compare the two, or print one as
 * text.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include "OLED.h"

namespace display_test {

FrameBytes frame_from_update(const std::vector<HalCall>& calls) {
  FrameBytes bytes{};
  EXPECT_EQ(calls.size(), 32u) << "one update is 8 x (3 commands + 1 data transaction)";
  // The expectations don't stop the test, so the loop checks its own bounds; pages without a data
  // call stay zero.
  for (std::size_t page = 0; page < 8 && 4 * page + 3 < calls.size(); page++) {
    const HalCall& data = calls[4 * page + 3];
    EXPECT_EQ(data.kind, HalCall::Kind::kI2cMemWrite);
    EXPECT_EQ(data.memory_address, 0x40) << "page " << page;
    EXPECT_EQ(data.payload.size(), 128u) << "page " << page;
    for (std::size_t i = 0; i < 128 && i < data.payload.size(); i++) {
      bytes[128 * page + i] = data.payload[i];
    }
  }
  return bytes;
}

FrameBytes read_frame() {
  // Drops earlier calls so that index 0 is this update's first command.
  FakeHal::clear_calls();
  OLED_UpdateScreen();
  const FrameBytes bytes = frame_from_update(FakeHal::calls());
  FakeHal::clear_calls();
  return bytes;
}

Picture Picture::from_frame(const FrameBytes& bytes) {
  Picture p;
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      // Each byte holds eight stacked pixels, lowest bit on top: x 5, y 19 is bit 3 of byte 261.
      p.pixels_[y][x] = ((bytes[x + 128 * (y / 8)] >> (y % 8)) & 1u) != 0;
    }
  }
  return p;
}

void Picture::set(int x, int y, bool lit) {
  // Pixels off the screen are dropped, so glyphs and rings may overhang an edge.
  if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) {
    pixels_[y][x] = lit;
  }
}

void Picture::glyph(int x, int y, char ch, bool ink_lit) {
  const auto code = static_cast<unsigned char>(ch);
  // The table starts at the space, so codes below 32 would index before it.
  const std::uint16_t* rows = Font_11x18.data + (code - 32) * kCellHeight;
  for (int i = 0; i < kCellHeight; i++) {
    for (int j = 0; j < kCellWidth; j++) {
      set(x + j, y + i, glyph_ink(rows[i], j) == ink_lit);
    }
  }
}

void Picture::text(int x, int y, const std::string& s) {
  for (char ch : s) {
    glyph(x, y, ch);
    x += kCellWidth;
  }
}

void Picture::ring(int cx, int cy) {
  // The outline of a 5 x 5 square without its corners; around row 38 it spans rows 36 to 40.
  static constexpr int kOffsets[12][2] = {{-1, -2}, {0, -2}, {1, -2}, {-2, -1}, {2, -1}, {-2, 0},
                                          {2, 0},   {-2, 1}, {2, 1},  {-1, 2},  {0, 2},  {1, 2}};
  for (const auto& d : kOffsets) {
    set(cx + d[0], cy + d[1], true);
  }
}

int Picture::lit_count() const {
  int n = 0;
  for (const auto& row : pixels_) {
    for (bool b : row) {
      n += b ? 1 : 0;
    }
  }
  return n;
}

std::string Picture::ascii() const {
  std::string s;
  s.reserve((kWidth + 1) * kHeight);
  for (const auto& row : pixels_) {
    for (bool b : row) {
      s += b ? '#' : '.';
    }
    s += '\n';
  }
  return s;
}

Picture readout_screen(const std::string& first, const std::string& second, int ring_x, int c_x) {
  Picture p;
  p.text(0, 0, first);
  p.text(0, 36, second);
  // A negative position leaves the ring or the C out.
  if (ring_x >= 0) {
    p.ring(ring_x, 38);
  }
  if (c_x >= 0) {
    p.glyph(c_x, 36, 'C');
  }
  return p;
}

}  // namespace display_test
