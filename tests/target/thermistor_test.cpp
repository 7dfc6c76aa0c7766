// The thermistor model on the chip's instruction set and C library (single-precision FPU, double
// precision in software, newlib's log and pow, newlib-nano's "%.1f") against the host build of
// the same source over every 12-bit count: within 2 float ulp, and the same one-decimal text,
// which is what the user sees. The design's own table of counts and texts is checked as well.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "test_image.h"
#include "text_format.h"
#include "thermistor_misc.h"
#include "thermistor_reference.h"

using target_test::check;
using target_test::check_equal;

namespace {

constexpr std::uint32_t kMaxUlp = 2;

// Distance in units in the last place between two finite floats of any signs.
std::uint32_t ulp_distance(std::uint32_t a_bits, std::uint32_t b_bits) {
  const auto ordered = [](std::uint32_t bits) -> std::int64_t {
    const std::int64_t magnitude = bits & 0x7FFF'FFFFu;
    return (bits & 0x8000'0000u) != 0u ? -magnitude : magnitude;
  };
  const std::int64_t d = ordered(a_bits) - ordered(b_bits);
  return static_cast<std::uint32_t>(d < 0 ? -d : d);
}

std::uint32_t bits_of(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// volatile: every count goes through the model at run time.
volatile std::uint32_t g_count;

float model(std::uint32_t count) {
  g_count = count;
  return CalculateTemperature(g_count);
}

void format(float celsius, char (&text)[64]) {
  std::memset(text, 0, sizeof text);
  FormatText(text, sizeof text, "%.1f", static_cast<double>(celsius));
}

void every_count_matches_the_host() {
  std::uint32_t worst_ulp = 0;
  std::uint32_t worst_count = 0;
  std::uint32_t differing = 0;
  std::uint32_t text_mismatches = 0;
  for (std::uint32_t count = 0; count < 4096; ++count) {
    const ThermistorReference& reference = kThermistorReference[count];
    const float celsius = model(count);
    const std::uint32_t ulp = ulp_distance(bits_of(celsius), reference.celsius_bits);
    if (ulp != 0u) {
      ++differing;
    }
    if (ulp > worst_ulp) {
      worst_ulp = ulp;
      worst_count = count;
    }
    char text[64];
    format(celsius, text);
    if (std::strcmp(text, reference.text) != 0) {
      ++text_mismatches;
      if (text_mismatches <= 5) {
        char line[96];
        FormatText(line, sizeof line, "  count %lu: %s on the chip, %s on the host\n",
                   static_cast<unsigned long>(count), text, reference.text);
        target_test::write(line);
      }
    }
  }
  check_equal(text_mismatches, 0u, "counts whose one-decimal text differs from the host's");
  check(worst_ulp <= kMaxUlp, "every count within 2 ulp of the host");
  char line[96];
  FormatText(line, sizeof line,
             "thermistor: %lu of 4096 counts differ from the host in the last bits, at most %lu "
             "ulp (count %lu)\n",
             static_cast<unsigned long>(differing), static_cast<unsigned long>(worst_ulp),
             static_cast<unsigned long>(worst_count));
  target_test::write(line);
}

// The design's table: counts and the one-decimal texts of their temperatures.
struct Row {
  std::uint32_t count;
  const char* text;
};
constexpr Row kDesignTable[] = {
    {0, "-261.7"},  {1, "-98.4"},   {100, "-42.8"}, {500, "-14.8"}, {1000, "1.0"},   {1500, "12.9"},  {2047, "25.0"},
    {2048, "25.0"}, {2500, "35.6"}, {3000, "49.7"}, {3500, "70.9"}, {4000, "139.2"}, {4094, "471.0"}, {4095, "-273.1"},
};

void the_design_table_holds_on_the_chip() {
  for (const Row& row : kDesignTable) {
    char text[64];
    format(model(row.count), text);
    check(std::strcmp(text, row.text) == 0, row.text);
  }
  check_equal(bits_of(model(4095)), bits_of(-273.14999389648438f),
              "a shorted sensor gives exactly the negated 273.15");
  check(std::isnan(model(4096)), "a count above the range gives not a number");
}

}  // namespace

int main() {
  every_count_matches_the_host();
  the_design_table_holds_on_the_chip();
  target_test::finish("thermistor");
}
