#include "Sim/parts/thermistor.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace sim {

namespace {

void check_celsius(double celsius) {
  if (!std::isfinite(celsius) || celsius <= -Thermistor::kZeroCelsiusKelvin) {
    throw std::invalid_argument("sensor temperature " + std::to_string(celsius) +
                                " degrees Celsius: must be finite and above absolute zero (-273.15)");
  }
}

// SplitMix64: a well-mixed 64-bit hash, so that the noise of a cycle is independent of the
// noise of the cycles around it and of how often anyone asks.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E37'79B9'7F4A'7C15u;
  x = (x ^ (x >> 30)) * 0xBF58'476D'1CE4'E5B9u;
  x = (x ^ (x >> 27)) * 0x94D0'49BB'1331'11EBu;
  return x ^ (x >> 31);
}

// A double in [0, 1) from the top 53 bits.
double unit(std::uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

}  // namespace

// 1/T = A + B L + C L^3 with L = ln R is, divided by C, the depressed cubic L^3 + p L + q = 0
// with p = B/C > 0 and q = (A - 1/T)/C. Its discriminant (q/2)^2 + (p/3)^3 is positive, so there
// is one real root, L = u + v with u^3 = -q/2 + sqrt(D), v^3 = -q/2 - sqrt(D), u v = -p/3
// (Cardano). u is taken as the cube root of larger magnitude and v = -p/(3u), which avoids the
// cancellation of two nearly equal cube roots; two Newton steps on the original cubic (whose
// derivative 3 C L^2 + B is positive everywhere) then bring L to the last bits of a double.
double Thermistor::nominal_ohms(double celsius) {
  check_celsius(celsius);
  const double y = 1.0 / (celsius + kZeroCelsiusKelvin);
  const double p = kB / kC;
  const double q = (kA - y) / kC;
  const double root_d = std::sqrt(q * q / 4.0 + p * p * p / 27.0);
  const double u = std::cbrt(q <= 0.0 ? -q / 2.0 + root_d : -q / 2.0 - root_d);
  double l = u - p / (3.0 * u);
  for (int i = 0; i < 2; ++i) {
    const double f = kA + kB * l + kC * l * l * l - y;
    l -= f / (kB + 3.0 * kC * l * l);
  }
  return std::exp(l);
}

double Thermistor::celsius_of_ohms(double ohms) {
  if (!(ohms > 0.0) || !std::isfinite(ohms)) {
    throw std::invalid_argument("thermistor resistance " + std::to_string(ohms) + " Ohm: must be finite and positive");
  }
  const double l = std::log(ohms);
  return 1.0 / (kA + kB * l + kC * l * l * l) - kZeroCelsiusKelvin;
}

void Thermistor::set_celsius(double celsius) {
  check_celsius(celsius);
  base_celsius_ = celsius;
  segments_.clear();
}

void Thermistor::ramp_to(double celsius, Cycle start, Cycle duration) {
  check_celsius(celsius);
  while (!segments_.empty() && segments_.back().start >= start) segments_.pop_back();
  const double from = celsius_at(start);
  if (!segments_.empty()) {
    Segment& last = segments_.back();
    if (last.start + last.duration > start) {
      // Still running at `start`: it ends there, at the value it has reached (it is linear, so
      // shortening it keeps every earlier value).
      last.to = from;
      last.duration = start - last.start;
    }
  }
  segments_.push_back(Segment{start, duration, from, celsius});
}

void Thermistor::set_tolerance(double factor) {
  if (!std::isfinite(factor) || factor <= 0.0) {
    throw std::invalid_argument("thermistor tolerance factor " + std::to_string(factor) +
                                ": must be finite and positive");
  }
  tolerance_ = factor;
}

void Thermistor::set_noise(double rms_counts) {
  if (!std::isfinite(rms_counts) || rms_counts < 0.0) {
    throw std::invalid_argument("sensor noise " + std::to_string(rms_counts) +
                                " counts rms: must be finite and not negative");
  }
  noise_rms_ = rms_counts;
}

void Thermistor::set_count(std::uint32_t count) {
  if (count > kFullScale) {
    throw std::invalid_argument("sensor raw count " + std::to_string(count) + ": must be 0 ... 4095");
  }
  forced_count_ = count;
}

double Thermistor::celsius_at(Cycle cycle) const {
  double value = base_celsius_;
  for (const Segment& s : segments_) {
    if (cycle < s.start) break;
    if (cycle - s.start >= s.duration) {
      value = s.to;
      continue;
    }
    const double fraction = static_cast<double>(cycle - s.start) / static_cast<double>(s.duration);
    return s.from + (s.to - s.from) * fraction;
  }
  return value;
}

double Thermistor::ohms_at(Cycle cycle) const { return tolerance_ * nominal_ohms(celsius_at(cycle)); }

// Box-Muller from two uniforms drawn from the seed and the cycle: a standard normal value.
double Thermistor::noise_at(Cycle cycle) const {
  if (noise_rms_ == 0.0) return 0.0;
  const std::uint64_t h = mix(seed_ ^ mix(cycle));
  const double u1 = 1.0 - unit(h);  // (0, 1]: the logarithm stays finite
  const double u2 = unit(mix(h));
  return noise_rms_ * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// V / VDD = REF / (REF + R): the supply cancels, so the count depends on the resistances only.
double Thermistor::exact_count_at(Cycle cycle) const {
  if (forced_count_) return static_cast<double>(*forced_count_);
  const double ratio = kReferenceOhms / (kReferenceOhms + ohms_at(cycle));
  return static_cast<double>(kFullScale) * ratio + noise_at(cycle);
}

double Thermistor::volts_at(Cycle cycle) const {
  const double count = std::clamp(exact_count_at(cycle), 0.0, static_cast<double>(kFullScale));
  return count * kSupplyVolts / static_cast<double>(kFullScale);
}

std::uint32_t Thermistor::count_at(Cycle cycle) const {
  const double count = std::round(exact_count_at(cycle));
  return static_cast<std::uint32_t>(std::clamp(count, 0.0, static_cast<double>(kFullScale)));
}

}  // namespace sim
