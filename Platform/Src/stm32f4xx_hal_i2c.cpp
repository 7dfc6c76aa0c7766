// I2C controllers as bus master (RM0090 section 27): set-up from the handle, blocking writes with
// the master transmitter sequence, and the recovery of a bus that does not complete.
#include "stm32f4xx_hal.h"

#include <bit>

#include "platform_port.h"

namespace {

using platform::kI2cRecoveryClocks;
using platform::kI2cRecoveryHalfPeriodTicks;
using platform::kI2cWaitBoundMs;

constexpr std::uint32_t kStandardModeMaxHz = 100'000u;
constexpr std::uint32_t kFastModeMaxHz = 400'000u;
// CR2 FREQ: PCLK1 of at least 2 MHz in standard mode, 4 MHz in fast mode (RM0090 27.6.2).
constexpr std::uint32_t kStandardModeMinPclk1Hz = 2'000'000u;
constexpr std::uint32_t kFastModeMinPclk1Hz = 4'000'000u;
// CCR minimum: 4, except 1 in fast mode (RM0090 27.6.8).
constexpr std::uint32_t kStandardModeMinCcr = 4u;
constexpr std::uint32_t kFastModeMinCcr = 1u;
// TRISE: the maximum SCL rise time in PCLK1 cycles, plus one (RM0090 27.6.9): 1000 ns in
// standard mode, 300 ns in fast mode.
constexpr std::uint32_t kStandardModeMaxRiseNs = 1000u;
constexpr std::uint32_t kFastModeMaxRiseNs = 300u;
// SCL period in units of CCR (RM0090 27.6.8): standard T_high = T_low = CCR; fast mode duty 2
// T_low = 2 x T_high; duty 16/9 T_high = 9 x CCR, T_low = 16 x CCR.
constexpr std::uint32_t kStandardModeCcrPerPeriod = 2u;
constexpr std::uint32_t kFastModeDuty2CcrPerPeriod = 3u;
constexpr std::uint32_t kFastModeDuty169CcrPerPeriod = 25u;

static_assert((16'000'000u + 2u * kStandardModeMaxHz - 1u) / (2u * kStandardModeMaxHz) == 80u,
              "100 kHz at PCLK1 16 MHz: CCR 80");

constexpr std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return (a + b - 1u) / b; }

// Polls of a wait that make up kI2cWaitBoundMs at one poll per core cycle: a poll takes longer,
// so this backstop never ends a wait before the tick bound would.
std::uint32_t max_polls(std::uint32_t ms) { return (SystemCoreClock / 1000u) * ms; }

// Limits of one call: the caller's Timeout from the start of the call, and the platform's bound
// for each wait.
struct Deadline {
  std::uint32_t call_start;
  std::uint32_t timeout;
};

// A wait's end: the call's time-out, or the platform's bound of kI2cWaitBoundMs by the tick.
// Should the tick stand still (its interrupt not taken), the bound is counted in the SysTick
// counter's own wraps (COUNTFLAG, one per tick period while it runs; one more for a flag left
// from before the wait); with SysTick stopped as well, in polls. A poll changes nothing while
// nothing happens, so a wait is a plain busy wait until the flag, the tick or a wrap comes.
class WaitClock {
 public:
  explicit WaitClock(const Deadline& deadline) : deadline_(deadline), start_(HAL_GetTick()) {}
  bool expired() {
    const std::uint32_t now = HAL_GetTick();
    if (deadline_.timeout != HAL_MAX_DELAY &&
        (deadline_.timeout == 0u || now - deadline_.call_start > deadline_.timeout)) {
      return true;
    }
    if (now - start_ > kI2cWaitBoundMs) return true;
    const std::uint32_t systick = SysTick->CTRL;
    if (systick & SysTick_CTRL_ENABLE) {
      if (systick & SysTick_CTRL_COUNTFLAG) ++wraps_;
      return wraps_ > kI2cWaitBoundMs + 1u;
    }
    return ++polls_ > max_polls(kI2cWaitBoundMs);
  }

