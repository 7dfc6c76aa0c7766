// The C library's failed assertion reaches the firmware's own hook and stops there. The library
// asserts when float formatting cannot allocate its big numbers, so the image uses up the heap
// and then formats a large float, as the readout screens do. The SysTick interrupt, which goes
// on being served, then looks at where the main program stands: inside __assert_func, for good.
// Had the library's own version been linked, it would have ended in _exit's loop instead.
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "test_image.h"

using target_test::check;

namespace {

// SysTick (Armv7-M B3.3): control and status, reload, current value.
constexpr std::uint32_t kSysTickCtrl = 0xE000'E010u;
constexpr std::uint32_t kSysTickLoad = 0xE000'E014u;
constexpr std::uint32_t kSysTickVal = 0xE000'E018u;
constexpr std::uint32_t kSysTickEnableWithInterrupt = 0x7u;  // ENABLE, TICKINT, CLKSOURCE core
// The loop of __assert_func is its first instruction; allow for a short prologue.
constexpr std::uintptr_t kLoopWithin = 16u;
constexpr std::uint32_t kTicksInPlace = 3u;
constexpr std::uint32_t kTickLimit = 1000u;

volatile float g_large = 1.0e30f;  // needs big-number arithmetic to print
volatile std::uint32_t g_ticks;
volatile std::uint32_t g_in_place;  // ticks in a row that found the main program in __assert_func
volatile bool g_formatting;

void* volatile g_block;  // each block allocated, so that the compiler keeps the allocations

void use_up_the_heap() {
  for (std::size_t size = 1024; size >= 8; size /= 2) {
    do {
      g_block = std::malloc(size);
    } while (g_block != nullptr);
  }
}

}  // namespace

// The exception frame of the interrupted code (Armv7-M B1.5.6): r0-r3, r12, lr, pc, xpsr. Passes
// once the main program stood in __assert_func at kTicksInPlace ticks in a row.
extern "C" void look_at_the_main_program(const std::uint32_t* frame) {
  g_ticks = g_ticks + 1u;
  const std::uintptr_t hook = reinterpret_cast<std::uintptr_t>(&__assert_func) & ~std::uintptr_t{1};
  const std::uintptr_t pc = frame[6];
  g_in_place = pc - hook < kLoopWithin ? g_in_place + 1u : 0u;
  if (g_in_place == kTicksInPlace) {
    check(g_formatting, "it stopped while formatting");
    target_test::finish("assert");
  }
  if (g_ticks == kTickLimit) {
    check(false, "the main program stands in __assert_func");
    target_test::check_equal(pc, hook, "interrupted at, against __assert_func at");
    target_test::finish("assert");
  }
}

// Hands the stack pointer at entry, where the processor stacked the frame, to the check.
extern "C" [[gnu::naked]] void SysTick_Handler() {
  __asm volatile(
      "mrs r0, msp\n"
      "b look_at_the_main_program\n");
}

int main() {
  use_up_the_heap();
  target_test::write_word(kSysTickLoad, 15'999u);
  target_test::write_word(kSysTickVal, 0u);
  target_test::write_word(kSysTickCtrl, kSysTickEnableWithInterrupt);

  g_formatting = true;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(g_large));
  g_formatting = false;
  check(false, "float formatting with no heap left returned instead of asserting");
  target_test::finish("assert");
}
