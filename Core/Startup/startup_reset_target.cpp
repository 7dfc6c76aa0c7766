// Reset entry on the chip: load the stack pointer, copy .data from flash, clear .bss, then the
// reset sequence shared with the host (startup_run).
#include "startup_stm32f405vgtx.h"

static_assert(sizeof(VectorTable) == kVectorTableWords * 4, "98 words of 32 bits");

extern "C" {

// Naked and written in assembly: nothing may use the stack before it is loaded, and no C++ code
// may run before its data exists. The processor has already loaded SP from word 0 of the table
// at a reset; loading it again makes the entry also safe when a debugger or a boot loader jumps
// here with a stack of its own. The linker script aligns _sdata, _edata, _sbss and _ebss to 4
// bytes, so both loops move whole 32-bit words.
[[gnu::weak, gnu::naked]] void Reset_Handler() {
  __asm volatile(
      "  ldr   r0, =_estack\n"
      "  mov   sp, r0\n"
      // .data: the word at the same offset from _sidata, for each word from _sdata up to _edata.
      "  ldr   r0, =_sdata\n"
      "  ldr   r1, =_edata\n"
      "  ldr   r2, =_sidata\n"
      "  b     2f\n"
      "1:\n"
      "  ldr   r3, [r2], #4\n"
      "  str   r3, [r0], #4\n"
      "2:\n"
      "  cmp   r0, r1\n"
      "  bcc   1b\n"
      // .bss: zero words from _sbss up to _ebss.
      "  ldr   r0, =_sbss\n"
      "  ldr   r1, =_ebss\n"
      "  movs  r3, #0\n"
      "  b     4f\n"
      "3:\n"
      "  str   r3, [r0], #4\n"
      "4:\n"
      "  cmp   r0, r1\n"
      "  bcc   3b\n"
      "  b     startup_run\n"
      "  .ltorg\n");
}

// __libc_init_array calls these between the pre-initialisers and the initialisers. The image
// links without the C run-time's start files (our start-up is the only one), which would bring
// them; the firmware needs neither.
void _init() {}
void _fini() {}

}  // extern "C"
