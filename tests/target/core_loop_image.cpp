// Endless loops for the emulated core's busy-wait fast-forward, built from the firmware's own
// start-up (LOOP_KIND chooses): one whose stores leave memory as it was (a call's push and pop, a
// word stored back unchanged), which the core may skip; one whose registers come round unchanged
// while a word in memory flips each iteration, which it must run.
#include <cstdint>

namespace {

constexpr int kRestoring = 1, kFlipping = 2;
std::uint32_t g_word = 0;  // reached only through the loops' own loads and stores

}  // namespace

int main() {
  std::uint32_t* word = &g_word;
  if constexpr (LOOP_KIND == kRestoring) {
    asm volatile(
        "1: push {r4, lr}\n"
        "   pop {r4, lr}\n"
        "   ldr r0, [%0]\n"
        "   str r0, [%0]\n"
        "   movs r0, #0\n"
        "   b 1b\n" ::"r"(word)
        : "r0", "memory");
  } else {
    asm volatile(
        "1: ldr r0, [%0]\n"
        "   eor r0, r0, #1\n"
        "   str r0, [%0]\n"
        "   movs r0, #0\n"
        "   b 1b\n" ::"r"(word)
        : "r0", "memory");
  }
  for (;;) asm volatile("");
}