 private:
  const Deadline& deadline_;
  std::uint32_t start_;
  std::uint32_t wraps_ = 0;
  std::uint32_t polls_ = 0;
};

enum class Wait : std::uint8_t { kDone, kNack, kArbitrationLost, kBusError, kTimeout };

// Waits for one of `flags` in SR1. A missing acknowledge, lost arbitration or a bus error ends
// the wait at once.
Wait wait_sr1(I2C_TypeDef* i2c, std::uint32_t flags, const Deadline& deadline) {
  WaitClock clock(deadline);
  for (;;) {
    const std::uint32_t sr1 = i2c->SR1;
    if (sr1 & I2C_SR1_AF) return Wait::kNack;
    if (sr1 & I2C_SR1_ARLO) return Wait::kArbitrationLost;
    if (sr1 & I2C_SR1_BERR) return Wait::kBusError;
    if (sr1 & flags) return Wait::kDone;
    if (clock.expired()) return Wait::kTimeout;
    platform::idle_hint();
  }
}

bool wait_bus_free(I2C_TypeDef* i2c, const Deadline& deadline) {
  WaitClock clock(deadline);
  for (;;) {
    const std::uint32_t sr2 = i2c->SR2;
    if (!(sr2 & I2C_SR2_BUSY)) return true;
    if (clock.expired()) return false;
    platform::idle_hint();
  }
}

// STOP is cleared by hardware once the stop condition is on the bus.
bool wait_stop_done(I2C_TypeDef* i2c, const Deadline& deadline) {
  WaitClock clock(deadline);
  for (;;) {
    const std::uint32_t cr1 = i2c->CR1;
    if (!(cr1 & I2C_CR1_STOP)) return true;
    if (clock.expired()) return false;
    platform::idle_hint();
  }
}

// Resets the controller and applies the handle's settings; false when they cannot be met
// (ClockSpeed 0 or above 400 kHz, PCLK1 below the mode's minimum, a clock too slow for the
// 12-bit CCR): the controller then stays disabled.
bool configure(I2C_HandleTypeDef* hi2c) {
  I2C_TypeDef* i2c = hi2c->Instance;
  const I2C_InitTypeDef& init = hi2c->Init;
  const std::uint32_t cr1 = i2c->CR1;
  i2c->CR1 = cr1 & ~I2C_CR1_PE;
  // Software reset, set then cleared: every register back at its reset value, the state machine
  // idle and both lines released.
  i2c->CR1 = I2C_CR1_SWRST;
  i2c->CR1 = 0u;

  const std::uint32_t speed = init.ClockSpeed;
  const bool fast = speed > kStandardModeMaxHz;
  const std::uint32_t pclk1 = HAL_RCC_GetPCLK1Freq();
  if (speed == 0u || speed > kFastModeMaxHz) return false;
  if (pclk1 < (fast ? kFastModeMinPclk1Hz : kStandardModeMinPclk1Hz)) return false;

  const std::uint32_t freq = pclk1 / 1'000'000u;
  i2c->CR2 = freq & I2C_CR2_FREQ;
  const std::uint32_t rise_ns = fast ? kFastModeMaxRiseNs : kStandardModeMaxRiseNs;
  i2c->TRISE = (freq * rise_ns / 1000u + 1u) & I2C_TRISE_TRISE;

  // Rounded up, so the clock is never faster than asked.
  std::uint32_t ccr = 0;
  if (!fast) {
    ccr = ceil_div(pclk1, kStandardModeCcrPerPeriod * speed);
    if (ccr < kStandardModeMinCcr) ccr = kStandardModeMinCcr;
  } else {
    const bool duty_16_9 = init.DutyCycle == I2C_DUTYCYCLE_16_9;
    ccr = ceil_div(pclk1, (duty_16_9 ? kFastModeDuty169CcrPerPeriod : kFastModeDuty2CcrPerPeriod) * speed);
    if (ccr < kFastModeMinCcr) ccr = kFastModeMinCcr;
  }
  if (ccr > I2C_CCR_CCR) return false;
  if (fast) ccr = ccr | I2C_CCR_FS | (init.DutyCycle == I2C_DUTYCYCLE_16_9 ? I2C_CCR_DUTY : 0u);
  i2c->CCR = ccr;

  const std::uint32_t options = init.GeneralCallMode | init.NoStretchMode;
  i2c->CR1 = options;
  i2c->OAR1 = init.AddressingMode | init.OwnAddress1;
  i2c->OAR2 = init.DualAddressMode | init.OwnAddress2;
  i2c->CR1 = options | I2C_CR1_PE;
  return true;
}

