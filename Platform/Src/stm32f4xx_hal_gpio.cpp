// GPIO driver: pin configuration (RM0090 section 8), the EXTI lines of the pins (SYSCFG_EXTICR,
// EXTI section 12) and their dispatch to the hook.
#include "stm32f4xx_hal.h"

#include "platform_port.h"

namespace {

constexpr std::uint32_t kPinCount = 16;
constexpr std::uint32_t kPortStride = GPIOB_BASE - GPIOA_BASE;
static_assert(GPIOE_BASE == GPIOA_BASE + 4u * kPortStride, "ports are evenly spaced");
constexpr std::uint32_t kExticrLinesPerReg = 4;
constexpr std::uint32_t kExticrFieldWidth = SYSCFG_EXTICR1_EXTI1_Pos - SYSCFG_EXTICR1_EXTI0_Pos;
static_assert(kExticrFieldWidth == 4);
constexpr std::uint32_t kExticrFieldMask = SYSCFG_EXTICR1_EXTI0_Msk;

// SYSCFG_EXTICR port code of a port: 0 for GPIOA, 1 for GPIOB, ... (RM0090 9.2.3).
std::uint32_t port_code(const GPIO_TypeDef* port) {
  const auto base = reinterpret_cast<std::uintptr_t>(GPIOA);
  return static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(port) - base) / kPortStride);
}

// The fields of several pins in a register: a 2-bit field per pin (MODER, OSPEEDR, PUPDR).
struct Fields {
  std::uint32_t mask = 0, value = 0;
  void put(std::uint32_t pin, std::uint32_t width, std::uint32_t code) {
    const std::uint32_t field = (1u << width) - 1u;
    mask = mask | (field << (pin * width));
    value = (value & ~(field << (pin * width))) | ((code & field) << (pin * width));
  }
};

void apply(platform::Reg& reg, const Fields& f) {
  if (f.mask != 0) platform::modify_bits(reg, f.mask, f.value);
}

}  // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init) {
  const std::uint32_t pins = GPIO_Init->Pin & GPIO_PIN_MASK;
  const std::uint32_t mode = GPIO_Init->Mode;
  const std::uint32_t moder = mode & platform::kGpioModeModerMsk;
  const bool driven = moder == GPIO_MODER_OUTPUT || moder == GPIO_MODER_AF;
  const bool open_drain = (mode & platform::kGpioModeOpenDrain) != 0;

  Fields speed, otype, pull, mode_fields;
  Fields afr[2];
  for (std::uint32_t pin = 0; pin < kPinCount; ++pin) {
    if ((pins & (1u << pin)) == 0) continue;
    if (driven) {
      speed.put(pin, 2, GPIO_Init->Speed);
      otype.put(pin, 1, open_drain ? 1u : 0u);
    }
    pull.put(pin, 2, GPIO_Init->Pull);
    if (moder == GPIO_MODER_AF) afr[pin / 8].put(pin % 8, 4, GPIO_Init->Alternate);
    mode_fields.put(pin, 2, moder);
  }
  // Speed, type, pull and alternate function first, the mode last: the pin enters its new mode
  // already configured, with no glitch through a half-set state.
  apply(GPIOx->OSPEEDR, speed);
  apply(GPIOx->OTYPER, otype);
  apply(GPIOx->PUPDR, pull);
  apply(GPIOx->AFR[0], afr[0]);
  apply(GPIOx->AFR[1], afr[1]);
  apply(GPIOx->MODER, mode_fields);

  if ((mode & platform::kGpioModeExti) == 0 || pins == 0) return;

  // EXTICR is written only while SYSCFG's clock runs (a write with it off is lost).
  __HAL_RCC_SYSCFG_CLK_ENABLE();
  const std::uint32_t code = port_code(GPIOx);
  Fields exticr[4];
  for (std::uint32_t pin = 0; pin < kPinCount; ++pin) {
    if (pins & (1u << pin)) exticr[pin / kExticrLinesPerReg].put(pin % kExticrLinesPerReg, kExticrFieldWidth, code);
  }
  for (std::uint32_t i = 0; i < 4; ++i) apply(SYSCFG->EXTICR[i], exticr[i]);

  // The edges first, the masks last, so that an unmasked line never runs on a stale selection.
  const std::uint32_t rtsr = EXTI->RTSR;
  EXTI->RTSR = (mode & platform::kGpioModeRising) ? (rtsr | pins) : (rtsr & ~pins);
  const std::uint32_t ftsr = EXTI->FTSR;
  EXTI->FTSR = (mode & platform::kGpioModeFalling) ? (ftsr | pins) : (ftsr & ~pins);
  const std::uint32_t emr = EXTI->EMR;
  EXTI->EMR = (mode & platform::kGpioModeExtiEvt) ? (emr | pins) : (emr & ~pins);
  const std::uint32_t imr = EXTI->IMR;
  EXTI->IMR = (mode & platform::kGpioModeExtiIt) ? (imr | pins) : (imr & ~pins);
}

