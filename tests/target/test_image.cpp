#include "test_image.h"

namespace target_test {
namespace {

constexpr std::uint32_t kSysWrite0 = 0x04u;
constexpr std::uint32_t kSysExitExtended = 0x20u;
constexpr std::uint32_t kApplicationExit = 0x20026u;  // ADP_Stopped_ApplicationExit

int g_failures = 0;

// The semihosting call of Arm-M: operation in r0, argument block in r1, result in r0.
std::uint32_t semihost(std::uint32_t operation, const void* argument) {
  std::uint32_t result;
  __asm volatile(
      "mov r0, %1\n"
      "mov r1, %2\n"
      "bkpt 0xab\n"
      "mov %0, r0\n"
      : "=r"(result)
      : "r"(operation), "r"(argument)
      : "r0", "r1", "memory");
  return result;
}

// Decimal and hex without the C library, so that the report works in any image.
void write_number(std::uint32_t value) {
  char text[32];
  char* p = text + sizeof text;
  *--p = '\0';
  *--p = ')';
  std::uint32_t v = value;
  do {
    *--p = static_cast<char>('0' + v % 10u);
    v /= 10u;
  } while (v != 0u);
  *--p = '(';
  *--p = ' ';
  for (int shift = 0; shift < 32; shift += 4) {
    *--p = "0123456789abcdef"[(value >> shift) & 0xFu];
  }
  *--p = 'x';
  *--p = '0';
  write(p);
}

}  // namespace

void write(const char* text) { semihost(kSysWrite0, text); }

void exit(int status) {
  const std::uint32_t block[2] = {kApplicationExit, static_cast<std::uint32_t>(status)};
  for (;;) {
    semihost(kSysExitExtended, block);
  }
}

bool check(bool condition, const char* what) {
  if (!condition) {
    ++g_failures;
    write("FAILED: ");
    write(what);
    write("\n");
  }
  return condition;
}

bool check_equal(std::uint32_t actual, std::uint32_t expected, const char* what) {
  if (actual == expected) {
    return true;
  }
  ++g_failures;
  write("FAILED: ");
  write(what);
  write(": expected ");
  write_number(expected);
  write(", got ");
  write_number(actual);
  write("\n");
  return false;
}

int failures() { return g_failures; }

void finish(const char* image) {
  write(image);
  write(g_failures == 0 ? ": passed\n" : ": failed\n");
  exit(g_failures);
}

}  // namespace target_test

// Replaces the start-up's weak alias: a fault ends the image with a status instead of looping.
extern "C" void HardFault_Handler() {
  target_test::write("FAILED: hard fault\n");
  target_test::exit(target_test::kFaultStatus);
}
