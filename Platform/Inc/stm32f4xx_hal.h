// The platform API, the one header the firmware includes. The firmware's configuration
// (stm32f4xx_hal_conf.h) names the modules it uses and includes their headers; this header adds
// the platform core: initialisation and the millisecond tick.
#pragma once

#include <cstdint>

#include "stm32f4xx_hal_conf.h"
#include "stm32f4xx_hal_def.h"
#include "system_stm32f4xx.h"

// Tick period in milliseconds.
enum HAL_TickFreqTypeDef : std::uint32_t {
  HAL_TICK_FREQ_10HZ = 100u,
  HAL_TICK_FREQ_100HZ = 10u,
  HAL_TICK_FREQ_1KHZ = 1u,
  HAL_TICK_FREQ_DEFAULT = HAL_TICK_FREQ_1KHZ,
};

extern "C" {

// Milliseconds since HAL_Init, advanced by HAL_IncTick from the SysTick handler; wraps at 2^32.
extern volatile std::uint32_t uwTick;
// Preemption priority of the SysTick exception, as last given to HAL_InitTick (0..15).
extern std::uint32_t uwTickPrio;
// Increment of uwTick per SysTick interrupt, in ms.
extern HAL_TickFreqTypeDef uwTickFreq;

// Flash prefetch and caches as the configuration selects, priority grouping 4 (all preemption),
// the tick at TICK_INT_PRIORITY, then HAL_MspInit. Thread mode, once, before anything else.
HAL_StatusTypeDef HAL_Init(void);
HAL_StatusTypeDef HAL_DeInit(void);
// Hooks with empty weak defaults; the firmware replaces them by name.
void HAL_MspInit(void);
void HAL_MspDeInit(void);

// Programs SysTick for one interrupt per uwTickFreq ms at SystemCoreClock and sets its priority
// (0..15; HAL_ERROR above that or when the reload does not fit in 24 bits).
HAL_StatusTypeDef HAL_InitTick(std::uint32_t TickPriority);
// Advances the tick by uwTickFreq. Called from the SysTick handler; never waits.
void HAL_IncTick(void);
// Current tick in ms. Interrupt-safe (one word read).
std::uint32_t HAL_GetTick(void);
std::uint32_t HAL_GetTickPrio(void);
HAL_StatusTypeDef HAL_SetTickFreq(HAL_TickFreqTypeDef Freq);
HAL_TickFreqTypeDef HAL_GetTickFreq(void);
// Waits at least Delay ms: a partial first tick never counts as a whole one. Thread mode only
// (it needs the tick interrupt to preempt it).
void HAL_Delay(std::uint32_t Delay);
// Masks and unmasks the SysTick interrupt (TICKINT); the counter keeps running.
void HAL_SuspendTick(void);
void HAL_ResumeTick(void);

}  // extern "C"
