// The Cortex-M4's instruction timing, one class per image: DWT->CYCCNT read, a NOP, ten copies of
// one instruction (at the global label t_begin, exact encodings), a NOP, CYCCNT read again. The
// host test (tests/system/core_timing_test.cpp) sums the same line with the timing table and
// compares. TIMING_KIND picks the class (its place in the CMake list).
#include <cstdint>

#define TEN(x) x x x x x x x x x x

namespace {

constexpr std::uint32_t kDemcr = 0xE000'EDFCu, kTrcena = 1u << 24;
constexpr std::uint32_t kDwtCtrl = 0xE000'1000u, kCyccnt = 0xE000'1004u, kCyccntEna = 1u << 0;
constexpr std::uint32_t kFlashAcr = 0x4002'3C00u;

volatile std::uint32_t& reg(std::uint32_t address) { return *reinterpret_cast<volatile std::uint32_t*>(address); }

}  // namespace

extern "C" {
alignas(8) std::uint32_t g_words[4] = {1, 2, 3, 4};
std::uint32_t g_self;  // holds its own address: a load from it gives the next one's base
std::uint32_t g_cycles;
volatile std::uint32_t g_done;
}

// The measured line: `setup`, then the frame around ten copies of `copy`, then `after`.
#define MEASURE(setup, copy, after, ...)                                                      \
  asm volatile(setup                                                                          \
               "ldr r11, [r10]\n nop\n"                                                       \
               ".global t_begin\n t_begin:\n" TEN(copy) "nop\n ldr r12, [r10]\n" after "9:\n" \
               : "+r"(cyc), "=r"(a), "=r"(b)                                                  \
               : "r"(words), "r"(self)                                                        \
               : "r0", "r1", "r2", "r3", "r4", "memory", "cc" __VA_OPT__(, ) __VA_ARGS__)