// Back to a floating input (the reset state of every pin but the debug pins of ports A and B);
// the EXTI line of a pin is released only if SYSCFG routes it from this port.
void HAL_GPIO_DeInit(GPIO_TypeDef* GPIOx, std::uint32_t GPIO_Pin) {
  const std::uint32_t pins = GPIO_Pin & GPIO_PIN_MASK;
  Fields two_bit, otype;
  Fields afr[2];
  for (std::uint32_t pin = 0; pin < kPinCount; ++pin) {
    if ((pins & (1u << pin)) == 0) continue;
    two_bit.put(pin, 2, 0);
    otype.put(pin, 1, 0);
    afr[pin / 8].put(pin % 8, 4, 0);
  }
  apply(GPIOx->MODER, two_bit);
  apply(GPIOx->PUPDR, two_bit);
  apply(GPIOx->OSPEEDR, two_bit);
  apply(GPIOx->OTYPER, otype);
  apply(GPIOx->AFR[0], afr[0]);
  apply(GPIOx->AFR[1], afr[1]);

  const std::uint32_t code = port_code(GPIOx);
  std::uint32_t lines = 0;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t group = (pins >> (i * kExticrLinesPerReg)) & 0xFu;
    if (group == 0) continue;
    const std::uint32_t exticr = SYSCFG->EXTICR[i];
    std::uint32_t cleared = exticr;
    for (std::uint32_t k = 0; k < kExticrLinesPerReg; ++k) {
      const std::uint32_t shift = k * kExticrFieldWidth;
      if ((group & (1u << k)) && ((exticr >> shift) & kExticrFieldMask) == code) {
        cleared = cleared & ~(kExticrFieldMask << shift);
        lines = lines | (1u << (i * kExticrLinesPerReg + k));
      }
    }
    if (cleared != exticr) SYSCFG->EXTICR[i] = cleared;
  }
  if (lines == 0) return;
  platform::clear_bits(EXTI->IMR, lines);
  platform::clear_bits(EXTI->EMR, lines);
  platform::clear_bits(EXTI->RTSR, lines);
  platform::clear_bits(EXTI->FTSR, lines);
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin) {
  const std::uint32_t idr = GPIOx->IDR;
  return (idr & GPIO_Pin) != 0u ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin, GPIO_PinState PinState) {
  GPIOx->BSRR = PinState != GPIO_PIN_RESET ? std::uint32_t{GPIO_Pin} : std::uint32_t{GPIO_Pin} << GPIO_BSRR_BR_Pos;
}

void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, std::uint16_t GPIO_Pin) {
  // One store through BSRR: pins now high are reset, pins now low are set.
  const std::uint32_t odr = GPIOx->ODR;
  GPIOx->BSRR = ((odr & GPIO_Pin) << GPIO_BSRR_BR_Pos) | (~odr & GPIO_Pin);
}

void HAL_GPIO_EXTI_IRQHandler(std::uint16_t GPIO_Pin) {
  if (__HAL_GPIO_EXTI_GET_IT(GPIO_Pin) != 0u) {
    // Cleared before the hook, so that an edge during the hook pends the line again.
    __HAL_GPIO_EXTI_CLEAR_IT(GPIO_Pin);
    HAL_GPIO_EXTI_Callback(GPIO_Pin);
  }
}

__attribute__((weak)) void HAL_GPIO_EXTI_Callback(std::uint16_t GPIO_Pin) { UNUSED(GPIO_Pin); }

}  // extern "C"
