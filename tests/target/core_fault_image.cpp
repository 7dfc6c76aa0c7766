// Deliberate faults for the emulated core: each image, built from the firmware's own start-up,
// does one thing after reset that the chip faults on (chosen by FAULT_KIND), then
// idles. The host tests run them on the simulated board and look at what the core reported.
#include <cstdint>

namespace {

// FAULT_KIND: what the image does.
constexpr int kNoCp = 1, kUnaligned = 2, kUnmapped = 3, kExcReturn = 4, kStack = 5, kUnalignedAfterIt = 6;
constexpr int kKind = FAULT_KIND;

volatile float g_input = 1.5f;
volatile float g_output = 0.0f;
volatile std::uint32_t g_sink = 0;
std::uint32_t g_words[4] = {1, 2, 3, 4};

// 40 calls deep with 64 bytes of locals each: well past the 1 KiB stack reserve.
// NOLINTNEXTLINE(misc-no-recursion): the recursion is the point, the stack's depth is what it shows
[[gnu::noinline]] std::uint32_t deep(std::uint32_t n) {
  volatile std::uint8_t pad[64];
  pad[0] = static_cast<std::uint8_t>(n);
  return n == 0 ? pad[0] : deep(n - 1) + pad[0];
}

}  // namespace

#if FAULT_KIND == 4
// Returns from the handler to 0xFFFFFFF5, which is no EXC_RETURN value.
extern "C" [[gnu::naked]] void PendSV_Handler() { asm volatile("mvn r0, #10\n bx r0"); }
#endif

int main() {
  if constexpr (kKind == kNoCp) {
    // The start-up granted the FPU; take the grant away, as a start-up without it would leave CPACR.
    *reinterpret_cast<volatile std::uint32_t*>(0xE000'ED88u) = 0;
    asm volatile("dsb\n isb" ::: "memory");
    g_output = g_input * 2.0f;
  } else if constexpr (kKind == kUnaligned) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(g_words) + 2;
    std::uint32_t lo = 0, hi = 0;
    asm volatile("ldrd %0, %1, [%2]" : "=r"(lo), "=r"(hi) : "r"(p) : "memory");
    g_sink = lo + hi;
  } else if constexpr (kKind == kUnmapped) {
    g_sink = *reinterpret_cast<volatile std::uint32_t*>(0x6000'0000u);  // nothing is at the FSMC's bank 1
  } else if constexpr (kKind == kExcReturn) {
    *reinterpret_cast<volatile std::uint32_t*>(0xE000'ED04u) = 1u << 28;  // ICSR.PENDSVSET
    asm volatile("dsb\n isb" ::: "memory");
  } else if constexpr (kKind == kStack) {
    g_sink = deep(40);
  } else if constexpr (kKind == kUnalignedAfterIt) {
    // The unaligned LDRD comes right after an IT block whose one instruction does not run (its
    // condition fails): outside the block, it is checked and faults as any other.
    const auto* p = reinterpret_cast<const std::uint8_t*>(g_words) + 2;
    std::uint32_t lo = 0, hi = 0, flag = 0;
    asm volatile(
        "cmp %3, #1\n"
        "it eq\n"
        "moveq %3, #5\n"
        "ldrd %0, %1, [%2]"
        : "=&r"(lo), "=&r"(hi), "+r"(p), "+r"(flag)
        :
        : "cc", "memory");
    g_sink = lo + hi + flag;
  }
  for (;;) asm volatile("");
}
