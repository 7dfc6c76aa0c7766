// Recording stand-ins for the platform calls the display driver makes (HAL_I2C_Mem_Write,
// HAL_Delay) and for the application's hi2c1, linked into the display test programs in place of
// the platform layer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "stm32f4xx_hal.h"

namespace display_test {

// One platform call as the driver made it.
struct HalCall {
  enum class Kind { kDelay, kI2cMemWrite };
  Kind kind = Kind::kDelay;
  std::uint32_t delay_ms = 0;  // kDelay
  // kI2cMemWrite, the arguments in the order of the call; payload holds the Size bytes at pData.
  const I2C_HandleTypeDef* handle = nullptr;
  std::uint16_t device_address = 0;
  std::uint16_t memory_address = 0;
  std::uint16_t memory_address_size = 0;
  std::vector<std::uint8_t> payload;
  std::uint32_t timeout = 0;
};

class FakeHal {
 public:
  // Forgets the recorded calls, answers HAL_OK again and drops the observer.
  static void reset();
  static const std::vector<HalCall>& calls();
  static void clear_calls();
  // The status every later HAL_I2C_Mem_Write returns.
  static void answer_with(HAL_StatusTypeDef status);
  // Called during each HAL_I2C_Mem_Write, after recording it: sees the driver's state mid-call.
  static void observe_writes(std::function<void(const HalCall&)> fn);
};

}  // namespace display_test
