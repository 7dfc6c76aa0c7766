// Exception and interrupt handlers: the routing of the tick, the buttons and TIM1 into the
// platform, and the one loop in which every fault stops.
#include "stm32f4xx_it.h"

#include "platform_port.h"
#include "stm32f4xx_hal.h"

extern TIM_HandleTypeDef htim1;  // the button settling timer, in main.cpp

extern "C" {

void NMI_Handler() {}

// Every fault stops here for ever, recording nothing: one loop for all four, the vector table
// points each fault at it (IPSR tells which one it was). A hard fault runs above every
// configurable priority, so once here no interrupt but the NMI is served any more and the tick
// stops.
void HardFault_Handler() {
  for (;;) {
    platform::idle_hint();
  }
}

[[gnu::alias("HardFault_Handler")]] void MemManage_Handler();
[[gnu::alias("HardFault_Handler")]] void BusFault_Handler();
[[gnu::alias("HardFault_Handler")]] void UsageFault_Handler();

void SVC_Handler() {}

void DebugMon_Handler() {}

void PendSV_Handler() {}

void SysTick_Handler() { HAL_IncTick(); }

void EXTI9_5_IRQHandler() { HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_8); }

// One run serves every pending button line of the group, lowest pin first.
void EXTI15_10_IRQHandler() {
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_12);
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_13);
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_14);
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_15);
}

void TIM1_BRK_TIM9_IRQHandler() { HAL_TIM_IRQHandler(&htim1); }

void TIM1_UP_TIM10_IRQHandler() { HAL_TIM_IRQHandler(&htim1); }

void TIM1_TRG_COM_TIM11_IRQHandler() { HAL_TIM_IRQHandler(&htim1); }

void TIM1_CC_IRQHandler() { HAL_TIM_IRQHandler(&htim1); }

}  // extern "C"
