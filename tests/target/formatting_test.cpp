// The C library's formatted output as the readout screens use it: snprintf into a 64-character
// buffer with "%.1f" (the float widened to double) and "%d", with newlib-nano and its float
// formatting linked in. Prints the heap and stack that float formatting and the maths take.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "sysmem.h"
#include "test_image.h"

using target_test::check;
using target_test::check_equal;

extern "C" {
extern std::uint8_t _end[];
}

namespace {

constexpr std::size_t kCapacity = 64;  // the readout's text buffer

// volatile: the compiler must not format or fold anything at build time.
volatile float g_value;
volatile std::int32_t g_integer;
volatile double g_double;

// Formats as DisplayTextAndFloat does and compares text and result.
void expect_float(float value, const char* expected) {
  g_value = value;
  char text[kCapacity] = {};
  const int ret = std::snprintf(text, sizeof text, "%.1f", static_cast<double>(g_value));
  if (!check(std::strcmp(text, expected) == 0, expected)) {
    target_test::write("  got: ");
    target_test::write(text);
    target_test::write("\n");
  }
  check_equal(static_cast<std::uint32_t>(ret), static_cast<std::uint32_t>(std::strlen(expected)),
              "the result counts the characters");
}

float with_sign_bit(float value) { return std::copysign(value, -1.0f); }

void float_cases() {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  expect_float(inf, "inf");
  expect_float(-inf, "-inf");
  expect_float(nan, "nan");
  expect_float(with_sign_bit(nan), "-nan");
  expect_float(-273.15f, "-273.1");  // stored as -273.14999389648438
  expect_float(25.0f, "25.0");
  expect_float(23.9f, "23.9");
  expect_float(-0.04f, "-0.0");
  expect_float(-0.0f, "-0.0");
  expect_float(-std::numeric_limits<float>::max(),
               "-340282346638528859811704183484516925440.0");  // 42 characters, the longest
}

void integer_cases() {
  g_integer = std::numeric_limits<std::int32_t>::min();
  char text[kCapacity] = {};
  const int ret = std::snprintf(text, sizeof text, "%d", static_cast<int>(g_integer));
  check(std::strcmp(text, "-2147483648") == 0, "the smallest integer with %d");
  check_equal(static_cast<std::uint32_t>(ret), 11u, "11 characters");
}

// Fills the stack below the caller's frame with a pattern, runs the work and reports how deep
// the stack went, in bytes.
constexpr std::uint32_t kPaint = 0xC0FF'EE00u;
constexpr std::uint32_t kProbeWords = 1024;

[[gnu::noinline]] std::uint32_t stack_used_by(void (*work)()) {
  auto* const top = reinterpret_cast<volatile std::uint32_t*>(target_test::stack_pointer() - 64u);
  volatile std::uint32_t* const bottom = top - kProbeWords;
  for (volatile std::uint32_t* p = bottom; p != top; ++p) {
    *p = kPaint;
  }
  work();
  volatile std::uint32_t* p = bottom;
  while (p != top && *p == kPaint) {
    ++p;
  }
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(top) - reinterpret_cast<std::uintptr_t>(p)) + 64u;
}

void report(const char* what, std::uint32_t bytes) {
  char text[96];
  std::snprintf(text, sizeof text, "%s: %lu bytes\n", what, static_cast<unsigned long>(bytes));
  target_test::write(text);
}

void format_the_longest() {
  char text[kCapacity];
  g_value = -std::numeric_limits<float>::max();
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(g_value));
}

void format_a_temperature() {
  char text[kCapacity];
  g_value = 23.9f;
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(g_value));
}

void log_and_pow() {
  g_double = std::log(g_double);
  g_double = std::pow(g_double, 3.0);
}

}  // namespace

int main() {
  check(__sbrk_heap_end == nullptr, "nothing has used the heap yet");
  g_double = 10000.0;
  const std::uint32_t maths_stack = stack_used_by(log_and_pow);
  const std::uint32_t temperature_stack = stack_used_by(format_a_temperature);
  const std::uint32_t format_stack = stack_used_by(format_the_longest);
  check(__sbrk_heap_end != nullptr, "float formatting takes its buffers from the heap");
  const auto heap = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__sbrk_heap_end) -
                                               reinterpret_cast<std::uintptr_t>(_end));
  float_cases();
  integer_cases();
  report("stack used by log and pow", maths_stack);
  report("stack used by snprintf \"%.1f\" of 23.9", temperature_stack);
  report("stack used by snprintf \"%.1f\" of -FLT_MAX", format_stack);
  report("heap taken by float formatting", heap);
  target_test::finish("formatting");
}
