// Tail-chaining for the emulated core: SysTick (given the highest priority) and PendSV (the
// lowest) are handlers that each read the DWT's cycle counter with the same first three
// instructions and return. The thread first pends SysTick alone, which returns to the thread;
// then, with PRIMASK set, both, so that PendSV is taken as SysTick returns (tail-chained). The
// host test compares the "irq" events and the counts (tests/system/image_core_test.cpp).
#include <cstdint>

namespace {

constexpr std::uint32_t kDemcr = 0xE000'EDFCu, kTrcena = 1u << 24;
constexpr std::uint32_t kDwtCtrl = 0xE000'1000u, kCyccntEna = 1u << 0;
constexpr std::uint32_t kIcsr = 0xE000'ED04u, kPendSvSet = 1u << 28, kPendStSet = 1u << 26;
constexpr std::uint32_t kShpr3 = 0xE000'ED20u;  // PendSV's priority in bits 23:16, SysTick's in 31:24

volatile std::uint32_t& reg(std::uint32_t address) { return *reinterpret_cast<volatile std::uint32_t*>(address); }

void barrier() { asm volatile("dsb\n isb" ::: "memory"); }

}  // namespace

extern "C" {
// CYCCNT as each handler's third instruction read it (the last time it ran).
volatile std::uint32_t g_systick_cycles, g_pendsv_cycles;
volatile std::uint32_t g_done;

// The same instructions up to the read in both handlers (movw, movt, ldr: no branch, no literal
// pool), each aligned alike, so that the reads stand at the same distance from the handlers' starts.
[[gnu::naked, gnu::aligned(16)]] void SysTick_Handler() {
  asm volatile(
      "movw r1, #0x1004\n movt r1, #0xE000\n ldr r0, [r1]\n"
      "movw r1, #:lower16:g_systick_cycles\n movt r1, #:upper16:g_systick_cycles\n str r0, [r1]\n bx lr");
}
[[gnu::naked, gnu::aligned(16)]] void PendSV_Handler() {
  asm volatile(
      "movw r1, #0x1004\n movt r1, #0xE000\n ldr r0, [r1]\n"
      "movw r1, #:lower16:g_pendsv_cycles\n movt r1, #:upper16:g_pendsv_cycles\n str r0, [r1]\n bx lr");
}
}

int main() {
  reg(kDemcr) = kTrcena;
  reg(kDwtCtrl) = kCyccntEna;
  reg(kShpr3) = 0xF0u << 16;  // SysTick 0, PendSV 15
  reg(kIcsr) = kPendStSet;    // SysTick alone: its return goes back to the thread
  barrier();
  asm volatile("cpsid i" ::: "memory");
  reg(kIcsr) = kPendStSet | kPendSvSet;
  barrier();
  asm volatile("cpsie i\n isb" ::: "memory");  // SysTick, then PendSV as SysTick returns
  g_done = 1;
  for (;;) asm volatile("");
}
