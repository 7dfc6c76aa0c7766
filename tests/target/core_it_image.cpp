// Every condition inside IT blocks with the flags set each way, for the emulated core. The
// emulator decides whether an instruction of a block runs; the core decides for itself whether
// one it is shown needs its checks (a WFI sleeps until something is to be taken), after bringing
// the block's state past the instructions the emulator skipped. So for each condition and each
// of the sixteen NZCV values the image runs, with SysTick just restarted:
//   it <c>;  wfi<c>                      (sleeps if <c> holds)
//   ite <c>; mov<c> r, #1; wfi<not c>    (the MOV's result; sleeps if <c> fails)
// and records, from the cycle counter, which WFI slept (a full SysTick period) and which ran
// through. The host test compares both with the conditions' definitions
// (tests/system/image_core_test.cpp).
#include <cstdint>

namespace {

constexpr std::uint32_t kSystCsr = 0xE000'E010u, kSystRvr = 0xE000'E014u, kSystCvr = 0xE000'E018u;
constexpr std::uint32_t kDemcr = 0xE000'EDFCu, kTrcena = 1u << 24;
constexpr std::uint32_t kDwtCtrl = 0xE000'1000u, kCyccnt = 0xE000'1004u, kCyccntEna = 1u << 0;
constexpr std::uint32_t kTickPeriod = 4000;  // cycles; a WFI that sleeps waits this long
constexpr std::uint32_t kFlagValues = 16;

volatile std::uint32_t& reg(std::uint32_t address) { return *reinterpret_cast<volatile std::uint32_t*>(address); }

}  // namespace

// What the test reads, found by name in the image's symbols: for condition c (0 EQ ... 13 LE),
// bit f of each word is for NZCV = f (N the highest bit).
extern "C" {
std::uint32_t g_slept[14];        // it <c>; wfi<c>: the WFI slept
std::uint32_t g_ran[14];          // ite <c>: the MOV under <c> wrote its result
std::uint32_t g_slept_else[14];   // ite <c>: the WFI under the inverse condition slept
std::uint32_t g_awake_cycles[2];  // the cycles around each block when its WFI did not sleep (the last seen)
std::uint32_t g_ticks;
volatile std::uint32_t g_done;

void SysTick_Handler() { ++g_ticks; }
}

// Both blocks for condition `c` (its mnemonic `cond`, its inverse's `inverse`).
// clang-format off
#define THERMO_CONDITION(c, cond, inverse)                                                      \
  for (std::uint32_t f = 0; f < kFlagValues; ++f) {                                             \
    const std::uint32_t flags = f << 28;                                                        \
    std::uint32_t ran = 0, t0 = 0, t1 = 0, t2 = 0, t3 = 0;                                      \
    asm volatile(                                                                               \
        "str %[zero], [%[cvr]]\n"                                                               \
        "ldr %[t0], [%[cyccnt]]\n"                                                              \
        "msr APSR_nzcvq, %[flags]\n"                                                            \
        "it " cond "\n"                                                                         \
        "wfi" cond "\n"                                                                         \
        "ldr %[t1], [%[cyccnt]]\n"                                                              \
        "str %[zero], [%[cvr]]\n"                                                               \
        "ldr %[t2], [%[cyccnt]]\n"                                                              \
        "msr APSR_nzcvq, %[flags]\n"                                                            \
        "ite " cond "\n"                                                                        \
        "mov" cond " %[ran], #1\n"                                                              \
        "wfi" inverse "\n"                                                                      \
        "ldr %[t3], [%[cyccnt]]\n"                                                              \
        : [ran] "+&l"(ran), [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3)      \
        : [zero] "r"(0u), [cvr] "r"(kSystCvr), [cyccnt] "r"(kCyccnt), [flags] "r"(flags)        \
        : "cc", "memory");                                                                      \
    if (t1 - t0 > kTickPeriod / 2) {                                                            \
      g_slept[c] |= 1u << f;                                                                    \
    } else {                                                                                    \
      g_awake_cycles[0] = t1 - t0;                                                              \
    }                                                                                           \
    if (t3 - t2 > kTickPeriod / 2) {                                                            \
      g_slept_else[c] |= 1u << f;                                                               \
    } else {                                                                                    \
      g_awake_cycles[1] = t3 - t2;                                                              \
    }                                                                                           \
    g_ran[c] |= ran << f;                                                                       \
  }
// clang-format on

int main() {
  reg(kDemcr) = kTrcena;
  reg(kDwtCtrl) = kCyccntEna;
  reg(kSystRvr) = kTickPeriod - 1;
  reg(kSystCvr) = 0;
  reg(kSystCsr) = 7;  // the core's clock, the interrupt, enabled
  THERMO_CONDITION(0, "eq", "ne")
  THERMO_CONDITION(1, "ne", "eq")
  THERMO_CONDITION(2, "cs", "cc")
  THERMO_CONDITION(3, "cc", "cs")
  THERMO_CONDITION(4, "mi", "pl")
  THERMO_CONDITION(5, "pl", "mi")
  THERMO_CONDITION(6, "vs", "vc")
  THERMO_CONDITION(7, "vc", "vs")
  THERMO_CONDITION(8, "hi", "ls")
  THERMO_CONDITION(9, "ls", "hi")
  THERMO_CONDITION(10, "ge", "lt")
  THERMO_CONDITION(11, "lt", "ge")
  THERMO_CONDITION(12, "gt", "le")
  THERMO_CONDITION(13, "le", "gt")
  reg(kSystCsr) = 0;
  g_done = 1;
  for (;;) asm volatile("");
}
