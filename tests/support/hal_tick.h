// For stand-in firmware that runs the platform drivers: the SysTick handler advances the
// platform's tick, as the firmware's own SysTick_Handler does.
#pragma once

#include "fake_firmware.h"
#include "stm32f4xx_hal.h"

namespace fake {

inline void route_systick() {
  on_exception[15] = [] { HAL_IncTick(); };
}

}  // namespace fake
