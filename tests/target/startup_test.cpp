// The start-up on the chip's instruction set, with the firmware's own reset path: initialised
// data, cleared .bss, the floating-point unit on before the first float instruction (a static
// initialiser computes with floats; with the unit off it would fault), the vector table at the
// start of flash, the stack pointer at the top of RAM.
//
// The image runs the reset path twice. QEMU starts with RAM cleared and the stack pointer from the
// table, which proves little about clearing and loading; so the first pass dirties .data and
// .bss, switches the floating-point unit off, moves VTOR and the stack pointer away and jumps to
// Reset_Handler as a debugger or a boot loader would. The second pass must find everything as
// after a reset.
#include <cstdint>

#include "startup_stm32f405vgtx.h"
#include "test_image.h"

using target_test::check;
using target_test::check_equal;

extern "C" {
extern std::uint32_t SystemCoreClock;
extern const std::uint8_t AHBPrescTable[16];
extern const std::uint8_t APBPrescTable[8];
extern std::uint32_t _end[];  // first byte after .bss: untouched by the start-up
}

// Initialised data of several sizes (external linkage: the compiler may not fold the values).
std::uint32_t initialised_word = 0x1234'5678u;
std::uint8_t initialised_bytes[7] = {1, 2, 3, 4, 5, 6, 7};
std::uint16_t initialised_half = 0xBEEFu;
float initialised_float = 2.5f;

// Zero-initialised data.
std::uint32_t zeroed_words[64];
std::uint8_t zeroed_byte;

// A static initialiser that counts its runs in .bss and multiplies floats: it must run once per
// reset, after .data and .bss are ready and with the floating-point unit already on.
volatile float initialiser_input = 1.5f;
std::uint32_t initialiser_runs;
float initialiser_product = [] {
  ++initialiser_runs;
  return initialiser_input * 3.0f;
}();

namespace {

constexpr std::uint32_t kRamTop = 0x2002'0000u;  // end of the 128 KiB SRAM from 0x20000000
constexpr std::uint32_t kFlashStart = 0x0800'0000u;
constexpr std::uint32_t kFpuFullAccess = 0xFu << 20;  // CPACR CP10 and CP11: full access
constexpr std::uint32_t kSecondPass = 0x5EC0'9D00u;

void check_state_after_reset() {
  check_equal(initialised_word, 0x1234'5678u, "initialised word");
  for (std::uint32_t i = 0; i < 7; ++i) {
    check_equal(initialised_bytes[i], i + 1u, "initialised byte array");
  }
  check_equal(initialised_half, 0xBEEFu, "initialised half-word");
  check(initialised_float == 2.5f, "initialised float");
  for (std::uint32_t w : zeroed_words) {
    check_equal(w, 0u, ".bss word");
  }
  check_equal(zeroed_byte, 0u, ".bss byte");
  check_equal(initialiser_runs, 1u, "the static initialiser ran once, after .bss was cleared");
  check(initialiser_product == 4.5f, "the static initialiser computed with floats");

  check_equal(target_test::read_word(target_test::kScbCpacr) & kFpuFullAccess, kFpuFullAccess,
              "CPACR grants full access to CP10 and CP11");
  check_equal(target_test::read_word(target_test::kScbVtor), kFlashStart, "VTOR at flash");
  check_equal(SystemCoreClock, 16'000'000u, "SystemCoreClock");

  const std::uint8_t ahb[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
  const std::uint8_t apb[8] = {0, 0, 0, 0, 1, 2, 3, 4};
  for (int i = 0; i < 16; ++i) {
    check_equal(AHBPrescTable[i], ahb[i], "AHBPrescTable");
  }
  for (int i = 0; i < 8; ++i) {
    check_equal(APBPrescTable[i], apb[i], "APBPrescTable");
  }

  // main runs on the frames of startup_run and main only, just below the top of RAM.
  const std::uint32_t sp = target_test::stack_pointer();
  check(sp < kRamTop && sp > kRamTop - 256u, "the stack pointer starts at the top of RAM");
  check_equal(reinterpret_cast<std::uintptr_t>(g_pfnVectors.initial_stack_pointer), kRamTop,
              "word 0 of the vector table");
  check_equal(reinterpret_cast<std::uintptr_t>(&g_pfnVectors), kFlashStart, "the vector table starts the flash");
}

void dirty_ram() {
  initialised_word = 0;
  for (auto& b : initialised_bytes) {
    b = 0xEE;
  }
  initialised_half = 0;
  initialised_float = -1.0f;
  for (auto& w : zeroed_words) {
    w = 0xA5A5'A5A5u;
  }
  zeroed_byte = 0x5A;
  initialiser_product = 0.0f;
  SystemCoreClock = 0;
}

// Floating-point unit off, VTOR at 0, the main stack 32 KiB lower, CONTROL cleared (no
// floating-point context active); then Reset_Handler.
[[noreturn]] void reenter_reset_handler() {
  __asm volatile(
      "  str   %[zero], [%[vtor]]\n"
      "  str   %[zero], [%[cpacr]]\n"
      "  dsb\n"
      "  msr   control, %[zero]\n"
      "  isb\n"
      "  mov   sp, %[stack]\n"
      "  bx    %[entry]\n"
      :
      : [zero] "r"(0u), [vtor] "r"(target_test::kScbVtor), [cpacr] "r"(target_test::kScbCpacr),
        [stack] "r"(kRamTop - 0x8000u), [entry] "r"(Reset_Handler)
      : "memory");
  __builtin_unreachable();
}

}  // namespace

int main() {
  volatile std::uint32_t* const pass_marker = _end;
  if (*pass_marker != kSecondPass) {
    check_state_after_reset();
    *pass_marker = kSecondPass;
    dirty_ram();
    reenter_reset_handler();
  }
  check_state_after_reset();
  target_test::finish("startup");
}
