// Platform API: analogue-to-digital converters (regular conversions, software start, polling).
#pragma once

#include <cstdint>

#include "stm32f4xx_hal_def.h"

struct ADC_InitTypeDef {
  std::uint32_t ClockPrescaler;        // ADC_CLOCK_SYNC_PCLK_DIV*: common to all ADCs (ADC_CCR ADCPRE)
  std::uint32_t Resolution;            // ADC_RESOLUTION_*
  std::uint32_t DataAlign;             // ADC_DATAALIGN_*
  std::uint32_t ScanConvMode;          // ENABLE or DISABLE (ADC_CR1 SCAN)
  std::uint32_t EOCSelection;          // ADC_EOC_*
  FunctionalState ContinuousConvMode;  // ADC_CR2 CONT
  std::uint32_t NbrOfConversion;       // regular sequence length, 1..16
  FunctionalState DiscontinuousConvMode;
  std::uint32_t NbrOfDiscConversion;   // 1..8, used only in discontinuous mode
  std::uint32_t ExternalTrigConv;      // ADC_EXTERNALTRIGCONV_* or ADC_SOFTWARE_START
  std::uint32_t ExternalTrigConvEdge;  // ADC_EXTERNALTRIGCONVEDGE_*
  FunctionalState DMAContinuousRequests;
};

struct ADC_ChannelConfTypeDef {
  std::uint32_t Channel;       // ADC_CHANNEL_*
  std::uint32_t Rank;          // position in the regular sequence, 1..16
  std::uint32_t SamplingTime;  // ADC_SAMPLETIME_*
  std::uint32_t Offset;        // unused for regular channels
};

// A zeroed handle is in the reset state: the first HAL_ADC_Init calls HAL_ADC_MspInit.
struct ADC_HandleTypeDef {
  ADC_TypeDef* Instance;
  ADC_InitTypeDef Init;
  std::uint32_t NbrOfCurrentConversionRank;
  HAL_LockTypeDef Lock;
  std::uint32_t State;      // HAL_ADC_STATE_* bits
  std::uint32_t ErrorCode;  // HAL_ADC_ERROR_* bits
};

// Handle state: a set of bits.
inline constexpr std::uint32_t HAL_ADC_STATE_RESET = 0x0000'0000u;
inline constexpr std::uint32_t HAL_ADC_STATE_READY = 0x0000'0001u;
inline constexpr std::uint32_t HAL_ADC_STATE_BUSY_INTERNAL = 0x0000'0002u;
inline constexpr std::uint32_t HAL_ADC_STATE_TIMEOUT = 0x0000'0004u;
inline constexpr std::uint32_t HAL_ADC_STATE_ERROR_INTERNAL = 0x0000'0010u;
inline constexpr std::uint32_t HAL_ADC_STATE_ERROR_CONFIG = 0x0000'0020u;
inline constexpr std::uint32_t HAL_ADC_STATE_ERROR_DMA = 0x0000'0040u;
inline constexpr std::uint32_t HAL_ADC_STATE_REG_BUSY = 0x0000'0100u;
inline constexpr std::uint32_t HAL_ADC_STATE_REG_EOC = 0x0000'0200u;
inline constexpr std::uint32_t HAL_ADC_STATE_REG_OVR = 0x0000'0400u;
inline constexpr std::uint32_t HAL_ADC_STATE_INJ_BUSY = 0x0000'1000u;
inline constexpr std::uint32_t HAL_ADC_STATE_INJ_EOC = 0x0000'2000u;
inline constexpr std::uint32_t HAL_ADC_STATE_AWD1 = 0x0001'0000u;

inline constexpr std::uint32_t HAL_ADC_ERROR_NONE = 0x00u;
inline constexpr std::uint32_t HAL_ADC_ERROR_INTERNAL = 0x01u;
inline constexpr std::uint32_t HAL_ADC_ERROR_OVR = 0x02u;
inline constexpr std::uint32_t HAL_ADC_ERROR_DMA = 0x04u;

// ADC clock = PCLK2 / 2, 4, 6, 8: ADC_CCR ADCPRE codes in place.
inline constexpr std::uint32_t ADC_CLOCK_SYNC_PCLK_DIV2 = 0x0u << ADC_CCR_ADCPRE_Pos;
inline constexpr std::uint32_t ADC_CLOCK_SYNC_PCLK_DIV4 = 0x1u << ADC_CCR_ADCPRE_Pos;
inline constexpr std::uint32_t ADC_CLOCK_SYNC_PCLK_DIV6 = 0x2u << ADC_CCR_ADCPRE_Pos;
inline constexpr std::uint32_t ADC_CLOCK_SYNC_PCLK_DIV8 = 0x3u << ADC_CCR_ADCPRE_Pos;

