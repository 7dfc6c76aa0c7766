// Heap limit of the C library's allocator. The heap starts at _end, the first byte after .bss,
// and may grow up to _estack - _Min_Stack_Size: the 1024 bytes below the stack top stay reserved
// for the stack, which grows down towards the heap.
//
// The only user of the heap is the C library's formatted output of floating-point numbers; the
// firmware's own code allocates nothing. Thread mode only (the allocator is not reentrant).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Current end of the heap; null until the first call of _sbrk.
extern std::uint8_t* __sbrk_heap_end;

// Moves the heap end by incr bytes. Returns the previous heap end, or (void*)-1 with errno set
// to ENOMEM when the new end would lie above the limit (compared as unsigned addresses; ending
// exactly at the limit is allowed); the heap end is then unchanged.
void* _sbrk(std::ptrdiff_t incr);
}

// The bounds of the heap, from the memory layout (sysmem_target.cpp: the linker script's
// symbols; sysmem_host.cpp: a stand-in arena of the same size).
std::uint8_t* sysmem_heap_start();   // _end
std::uintptr_t sysmem_heap_limit();  // _estack - _Min_Stack_Size
