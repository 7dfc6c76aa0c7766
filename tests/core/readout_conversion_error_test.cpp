// The "Conv Err" fallback of the number screens, with a formatter that fails on request.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "OLED.h"
#include "failing_text_format.h"
#include "fake_hal.h"
#include "frame.h"
#include "thermistor_misc.h"

using display_test::FakeHal;
using display_test::frame_from_update;
using display_test::last_format_call;
using display_test::Picture;
using display_test::readout_screen;
using display_test::script_format;
using display_test::unscript_format;

namespace {

// Each test puts one number screen on the display while the text formatter is scripted, then
// compares the frame sent, as ASCII art, with the picture readout_screen builds. script_format
// sets the length the formatter reports and, optionally, the text it writes. The script stays in
// force for later calls, so the fixture removes it both before and after each test. shown() uses
// up the recorded bus calls, so it belongs once after each screen.
class ConversionError : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeHal::reset();
    unscript_format();
    SSD1306 = OLED_t{};
    OLED_SelectDisplay(Display_1);
  }
  void TearDown() override { unscript_format(); }

  // Clearing after decoding leaves only the next screen's frame for the next call, which lets one
  // test check several screens in turn.
  static std::string shown() {
    std::string picture = Picture::from_frame(frame_from_update(FakeHal::calls())).ascii();
    FakeHal::clear_calls();
    return picture;
  }
};

const std::string k63Characters(63, '7');

}  // namespace

TEST_F(ConversionError, failed_formatting_shows_conv_err_with_the_sign_after_it) {
  script_format(-1);
  DisplayTextAndFloat("Temp:", 23.9f, Celsius);
  // "Conv Err" is 8 cells: ring in columns 90 ... 94, "C" in columns 96 ... 106.
  EXPECT_EQ(shown(), readout_screen("Temp:", "Conv Err", 92, 96).ascii());
}

TEST_F(ConversionError, failed_integer_formatting_shows_conv_err) {
  script_format(-1);
  DisplayTextAndInteger("ADC:", 2048, NoUnit);
  EXPECT_EQ(shown(), readout_screen("ADC:", "Conv Err").ascii());
}

TEST_F(ConversionError, results_that_do_not_fit_the_buffer_fall_back) {
  const struct {
    int ret;
    const char* why;
  } kCases[] = {
      {64, "the text needs 64 characters and the zero: one too many"},
      {1000, "far too long"},
      {INT_MIN, "any negative value"},
  };
  for (const auto& c : kCases) {
    // The formatter also writes 63 sevens, so code that ignored the returned length would show
    // sevens instead of "Conv Err".
    script_format(c.ret, k63Characters.c_str());
    DisplayTextAndFloat("Diff:", 1.5f, NoUnit);
    EXPECT_EQ(shown(), readout_screen("Diff:", "Conv Err").ascii()) << c.why;
    DisplayTextAndInteger("ADC:", 1, NoUnit);
    EXPECT_EQ(shown(), readout_screen("ADC:", "Conv Err").ascii()) << c.why;
  }
}

TEST_F(ConversionError, result_of_63_characters_is_shown_as_formatted) {
  // 63 characters and the terminating zero fill the 64-character buffer exactly, the longest
  // result that is accepted. The line then has room for 11 cells of 11 columns.
  script_format(63, k63Characters.c_str());
  DisplayTextAndFloat("Diff:", 1.5f, NoUnit);
  EXPECT_EQ(shown(), readout_screen("Diff:", k63Characters.substr(0, 11)).ascii());
}

TEST_F(ConversionError, value_text_starts_out_all_zeros) {
  // A formatter that reports success without writing leaves an empty line, not stale bytes.
  script_format(5);
  DisplayTextAndFloat("Temp:", 23.9f, Celsius);
  EXPECT_EQ(shown(), readout_screen("Temp:", "", 4, 8).ascii());
}

TEST_F(ConversionError, numbers_are_formatted_into_64_characters) {
  // With no script set the real text comes out, and the call's format and size are still recorded.
  DisplayTextAndFloat("Temp:", 23.9f, Celsius);
  EXPECT_EQ(last_format_call().format, "%.1f");
  EXPECT_EQ(last_format_call().size, 64u);
  EXPECT_EQ(shown(), readout_screen("Temp:", "23.9", 48, 52).ascii());

  DisplayTextAndInteger("Error:", 3, NoUnit);
  EXPECT_EQ(last_format_call().format, "%d");
  EXPECT_EQ(last_format_call().size, 64u);
  EXPECT_EQ(shown(), readout_screen("Error:", "3").ascii());
}
