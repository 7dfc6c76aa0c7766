// Platform API: reset and clock control (oscillators, system clock, bus prescalers, peripheral
// clock enables).
#pragma once

#include <cstdint>

#include "stm32f4xx_hal_def.h"
#include "system_stm32f4xx.h"

// Main PLL settings (RCC_PLLCFGR). Used only when PLLState is RCC_PLL_ON.
struct RCC_PLLInitTypeDef {
  std::uint32_t PLLState;   // RCC_PLL_NONE (leave as is), RCC_PLL_OFF, RCC_PLL_ON
  std::uint32_t PLLSource;  // RCC_PLLSOURCE_HSI or RCC_PLLSOURCE_HSE
  std::uint32_t PLLM;       // input divider, 2..63
  std::uint32_t PLLN;       // VCO multiplier, 50..432
  std::uint32_t PLLP;       // SYSCLK divider: RCC_PLLP_DIV2/4/6/8
  std::uint32_t PLLQ;       // USB/SDIO divider, 2..15
};

// Oscillator settings for HAL_RCC_OscConfig. Only the oscillators named in OscillatorType are
// touched.
struct RCC_OscInitTypeDef {
  std::uint32_t OscillatorType;       // RCC_OSCILLATORTYPE_* ORed
  std::uint32_t HSEState;             // RCC_HSE_OFF, RCC_HSE_ON, RCC_HSE_BYPASS
  std::uint32_t LSEState;             // RCC_LSE_OFF, RCC_LSE_ON, RCC_LSE_BYPASS
  std::uint32_t HSIState;             // RCC_HSI_OFF, RCC_HSI_ON
  std::uint32_t HSICalibrationValue;  // RCC_CR HSITRIM, 0..31
  std::uint32_t LSIState;             // RCC_LSI_OFF, RCC_LSI_ON
  RCC_PLLInitTypeDef PLL;
};

// Clock tree settings for HAL_RCC_ClockConfig. Only the clocks named in ClockType are touched.
struct RCC_ClkInitTypeDef {
  std::uint32_t ClockType;       // RCC_CLOCKTYPE_* ORed
  std::uint32_t SYSCLKSource;    // RCC_SYSCLKSOURCE_*
  std::uint32_t AHBCLKDivider;   // RCC_SYSCLK_DIV*
  std::uint32_t APB1CLKDivider;  // RCC_HCLK_DIV*
  std::uint32_t APB2CLKDivider;  // RCC_HCLK_DIV*
};

inline constexpr std::uint32_t RCC_OSCILLATORTYPE_NONE = 0x0u;
inline constexpr std::uint32_t RCC_OSCILLATORTYPE_HSE = 0x1u;
inline constexpr std::uint32_t RCC_OSCILLATORTYPE_HSI = 0x2u;
inline constexpr std::uint32_t RCC_OSCILLATORTYPE_LSE = 0x4u;
inline constexpr std::uint32_t RCC_OSCILLATORTYPE_LSI = 0x8u;

inline constexpr std::uint32_t RCC_HSE_OFF = 0u;
inline constexpr std::uint32_t RCC_HSE_ON = RCC_CR_HSEON;
inline constexpr std::uint32_t RCC_HSE_BYPASS = RCC_CR_HSEBYP | RCC_CR_HSEON;
inline constexpr std::uint32_t RCC_LSE_OFF = 0u;
inline constexpr std::uint32_t RCC_LSE_ON = RCC_BDCR_LSEON;
inline constexpr std::uint32_t RCC_LSE_BYPASS = RCC_BDCR_LSEBYP | RCC_BDCR_LSEON;
inline constexpr std::uint32_t RCC_HSI_OFF = 0u;
inline constexpr std::uint32_t RCC_HSI_ON = 1u;
inline constexpr std::uint32_t RCC_LSI_OFF = 0u;
inline constexpr std::uint32_t RCC_LSI_ON = 1u;
inline constexpr std::uint32_t RCC_HSICALIBRATION_DEFAULT = 0x10u;  // HSITRIM reset value, mid-range

