// Heap bounds on the host: the linker script's symbols do not exist here, so an arena of the
// size of the chip's main SRAM stands in for the RAM of the memory layout. The heap grows from
// the arena's start; _estack, word 0 of the vector table, is the arena's end. The host's C
// library never calls _sbrk (glibc grows its heap through its own brk and mmap); only a test does.
#include <cstddef>

#include "startup_stm32f405vgtx.h"
#include "sysmem.h"

namespace {
constexpr std::size_t kArenaBytes = 0x20000;  // 128 KiB, like the SRAM from 0x20000000
constexpr std::size_t kMinStackSize = 0x400;  // the memory layout's _Min_Stack_Size
}  // namespace

extern "C" {
// Named by the top-level asm below, which link-time optimisation does not read: marked used, or
// the optimiser would make it local to one unit and the asm's reference would not resolve.
[[gnu::used]] alignas(8) std::uint8_t sysmem_host_arena[kArenaBytes];
}

// A symbol one past the arena's end, like the linker script's _estack after the SRAM.
static_assert(kArenaBytes == 0x20000, "the .set below spells the arena size");
asm(".globl _estack\n"
    ".set _estack, sysmem_host_arena + 0x20000\n");

std::uint8_t* sysmem_heap_start() { return sysmem_host_arena; }

std::uintptr_t sysmem_heap_limit() { return reinterpret_cast<std::uintptr_t>(_estack) - kMinStackSize; }
