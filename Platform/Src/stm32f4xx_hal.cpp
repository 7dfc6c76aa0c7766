// Platform core: initialisation, the 1 ms tick and delays.
#include "stm32f4xx_hal.h"

#include "platform_port.h"

extern "C" {

volatile std::uint32_t uwTick = 0;
std::uint32_t uwTickPrio = 1u << __NVIC_PRIO_BITS;  // invalid until the tick is set up
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;

HAL_StatusTypeDef HAL_Init(void) {
#if PREFETCH_ENABLE
  __HAL_FLASH_PREFETCH_BUFFER_ENABLE();
#endif
#if INSTRUCTION_CACHE_ENABLE
  __HAL_FLASH_INSTRUCTION_CACHE_ENABLE();
#endif
#if DATA_CACHE_ENABLE
  __HAL_FLASH_DATA_CACHE_ENABLE();
#endif
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  // The tick runs from here on, from the reset clock (HSI, SystemCoreClock already 16 MHz).
  HAL_InitTick(TICK_INT_PRIORITY);
  HAL_MspInit();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_DeInit(void) {
  // Every peripheral of the APB and AHB1 buses through its reset line, then released.
  RCC->APB1RSTR = 0xFFFF'FFFFu;
  RCC->APB1RSTR = 0u;
  RCC->APB2RSTR = 0xFFFF'FFFFu;
  RCC->APB2RSTR = 0u;
  RCC->AHB1RSTR = 0xFFFF'FFFFu;
  RCC->AHB1RSTR = 0u;
  HAL_MspDeInit();
  return HAL_OK;
}

__attribute__((weak)) void HAL_MspInit(void) {}
__attribute__((weak)) void HAL_MspDeInit(void) {}

__attribute__((weak)) HAL_StatusTypeDef HAL_InitTick(std::uint32_t TickPriority) {
  if (TickPriority >= (1u << __NVIC_PRIO_BITS)) return HAL_ERROR;
  const std::uint32_t ticks_per_period = SystemCoreClock / (1000u / static_cast<std::uint32_t>(uwTickFreq));
  if (HAL_SYSTICK_Config(ticks_per_period) != 0u) return HAL_ERROR;
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0u);
  uwTickPrio = TickPriority;
  return HAL_OK;
}

__attribute__((weak)) void HAL_IncTick(void) { uwTick = uwTick + static_cast<std::uint32_t>(uwTickFreq); }

__attribute__((weak)) std::uint32_t HAL_GetTick(void) { return uwTick; }

std::uint32_t HAL_GetTickPrio(void) { return uwTickPrio; }

HAL_StatusTypeDef HAL_SetTickFreq(HAL_TickFreqTypeDef Freq) {
  if (Freq == uwTickFreq) return HAL_OK;
  const HAL_TickFreqTypeDef previous = uwTickFreq;
  uwTickFreq = Freq;
  if (HAL_InitTick(uwTickPrio) != HAL_OK) {
    uwTickFreq = previous;
    return HAL_ERROR;
  }
  return HAL_OK;
}

HAL_TickFreqTypeDef HAL_GetTickFreq(void) { return uwTickFreq; }

__attribute__((weak)) void HAL_Delay(std::uint32_t Delay) {
  const std::uint32_t start = HAL_GetTick();
  std::uint32_t wait = Delay;
  // The next tick may fall at once: one tick more guarantees at least `Delay` milliseconds.
  if (wait < HAL_MAX_DELAY) wait = wait + static_cast<std::uint32_t>(uwTickFreq);
  while ((HAL_GetTick() - start) < wait) platform::idle_hint();
}

__attribute__((weak)) void HAL_SuspendTick(void) { SysTick->CTRL = SysTick->CTRL & ~SysTick_CTRL_TICKINT; }

__attribute__((weak)) void HAL_ResumeTick(void) { SysTick->CTRL = SysTick->CTRL | SysTick_CTRL_TICKINT; }

}  // extern "C"
