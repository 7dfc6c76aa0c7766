// A nested exception for the emulated core: the thread pends PendSV (given the lowest priority),
// whose handler pends SysTick (the highest): each handler records the xPSR it runs with and the
// xPSR stacked in its frame, whose exception number is that of what it interrupted (0 for the
// thread, PendSV's 14 for SysTick). The host test reads them (tests/system/image_core_test.cpp).
#include <cstdint>

namespace {

constexpr std::uint32_t kIcsr = 0xE000'ED04u, kPendSvSet = 1u << 28, kPendStSet = 1u << 26;
constexpr std::uint32_t kShpr3 = 0xE000'ED20u;  // PendSV's priority in bits 23:16, SysTick's in 31:24

volatile std::uint32_t& reg(std::uint32_t address) { return *reinterpret_cast<volatile std::uint32_t*>(address); }

std::uint32_t xpsr_now() {
  std::uint32_t value = 0;
  asm volatile("mrs %0, xpsr" : "=r"(value));
  return value;
}

}  // namespace

extern "C" {
std::uint32_t g_pendsv_xpsr, g_pendsv_stacked_xpsr;    // in PendSV: its own xPSR, its frame's
std::uint32_t g_systick_xpsr, g_systick_stacked_xpsr;  // in SysTick, nested in PendSV
volatile std::uint32_t g_done;

// The handlers hand their frame (SP at entry: both run on the main stack) to the C parts.
[[gnu::noinline, gnu::used]] void pendsv_entered(const std::uint32_t* frame) {
  g_pendsv_xpsr = xpsr_now();
  g_pendsv_stacked_xpsr = frame[7];
  reg(kIcsr) = kPendStSet;
  asm volatile("dsb\n isb" ::: "memory");
}

[[gnu::noinline, gnu::used]] void systick_entered(const std::uint32_t* frame) {
  g_systick_xpsr = xpsr_now();
  g_systick_stacked_xpsr = frame[7];
}

[[gnu::naked]] void PendSV_Handler() { asm volatile("mov r0, sp\n b pendsv_entered"); }
[[gnu::naked]] void SysTick_Handler() { asm volatile("mov r0, sp\n b systick_entered"); }
}

int main() {
  reg(kShpr3) = 0xF0u << 16;
  reg(kIcsr) = kPendSvSet;
  asm volatile("dsb\n isb" ::: "memory");
  g_done = 1;
  for (;;) asm volatile("");
}
