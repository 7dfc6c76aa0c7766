// System start-up interface, defined by the firmware's system_stm32f4xx source.
#pragma once

#include <cstdint>

extern "C" {

// HCLK in Hz. Written by the clock configuration (HAL_RCC_ClockConfig); read by the tick set-up.
extern std::uint32_t SystemCoreClock;

// Right-shift of SYSCLK for each RCC_CFGR HPRE code (0..15): 0 for codes 0..7, then 1, 2, 3, 4,
// 6, 7, 8, 9 (there is no /32).
extern const std::uint8_t AHBPrescTable[16];

// Right-shift of HCLK for each RCC_CFGR PPRE1/PPRE2 code (0..7): 0 for codes 0..3, then 1..4.
extern const std::uint8_t APBPrescTable[8];

// Called by the reset handler before static initialisation: FPU access, vector table offset.
void SystemInit(void);

}  // extern "C"
