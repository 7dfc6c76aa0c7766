// Heap extension for the C library's allocator (see sysmem.h).
#include "sysmem.h"

#include <cerrno>

extern "C" {

std::uint8_t* __sbrk_heap_end = nullptr;

void* _sbrk(std::ptrdiff_t incr) {
  const std::uintptr_t limit = sysmem_heap_limit();
  if (__sbrk_heap_end == nullptr) {
    __sbrk_heap_end = sysmem_heap_start();
  }
  std::uint8_t* const previous_end = __sbrk_heap_end;
  // Unsigned address arithmetic, as the comparison is defined: a shrink below address 0 wraps
  // round to the top of the address space and is refused like any other end above the limit.
  const std::uintptr_t new_end = reinterpret_cast<std::uintptr_t>(previous_end) + static_cast<std::uintptr_t>(incr);
  if (new_end > limit) {
    errno = ENOMEM;
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
  }
  __sbrk_heap_end = reinterpret_cast<std::uint8_t*>(new_end);
  return previous_end;
}

}  // extern "C"