// Waits half a clock period of the bus recovery: kI2cRecoveryHalfPeriodTicks tick changes, at
// least 1 ms, far longer than the 5 us that standard mode asks for.
void recovery_half_period() {
  const std::uint32_t start = HAL_GetTick();
  const std::uint32_t limit = max_polls(kI2cRecoveryHalfPeriodTicks);
  std::uint32_t polls = 0;
  while (HAL_GetTick() - start < kI2cRecoveryHalfPeriodTicks && polls++ < limit) platform::idle_hint();
}

// One line of the bus as a GPIO pin: its port, its number and its mask.
struct Line {
  GPIO_TypeDef* port;
  std::uint32_t pin;
  std::uint32_t mask;
};

bool is_single_pin(std::uint16_t mask) { return std::has_single_bit(static_cast<std::uint32_t>(mask)); }
Line line_of(GPIO_TypeDef* port, std::uint16_t mask) {
  const auto pin = static_cast<std::uint32_t>(std::countr_zero(static_cast<std::uint32_t>(mask)));
  return Line{port, pin, mask};
}

// What the recovery reads of one line's pin configuration: its port's MODER and OTYPER and the
// AFR word that holds the pin.
struct LineConfig {
  std::uint32_t moder, otyper, afr;
};

bool is_alternate_open_drain(const LineConfig& c, std::uint32_t pin, std::uint32_t alternate) {
  return ((c.moder >> (2u * pin)) & GPIO_MODER_Msk0) == GPIO_MODER_AF && ((c.otyper >> pin) & 1u) != 0u &&
         ((c.afr >> (4u * (pin % 8u))) & GPIO_AFR_Msk0) == alternate;
}

// The two lines' pins driven through their ports' BSRR and MODER. When both lines share a port,
// each register is read once and each change is one write, so that both lines move at once.
class BusLines {
 public:
  BusLines(const Line& scl, const Line& sda) : scl_(scl), sda_(sda), shared_(scl.port == sda.port) {}

  void read_config() {
    scl_cfg_ = LineConfig{scl_.port->MODER, scl_.port->OTYPER, scl_.port->AFR[scl_.pin / 8u]};
    if (!shared_) {
      sda_cfg_ = LineConfig{sda_.port->MODER, sda_.port->OTYPER, sda_.port->AFR[sda_.pin / 8u]};
    } else if (sda_.pin / 8u == scl_.pin / 8u) {
      sda_cfg_ = scl_cfg_;
    } else {
      sda_cfg_ = LineConfig{scl_cfg_.moder, scl_cfg_.otyper, sda_.port->AFR[sda_.pin / 8u]};
    }
  }
  bool carry_the_bus(std::uint32_t alternate) const {
    return is_alternate_open_drain(scl_cfg_, scl_.pin, alternate) &&
           is_alternate_open_drain(sda_cfg_, sda_.pin, alternate);
  }
  bool sda_high() const {
    const std::uint32_t idr = sda_.port->IDR;
    return (idr & sda_.mask) != 0u;
  }
  void set_scl(bool high) { scl_.port->BSRR = high ? scl_.mask : scl_.mask << GPIO_BSRR_BR_Pos; }
  void set_sda(bool high) { sda_.port->BSRR = high ? sda_.mask : sda_.mask << GPIO_BSRR_BR_Pos; }
  void set_both_high() {
    if (shared_) {
      scl_.port->BSRR = scl_.mask | sda_.mask;
    } else {
      set_scl(true);
      set_sda(true);
    }
  }
  // Both pins general-purpose outputs (their output type stays open drain).
  void to_outputs() {
    const std::uint32_t scl_field = GPIO_MODER_Msk0 << (2u * scl_.pin);
    const std::uint32_t sda_field = GPIO_MODER_Msk0 << (2u * sda_.pin);
    const std::uint32_t scl_out = GPIO_MODER_OUTPUT << (2u * scl_.pin);
    const std::uint32_t sda_out = GPIO_MODER_OUTPUT << (2u * sda_.pin);
    if (shared_) {
      scl_.port->MODER = (scl_cfg_.moder & ~(scl_field | sda_field)) | scl_out | sda_out;
    } else {
      scl_.port->MODER = (scl_cfg_.moder & ~scl_field) | scl_out;
      sda_.port->MODER = (sda_cfg_.moder & ~sda_field) | sda_out;
    }
  }
  void restore_modes() {
    scl_.port->MODER = scl_cfg_.moder;
    if (!shared_) sda_.port->MODER = sda_cfg_.moder;
  }

