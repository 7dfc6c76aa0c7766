// Times and durations as the simulator's user writes them: a decimal number and a unit, "s",
// "ms", "us" or "c" (core cycles of the 16 MHz clock), such as "4.4s", "300ms", "2500us",
// "1600c". Zero may stand without a unit. Values become whole core cycles, rounded to the nearest
// cycle (half a cycle up); a number of cycles must itself be whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Sim/kernel/time.h"

namespace thermosim {

// The largest time accepted: 2^48 cycles, about 203 days of virtual time.
inline constexpr sim::Cycle kMaxCycles = sim::Cycle{1} << 48;

// Parses `text` (the whole of it). On failure returns nothing and sets `error` to what was wrong,
// phrased to follow "expected a duration (...), found '...': ".
std::optional<sim::Cycle> parse_duration(std::string_view text, std::string& error);

// The short form a user would write: "4.4s", "100ms", "12us" when that is exact to the
// microsecond, else "N c".
std::string format_duration(sim::Cycle cycles);

// Milliseconds with three decimals (to the microsecond, truncated): "4878.462ms".
std::string format_ms(sim::Cycle cycles);

// A fixed-width time for listings: milliseconds with three decimals, "   4400.000 ms".
std::string format_time_ms(sim::Cycle cycles);

// Milliseconds with three decimals, zero-padded to six integer digits, for file names:
// "000123.456ms".
std::string file_time_ms(sim::Cycle cycles);

}  // namespace thermosim
