// What the buttons do to the screen, step by step: readout stepping, calibration, and which
// button wins when several are held. Each step's buttons are held over one evaluation in a pass's
// pause; the next pass shows the outcome.
#include <gtest/gtest.h>

#include "firmware_run.h"
#include "firmware_scenario.h"

namespace {

using namespace fwtest;
using B = ButtonId;

// Count 1500 reads 12.930 degrees Celsius (the thermistor table): "12.9"; calibrated, the offset
// is -12.930 ("-12.9") and the corrected reading exactly 0.0.
void sensor_at_1500(sim::Board& board) { board.sensor().set_count(1500); }
const std::string kTemp = screen("Temp:", "12.9", "celsius");
const std::string kTempZero = screen("Temp:", "0.0", "celsius");
const std::string kDiff = screen("Diff:", "-12.9", "celsius");
const std::string kDiffZero = screen("Diff:", "0.0", "celsius");
const std::string kAdc = screen("ADC:", "1500", "none");

TEST(Readout, btn4_steps_forward_and_btn2_backward_with_wrap_around) {
  const std::vector<Step> steps = {
      {{B::BTN1}, kTemp},      // measurement screen, readout "Temp:" after reset
      {{B::BTN4}, kDiffZero},  // Temp -> Diff
      {{B::BTN4}, kAdc},       // Diff -> ADC
      {{B::BTN4}, kTemp},      // ADC -> Temp: wraps forward
      {{B::BTN2}, kAdc},       // Temp -> ADC: wraps backward
      {{B::BTN2}, kDiffZero},  // ADC -> Diff
      {{B::BTN2}, kTemp},      // Diff -> Temp
  };
  expect_steps(run_steps(steps, sensor_at_1500), steps);
}

TEST(Readout, btn3_calibrates_in_temp_clears_in_diff_and_does_nothing_elsewhere) {
  const std::vector<Step> steps = {
      {{B::BTN1}, kTemp},        {{B::BTN2}, kAdc},         {{B::BTN3}, kAdc},  // in "ADC:": nothing ...
      {{B::BTN4}, kTemp},                                                       // ... the reading is still uncorrected
      {{B::BTN3}, kTempZero},                                // calibration: the present reading becomes 0.0
      {{B::BTN4}, kDiff},                                    // the offset is the negated reading
      {{B::BTN1}, kStartScreen}, {{B::BTN3}, kStartScreen},  // on the start screen: nothing ...
      {{B::BTN5}, kDiff},                                    // ... and readout and offset survived the trip
      {{B::BTN3}, kDiffZero},                                // in "Diff:": the offset is cleared
      {{B::BTN2}, kTemp},
  };
  expect_steps(run_steps(steps, sensor_at_1500), steps);
}

// BTN3 evaluated after BTN1 but before the first measurement pass: the computed temperature is
// still 0.0, and the offset 0.0 - 0.0 is +0.0, shown as "0.0" (a sign change would give "-0.0").
TEST(Readout, btn3_before_the_first_measurement_sets_an_offset_of_plus_zero) {
  const auto r = fw::run(until_frame(3), [](sim::Board& board) {
    sensor_at_1500(board);
    on_frame(board, [&board](int frame) {
      if (frame == 1) {
        board.button(B::BTN1).press(board.now() + sim::ms(50), sim::ms(100));
        board.button(B::BTN3).press(board.now() + sim::ms(200), sim::ms(100));
      }
      if (frame == 2) board.button(B::BTN4).press(board.now() + sim::ms(50), sim::ms(100));
    });
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto shown = screens(r);
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[2], kTemp);
  EXPECT_EQ(shown[3], kDiffZero);
}

// The evaluation tests BTN1, BTN5, BTN4 (measurement screen only), BTN2 (likewise), BTN3, and
// acts on the first that holds.
TEST(Readout, with_several_buttons_held_the_first_in_the_order_acts_alone) {
  const std::vector<Step> steps = {
      {{B::BTN1}, kTemp},
      {{B::BTN1, B::BTN3}, kStartScreen},  // BTN1 alone: no calibration ...
      {{B::BTN5}, kTemp},                  // ... the reading is still uncorrected
      {{B::BTN4, B::BTN2}, kDiffZero},     // BTN4 alone: Temp -> Diff, not Temp -> ADC
      {{B::BTN2}, kTemp},
      {{B::BTN1, B::BTN5}, kStartScreen},  // BTN1 alone: one screen step, not two
      {{B::BTN4, B::BTN3}, kStartScreen},  // on the start screen BTN4 does not count and BTN3 does nothing
      {{B::BTN2, B::BTN3}, kStartScreen},  // likewise BTN2
      {{B::BTN5, B::BTN4}, kTemp},         // readout unchanged, offset still 0
  };
  expect_steps(run_steps(steps, sensor_at_1500), steps);
}

}  // namespace
