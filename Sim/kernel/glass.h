// What a frame of the display is, as the event stream carries it: the 128 x 64 glass as the user
// sees it, the size of the display RAM behind it, and the text read off the glass. The display
// controller's model (Sim/parts/ssd1306.h) makes the glass, the screen reader
// (Sim/parts/screen_reader.h) reads the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

// The display RAM: 128 columns by 8 pages of 8 rows, byte x + 128 * page.
inline constexpr std::size_t kDisplayRamBytes = 1024;

// The picture on the glass, as the user sees it: x from the left, y from the top.
struct Glass {
  static constexpr int kWidth = 128;
  static constexpr int kHeight = 64;
  std::array<bool, static_cast<std::size_t>(kWidth) * kHeight> pixels{};  // row-major
  bool powered = false;         // display on and charge pump on; false means all dark
  std::uint8_t brightness = 0;  // contrast register: brightness of the lit pixels, 0 to 255
  // x in [0, 128), y in [0, 64), unchecked.
  bool lit(int x, int y) const { return pixels[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)]; }
  std::size_t lit_count() const;
  friend bool operator==(const Glass&, const Glass&) = default;
};

// The sign after the second line.
enum class UnitSign : std::uint8_t {
  kNone,
  kCelsius,  // the degree ring and the letter "C"
  kDegree,   // the ring alone: where the "C" does not fit after a long second line
};
std::string_view to_string(UnitSign unit);  // "none", "celsius", "degree"

// The thermometer's screen read off the glass: two text lines and the sign after the second.
struct ScreenText {
  std::string line1;  // trailing spaces are not visible and are not part of a reading
  std::string line2;  // keeps the spaces before a unit sign (they place it)
  UnitSign unit = UnitSign::kNone;
  friend bool operator==(const ScreenText&, const ScreenText&) = default;
};

// What a reading screen shows, by its first line, as the number of its second: the temperature
// ("Temp:"), the calibration offset ("Diff:"), the averaged count ("ADC:").
// Each is none on another screen, or when the second line is no number. (The trace's "shown_c",
// "offset_c" and "shown_count" of a frame.)
struct ScreenReading {
  std::optional<double> shown_c;
  std::optional<double> offset_c;
  std::optional<std::uint32_t> shown_count;
};
ScreenReading reading_of(const ScreenText& text);

}  // namespace sim
