// The thermistor model against the design's table of values, and its edge counts.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <bit>
#include <cstdio>
#include <string>

#include "thermistor_misc.h"
#include "thermistor_misc_internal.h"  // the equation alone, a seam for the 10 kOhm point

namespace {

// Half a unit of the 7th significant digit: the precision the table gives resistances in.
double seven_digit_tolerance(double value) {
  // For 71899.99 the logarithm's floor is 4, so the result is 0.5 * 10^(4 - 6) = 0.005. Zero has
  // no leading digit, so callers must compare it exactly.
  return 0.5 * std::pow(10.0, std::floor(std::log10(std::fabs(value))) - 6.0);
}

std::string one_decimal(float value) {
  char text[64];
  // Rounds the exact binary value, not its decimal spelling, which is why the float nearest to
  // -273.15 prints as "-273.1".
  std::snprintf(text, sizeof(text), "%.1f", static_cast<double>(value));
  return text;
}

struct Row {
  std::uint32_t count;
  double ohms;
  double celsius;  // to three decimals
  // Kept apart from celsius because rounding the three-decimal figure again could give another
  // last digit.
  const char* text;
  const char* why;
};

// Between the two ends the resistances follow 10000 * (4095 - count) / count: count 1000 gives
// 10000 * 3095 / 1000 = 30950. Two tests walk this table, so a new row is checked by both.
const Row kTable[] = {
    {0, 3.402823e38, -261.685, "-261.7", "open sensor: resistance saturates at FLT_MAX"},
    {1, 40940000, -98.394, "-98.4", "lowest non-zero count"},
    {100, 399500, -42.769, "-42.8", ""},
    {500, 71899.99, -14.836, "-14.8", ""},
    {1000, 30950, 1.010, "1.0", ""},
    {1500, 17300, 12.930, "12.9", ""},
    {2047, 10004.88, 24.989, "25.0", "just above 10 kOhm"},
    {2048, 9995.117, 25.011, "25.0", "just below 10 kOhm"},
    {2500, 6380, 35.573, "35.6", ""},
    {3000, 3649.999, 49.660, "49.7", ""},
    {3500, 1700, 70.882, "70.9", ""},
    {4000, 237.4995, 139.203, "139.2", ""},
    {4094, 2.442598, 470.965, "471.0", "hottest reading of the 12-bit range"},
    {4095, 0, -273.150, "-273.1", "shorted sensor: log(+0) is -inf"},
};

}  // namespace

TEST(ThermistorModel, table_of_values) {
  for (const Row& row : kTable) {
    const float ohms = CalculateImpedance(row.count);
    // A tolerance relative to the value's size makes no sense at zero, so this row is compared
    // exactly.
    if (row.ohms == 0) {
      EXPECT_EQ(ohms, 0.0f) << row.count;
    } else {
      EXPECT_NEAR(ohms, row.ohms, seven_digit_tolerance(row.ohms)) << row.count << " " << row.why;
    }
    const float celsius = CalculateTemperature(row.count);
    // Half a unit of the third decimal, the precision of the celsius column.
    EXPECT_NEAR(celsius, row.celsius, 0.0005) << row.count << " " << row.why;
    EXPECT_EQ(one_decimal(celsius), row.text) << row.count << " " << row.why;
  }
}

TEST(ThermistorModel, count_zero_gives_flt_max_and_a_finite_temperature) {
  EXPECT_EQ(CalculateImpedance(0), FLT_MAX);
  EXPECT_TRUE(std::isfinite(CalculateTemperature(0)));
}

TEST(ThermistorModel, full_scale_count_gives_zero_ohms_and_minus_273_15_exactly) {
  const float ohms = CalculateImpedance(4095);
  EXPECT_EQ(ohms, 0.0f);
  EXPECT_FALSE(std::signbit(ohms)) << "+0, whose logarithm is -inf";
  // The expected number is the float nearest to -273.15 written out as a double. Comparing with
  // the literal -273.15 would fail.
  EXPECT_EQ(static_cast<double>(CalculateTemperature(4095)), -273.14999389648438);
}

TEST(ThermistorModel, count_above_full_scale_is_not_a_number) {
  // One count too many makes 4095 - count negative, about -2.44 Ohm, and the logarithm of a
  // negative number is NaN.
  EXPECT_LT(CalculateImpedance(4096), 0.0f) << "no clamping";
  EXPECT_TRUE(std::isnan(CalculateTemperature(4096)));
  EXPECT_TRUE(std::isnan(CalculateTemperature(0xFFFFFFFFu)));
}

TEST(ThermistorModel, ten_kilohm_is_exactly_25_degrees) {
  EXPECT_EQ(static_cast<double>(CalculateTemperatureFromImpedance(10000.0f)), 25.0);
}

TEST(ThermistorModel, temperature_is_the_equation_applied_to_the_resistance) {
  for (const Row& row : kTable) {
    // Comparing bit patterns demands that both routes round identically, and it would also tell +0
    // from -0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(CalculateTemperature(row.count)),
              std::bit_cast<std::uint32_t>(CalculateTemperatureFromImpedance(CalculateImpedance(row.count))))
        << row.count;
  }
}

TEST(ThermistorModel, temperature_rises_strictly_up_to_count_4094) {
  float previous = CalculateTemperature(0);
  // Stops at 4094 because 4095 falls back to -273.15, below even the -261.685 of count 0.
  for (std::uint32_t count = 1; count <= 4094; count++) {
    const float t = CalculateTemperature(count);
    // ASSERT ends the test at the first step that does not rise, instead of reporting thousands of
    // counts.
    ASSERT_GT(t, previous) << "count " << count;
    previous = t;
  }
  EXPECT_LT(CalculateTemperature(4095), CalculateTemperature(0)) << "the shorted sensor drops";
}
