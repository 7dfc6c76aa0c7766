// The DWT's cycle counter as firmware uses it, for the emulated core: a write to DWT_CTRL before
// DEMCR.TRCENA (ignored), then TRCENA, CYCCNTENA, CYCCNT written and read around ten NOPs. The
// host test reads what it recorded (tests/system/image_core_test.cpp).
#include <cstdint>

namespace {

constexpr std::uint32_t kDemcr = 0xE000'EDFCu, kTrcena = 1u << 24;
constexpr std::uint32_t kDwtCtrl = 0xE000'1000u, kCyccnt = 0xE000'1004u, kCyccntEna = 1u << 0;

volatile std::uint32_t& reg(std::uint32_t address) { return *reinterpret_cast<volatile std::uint32_t*>(address); }

}  // namespace

extern "C" {
std::uint32_t g_ctrl_before;  // DWT_CTRL after the write made before TRCENA
std::uint32_t g_ctrl;         // DWT_CTRL once enabled
std::uint32_t g_first, g_second;
volatile std::uint32_t g_done;
}

int main() {
  reg(kDwtCtrl) = kCyccntEna;  // the DWT is disabled: the write is ignored
  reg(kDemcr) = kTrcena;
  g_ctrl_before = reg(kDwtCtrl);
  reg(kDwtCtrl) = kCyccntEna;
  g_ctrl = reg(kDwtCtrl);
  std::uint32_t first = 0, second = 0;
  asm volatile(
      "str %[start], [%[cyccnt]]\n"
      "ldr %[first], [%[cyccnt]]\n"
      "nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n nop\n"
      "ldr %[second], [%[cyccnt]]\n"
      : [first] "=&r"(first), [second] "=&r"(second)
      : [cyccnt] "r"(kCyccnt), [start] "r"(1000u)
      : "memory");
  g_first = first;
  g_second = second;
  g_done = 1;
  for (;;) asm volatile("");
}
