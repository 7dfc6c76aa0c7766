// The thermistor divider on PA1: the inverted Steinhart-Hart equation, the quantisation to a
// 12-bit count, tolerance, seeded noise, and the temperature profile (steps and ramps).
#include "Sim/parts/thermistor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

using sim::Thermistor;

TEST(Thermistor, at_25_celsius_the_part_is_10_kilohm_and_the_node_reads_mid_scale) {
  // 1/298.15 K = A + B ln R + C (ln R)^3 has R = 10 kOhm as its root (to the coefficients'
  // single-precision rounding): the node is at 1.65 V, 4095 / 2 = 2047.5 rounds to 2048.
  EXPECT_NEAR(Thermistor::nominal_ohms(25.0) / 10'000.0, 1.0, 1e-6);
  Thermistor sensor;
  sensor.set_celsius(25.0);
  EXPECT_EQ(sensor.count_at(0), 2048u);
  EXPECT_NEAR(sensor.volts_at(0), 1.65, 0.0005);
}

TEST(Thermistor, forward_equation_gives_back_every_temperature_set) {
  for (int step = 0; step <= 1297; ++step) {  // -80 to 399.89 degrees in steps of 0.37
    const double celsius = -80.0 + 0.37 * step;
    const double ohms = Thermistor::nominal_ohms(celsius);
    EXPECT_NEAR(Thermistor::celsius_of_ohms(ohms), celsius, 1e-9) << celsius;
  }
  for (double celsius : {-270.0, -200.0, 1000.0, 5000.0}) {
    EXPECT_NEAR(Thermistor::celsius_of_ohms(Thermistor::nominal_ohms(celsius)), celsius, 1e-9) << celsius;
  }
}

TEST(Thermistor, resistance_falls_as_the_temperature_rises) {
  double previous = Thermistor::nominal_ohms(-60.0);
  for (int degrees = -59; degrees <= 300; ++degrees) {
    const auto celsius = static_cast<double>(degrees);
    const double ohms = Thermistor::nominal_ohms(celsius);
    EXPECT_LT(ohms, previous) << celsius;
    previous = ohms;
  }
}

// The firmware's own table (count -> resistance -> temperature to three decimals): the sensor set
// to that temperature must give that count back.
struct TableRow {
  double celsius;
  std::uint32_t count;
};
constexpr TableRow kFirmwareTable[] = {
    {-14.836, 500}, {1.010, 1000}, {12.930, 1500}, {35.573, 2500}, {49.660, 3000}, {70.882, 3500}, {139.203, 4000},
};

TEST(Thermistor, the_firmware_table_reads_back_count_for_count) {
  Thermistor sensor;
  for (const auto& row : kFirmwareTable) {
    sensor.set_celsius(row.celsius);
    EXPECT_EQ(sensor.count_at(0), row.count) << row.celsius;
  }
}

TEST(Thermistor, tolerance_scales_the_resistance_and_moves_the_count) {
  Thermistor sensor;
  sensor.set_celsius(25.0);
  sensor.set_tolerance(1.05);
  EXPECT_NEAR(sensor.ohms_at(0), 10'500.0, 0.05);
  // 4095 * 10000 / 20500 = 1997.56
  EXPECT_EQ(sensor.count_at(0), 1998u);
  sensor.set_tolerance(0.95);
  // 4095 * 10000 / 19500 = 2100.0
  EXPECT_EQ(sensor.count_at(0), 2100u);
}

TEST(Thermistor, seeded_noise_is_reproducible_and_has_the_rms_set) {
  Thermistor a(7), b(7), c(8);
  for (Thermistor* s : {&a, &b, &c}) {
    s->set_celsius(25.0);
    s->set_noise(3.0);
  }
  constexpr int kSamples = 20'000;
  double sum = 0.0, sum_sq = 0.0;
  int differing = 0;
  for (int i = 0; i < kSamples; ++i) {
    const sim::Cycle cycle = 30u * static_cast<sim::Cycle>(i);
    ASSERT_EQ(a.count_at(cycle), b.count_at(cycle)) << cycle;
    ASSERT_EQ(a.count_at(cycle), a.count_at(cycle)) << "asking twice must not change the answer";
    if (a.count_at(cycle) != c.count_at(cycle)) ++differing;
    const double deviation = static_cast<double>(a.count_at(cycle)) - 2047.5;
    sum += deviation;
    sum_sq += deviation * deviation;
  }
  EXPECT_GT(differing, kSamples / 2) << "another seed gives other noise";
  const double mean = sum / kSamples;
  const double rms = std::sqrt(sum_sq / kSamples - mean * mean);
  EXPECT_NEAR(mean, 0.0, 0.1);
  // Rounding to whole counts adds 1/12 count^2 of variance: sqrt(9 + 1/12) = 3.014.
  EXPECT_NEAR(rms, 3.014, 0.08);
}

TEST(Thermistor, noise_never_leaves_the_12_bit_range) {
  Thermistor sensor(3);
  sensor.set_celsius(400.0);  // a few Ohm: the node is within a count or two of the supply
  sensor.set_noise(20.0);
  for (sim::Cycle cycle = 0; cycle < 2000; ++cycle) {
    ASSERT_LE(sensor.count_at(cycle), 4095u);
    ASSERT_LE(sensor.volts_at(cycle), 3.3);
  }
}

TEST(Thermistor, a_ramp_runs_linearly_from_the_present_value_and_holds_its_end) {
  Thermistor sensor;
  sensor.set_celsius(20.0);
  sensor.ramp_to(30.0, 1000, 2000);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(0), 20.0);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(1000), 20.0);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(2000), 25.0);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(2500), 27.5);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(3000), 30.0);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(1'000'000), 30.0);
  // The count follows: at 25 degrees Celsius (the middle) the node is at mid-scale.
  EXPECT_EQ(sensor.count_at(2000), 2048u);
}

