// Timers: the time base with its update interrupt, the clock source, the interrupt dispatch to
// the hooks, and the weak default hooks. Written for the advanced-control timers TIM1 and TIM8,
// the timers of our register map. None of these functions waits.
#include "stm32f4xx_hal.h"

#include "platform_port.h"

namespace {

constexpr std::uint32_t kCounterModeBits = TIM_CR1_DIR | TIM_CR1_CMS;

// Channels whose output or capture may still rely on the counter: a stop leaves the counter
// running while any of them is enabled (CCER CCxE, and CCxNE of the complementary outputs).
constexpr std::uint32_t kChannelEnables =
    TIM_CCER_CC1E | TIM_CCER_CC2E | TIM_CCER_CC3E | TIM_CCER_CC4E | TIM_CCER_CC1NE | TIM_CCER_CC2NE | TIM_CCER_CC3NE;

// SMCR SMS codes (RM0090 14.4.3).
constexpr std::uint32_t kSmsTriggerMode = 0x6u << TIM_SMCR_SMS_Pos;     // a trigger sets CEN
constexpr std::uint32_t kSmsExternalClock1 = 0x7u << TIM_SMCR_SMS_Pos;  // count the edges of TRGI
// CCMR1 input view (RM0090 14.4.7): CC1S/CC2S = 01 maps the channel on its own input; IC1F and
// IC2F are the input filters.
constexpr std::uint32_t kCc1sTi1 = 0x1u << TIM_CCMR1_CC1S_Pos;
constexpr std::uint32_t kCc2sTi2 = 0x1u << TIM_CCMR1_CC2S_Pos;
constexpr std::uint32_t kIc1fPos = 4u, kIc2fPos = 12u;
constexpr std::uint32_t kFilterMax = 0xFu;

bool is_timer(const TIM_TypeDef* tim) { return tim == TIM1 || tim == TIM8; }

bool valid_base_init(const TIM_Base_InitTypeDef& init) {
  const bool mode_ok = init.CounterMode == TIM_COUNTERMODE_UP || init.CounterMode == TIM_COUNTERMODE_DOWN ||
                       init.CounterMode == TIM_COUNTERMODE_CENTERALIGNED1 ||
                       init.CounterMode == TIM_COUNTERMODE_CENTERALIGNED2 ||
                       init.CounterMode == TIM_COUNTERMODE_CENTERALIGNED3;
  const bool division_ok = init.ClockDivision == TIM_CLOCKDIVISION_DIV1 ||
                           init.ClockDivision == TIM_CLOCKDIVISION_DIV2 ||
                           init.ClockDivision == TIM_CLOCKDIVISION_DIV4;
  const bool preload_ok = init.AutoReloadPreload == TIM_AUTORELOAD_PRELOAD_DISABLE ||
                          init.AutoReloadPreload == TIM_AUTORELOAD_PRELOAD_ENABLE;
  // PSC and ARR are 16 bits, RCR 8; an auto-reload value of 0 would block the counter.
  return mode_ok && division_ok && preload_ok && init.Prescaler <= TIM_PSC_PSC_Msk && init.Period != 0u &&
         init.Period <= TIM_ARR_ARR_Msk && init.RepetitionCounter <= TIM_RCR_REP_Msk;
}

void base_set_config(TIM_TypeDef* tim, const TIM_Base_InitTypeDef& init) {
  std::uint32_t cr1 = tim->CR1;
  cr1 = (cr1 & ~(kCounterModeBits | TIM_CR1_CKD | TIM_CR1_ARPE)) | init.CounterMode | init.ClockDivision |
        init.AutoReloadPreload;
  tim->CR1 = cr1;
  tim->ARR = init.Period;
  tim->PSC = init.Prescaler;
  tim->RCR = init.RepetitionCounter;
  // PSC and RCR (and ARR under preload) are preloaded and would take effect only at the end of
  // the first period: a forced update event loads them now, while the counter is stopped. It
  // also clears the counter and the prescaler counter.
  tim->EGR = TIM_EGR_UG;
  // With URS clear the forced update also sets UIF. Left set, it would raise the update
  // interrupt the moment HAL_TIM_Base_Start_IT enables UIE, and the first period would end at
  // once instead of after Period + 1 counts. SR is rc_w0: writing ~UIF clears UIF alone.
  tim->SR = ~TIM_SR_UIF;
}

// Stops the counter unless a channel still uses it.
void disable_counter(TIM_TypeDef* tim) {
  if ((tim->CCER & kChannelEnables) != 0u) return;
  platform::clear_bits(tim->CR1, TIM_CR1_CEN);
}

// Starts the counter, unless the slave controller is in trigger mode: then the trigger sets CEN.
void enable_counter(TIM_TypeDef* tim) {
  if ((tim->SMCR & TIM_SMCR_SMS) == kSmsTriggerMode) return;
  platform::set_bits(tim->CR1, TIM_CR1_CEN);
}

bool valid_etr(const TIM_ClockConfigTypeDef& c) {
  const bool polarity_ok =
      c.ClockPolarity == TIM_CLOCKPOLARITY_NONINVERTED || c.ClockPolarity == TIM_CLOCKPOLARITY_INVERTED;
  const bool prescaler_ok = c.ClockPrescaler == TIM_CLOCKPRESCALER_DIV1 ||
                            c.ClockPrescaler == TIM_CLOCKPRESCALER_DIV2 ||
                            c.ClockPrescaler == TIM_CLOCKPRESCALER_DIV4 || c.ClockPrescaler == TIM_CLOCKPRESCALER_DIV8;
  return polarity_ok && prescaler_ok && c.ClockFilter <= kFilterMax;
}

bool valid_ti(const TIM_ClockConfigTypeDef& c) {
  const bool polarity_ok = c.ClockPolarity == TIM_CLOCKPOLARITY_RISING ||
                           c.ClockPolarity == TIM_CLOCKPOLARITY_FALLING ||
                           c.ClockPolarity == TIM_CLOCKPOLARITY_BOTHEDGE;
  return polarity_ok && c.ClockFilter <= kFilterMax;
}

// SMCR bits of the external trigger input: prescaler, filter, polarity.
std::uint32_t etr_bits(const TIM_ClockConfigTypeDef& c) {
  return c.ClockPrescaler | (c.ClockFilter << TIM_SMCR_ETF_Pos) | c.ClockPolarity;
}

// Channel 1 (or 2) as an input on its own pin, with filter and edge polarity; the channel is
// disabled while it is changed (CCxS is writable only then).
void configure_clock_input(TIM_TypeDef* tim, int channel, const TIM_ClockConfigTypeDef& c) {
  const std::uint32_t shift = channel == 1 ? 0u : TIM_CCER_CC2E_Pos;  // CC2 bits sit 4 above CC1's
  const std::uint32_t enable = TIM_CCER_CC1E << shift;
  const std::uint32_t polarity_bits = (TIM_CCER_CC1P | TIM_CCER_CC1NP) << shift;
  std::uint32_t ccer = tim->CCER;
  ccer = ccer & ~enable;
  tim->CCER = ccer;
  std::uint32_t ccmr1 = tim->CCMR1;
  if (channel == 1) {
    ccmr1 = (ccmr1 & ~(TIM_CCMR1_CC1S | (kFilterMax << kIc1fPos))) | kCc1sTi1 | (c.ClockFilter << kIc1fPos);
  } else {
    ccmr1 = (ccmr1 & ~(TIM_CCMR1_CC2S | (kFilterMax << kIc2fPos))) | kCc2sTi2 | (c.ClockFilter << kIc2fPos);
  }
  tim->CCMR1 = ccmr1;
  ccer = (ccer & ~polarity_bits) | (c.ClockPolarity << shift) | enable;
  tim->CCER = ccer;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef* htim) {
  if (htim == nullptr || !is_timer(htim->Instance) || !valid_base_init(htim->Init)) return HAL_ERROR;
  if (htim->State == HAL_TIM_STATE_RESET) {
    htim->Lock = HAL_UNLOCKED;
    HAL_TIM_Base_MspInit(htim);  // clock, pins and interrupt lines: the timer's registers are live after it
  }
  htim->State = HAL_TIM_STATE_BUSY;
  base_set_config(htim->Instance, htim->Init);
  htim->Channel = HAL_TIM_ACTIVE_CHANNEL_CLEARED;
  htim->State = HAL_TIM_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_DeInit(TIM_HandleTypeDef* htim) {
  if (htim == nullptr || !is_timer(htim->Instance)) return HAL_ERROR;
  htim->State = HAL_TIM_STATE_BUSY;
  disable_counter(htim->Instance);
  HAL_TIM_Base_MspDeInit(htim);
  htim->State = HAL_TIM_STATE_RESET;
  htim->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Start(TIM_HandleTypeDef* htim) {
  if (htim == nullptr || htim->State != HAL_TIM_STATE_READY) return HAL_ERROR;
  htim->State = HAL_TIM_STATE_BUSY;
  enable_counter(htim->Instance);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Stop(TIM_HandleTypeDef* htim) {
  if (htim == nullptr) return HAL_ERROR;
  disable_counter(htim->Instance);
  htim->State = HAL_TIM_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef* htim) {
  if (htim == nullptr || htim->State != HAL_TIM_STATE_READY) return HAL_ERROR;
  htim->State = HAL_TIM_STATE_BUSY;
  // The interrupt is enabled before the counter starts, so that no update can be missed.
  platform::set_bits(htim->Instance->DIER, TIM_DIER_UIE);
  enable_counter(htim->Instance);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Stop_IT(TIM_HandleTypeDef* htim) {
  if (htim == nullptr) return HAL_ERROR;
  platform::clear_bits(htim->Instance->DIER, TIM_DIER_UIE);
  disable_counter(htim->Instance);
  htim->State = HAL_TIM_STATE_READY;
  return HAL_OK;
}

HAL_TIM_StateTypeDef HAL_TIM_Base_GetState(TIM_HandleTypeDef* htim) { return htim->State; }

HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef* htim, TIM_ClockConfigTypeDef* sClockSourceConfig) {
  if (htim == nullptr || sClockSourceConfig == nullptr || !is_timer(htim->Instance)) return HAL_ERROR;
  const TIM_ClockConfigTypeDef& c = *sClockSourceConfig;
  TIM_TypeDef* tim = htim->Instance;

  // SMCR without the clock-source fields (MSM stays): SMS = 000 is the internal clock.
  std::uint32_t smcr = 0;
  int input_channel = 0;
  switch (c.ClockSource) {
    case TIM_CLOCKSOURCE_INTERNAL: break;
    case TIM_CLOCKSOURCE_ITR0:
    case TIM_CLOCKSOURCE_ITR1:
    case TIM_CLOCKSOURCE_ITR2:
    case TIM_CLOCKSOURCE_ITR3: smcr = c.ClockSource | kSmsExternalClock1; break;
    case TIM_CLOCKSOURCE_ETRMODE1:
      if (!valid_etr(c)) return HAL_ERROR;
      smcr = etr_bits(c) | TIM_CLOCKSOURCE_ETRMODE1 | kSmsExternalClock1;  // TS = ETRF
      break;
    case TIM_CLOCKSOURCE_ETRMODE2:
      if (!valid_etr(c)) return HAL_ERROR;
      smcr = etr_bits(c) | TIM_SMCR_ECE;
      break;
    case TIM_CLOCKSOURCE_TI1ED:
    case TIM_CLOCKSOURCE_TI1:
    case TIM_CLOCKSOURCE_TI2:
      if (!valid_ti(c)) return HAL_ERROR;
      input_channel = c.ClockSource == TIM_CLOCKSOURCE_TI2 ? 2 : 1;
      smcr = c.ClockSource | kSmsExternalClock1;
      break;
    default: return HAL_ERROR;
  }

  if (htim->Lock == HAL_LOCKED) return HAL_BUSY;
  htim->Lock = HAL_LOCKED;
  htim->State = HAL_TIM_STATE_BUSY;
  if (input_channel != 0) configure_clock_input(tim, input_channel, c);
  constexpr std::uint32_t kSourceBits =
      TIM_SMCR_SMS | TIM_SMCR_TS | TIM_SMCR_ETF | TIM_SMCR_ETPS | TIM_SMCR_ECE | TIM_SMCR_ETP;
  const std::uint32_t old = tim->SMCR;
  tim->SMCR = (old & ~kSourceBits) | smcr;
  htim->State = HAL_TIM_STATE_READY;
  htim->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef* htim,
                                                        TIM_MasterConfigTypeDef* sMasterConfig) {
  if (htim == nullptr || sMasterConfig == nullptr || !is_timer(htim->Instance)) return HAL_ERROR;
  const TIM_MasterConfigTypeDef& m = *sMasterConfig;
  if ((m.MasterOutputTrigger & ~TIM_CR2_MMS) != 0u) return HAL_ERROR;
  if (m.MasterSlaveMode != TIM_MASTERSLAVEMODE_DISABLE && m.MasterSlaveMode != TIM_MASTERSLAVEMODE_ENABLE)
    return HAL_ERROR;
  if (htim->Lock == HAL_LOCKED) return HAL_BUSY;
  htim->Lock = HAL_LOCKED;
  htim->State = HAL_TIM_STATE_BUSY;
  TIM_TypeDef* tim = htim->Instance;
  platform::modify_bits(tim->CR2, TIM_CR2_MMS, m.MasterOutputTrigger);
  platform::modify_bits(tim->SMCR, TIM_SMCR_MSM, m.MasterSlaveMode);
  htim->State = HAL_TIM_STATE_READY;
  htim->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

void HAL_TIM_IRQHandler(TIM_HandleTypeDef* htim) {
  TIM_TypeDef* tim = htim->Instance;
  // One read of each: a flag that sets while a hook runs keeps its line up and is served by the
  // next entry of the handler, so none is lost.
  const std::uint32_t flags = tim->SR;
  const std::uint32_t enables = tim->DIER;
  const auto pending = [&](std::uint32_t flag) { return (flags & flag) != 0u && (enables & flag) != 0u; };

  struct CaptureCompare {
    std::uint32_t flag;
    HAL_TIM_ActiveChannel channel;
  };
  static constexpr CaptureCompare kChannels[] = {
      {TIM_SR_CC1IF, HAL_TIM_ACTIVE_CHANNEL_1},
      {TIM_SR_CC2IF, HAL_TIM_ACTIVE_CHANNEL_2},
      {TIM_SR_CC3IF, HAL_TIM_ACTIVE_CHANNEL_3},
      {TIM_SR_CC4IF, HAL_TIM_ACTIVE_CHANNEL_4},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const CaptureCompare& cc = kChannels[i];
    if (!pending(cc.flag)) continue;
    // The flag is cleared before the hook, so that an event during the hook is not lost.
    tim->SR = ~cc.flag;
    htim->Channel = cc.channel;
    const std::uint32_t ccmr = i < 2 ? static_cast<std::uint32_t>(tim->CCMR1) : static_cast<std::uint32_t>(tim->CCMR2);
    const std::uint32_t ccxs = (i % 2 == 0) ? TIM_CCMR1_CC1S : TIM_CCMR1_CC2S;  // same places in CCMR2
    if ((ccmr & ccxs) != 0u) {
      HAL_TIM_IC_CaptureCallback(htim);
    } else {
      HAL_TIM_OC_DelayElapsedCallback(htim);
      HAL_TIM_PWM_PulseFinishedCallback(htim);
    }
    htim->Channel = HAL_TIM_ACTIVE_CHANNEL_CLEARED;
  }
  if (pending(TIM_SR_UIF)) {
    tim->SR = ~TIM_SR_UIF;
    HAL_TIM_PeriodElapsedCallback(htim);
  }
  if (pending(TIM_SR_BIF)) {
    tim->SR = ~TIM_SR_BIF;
    HAL_TIMEx_BreakCallback(htim);
  }
  if (pending(TIM_SR_TIF)) {
    tim->SR = ~TIM_SR_TIF;
    HAL_TIM_TriggerCallback(htim);
  }
  if (pending(TIM_SR_COMIF)) {
    tim->SR = ~TIM_SR_COMIF;
    HAL_TIMEx_CommutCallback(htim);
  }
}

__attribute__((weak)) void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* htim) { UNUSED(htim); }
__attribute__((weak)) void HAL_TIM_Base_MspDeInit(TIM_HandleTypeDef* htim) { UNUSED(htim); }
__attribute__((weak)) void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* htim) { UNUSED(htim); }
__attribute__((weak)) void HAL_TIM_OC_DelayElapsedCallback(TIM_HandleTypeDef* htim) { UNUSED(htim); }
__attribute__((weak)) void HAL_TIM_IC_CaptureCallback(TIM_HandleTypeDef* htim) { UNUSED(htim); }
__attribute__((weak)) void HAL_TIM_PWM_PulseFinishedCallback(TIM_HandleTypeDef* htim) { UNUSED(htim); }
__attribute__((weak)) void HAL_TIM_TriggerCallback(TIM_HandleTypeDef* htim) { UNUSED(htim); }
__attribute__((weak)) void HAL_TIMEx_CommutCallback(TIM_HandleTypeDef* htim) { UNUSED(htim); }
__attribute__((weak)) void HAL_TIMEx_BreakCallback(TIM_HandleTypeDef* htim) { UNUSED(htim); }

}  // extern "C"
