// Heap bounds on the chip, from the symbols of the linker script.
#include "startup_stm32f405vgtx.h"
#include "sysmem.h"

extern "C" {
extern std::uint8_t _end[];             // after .bss, 8-byte aligned
extern std::uint8_t _Min_Stack_Size[];  // an absolute symbol: its address is the reserve in bytes
}

std::uint8_t* sysmem_heap_start() { return _end; }

std::uintptr_t sysmem_heap_limit() {
  return reinterpret_cast<std::uintptr_t>(_estack) - reinterpret_cast<std::uintptr_t>(_Min_Stack_Size);
}
