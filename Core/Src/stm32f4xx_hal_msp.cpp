// The platform's initialisation hooks: peripheral clocks, pins and interrupt lines.
#include "board_settings.h"
#include "main.h"

extern "C" void HAL_MspInit(void) {
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  __HAL_RCC_PWR_CLK_ENABLE();
}

extern "C" void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) {
  if (hadc->Instance != ADC1) return;
  __HAL_RCC_ADC1_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  // PA1: ADC1 channel 1, the sensor input
  GPIO_InitTypeDef GPIO_InitStruct = kSensorPin;
  HAL_GPIO_Init(SEN_GPIO_Port, &GPIO_InitStruct);
}

extern "C" void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c) {
  if (hi2c->Instance != I2C1) return;
  __HAL_RCC_GPIOB_CLK_ENABLE();
  // PB6 SCL, PB7 SDA; the pins are set before the controller's clock runs
  GPIO_InitTypeDef GPIO_InitStruct = kI2c1Pins;
  HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);
  hi2c->BusPins = I2c1BusPins();
  __HAL_RCC_I2C1_CLK_ENABLE();
}

extern "C" void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim_base) {
  if (htim_base->Instance != TIM1) return;
  __HAL_RCC_TIM1_CLK_ENABLE();
  HAL_NVIC_SetPriority(TIM1_BRK_TIM9_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(TIM1_BRK_TIM9_IRQn);
  HAL_NVIC_SetPriority(TIM1_UP_TIM10_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(TIM1_UP_TIM10_IRQn);
  HAL_NVIC_SetPriority(TIM1_TRG_COM_TIM11_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(TIM1_TRG_COM_TIM11_IRQn);
  HAL_NVIC_SetPriority(TIM1_CC_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(TIM1_CC_IRQn);
}
