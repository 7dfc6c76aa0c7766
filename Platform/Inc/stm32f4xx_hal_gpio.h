// Platform API: general-purpose I/O and the external interrupt lines of the pins.
#pragma once

#include <cstdint>

#include "stm32f4xx_hal_def.h"

struct GPIO_InitTypeDef {
  std::uint32_t Pin;        // GPIO_PIN_* ORed: every pin named gets the same settings
  std::uint32_t Mode;       // GPIO_MODE_*
  std::uint32_t Pull;       // GPIO_NOPULL, GPIO_PULLUP, GPIO_PULLDOWN
  std::uint32_t Speed;      // GPIO_SPEED_FREQ_* (outputs and alternate functions only)
  std::uint32_t Alternate;  // GPIO_AF*_* (alternate-function modes only), 0..15
};

enum GPIO_PinState : std::uint8_t {
  GPIO_PIN_RESET = 0u,
  GPIO_PIN_SET = 1u,
};

inline constexpr std::uint16_t GPIO_PIN_0 = 0x0001u;
inline constexpr std::uint16_t GPIO_PIN_1 = 0x0002u;
inline constexpr std::uint16_t GPIO_PIN_2 = 0x0004u;
inline constexpr std::uint16_t GPIO_PIN_3 = 0x0008u;
inline constexpr std::uint16_t GPIO_PIN_4 = 0x0010u;
inline constexpr std::uint16_t GPIO_PIN_5 = 0x0020u;
inline constexpr std::uint16_t GPIO_PIN_6 = 0x0040u;
inline constexpr std::uint16_t GPIO_PIN_7 = 0x0080u;
inline constexpr std::uint16_t GPIO_PIN_8 = 0x0100u;
inline constexpr std::uint16_t GPIO_PIN_9 = 0x0200u;
inline constexpr std::uint16_t GPIO_PIN_10 = 0x0400u;
inline constexpr std::uint16_t GPIO_PIN_11 = 0x0800u;
inline constexpr std::uint16_t GPIO_PIN_12 = 0x1000u;
inline constexpr std::uint16_t GPIO_PIN_13 = 0x2000u;
inline constexpr std::uint16_t GPIO_PIN_14 = 0x4000u;
inline constexpr std::uint16_t GPIO_PIN_15 = 0x8000u;
inline constexpr std::uint16_t GPIO_PIN_All = 0xFFFFu;
inline constexpr std::uint32_t GPIO_PIN_MASK = 0x0000'FFFFu;

// Mode encoding. A mode is a set of fields that the driver decodes:
//   bits [1:0]  GPIO_MODER code: 0 input, 1 output, 2 alternate function, 3 analogue
//   bit  4      GPIO_OTYPER: 1 open drain (outputs and alternate functions)
//   bit  16     EXTI interrupt: unmask the pin's line in EXTI_IMR
//   bit  17     EXTI event: unmask the line in EXTI_EMR
//   bit  20     rising edge (EXTI_RTSR)
//   bit  21     falling edge (EXTI_FTSR)
//   bit  28     the pin drives an EXTI line: route it in SYSCFG_EXTICR (SYSCFG clock on)
// The values are those a firmware engineer knows from the ecosystem (GPIO_MODE_IT_RISING is
// 0x10110000).
namespace platform {
inline constexpr std::uint32_t kGpioModeModerMsk = 0x3u;
inline constexpr std::uint32_t kGpioModeOpenDrain = 1u << 4;
inline constexpr std::uint32_t kGpioModeExtiIt = 1u << 16;
inline constexpr std::uint32_t kGpioModeExtiEvt = 1u << 17;
inline constexpr std::uint32_t kGpioModeRising = 1u << 20;
inline constexpr std::uint32_t kGpioModeFalling = 1u << 21;
inline constexpr std::uint32_t kGpioModeExti = 1u << 28;
}  // namespace platform

inline constexpr std::uint32_t GPIO_MODE_INPUT = GPIO_MODER_INPUT;
inline constexpr std::uint32_t GPIO_MODE_OUTPUT_PP = GPIO_MODER_OUTPUT;
inline constexpr std::uint32_t GPIO_MODE_OUTPUT_OD = GPIO_MODER_OUTPUT | platform::kGpioModeOpenDrain;
inline constexpr std::uint32_t GPIO_MODE_AF_PP = GPIO_MODER_AF;
inline constexpr std::uint32_t GPIO_MODE_AF_OD = GPIO_MODER_AF | platform::kGpioModeOpenDrain;
inline constexpr std::uint32_t GPIO_MODE_ANALOG = GPIO_MODER_ANALOG;
inline constexpr std::uint32_t GPIO_MODE_IT_RISING =
    GPIO_MODER_INPUT | platform::kGpioModeExti | platform::kGpioModeExtiIt | platform::kGpioModeRising;