int main() {
  reg(kDemcr) = kTrcena;
  reg(kDwtCtrl) = kCyccntEna;
  g_self = reinterpret_cast<std::uint32_t>(&g_self);
  register std::uint32_t cyc asm("r10") = kCyccnt;
  register std::uint32_t a asm("r11");
  register std::uint32_t b asm("r12");
  register std::uint32_t* words asm("r5") = g_words;
  register std::uint32_t* self asm("r6") = &g_self;
#if TIMING_KIND == 1  // alu
  MEASURE("movs r0, #0\n", "adds r0, #1\n", "");
#elif TIMING_KIND == 2   // mul
  MEASURE("movs r1, #3\n movs r2, #5\n", "mul r0, r1, r2\n", "");
#elif TIMING_KIND == 3   // mla
  MEASURE("movs r1, #3\n movs r2, #5\n", "mla r0, r1, r2, r0\n", "");
#elif TIMING_KIND == 4   // udiv_one: a one-bit quotient
  MEASURE("movs r1, #7\n movs r2, #7\n", "udiv r0, r1, r2\n", "");
#elif TIMING_KIND == 5   // udiv_wide: 32 bits
  MEASURE("mov r1, #0xFFFFFFFF\n movs r2, #1\n", "udiv r0, r1, r2\n", "");
#elif TIMING_KIND == 6   // udiv_zero
  MEASURE("movs r1, #100\n movs r2, #0\n", "udiv r0, r1, r2\n", "");
#elif TIMING_KIND == 7   // sdiv: -1000 / 10
  MEASURE("movw r1, #1000\n negs r1, r1\n movs r2, #10\n", "sdiv r0, r1, r2\n", "");
#elif TIMING_KIND == 8   // ldr: pipelined with each other
  MEASURE("mov r1, r5\n", "ldr r0, [r1]\n", "");
#elif TIMING_KIND == 9   // ldr_dependent: each one's base the one before's result
  MEASURE("mov r1, r6\n", "ldr r1, [r1]\n", "");
#elif TIMING_KIND == 10  // str
  MEASURE("mov r1, r5\n", "str r0, [r1]\n", "");
#elif TIMING_KIND == 11  // ldrd
  MEASURE("mov r1, r5\n", "ldrd r2, r3, [r1]\n", "");
#elif TIMING_KIND == 12  // strd
  MEASURE("mov r1, r5\n", "strd r2, r3, [r1]\n", "");
#elif TIMING_KIND == 13  // ldm of three
  MEASURE("mov r1, r5\n", "ldmia.w r1, {r2, r3, r4}\n", "");
#elif TIMING_KIND == 14  // stm of three
  MEASURE("mov r1, r5\n", "stmia.w r1, {r2, r3, r4}\n", "");
#elif TIMING_KIND == 15  // push of two
  MEASURE("", "push {r2, r3}\n", "add sp, #80\n");
#elif TIMING_KIND == 16  // pop of two
  MEASURE("sub sp, #80\n", "pop {r2, r3}\n", "");
#elif TIMING_KIND == 17  // pop with PC: each returns to the next
  MEASURE("adr r0, t_begin + 21\n movs r1, #10\n 1: push {r0}\n subs r0, #2\n subs r1, #1\n bne 1b\n", "pop {pc}\n",
          "");
#elif TIMING_KIND == 18  // b to the next
  MEASURE("", "b.n 1f\n 1:\n", "");
#elif TIMING_KIND == 19  // bl to the next
  MEASURE("", "bl 1f\n 1:\n", "", "lr");
#elif TIMING_KIND == 20  // beq taken, over a halfword
  MEASURE("cmp r0, r0\n", "beq.n 1f\n udf #0\n 1:\n", "");
#elif TIMING_KIND == 21  // beq not taken
  MEASURE("movs r0, #1\n cmp r0, #0\n", "beq.n 9f\n", "");
#elif TIMING_KIND == 22  // cbz taken, over a halfword
  MEASURE("movs r0, #0\n", "cbz r0, 1f\n udf #0\n 1:\n", "");
#elif TIMING_KIND == 23  // tbb to the next
  MEASURE("movs r0, #0\n", "tbb [pc, r0]\n .byte 1, 0\n", "");
#elif TIMING_KIND == 24  // tbh to the next
  MEASURE("movs r0, #0\n", "tbh [pc, r0, lsl #1]\n .hword 1\n", "");
#elif TIMING_KIND == 25  // it_pass: IT and a load that runs
  MEASURE("mov r1, r5\n cmp r0, r0\n", "it eq\n ldreq r2, [r1]\n", "");
#elif TIMING_KIND == 26  // it_fail: IT and a load skipped
  MEASURE("mov r1, r5\n movs r0, #1\n cmp r0, #0\n", "it eq\n ldreq r2, [r1]\n", "");
#elif TIMING_KIND == 27  // dmb
  MEASURE("", "dmb sy\n", "");
#elif TIMING_KIND == 28  // dsb
  MEASURE("", "dsb sy\n", "");
#elif TIMING_KIND == 29  // isb
  MEASURE("", "isb sy\n", "");
#elif TIMING_KIND == 30  // vadd
  MEASURE("", "vadd.f32 s0, s1, s2\n", "", "s0");
#elif TIMING_KIND == 31  // vmul
  MEASURE("", "vmul.f32 s0, s1, s2\n", "", "s0");
#elif TIMING_KIND == 32  // vmla
  MEASURE("", "vmla.f32 s0, s1, s2\n", "", "s0");
#elif TIMING_KIND == 33  // vdiv
  MEASURE("vmov.f32 s2, #1.0\n", "vdiv.f32 s0, s1, s2\n", "", "s0", "s2");
#elif TIMING_KIND == 34  // vsqrt
  MEASURE("", "vsqrt.f32 s0, s1\n", "", "s0");
#elif TIMING_KIND == 35  // vldr
  MEASURE("mov r1, r5\n", "vldr s0, [r1]\n", "", "s0");
#elif TIMING_KIND == 36  // vstr
  MEASURE("mov r1, r5\n", "vstr s0, [r1]\n", "");
#elif TIMING_KIND == 37  // vpush of two
  MEASURE("", "vpush {s0, s1}\n", "add sp, #80\n");
#elif TIMING_KIND == 38  // vpop of two
  MEASURE("sub sp, #80\n", "vpop {s0, s1}\n", "", "s0", "s1");
#elif TIMING_KIND == 39  // vmov core to FP
  MEASURE("", "vmov s0, r0\n", "", "s0");
#elif TIMING_KIND == 40  // vmov FP to core
  MEASURE("", "vmov r0, s0\n", "");
#elif TIMING_KIND == 41  // b with two flash wait states: each refill waits for them
  reg(kFlashAcr) = 2;
  MEASURE("", "b.n 1f\n 1:\n", "");
#else
#error "unknown TIMING_KIND"
#endif
  g_cycles = b - a;
  g_done = 1;
  for (;;) asm volatile("");
}
