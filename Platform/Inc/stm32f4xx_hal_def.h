// Common definitions of the platform API: status and lock types, the functional-state and flag
// enumerations, and small register helpers that spell read-modify-write out once.
#pragma once

#include <cstdint>

#include "stm32f405xx.h"

enum HAL_StatusTypeDef : std::uint8_t {
  HAL_OK = 0x00u,
  HAL_ERROR = 0x01u,
  HAL_BUSY = 0x02u,
  HAL_TIMEOUT = 0x03u,
};

// A handle's lock: set while a blocking operation owns the handle.
enum HAL_LockTypeDef : std::uint8_t {
  HAL_UNLOCKED = 0x00u,
  HAL_LOCKED = 0x01u,
};

enum FunctionalState : std::uint8_t {
  DISABLE = 0u,
  ENABLE = 1u,
};

enum FlagStatus : std::uint8_t {
  RESET = 0u,
  SET = 1u,
};
using ITStatus = FlagStatus;

// Time-out value meaning "no time-out" for the API's blocking calls. Our platform still bounds
// every wait on a peripheral (see each driver's contract), so it never hangs.
inline constexpr std::uint32_t HAL_MAX_DELAY = 0xFFFF'FFFFu;

#define UNUSED(X) ((void)(X))

namespace platform {

// Read-modify-write of one register: one read, one write.
inline void set_bits(Reg& reg, std::uint32_t bits) {
  const std::uint32_t value = reg;
  reg = value | bits;
}
inline void clear_bits(Reg& reg, std::uint32_t bits) {
  const std::uint32_t value = reg;
  reg = value & ~bits;
}
inline void modify_bits(Reg& reg, std::uint32_t clear, std::uint32_t set) {
  const std::uint32_t value = reg;
  reg = (value & ~clear) | set;
}

}  // namespace platform
