// The sensor divider on PA1: an NTC thermistor between the 3.3 V supply and the node, 10 kOhm
// from the node to ground. The thermistor follows the Steinhart-Hart equation with the firmware's
// own coefficients, inverted exactly, so that a temperature set here reads back as that
// temperature through the firmware's formula (up to the firmware's single-precision rounding
// and the 12-bit quantisation).
//
// The model has no clock of its own: every query names the cycle it asks about, so the board
// asks at the moment the ADC samples. Everything is a pure function of the settings and the
// cycle, noise included (the noise of a cycle is drawn from the seed and the cycle), so queries
// from tests never disturb what the ADC sees.
//
// Setting a value outside its range throws std::invalid_argument naming the value; nothing is
// changed then.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Sim/kernel/time.h"

namespace sim {

class Thermistor {
 public:
  // Steinhart-Hart coefficients: the firmware's single-precision constants, widened exactly.
  static constexpr double kA = static_cast<double>(0.001135825f);
  static constexpr double kB = static_cast<double>(0.00023289052f);
  static constexpr double kC = static_cast<double>(9.367586e-8f);
  static constexpr double kSupplyVolts = 3.3;
  static constexpr double kReferenceOhms = 10'000.0;
  static constexpr double kZeroCelsiusKelvin = 273.15;
  static constexpr std::uint32_t kFullScale = 4095;  // the 12-bit count that stands for the supply

  explicit Thermistor(std::uint64_t seed = 1) : seed_(seed) {}

  // --- The thermistor itself (nominal part, tolerance factor 1) ------------------------------
  // Resistance in Ohm at a temperature in degrees Celsius (above absolute zero): the real root
  // of 1/T = A + B ln R + C (ln R)^3.
  static double nominal_ohms(double celsius);
  // The forward equation: temperature in degrees Celsius of a resistance in Ohm (> 0).
  static double celsius_of_ohms(double ohms);

  // --- Settings -----------------------------------------------------------------------------
  // A step: from now on (for every cycle) the temperature is `celsius`; cancels any ramp.
  void set_celsius(double celsius);
  // A step at a given cycle: the profile keeps what it had before `at`, then holds `celsius`.
  void step_to(double celsius, Cycle at) { ramp_to(celsius, at, 0); }
  // A linear ramp from the temperature the profile has at `start` to `celsius`, reached at
  // `start + duration` and held afterwards. Whatever the profile planned from `start` on is
  // replaced; a ramp still running at `start` stops there.
  void ramp_to(double celsius, Cycle start, Cycle duration);

  // The part's deviation from nominal: R = factor * nominal_ohms(T). factor > 0 (1.02: +2 %).
  void set_tolerance(double factor);
  double tolerance() const { return tolerance_; }

  // Gaussian noise added to the count, rms in counts (0 switches it off); optionally reseeded.
  void set_noise(double rms_counts);
  void set_seed(std::uint64_t seed) { seed_ = seed; }

  // Raw-count mode: every cycle gives `count` (0 ... 4095), whatever the temperature; no noise.
  void set_count(std::uint32_t count);
  void clear_count() { forced_count_.reset(); }
  bool raw_count() const { return forced_count_.has_value(); }

  // --- Queries --------------------------------------------------------------------------------
  double celsius_at(Cycle cycle) const;
  double ohms_at(Cycle cycle) const;
  // Node voltage, noise included (clamped to 0 ... supply); count * supply / 4095 in raw mode.
  double volts_at(Cycle cycle) const;
  // The ideal 12-bit quantisation of node voltage over supply, noise included:
  // round-to-nearest of 4095 * V / VDD (the firmware inverts it as V = count * VDD / 4095),
  // clamped to 0 ... 4095.
  std::uint32_t count_at(Cycle cycle) const;

 private:
  struct Segment {
    Cycle start;
    Cycle duration;  // 0: a step
    double from;
    double to;
  };
  // The count before rounding (noise included), in counts.
  double exact_count_at(Cycle cycle) const;
  double noise_at(Cycle cycle) const;

  double base_celsius_ = 25.0;
  std::vector<Segment> segments_;  // by start, not overlapping
  double tolerance_ = 1.0;
  double noise_rms_ = 0.0;
  std::uint64_t seed_;
  std::optional<std::uint32_t> forced_count_;
};

}  // namespace sim
