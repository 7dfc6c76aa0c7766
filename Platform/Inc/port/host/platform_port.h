// Register access in the host build: a register is a small object whose reads and writes go to
// the simulated board's bus with the register's real address. The peripheral structs live in two
// windows of host memory that mirror the chip's address ranges; a register's address is its
// offset in its window plus the window's bus address. The window bytes themselves are never read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Implemented by the simulated board (Sim/).
std::uint32_t bus_read(std::uint32_t address);
void bus_write(std::uint32_t address, std::uint32_t value);
void idle_hint();

namespace host {
inline constexpr std::uint32_t kPeriphBase = 0x4000'0000u;  // APB1, APB2, AHB1 up to the flash interface
inline constexpr std::uint32_t kPeriphSize = 0x0002'4000u;
// The private peripheral bus: ITM, DWT, FPB, the system control space, TPIU, the ROM table.
inline constexpr std::uint32_t kCoreBase = 0xE000'0000u;
inline constexpr std::uint32_t kCoreSize = 0x0010'0000u;

alignas(8) inline std::byte periph_window[kPeriphSize];
alignas(8) inline std::byte core_window[kCoreSize];

// The bus address of a register object inside one of the windows.
std::uint32_t address_of(const void* reg);
}  // namespace host

class Reg {
 public:
  Reg() = default;
  Reg(const Reg&) = delete;
  Reg& operator=(const Reg&) = delete;
  ~Reg() = default;

  // Implicit on purpose: a register reads like the word it is on the chip.
  operator std::uint32_t() const { return bus_read(host::address_of(this)); }  // NOLINT(google-explicit-constructor)
  Reg& operator=(std::uint32_t value) {
    bus_write(host::address_of(this), value);
    return *this;
  }

 private:
  [[maybe_unused]] std::uint32_t unused_;  // keeps the layout of a 32-bit word
};
static_assert(sizeof(Reg) == 4);

template <typename T>
inline T* periph(std::uintptr_t address) {
  if (address >= host::kCoreBase) {
    return reinterpret_cast<T*>(host::core_window + (address - host::kCoreBase));
  }
  return reinterpret_cast<T*>(host::periph_window + (address - host::kPeriphBase));
}

}  // namespace platform
