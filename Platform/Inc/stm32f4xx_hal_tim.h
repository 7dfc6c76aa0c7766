// Platform API: timers (time base with update interrupt, clock source, master mode).
#pragma once

#include <cstdint>

#include "stm32f4xx_hal_def.h"

// Time base: counter clock = timer clock / (Prescaler + 1); one period is Period + 1 counts.
struct TIM_Base_InitTypeDef {
  std::uint32_t Prescaler;          // TIMx_PSC, 0..0xFFFF
  std::uint32_t CounterMode;        // TIM_COUNTERMODE_*
  std::uint32_t Period;             // TIMx_ARR, 0..0xFFFF
  std::uint32_t ClockDivision;      // TIM_CLOCKDIVISION_*
  std::uint32_t RepetitionCounter;  // TIMx_RCR (advanced timers), 0..0xFF
  std::uint32_t AutoReloadPreload;  // TIM_AUTORELOAD_PRELOAD_*
};

struct TIM_ClockConfigTypeDef {
  std::uint32_t ClockSource;     // TIM_CLOCKSOURCE_*
  std::uint32_t ClockPolarity;   // TIM_CLOCKPOLARITY_* (external sources only)
  std::uint32_t ClockPrescaler;  // TIM_CLOCKPRESCALER_* (external sources only)
  std::uint32_t ClockFilter;     // 0..15 (external sources only)
};

struct TIM_MasterConfigTypeDef {
  std::uint32_t MasterOutputTrigger;  // TIM_TRGO_*
  std::uint32_t MasterSlaveMode;      // TIM_MASTERSLAVEMODE_*
};

enum HAL_TIM_StateTypeDef : std::uint8_t {
  HAL_TIM_STATE_RESET = 0x00u,  // not yet initialised (a zeroed handle)
  HAL_TIM_STATE_READY = 0x01u,
  HAL_TIM_STATE_BUSY = 0x02u,  // running (started)
  HAL_TIM_STATE_TIMEOUT = 0x03u,
  HAL_TIM_STATE_ERROR = 0x04u,
};

// The channel whose capture/compare event is being reported to a hook.
enum HAL_TIM_ActiveChannel : std::uint8_t {
  HAL_TIM_ACTIVE_CHANNEL_CLEARED = 0x00u,
  HAL_TIM_ACTIVE_CHANNEL_1 = 0x01u,
  HAL_TIM_ACTIVE_CHANNEL_2 = 0x02u,
  HAL_TIM_ACTIVE_CHANNEL_3 = 0x04u,
  HAL_TIM_ACTIVE_CHANNEL_4 = 0x08u,
};

// A zeroed handle is in the reset state: the first HAL_TIM_Base_Init calls HAL_TIM_Base_MspInit.
struct TIM_HandleTypeDef {
  TIM_TypeDef* Instance;
  TIM_Base_InitTypeDef Init;
  HAL_TIM_ActiveChannel Channel;
  HAL_LockTypeDef Lock;
  HAL_TIM_StateTypeDef State;
};

inline constexpr std::uint32_t TIM_COUNTERMODE_UP = 0u;
inline constexpr std::uint32_t TIM_COUNTERMODE_DOWN = TIM_CR1_DIR;
inline constexpr std::uint32_t TIM_COUNTERMODE_CENTERALIGNED1 = 0x1u << TIM_CR1_CMS_Pos;
inline constexpr std::uint32_t TIM_COUNTERMODE_CENTERALIGNED2 = 0x2u << TIM_CR1_CMS_Pos;
inline constexpr std::uint32_t TIM_COUNTERMODE_CENTERALIGNED3 = 0x3u << TIM_CR1_CMS_Pos;

inline constexpr std::uint32_t TIM_CLOCKDIVISION_DIV1 = 0u;
inline constexpr std::uint32_t TIM_CLOCKDIVISION_DIV2 = 0x1u << TIM_CR1_CKD_Pos;
inline constexpr std::uint32_t TIM_CLOCKDIVISION_DIV4 = 0x2u << TIM_CR1_CKD_Pos;

inline constexpr std::uint32_t TIM_AUTORELOAD_PRELOAD_DISABLE = 0u;
inline constexpr std::uint32_t TIM_AUTORELOAD_PRELOAD_ENABLE = TIM_CR1_ARPE;

