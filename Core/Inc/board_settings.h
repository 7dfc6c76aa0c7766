// The thermometer's peripheral settings, as the set-up fills them into the platform's
// initialisation structures: the clock tree (SystemClock_Config), the button pins
// (MX_GPIO_Init), the settling timer (MX_TIM1_Init), the converter (MX_ADC1_Init), the display
// bus (MX_I2C1_Init) and the pins of the initialisation hooks (stm32f4xx_hal_msp.cpp). Kept as
// constants in one place, so that tests set a peripheral up with the firmware's own values.
// Every field is spelled out; 0 where the set-up leaves a field as the cleared structure has it.
// The ports are named where the set-up calls HAL_GPIO_Init: on the chip a port is an address, not
// a constant.
#pragma once

#include <cstdint>

#include "main.h"

// ---- Clock tree: everything from the internal 16 MHz oscillator, no PLL -------------------------
inline constexpr RCC_OscInitTypeDef kSystemOscInit = {
    .OscillatorType = RCC_OSCILLATORTYPE_HSI,  // only the HSI is configured
    .HSEState = 0,
    .LSEState = 0,
    .HSIState = RCC_HSI_ON,
    .HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT,  // the middle of the trimming range
    .LSIState = 0,
    // The PLL left as after reset: off.
    .PLL = {.PLLState = RCC_PLL_NONE, .PLLSource = 0, .PLLM = 0, .PLLN = 0, .PLLP = 0, .PLLQ = 0},
};
inline constexpr RCC_ClkInitTypeDef kSystemClkInit = {
    .ClockType = RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2,
    .SYSCLKSource = RCC_SYSCLKSOURCE_HSI,
    .AHBCLKDivider = RCC_SYSCLK_DIV1,  // HCLK 16 MHz
    .APB1CLKDivider = RCC_HCLK_DIV1,   // PCLK1 16 MHz: I2C1
    .APB2CLKDivider = RCC_HCLK_DIV1,   // PCLK2 16 MHz: ADC1, TIM1
};
inline constexpr std::uint32_t kSystemFlashLatency = FLASH_LATENCY_0;  // no wait states at 16 MHz

// ---- Buttons: rising-edge interrupts, no internal pull (the board holds a released button low) --
inline constexpr GPIO_InitTypeDef kButtonPinsPortB = {
    .Pin = BTN5_Pin | BTN4_Pin | BTN3_Pin | BTN2_Pin,
    .Mode = GPIO_MODE_IT_RISING,
    .Pull = GPIO_NOPULL,
    .Speed = 0,  // no effect on an input
    .Alternate = 0,
};
inline constexpr GPIO_InitTypeDef kButtonPinPortD = {
    .Pin = BTN1_Pin,
    .Mode = GPIO_MODE_IT_RISING,
    .Pull = GPIO_NOPULL,
    .Speed = 0,
    .Alternate = 0,
};

// ---- TIM1, the settling timer: 51 counts of 16001 timer clocks, 51.0031875 ms at 16 MHz ---------
inline constexpr TIM_Base_InitTypeDef kTim1Init = {
    .Prescaler = 16000,
    .CounterMode = TIM_COUNTERMODE_UP,
    .Period = 50,
    .ClockDivision = TIM_CLOCKDIVISION_DIV1,
    .RepetitionCounter = 0,  // an update at every overflow
    .AutoReloadPreload = TIM_AUTORELOAD_PRELOAD_DISABLE,
};
inline constexpr TIM_ClockConfigTypeDef kTim1ClockSource = {
    .ClockSource = TIM_CLOCKSOURCE_INTERNAL,  // the 16 MHz timer clock
    .ClockPolarity = 0,                       // the rest: external sources only
    .ClockPrescaler = 0,
    .ClockFilter = 0,
};
inline constexpr TIM_MasterConfigTypeDef kTim1MasterConfig = {
    .MasterOutputTrigger = TIM_TRGO_RESET,
    .MasterSlaveMode = TIM_MASTERSLAVEMODE_DISABLE,
};

// ---- ADC1: one software-started 12-bit conversion of channel 1 (PA1, the sensor) --------------
inline constexpr ADC_InitTypeDef kAdc1Init = {
    .ClockPrescaler = ADC_CLOCK_SYNC_PCLK_DIV2,  // 8 MHz
    .Resolution = ADC_RESOLUTION_12B,
    .DataAlign = ADC_DATAALIGN_RIGHT,
    .ScanConvMode = DISABLE,
    .EOCSelection = ADC_EOC_SINGLE_CONV,
    .ContinuousConvMode = DISABLE,
    .NbrOfConversion = 1,
    .DiscontinuousConvMode = DISABLE,
    .NbrOfDiscConversion = 0,
    .ExternalTrigConv = ADC_SOFTWARE_START,
    .ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_NONE,
    .DMAContinuousRequests = DISABLE,
};
inline constexpr ADC_ChannelConfTypeDef kAdc1Channel = {
    .Channel = ADC_CHANNEL_1,
    .Rank = 1,
    .SamplingTime = ADC_SAMPLETIME_3CYCLES,  // 3 + 12 ADC clocks a conversion, 1.875 us
    .Offset = 0,
};
inline constexpr GPIO_InitTypeDef kSensorPin = {
    // on SEN_GPIO_Port
    .Pin = SEN_Pin, .Mode = GPIO_MODE_ANALOG, .Pull = GPIO_NOPULL, .Speed = 0, .Alternate = 0,
};

// ---- I2C1, the display bus: 100 kHz standard mode, bus master only ------------------------------
inline constexpr I2C_InitTypeDef kI2c1Init = {
    .ClockSpeed = 100000,
    .DutyCycle = I2C_DUTYCYCLE_2,  // fast mode only
    .OwnAddress1 = 0,
    .AddressingMode = I2C_ADDRESSINGMODE_7BIT,
    .DualAddressMode = I2C_DUALADDRESS_DISABLE,
    .OwnAddress2 = 0,
    .GeneralCallMode = I2C_GENERALCALL_DISABLE,
    .NoStretchMode = I2C_NOSTRETCH_DISABLE,
};
inline constexpr std::uint16_t kI2c1SclPin = GPIO_PIN_6;  // on port B
inline constexpr std::uint16_t kI2c1SdaPin = GPIO_PIN_7;  // on port B
inline constexpr GPIO_InitTypeDef kI2c1Pins = {
    .Pin = kI2c1SclPin | kI2c1SdaPin,
    .Mode = GPIO_MODE_AF_OD,
    .Pull = GPIO_PULLUP,
    .Speed = GPIO_SPEED_FREQ_VERY_HIGH,
    .Alternate = GPIO_AF4_I2C1,
};
// The same pins for the platform's recovery of a data line held low.
inline I2C_BusPinsTypeDef I2c1BusPins() { return {GPIOB, kI2c1SclPin, GPIOB, kI2c1SdaPin, kI2c1Pins.Alternate}; }