 private:
  Line scl_, sda_;
  bool shared_;
  LineConfig scl_cfg_{}, sda_cfg_{};
};

// Frees a data line that a device holds low (it stopped in the middle of a byte it sends): SCL
// clocked as an open-drain output until the device lets go, then a stop condition. Only on the
// pins that the handle's BusPins names, and only while they still carry the bus (open-drain
// alternate function with its Alternate); they return to that afterwards.
void free_data_line(const I2C_BusPinsTypeDef& pins) {
  if (pins.SclPort == nullptr || pins.SdaPort == nullptr || !is_single_pin(pins.SclPin) ||
      !is_single_pin(pins.SdaPin) || (pins.SclPort == pins.SdaPort && pins.SclPin == pins.SdaPin)) {
    return;
  }
  BusLines bus(line_of(pins.SclPort, pins.SclPin), line_of(pins.SdaPort, pins.SdaPin));
  bus.read_config();
  if (!bus.carry_the_bus(pins.Alternate)) return;
  if (bus.sda_high()) return;  // nothing holds the bus

  // Output data high first, so that switching to output releases both lines rather than pulling
  // them low.
  bus.set_both_high();
  bus.to_outputs();

  for (std::uint32_t clock = 0; clock < kI2cRecoveryClocks; ++clock) {
    if (bus.sda_high()) break;
    bus.set_scl(false);
    recovery_half_period();
    bus.set_scl(true);
    recovery_half_period();
  }
  // Stop condition: SDA rises while SCL is high. SCL is high here.
  bus.set_scl(false);
  recovery_half_period();
  bus.set_sda(false);
  recovery_half_period();
  bus.set_scl(true);
  recovery_half_period();
  bus.set_sda(true);
  recovery_half_period();

  bus.restore_modes();
}

// After a failure on the bus: the controller reset (it lets go of both lines), a held data line
// freed, the handle's settings applied again.
void recover(I2C_HandleTypeDef* hi2c) {
  I2C_TypeDef* i2c = hi2c->Instance;
  i2c->CR1 = I2C_CR1_SWRST;
  free_data_line(hi2c->BusPins);
  i2c->CR1 = 0u;
  static_cast<void>(configure(hi2c));  // the settings were accepted by HAL_I2C_Init
}

HAL_StatusTypeDef finish(I2C_HandleTypeDef* hi2c, HAL_StatusTypeDef status) {
  hi2c->State = HAL_I2C_STATE_READY;
  hi2c->Mode = HAL_I2C_MODE_NONE;
  hi2c->Lock = HAL_UNLOCKED;
  return status;
}

