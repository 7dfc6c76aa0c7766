// The screen reader on the firmware's own screens: the readout screens drawn by the display
// driver with Font_11x18 and sent as a frame, read back as the simulator reads the glass.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "OLED_fonts.h"
#include "Sim/parts/screen_reader.h"
#include "fake_hal.h"
#include "frame.h"
#include "thermistor_misc.h"

namespace {

using display_test::FakeHal;
using sim::ScreenText;
using sim::UnitSign;

const sim::ScreenReader& reader() {
  static const sim::ScreenReader kReader({Font_11x18.data, Font_11x18.FontWidth, Font_11x18.FontHeight});
  return kReader;
}

// The frame the last call sent, as the glass shows it with the firmware's orientation (RAM
// column 0 at the left, RAM row 0 at the top).
sim::Ssd1306::Glass sent_glass() {
  const display_test::FrameBytes bytes = display_test::frame_from_update(FakeHal::calls());
  sim::Ssd1306::Glass glass;
  glass.powered = true;
  glass.brightness = 0xFF;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      glass.pixels[static_cast<std::size_t>(y * 128 + x)] =
          ((bytes[static_cast<std::size_t>(x + 128 * (y / 8))] >> (y % 8)) & 1u) != 0;
    }
  }
  FakeHal::reset();
  return glass;
}

struct Shown {
  std::function<void()> draw;
  ScreenText reading;
};

TEST(FirmwareScreens, every_screen_the_firmware_shows_reads_as_its_text) {
  FakeHal::reset();
  const Shown kScreens[] = {
      {[] { DisplayText("Start", "screen", NoUnit); }, {"Start", "screen", UnitSign::kNone}},
      {[] { DisplayText("Unknown", "screen", NoUnit); }, {"Unknown", "screen", UnitSign::kNone}},
      {[] { DisplayTextAndFloat("Temp:", 23.9f, Celsius); }, {"Temp:", "23.9", UnitSign::kCelsius}},
      {[] { DisplayTextAndFloat("Temp:", 0.0f, Celsius); }, {"Temp:", "0.0", UnitSign::kCelsius}},
      {[] { DisplayTextAndFloat("Diff:", -21.7f, Celsius); }, {"Diff:", "-21.7", UnitSign::kCelsius}},
      {[] { DisplayTextAndFloat("Temp:", -273.15f, Celsius); }, {"Temp:", "-273.1", UnitSign::kCelsius}},
      {[] { DisplayTextAndFloat("Temp:", -std::numeric_limits<float>::infinity(), Celsius); },
       {"Temp:", "-inf", UnitSign::kCelsius}},
      {[] { DisplayTextAndFloat("Temp:", std::nanf(""), Celsius); }, {"Temp:", "nan", UnitSign::kCelsius}},
      {[] { DisplayTextAndInteger("ADC:", 2048, NoUnit); }, {"ADC:", "2048", UnitSign::kNone}},
      {[] { DisplayTextAndInteger("Error:", 3, NoUnit); }, {"Error:", "3", UnitSign::kNone}},
      // Eleven characters: the ring in columns 123 ... 127, no room for the "C".
      {[] { DisplayTextAndInteger("ADC:", INT32_MIN, Celsius); }, {"ADC:", "-2147483648", UnitSign::kDegree}},
      {[] { DisplayText("", "", Celsius); }, {"", "", UnitSign::kCelsius}},
      // A unit value other than Celsius draws no sign.
      {[] { DisplayText("Temp:", "1.0", 2); }, {"Temp:", "1.0", UnitSign::kNone}},
  };
  for (const Shown& s : kScreens) {
    s.draw();
    const auto reading = reader().read(sent_glass());
    ASSERT_TRUE(reading.has_value()) << s.reading.line1 << " " << s.reading.line2;
    EXPECT_EQ(*reading, s.reading);
  }
}

TEST(FirmwareScreens, every_printable_character_of_the_font_reads_back) {
  FakeHal::reset();
  std::string all;
  for (int c = 32; c <= 126; ++c) all += static_cast<char>(c);
  for (std::size_t i = 0; i < all.size(); i += 22) {
    const std::string line1 = all.substr(i, 11);
    const std::string line2 = i + 11 < all.size() ? all.substr(i + 11, 11) : "";
    DisplayText(line1.c_str(), line2.c_str(), NoUnit);
    const auto reading = reader().read(sent_glass());
    ASSERT_TRUE(reading.has_value()) << line1 << " / " << line2;
    EXPECT_EQ(reading->line1, line1);
    EXPECT_EQ(reading->line2, line2);
  }
}

TEST(FirmwareScreens, a_cut_line_reads_as_what_the_driver_drew) {
  FakeHal::reset();
  DisplayText("Temperatures", "12.5\nC", Celsius);
  const auto reading = reader().read(sent_glass());
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(*reading, (ScreenText{"Temperature", "12.5", UnitSign::kCelsius}));
}

}  // namespace
