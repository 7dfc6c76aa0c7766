// Times and durations as users write them: units, decimals, rounding to whole cycles, errors.
#include "scenario/duration.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using thermosim::parse_duration;

// Checks the conversion between written durations and whole core cycles in both directions. Two
// tables drive the parsing tests: one pairs texts with exact cycle counts, the other pairs
// malformed texts with the full error message. The remaining tests pin the upper limit and the
// formatters' output. The expected numbers all assume a 16 MHz clock, so they hold only for that
// rate.
struct Good {
  const char* text;
  sim::Cycle cycles;
  const char* why;
};

// 16 MHz: 16 cycles per microsecond, 16,000 per millisecond, 16,000,000 per second.
constexpr Good kGood[] = {
    {"0", 0, "zero needs no unit"},
    {"0.0", 0, "nor does a decimal zero"},
    {"0s", 0, "zero with a unit"},
    {"1s", 16'000'000, "one second"},
    {"4.4s", 70'400'000, "decimal seconds, exact in cycles"},
    {"300ms", 4'800'000, "milliseconds"},
    {"0.5ms", 8'000, "decimal milliseconds"},
    {"2500us", 40'000, "microseconds"},
    {"1600c", 1'600, "core cycles"},
    {"0.0000000625s", 1, "one cycle written in seconds, ten decimals"},
    {"0.03125us", 1, "half a cycle rounds up"},
    {"0.03us", 0, "0.48 cycles rounds down"},
    {"51.0031875ms", 816'051, "the settling period, to the cycle"},
    {"007s", 112'000'000, "leading zeros"},
};

TEST(Duration, units_and_decimals_become_whole_cycles) {
  for (const Good& g : kGood) {
    std::string error;
    const auto cycles = parse_duration(g.text, error);
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty. A failure here also skips the remaining rows.
    ASSERT_TRUE(cycles.has_value()) << g.text << ": " << error;
    EXPECT_EQ(*cycles, g.cycles) << g.text << " (" << g.why << ")";
  }
}

struct Bad {
  const char* text;
  const char* error;
};

// Messages are compared whole, so rewording one in the parser means changing it here. Ten decimals
// of a second pass in kGood, eleven fail here.
constexpr Bad kBad[] = {
    {"", "it does not start with a digit"},
    {"s", "it does not start with a digit"},
    {".5s", "it does not start with a digit"},
    {"1", "it has no unit (s, ms, us or c)"},
    {"2.5", "it has no unit (s, ms, us or c)"},
    {"-1s", "times and durations are not signed"},
    {"+1s", "times and durations are not signed"},
    {"1.s", "a decimal point needs digits after it"},
    {"1.5c", "a number of cycles is whole"},
    {"1x", "'x' is not a unit (s, ms, us or c)"},
    {"1sec", "'sec' is not a unit (s, ms, us or c)"},
    {"1e3ms", "'e3ms' is not a unit (s, ms, us or c)"},
    {"1 s", "' s' is not a unit (s, ms, us or c)"},
    {"0.00000000001s", "more decimals than one core cycle resolves"},
    {"1234567890123456s", "the number is too long"},
    {"17592187s", "it is longer than the longest run (17592186.044416s)"},
};

TEST(Duration, malformed_times_are_refused_with_the_reason) {
  for (const Bad& b : kBad) {
    // Fresh for each row, so a message left by the previous row cannot satisfy the comparison.
    std::string error;
    EXPECT_FALSE(parse_duration(b.text, error).has_value()) << b.text;
    EXPECT_EQ(error, b.error) << b.text;
  }
}

// The limit is inclusive: 2^48 cycles / 16,000,000 = 17592186.044416 s, the figure quoted in the
// last kBad message.
TEST(Duration, the_longest_run_is_accepted_and_one_cycle_more_is_not) {
  std::string error;
  EXPECT_EQ(parse_duration("281474976710656c", error), thermosim::kMaxCycles);  // 2^48
  EXPECT_FALSE(parse_duration("281474976710657c", error).has_value());
}

TEST(Duration, formats_as_a_user_would_write_it) {
  EXPECT_EQ(thermosim::format_duration(70'400'000), "4.4s");
  EXPECT_EQ(thermosim::format_duration(16'000'000), "1s");
  EXPECT_EQ(thermosim::format_duration(4'800'000), "300ms");
  // 40,000 / 16,000 = 2.5, the same count that kGood reads from "2500us".
  EXPECT_EQ(thermosim::format_duration(40'000), "2.5ms");
  EXPECT_EQ(thermosim::format_duration(1'975'296), "123.456ms");
  EXPECT_EQ(thermosim::format_duration(160), "10us");
  // 816,051 / 16,000 = 51.0031875 ms, which three decimals cannot hold, so the count is printed in
  // cycles.
  EXPECT_EQ(thermosim::format_duration(816'051), "816051 c");
  EXPECT_EQ(thermosim::format_duration(0), "0s");
  // Zeros pad the whole milliseconds to six digits; the next formatter pads with spaces to eight.
  EXPECT_EQ(thermosim::file_time_ms(1'975'296), "000123.456ms");
  EXPECT_EQ(thermosim::format_time_ms(70'400'000), "    4400.000 ms");
}

}  // namespace
