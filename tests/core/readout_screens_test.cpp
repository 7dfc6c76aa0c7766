// The readout screens: the layout of label, value, degree ring and "C", the cuts of long and
// unprintable lines, the unit values, and the texts of the numbers.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "OLED.h"
#include "fake_hal.h"
#include "frame.h"
#include "thermistor_misc.h"

using display_test::FakeHal;
using display_test::frame_from_update;
using display_test::Picture;
using display_test::readout_screen;

namespace {

// Each test draws a readout screen through DisplayText or one of its number variants and compares
// the decoded frame with readout_screen's picture of the expected label, value, ring centre and
// left edge of the "C". Characters are 11 columns wide, so after n cells the ring is centred at
// 11n + 4 and the "C" starts at 11n + 8. The fixture starts from a zeroed driver state and a white
// picture, so pixels a screen fails to clear show up as differences. shown() takes the recorded
// calls, so it must run once per screen.
class Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHal::reset();
    SSD1306 = OLED_t{};
    OLED_SelectDisplay(Display_1);
    // Filling must not add bus calls, because every_screen_is_one_whole_frame counts them from the
    // reset on.
    OLED_Fill(White);  // every screen starts by clearing whatever was there
  }

  // The one frame the screen sent.
  static std::string shown() {
    std::string picture = Picture::from_frame(frame_from_update(FakeHal::calls())).ascii();
    // Without this, the calls of the next screen in the same test would be added to those already
    // decoded.
    FakeHal::clear_calls();
    return picture;
  }
};

// Passed as a ring or "C" position, -1 lies off the display and tells readout_screen to leave that
// part out.
constexpr int kNoRing = -1;
constexpr int kNoC = -1;

}  // namespace

TEST_F(Screens, temperature_screen_layout) {
  DisplayText("Temp:", "23.9", Celsius);
  // Label in columns 0 ... 54 of rows 0 ... 17, value in columns 0 ... 43 of rows 36 ... 53, ring
  // centred at (48, 38) in columns 46 ... 50, "C" in columns 52 ... 62; everything else dark.
  EXPECT_EQ(shown(), readout_screen("Temp:", "23.9", 48, 52).ascii());
}

TEST_F(Screens, start_and_unknown_screens_have_no_sign) {
  DisplayText("Start", "screen", NoUnit);
  EXPECT_EQ(shown(), readout_screen("Start", "screen").ascii());
  DisplayText("Unknown", "screen", NoUnit);
  EXPECT_EQ(shown(), readout_screen("Unknown", "screen").ascii());
}

TEST_F(Screens, degree_sign_follows_the_characters_drawn) {
  struct Case {
    const char* second;
    // The characters expected on the line, which differ from the input once it is longer than 11.
    std::string drawn;
    int ring_x;
    int c_x;
    const char* why;
  };
  const Case kCases[] = {
      {"", "", 4, 8, "empty line: ring in columns 2 ... 6, C in 8 ... 18"},
      {"23.9", "23.9", 48, 52, "four characters"},
      {"123456789", "123456789", 103, 107, "nine: ring in 101 ... 105, C in 107 ... 117"},
      {"1234567890", "1234567890", 114, kNoC, "ten: ring in 112 ... 116, the C would end at 128"},
      {"12345678901", "12345678901", 125, kNoC, "eleven: ring in 123 ... 127, no room for the C"},
      {"123456789012", "12345678901", 125, kNoC, "twelve: the 12th is cut, the ring follows the 11th"},
  };
  for (const Case& c : kCases) {
    DisplayText("Temp:", c.second, Celsius);
    EXPECT_EQ(shown(), readout_screen("Temp:", c.drawn, c.ring_x, c.c_x).ascii()) << c.why;
  }
}

TEST_F(Screens, line_ends_at_its_first_unprintable_byte) {
  // The line feed cuts the label to "Line", and the first byte of the UTF-8 degree sign cuts the
  // value to "21.5". The literals are split because a hex escape takes in every hex digit that
  // follows, so "\xB0C" would be read as one escape.
  DisplayText("Line\nfeed",
              "21.5\xC2\xB0"
              "C",
              Celsius);
  EXPECT_EQ(shown(), readout_screen("Line", "21.5", 48, 52).ascii());
  // Here the unprintable byte comes first, so nothing of "25.0" is drawn and the ring and "C" take
  // their places for an empty line.
  DisplayText("Temp:",
              "\x7f"
              "25.0",
              Celsius);
  EXPECT_EQ(shown(), readout_screen("Temp:", "", 4, 8).ascii());
}

TEST_F(Screens, long_first_line_shows_eleven_characters) {
  DisplayText("Temperature:", "0.0", NoUnit);
  EXPECT_EQ(shown(), readout_screen("Temperature", "0.0").ascii());
}

