// The point sequence of OLED_DrawCircle, separate from the plotting so that its order can be
// checked: an integer midpoint walk over one quarter of the circle, each step mirrored into the
// four quarters.
#pragma once

#include <cstdint>

#include "OLED.h"

// Calls plot(x, y) for every point of the outline, in drawing order, with the coordinates reduced
// modulo 256 (a point left of column 0 or above row 0 arrives as 255, 254, ...). Points on the
// axes come twice. Nothing is plotted when the centre is off the screen.
template <typename Plot>
constexpr void OLED_WalkCircle(std::uint8_t par_x, std::uint8_t par_y, std::uint8_t par_r, Plot&& plot) {
  std::int32_t x = -par_r;  // horizontal offset, -par_r ... 0
  std::int32_t y = 0;       // vertical offset, 0 ... par_r
  std::int32_t err = 2 - 2 * par_r;
  std::int32_t e2 = 0;

  if (par_x >= OLED_WIDTH || par_y >= OLED_HEIGHT) {
    return;
  }

  do {
    plot(static_cast<std::uint8_t>(par_x - x), static_cast<std::uint8_t>(par_y + y));
    plot(static_cast<std::uint8_t>(par_x + x), static_cast<std::uint8_t>(par_y + y));
    plot(static_cast<std::uint8_t>(par_x + x), static_cast<std::uint8_t>(par_y - y));
    plot(static_cast<std::uint8_t>(par_x - x), static_cast<std::uint8_t>(par_y - y));
    e2 = err;
    if (e2 <= y) {
      y++;
      err = err + (y * 2 + 1);
      if (-x == y && e2 <= x) {
        e2 = 0;
      }
    }
    if (e2 > x) {
      x++;
      err = err + (x * 2 + 1);
    }
  } while (x <= 0);
}