// Resolution: ADC_CR1 RES codes in place. A conversion takes sampling + 12, 10, 8 or 6 clocks.
inline constexpr std::uint32_t ADC_RESOLUTION_12B = 0x0u << ADC_CR1_RES_Pos;
inline constexpr std::uint32_t ADC_RESOLUTION_10B = 0x1u << ADC_CR1_RES_Pos;
inline constexpr std::uint32_t ADC_RESOLUTION_8B = 0x2u << ADC_CR1_RES_Pos;
inline constexpr std::uint32_t ADC_RESOLUTION_6B = 0x3u << ADC_CR1_RES_Pos;

inline constexpr std::uint32_t ADC_DATAALIGN_RIGHT = 0u;
inline constexpr std::uint32_t ADC_DATAALIGN_LEFT = ADC_CR2_ALIGN;

// End-of-conversion selection. SINGLE_CONV sets ADC_CR2 EOCS (EOC after every conversion);
// SEQ_CONV clears it (EOC at the end of the sequence).
inline constexpr std::uint32_t ADC_EOC_SEQ_CONV = 0x0u;
inline constexpr std::uint32_t ADC_EOC_SINGLE_CONV = 0x1u;
inline constexpr std::uint32_t ADC_EOC_SINGLE_SEQ_CONV = 0x2u;

// Regular trigger edge: ADC_CR2 EXTEN codes in place.
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONVEDGE_NONE = 0x0u << ADC_CR2_EXTEN_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONVEDGE_RISING = 0x1u << ADC_CR2_EXTEN_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONVEDGE_FALLING = 0x2u << ADC_CR2_EXTEN_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONVEDGE_RISINGFALLING = 0x3u << ADC_CR2_EXTEN_Pos;

