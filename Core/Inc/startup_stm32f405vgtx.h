// The start-up unit: the vector table that the processor reads at reset and on every exception,
// the reset sequence and the handler of every interrupt without one of its own.
//
// Both builds share the table and the reset sequence. Only the entry differs: on the chip
// Reset_Handler loads the stack pointer and prepares RAM (.data copied, .bss cleared) before any
// C++ code runs; on the host a fresh process already has its stack and its data, so the entry goes
// straight on to startup_run().
#pragma once

#include <cstddef>
#include <cstdint>

// An exception handler as the processor calls it: no arguments, no result.
using ExceptionHandler = void (*)();

// Word 0 is the initial main stack pointer; word k (k = 1 ... 97) is the handler of exception k,
// where exception 16 + n is device interrupt n (IRQn_Type n = 0 ... 81), or null for a reserved
// position.
inline constexpr std::size_t kVectorTableWords = 98;
inline constexpr std::size_t kFirstDeviceException = 16;

struct VectorTable {
  const void* initial_stack_pointer;
  ExceptionHandler handler[kVectorTableWords - 1];  // handler[k - 1] serves exception k
};
static_assert(sizeof(ExceptionHandler) == sizeof(const void*));
static_assert(sizeof(VectorTable) == kVectorTableWords * sizeof(const void*), "one pointer per word, no padding");

extern "C" {
// End of the 128 KiB main SRAM, the initial stack pointer (from the linker script; on the host a
// stand-in: the end of the host's heap arena).
extern std::uint8_t _estack[];

// In section .isr_vector, which the memory layout places first in flash. Constant-initialised:
// the processor reads it before any code runs.
extern const VectorTable g_pfnVectors;

// Reset: the build's entry, then startup_run(). Weak, so that a test image may replace it.
void Reset_Handler();
// Every device interrupt without a handler of its own: stops in place, at that interrupt's
// priority, for ever.
void Default_Handler();

// The reset sequence after the stack and RAM are ready: SystemInit, the static initialisers
// (__libc_init_array), then main. Never returns; if main ever did, it waits for ever.
[[noreturn]] void startup_run();

// The C library's entry that runs the registered static initialisers.
void __libc_init_array();
}