TEST_F(Screens, only_celsius_draws_the_sign) {
  // 257 has the low byte 1 and -1 the low byte 255, so the list also covers units that would match
  // another value only if cut to eight bits.
  for (int unit : {static_cast<int>(NoUnit), 2, 255, -1, 257}) {
    DisplayText("Temp:", "23.9", unit);
    EXPECT_EQ(shown(), readout_screen("Temp:", "23.9").ascii()) << "unit " << unit;
  }
}

TEST_F(Screens, every_screen_is_one_whole_frame) {
  DisplayTextAndFloat("Temp:", 23.9f, Celsius);
  // Reads the recorded calls directly, since shown() would clear them. A screen that sent its
  // picture twice would raise the count.
  EXPECT_EQ(FakeHal::calls().size(), 32u);
  for (const auto& call : FakeHal::calls()) {
    // 0x78 is the 7-bit address 0x3C shifted left by one, the form the HAL expects.
    EXPECT_EQ(call.device_address, 0x78);
  }
}

TEST_F(Screens, integer_screens) {
  struct Case {
    const char* label;
    std::int32_t value;
    int unit;
    const char* text;
    int ring_x;
    int c_x;
  };
  // With Celsius, 11 cells put the ring at 11 * 11 + 4 = 125 and leave no column for the "C". Ten
  // cells put the ring at 114, and a "C" from column 118 would end at 128, one past the last
  // column.
  const Case kCases[] = {
      {"ADC:", 2048, NoUnit, "2048", kNoRing, kNoC},
      {"Error:", 3, NoUnit, "3", kNoRing, kNoC},
      {"ADC:", 0, NoUnit, "0", kNoRing, kNoC},
      // The smallest 32-bit integer fills exactly 11 cells, columns 0 ... 120.
      {"ADC:", std::numeric_limits<std::int32_t>::min(), NoUnit, "-2147483648", kNoRing, kNoC},
      {"ADC:", std::numeric_limits<std::int32_t>::min(), Celsius, "-2147483648", 125, kNoC},
      {"ADC:", std::numeric_limits<std::int32_t>::max(), Celsius, "2147483647", 114, kNoC},
  };
  for (const Case& c : kCases) {
    DisplayTextAndInteger(c.label, c.value, c.unit);
    EXPECT_EQ(shown(), readout_screen(c.label, c.text, c.ring_x, c.c_x).ascii()) << c.text;
  }
}

TEST_F(Screens, float_screens_show_one_decimal) {
  struct Case {
    float value;
    const char* text;
    const char* why;
  };
  const Case kCases[] = {
      {23.9f, "23.9", ""},
      {0.0f, "0.0", "calibrated reading"},
      {-273.15f, "-273.1", "-273.14999389648438 rounds up, not to -273.2"},
      {470.965f, "471.0", "hottest reading"},
      {-14.836f, "-14.8", ""},
      {std::numeric_limits<float>::infinity(), "inf", ""},
      {-std::numeric_limits<float>::infinity(), "-inf", ""},
      {std::numeric_limits<float>::quiet_NaN(), "nan", ""},
      {-std::numeric_limits<float>::quiet_NaN(), "-nan", "sign bit set"},
  };
  for (const Case& c : kCases) {
    const std::string text = c.text;
    // The formulas below hold for up to nine cells, beyond which the "C" no longer fits. The
    // longest text here, "-273.1", has six: ring at 70, "C" at 74.
    const int cells = static_cast<int>(text.size());
    DisplayTextAndFloat("Temp:", c.value, Celsius);
    EXPECT_EQ(shown(), readout_screen("Temp:", text, 11 * cells + 4, 11 * cells + 8).ascii())
        << c.text << " " << c.why;
    // The same value without a unit shows that the text does not depend on the sign.
    DisplayTextAndFloat("Diff:", c.value, NoUnit);
    EXPECT_EQ(shown(), readout_screen("Diff:", text).ascii()) << c.text << " " << c.why;
  }
}

TEST_F(Screens, largest_float_text_is_cut_not_replaced) {
  // "%.1f" of -FLT_MAX is 42 characters: it fits the 64-character buffer, and the line shows the
  // first 11 of them.
  DisplayTextAndFloat("Temp:", -FLT_MAX, Celsius);
  EXPECT_EQ(shown(), readout_screen("Temp:", "-3402823466", 125, kNoC).ascii());
}

TEST_F(Screens, cursor_stays_behind_the_last_string) {
  DisplayText("Temp:", "23.9", Celsius);
  // The "C" starts at column 52 and is 11 wide, so the cursor ends at 63, still on the value's
  // row.
  EXPECT_EQ(SSD1306.CurrentX, 63);
  EXPECT_EQ(SSD1306.CurrentY, 36);
  DisplayText("Start", "screen", NoUnit);
  // Without a sign the value is the last string: six cells of "screen" end at 6 * 11 = 66.
  EXPECT_EQ(SSD1306.CurrentX, 66);
}
