// Support for the test images that run under QEMU: semihosting (messages to the host, exit with
// a status) and a small set of checks. A failed check prints what failed; finish() exits with the
// number of failures (0: passed). A hard fault ends the image at once with kFaultStatus.
#pragma once

#include <cstdint>

namespace target_test {

inline constexpr int kFaultStatus = 100;

// Semihosting SYS_WRITE0: a zero-terminated text to the host's standard error.
void write(const char* text);

// Semihosting SYS_EXIT_EXTENDED: ends the emulator with this exit status.
[[noreturn]] void exit(int status);

// Records a failed check, with the message, when the condition is false. Returns the condition.
bool check(bool condition, const char* what);

// Records a failed check with an expected and an actual number (printed in hex and decimal).
bool check_equal(std::uint32_t actual, std::uint32_t expected, const char* what);

int failures();

// Prints the summary and exits with the number of failures.
[[noreturn]] void finish(const char* image);

// The current stack pointer.
inline std::uint32_t stack_pointer() {
  std::uint32_t sp;
  __asm volatile("mov %0, sp" : "=r"(sp));
  return sp;
}

// A register of the system control space by its address in the Armv7-M architecture manual.
inline std::uint32_t read_word(std::uint32_t address) { return *reinterpret_cast<volatile std::uint32_t*>(address); }
inline void write_word(std::uint32_t address, std::uint32_t value) {
  *reinterpret_cast<volatile std::uint32_t*>(address) = value;
}

inline constexpr std::uint32_t kScbVtor = 0xE000'ED08u;
inline constexpr std::uint32_t kScbCpacr = 0xE000'ED88u;
inline constexpr std::uint32_t kScbIcsr = 0xE000'ED04u;
inline constexpr std::uint32_t kNvicIser0 = 0xE000'E100u;
inline constexpr std::uint32_t kNvicIcer0 = 0xE000'E180u;
inline constexpr std::uint32_t kNvicStir = 0xE000'EF00u;

}  // namespace target_test