// Clock sources. The trigger inputs are TIMx_SMCR TS codes in place; INTERNAL and ETRMODE2 are
// markers outside TS (INTERNAL is not 0: 0 is ITR0).
inline constexpr std::uint32_t TIM_CLOCKSOURCE_INTERNAL = 0x1u << TIM_SMCR_ETPS_Pos;
inline constexpr std::uint32_t TIM_CLOCKSOURCE_ETRMODE2 = 0x2u << TIM_SMCR_ETPS_Pos;
inline constexpr std::uint32_t TIM_CLOCKSOURCE_ITR0 = 0x0u << TIM_SMCR_TS_Pos;
inline constexpr std::uint32_t TIM_CLOCKSOURCE_ITR1 = 0x1u << TIM_SMCR_TS_Pos;
inline constexpr std::uint32_t TIM_CLOCKSOURCE_ITR2 = 0x2u << TIM_SMCR_TS_Pos;
inline constexpr std::uint32_t TIM_CLOCKSOURCE_ITR3 = 0x3u << TIM_SMCR_TS_Pos;
inline constexpr std::uint32_t TIM_CLOCKSOURCE_TI1ED = 0x4u << TIM_SMCR_TS_Pos;
inline constexpr std::uint32_t TIM_CLOCKSOURCE_TI1 = 0x5u << TIM_SMCR_TS_Pos;
inline constexpr std::uint32_t TIM_CLOCKSOURCE_TI2 = 0x6u << TIM_SMCR_TS_Pos;
inline constexpr std::uint32_t TIM_CLOCKSOURCE_ETRMODE1 = 0x7u << TIM_SMCR_TS_Pos;
static_assert(TIM_CLOCKSOURCE_INTERNAL == 0x1000u);

inline constexpr std::uint32_t TIM_CLOCKPOLARITY_NONINVERTED = 0u;         // ETR
inline constexpr std::uint32_t TIM_CLOCKPOLARITY_INVERTED = TIM_SMCR_ETP;  // ETR
inline constexpr std::uint32_t TIM_CLOCKPOLARITY_RISING = 0u;              // TIx
inline constexpr std::uint32_t TIM_CLOCKPOLARITY_FALLING = TIM_CCER_CC1P;  // TIx
inline constexpr std::uint32_t TIM_CLOCKPOLARITY_BOTHEDGE = TIM_CCER_CC1P | TIM_CCER_CC1NP;
inline constexpr std::uint32_t TIM_CLOCKPRESCALER_DIV1 = 0u;  // TIMx_SMCR ETPS codes in place
inline constexpr std::uint32_t TIM_CLOCKPRESCALER_DIV2 = 0x1u << TIM_SMCR_ETPS_Pos;
inline constexpr std::uint32_t TIM_CLOCKPRESCALER_DIV4 = 0x2u << TIM_SMCR_ETPS_Pos;
inline constexpr std::uint32_t TIM_CLOCKPRESCALER_DIV8 = 0x3u << TIM_SMCR_ETPS_Pos;

// Master mode: TIMx_CR2 MMS codes in place.
inline constexpr std::uint32_t TIM_TRGO_RESET = 0x0u << TIM_CR2_MMS_Pos;
inline constexpr std::uint32_t TIM_TRGO_ENABLE = 0x1u << TIM_CR2_MMS_Pos;
inline constexpr std::uint32_t TIM_TRGO_UPDATE = 0x2u << TIM_CR2_MMS_Pos;
inline constexpr std::uint32_t TIM_TRGO_OC1 = 0x3u << TIM_CR2_MMS_Pos;
inline constexpr std::uint32_t TIM_TRGO_OC1REF = 0x4u << TIM_CR2_MMS_Pos;
inline constexpr std::uint32_t TIM_TRGO_OC2REF = 0x5u << TIM_CR2_MMS_Pos;
inline constexpr std::uint32_t TIM_TRGO_OC3REF = 0x6u << TIM_CR2_MMS_Pos;
inline constexpr std::uint32_t TIM_TRGO_OC4REF = 0x7u << TIM_CR2_MMS_Pos;
inline constexpr std::uint32_t TIM_MASTERSLAVEMODE_DISABLE = 0u;
inline constexpr std::uint32_t TIM_MASTERSLAVEMODE_ENABLE = TIM_SMCR_MSM;

inline constexpr std::uint32_t TIM_CHANNEL_1 = 0x00u;
inline constexpr std::uint32_t TIM_CHANNEL_2 = 0x04u;
inline constexpr std::uint32_t TIM_CHANNEL_3 = 0x08u;
inline constexpr std::uint32_t TIM_CHANNEL_4 = 0x0Cu;
inline constexpr std::uint32_t TIM_CHANNEL_ALL = 0x3Cu;

