// Expected values are typed from the reference manual (RM0090: memory map, register maps, vector
// table) and the Cortex-M4 generic user guide, not taken from the headers under test.
#include <gtest/gtest.h>

#include <cstdint>

#include "stm32f4xx_hal.h"

namespace {

// Pins down the numbers the firmware depends on: interrupt numbers, register addresses, constant
// encodings, zeroed handles and packed GPIO modes. The first three tests walk tables that pair a
// header's value with one typed in by hand, and report the name or reason of a row that differs.
// For the address table this function turns a pointer to a register into the address it stands for
// on the bus. No program is run on the simulated SoC here, and the tests do not depend on each
// other.
std::uint32_t bus_address(const void* reg) { return platform::host::address_of(reg); }

TEST(PlatformApi, interrupt_numbers_match_the_vector_table) {
  struct Case {
    IRQn_Type irq;
    int number;
    const char* why;
  };
  constexpr Case kCases[] = {
      {NonMaskableInt_IRQn, -14, "NMI, exception 2"},
      {MemoryManagement_IRQn, -12, "exception 4"},
      {SVCall_IRQn, -5, "exception 11"},
      {PendSV_IRQn, -2, "exception 14"},
      {SysTick_IRQn, -1, "exception 15"},
      {WWDG_IRQn, 0, "first device line"},
      {ADC_IRQn, 18, "ADC1/2/3 global"},
      {EXTI9_5_IRQn, 23, "BTN1 on PD8"},
      {TIM1_BRK_TIM9_IRQn, 24, ""},
      {TIM1_UP_TIM10_IRQn, 25, "settling timer update"},
      {TIM1_TRG_COM_TIM11_IRQn, 26, ""},
      {TIM1_CC_IRQn, 27, ""},
      {I2C1_EV_IRQn, 31, ""},
      {EXTI15_10_IRQn, 40, "BTN2..BTN5 on PB12..PB15"},
      {DMA2_Stream4_IRQn, 60, "last line before the F407-only Ethernet lines"},
      {CAN2_TX_IRQn, 63, "after the gap at 61, 62"},
      {OTG_HS_IRQn, 77, "last line before the F407-only DCMI and CRYP"},
      {HASH_RNG_IRQn, 80, "after the gap at 78, 79"},
      {FPU_IRQn, 81, "last device line"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(static_cast<int>(c.irq), c.number) << c.why;
  }
  // One signed byte covers the range in use, -14 to 81. The check is made at compile time, so a
  // change of the underlying type stops the build.
  static_assert(sizeof(IRQn_Type) == 1);
}

TEST(PlatformApi, registers_sit_at_their_bus_addresses) {
  struct Case {
    std::uint32_t actual;
    std::uint32_t expected;
    const char* name;
  };
  // An address is the block's base plus the field's offset, so a missing or surplus reserved word
  // moves the fields after it and shows up here. Array rows check the element size as well: IPR[6]
  // at 0xE000E400 + 6 x 4 = 0xE000E418 holds only with 32-bit entries, and EXTICR[3] lies 12 bytes
  // past EXTICR[0]. The table is const rather than constexpr, its addresses being worked out when
  // the test runs.
  const Case kCases[] = {
      {bus_address(&TIM1->SR), 0x4001'0010u, "TIM1_SR"},
      {bus_address(&TIM1->RCR), 0x4001'0030u, "TIM1_RCR"},
      {bus_address(&TIM1->DMAR), 0x4001'004Cu, "TIM1_DMAR"},
      {bus_address(&ADC1->SQR3), 0x4001'2034u, "ADC1_SQR3"},
      {bus_address(&ADC1->DR), 0x4001'204Cu, "ADC1_DR"},
      {bus_address(&ADC123_COMMON->CCR), 0x4001'2304u, "ADC_CCR"},
      {bus_address(&I2C1->SR1), 0x4000'5414u, "I2C1_SR1"},
      {bus_address(&I2C1->TRISE), 0x4000'5420u, "I2C1_TRISE"},
      {bus_address(&PWR->CR), 0x4000'7000u, "PWR_CR"},
      {bus_address(&RCC->CFGR), 0x4002'3808u, "RCC_CFGR"},
      {bus_address(&RCC->AHB1ENR), 0x4002'3830u, "RCC_AHB1ENR"},
      {bus_address(&RCC->APB1ENR), 0x4002'3840u, "RCC_APB1ENR"},
      {bus_address(&RCC->APB2ENR), 0x4002'3844u, "RCC_APB2ENR"},
      {bus_address(&RCC->CSR), 0x4002'3874u, "RCC_CSR"},
      {bus_address(&FLASH->ACR), 0x4002'3C00u, "FLASH_ACR"},
      {bus_address(&GPIOA->MODER), 0x4002'0000u, "GPIOA_MODER"},
      {bus_address(&GPIOB->AFR[0]), 0x4002'0420u, "GPIOB_AFRL"},
      {bus_address(&GPIOD->IDR), 0x4002'0C10u, "GPIOD_IDR"},
      {bus_address(&SYSCFG->EXTICR[3]), 0x4001'3814u, "SYSCFG_EXTICR4"},
      {bus_address(&SYSCFG->CMPCR), 0x4001'3820u, "SYSCFG_CMPCR"},
      {bus_address(&EXTI->PR), 0x4001'3C14u, "EXTI_PR"},
      {bus_address(&SysTick->LOAD), 0xE000'E014u, "SYST_RVR"},
      {bus_address(&NVIC->ISER[1]), 0xE000'E104u, "NVIC_ISER1"},
      {bus_address(&NVIC->ICPR[0]), 0xE000'E280u, "NVIC_ICPR0"},
      {bus_address(&NVIC->IPR[6]), 0xE000'E418u, "NVIC_IPR6 (lines 24..27)"},
      {bus_address(&NVIC->STIR), 0xE000'EF00u, "NVIC_STIR"},
      {bus_address(&SCB->VTOR), 0xE000'ED08u, "SCB_VTOR"},
      {bus_address(&SCB->AIRCR), 0xE000'ED0Cu, "SCB_AIRCR"},
      {bus_address(&SCB->SHPR[2]), 0xE000'ED20u, "SCB_SHPR3"},
      {bus_address(&SCB->CFSR), 0xE000'ED28u, "SCB_CFSR"},
      {bus_address(&SCB->CPACR), 0xE000'ED88u, "SCB_CPACR"},
      {bus_address(&FPU->FPCCR), 0xE000'EF34u, "FPU_FPCCR"},
      {bus_address(&CoreDebug->DEMCR), 0xE000'EDFCu, "DEMCR"},
      {bus_address(&DWT->CYCCNT), 0xE000'1004u, "DWT_CYCCNT"},
      {bus_address(&DWT->COMPARATOR[3].FUNCTION), 0xE000'1058u, "DWT_FUNCTION3"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.actual, c.expected) << c.name;
  }
}

TEST(PlatformApi, constants_carry_the_register_encodings) {
  struct Case {
    std::uint32_t actual;
    std::uint32_t expected;
    const char* why;
  };
  // Being constexpr with braces, the table also makes the compiler reject a constant that is
  // negative or does not fit 32 bits. Field constants are compared in their shifted position:
  // RCC_HCLK_DIV2 is the field value 4 at bit 10, so 4 << 10 = 0x1000. Rows that join several
  // flags with | check the combined mask; a flag that shared a bit with another would leave a gap
  // in it.
  constexpr Case kCases[] = {
      {HAL_MAX_DELAY, 0xFFFF'FFFFu, "no time-out"},
      {HAL_OK, 0, ""},
      {HAL_ERROR, 1, ""},
      {HAL_BUSY, 2, ""},
      {HAL_TIMEOUT, 3, ""},
      {NVIC_PRIORITYGROUP_0, 7, "AIRCR PRIGROUP: no preemption bits"},
      {NVIC_PRIORITYGROUP_4, 3, "AIRCR PRIGROUP: four preemption bits"},
      {__NVIC_PRIO_BITS, 4, "priority levels 0..15"},
      {SCB_AIRCR_VECTKEY_Value << SCB_AIRCR_VECTKEY_Pos, 0x05FA'0000u, "AIRCR write key"},
      {SCB_CPACR_FPU_FULL, 0x00F0'0000u, "CP10 and CP11 full access, bits 20..23"},
      {RCC_SYSCLKSOURCE_HSI, 0, "CFGR SW = 00"},
      {RCC_SYSCLKSOURCE_PLLCLK, 2, "CFGR SW = 10"},
      {RCC_SYSCLK_DIV1, 0, "CFGR HPRE = 0xxx"},
      {RCC_SYSCLK_DIV2, 0x80u, "CFGR HPRE = 1000"},
      {RCC_HCLK_DIV1, 0, "CFGR PPRE1 = 0xx"},
      {RCC_HCLK_DIV2, 0x1000u, "CFGR PPRE1 = 100 at bits 12:10"},
      {RCC_HSICALIBRATION_DEFAULT, 16, "HSITRIM reset value"},
      {RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2, 0x0Fu, ""},
      {RCC_AHB1ENR_GPIODEN, 1u << 3, ""},
      {RCC_APB1ENR_I2C1EN, 1u << 21, ""},
      {RCC_APB1ENR_PWREN, 1u << 28, ""},
      {RCC_APB2ENR_TIM1EN, 1u << 0, ""},
      {RCC_APB2ENR_ADC1EN, 1u << 8, ""},
      {RCC_APB2ENR_SYSCFGEN, 1u << 14, ""},
      {PWR_REGULATOR_VOLTAGE_SCALE1, 1u << 14, "PWR_CR VOS"},
      {FLASH_ACR_PRFTEN | FLASH_ACR_ICEN | FLASH_ACR_DCEN, 0x700u, "ACR bits 8..10"},
      {GPIO_PIN_8, 0x0100u, "BTN1"},
      {GPIO_PIN_12 | GPIO_PIN_13 | GPIO_PIN_14 | GPIO_PIN_15, 0xF000u, "BTN2..BTN5"},
      {GPIO_AF4_I2C1, 4, "PB6/PB7 alternate function"},
      {GPIO_SPEED_FREQ_LOW, 0, "OSPEEDR reset"},
      {TIM_SR_UIF, 1u << 0, ""},
      {TIM_DIER_UIE, 1u << 0, ""},
      {TIM_EGR_UG, 1u << 0, ""},
      {TIM_CR1_CEN, 1u << 0, ""},
      {ADC_CR2_SWSTART, 1u << 30, ""},
      {ADC_SR_EOC, 1u << 1, ""},
      {ADC_SAMPLETIME_3CYCLES, 0, "SMPx = 000"},
      {ADC_CLOCK_SYNC_PCLK_DIV2, 0, "CCR ADCPRE = 00"},
      {I2C_ADDRESSINGMODE_7BIT, 1u << 14, "OAR1 bit 14 kept at 1"},
      {I2C_MEMADD_SIZE_8BIT, 1, ""},
      {I2C_SR1_AF, 1u << 10, ""},
      {I2C_SR2_BUSY, 1u << 1, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.actual, c.expected) << c.why;
  }
}

// The firmware's handles are zero-initialised globals and rely on that being the reset state.
TIM_HandleTypeDef g_tim;
ADC_HandleTypeDef g_adc;
I2C_HandleTypeDef g_i2c;

// The driver calls its MspInit hook when it finds a handle in the reset state. If that state were
// not 0, a global handle would look as if it had been set up already, and its clocks and pins
// would stay unconfigured. The globals are used here untouched, so this test must not be preceded
// by code that initialises them.
TEST(PlatformApi, zeroed_handles_are_in_the_reset_state) {
  EXPECT_EQ(g_tim.State, HAL_TIM_STATE_RESET);
  EXPECT_EQ(g_tim.Lock, HAL_UNLOCKED);
  EXPECT_EQ(g_tim.Channel, HAL_TIM_ACTIVE_CHANNEL_CLEARED);
  EXPECT_EQ(g_tim.Instance, nullptr);
  EXPECT_EQ(g_adc.State, HAL_ADC_STATE_RESET);
  EXPECT_EQ(g_adc.ErrorCode, HAL_ADC_ERROR_NONE);
  EXPECT_EQ(g_i2c.State, HAL_I2C_STATE_RESET);
  EXPECT_EQ(g_i2c.Mode, HAL_I2C_MODE_NONE);
  EXPECT_EQ(g_i2c.ErrorCode, HAL_I2C_ERROR_NONE);

  // Zeroed init structures select the reset-value settings.
  const GPIO_InitTypeDef gpio{};
  // Firmware code may leave out members of an init structure and count on zero to mean the plain
  // choice, here an input pin with no pull resistor.
  EXPECT_EQ(gpio.Mode, GPIO_MODE_INPUT);
  EXPECT_EQ(gpio.Pull, GPIO_NOPULL);
  const TIM_MasterConfigTypeDef master{};
  EXPECT_EQ(master.MasterOutputTrigger, TIM_TRGO_RESET);
  const RCC_OscInitTypeDef osc{};
  // RCC_PLL_NONE asks for the PLL to be left as it is, so a structure filled in for another
  // oscillator does not touch it by accident.
  EXPECT_EQ(osc.PLL.PLLState, RCC_PLL_NONE);
}

// One mode constant packs several settings: a field for MODER, an open-drain flag, and flags for
// the EXTI interrupt, event and edges. The masks have to take them apart without overlap, because
// each part goes to a different register.
TEST(PlatformApi, gpio_modes_decode_into_their_register_fields) {
  using namespace platform;
  EXPECT_EQ(GPIO_MODE_AF_OD & kGpioModeModerMsk, GPIO_MODER_AF);
  EXPECT_NE(GPIO_MODE_AF_OD & kGpioModeOpenDrain, 0u);
  EXPECT_EQ(GPIO_MODE_ANALOG & kGpioModeModerMsk, 3u);
  // An interrupt pin is still an input as far as MODER is concerned; what sets it apart is in the
  // EXTI flags checked next.
  EXPECT_EQ(GPIO_MODE_IT_RISING & kGpioModeModerMsk, GPIO_MODER_INPUT);
  EXPECT_NE(GPIO_MODE_IT_RISING & kGpioModeExtiIt, 0u);
  EXPECT_NE(GPIO_MODE_IT_RISING & kGpioModeRising, 0u);
  EXPECT_EQ(GPIO_MODE_IT_RISING & kGpioModeFalling, 0u) << "rising edge only";
  EXPECT_EQ(GPIO_MODE_IT_RISING & kGpioModeExtiEvt, 0u);
  // An ordinary input carries none of the EXTI bits, so configuring one does not ask for an
  // interrupt line.
  EXPECT_EQ(GPIO_MODE_INPUT & kGpioModeExti, 0u);
}

}  // namespace
