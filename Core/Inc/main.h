// The thermometer application: operating state, button handling, measurement cycle, main loop,
// and the board's pin names.
#pragma once

#include <cstdint>

#include "stm32f4xx_hal.h"

// Screens of the main loop.
enum Screen : std::uint8_t {
  SCRN_Start = 0,  // "Start" over "screen"
  SCRN_ADC = 1,    // one measurement pass per main-loop pass
};

// Readouts of the measurement screen.
enum ADC_DisplayMode : std::uint8_t {
  DM_Temp = 0,     // corrected temperature, "Temp:"
  DM_Diff = 1,     // calibration offset, "Diff:"
  DM_ConvRes = 2,  // averaged ADC count, "ADC:"
};

inline constexpr std::uint32_t NUMBER_OF_WORKING_MODES = 2;  // screens
inline constexpr std::uint32_t NUMBER_OF_DISPLAY_MODES = 3;  // readouts of the measurement screen

// Operating state. Written by the button evaluation (TIM1 interrupt) or the measurement pass
// (thread mode) as the comments say; each is a naturally aligned object accessed by single loads
// and stores, volatile so thread mode reads it from memory at every use.
extern volatile std::uint16_t current_screen;  // a Screen; evaluation writes
extern volatile std::uint16_t display_mode;    // an ADC_DisplayMode; evaluation writes
extern volatile std::uint32_t adc_result;      // last averaged count; measurement writes
extern volatile float temperature_calculated;  // °C without offset; measurement writes
extern volatile float temperature_correction;  // calibration offset, °C; evaluation writes
extern volatile bool button_state;             // true while no settling period runs

extern ADC_HandleTypeDef hadc1;  // sensor input
extern I2C_HandleTypeDef hi2c1;  // display bus  NOLINT(readability-redundant-declaration): also in OLED.h
extern TIM_HandleTypeDef htim1;  // button settling timer

// One measurement pass: 16 conversions, average, temperature, readout. Thread mode only.
void ConvertAndDisplay(void);
void SystemClock_Config(void);
extern "C" void Error_Handler(void);

// Pins (port, mask, interrupt line).
#define SEN_Pin GPIO_PIN_1
#define SEN_GPIO_Port GPIOA
#define BTN5_Pin GPIO_PIN_12
#define BTN5_GPIO_Port GPIOB
#define BTN5_EXTI_IRQn EXTI15_10_IRQn
#define BTN4_Pin GPIO_PIN_13
#define BTN4_GPIO_Port GPIOB
#define BTN4_EXTI_IRQn EXTI15_10_IRQn
#define BTN3_Pin GPIO_PIN_14
#define BTN3_GPIO_Port GPIOB
#define BTN3_EXTI_IRQn EXTI15_10_IRQn
#define BTN2_Pin GPIO_PIN_15
#define BTN2_GPIO_Port GPIOB
#define BTN2_EXTI_IRQn EXTI15_10_IRQn
#define BTN1_Pin GPIO_PIN_8
#define BTN1_GPIO_Port GPIOD
#define BTN1_EXTI_IRQn EXTI9_5_IRQn
