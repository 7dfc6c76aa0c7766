// Virtual time of the simulated board: a count of 16 MHz core cycles since power-on.
#pragma once

#include <cstdint>

namespace sim {

using Cycle = std::uint64_t;

inline constexpr Cycle kCoreClockHz = 16'000'000;

constexpr Cycle us(std::uint64_t n) { return n * (kCoreClockHz / 1'000'000); }
constexpr Cycle ms(std::uint64_t n) { return n * (kCoreClockHz / 1'000); }
constexpr Cycle seconds(std::uint64_t n) { return n * kCoreClockHz; }

constexpr double to_ms(Cycle c) { return static_cast<double>(c) * 1e3 / static_cast<double>(kCoreClockHz); }

}  // namespace sim