inline constexpr std::uint32_t RCC_PLL_NONE = 0u;
inline constexpr std::uint32_t RCC_PLL_OFF = 1u;
inline constexpr std::uint32_t RCC_PLL_ON = 2u;
inline constexpr std::uint32_t RCC_PLLSOURCE_HSI = RCC_PLLCFGR_PLLSRC_HSI;
inline constexpr std::uint32_t RCC_PLLSOURCE_HSE = RCC_PLLCFGR_PLLSRC_HSE;
inline constexpr std::uint32_t RCC_PLLP_DIV2 = 2u;
inline constexpr std::uint32_t RCC_PLLP_DIV4 = 4u;
inline constexpr std::uint32_t RCC_PLLP_DIV6 = 6u;
inline constexpr std::uint32_t RCC_PLLP_DIV8 = 8u;

inline constexpr std::uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1u;
inline constexpr std::uint32_t RCC_CLOCKTYPE_HCLK = 0x2u;
inline constexpr std::uint32_t RCC_CLOCKTYPE_PCLK1 = 0x4u;
inline constexpr std::uint32_t RCC_CLOCKTYPE_PCLK2 = 0x8u;

// System clock sources: RCC_CFGR SW values; the status is the same code in SWS.
inline constexpr std::uint32_t RCC_SYSCLKSOURCE_HSI = RCC_CFGR_SW_HSI;
inline constexpr std::uint32_t RCC_SYSCLKSOURCE_HSE = RCC_CFGR_SW_HSE;
inline constexpr std::uint32_t RCC_SYSCLKSOURCE_PLLCLK = RCC_CFGR_SW_PLL;
inline constexpr std::uint32_t RCC_SYSCLKSOURCE_STATUS_HSI = RCC_CFGR_SWS_HSI;
inline constexpr std::uint32_t RCC_SYSCLKSOURCE_STATUS_HSE = RCC_CFGR_SWS_HSE;
inline constexpr std::uint32_t RCC_SYSCLKSOURCE_STATUS_PLLCLK = RCC_CFGR_SWS_PLL;

// AHB prescaler: RCC_CFGR HPRE values in place.
inline constexpr std::uint32_t RCC_SYSCLK_DIV1 = RCC_CFGR_HPRE_DIV1;
inline constexpr std::uint32_t RCC_SYSCLK_DIV2 = RCC_CFGR_HPRE_DIV2;
inline constexpr std::uint32_t RCC_SYSCLK_DIV4 = RCC_CFGR_HPRE_DIV4;
inline constexpr std::uint32_t RCC_SYSCLK_DIV8 = RCC_CFGR_HPRE_DIV8;
inline constexpr std::uint32_t RCC_SYSCLK_DIV16 = RCC_CFGR_HPRE_DIV16;
inline constexpr std::uint32_t RCC_SYSCLK_DIV64 = RCC_CFGR_HPRE_DIV64;
inline constexpr std::uint32_t RCC_SYSCLK_DIV128 = RCC_CFGR_HPRE_DIV128;
inline constexpr std::uint32_t RCC_SYSCLK_DIV256 = RCC_CFGR_HPRE_DIV256;
inline constexpr std::uint32_t RCC_SYSCLK_DIV512 = RCC_CFGR_HPRE_DIV512;
static_assert(RCC_SYSCLK_DIV2 == 0x80u && RCC_SYSCLK_DIV512 == 0xF0u);

// APB prescalers: RCC_CFGR PPRE1 values in place. The same constants serve APB2: the clock
// configuration shifts them by kRccPpre2FromPpre1Shift into PPRE2.
inline constexpr std::uint32_t RCC_HCLK_DIV1 = RCC_CFGR_PPRE1_DIV1;
inline constexpr std::uint32_t RCC_HCLK_DIV2 = RCC_CFGR_PPRE1_DIV2;
inline constexpr std::uint32_t RCC_HCLK_DIV4 = RCC_CFGR_PPRE1_DIV4;
inline constexpr std::uint32_t RCC_HCLK_DIV8 = RCC_CFGR_PPRE1_DIV8;
inline constexpr std::uint32_t RCC_HCLK_DIV16 = RCC_CFGR_PPRE1_DIV16;
static_assert(RCC_HCLK_DIV2 == 0x1000u && RCC_HCLK_DIV16 == 0x1C00u);