// Regular trigger source: ADC_CR2 EXTSEL codes in place. ADC_SOFTWARE_START is no EXTSEL code
// (it has bits outside the field): it means no hardware trigger (EXTEN stays 0; conversions
// start by SWSTART).
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T1_CC1 = 0x0u << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T1_CC2 = 0x1u << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T1_CC3 = 0x2u << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T2_CC2 = 0x3u << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T2_CC3 = 0x4u << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T2_CC4 = 0x5u << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T2_TRGO = 0x6u << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T3_CC1 = 0x7u << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T3_TRGO = 0x8u << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T4_CC4 = 0x9u << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T5_CC1 = 0xAu << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T5_CC2 = 0xBu << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T5_CC3 = 0xCu << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T8_CC1 = 0xDu << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_T8_TRGO = 0xEu << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_EXTERNALTRIGCONV_Ext_IT11 = 0xFu << ADC_CR2_EXTSEL_Pos;
inline constexpr std::uint32_t ADC_SOFTWARE_START = ADC_CR2_EXTSEL_Msk + 1u;
static_assert((ADC_SOFTWARE_START & ~ADC_CR2_EXTSEL_Msk) != 0u && ADC_SOFTWARE_START == 0x0F00'0001u);

// Channels: the number written to ADC_SQRx and used to index ADC_SMPRx.
inline constexpr std::uint32_t ADC_CHANNEL_0 = 0u;
inline constexpr std::uint32_t ADC_CHANNEL_1 = 1u;  // PA1
inline constexpr std::uint32_t ADC_CHANNEL_2 = 2u;
inline constexpr std::uint32_t ADC_CHANNEL_3 = 3u;
inline constexpr std::uint32_t ADC_CHANNEL_4 = 4u;
inline constexpr std::uint32_t ADC_CHANNEL_5 = 5u;
inline constexpr std::uint32_t ADC_CHANNEL_6 = 6u;
inline constexpr std::uint32_t ADC_CHANNEL_7 = 7u;
inline constexpr std::uint32_t ADC_CHANNEL_8 = 8u;
inline constexpr std::uint32_t ADC_CHANNEL_9 = 9u;
inline constexpr std::uint32_t ADC_CHANNEL_10 = 10u;
inline constexpr std::uint32_t ADC_CHANNEL_11 = 11u;
inline constexpr std::uint32_t ADC_CHANNEL_12 = 12u;
inline constexpr std::uint32_t ADC_CHANNEL_13 = 13u;
inline constexpr std::uint32_t ADC_CHANNEL_14 = 14u;
inline constexpr std::uint32_t ADC_CHANNEL_15 = 15u;
inline constexpr std::uint32_t ADC_CHANNEL_16 = 16u;
inline constexpr std::uint32_t ADC_CHANNEL_17 = 17u;
inline constexpr std::uint32_t ADC_CHANNEL_18 = 18u;
inline constexpr std::uint32_t ADC_CHANNEL_TEMPSENSOR = ADC_CHANNEL_16;  // F405/407
inline constexpr std::uint32_t ADC_CHANNEL_VREFINT = ADC_CHANNEL_17;
inline constexpr std::uint32_t ADC_CHANNEL_VBAT = ADC_CHANNEL_18;

// Sampling time in ADC clock cycles: ADC_SMPRx SMPn codes.
inline constexpr std::uint32_t ADC_SAMPLETIME_3CYCLES = 0u;
inline constexpr std::uint32_t ADC_SAMPLETIME_15CYCLES = 1u;
inline constexpr std::uint32_t ADC_SAMPLETIME_28CYCLES = 2u;
inline constexpr std::uint32_t ADC_SAMPLETIME_56CYCLES = 3u;
inline constexpr std::uint32_t ADC_SAMPLETIME_84CYCLES = 4u;
inline constexpr std::uint32_t ADC_SAMPLETIME_112CYCLES = 5u;
inline constexpr std::uint32_t ADC_SAMPLETIME_144CYCLES = 6u;
inline constexpr std::uint32_t ADC_SAMPLETIME_480CYCLES = 7u;

// Flags (ADC_SR) and interrupt sources (ADC_CR1).
inline constexpr std::uint32_t ADC_FLAG_AWD = ADC_SR_AWD;
inline constexpr std::uint32_t ADC_FLAG_EOC = ADC_SR_EOC;
inline constexpr std::uint32_t ADC_FLAG_JEOC = ADC_SR_JEOC;
inline constexpr std::uint32_t ADC_FLAG_JSTRT = ADC_SR_JSTRT;
inline constexpr std::uint32_t ADC_FLAG_STRT = ADC_SR_STRT;
inline constexpr std::uint32_t ADC_FLAG_OVR = ADC_SR_OVR;
inline constexpr std::uint32_t ADC_IT_EOC = ADC_CR1_EOCIE;
inline constexpr std::uint32_t ADC_IT_AWD = ADC_CR1_AWDIE;
inline constexpr std::uint32_t ADC_IT_JEOC = ADC_CR1_JEOCIE;
inline constexpr std::uint32_t ADC_IT_OVR = ADC_CR1_OVRIE;

extern "C" {

// Calls HAL_ADC_MspInit first while the handle is in the reset state, then applies hadc->Init
// (prescaler, resolution, alignment, scan, continuous, trigger, sequence length, EOC selection).
// Leaves the converter off: HAL_ADC_Start switches it on. HAL_ERROR for a null handle. Thread mode.
HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc);
HAL_StatusTypeDef HAL_ADC_DeInit(ADC_HandleTypeDef* hadc);
// Hooks with empty weak defaults; the firmware replaces them by name.
void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc);
void HAL_ADC_MspDeInit(ADC_HandleTypeDef* hadc);
// Puts the channel at its rank of the regular sequence with its sampling time.
HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig);
// Switches the converter on (ADON, then its stabilisation time) if it is off, clears stale flags
// and, with ADC_SOFTWARE_START, starts a regular conversion (SWSTART).
HAL_StatusTypeDef HAL_ADC_Start(ADC_HandleTypeDef* hadc);
// Stops conversions and switches the converter off.
HAL_StatusTypeDef HAL_ADC_Stop(ADC_HandleTypeDef* hadc);
// Waits for the end of conversion (ADC_SR EOC). HAL_TIMEOUT once Timeout ms have passed on the
// tick without it. Thread mode only: the time-out needs the tick.
HAL_StatusTypeDef HAL_ADC_PollForConversion(ADC_HandleTypeDef* hadc, std::uint32_t Timeout);
// The last regular result (ADC_DR); reading it clears EOC.
std::uint32_t HAL_ADC_GetValue(ADC_HandleTypeDef* hadc);
std::uint32_t HAL_ADC_GetState(ADC_HandleTypeDef* hadc);
std::uint32_t HAL_ADC_GetError(ADC_HandleTypeDef* hadc);

}  // extern "C"