// Interrupt sources (TIMx_DIER) and their flags (TIMx_SR).
inline constexpr std::uint32_t TIM_IT_UPDATE = TIM_DIER_UIE;
inline constexpr std::uint32_t TIM_IT_CC1 = TIM_DIER_CC1IE;
inline constexpr std::uint32_t TIM_IT_CC2 = TIM_DIER_CC2IE;
inline constexpr std::uint32_t TIM_IT_CC3 = TIM_DIER_CC3IE;
inline constexpr std::uint32_t TIM_IT_CC4 = TIM_DIER_CC4IE;
inline constexpr std::uint32_t TIM_IT_COM = TIM_DIER_COMIE;
inline constexpr std::uint32_t TIM_IT_TRIGGER = TIM_DIER_TIE;
inline constexpr std::uint32_t TIM_IT_BREAK = TIM_DIER_BIE;
inline constexpr std::uint32_t TIM_FLAG_UPDATE = TIM_SR_UIF;
inline constexpr std::uint32_t TIM_FLAG_CC1 = TIM_SR_CC1IF;
inline constexpr std::uint32_t TIM_FLAG_CC2 = TIM_SR_CC2IF;
inline constexpr std::uint32_t TIM_FLAG_CC3 = TIM_SR_CC3IF;
inline constexpr std::uint32_t TIM_FLAG_CC4 = TIM_SR_CC4IF;
inline constexpr std::uint32_t TIM_FLAG_COM = TIM_SR_COMIF;
inline constexpr std::uint32_t TIM_FLAG_TRIGGER = TIM_SR_TIF;
inline constexpr std::uint32_t TIM_FLAG_BREAK = TIM_SR_BIF;
inline constexpr std::uint32_t TIM_FLAG_CC1OF = TIM_SR_CC1OF;
inline constexpr std::uint32_t TIM_FLAG_CC2OF = TIM_SR_CC2OF;
inline constexpr std::uint32_t TIM_FLAG_CC3OF = TIM_SR_CC3OF;
inline constexpr std::uint32_t TIM_FLAG_CC4OF = TIM_SR_CC4OF;
inline constexpr std::uint32_t TIM_EVENTSOURCE_UPDATE = TIM_EGR_UG;

// Flag access. TIMx_SR flags are rc_w0: clearing writes 0 to the flags named and 1 to all
// others, which leaves them as they are, so no read-modify-write (and no lost flag) is needed.
#define __HAL_TIM_GET_FLAG(__HANDLE__, __FLAG__) \
  ((static_cast<std::uint32_t>((__HANDLE__)->Instance->SR) & (__FLAG__)) == (__FLAG__))
#define __HAL_TIM_CLEAR_FLAG(__HANDLE__, __FLAG__) ((__HANDLE__)->Instance->SR = ~static_cast<std::uint32_t>(__FLAG__))
#define __HAL_TIM_CLEAR_IT(__HANDLE__, __INTERRUPT__) __HAL_TIM_CLEAR_FLAG(__HANDLE__, __INTERRUPT__)
#define __HAL_TIM_GET_IT_SOURCE(__HANDLE__, __INTERRUPT__) \
  ((static_cast<std::uint32_t>((__HANDLE__)->Instance->DIER) & (__INTERRUPT__)) == (__INTERRUPT__))
#define __HAL_TIM_GET_COUNTER(__HANDLE__) (static_cast<std::uint32_t>((__HANDLE__)->Instance->CNT))
#define __HAL_TIM_SET_COUNTER(__HANDLE__, __COUNTER__) ((__HANDLE__)->Instance->CNT = (__COUNTER__))
#define __HAL_TIM_GET_AUTORELOAD(__HANDLE__) (static_cast<std::uint32_t>((__HANDLE__)->Instance->ARR))

extern "C" {

// Loads prescaler, period and repetition counter by a forced update (EGR UG) with the counter
// stopped, and leaves no update flag set (UG sets UIF), so that the first start runs a full
// period before its update interrupt. Calls HAL_TIM_Base_MspInit first while the handle is
// in the reset state. HAL_ERROR for a null handle. Thread mode.
HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_Base_DeInit(TIM_HandleTypeDef* htim);
// Hooks with empty weak defaults; the firmware replaces them by name.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim);
void HAL_TIM_Base_MspDeInit(TIM_HandleTypeDef* htim);

// Start and stop the counter (CR1 CEN), with or without the update interrupt (DIER UIE). A stop
// halts counter and prescaler where they stand; a later start continues from there. Callable
// from interrupt handlers; none of them waits.
HAL_StatusTypeDef HAL_TIM_Base_Start(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_Base_Stop(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim);
HAL_StatusTypeDef HAL_TIM_Base_Stop_IT(TIM_HandleTypeDef* htim);
HAL_TIM_StateTypeDef HAL_TIM_Base_GetState(TIM_HandleTypeDef* htim);

HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef* htim, TIM_ClockConfigTypeDef* sClockSourceConfig);
HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* sMasterConfig);

// From the timer's interrupt handlers. Examines capture/compare 1..4, update, break, trigger and
// commutation, in this order; for each event whose flag and interrupt enable are both set it
// clears the flag and calls the matching hook. Handler mode.
void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim);

// Hooks with empty weak defaults. Capture/compare events call IC_CaptureCallback when the channel
// is an input, otherwise OC_DelayElapsedCallback then PWM_PulseFinishedCallback.
void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_OC_DelayElapsedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_IC_CaptureCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_PWM_PulseFinishedCallback(TIM_HandleTypeDef* htim);
void HAL_TIM_TriggerCallback(TIM_HandleTypeDef* htim);
void HAL_TIMEx_CommutCallback(TIM_HandleTypeDef* htim);
void HAL_TIMEx_BreakCallback(TIM_HandleTypeDef* htim);

}  // extern "C"