TEST(Thermistor, a_new_ramp_takes_over_a_running_one_where_it_stands) {
  Thermistor sensor;
  sensor.set_celsius(20.0);
  sensor.ramp_to(30.0, 1000, 2000);
  sensor.ramp_to(40.0, 2000, 1000);  // starts from 25, where the first ramp is at 2000
  EXPECT_DOUBLE_EQ(sensor.celsius_at(1500), 22.5);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(2500), 32.5);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(3000), 40.0);
  sensor.step_to(-5.0, 2500);  // a step replaces what was planned from its cycle on
  EXPECT_NEAR(sensor.celsius_at(2499), 32.485, 1e-12);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(2500), -5.0);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(9000), -5.0);
  sensor.set_celsius(60.0);  // a plain step: the whole profile
  EXPECT_DOUBLE_EQ(sensor.celsius_at(0), 60.0);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(9000), 60.0);
}

TEST(Thermistor, raw_count_mode_overrides_temperature_and_noise_until_cleared) {
  Thermistor sensor;
  sensor.set_celsius(25.0);
  sensor.set_noise(5.0);
  sensor.set_count(1234);
  EXPECT_EQ(sensor.count_at(0), 1234u);
  EXPECT_EQ(sensor.count_at(99), 1234u);
  EXPECT_DOUBLE_EQ(sensor.volts_at(5), 1234.0 * 3.3 / 4095.0);
  sensor.set_count(4095);
  EXPECT_DOUBLE_EQ(sensor.volts_at(5), 3.3);
  sensor.clear_count();
  sensor.set_noise(0.0);
  EXPECT_EQ(sensor.count_at(0), 2048u);
}

TEST(Thermistor, settings_out_of_range_are_rejected_and_change_nothing) {
  Thermistor sensor;
  sensor.set_celsius(30.0);
  EXPECT_THROW(sensor.set_celsius(-273.15), std::invalid_argument);
  EXPECT_THROW(sensor.set_celsius(std::nan("")), std::invalid_argument);
  EXPECT_THROW(sensor.ramp_to(HUGE_VAL, 0, 10), std::invalid_argument);
  EXPECT_THROW(sensor.set_tolerance(0.0), std::invalid_argument);
  EXPECT_THROW(sensor.set_noise(-1.0), std::invalid_argument);
  EXPECT_THROW(sensor.set_count(4096), std::invalid_argument);
  EXPECT_DOUBLE_EQ(sensor.celsius_at(100), 30.0);
  EXPECT_DOUBLE_EQ(sensor.tolerance(), 1.0);
  Thermistor reference;
  reference.set_celsius(30.0);
  EXPECT_EQ(sensor.count_at(0), reference.count_at(0));
}

}  // namespace
