// Register access on the chip: a register is a volatile 32-bit word at its real address.
// Nothing here costs anything beyond the load or store the code spells.
#pragma once

#include <cstdint>

namespace platform {

using Reg = volatile std::uint32_t;

// The peripheral block of type T at its bus address.
template <typename T>
inline T* periph(std::uintptr_t address) {
  return reinterpret_cast<T*>(address);
}

// Called once per iteration of every busy wait; free on the chip. The memory clobber also gives
// an otherwise empty endless loop the side effect that C++ requires of it.
inline void idle_hint() { __asm volatile("" ::: "memory"); }

}  // namespace platform
