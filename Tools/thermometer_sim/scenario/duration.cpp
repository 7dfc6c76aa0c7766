/*
 * Converts between text such as "4.4s" and whole core cycles. Parsing is integer arithmetic
 * throughout: all the digits gather in one 128-bit mantissa, the unit gives the cycles per unit,
 * and a single division at the end does the rounding. The formatters go the other way through
 * whole microseconds and share no state; format_duration falls back to cycles when microseconds
 * are not exact, while the others drop the remainder. The parser itself calls format_duration to
 * name the limit in an error.
 */
#include "scenario/duration.h"

#include <cstdint>
#include <cstdio>
#include <utility>

namespace thermosim {

namespace {

constexpr sim::Cycle kCyclesPerUs = sim::kCoreClockHz / 1'000'000;
static_assert(kCyclesPerUs * 1'000'000 == sim::kCoreClockHz, "a microsecond is a whole number of cycles");

// Enough fraction digits for one cycle of 62.5 ns written in seconds (0.0000000625).
constexpr std::size_t kMaxFractionDigits = 10;
// With at most 15 + 10 digits the mantissa stays below 10^25, and multiplied by 16,000,000 * 2
// below 3.2 * 10^32, far under the 2^128 (about 3.4 * 10^38) that parse_duration computes in. Redo
// this sum before raising either limit.
constexpr std::size_t kMaxIntegerDigits = 15;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<sim::Cycle> parse_duration(std::string_view text, std::string& error) {
  std::size_t i = 0;
  unsigned __int128 mantissa = 0;
  std::size_t integer_digits = 0;
  std::size_t fraction_digits = 0;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    error = "times and durations are not signed";
    return std::nullopt;
  }
  while (i < text.size() && is_digit(text[i])) {
    // A very long number may wrap around here, which is defined for unsigned types; the digit
    // count below then refuses it, so the wrapped value is never used.
    mantissa = mantissa * 10 + static_cast<unsigned>(text[i] - '0');
    ++integer_digits;
    ++i;
  }
  if (integer_digits == 0) {
    error = "it does not start with a digit";
    return std::nullopt;
  }
  if (integer_digits > kMaxIntegerDigits) {
    error = "the number is too long";
    return std::nullopt;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) {
      mantissa = mantissa * 10 + static_cast<unsigned>(text[i] - '0');
      ++fraction_digits;
      ++i;
    }
    if (fraction_digits == 0) {
      error = "a decimal point needs digits after it";
      return std::nullopt;
    }
    if (fraction_digits > kMaxFractionDigits) {
      error = "more decimals than one core cycle resolves";
      return std::nullopt;
    }
  }
  const std::string_view unit = text.substr(i);
  unsigned __int128 per_unit = 0;  // cycles per unit
  if (unit == "s") {
    per_unit = sim::kCoreClockHz;
  } else if (unit == "ms") {
    per_unit = sim::kCoreClockHz / 1000;
  } else if (unit == "us") {
    per_unit = kCyclesPerUs;
  } else if (unit == "c") {
    if (fraction_digits != 0) {
      error = "a number of cycles is whole";
      return std::nullopt;
    }
    per_unit = 1;
  } else if (unit.empty()) {
    // The mantissa includes the fraction digits, so "0.0" passes here and "0.5" does not.
    if (mantissa != 0) {
      error = "it has no unit (s, ms, us or c)";
      return std::nullopt;
    }
    return sim::Cycle{0};
  } else {
    // Appended to a fresh string: GCC 12 at -O3 misjudges the length in the insert that
    // `"'" + std::string(unit)` makes, and warns of a copy larger than any object.
    std::string message(1, '\'');
    message.append(unit).append("' is not a unit (s, ms, us or c)");
    error = std::move(message);
    return std::nullopt;
  }
  // Ten to the number of fraction digits. For 4.4s the mantissa is 44 and the scale 10: (44 *
  // 16,000,000 * 2 + 10) / 20 = 70,400,000 cycles. For 0.03125us, half a cycle, (3125 * 16 * 2 +
  // 100,000) / 200,000 = 1.
  unsigned __int128 scale = 1;
  for (std::size_t k = 0; k < fraction_digits; ++k) scale *= 10;
  // Whole cycles, the nearest one (half a cycle rounds up).
  const unsigned __int128 cycles = (mantissa * per_unit * 2 + scale) / (scale * 2);
  if (cycles > kMaxCycles) {
    error = "it is longer than the longest run (" + format_duration(kMaxCycles) + ")";
    return std::nullopt;
  }
  return static_cast<sim::Cycle>(cycles);
}

std::string format_duration(sim::Cycle cycles) {
  char text[48];
  if (cycles % kCyclesPerUs != 0) {
    std::snprintf(text, sizeof text, "%llu c", static_cast<unsigned long long>(cycles));
    return text;
  }
  const unsigned long long us = cycles / kCyclesPerUs;
  if (us == 0) return "0s";
  if (us < 1000) {
    std::snprintf(text, sizeof text, "%lluus", us);
    return text;
  }
  // Milliseconds below a second, else seconds, with the decimals that are not zero.
  const bool seconds = us >= 1'000'000;
  if (seconds) {
    std::snprintf(text, sizeof text, "%llu.%06llu", us / 1'000'000, us % 1'000'000);
  } else {
    std::snprintf(text, sizeof text, "%llu.%03llu", us / 1000, us % 1000);
  }
  // 4,400,000 us arrives as "4.400000" and leaves as "4.4"; 100,000 us arrives as "100.000" and
  // leaves as "100", because the point stops the loop before it reaches the zeros of the integer
  // part.
  std::string s = text;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s + (seconds ? "s" : "ms");
}

std::string format_ms(sim::Cycle cycles) {
  const unsigned long long us = cycles / kCyclesPerUs;
  char text[48];
  std::snprintf(text, sizeof text, "%llu.%03llums", us / 1000, us % 1000);
  return text;
}

std::string format_time_ms(sim::Cycle cycles) {
  const unsigned long long us = cycles / kCyclesPerUs;
  char text[48];
  std::snprintf(text, sizeof text, "%8llu.%03llu ms", us / 1000, us % 1000);
  return text;
}

std::string file_time_ms(sim::Cycle cycles) {
  const unsigned long long us = cycles / kCyclesPerUs;
  char text[48];
  std::snprintf(text, sizeof text, "%06llu.%03llums", us / 1000, us % 1000);
  return text;
}

}  // namespace thermosim
