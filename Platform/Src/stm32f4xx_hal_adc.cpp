// Platform driver: ADC regular conversions started by software and polled (RM0090 section 13).
#include "stm32f4xx_hal.h"

#include "platform_port.h"

namespace {

// The converter's power-up time tSTAB after ADON (datasheet: a few microseconds); a conversion
// started earlier would not be accurate.
constexpr std::uint32_t kStabilisationUs = 3u;

// HAL_MAX_DELAY still ends: far longer than any regular sequence takes (16 conversions of 480 + 12
// ADC clocks at PCLK2 / 16 / 8 from a 16 MHz HCLK are 63 ms), so only a converter that never
// ends its conversion reaches it.
constexpr std::uint32_t kMaxDelayBoundMs = 1000u;

constexpr std::uint32_t kMaxChannel = 18u;
constexpr std::uint32_t kMaxRank = 16u;
constexpr std::uint32_t kMaxSamplingCode = 7u;
constexpr std::uint32_t kSmpBits = 3u;         // ADC_SMPRx: three bits per channel
constexpr std::uint32_t kSqBits = 5u;          // ADC_SQRx: five bits per rank
constexpr std::uint32_t kSmpr2Channels = 10u;  // channels 0 ... 9 in SMPR2, 10 ... 18 in SMPR1
constexpr std::uint32_t kRanksPerSqr = 6u;     // SQ1 ... SQ6 in SQR3, SQ7 ... SQ12 in SQR2
static_assert(ADC_SMPR2_SMP1_Pos == kSmpBits && ADC_SMPR1_SMP11_Pos == kSmpBits);
static_assert(ADC_SQR3_SQ2_Pos == kSqBits && ADC_SQR2_SQ8_Pos == kSqBits && ADC_SQR1_SQ14_Pos == kSqBits);

bool lock(ADC_HandleTypeDef* hadc) {
  if (hadc->Lock == HAL_LOCKED) return false;
  hadc->Lock = HAL_LOCKED;
  return true;
}
void unlock(ADC_HandleTypeDef* hadc) { hadc->Lock = HAL_UNLOCKED; }

// Waits tSTAB by reading the converter's status register: every read takes at least one core
// cycle on the chip and on the simulated board, so this many reads take at least tSTAB. A counted
// delay, not a wait for a condition: an idle hint here would let the simulated clock jump to its
// next event (up to a tick away) and stretch three microseconds into milliseconds.
void wait_stabilisation(ADC_TypeDef* adc) {
  const std::uint32_t reads = kStabilisationUs * (SystemCoreClock / 1'000'000u);
  for (std::uint32_t i = 0; i < reads; ++i) {
    (void)static_cast<std::uint32_t>(adc->SR);
  }
}

}  // namespace

