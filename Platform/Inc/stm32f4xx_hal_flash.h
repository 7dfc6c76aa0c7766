// Platform API: flash interface (wait states, prefetch buffer, caches).
#pragma once

#include <cstdint>

#include "stm32f4xx_hal_def.h"

// Wait states: FLASH_ACR LATENCY values. 0 wait states suit HCLK up to 30 MHz at 2.7..3.6 V.
inline constexpr std::uint32_t FLASH_LATENCY_0 = FLASH_ACR_LATENCY_0WS;
inline constexpr std::uint32_t FLASH_LATENCY_1 = FLASH_ACR_LATENCY_1WS;
inline constexpr std::uint32_t FLASH_LATENCY_2 = FLASH_ACR_LATENCY_2WS;
inline constexpr std::uint32_t FLASH_LATENCY_3 = FLASH_ACR_LATENCY_3WS;
inline constexpr std::uint32_t FLASH_LATENCY_4 = FLASH_ACR_LATENCY_4WS;
inline constexpr std::uint32_t FLASH_LATENCY_5 = FLASH_ACR_LATENCY_5WS;
inline constexpr std::uint32_t FLASH_LATENCY_6 = FLASH_ACR_LATENCY_6WS;
inline constexpr std::uint32_t FLASH_LATENCY_7 = FLASH_ACR_LATENCY_7WS;

// FLASH_ACR, each a single read-modify-write. A cache reset (ICRST/DCRST) only works while that
// cache is disabled: set the bit, then clear it.
#define __HAL_FLASH_SET_LATENCY(__LATENCY__) \
  ::platform::modify_bits(FLASH->ACR, FLASH_ACR_LATENCY_Msk, (__LATENCY__)&FLASH_ACR_LATENCY_Msk)
#define __HAL_FLASH_GET_LATENCY() (static_cast<std::uint32_t>(FLASH->ACR) & FLASH_ACR_LATENCY_Msk)
#define __HAL_FLASH_PREFETCH_BUFFER_ENABLE() ::platform::set_bits(FLASH->ACR, FLASH_ACR_PRFTEN)
#define __HAL_FLASH_PREFETCH_BUFFER_DISABLE() ::platform::clear_bits(FLASH->ACR, FLASH_ACR_PRFTEN)
#define __HAL_FLASH_INSTRUCTION_CACHE_ENABLE() ::platform::set_bits(FLASH->ACR, FLASH_ACR_ICEN)
#define __HAL_FLASH_INSTRUCTION_CACHE_DISABLE() ::platform::clear_bits(FLASH->ACR, FLASH_ACR_ICEN)
#define __HAL_FLASH_DATA_CACHE_ENABLE() ::platform::set_bits(FLASH->ACR, FLASH_ACR_DCEN)
#define __HAL_FLASH_DATA_CACHE_DISABLE() ::platform::clear_bits(FLASH->ACR, FLASH_ACR_DCEN)
#define __HAL_FLASH_INSTRUCTION_CACHE_RESET()            \
  do {                                                   \
    ::platform::set_bits(FLASH->ACR, FLASH_ACR_ICRST);   \
    ::platform::clear_bits(FLASH->ACR, FLASH_ACR_ICRST); \
  } while (false)
#define __HAL_FLASH_DATA_CACHE_RESET()                   \
  do {                                                   \
    ::platform::set_bits(FLASH->ACR, FLASH_ACR_DCRST);   \
    ::platform::clear_bits(FLASH->ACR, FLASH_ACR_DCRST); \
  } while (false)