namespace platform {
inline constexpr std::uint32_t kRccPpre2FromPpre1Shift = RCC_CFGR_PPRE2_Pos - RCC_CFGR_PPRE1_Pos;
static_assert((RCC_HCLK_DIV16 << kRccPpre2FromPpre1Shift) == RCC_CFGR_PPRE2_DIV16);

// Switches a peripheral clock on: sets the enable bit by read-modify-write, then reads the
// register back, so that the first access to the peripheral comes only after its clock runs
// (the bus needs the enable to take effect before the peripheral answers).
inline void rcc_clock_enable(Reg& enr, std::uint32_t bit) {
  const std::uint32_t value = enr;
  enr = value | bit;
  const std::uint32_t readback = enr;
  static_cast<void>(readback);
}
inline void rcc_clock_disable(Reg& enr, std::uint32_t bit) { clear_bits(enr, bit); }
}  // namespace platform

// Peripheral clock enables (RCC_AHB1ENR, RCC_APB1ENR, RCC_APB2ENR), each with read-back.
#define __HAL_RCC_GPIOA_CLK_ENABLE() ::platform::rcc_clock_enable(RCC->AHB1ENR, RCC_AHB1ENR_GPIOAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE() ::platform::rcc_clock_enable(RCC->AHB1ENR, RCC_AHB1ENR_GPIOBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE() ::platform::rcc_clock_enable(RCC->AHB1ENR, RCC_AHB1ENR_GPIOCEN)
#define __HAL_RCC_GPIOD_CLK_ENABLE() ::platform::rcc_clock_enable(RCC->AHB1ENR, RCC_AHB1ENR_GPIODEN)
#define __HAL_RCC_GPIOE_CLK_ENABLE() ::platform::rcc_clock_enable(RCC->AHB1ENR, RCC_AHB1ENR_GPIOEEN)
#define __HAL_RCC_PWR_CLK_ENABLE() ::platform::rcc_clock_enable(RCC->APB1ENR, RCC_APB1ENR_PWREN)
#define __HAL_RCC_I2C1_CLK_ENABLE() ::platform::rcc_clock_enable(RCC->APB1ENR, RCC_APB1ENR_I2C1EN)
#define __HAL_RCC_TIM1_CLK_ENABLE() ::platform::rcc_clock_enable(RCC->APB2ENR, RCC_APB2ENR_TIM1EN)
#define __HAL_RCC_ADC1_CLK_ENABLE() ::platform::rcc_clock_enable(RCC->APB2ENR, RCC_APB2ENR_ADC1EN)
#define __HAL_RCC_SYSCFG_CLK_ENABLE() ::platform::rcc_clock_enable(RCC->APB2ENR, RCC_APB2ENR_SYSCFGEN)

#define __HAL_RCC_GPIOA_CLK_DISABLE() ::platform::rcc_clock_disable(RCC->AHB1ENR, RCC_AHB1ENR_GPIOAEN)
#define __HAL_RCC_GPIOB_CLK_DISABLE() ::platform::rcc_clock_disable(RCC->AHB1ENR, RCC_AHB1ENR_GPIOBEN)
#define __HAL_RCC_GPIOC_CLK_DISABLE() ::platform::rcc_clock_disable(RCC->AHB1ENR, RCC_AHB1ENR_GPIOCEN)
#define __HAL_RCC_GPIOD_CLK_DISABLE() ::platform::rcc_clock_disable(RCC->AHB1ENR, RCC_AHB1ENR_GPIODEN)
#define __HAL_RCC_GPIOE_CLK_DISABLE() ::platform::rcc_clock_disable(RCC->AHB1ENR, RCC_AHB1ENR_GPIOEEN)
#define __HAL_RCC_PWR_CLK_DISABLE() ::platform::rcc_clock_disable(RCC->APB1ENR, RCC_APB1ENR_PWREN)
#define __HAL_RCC_I2C1_CLK_DISABLE() ::platform::rcc_clock_disable(RCC->APB1ENR, RCC_APB1ENR_I2C1EN)
#define __HAL_RCC_TIM1_CLK_DISABLE() ::platform::rcc_clock_disable(RCC->APB2ENR, RCC_APB2ENR_TIM1EN)
#define __HAL_RCC_ADC1_CLK_DISABLE() ::platform::rcc_clock_disable(RCC->APB2ENR, RCC_APB2ENR_ADC1EN)
#define __HAL_RCC_SYSCFG_CLK_DISABLE() ::platform::rcc_clock_disable(RCC->APB2ENR, RCC_APB2ENR_SYSCFGEN)