inline constexpr std::uint32_t GPIO_MODE_IT_FALLING =
    GPIO_MODER_INPUT | platform::kGpioModeExti | platform::kGpioModeExtiIt | platform::kGpioModeFalling;
inline constexpr std::uint32_t GPIO_MODE_IT_RISING_FALLING = GPIO_MODE_IT_RISING | GPIO_MODE_IT_FALLING;
inline constexpr std::uint32_t GPIO_MODE_EVT_RISING =
    GPIO_MODER_INPUT | platform::kGpioModeExti | platform::kGpioModeExtiEvt | platform::kGpioModeRising;
inline constexpr std::uint32_t GPIO_MODE_EVT_FALLING =
    GPIO_MODER_INPUT | platform::kGpioModeExti | platform::kGpioModeExtiEvt | platform::kGpioModeFalling;
inline constexpr std::uint32_t GPIO_MODE_EVT_RISING_FALLING = GPIO_MODE_EVT_RISING | GPIO_MODE_EVT_FALLING;
static_assert(GPIO_MODE_OUTPUT_OD == 0x11u && GPIO_MODE_AF_OD == 0x12u);
static_assert(GPIO_MODE_IT_RISING == 0x1011'0000u && GPIO_MODE_IT_RISING_FALLING == 0x1031'0000u);
static_assert(GPIO_MODE_EVT_FALLING == 0x1022'0000u);

// Pull resistors: GPIO_PUPDR codes.
inline constexpr std::uint32_t GPIO_NOPULL = GPIO_PUPDR_NONE;
inline constexpr std::uint32_t GPIO_PULLUP = GPIO_PUPDR_PULLUP;
inline constexpr std::uint32_t GPIO_PULLDOWN = GPIO_PUPDR_PULLDOWN;

// Output speed: GPIO_OSPEEDR codes.
inline constexpr std::uint32_t GPIO_SPEED_FREQ_LOW = 0u;
inline constexpr std::uint32_t GPIO_SPEED_FREQ_MEDIUM = 1u;
inline constexpr std::uint32_t GPIO_SPEED_FREQ_HIGH = 2u;
inline constexpr std::uint32_t GPIO_SPEED_FREQ_VERY_HIGH = 3u;

// Alternate functions: GPIO_AFR codes (RM0090 figure 26 and the datasheet's pin table).
inline constexpr std::uint32_t GPIO_AF4_I2C1 = 4u;

// EXTI pending flags of pin lines (EXTI_PR, write 1 to clear: the write touches only the lines
// named).
#define __HAL_GPIO_EXTI_GET_IT(__EXTI_LINE__) (static_cast<std::uint32_t>(EXTI->PR) & (__EXTI_LINE__))
#define __HAL_GPIO_EXTI_CLEAR_IT(__EXTI_LINE__) (EXTI->PR = static_cast<std::uint32_t>(__EXTI_LINE__))
#define __HAL_GPIO_EXTI_GET_FLAG(__EXTI_LINE__) __HAL_GPIO_EXTI_GET_IT(__EXTI_LINE__)
#define __HAL_GPIO_EXTI_CLEAR_FLAG(__EXTI_LINE__) __HAL_GPIO_EXTI_CLEAR_IT(__EXTI_LINE__)

extern "C" {

// Configures every pin of GPIO_Init->Pin on the port: mode, output type, speed, pull, alternate
// function; for the EXTI modes also the SYSCFG clock, the line's port in SYSCFG_EXTICR, the edge
// selection (only the edges asked for) and the mask. Needs the port clock on.
void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);
// Returns the pins to their reset state and releases their EXTI lines.
void HAL_GPIO_DeInit(GPIO_TypeDef* GPIOx, std::uint32_t GPIO_Pin);
// GPIO_PIN_SET if any pin of the mask reads high (IDR). Interrupt-safe.
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin);
// Through BSRR: one store, no read-modify-write, so interrupt-safe.
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin, GPIO_PinState PinState);
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin);
// From an EXTI handler, for one pin mask: if the line's pending flag is set, clears it, then
// calls HAL_GPIO_EXTI_Callback(GPIO_Pin); otherwise does nothing.
void HAL_GPIO_EXTI_IRQHandler(std::uint16_t GPIO_Pin);
// Hook with an empty weak default; the firmware replaces it by name. Handler mode.
void HAL_GPIO_EXTI_Callback(std::uint16_t GPIO_Pin);

}  // extern "C"