extern "C" {

__attribute__((weak)) void HAL_ADC_MspInit(ADC_HandleTypeDef* hadc) { UNUSED(hadc); }
__attribute__((weak)) void HAL_ADC_MspDeInit(ADC_HandleTypeDef* hadc) { UNUSED(hadc); }

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc) {
  if (hadc == nullptr || hadc->Instance == nullptr) return HAL_ERROR;
  if (hadc->State == HAL_ADC_STATE_RESET) {
    hadc->ErrorCode = HAL_ADC_ERROR_NONE;
    hadc->Lock = HAL_UNLOCKED;
    HAL_ADC_MspInit(hadc);  // clocks and pins first: the registers below need the ADC clock
  }
  const ADC_InitTypeDef& init = hadc->Init;
  const bool discontinuous = init.DiscontinuousConvMode == ENABLE;
  if (init.NbrOfConversion < 1u || init.NbrOfConversion > kMaxRank ||
      (discontinuous && (init.NbrOfDiscConversion < 1u || init.NbrOfDiscConversion > 8u))) {
    hadc->State = HAL_ADC_STATE_ERROR_CONFIG;
    return HAL_ERROR;
  }
  hadc->State = HAL_ADC_STATE_BUSY_INTERNAL;
  ADC_TypeDef* adc = hadc->Instance;

  // The prescaler is common to the three converters.
  platform::modify_bits(ADC123_COMMON->CCR, ADC_CCR_ADCPRE_Msk, init.ClockPrescaler & ADC_CCR_ADCPRE_Msk);

  std::uint32_t cr1 = 0u;
  if (init.ScanConvMode == ENABLE) cr1 = cr1 | ADC_CR1_SCAN;
  cr1 = cr1 | (init.Resolution & ADC_CR1_RES_Msk);
  if (discontinuous) cr1 = cr1 | ADC_CR1_DISCEN | ((init.NbrOfDiscConversion - 1u) << ADC_CR1_DISCNUM_Pos);
  platform::modify_bits(adc->CR1, ADC_CR1_SCAN | ADC_CR1_RES_Msk | ADC_CR1_DISCEN | ADC_CR1_DISCNUM_Msk, cr1);

  std::uint32_t cr2 = init.DataAlign & ADC_CR2_ALIGN;
  if (init.ExternalTrigConv != ADC_SOFTWARE_START) {
    cr2 = cr2 | (init.ExternalTrigConv & ADC_CR2_EXTSEL_Msk) | (init.ExternalTrigConvEdge & ADC_CR2_EXTEN_Msk);
  }
  if (init.ContinuousConvMode == ENABLE) cr2 = cr2 | ADC_CR2_CONT;
  if (init.DMAContinuousRequests == ENABLE) cr2 = cr2 | ADC_CR2_DDS;
  if (init.EOCSelection == ADC_EOC_SINGLE_CONV) cr2 = cr2 | ADC_CR2_EOCS;
  platform::modify_bits(
      adc->CR2, ADC_CR2_ALIGN | ADC_CR2_EXTSEL_Msk | ADC_CR2_EXTEN_Msk | ADC_CR2_CONT | ADC_CR2_DDS | ADC_CR2_EOCS,
      cr2);

  platform::modify_bits(adc->SQR1, ADC_SQR1_L_Msk, (init.NbrOfConversion - 1u) << ADC_SQR1_L_Pos);

  hadc->ErrorCode = HAL_ADC_ERROR_NONE;
  hadc->State = HAL_ADC_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_DeInit(ADC_HandleTypeDef* hadc) {
  if (hadc == nullptr || hadc->Instance == nullptr) return HAL_ERROR;
  platform::clear_bits(hadc->Instance->CR2, ADC_CR2_ADON);
  HAL_ADC_MspDeInit(hadc);
  hadc->ErrorCode = HAL_ADC_ERROR_NONE;
  hadc->State = HAL_ADC_STATE_RESET;
  unlock(hadc);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig) {
  if (hadc == nullptr || hadc->Instance == nullptr || sConfig == nullptr) return HAL_ERROR;
  const std::uint32_t channel = sConfig->Channel;
  const std::uint32_t rank = sConfig->Rank;
  if (channel > kMaxChannel || rank < 1u || rank > kMaxRank || sConfig->SamplingTime > kMaxSamplingCode) {
    hadc->State = hadc->State | HAL_ADC_STATE_ERROR_CONFIG;
    return HAL_ERROR;
  }
  if (!lock(hadc)) return HAL_BUSY;
  ADC_TypeDef* adc = hadc->Instance;

  const std::uint32_t field = (1u << kSmpBits) - 1u;
  if (channel < kSmpr2Channels) {
    const std::uint32_t shift = kSmpBits * channel;
    platform::modify_bits(adc->SMPR2, field << shift, sConfig->SamplingTime << shift);
  } else {
    const std::uint32_t shift = kSmpBits * (channel - kSmpr2Channels);
    platform::modify_bits(adc->SMPR1, field << shift, sConfig->SamplingTime << shift);
  }

  const std::uint32_t sq = (1u << kSqBits) - 1u;
  const std::uint32_t index = rank - 1u;
  const std::uint32_t shift = kSqBits * (index % kRanksPerSqr);
  if (index < kRanksPerSqr) {
    platform::modify_bits(adc->SQR3, sq << shift, channel << shift);
  } else if (index < 2u * kRanksPerSqr) {
    platform::modify_bits(adc->SQR2, sq << shift, channel << shift);
  } else {
    platform::modify_bits(adc->SQR1, sq << shift, channel << shift);
  }

  // The internal channels need their source switched on in the common block.
  if (channel == ADC_CHANNEL_TEMPSENSOR || channel == ADC_CHANNEL_VREFINT) {
    platform::set_bits(ADC123_COMMON->CCR, ADC_CCR_TSVREFE);
  } else if (channel == ADC_CHANNEL_VBAT) {
    platform::set_bits(ADC123_COMMON->CCR, ADC_CCR_VBATE);
  }
  unlock(hadc);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_Start(ADC_HandleTypeDef* hadc) {
  if (hadc == nullptr || hadc->Instance == nullptr) return HAL_ERROR;
  if (!lock(hadc)) return HAL_BUSY;
  ADC_TypeDef* adc = hadc->Instance;

  const std::uint32_t cr2 = adc->CR2;
  if ((cr2 & ADC_CR2_ADON) == 0u) {
    adc->CR2 = cr2 | ADC_CR2_ADON;
    wait_stabilisation(adc);
  }

  hadc->State =
      (hadc->State & ~(HAL_ADC_STATE_READY | HAL_ADC_STATE_REG_EOC | HAL_ADC_STATE_REG_OVR)) | HAL_ADC_STATE_REG_BUSY;
  hadc->ErrorCode = HAL_ADC_ERROR_NONE;
  // Stale end-of-conversion and overrun flags from an earlier conversion go first (rc_w0: the
  // zeros clear, the ones leave the other flags), so that the wait sees this conversion only.
  adc->SR = ~(ADC_SR_EOC | ADC_SR_OVR);

  const std::uint32_t control = adc->CR2;
  if ((control & ADC_CR2_EXTEN_Msk) == 0u) adc->CR2 = control | ADC_CR2_SWSTART;
  unlock(hadc);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_Stop(ADC_HandleTypeDef* hadc) {
  if (hadc == nullptr || hadc->Instance == nullptr) return HAL_ERROR;
  if (!lock(hadc)) return HAL_BUSY;
  platform::clear_bits(hadc->Instance->CR2, ADC_CR2_ADON);
  hadc->State = (hadc->State & ~(HAL_ADC_STATE_REG_BUSY | HAL_ADC_STATE_INJ_BUSY)) | HAL_ADC_STATE_READY;
  unlock(hadc);
  return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_PollForConversion(ADC_HandleTypeDef* hadc, std::uint32_t Timeout) {
  if (hadc == nullptr || hadc->Instance == nullptr) return HAL_ERROR;
  ADC_TypeDef* adc = hadc->Instance;
  const std::uint32_t limit = Timeout == HAL_MAX_DELAY ? kMaxDelayBoundMs : Timeout;
  const std::uint32_t start = HAL_GetTick();
  // More than `limit` ticks since the start: at least `limit` whole milliseconds, whatever the
  // phase of the tick when the wait began.
  while ((adc->SR & ADC_SR_EOC) == 0u) {
    if (limit == 0u || (HAL_GetTick() - start) > limit) {
      // The conversion may have ended during the last idle moment.
      if ((adc->SR & ADC_SR_EOC) != 0u) break;
      hadc->State = hadc->State | HAL_ADC_STATE_TIMEOUT;
      return HAL_TIMEOUT;
    }
    platform::idle_hint();
  }

  // STRT is only cleared by software; EOC stays set until the result is read from DR.
  adc->SR = ~ADC_SR_STRT;
  std::uint32_t state = hadc->State | HAL_ADC_STATE_REG_EOC;
  const std::uint32_t cr2 = adc->CR2;
  const std::uint32_t length = ((adc->SQR1 & ADC_SQR1_L_Msk) >> ADC_SQR1_L_Pos) + 1u;
  const bool sequence_over = length == 1u || (cr2 & ADC_CR2_EOCS) == 0u;
  if ((cr2 & (ADC_CR2_EXTEN_Msk | ADC_CR2_CONT)) == 0u && sequence_over) {
    state = (state & ~HAL_ADC_STATE_REG_BUSY) | HAL_ADC_STATE_READY;
  }
  hadc->State = state;
  return HAL_OK;
}

std::uint32_t HAL_ADC_GetValue(ADC_HandleTypeDef* hadc) { return hadc->Instance->DR; }

std::uint32_t HAL_ADC_GetState(ADC_HandleTypeDef* hadc) { return hadc->State; }

std::uint32_t HAL_ADC_GetError(ADC_HandleTypeDef* hadc) { return hadc->ErrorCode; }

}  // extern "C"
