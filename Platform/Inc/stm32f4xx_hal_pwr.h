// Platform API: power controller (regulator voltage scaling).
#pragma once

#include <cstdint>

#include "stm32f4xx_hal_def.h"

// Regulator scale: PWR_CR VOS values in place (F405/407: one bit; scale 1 is the reset value).
inline constexpr std::uint32_t PWR_REGULATOR_VOLTAGE_SCALE1 = PWR_CR_VOS;
inline constexpr std::uint32_t PWR_REGULATOR_VOLTAGE_SCALE2 = 0u;

namespace platform {
// Sets PWR_CR VOS by read-modify-write and reads it back, so that the new scale is requested
// before the caller goes on to the clock set-up. Needs the PWR clock on.
inline void pwr_voltage_scaling_config(std::uint32_t scale) {
  modify_bits(PWR->CR, PWR_CR_VOS, scale & PWR_CR_VOS);
  const std::uint32_t readback = PWR->CR & PWR_CR_VOS;
  static_cast<void>(readback);
}
}  // namespace platform

#define __HAL_PWR_VOLTAGESCALING_CONFIG(__REGULATOR__) ::platform::pwr_voltage_scaling_config(__REGULATOR__)
