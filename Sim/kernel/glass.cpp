/*
 * Counts lit pixels, names unit signs and turns the text read off a screen into numbers.
 * reading_of parses the second line once, and the first line's label then picks which single
 * field, if any, receives the value.
 */
#include "Sim/kernel/glass.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace sim {

std::size_t Glass::lit_count() const {
  return static_cast<std::size_t>(std::count(pixels.begin(), pixels.end(), true));
}

std::string_view to_string(UnitSign unit) {
  switch (unit) {
    case UnitSign::kNone: return "none";
    case UnitSign::kCelsius: return "celsius";
    case UnitSign::kDegree: return "degree";
  }
  return "none";
}

namespace {

// The number a line shows: spaces around it allowed (they place a unit sign), nothing else.
std::optional<double> number_of(std::string_view line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  // from_chars takes a minus sign but no plus, so "+1.5" has to lose its sign first.
  if (!line.empty() && line.front() == '+') line.remove_prefix(1);
  if (line.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  // The whole text must be used up, so "25 C" is no number; "inf" parses but fails the finite
  // test.
  if (ec != std::errc{} || end != line.data() + line.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

ScreenReading reading_of(const ScreenText& text) {
  ScreenReading r;
  const std::optional<double> value = number_of(text.line2);
  if (!value) return r;
  if (text.line1 == "Temp:") r.shown_c = value;
  if (text.line1 == "Diff:") r.offset_c = value;
  // 4096 or 20.5 leaves shown_count empty, so the cast below loses nothing.
  if (text.line1 == "ADC:" && *value >= 0 && *value <= 4095 && *value == std::floor(*value)) {
    r.shown_count = static_cast<std::uint32_t>(*value);
  }
  return r;
}

}  // namespace sim
