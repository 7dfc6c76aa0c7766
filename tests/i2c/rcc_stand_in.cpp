// PCLK1 for the I2C driver tests while the RCC drivers are not in the tree: HCLK shifted by the
// APB1 prescaler in RCC_CFGR PPRE1. Only built when Platform/Src/stm32f4xx_hal_rcc.cpp does not
// exist.
#include "stm32f4xx_hal.h"

extern "C" std::uint32_t HAL_RCC_GetPCLK1Freq(void) {
  const std::uint32_t cfgr = RCC->CFGR;
  return SystemCoreClock >> APBPrescTable[(cfgr >> RCC_CFGR_PPRE1_Pos) & 0x7u];
}
