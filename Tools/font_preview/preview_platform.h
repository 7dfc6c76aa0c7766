// What font_preview puts behind the firmware's display calls: the platform's I2C write ends in a
// capture of the last frame sent, and the formatter can be told to fail.
#pragma once

#include <array>
#include <cstdint>

namespace font_preview {

// The 1024 bytes of the last complete frame that OLED_UpdateScreen sent, display-RAM order.
const std::array<std::uint8_t, 1024>& last_frame();

// While set, FormatText fails as a broken formatter would (returns -1, writes nothing).
void set_format_failure(bool fail);

}  // namespace font_preview
