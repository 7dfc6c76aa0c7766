// Platform API: external interrupt controller. The pins' lines are configured and dispatched by
// the GPIO module (HAL_GPIO_Init, HAL_GPIO_EXTI_IRQHandler); this module adds the line names.
#pragma once

#include <cstdint>

#include "stm32f4xx_hal_def.h"

inline constexpr std::uint32_t EXTI_LINE_0 = EXTI_IMR_MR0;
inline constexpr std::uint32_t EXTI_LINE_1 = EXTI_IMR_MR1;
inline constexpr std::uint32_t EXTI_LINE_2 = EXTI_IMR_MR2;
inline constexpr std::uint32_t EXTI_LINE_3 = EXTI_IMR_MR3;
inline constexpr std::uint32_t EXTI_LINE_4 = EXTI_IMR_MR4;
inline constexpr std::uint32_t EXTI_LINE_5 = EXTI_IMR_MR5;
inline constexpr std::uint32_t EXTI_LINE_6 = EXTI_IMR_MR6;
inline constexpr std::uint32_t EXTI_LINE_7 = EXTI_IMR_MR7;
inline constexpr std::uint32_t EXTI_LINE_8 = EXTI_IMR_MR8;
inline constexpr std::uint32_t EXTI_LINE_9 = EXTI_IMR_MR9;
inline constexpr std::uint32_t EXTI_LINE_10 = EXTI_IMR_MR10;
inline constexpr std::uint32_t EXTI_LINE_11 = EXTI_IMR_MR11;
inline constexpr std::uint32_t EXTI_LINE_12 = EXTI_IMR_MR12;
inline constexpr std::uint32_t EXTI_LINE_13 = EXTI_IMR_MR13;
inline constexpr std::uint32_t EXTI_LINE_14 = EXTI_IMR_MR14;
inline constexpr std::uint32_t EXTI_LINE_15 = EXTI_IMR_MR15;
inline constexpr std::uint32_t EXTI_LINE_16 = EXTI_IMR_MR16;  // PVD output
inline constexpr std::uint32_t EXTI_LINE_17 = EXTI_IMR_MR17;  // RTC alarm
inline constexpr std::uint32_t EXTI_LINE_18 = EXTI_IMR_MR18;  // USB OTG FS wake-up
inline constexpr std::uint32_t EXTI_LINE_19 = EXTI_IMR_MR19;  // Ethernet wake-up (F407 only)
inline constexpr std::uint32_t EXTI_LINE_20 = EXTI_IMR_MR20;  // USB OTG HS wake-up
inline constexpr std::uint32_t EXTI_LINE_21 = EXTI_IMR_MR21;  // RTC tamper and time stamp
inline constexpr std::uint32_t EXTI_LINE_22 = EXTI_IMR_MR22;  // RTC wake-up