HAL_StatusTypeDef fail(I2C_HandleTypeDef* hi2c, Wait outcome, const Deadline& deadline) {
  I2C_TypeDef* i2c = hi2c->Instance;
  if (outcome == Wait::kNack) {
    // The master must end the transaction itself after a missing acknowledge.
    const std::uint32_t cr1 = i2c->CR1;
    i2c->CR1 = cr1 | I2C_CR1_STOP;
    i2c->SR1 = ~I2C_SR1_AF & 0xFFFFu;  // rc_w0: only AF cleared
    hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_AF;
    if (!wait_stop_done(i2c, deadline)) {
      hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_TIMEOUT;
      recover(hi2c);
    }
    return finish(hi2c, HAL_ERROR);
  }
  HAL_StatusTypeDef status = HAL_ERROR;
  switch (outcome) {
    case Wait::kArbitrationLost: hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_ARLO; break;
    case Wait::kBusError: hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_BERR; break;
    default:
      hi2c->ErrorCode = hi2c->ErrorCode | HAL_I2C_ERROR_TIMEOUT;
      status = HAL_TIMEOUT;
      break;
  }
  recover(hi2c);
  return finish(hi2c, status);
}

// One write transaction: START, the address byte, `prefix` (the memory address), `data`, STOP.
HAL_StatusTypeDef master_write(I2C_HandleTypeDef* hi2c, std::uint16_t address, const std::uint8_t* prefix,
                               std::uint32_t prefix_size, std::uint8_t* data, std::uint16_t size,
                               std::uint32_t timeout, HAL_I2C_ModeTypeDef mode) {
  if (hi2c->State != HAL_I2C_STATE_READY || hi2c->Lock == HAL_LOCKED) return HAL_BUSY;
  hi2c->Lock = HAL_LOCKED;
  I2C_TypeDef* i2c = hi2c->Instance;
  const Deadline deadline{HAL_GetTick(), timeout};
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;

  if (!wait_bus_free(i2c, deadline)) {
    recover(hi2c);
    return finish(hi2c, HAL_BUSY);
  }
  std::uint32_t cr1 = i2c->CR1;
  if (!(cr1 & I2C_CR1_PE)) cr1 = cr1 | I2C_CR1_PE;
  cr1 = cr1 & ~I2C_CR1_POS;
  i2c->CR1 = cr1;

  hi2c->State = HAL_I2C_STATE_BUSY_TX;
  hi2c->Mode = mode;
  hi2c->pBuffPtr = data;
  hi2c->XferSize = size;
  hi2c->XferCount = size;

  // EV5: the start condition; SB is cleared by the SR1 read that saw it and the address write.
  i2c->CR1 = cr1 | I2C_CR1_START;
  Wait w = wait_sr1(i2c, I2C_SR1_SB, deadline);
  if (w != Wait::kDone) return fail(hi2c, w, deadline);
  i2c->DR = address & 0xFEu;  // 7-bit address in bits 7:1, R/W 0

  // EV6: ADDR, cleared by reading SR1 and then SR2.
  w = wait_sr1(i2c, I2C_SR1_ADDR, deadline);
  if (w != Wait::kDone) return fail(hi2c, w, deadline);
  const std::uint32_t sr1 = i2c->SR1;
  const std::uint32_t sr2 = i2c->SR2;
  static_cast<void>(sr1);
  static_cast<void>(sr2);

  // EV8_1 / EV8: each byte into DR when TxE says it is empty.
  for (std::uint32_t i = 0; i < prefix_size; ++i) {
    w = wait_sr1(i2c, I2C_SR1_TXE, deadline);
    if (w != Wait::kDone) return fail(hi2c, w, deadline);
    i2c->DR = prefix[i];
  }
  while (hi2c->XferCount > 0u) {
    w = wait_sr1(i2c, I2C_SR1_TXE, deadline);
    if (w != Wait::kDone) return fail(hi2c, w, deadline);
    i2c->DR = *hi2c->pBuffPtr;
    hi2c->pBuffPtr = hi2c->pBuffPtr + 1;
    hi2c->XferCount = static_cast<std::uint16_t>(hi2c->XferCount - 1u);
  }
  // EV8_2: the last byte is out and acknowledged when BTF sets; then STOP.
  w = wait_sr1(i2c, I2C_SR1_BTF, deadline);
  if (w != Wait::kDone) return fail(hi2c, w, deadline);
  cr1 = i2c->CR1;
  i2c->CR1 = cr1 | I2C_CR1_STOP;
  if (!wait_stop_done(i2c, deadline)) return fail(hi2c, Wait::kTimeout, deadline);
  return finish(hi2c, HAL_OK);
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
  if (hi2c == nullptr) return HAL_ERROR;
  if (hi2c->State == HAL_I2C_STATE_RESET) {
    hi2c->Lock = HAL_UNLOCKED;
    HAL_I2C_MspInit(hi2c);
  }
  hi2c->State = HAL_I2C_STATE_BUSY;
  if (!configure(hi2c)) {
    hi2c->State = HAL_I2C_STATE_ERROR;
    return HAL_ERROR;
  }
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->State = HAL_I2C_STATE_READY;
  hi2c->Mode = HAL_I2C_MODE_NONE;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_DeInit(I2C_HandleTypeDef* hi2c) {
  if (hi2c == nullptr) return HAL_ERROR;
  hi2c->State = HAL_I2C_STATE_BUSY;
  I2C_TypeDef* i2c = hi2c->Instance;
  const std::uint32_t cr1 = i2c->CR1;
  i2c->CR1 = cr1 & ~I2C_CR1_PE;
  HAL_I2C_MspDeInit(hi2c);
  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->State = HAL_I2C_STATE_RESET;
  hi2c->Mode = HAL_I2C_MODE_NONE;
  hi2c->Lock = HAL_UNLOCKED;
  return HAL_OK;
}

__attribute__((weak)) void HAL_I2C_MspInit(I2C_HandleTypeDef* hi2c) { UNUSED(hi2c); }
__attribute__((weak)) void HAL_I2C_MspDeInit(I2C_HandleTypeDef* hi2c) { UNUSED(hi2c); }

HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress, std::uint8_t* pData,
                                          std::uint16_t Size, std::uint32_t Timeout) {
  if (hi2c == nullptr || (pData == nullptr && Size != 0u)) return HAL_ERROR;
  return master_write(hi2c, DevAddress, nullptr, 0u, pData, Size, Timeout, HAL_I2C_MODE_MASTER);
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, std::uint16_t DevAddress, std::uint16_t MemAddress,
                                    std::uint16_t MemAddSize, std::uint8_t* pData, std::uint16_t Size,
                                    std::uint32_t Timeout) {
  if (hi2c == nullptr || (pData == nullptr && Size != 0u)) return HAL_ERROR;
  std::uint8_t memory_address[2];
  std::uint32_t length = 0;
  if (MemAddSize == I2C_MEMADD_SIZE_8BIT) {
    memory_address[0] = static_cast<std::uint8_t>(MemAddress & 0xFFu);
    length = 1;
  } else if (MemAddSize == I2C_MEMADD_SIZE_16BIT) {
    memory_address[0] = static_cast<std::uint8_t>(MemAddress >> 8);  // most significant byte first
    memory_address[1] = static_cast<std::uint8_t>(MemAddress & 0xFFu);
    length = 2;
  } else {
    return HAL_ERROR;
  }
  return master_write(hi2c, DevAddress, memory_address, length, pData, Size, Timeout, HAL_I2C_MODE_MEM);
}

HAL_I2C_StateTypeDef HAL_I2C_GetState(I2C_HandleTypeDef* hi2c) { return hi2c->State; }
HAL_I2C_ModeTypeDef HAL_I2C_GetMode(I2C_HandleTypeDef* hi2c) { return hi2c->Mode; }
std::uint32_t HAL_I2C_GetError(I2C_HandleTypeDef* hi2c) { return hi2c->ErrorCode; }

}  // extern "C"
