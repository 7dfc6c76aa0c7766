// Reset and clock control driver (RM0090 section 7): oscillators, the system clock switch, the
// bus prescalers and the flash wait states that go with them.
//
// Every wait for a ready flag is bounded twice: by its time-out on the tick (HAL_TIMEOUT), and by
// a count of polls that no tick-driven wait can reach (one poll per HCLK cycle of the time-out),
// so that a wait still ends when the tick does not run yet.
#include "stm32f4xx_hal.h"

#include "platform_port.h"

namespace {

// Time-outs in ms.
constexpr std::uint32_t kHsiTimeoutMs = 2;
constexpr std::uint32_t kLsiTimeoutMs = 2;
constexpr std::uint32_t kPllTimeoutMs = 2;
constexpr std::uint32_t kDbpTimeoutMs = 2;
constexpr std::uint32_t kClockSwitchTimeoutMs = 5000;

constexpr std::uint32_t kPllcfgrFields =
    RCC_PLLCFGR_PLLM_Msk | RCC_PLLCFGR_PLLN_Msk | RCC_PLLCFGR_PLLP_Msk | RCC_PLLCFGR_PLLSRC | RCC_PLLCFGR_PLLQ_Msk;

// Waits until `(reg & mask) == want`. HAL_OK, or HAL_TIMEOUT after `timeout_ms` on the tick or
// after the poll bound.
HAL_StatusTypeDef wait_for(const platform::Reg& reg, std::uint32_t mask, std::uint32_t want,
                           std::uint32_t timeout_ms) {
  const std::uint32_t start = HAL_GetTick();
  const std::uint32_t hclk_khz = (SystemCoreClock > HSI_VALUE ? SystemCoreClock : HSI_VALUE) / 1000u;
  const std::uint64_t max_polls = std::uint64_t{timeout_ms} * hclk_khz + 1u;
  for (std::uint64_t polls = 0; polls < max_polls; ++polls) {
    const std::uint32_t value = reg;
    if ((value & mask) == want) return HAL_OK;
    if (HAL_GetTick() - start > timeout_ms) return HAL_TIMEOUT;
    platform::idle_hint();
  }
  return HAL_TIMEOUT;
}

std::uint32_t sysclk_source() { return __HAL_RCC_GET_SYSCLK_SOURCE(); }

// Whether the PLL feeds the system clock from the given PLL source.
bool sysclk_from_pll_source(std::uint32_t pll_source) {
  if (sysclk_source() != RCC_SYSCLKSOURCE_STATUS_PLLCLK) return false;
  const std::uint32_t pllcfgr = RCC->PLLCFGR;
  return (pllcfgr & RCC_PLLCFGR_PLLSRC) == pll_source;
}

HAL_StatusTypeDef config_hse(const RCC_OscInitTypeDef& osc) {
  if (sysclk_source() == RCC_SYSCLKSOURCE_STATUS_HSE || sysclk_from_pll_source(RCC_PLLSOURCE_HSE)) {
    // The HSE runs the system clock: it cannot be stopped or switched to bypass now.
    return osc.HSEState == RCC_HSE_OFF ? HAL_ERROR : HAL_OK;
  }
  const std::uint32_t cr = RCC->CR;
  const bool bypass = (osc.HSEState & RCC_CR_HSEBYP) != 0;
  if (osc.HSEState == RCC_HSE_OFF || bypass != ((cr & RCC_CR_HSEBYP) != 0)) {
    // Off first: HSEBYP may change only while the HSE is off.
    RCC->CR = cr & ~(RCC_CR_HSEON | RCC_CR_HSEBYP);
    if (wait_for(RCC->CR, RCC_CR_HSERDY, 0, HSE_STARTUP_TIMEOUT) != HAL_OK) return HAL_TIMEOUT;
    if (osc.HSEState == RCC_HSE_OFF) return HAL_OK;
    if (bypass) platform::set_bits(RCC->CR, RCC_CR_HSEBYP);
  }
  platform::set_bits(RCC->CR, RCC_CR_HSEON);
  return wait_for(RCC->CR, RCC_CR_HSERDY, RCC_CR_HSERDY, HSE_STARTUP_TIMEOUT);
}

HAL_StatusTypeDef config_hsi(const RCC_OscInitTypeDef& osc) {
  const std::uint32_t trim = (osc.HSICalibrationValue << RCC_CR_HSITRIM_Pos) & RCC_CR_HSITRIM_Msk;
  if (sysclk_source() == RCC_SYSCLKSOURCE_STATUS_HSI || sysclk_from_pll_source(RCC_PLLSOURCE_HSI)) {
    // The HSI runs the system clock: it stays on; only its trimming may change.
    if (osc.HSIState == RCC_HSI_OFF) return HAL_ERROR;
    platform::modify_bits(RCC->CR, RCC_CR_HSITRIM_Msk, trim);
    return HAL_OK;
  }
  if (osc.HSIState == RCC_HSI_OFF) {
    platform::clear_bits(RCC->CR, RCC_CR_HSION);
    return wait_for(RCC->CR, RCC_CR_HSIRDY, 0, kHsiTimeoutMs);
  }
  platform::set_bits(RCC->CR, RCC_CR_HSION);
  if (wait_for(RCC->CR, RCC_CR_HSIRDY, RCC_CR_HSIRDY, kHsiTimeoutMs) != HAL_OK) return HAL_TIMEOUT;
  platform::modify_bits(RCC->CR, RCC_CR_HSITRIM_Msk, trim);
  return HAL_OK;
}

HAL_StatusTypeDef config_lsi(const RCC_OscInitTypeDef& osc) {
  if (osc.LSIState == RCC_LSI_OFF) {
    platform::clear_bits(RCC->CSR, RCC_CSR_LSION);
    return wait_for(RCC->CSR, RCC_CSR_LSIRDY, 0, kLsiTimeoutMs);
  }
  platform::set_bits(RCC->CSR, RCC_CSR_LSION);
  return wait_for(RCC->CSR, RCC_CSR_LSIRDY, RCC_CSR_LSIRDY, kLsiTimeoutMs);
}

HAL_StatusTypeDef config_lse(const RCC_OscInitTypeDef& osc) {
  // The LSE lives in the backup domain: its register takes writes only with PWR_CR DBP set, and
  // PWR only with its clock on. Both go back as they were.
  const std::uint32_t apb1enr = RCC->APB1ENR;
  const bool pwr_was_off = (apb1enr & RCC_APB1ENR_PWREN) == 0;
  if (pwr_was_off) __HAL_RCC_PWR_CLK_ENABLE();
  HAL_StatusTypeDef status = HAL_OK;
  const std::uint32_t pwr_cr = PWR->CR;
  const bool dbp_was_off = (pwr_cr & PWR_CR_DBP) == 0;
  if (dbp_was_off) {
    PWR->CR = pwr_cr | PWR_CR_DBP;
    status = wait_for(PWR->CR, PWR_CR_DBP, PWR_CR_DBP, kDbpTimeoutMs);
  }
  if (status == HAL_OK) {
    platform::clear_bits(RCC->BDCR, RCC_BDCR_LSEON | RCC_BDCR_LSEBYP);
    status = wait_for(RCC->BDCR, RCC_BDCR_LSERDY, 0, LSE_STARTUP_TIMEOUT);
  }
  if (status == HAL_OK && osc.LSEState != RCC_LSE_OFF) {
    if (osc.LSEState & RCC_BDCR_LSEBYP) platform::set_bits(RCC->BDCR, RCC_BDCR_LSEBYP);
    platform::set_bits(RCC->BDCR, RCC_BDCR_LSEON);
    status = wait_for(RCC->BDCR, RCC_BDCR_LSERDY, RCC_BDCR_LSERDY, LSE_STARTUP_TIMEOUT);
  }
  if (dbp_was_off) platform::clear_bits(PWR->CR, PWR_CR_DBP);
  if (pwr_was_off) __HAL_RCC_PWR_CLK_DISABLE();
  return status;
}

HAL_StatusTypeDef config_pll(const RCC_PLLInitTypeDef& pll) {
  if (pll.PLLState == RCC_PLL_NONE) return HAL_OK;
  // Ranges of RM0090 7.3.2: M 2..63, N 50..432, P 2/4/6/8, Q 2..15.
  if (pll.PLLState == RCC_PLL_ON &&
      (pll.PLLM < 2u || pll.PLLM > 63u || pll.PLLN < 50u || pll.PLLN > 432u || pll.PLLP < 2u || pll.PLLP > 8u ||
       (pll.PLLP & 1u) != 0 || pll.PLLQ < 2u || pll.PLLQ > 15u ||
       (pll.PLLSource != RCC_PLLSOURCE_HSI && pll.PLLSource != RCC_PLLSOURCE_HSE))) {
    return HAL_ERROR;
  }
  if (pll.PLLState != RCC_PLL_ON && pll.PLLState != RCC_PLL_OFF) return HAL_ERROR;
  const std::uint32_t wanted = pll.PLLSource | (pll.PLLM << RCC_PLLCFGR_PLLM_Pos) |
                               (pll.PLLN << RCC_PLLCFGR_PLLN_Pos) | (((pll.PLLP >> 1) - 1u) << RCC_PLLCFGR_PLLP_Pos) |
                               (pll.PLLQ << RCC_PLLCFGR_PLLQ_Pos);
  if (sysclk_source() == RCC_SYSCLKSOURCE_STATUS_PLLCLK) {
    // The PLL runs the system clock: it can be neither stopped nor reconfigured now.
    if (pll.PLLState == RCC_PLL_OFF) return HAL_ERROR;
    const std::uint32_t pllcfgr = RCC->PLLCFGR;
    return (pllcfgr & kPllcfgrFields) == (wanted & kPllcfgrFields) ? HAL_OK : HAL_ERROR;
  }
  // PLLCFGR may change only while the PLL is off.
  platform::clear_bits(RCC->CR, RCC_CR_PLLON);
  if (wait_for(RCC->CR, RCC_CR_PLLRDY, 0, kPllTimeoutMs) != HAL_OK) return HAL_TIMEOUT;
  if (pll.PLLState != RCC_PLL_ON) return HAL_OK;
  platform::modify_bits(RCC->PLLCFGR, kPllcfgrFields, wanted & kPllcfgrFields);
  platform::set_bits(RCC->CR, RCC_CR_PLLON);
  return wait_for(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, kPllTimeoutMs);
}

// FLASH_ACR LATENCY, read back: HAL_ERROR if the flash interface did not take it.
HAL_StatusTypeDef set_latency(std::uint32_t latency) {
  __HAL_FLASH_SET_LATENCY(latency);
  return __HAL_FLASH_GET_LATENCY() == latency ? HAL_OK : HAL_ERROR;
}

bool source_ready(std::uint32_t source) {
  const std::uint32_t cr = RCC->CR;
  switch (source) {
    case RCC_SYSCLKSOURCE_HSE: return (cr & RCC_CR_HSERDY) != 0;
    case RCC_SYSCLKSOURCE_PLLCLK: return (cr & RCC_CR_PLLRDY) != 0;
    default: return (cr & RCC_CR_HSIRDY) != 0;
  }
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
  if (RCC_OscInitStruct == nullptr) return HAL_ERROR;
  const RCC_OscInitTypeDef& osc = *RCC_OscInitStruct;
  const std::uint32_t type = osc.OscillatorType;
  if (type & RCC_OSCILLATORTYPE_HSE) {
    if (const HAL_StatusTypeDef s = config_hse(osc); s != HAL_OK) return s;
  }
  if (type & RCC_OSCILLATORTYPE_HSI) {
    if (const HAL_StatusTypeDef s = config_hsi(osc); s != HAL_OK) return s;
  }
  if (type & RCC_OSCILLATORTYPE_LSI) {
    if (const HAL_StatusTypeDef s = config_lsi(osc); s != HAL_OK) return s;
  }
  if (type & RCC_OSCILLATORTYPE_LSE) {
    if (const HAL_StatusTypeDef s = config_lse(osc); s != HAL_OK) return s;
  }
  return config_pll(osc.PLL);
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, std::uint32_t FLatency) {
  if (RCC_ClkInitStruct == nullptr || FLatency > FLASH_LATENCY_7) return HAL_ERROR;
  const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;
  const std::uint32_t type = clk.ClockType;
  const std::uint32_t source = clk.SYSCLKSource;
  // A source that is not running is refused before anything changes.
  if ((type & RCC_CLOCKTYPE_SYSCLK) && (source > RCC_SYSCLKSOURCE_PLLCLK || !source_ready(source))) {
    return HAL_ERROR;
  }

  // More wait states before the clock gets faster.
  if (FLatency > __HAL_FLASH_GET_LATENCY() && set_latency(FLatency) != HAL_OK) return HAL_ERROR;

  if (type & RCC_CLOCKTYPE_HCLK) {
    // While HCLK changes, the APB clocks run at their slowest, so that neither exceeds its limit
    // before its own divider is set below.
    std::uint32_t slowest = 0;
    if (type & RCC_CLOCKTYPE_PCLK1) slowest = slowest | RCC_CFGR_PPRE1_DIV16;
    if (type & RCC_CLOCKTYPE_PCLK2) slowest = slowest | RCC_CFGR_PPRE2_DIV16;
    if (slowest != 0) platform::set_bits(RCC->CFGR, slowest);
    platform::modify_bits(RCC->CFGR, RCC_CFGR_HPRE_Msk, clk.AHBCLKDivider & RCC_CFGR_HPRE_Msk);
  }

  if (type & RCC_CLOCKTYPE_SYSCLK) {
    platform::modify_bits(RCC->CFGR, RCC_CFGR_SW_Msk, source);
    const std::uint32_t status = source << (RCC_CFGR_SWS_Pos - RCC_CFGR_SW_Pos);
    if (wait_for(RCC->CFGR, RCC_CFGR_SWS_Msk, status, kClockSwitchTimeoutMs) != HAL_OK) return HAL_TIMEOUT;
  }

  // Fewer wait states only once the clock is slower.
  if (FLatency < __HAL_FLASH_GET_LATENCY() && set_latency(FLatency) != HAL_OK) return HAL_ERROR;

  if (type & RCC_CLOCKTYPE_PCLK1) {
    platform::modify_bits(RCC->CFGR, RCC_CFGR_PPRE1_Msk, clk.APB1CLKDivider & RCC_CFGR_PPRE1_Msk);
  }
  if (type & RCC_CLOCKTYPE_PCLK2) {
    platform::modify_bits(RCC->CFGR, RCC_CFGR_PPRE2_Msk,
                          (clk.APB2CLKDivider << platform::kRccPpre2FromPpre1Shift) & RCC_CFGR_PPRE2_Msk);
  }

  const std::uint32_t cfgr = RCC->CFGR;
  SystemCoreClock = HAL_RCC_GetSysClockFreq() >> AHBPrescTable[(cfgr & RCC_CFGR_HPRE_Msk) >> RCC_CFGR_HPRE_Pos];
  // The tick at the new HCLK; fails only before HAL_Init has given the tick its priority.
  return HAL_InitTick(uwTickPrio);
}

void HAL_RCC_DeInit(void) {
  platform::set_bits(RCC->CR, RCC_CR_HSION);
  static_cast<void>(wait_for(RCC->CR, RCC_CR_HSIRDY, RCC_CR_HSIRDY, kHsiTimeoutMs));
  platform::modify_bits(RCC->CFGR, RCC_CFGR_SW_Msk, RCC_CFGR_SW_HSI);
  static_cast<void>(wait_for(RCC->CFGR, RCC_CFGR_SWS_Msk, RCC_CFGR_SWS_HSI, kClockSwitchTimeoutMs));
  RCC->CFGR = 0;
  platform::clear_bits(RCC->CR, RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON | RCC_CR_PLLI2SON);
  static_cast<void>(wait_for(RCC->CR, RCC_CR_PLLRDY, 0, kPllTimeoutMs));
  platform::clear_bits(RCC->CR, RCC_CR_HSEBYP);
  RCC->CIR = 0;
  SystemCoreClock = HSI_VALUE;
  static_cast<void>(HAL_InitTick(uwTickPrio));
}

std::uint32_t HAL_RCC_GetSysClockFreq(void) {
  switch (sysclk_source()) {
    case RCC_SYSCLKSOURCE_STATUS_HSE: return HSE_VALUE;
    case RCC_SYSCLKSOURCE_STATUS_PLLCLK: {
      const std::uint32_t pllcfgr = RCC->PLLCFGR;
      const std::uint32_t input = (pllcfgr & RCC_PLLCFGR_PLLSRC) ? HSE_VALUE : HSI_VALUE;
      const std::uint32_t m = (pllcfgr & RCC_PLLCFGR_PLLM_Msk) >> RCC_PLLCFGR_PLLM_Pos;
      const std::uint32_t n = (pllcfgr & RCC_PLLCFGR_PLLN_Msk) >> RCC_PLLCFGR_PLLN_Pos;
      const std::uint32_t p = (((pllcfgr & RCC_PLLCFGR_PLLP_Msk) >> RCC_PLLCFGR_PLLP_Pos) + 1u) * 2u;
      if (m == 0) return 0;
      // VCO = input / M * N can exceed 32 bits on the way (25 MHz * 432).
      return static_cast<std::uint32_t>(std::uint64_t{input} * n / m / p);
    }
    default: return HSI_VALUE;
  }
}

std::uint32_t HAL_RCC_GetHCLKFreq(void) { return SystemCoreClock; }

std::uint32_t HAL_RCC_GetPCLK1Freq(void) {
  const std::uint32_t cfgr = RCC->CFGR;
  return HAL_RCC_GetHCLKFreq() >> APBPrescTable[(cfgr & RCC_CFGR_PPRE1_Msk) >> RCC_CFGR_PPRE1_Pos];
}

std::uint32_t HAL_RCC_GetPCLK2Freq(void) {
  const std::uint32_t cfgr = RCC->CFGR;
  return HAL_RCC_GetHCLKFreq() >> APBPrescTable[(cfgr & RCC_CFGR_PPRE2_Msk) >> RCC_CFGR_PPRE2_Pos];
}

void HAL_RCC_GetOscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
  RCC_OscInitTypeDef& osc = *RCC_OscInitStruct;
  const std::uint32_t cr = RCC->CR, bdcr = RCC->BDCR, csr = RCC->CSR, pllcfgr = RCC->PLLCFGR;
  osc.OscillatorType =
      RCC_OSCILLATORTYPE_HSE | RCC_OSCILLATORTYPE_HSI | RCC_OSCILLATORTYPE_LSE | RCC_OSCILLATORTYPE_LSI;
  osc.HSEState = cr & (RCC_CR_HSEON | RCC_CR_HSEBYP);
  osc.HSIState = (cr & RCC_CR_HSION) ? RCC_HSI_ON : RCC_HSI_OFF;
  osc.HSICalibrationValue = (cr & RCC_CR_HSITRIM_Msk) >> RCC_CR_HSITRIM_Pos;
  osc.LSEState = bdcr & (RCC_BDCR_LSEON | RCC_BDCR_LSEBYP);
  osc.LSIState = (csr & RCC_CSR_LSION) ? RCC_LSI_ON : RCC_LSI_OFF;
  osc.PLL.PLLState = (cr & RCC_CR_PLLON) ? RCC_PLL_ON : RCC_PLL_OFF;
  osc.PLL.PLLSource = pllcfgr & RCC_PLLCFGR_PLLSRC;
  osc.PLL.PLLM = (pllcfgr & RCC_PLLCFGR_PLLM_Msk) >> RCC_PLLCFGR_PLLM_Pos;
  osc.PLL.PLLN = (pllcfgr & RCC_PLLCFGR_PLLN_Msk) >> RCC_PLLCFGR_PLLN_Pos;
  osc.PLL.PLLP = (((pllcfgr & RCC_PLLCFGR_PLLP_Msk) >> RCC_PLLCFGR_PLLP_Pos) + 1u) * 2u;
  osc.PLL.PLLQ = (pllcfgr & RCC_PLLCFGR_PLLQ_Msk) >> RCC_PLLCFGR_PLLQ_Pos;
}

void HAL_RCC_GetClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, std::uint32_t* pFLatency) {
  RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;
  const std::uint32_t cfgr = RCC->CFGR;
  clk.ClockType = RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
  clk.SYSCLKSource = cfgr & RCC_CFGR_SW_Msk;
  clk.AHBCLKDivider = cfgr & RCC_CFGR_HPRE_Msk;
  clk.APB1CLKDivider = cfgr & RCC_CFGR_PPRE1_Msk;
  clk.APB2CLKDivider = (cfgr & RCC_CFGR_PPRE2_Msk) >> platform::kRccPpre2FromPpre1Shift;
  *pFLatency = __HAL_FLASH_GET_LATENCY();
}

}  // extern "C"