// Peripheral resets (RCC_AHB1RSTR, RCC_APB1RSTR, RCC_APB2RSTR): held while forced. ADC1's reset
// is the one shared by all three ADCs (APB2RSTR ADCRST).
#define __HAL_RCC_GPIOA_FORCE_RESET() ::platform::set_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_GPIOARST)
#define __HAL_RCC_GPIOB_FORCE_RESET() ::platform::set_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_GPIOBRST)
#define __HAL_RCC_GPIOC_FORCE_RESET() ::platform::set_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_GPIOCRST)
#define __HAL_RCC_GPIOD_FORCE_RESET() ::platform::set_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_GPIODRST)
#define __HAL_RCC_GPIOE_FORCE_RESET() ::platform::set_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_GPIOERST)
#define __HAL_RCC_PWR_FORCE_RESET() ::platform::set_bits(RCC->APB1RSTR, RCC_APB1RSTR_PWRRST)
#define __HAL_RCC_I2C1_FORCE_RESET() ::platform::set_bits(RCC->APB1RSTR, RCC_APB1RSTR_I2C1RST)
#define __HAL_RCC_TIM1_FORCE_RESET() ::platform::set_bits(RCC->APB2RSTR, RCC_APB2RSTR_TIM1RST)
#define __HAL_RCC_ADC_FORCE_RESET() ::platform::set_bits(RCC->APB2RSTR, RCC_APB2RSTR_ADCRST)
#define __HAL_RCC_SYSCFG_FORCE_RESET() ::platform::set_bits(RCC->APB2RSTR, RCC_APB2RSTR_SYSCFGRST)

#define __HAL_RCC_GPIOA_RELEASE_RESET() ::platform::clear_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_GPIOARST)
#define __HAL_RCC_GPIOB_RELEASE_RESET() ::platform::clear_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_GPIOBRST)
#define __HAL_RCC_GPIOC_RELEASE_RESET() ::platform::clear_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_GPIOCRST)
#define __HAL_RCC_GPIOD_RELEASE_RESET() ::platform::clear_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_GPIODRST)
#define __HAL_RCC_GPIOE_RELEASE_RESET() ::platform::clear_bits(RCC->AHB1RSTR, RCC_AHB1RSTR_GPIOERST)
#define __HAL_RCC_PWR_RELEASE_RESET() ::platform::clear_bits(RCC->APB1RSTR, RCC_APB1RSTR_PWRRST)
#define __HAL_RCC_I2C1_RELEASE_RESET() ::platform::clear_bits(RCC->APB1RSTR, RCC_APB1RSTR_I2C1RST)
#define __HAL_RCC_TIM1_RELEASE_RESET() ::platform::clear_bits(RCC->APB2RSTR, RCC_APB2RSTR_TIM1RST)
#define __HAL_RCC_ADC_RELEASE_RESET() ::platform::clear_bits(RCC->APB2RSTR, RCC_APB2RSTR_ADCRST)
#define __HAL_RCC_SYSCFG_RELEASE_RESET() ::platform::clear_bits(RCC->APB2RSTR, RCC_APB2RSTR_SYSCFGRST)

// The system clock source now in use (RCC_CFGR SWS): one of RCC_SYSCLKSOURCE_STATUS_*.
#define __HAL_RCC_GET_SYSCLK_SOURCE() (static_cast<std::uint32_t>(RCC->CFGR) & RCC_CFGR_SWS_Msk)

extern "C" {

// Applies the oscillator settings and waits, bounded, for each ready flag. HAL_OK once they are
// in force; HAL_TIMEOUT if an oscillator does not become ready; HAL_ERROR for a setting that
// would stop the oscillator the system clock runs from. Thread mode.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
// Sets flash latency (raised before a faster clock, lowered after a slower one), switches the
// system clock and sets the prescalers, then updates SystemCoreClock and sets the tick up again
// (HAL_InitTick(uwTickPrio)). FLatency: FLASH_LATENCY_0..7. Thread mode.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, std::uint32_t FLatency);
void HAL_RCC_DeInit(void);
// Frequencies in Hz, from the registers and HSI_VALUE/HSE_VALUE.
std::uint32_t HAL_RCC_GetSysClockFreq(void);
std::uint32_t HAL_RCC_GetHCLKFreq(void);  // SystemCoreClock
std::uint32_t HAL_RCC_GetPCLK1Freq(void);
std::uint32_t HAL_RCC_GetPCLK2Freq(void);
void HAL_RCC_GetOscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
void HAL_RCC_GetClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, std::uint32_t* pFLatency);

}  // extern "C"
