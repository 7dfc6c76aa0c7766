// STM32F405xx device description: interrupt numbers, memory map, peripheral register blocks and
// their bits. Written from the STM32F405/407 reference manual (RM0090) and the Cortex-M4 generic
// user guide. Registers are platform::Reg words, so the same map works on the chip (volatile words
// at the real addresses) and on the host (objects that reach the simulated bus with those
// addresses). Only what this firmware's peripherals need is described, but every register of
// each block described is at its real offset, pinned by static_assert.
//
// Bit names follow the reference manual as REG_FIELD: X_Pos is the position of the field's lowest
// bit, X_Msk (multi-bit fields) the field in place, and X itself the bit or the field mask.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform_port.h"

// ---------------------------------------------------------------------------------------------
// Core configuration (the ecosystem's names; tested with #if by core code, so always defined)

#define __CM4_REV 0x0001U
// These stay macros because an identifier that is not a macro counts as 0 inside #if, so a
// constexpr here would silently read as "no MPU". The value 1 only states that the hardware
// exists; it configures nothing.
#define __MPU_PRESENT 1U
// The shifts and the mask further down derive from this number. Levels sit in the top bits of a
// priority byte, so with 4 bits the shift is 8 - 4 = 4 and level 5 is stored as 0x50. The low four
// bits of each byte are not implemented, and a level written without the shift would land there
// and be lost.
#define __NVIC_PRIO_BITS 4U  // priority bits implemented per interrupt: levels 0..15 in bits [7:4]
// In the CMSIS convention 0 lets the generic core code supply its own SysTick_Config, and 1 would
// promise a device-specific replacement.
#define __Vendor_SysTickConfig 0U
// Presence is not activation: after reset the core still refuses FPU instructions. Startup code
// has to grant access through SCB_CPACR_FPU_FULL before the first floating-point instruction runs,
// or that instruction faults.
#define __FPU_PRESENT 1U

// ---------------------------------------------------------------------------------------------
// Exception and interrupt numbers. Negative: core exceptions (exception number - 16). 0..81:
// device interrupts, the NVIC line number (exception number - 16). 61, 62, 78 and 79 (Ethernet,
// DCMI, CRYP) exist only on the F407/F417 and are absent here.

enum IRQn_Type : std::int8_t {
  // Exception 2, since -14 + 16 = 2. NMI and HardFault have fixed priorities above every
  // configurable one, so they have no byte in SHPR and must not be passed to scb_shpr_index, which
  // needs an exception number of at least 4.
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  // Exception 4 (-12 + 16), the first one with a configurable priority; its byte is the lowest
  // byte of SHPR[0].
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  // Exception 11. The values -9 to -6 are missing because exceptions 7 to 10 are reserved in this
  // architecture, so code that walks the negative numbers must expect gaps.
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  // Exception 14. The value -3 between this and DebugMonitor is exception 13, which is reserved.
  PendSV_IRQn = -2,
  // Exception 15. Core exceptions have no NVIC enable bit and no IPR byte. Converted to unsigned,
  // -1 becomes 0xFFFFFFFF and nvic_word_index would yield an index far beyond ISER[7], so callers
  // must branch on the sign and use the SHPR helpers with -1 + 16 = 15.
  SysTick_IRQn = -1,

  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  TAMP_STAMP_IRQn = 2,
  RTC_WKUP_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Stream0_IRQn = 11,
  DMA1_Stream1_IRQn = 12,
  DMA1_Stream2_IRQn = 13,
  DMA1_Stream3_IRQn = 14,
  DMA1_Stream4_IRQn = 15,
  DMA1_Stream5_IRQn = 16,
  DMA1_Stream6_IRQn = 17,
  // One vector serves ADC1, ADC2 and ADC3. A handler has to test the status flags together with
  // the enable bits of each converter in use, because the interrupt number does not say which one
  // raised it.
  ADC_IRQn = 18,
  CAN1_TX_IRQn = 19,
  CAN1_RX0_IRQn = 20,
  CAN1_RX1_IRQn = 21,
  CAN1_SCE_IRQn = 22,
  EXTI9_5_IRQn = 23,
  // TIM1 spreads its interrupts over four vectors, and three of them are shared with another
  // timer. A handler on a shared line has to check both timers' status flags if both are in use.
  TIM1_BRK_TIM9_IRQn = 24,
  TIM1_UP_TIM10_IRQn = 25,
  TIM1_TRG_COM_TIM11_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  // Each I2C block has an event line and an error line, gated separately by I2C_CR2_ITEVTEN and
  // I2C_CR2_ITERREN. Enabling just the event line in the NVIC leaves a missing acknowledge or a
  // lost arbitration without a handler.
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  USART3_IRQn = 39,
  EXTI15_10_IRQn = 40,
  RTC_Alarm_IRQn = 41,
  OTG_FS_WKUP_IRQn = 42,
  TIM8_BRK_TIM12_IRQn = 43,
  TIM8_UP_TIM13_IRQn = 44,
  TIM8_TRG_COM_TIM14_IRQn = 45,
  TIM8_CC_IRQn = 46,
  // Stream 7 does not follow stream 6. DMA1_Stream0_IRQn + 7 would be 18, which is ADC_IRQn, so
  // stream numbers cannot be turned into interrupt numbers by addition.
  DMA1_Stream7_IRQn = 47,
  FSMC_IRQn = 48,
  SDIO_IRQn = 49,
  TIM5_IRQn = 50,
  SPI3_IRQn = 51,
  UART4_IRQn = 52,
  UART5_IRQn = 53,
  TIM6_DAC_IRQn = 54,
  TIM7_IRQn = 55,
  DMA2_Stream0_IRQn = 56,
  DMA2_Stream1_IRQn = 57,
  DMA2_Stream2_IRQn = 58,
  DMA2_Stream3_IRQn = 59,
  DMA2_Stream4_IRQn = 60,
  // The explicit value matters: without an initialiser this enumerator would continue at 61, a
  // line that this chip does not use, and the ones after it would depend on such a count too.
  CAN2_TX_IRQn = 63,
  CAN2_RX0_IRQn = 64,
  CAN2_RX1_IRQn = 65,
  CAN2_SCE_IRQn = 66,
  OTG_FS_IRQn = 67,
  // The same trap as on DMA1: streams 0 to 4 are 56 to 60, but stream 5 jumps to 68, because other
  // peripherals occupy the numbers between.
  DMA2_Stream5_IRQn = 68,
  DMA2_Stream6_IRQn = 69,
  DMA2_Stream7_IRQn = 70,
  USART6_IRQn = 71,
  I2C3_EV_IRQn = 72,
  I2C3_ER_IRQn = 73,
  OTG_HS_EP1_OUT_IRQn = 74,
  OTG_HS_EP1_IN_IRQn = 75,
  OTG_HS_WKUP_IRQn = 76,
  OTG_HS_IRQn = 77,
  HASH_RNG_IRQn = 80,
  // The highest device line. The device count below is tied to it, and the underlying type
  // std::int8_t holds it with room up to 127.
  FPU_IRQn = 81,
};

namespace platform {
inline constexpr std::uint32_t kDeviceIrqCount = 82;  // lines 0..81; the vector table has 16 + 82 entries
// Ties the count to the last enumerator. If a higher interrupt number is ever added, it must
// replace FPU_IRQn in this check, since the check looks at that one name alone.
static_assert(FPU_IRQn + 1 == kDeviceIrqCount);
}  // namespace platform

// ---------------------------------------------------------------------------------------------
// Memory map (RM0090 2.3)

inline constexpr std::uint32_t FLASH_BASE = 0x0800'0000u;  // main flash, 1 MiB on the VG
// Inclusive, as is SRAM_END: the last valid byte and not one past it. The size is END - BASE + 1 =
// 0x100000, so range checks need <= here, while the window constants further down are exclusive.
inline constexpr std::uint32_t FLASH_END = 0x080F'FFFFu;
// This RAM hangs on the core's data bus alone. The DMA controllers cannot reach it and code cannot
// execute from it, so DMA buffers and RAM functions must be placed in SRAM1 or SRAM2.
inline constexpr std::uint32_t CCMDATARAM_BASE = 0x1000'0000u;  // 64 KiB core-coupled data RAM
inline constexpr std::uint32_t SRAM1_BASE = 0x2000'0000u;       // 112 KiB
// 112 KiB is 0x1C000, so this block starts exactly where SRAM1 stops and an object may span both.
inline constexpr std::uint32_t SRAM2_BASE = 0x2001'C000u;       // 16 KiB, right after SRAM1
// SRAM_END + 1 is 0x20020000, the first address past main RAM. A full-descending stack can start
// at that value, because the core decrements the pointer before it stores.
inline constexpr std::uint32_t SRAM_END = 0x2001'FFFFu;         // end of the 128 KiB main SRAM
inline constexpr std::uint32_t PERIPH_BASE = 0x4000'0000u;
inline constexpr std::uint32_t APB1PERIPH_BASE = PERIPH_BASE;
// The bus a block sits on also decides where its clock and reset bits are: blocks based here use
// RCC_APB2ENR and RCC_APB2RSTR, and their timing follows the APB2 prescaler instead of the APB1
// one.
inline constexpr std::uint32_t APB2PERIPH_BASE = PERIPH_BASE + 0x0001'0000u;
// GPIO, RCC and the flash interface hang on AHB1 and run at the undivided AHB clock, so the APB
// prescalers do not affect their access time.
inline constexpr std::uint32_t AHB1PERIPH_BASE = PERIPH_BASE + 0x0002'0000u;
// Proves at compile time that no hole lies between the two RAM blocks: 112 * 1024 = 0x1C000.
static_assert(SRAM2_BASE == SRAM1_BASE + 112u * 1024u);
// The + 1u turns the inclusive end into an exclusive one before it is compared with the 128 KiB
// total, 0x20000.
static_assert(SRAM_END + 1u == SRAM1_BASE + 128u * 1024u);

// APB1
inline constexpr std::uint32_t I2C1_BASE = APB1PERIPH_BASE + 0x5400u;
// The three I2C blocks are 0x400 apart, far more than the 0x28 bytes of registers each one uses.
inline constexpr std::uint32_t I2C2_BASE = APB1PERIPH_BASE + 0x5800u;
inline constexpr std::uint32_t I2C3_BASE = APB1PERIPH_BASE + 0x5C00u;
inline constexpr std::uint32_t PWR_BASE = APB1PERIPH_BASE + 0x7000u;
// APB2
inline constexpr std::uint32_t TIM1_BASE = APB2PERIPH_BASE + 0x0000u;
inline constexpr std::uint32_t TIM8_BASE = APB2PERIPH_BASE + 0x0400u;
inline constexpr std::uint32_t ADC1_BASE = APB2PERIPH_BASE + 0x2000u;
// The ADCs are packed 0x100 apart, not 0x400 as the I2C or GPIO blocks are, because all three and
// their common registers share one 0x400 slot.
inline constexpr std::uint32_t ADC2_BASE = APB2PERIPH_BASE + 0x2100u;
inline constexpr std::uint32_t ADC3_BASE = APB2PERIPH_BASE + 0x2200u;
// Offset 0x300 within the ADC slot. These registers act on all three converters, so code that
// drives one ADC must not overwrite settings here that the others rely on.
inline constexpr std::uint32_t ADC123_COMMON_BASE = APB2PERIPH_BASE + 0x2300u;
inline constexpr std::uint32_t SYSCFG_BASE = APB2PERIPH_BASE + 0x3800u;
inline constexpr std::uint32_t EXTI_BASE = APB2PERIPH_BASE + 0x3C00u;
// AHB1
inline constexpr std::uint32_t GPIOA_BASE = AHB1PERIPH_BASE + 0x0000u;
// Ports are 0x400 apart in letter order, so (base - GPIOA_BASE) / 0x400 gives the port index: 1
// for B, 4 for E. The same index is the port's bit number in RCC_AHB1ENR and its code in the
// EXTICR fields.
inline constexpr std::uint32_t GPIOB_BASE = AHB1PERIPH_BASE + 0x0400u;
inline constexpr std::uint32_t GPIOC_BASE = AHB1PERIPH_BASE + 0x0800u;
inline constexpr std::uint32_t GPIOD_BASE = AHB1PERIPH_BASE + 0x0C00u;
inline constexpr std::uint32_t GPIOE_BASE = AHB1PERIPH_BASE + 0x1000u;
inline constexpr std::uint32_t RCC_BASE = AHB1PERIPH_BASE + 0x3800u;
// Not to be confused with FLASH_BASE, where the program bytes live. The FLASH macro below points
// here, at the registers that control wait states, programming and erasing.
inline constexpr std::uint32_t FLASH_R_BASE = AHB1PERIPH_BASE + 0x3C00u;  // flash interface registers
// Cortex-M4 private peripheral bus: the DWT and the system control space
inline constexpr std::uint32_t DWT_BASE = 0xE000'1000u;
inline constexpr std::uint32_t SCS_BASE = 0xE000'E000u;
// The private peripheral bus belongs to the core, so these blocks need no clock enable bit in RCC,
// unlike the peripherals at 0x4000'0000.
inline constexpr std::uint32_t SysTick_BASE = SCS_BASE + 0x0010u;
inline constexpr std::uint32_t NVIC_BASE = SCS_BASE + 0x0100u;
// This address lies inside the range that NvicRegs spans, 0xE000E100 up to 0xE000EF04. Both
// structures describe the same space, and the overlap falls entirely into reserved words of
// NvicRegs.
inline constexpr std::uint32_t SCB_BASE = SCS_BASE + 0x0D00u;
inline constexpr std::uint32_t FPU_BASE = SCS_BASE + 0x0F30u;
// Comes after the last SCB register described here, CPACR at 0xE000ED88, so the SCB and CoreDebug
// blocks do not overlap.
inline constexpr std::uint32_t CoreDebug_BASE = SCS_BASE + 0x0DF0u;

// The bases above are sums; these checks compare a selection of them with the full address. A slip
// in a bus base or an offset then stops the build instead of sending writes to another peripheral.
static_assert(I2C1_BASE == 0x4000'5400u && PWR_BASE == 0x4000'7000u);
static_assert(TIM1_BASE == 0x4001'0000u && ADC1_BASE == 0x4001'2000u && ADC123_COMMON_BASE == 0x4001'2300u);
static_assert(SYSCFG_BASE == 0x4001'3800u && EXTI_BASE == 0x4001'3C00u);
static_assert(GPIOA_BASE == 0x4002'0000u && GPIOE_BASE == 0x4002'1000u);
static_assert(RCC_BASE == 0x4002'3800u && FLASH_R_BASE == 0x4002'3C00u);
static_assert(SysTick_BASE == 0xE000'E010u && NVIC_BASE == 0xE000'E100u && SCB_BASE == 0xE000'ED00u);

// ---------------------------------------------------------------------------------------------
// Register blocks. Reserved words are plain integers that nothing reads or writes.

namespace platform {

// RCC (RM0090 7.3)
struct RccRegs {
  // Member order is the hardware map. A Reg is one 32-bit word, so no padding arises and the
  // position alone sets the offset. These seven words fill 0x00 to 0x18, and the reserved word
  // after them covers the hole at 0x1C.
  Reg CR, PLLCFGR, CFGR, CIR, AHB1RSTR, AHB2RSTR, AHB3RSTR;
  std::uint32_t RESERVED0;
  Reg APB1RSTR, APB2RSTR;
  // Two words for the hole at 0x28 and 0x2C. Dropping or resizing a reserved member would shift
  // every register after it, so a write meant for a clock enable would hit something else.
  std::uint32_t RESERVED1[2];
  // Seven registers, one hole, two registers and two holes come first: 12 words, hence offset
  // 0x30. The enable registers repeat the order of the reset registers 0x20 lower.
  Reg AHB1ENR, AHB2ENR, AHB3ENR;
  std::uint32_t RESERVED2;
  Reg APB1ENR, APB2ENR;
  std::uint32_t RESERVED3[2];
  Reg AHB1LPENR, AHB2LPENR, AHB3LPENR;
  std::uint32_t RESERVED4;
  Reg APB1LPENR, APB2LPENR;
  std::uint32_t RESERVED5[2];
  Reg BDCR, CSR;
  std::uint32_t RESERVED6[2];
  Reg SSCGR, PLLI2SCFGR;
};
// One check for each register, so a failing build names the exact member that moved. The checks
// hold for any Reg type of four bytes, which is what lets the same structures serve both builds.
static_assert(offsetof(RccRegs, CR) == 0x00);
static_assert(offsetof(RccRegs, PLLCFGR) == 0x04);
static_assert(offsetof(RccRegs, CFGR) == 0x08);
static_assert(offsetof(RccRegs, CIR) == 0x0C);
static_assert(offsetof(RccRegs, AHB1RSTR) == 0x10);
static_assert(offsetof(RccRegs, AHB2RSTR) == 0x14);
static_assert(offsetof(RccRegs, AHB3RSTR) == 0x18);
static_assert(offsetof(RccRegs, APB1RSTR) == 0x20);
static_assert(offsetof(RccRegs, APB2RSTR) == 0x24);
static_assert(offsetof(RccRegs, AHB1ENR) == 0x30);
static_assert(offsetof(RccRegs, AHB2ENR) == 0x34);
static_assert(offsetof(RccRegs, AHB3ENR) == 0x38);
static_assert(offsetof(RccRegs, APB1ENR) == 0x40);
static_assert(offsetof(RccRegs, APB2ENR) == 0x44);
static_assert(offsetof(RccRegs, AHB1LPENR) == 0x50);
static_assert(offsetof(RccRegs, AHB2LPENR) == 0x54);
static_assert(offsetof(RccRegs, AHB3LPENR) == 0x58);
static_assert(offsetof(RccRegs, APB1LPENR) == 0x60);
static_assert(offsetof(RccRegs, APB2LPENR) == 0x64);
static_assert(offsetof(RccRegs, BDCR) == 0x70);
static_assert(offsetof(RccRegs, CSR) == 0x74);
static_assert(offsetof(RccRegs, SSCGR) == 0x80);
static_assert(offsetof(RccRegs, PLLI2SCFGR) == 0x84);
// The size check catches what the offset checks cannot: a member appended after the last one, or
// padding at the end.
static_assert(sizeof(RccRegs) == 0x88);

// PWR (RM0090 5.4)
struct PwrRegs {
  // Both registers answer only after RCC_APB1ENR_PWREN has been set.
  Reg CR, CSR;
};
static_assert(offsetof(PwrRegs, CR) == 0x00);
static_assert(offsetof(PwrRegs, CSR) == 0x04);
static_assert(sizeof(PwrRegs) == 0x08);

// Flash interface (RM0090 3.9)
struct FlashRegs {
  // The two key registers accept values only as an ordered sequence, so they must be written with
  // plain stores and not be read and modified.
  Reg ACR, KEYR, OPTKEYR, SR, CR, OPTCR;
};
static_assert(offsetof(FlashRegs, ACR) == 0x00);
static_assert(offsetof(FlashRegs, KEYR) == 0x04);
static_assert(offsetof(FlashRegs, OPTKEYR) == 0x08);
static_assert(offsetof(FlashRegs, SR) == 0x0C);
static_assert(offsetof(FlashRegs, CR) == 0x10);
static_assert(offsetof(FlashRegs, OPTCR) == 0x14);
static_assert(sizeof(FlashRegs) == 0x18);

// GPIO port (RM0090 8.4). AFR[0] is AFRL (pins 0..7), AFR[1] is AFRH (pins 8..15).
struct GpioRegs {
  Reg MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR, BSRR, LCKR;
  // The only array among the port's registers: a pin number splits into an index (pin / 8) and a
  // shift (4 * (pin % 8)).
  Reg AFR[2];
};
static_assert(offsetof(GpioRegs, MODER) == 0x00);
static_assert(offsetof(GpioRegs, OTYPER) == 0x04);
static_assert(offsetof(GpioRegs, OSPEEDR) == 0x08);
static_assert(offsetof(GpioRegs, PUPDR) == 0x0C);
static_assert(offsetof(GpioRegs, IDR) == 0x10);
static_assert(offsetof(GpioRegs, ODR) == 0x14);
static_assert(offsetof(GpioRegs, BSRR) == 0x18);
static_assert(offsetof(GpioRegs, LCKR) == 0x1C);
static_assert(offsetof(GpioRegs, AFR) == 0x20);
static_assert(sizeof(GpioRegs) == 0x28);

// System configuration controller (RM0090 9.2)
struct SyscfgRegs {
  Reg MEMRMP, PMC;
  // Zero-based, whereas the bit names below count from 1: SYSCFG_EXTICR1_ fields live in EXTICR[0]
  // and SYSCFG_EXTICR4_ fields in EXTICR[3].
  Reg EXTICR[4];
  std::uint32_t RESERVED0[2];
  Reg CMPCR;
};
static_assert(offsetof(SyscfgRegs, MEMRMP) == 0x00);
static_assert(offsetof(SyscfgRegs, PMC) == 0x04);
static_assert(offsetof(SyscfgRegs, EXTICR) == 0x08);
// Checks the last array element too: 0x08 + 3 * 4 = 0x14, so the two reserved words that follow
// start at 0x18.
static_assert(offsetof(SyscfgRegs, EXTICR) + 3 * sizeof(Reg) == 0x14);
static_assert(offsetof(SyscfgRegs, CMPCR) == 0x20);
static_assert(sizeof(SyscfgRegs) == 0x24);

// External interrupt/event controller (RM0090 12.3)
struct ExtiRegs {
  // The six registers use the same numbering, bit n for line n, so one mask selects a line in all
  // of them.
  Reg IMR, EMR, RTSR, FTSR, SWIER, PR;
};
static_assert(offsetof(ExtiRegs, IMR) == 0x00);
static_assert(offsetof(ExtiRegs, EMR) == 0x04);
static_assert(offsetof(ExtiRegs, RTSR) == 0x08);
static_assert(offsetof(ExtiRegs, FTSR) == 0x0C);
static_assert(offsetof(ExtiRegs, SWIER) == 0x10);
static_assert(offsetof(ExtiRegs, PR) == 0x14);
static_assert(sizeof(ExtiRegs) == 0x18);

// Advanced-control timer TIM1/TIM8 (RM0090 14.4). The general-purpose timers share the layout
// up to DMAR but lack RCR and BDTR.
struct TimRegs {
  // Thirteen words, which puts CCR1 at 13 * 4 = 0x34. That word index is also what the DMA burst
  // base field TIM_DCR_DBA expects.
  Reg CR1, CR2, SMCR, DIER, SR, EGR, CCMR1, CCMR2, CCER, CNT, PSC, ARR, RCR;
  Reg CCR1, CCR2, CCR3, CCR4, BDTR, DCR, DMAR;
};
static_assert(offsetof(TimRegs, CR1) == 0x00);
static_assert(offsetof(TimRegs, CR2) == 0x04);
static_assert(offsetof(TimRegs, SMCR) == 0x08);
static_assert(offsetof(TimRegs, DIER) == 0x0C);
static_assert(offsetof(TimRegs, SR) == 0x10);
static_assert(offsetof(TimRegs, EGR) == 0x14);
static_assert(offsetof(TimRegs, CCMR1) == 0x18);
static_assert(offsetof(TimRegs, CCMR2) == 0x1C);
static_assert(offsetof(TimRegs, CCER) == 0x20);
static_assert(offsetof(TimRegs, CNT) == 0x24);
static_assert(offsetof(TimRegs, PSC) == 0x28);
static_assert(offsetof(TimRegs, ARR) == 0x2C);
static_assert(offsetof(TimRegs, RCR) == 0x30);
static_assert(offsetof(TimRegs, CCR1) == 0x34);
static_assert(offsetof(TimRegs, CCR2) == 0x38);
static_assert(offsetof(TimRegs, CCR3) == 0x3C);
static_assert(offsetof(TimRegs, CCR4) == 0x40);
static_assert(offsetof(TimRegs, BDTR) == 0x44);
static_assert(offsetof(TimRegs, DCR) == 0x48);
static_assert(offsetof(TimRegs, DMAR) == 0x4C);
// Twenty registers of four bytes, with no reserved words between them.
static_assert(sizeof(TimRegs) == 0x50);

// One ADC (RM0090 13.13): ADC1 at +0x000, ADC2 at +0x100, ADC3 at +0x200
struct AdcRegs {
  Reg SR, CR1, CR2, SMPR1, SMPR2, JOFR1, JOFR2, JOFR3, JOFR4, HTR, LTR;
  // The sequence registers are laid out backwards: SQR1 holds the last ranks and the length, while
  // rank 1 is in SQR3. Code that maps a rank to a register must count down as the rank grows.
  Reg SQR1, SQR2, SQR3, JSQR, JDR1, JDR2, JDR3, JDR4, DR;
};
static_assert(offsetof(AdcRegs, SR) == 0x00);
static_assert(offsetof(AdcRegs, CR1) == 0x04);
static_assert(offsetof(AdcRegs, CR2) == 0x08);
static_assert(offsetof(AdcRegs, SMPR1) == 0x0C);
static_assert(offsetof(AdcRegs, SMPR2) == 0x10);
static_assert(offsetof(AdcRegs, JOFR1) == 0x14);
static_assert(offsetof(AdcRegs, JOFR2) == 0x18);
static_assert(offsetof(AdcRegs, JOFR3) == 0x1C);
static_assert(offsetof(AdcRegs, JOFR4) == 0x20);
static_assert(offsetof(AdcRegs, HTR) == 0x24);
static_assert(offsetof(AdcRegs, LTR) == 0x28);
static_assert(offsetof(AdcRegs, SQR1) == 0x2C);
static_assert(offsetof(AdcRegs, SQR2) == 0x30);
static_assert(offsetof(AdcRegs, SQR3) == 0x34);
static_assert(offsetof(AdcRegs, JSQR) == 0x38);
static_assert(offsetof(AdcRegs, JDR1) == 0x3C);
static_assert(offsetof(AdcRegs, JDR2) == 0x40);
static_assert(offsetof(AdcRegs, JDR3) == 0x44);
static_assert(offsetof(AdcRegs, JDR4) == 0x48);
static_assert(offsetof(AdcRegs, DR) == 0x4C);
// 0x50 bytes, well below the 0x100 step between two ADCs, so the blocks cannot overlap.
static_assert(sizeof(AdcRegs) == 0x50);

// ADC common registers (RM0090 13.13.15 .. 13.13.17), shared by the three ADCs
struct AdcCommonRegs {
  Reg CSR, CCR, CDR;
};
static_assert(offsetof(AdcCommonRegs, CSR) == 0x00);
static_assert(offsetof(AdcCommonRegs, CCR) == 0x04);
static_assert(offsetof(AdcCommonRegs, CDR) == 0x08);
static_assert(sizeof(AdcCommonRegs) == 0x0C);

// I2C (RM0090 27.6)
struct I2cRegs {
  // Ten consecutive words without holes. Reading SR1 or SR2 has side effects on some flags, so the
  // order of accesses to these members is part of the driver's logic.
  Reg CR1, CR2, OAR1, OAR2, DR, SR1, SR2, CCR, TRISE, FLTR;
};
static_assert(offsetof(I2cRegs, CR1) == 0x00);
static_assert(offsetof(I2cRegs, CR2) == 0x04);
static_assert(offsetof(I2cRegs, OAR1) == 0x08);
static_assert(offsetof(I2cRegs, OAR2) == 0x0C);
static_assert(offsetof(I2cRegs, DR) == 0x10);
static_assert(offsetof(I2cRegs, SR1) == 0x14);
static_assert(offsetof(I2cRegs, SR2) == 0x18);
static_assert(offsetof(I2cRegs, CCR) == 0x1C);
static_assert(offsetof(I2cRegs, TRISE) == 0x20);
static_assert(offsetof(I2cRegs, FLTR) == 0x24);
static_assert(sizeof(I2cRegs) == 0x28);

// SysTick (Cortex-M4 generic user guide 4.4), at 0xE000E010
struct SysTickRegs {
  // Reading the control word clears its count flag, and writing the current value resets the
  // counter whatever value is written.
  Reg CTRL, LOAD, VAL, CALIB;
};
static_assert(offsetof(SysTickRegs, CTRL) == 0x00);
static_assert(offsetof(SysTickRegs, LOAD) == 0x04);
static_assert(offsetof(SysTickRegs, VAL) == 0x08);
static_assert(offsetof(SysTickRegs, CALIB) == 0x0C);
static_assert(sizeof(SysTickRegs) == 0x10);

// NVIC (Cortex-M4 generic user guide 4.2), from 0xE000E100 up to STIR at 0xE000EF00.
// IPR: the chip allows byte access to the priority bytes, but our platform accesses every
// register as a 32-bit word: interrupt n's priority is byte n % 4 of IPR[n / 4], and only its
// top __NVIC_PRIO_BITS bits are implemented (see nvic_ipr_index/nvic_ipr_shift below).
// The reserved words between IPR and STIR overlap the SCB block; they are never accessed.
struct NvicRegs {
  // Eight words cover 256 lines, though this chip uses only the first three. Writing 1 enables a
  // line and writing 0 does nothing, so a plain store of one bit is enough and cannot disturb the
  // other lines.
  Reg ISER[8];
  std::uint32_t RESERVED0[24];
  // Writing 1 disables a line, yet a read returns the lines that are enabled. A read-modify-write
  // such as |= would therefore write all of those back and disable every enabled line in the word;
  // store the single bit instead.
  Reg ICER[8];
  std::uint32_t RESERVED1[24];
  Reg ISPR[8];
  std::uint32_t RESERVED2[24];
  // Clears a pending request. When the peripheral's own flag is still set the line becomes pending
  // again at once, so clear the flag in the peripheral first.
  Reg ICPR[8];
  std::uint32_t RESERVED3[24];
  Reg IABR[8];
  // IABR ends at 0x220, and 56 words (0xE0 bytes) lead to IPR at 0x300. The other gaps are 24
  // words, since each of those pairs is 0x80 apart.
  std::uint32_t RESERVED4[56];
  Reg IPR[60];
  // Bridges the distance to STIR: 0x3F0 + 644 * 4 = 0xE00.
  std::uint32_t RESERVED5[644];
  Reg STIR;
};
static_assert(offsetof(NvicRegs, ISER) == 0x000);
static_assert(offsetof(NvicRegs, ICER) == 0x080);
static_assert(offsetof(NvicRegs, ISPR) == 0x100);
static_assert(offsetof(NvicRegs, ICPR) == 0x180);
static_assert(offsetof(NvicRegs, IABR) == 0x200);
static_assert(offsetof(NvicRegs, IPR) == 0x300);
static_assert(offsetof(NvicRegs, IPR) + 60 * sizeof(Reg) == 0x3F0);  // 240 priority bytes
static_assert(offsetof(NvicRegs, STIR) == 0xE00);                    // 0xE000EF00
static_assert(sizeof(NvicRegs) == 0xE04);

// System control block (Cortex-M4 generic user guide 4.3), at 0xE000ED00. SHPR[0..2] are
// SHPR1..SHPR3, as words.
struct ScbRegs {
  Reg CPUID, ICSR, VTOR, AIRCR, SCR, CCR;
  // System exceptions 4 to 15 keep their priority here, one byte each, while device interrupts use
  // NVIC IPR. Entry 0 covers exceptions 4 to 7.
  Reg SHPR[3];
  Reg SHCSR, CFSR, HFSR, DFSR, MMFAR, BFAR, AFSR;
  Reg PFR[2];
  Reg DFR, ADR;
  Reg MMFR[4];
  Reg ISAR[5];
  // ISAR ends at 0x74, and five words fill the gap to CPACR at 0x88.
  std::uint32_t RESERVED0[5];
  Reg CPACR;
};
static_assert(offsetof(ScbRegs, CPUID) == 0x00);
static_assert(offsetof(ScbRegs, ICSR) == 0x04);
static_assert(offsetof(ScbRegs, VTOR) == 0x08);
static_assert(offsetof(ScbRegs, AIRCR) == 0x0C);
static_assert(offsetof(ScbRegs, SCR) == 0x10);
static_assert(offsetof(ScbRegs, CCR) == 0x14);
static_assert(offsetof(ScbRegs, SHPR) == 0x18);
static_assert(offsetof(ScbRegs, SHCSR) == 0x24);
static_assert(offsetof(ScbRegs, CFSR) == 0x28);
static_assert(offsetof(ScbRegs, HFSR) == 0x2C);
static_assert(offsetof(ScbRegs, DFSR) == 0x30);
static_assert(offsetof(ScbRegs, MMFAR) == 0x34);
static_assert(offsetof(ScbRegs, BFAR) == 0x38);
static_assert(offsetof(ScbRegs, AFSR) == 0x3C);
static_assert(offsetof(ScbRegs, PFR) == 0x40);
static_assert(offsetof(ScbRegs, DFR) == 0x48);
static_assert(offsetof(ScbRegs, ADR) == 0x4C);
static_assert(offsetof(ScbRegs, MMFR) == 0x50);
static_assert(offsetof(ScbRegs, ISAR) == 0x60);
static_assert(offsetof(ScbRegs, CPACR) == 0x88);  // 0xE000ED88
static_assert(sizeof(ScbRegs) == 0x8C);

// Floating-point unit control (Cortex-M4 generic user guide 4.6), from 0xE000EF30
struct FpuRegs {
  // The block base is four bytes below the first FPU register, so this word shifts FPCCR to its
  // real address.
  std::uint32_t RESERVED0;
  Reg FPCCR, FPCAR, FPDSCR, MVFR0, MVFR1;
};
static_assert(offsetof(FpuRegs, FPCCR) == 0x04);  // 0xE000EF34
static_assert(offsetof(FpuRegs, FPCAR) == 0x08);
static_assert(offsetof(FpuRegs, FPDSCR) == 0x0C);
static_assert(offsetof(FpuRegs, MVFR0) == 0x10);
static_assert(offsetof(FpuRegs, MVFR1) == 0x14);
static_assert(sizeof(FpuRegs) == 0x18);

// Debug control block (ARMv7-M ARM C1.6), at 0xE000EDF0
struct CoreDebugRegs {
  // Debug state is shared with an attached debugger. Firmware that needs the cycle counter should
  // change its one bit of DEMCR and preserve the rest.
  Reg DHCSR, DCRSR, DCRDR, DEMCR;
};
static_assert(offsetof(CoreDebugRegs, DHCSR) == 0x00);
static_assert(offsetof(CoreDebugRegs, DCRSR) == 0x04);
static_assert(offsetof(CoreDebugRegs, DCRDR) == 0x08);
static_assert(offsetof(CoreDebugRegs, DEMCR) == 0x0C);  // 0xE000EDFC
static_assert(sizeof(CoreDebugRegs) == 0x10);

// Data watchpoint and trace unit (ARMv7-M ARM C1.8), at 0xE0001000: control, the cycle and event
// counters, the PC sample, and four comparators (COMP, MASK, FUNCTION, one reserved word each).
struct DwtRegs {
  // CYCCNT is a free-running 32-bit counter that wraps. An unsigned difference end - start stays
  // correct across one wrap; at 168 MHz a wrap comes after 2^32 / 168e6, about 25.6 s, so longer
  // spans need another time base.
  Reg CTRL, CYCCNT, CPICNT, EXCCNT, SLEEPCNT, LSUCNT, FOLDCNT, PCSR;
  // Sixteen bytes per comparator including the reserved word, so comparator 2 starts at 0x20 + 2 *
  // 0x10 = 0x40.
  struct Comparator {
    Reg COMP, MASK, FUNCTION;
    std::uint32_t RESERVED;
  } COMPARATOR[4];
};
static_assert(offsetof(DwtRegs, CTRL) == 0x00);
static_assert(offsetof(DwtRegs, CYCCNT) == 0x04);  // 0xE0001004
static_assert(offsetof(DwtRegs, FOLDCNT) == 0x18);
static_assert(offsetof(DwtRegs, PCSR) == 0x1C);
static_assert(offsetof(DwtRegs, COMPARATOR) == 0x20);
static_assert(sizeof(DwtRegs::Comparator) == 0x10);
static_assert(sizeof(DwtRegs) == 0x60);

// The two address windows the host build mirrors; every block used must lie inside one.
inline constexpr std::uint32_t kPeriphWindowBase = 0x4000'0000u;
// Ends 0x400 above FLASH_R_BASE. Describing a block at a higher address, such as the DMA
// controllers from 0x4002'6000, means raising this limit, and the simulated bus has to cover the
// larger range as well.
inline constexpr std::uint32_t kPeriphWindowEnd = 0x4002'4000u;  // exclusive
inline constexpr std::uint32_t kCoreWindowBase = 0xE000'0000u;   // the private peripheral bus
// Spans 1 MiB, which takes in the DWT at 0xE000'1000 as well as the whole system control space.
inline constexpr std::uint32_t kCoreWindowEnd = 0xE010'0000u;    // exclusive

// Compares the block's exclusive end with the window's exclusive end, which is why <= is right. A
// block of 0x400 bytes at 0x4002'3C00 ends at 0x4002'4000 and passes; one of 0x404 bytes fails.
constexpr bool in_periph_window(std::uint32_t base, std::size_t size) {
  return base >= kPeriphWindowBase && base + size <= kPeriphWindowEnd;
}
// Same test for the private peripheral bus. Being constexpr, both helpers are used below to check
// each described block during compilation.
constexpr bool in_core_window(std::uint32_t base, std::size_t size) {
  return base >= kCoreWindowBase && base + size <= kCoreWindowEnd;
}

// A block added to the map needs a line here too; otherwise one outside the windows would still
// compile and would fail only when the host build accesses it.
static_assert(in_periph_window(RCC_BASE, sizeof(RccRegs)));
static_assert(in_periph_window(PWR_BASE, sizeof(PwrRegs)));
static_assert(in_periph_window(FLASH_R_BASE, sizeof(FlashRegs)));
// Checking the first and the last port is enough, because B, C and D lie between them and have the
// same size. The ADC and I2C checks use the same shortcut.
static_assert(in_periph_window(GPIOA_BASE, sizeof(GpioRegs)));
static_assert(in_periph_window(GPIOE_BASE, sizeof(GpioRegs)));
static_assert(in_periph_window(SYSCFG_BASE, sizeof(SyscfgRegs)));
static_assert(in_periph_window(EXTI_BASE, sizeof(ExtiRegs)));
static_assert(in_periph_window(TIM1_BASE, sizeof(TimRegs)));
static_assert(in_periph_window(TIM8_BASE, sizeof(TimRegs)));
static_assert(in_periph_window(ADC1_BASE, sizeof(AdcRegs)));
static_assert(in_periph_window(ADC3_BASE, sizeof(AdcRegs)));
static_assert(in_periph_window(ADC123_COMMON_BASE, sizeof(AdcCommonRegs)));
static_assert(in_periph_window(I2C1_BASE, sizeof(I2cRegs)));
static_assert(in_periph_window(I2C3_BASE, sizeof(I2cRegs)));
static_assert(in_core_window(SysTick_BASE, sizeof(SysTickRegs)));
// Uses the full 0xE04 bytes up to STIR, not just the low registers, since STIR is the highest word
// of the block.
static_assert(in_core_window(NVIC_BASE, sizeof(NvicRegs)));
static_assert(in_core_window(SCB_BASE, sizeof(ScbRegs)));
static_assert(in_core_window(FPU_BASE, sizeof(FpuRegs)));
static_assert(in_core_window(CoreDebug_BASE, sizeof(CoreDebugRegs)));
static_assert(in_core_window(DWT_BASE, sizeof(DwtRegs)));

// NVIC word addressing for device interrupt n (0..81): enable/pending/active bit and priority.
constexpr std::uint32_t nvic_word_index(std::uint32_t irq) { return irq >> 5; }
constexpr std::uint32_t nvic_bit(std::uint32_t irq) { return 1u << (irq & 31u); }
constexpr std::uint32_t nvic_ipr_index(std::uint32_t irq) { return irq >> 2; }
constexpr std::uint32_t nvic_ipr_shift(std::uint32_t irq) { return (irq & 3u) * 8u + (8u - __NVIC_PRIO_BITS); }
// SCB SHPR addressing for system exception number e (4..15): SHPR[e / 4 - 1], byte e % 4.
constexpr std::uint32_t scb_shpr_index(std::uint32_t exception) { return exception / 4u - 1u; }
// Takes the exception number, not the IRQn value: add 16 first, so SysTick_IRQn (-1) becomes 15,
// giving 3 * 8 + 4 = 28. The matching index helper subtracts 1 in unsigned arithmetic, so an
// exception below 4 would wrap to a huge index; callers must stay within 4 to 15.
constexpr std::uint32_t scb_shpr_shift(std::uint32_t exception) {
  return (exception & 3u) * 8u + (8u - __NVIC_PRIO_BITS);
}
// With 4 bits this is 15. It serves both to limit a level and, shifted by one of the helpers
// above, to clear the old level in its word. A lower number means a more urgent interrupt.
inline constexpr std::uint32_t kNvicPrioMask = (1u << __NVIC_PRIO_BITS) - 1u;  // priority level 0..15

// Worked example of the word and bit split, with a line beyond the first 32 so that an index stuck
// at 0 would be noticed.
static_assert(nvic_word_index(40) == 1 && nvic_bit(40) == (1u << 8));
static_assert(nvic_ipr_index(25) == 6 && nvic_ipr_shift(25) == 12);  // byte 1 of IPR6, bits [15:12]
// The highest device line still falls inside IPR[60].
static_assert(nvic_ipr_index(81) == 20 && nvic_ipr_index(81) < 60);
static_assert(scb_shpr_index(15) == 2 && scb_shpr_shift(15) == 28);  // SysTick: SHPR3 bits [31:28]
// Covers both ends of the index formula: exception 4 must give index 0, and SVCall sits in the top
// byte of its word.
static_assert(scb_shpr_index(4) == 0 && scb_shpr_shift(11) == 28);   // MemManage SHPR1, SVCall SHPR2

}  // namespace platform

// ---------------------------------------------------------------------------------------------
// The names the HAL API and the firmware use

using RCC_TypeDef = platform::RccRegs;
using PWR_TypeDef = platform::PwrRegs;
using FLASH_TypeDef = platform::FlashRegs;
using GPIO_TypeDef = platform::GpioRegs;
using SYSCFG_TypeDef = platform::SyscfgRegs;
using EXTI_TypeDef = platform::ExtiRegs;
using TIM_TypeDef = platform::TimRegs;
using ADC_TypeDef = platform::AdcRegs;
using ADC_Common_TypeDef = platform::AdcCommonRegs;
using I2C_TypeDef = platform::I2cRegs;
using SysTick_Type = platform::SysTickRegs;
using NVIC_Type = platform::NvicRegs;
using SCB_Type = platform::ScbRegs;
using FPU_Type = platform::FpuRegs;
using CoreDebug_Type = platform::CoreDebugRegs;
using DWT_Type = platform::DwtRegs;

// The macro expands to an expression of pointer type, so RCC->CR works directly. The leading ::
// makes it resolve the same from inside any namespace. As macros these names are replaced wherever
// they appear, so no variable, enumerator or parameter may be called RCC, FLASH, DWT and so on.
#define RCC (::platform::periph<RCC_TypeDef>(RCC_BASE))
#define PWR (::platform::periph<PWR_TypeDef>(PWR_BASE))
// Uses FLASH_R_BASE. With FLASH_BASE, register accesses would go to the program memory instead.
#define FLASH (::platform::periph<FLASH_TypeDef>(FLASH_R_BASE))
#define GPIOA (::platform::periph<GPIO_TypeDef>(GPIOA_BASE))
#define GPIOB (::platform::periph<GPIO_TypeDef>(GPIOB_BASE))
#define GPIOC (::platform::periph<GPIO_TypeDef>(GPIOC_BASE))
#define GPIOD (::platform::periph<GPIO_TypeDef>(GPIOD_BASE))
#define GPIOE (::platform::periph<GPIO_TypeDef>(GPIOE_BASE))
#define SYSCFG (::platform::periph<SYSCFG_TypeDef>(SYSCFG_BASE))
#define EXTI (::platform::periph<EXTI_TypeDef>(EXTI_BASE))
#define TIM1 (::platform::periph<TIM_TypeDef>(TIM1_BASE))
#define TIM8 (::platform::periph<TIM_TypeDef>(TIM8_BASE))
#define ADC1 (::platform::periph<ADC_TypeDef>(ADC1_BASE))
#define ADC2 (::platform::periph<ADC_TypeDef>(ADC2_BASE))
#define ADC3 (::platform::periph<ADC_TypeDef>(ADC3_BASE))
// Separate type and pointer from ADC1 to ADC3, so a common register cannot be reached by mistake
// through an ADC_TypeDef pointer.
#define ADC123_COMMON (::platform::periph<ADC_Common_TypeDef>(ADC123_COMMON_BASE))
#define I2C1 (::platform::periph<I2C_TypeDef>(I2C1_BASE))
#define I2C2 (::platform::periph<I2C_TypeDef>(I2C2_BASE))
#define I2C3 (::platform::periph<I2C_TypeDef>(I2C3_BASE))
#define SysTick (::platform::periph<SysTick_Type>(SysTick_BASE))
// The NVIC and SCB pointers cover overlapping ranges; go through SCB for the system control
// registers, as NvicRegs holds plain reserved words at those addresses.
#define NVIC (::platform::periph<NVIC_Type>(NVIC_BASE))
#define SCB (::platform::periph<SCB_Type>(SCB_BASE))
#define FPU (::platform::periph<FPU_Type>(FPU_BASE))
#define CoreDebug (::platform::periph<CoreDebug_Type>(CoreDebug_BASE))
// Its counter runs only once CoreDebug_DEMCR_TRCENA and then DWT_CTRL_CYCCNTENA are set, in that
// order, because the first one enables the DWT itself.
#define DWT (::platform::periph<DWT_Type>(DWT_BASE))

// ---------------------------------------------------------------------------------------------
// Register bits

// RCC_CR: clock control (RM0090 7.3.1)
inline constexpr std::uint32_t RCC_CR_HSION_Pos = 0u;
// The chip starts from this oscillator after reset. It has to stay on until the system clock has
// been moved elsewhere and the switch has been confirmed.
inline constexpr std::uint32_t RCC_CR_HSION = 1u << RCC_CR_HSION_Pos;  // internal 16 MHz oscillator on
inline constexpr std::uint32_t RCC_CR_HSIRDY_Pos = 1u;
inline constexpr std::uint32_t RCC_CR_HSIRDY = 1u << RCC_CR_HSIRDY_Pos;  // HSI ready, read-only
inline constexpr std::uint32_t RCC_CR_HSITRIM_Pos = 3u;
// The mask is 0x1F << 3 = 0xF8, and the reset trim of 16 appears as 0x80. The field shares a
// register with the oscillator switches, so a change must preserve the other bits.
inline constexpr std::uint32_t RCC_CR_HSITRIM_Msk = 0x1Fu << RCC_CR_HSITRIM_Pos;  // HSI trimming, reset 16
inline constexpr std::uint32_t RCC_CR_HSITRIM = RCC_CR_HSITRIM_Msk;
inline constexpr std::uint32_t RCC_CR_HSICAL_Pos = 8u;
inline constexpr std::uint32_t RCC_CR_HSICAL_Msk = 0xFFu << RCC_CR_HSICAL_Pos;  // HSI factory calibration, read-only
inline constexpr std::uint32_t RCC_CR_HSICAL = RCC_CR_HSICAL_Msk;
inline constexpr std::uint32_t RCC_CR_HSEON_Pos = 16u;
// Setting this bit only starts the oscillator. Wait for RCC_CR_HSERDY before the PLL or the system
// clock uses it, and bound the wait: with a missing or broken crystal the ready bit does not come.
inline constexpr std::uint32_t RCC_CR_HSEON = 1u << RCC_CR_HSEON_Pos;
inline constexpr std::uint32_t RCC_CR_HSERDY_Pos = 17u;
inline constexpr std::uint32_t RCC_CR_HSERDY = 1u << RCC_CR_HSERDY_Pos;
inline constexpr std::uint32_t RCC_CR_HSEBYP_Pos = 18u;
// Selects an external clock signal in place of a crystal. It can be changed only while the HSE is
// off, so it goes in before HSEON.
inline constexpr std::uint32_t RCC_CR_HSEBYP = 1u << RCC_CR_HSEBYP_Pos;
inline constexpr std::uint32_t RCC_CR_CSSON_Pos = 19u;
// Watches the HSE once it runs. On a failure the hardware falls back to the HSI and raises an NMI,
// so an NMI handler that deals with RCC_CIR_CSSF has to exist before this is switched on.
inline constexpr std::uint32_t RCC_CR_CSSON = 1u << RCC_CR_CSSON_Pos;
inline constexpr std::uint32_t RCC_CR_PLLON_Pos = 24u;
// The PLL factors can be written only while this bit is 0, and the bit cannot be cleared while the
// PLL drives the system clock. To reconfigure: switch to HSI or HSE, turn the PLL off, wait for
// PLLRDY to drop, write the factors, turn it on again.
inline constexpr std::uint32_t RCC_CR_PLLON = 1u << RCC_CR_PLLON_Pos;
inline constexpr std::uint32_t RCC_CR_PLLRDY_Pos = 25u;
// Must read 1 before RCC_CFGR_SW_PLL is selected; it also has to read 0 before the factors are
// changed.
inline constexpr std::uint32_t RCC_CR_PLLRDY = 1u << RCC_CR_PLLRDY_Pos;
inline constexpr std::uint32_t RCC_CR_PLLI2SON_Pos = 26u;
inline constexpr std::uint32_t RCC_CR_PLLI2SON = 1u << RCC_CR_PLLI2SON_Pos;
inline constexpr std::uint32_t RCC_CR_PLLI2SRDY_Pos = 27u;
inline constexpr std::uint32_t RCC_CR_PLLI2SRDY = 1u << RCC_CR_PLLI2SRDY_Pos;

// RCC_PLLCFGR: main PLL configuration (RM0090 7.3.2), reset 0x24003010
inline constexpr std::uint32_t RCC_PLLCFGR_PLLM_Pos = 0u;
// Divides the PLL input, which should give the VCO 1 to 2 MHz. Codes 0 and 1 are not allowed. The
// field holds the divisor itself, not the divisor minus one: 8 MHz with M = 8 gives 1 MHz.
inline constexpr std::uint32_t RCC_PLLCFGR_PLLM_Msk = 0x3Fu << RCC_PLLCFGR_PLLM_Pos;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLM = RCC_PLLCFGR_PLLM_Msk;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLN_Pos = 6u;
// Multiplies the VCO input. In the reset value 0x24003010 the field is 0x3000 >> 6 = 192. That
// value also has a reserved bit set outside the fields named here, so change the factors by
// read-modify-write instead of storing just the fields.
inline constexpr std::uint32_t RCC_PLLCFGR_PLLN_Msk = 0x1FFu << RCC_PLLCFGR_PLLN_Pos;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLN = RCC_PLLCFGR_PLLN_Msk;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLP_Pos = 16u;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLP_Msk = 0x3u << RCC_PLLCFGR_PLLP_Pos;  // 0: /2, 1: /4, 2: /6, 3: /8
inline constexpr std::uint32_t RCC_PLLCFGR_PLLP = RCC_PLLCFGR_PLLP_Msk;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLSRC_Pos = 22u;
// Feeds the main PLL and the I2S PLL alike, and like the factors it can be written only while both
// are off.
inline constexpr std::uint32_t RCC_PLLCFGR_PLLSRC = 1u << RCC_PLLCFGR_PLLSRC_Pos;  // 0: HSI, 1: HSE
inline constexpr std::uint32_t RCC_PLLCFGR_PLLSRC_HSI = 0u;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLSRC_HSE = RCC_PLLCFGR_PLLSRC;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLQ_Pos = 24u;
// Divides the VCO for the 48 MHz domain. Example with an 8 MHz crystal: M = 8, N = 336, P code 0
// and Q = 7 give a VCO of 336 MHz, 168 MHz for the system and 48 MHz here. The fields combine to 8
// | 336 << 6 | 1 << 22 | 7 << 24 = 0x07405408.
inline constexpr std::uint32_t RCC_PLLCFGR_PLLQ_Msk = 0xFu << RCC_PLLCFGR_PLLQ_Pos;
inline constexpr std::uint32_t RCC_PLLCFGR_PLLQ = RCC_PLLCFGR_PLLQ_Msk;

// RCC_CFGR: clock configuration (RM0090 7.3.3)
inline constexpr std::uint32_t RCC_CFGR_SW_Pos = 0u;
// A request, not a state. After writing it, poll RCC_CFGR_SWS until it shows the same source; code
// that goes on earlier may still run at the old frequency.
inline constexpr std::uint32_t RCC_CFGR_SW_Msk = 0x3u << RCC_CFGR_SW_Pos;  // system clock switch
inline constexpr std::uint32_t RCC_CFGR_SW = RCC_CFGR_SW_Msk;
inline constexpr std::uint32_t RCC_CFGR_SW_HSI = 0u << RCC_CFGR_SW_Pos;
inline constexpr std::uint32_t RCC_CFGR_SW_HSE = 1u << RCC_CFGR_SW_Pos;
inline constexpr std::uint32_t RCC_CFGR_SW_PLL = 2u << RCC_CFGR_SW_Pos;
inline constexpr std::uint32_t RCC_CFGR_SWS_Pos = 2u;
inline constexpr std::uint32_t RCC_CFGR_SWS_Msk = 0x3u << RCC_CFGR_SWS_Pos;  // system clock switch status, read-only
inline constexpr std::uint32_t RCC_CFGR_SWS = RCC_CFGR_SWS_Msk;
inline constexpr std::uint32_t RCC_CFGR_SWS_HSI = 0u << RCC_CFGR_SWS_Pos;
inline constexpr std::uint32_t RCC_CFGR_SWS_HSE = 1u << RCC_CFGR_SWS_Pos;
// The status codes sit two bits above the request codes: the PLL is 2 in SW but 8 here. Compare
// (CFGR & RCC_CFGR_SWS) with the SWS_ names, as the SW_ names would not match.
inline constexpr std::uint32_t RCC_CFGR_SWS_PLL = 2u << RCC_CFGR_SWS_Pos;
inline constexpr std::uint32_t RCC_CFGR_HPRE_Pos = 4u;
// Raise the bus prescalers before switching to a faster system clock, so that no bus runs above
// its limit in between.
inline constexpr std::uint32_t RCC_CFGR_HPRE_Msk =
    0xFu << RCC_CFGR_HPRE_Pos;  // AHB prescaler: 0xxx /1, 1000 /2 ... 1111 /512 (no /32)
inline constexpr std::uint32_t RCC_CFGR_HPRE = RCC_CFGR_HPRE_Msk;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV1 = 0x0u << RCC_CFGR_HPRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV2 = 0x8u << RCC_CFGR_HPRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV4 = 0x9u << RCC_CFGR_HPRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV8 = 0xAu << RCC_CFGR_HPRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV16 = 0xBu << RCC_CFGR_HPRE_Pos;
// The divisors jump from 16 to 64 at this code. A decoder that computes 2 << (code - 8) is right
// up to 0xB but returns 32 for 0xC, so codes from 0xC up need one extra doubling or a table.
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV64 = 0xCu << RCC_CFGR_HPRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV128 = 0xDu << RCC_CFGR_HPRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV256 = 0xEu << RCC_CFGR_HPRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_HPRE_DIV512 = 0xFu << RCC_CFGR_HPRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_Pos = 10u;
// APB1 is the slow bus, limited to 42 MHz on this chip. With a 168 MHz AHB clock that requires at
// least the /4 setting.
inline constexpr std::uint32_t RCC_CFGR_PPRE1_Msk =
    0x7u << RCC_CFGR_PPRE1_Pos;  // APB1 prescaler: 0xx /1, 100 /2 ... 111 /16
inline constexpr std::uint32_t RCC_CFGR_PPRE1 = RCC_CFGR_PPRE1_Msk;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV1 = 0u << RCC_CFGR_PPRE1_Pos;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV2 = 4u << RCC_CFGR_PPRE1_Pos;
// Decoding: codes with the top bit set divide by 2 << (code & 3), so 5 gives 2 << 1 = 4. Codes 0
// to 3 all mean no division.
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV4 = 5u << RCC_CFGR_PPRE1_Pos;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV8 = 6u << RCC_CFGR_PPRE1_Pos;
inline constexpr std::uint32_t RCC_CFGR_PPRE1_DIV16 = 7u << RCC_CFGR_PPRE1_Pos;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_Pos = 13u;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_Msk = 0x7u << RCC_CFGR_PPRE2_Pos;  // APB2 prescaler, same codes as PPRE1
inline constexpr std::uint32_t RCC_CFGR_PPRE2 = RCC_CFGR_PPRE2_Msk;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV1 = 0u << RCC_CFGR_PPRE2_Pos;
// Timers on an APB bus get twice the bus clock whenever its prescaler is not 1. With HCLK at 168
// MHz this setting gives PCLK2 = 84 MHz, yet TIM1 and TIM8 count from 168 MHz.
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV2 = 4u << RCC_CFGR_PPRE2_Pos;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV4 = 5u << RCC_CFGR_PPRE2_Pos;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV8 = 6u << RCC_CFGR_PPRE2_Pos;
inline constexpr std::uint32_t RCC_CFGR_PPRE2_DIV16 = 7u << RCC_CFGR_PPRE2_Pos;
inline constexpr std::uint32_t RCC_CFGR_RTCPRE_Pos = 16u;
// Divides the HSE for the RTC, which needs 1 MHz: an 8 MHz crystal takes the value 8. Set it
// before the HSE is chosen as RTC clock.
inline constexpr std::uint32_t RCC_CFGR_RTCPRE_Msk = 0x1Fu << RCC_CFGR_RTCPRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_RTCPRE = RCC_CFGR_RTCPRE_Msk;
inline constexpr std::uint32_t RCC_CFGR_MCO1_Pos = 21u;
// Chooses the clock sent to the MCO1 pin. Change the source and its prescaler before the
// oscillators are started, as a later change can put glitches on the pin.
inline constexpr std::uint32_t RCC_CFGR_MCO1_Msk = 0x3u << RCC_CFGR_MCO1_Pos;
inline constexpr std::uint32_t RCC_CFGR_MCO1 = RCC_CFGR_MCO1_Msk;
inline constexpr std::uint32_t RCC_CFGR_I2SSRC_Pos = 23u;
inline constexpr std::uint32_t RCC_CFGR_I2SSRC = 1u << RCC_CFGR_I2SSRC_Pos;
inline constexpr std::uint32_t RCC_CFGR_MCO1PRE_Pos = 24u;
inline constexpr std::uint32_t RCC_CFGR_MCO1PRE_Msk = 0x7u << RCC_CFGR_MCO1PRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_MCO1PRE = RCC_CFGR_MCO1PRE_Msk;
inline constexpr std::uint32_t RCC_CFGR_MCO2PRE_Pos = 27u;
inline constexpr std::uint32_t RCC_CFGR_MCO2PRE_Msk = 0x7u << RCC_CFGR_MCO2PRE_Pos;
inline constexpr std::uint32_t RCC_CFGR_MCO2PRE = RCC_CFGR_MCO2PRE_Msk;
inline constexpr std::uint32_t RCC_CFGR_MCO2_Pos = 30u;
// 0x3u << 30 = 0xC0000000 reaches bit 31. The u suffix keeps the shift in unsigned arithmetic,
// where the value is representable.
inline constexpr std::uint32_t RCC_CFGR_MCO2_Msk = 0x3u << RCC_CFGR_MCO2_Pos;
inline constexpr std::uint32_t RCC_CFGR_MCO2 = RCC_CFGR_MCO2_Msk;

// RCC_CIR: clock interrupts (RM0090 7.3.4)
inline constexpr std::uint32_t RCC_CIR_LSIRDYF_Pos = 0u;
// The register repeats one order three times: flags from bit 0, interrupt enables 8 higher, clear
// bits 16 higher. For the HSE that is 3, 11 and 19.
inline constexpr std::uint32_t RCC_CIR_LSIRDYF = 1u << RCC_CIR_LSIRDYF_Pos;
inline constexpr std::uint32_t RCC_CIR_LSERDYF_Pos = 1u;
inline constexpr std::uint32_t RCC_CIR_LSERDYF = 1u << RCC_CIR_LSERDYF_Pos;
inline constexpr std::uint32_t RCC_CIR_HSIRDYF_Pos = 2u;
inline constexpr std::uint32_t RCC_CIR_HSIRDYF = 1u << RCC_CIR_HSIRDYF_Pos;
inline constexpr std::uint32_t RCC_CIR_HSERDYF_Pos = 3u;
inline constexpr std::uint32_t RCC_CIR_HSERDYF = 1u << RCC_CIR_HSERDYF_Pos;
inline constexpr std::uint32_t RCC_CIR_PLLRDYF_Pos = 4u;
inline constexpr std::uint32_t RCC_CIR_PLLRDYF = 1u << RCC_CIR_PLLRDYF_Pos;
inline constexpr std::uint32_t RCC_CIR_CSSF_Pos = 7u;
// Set when the clock security system detects an HSE failure. It has no enable bit at position 15,
// because the event goes to the NMI, which cannot be masked.
inline constexpr std::uint32_t RCC_CIR_CSSF = 1u << RCC_CIR_CSSF_Pos;
inline constexpr std::uint32_t RCC_CIR_LSIRDYIE_Pos = 8u;
inline constexpr std::uint32_t RCC_CIR_LSIRDYIE = 1u << RCC_CIR_LSIRDYIE_Pos;
inline constexpr std::uint32_t RCC_CIR_LSERDYIE_Pos = 9u;
inline constexpr std::uint32_t RCC_CIR_LSERDYIE = 1u << RCC_CIR_LSERDYIE_Pos;
inline constexpr std::uint32_t RCC_CIR_HSIRDYIE_Pos = 10u;
inline constexpr std::uint32_t RCC_CIR_HSIRDYIE = 1u << RCC_CIR_HSIRDYIE_Pos;
inline constexpr std::uint32_t RCC_CIR_HSERDYIE_Pos = 11u;
inline constexpr std::uint32_t RCC_CIR_HSERDYIE = 1u << RCC_CIR_HSERDYIE_Pos;
inline constexpr std::uint32_t RCC_CIR_PLLRDYIE_Pos = 12u;
inline constexpr std::uint32_t RCC_CIR_PLLRDYIE = 1u << RCC_CIR_PLLRDYIE_Pos;
inline constexpr std::uint32_t RCC_CIR_LSIRDYC_Pos = 16u;
// The flags themselves are read-only; writing 1 to the matching clear bit removes them.
inline constexpr std::uint32_t RCC_CIR_LSIRDYC = 1u << RCC_CIR_LSIRDYC_Pos;
inline constexpr std::uint32_t RCC_CIR_LSERDYC_Pos = 17u;
inline constexpr std::uint32_t RCC_CIR_LSERDYC = 1u << RCC_CIR_LSERDYC_Pos;
inline constexpr std::uint32_t RCC_CIR_HSIRDYC_Pos = 18u;
inline constexpr std::uint32_t RCC_CIR_HSIRDYC = 1u << RCC_CIR_HSIRDYC_Pos;
inline constexpr std::uint32_t RCC_CIR_HSERDYC_Pos = 19u;
inline constexpr std::uint32_t RCC_CIR_HSERDYC = 1u << RCC_CIR_HSERDYC_Pos;
inline constexpr std::uint32_t RCC_CIR_PLLRDYC_Pos = 20u;
inline constexpr std::uint32_t RCC_CIR_PLLRDYC = 1u << RCC_CIR_PLLRDYC_Pos;
inline constexpr std::uint32_t RCC_CIR_CSSC_Pos = 23u;
// The NMI handler has to write this bit. Until CSSF is cleared the NMI stays requested and the
// handler is entered again as soon as it returns.
inline constexpr std::uint32_t RCC_CIR_CSSC = 1u << RCC_CIR_CSSC_Pos;

// RCC_AHB1RSTR: AHB1 peripheral reset (RM0090 7.3.5)
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOARST_Pos = 0u;
// A reset takes two writes: set the bit, then clear it. While it remains set the port is held in
// reset and ignores configuration.
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOARST = 1u << RCC_AHB1RSTR_GPIOARST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOBRST_Pos = 1u;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOBRST = 1u << RCC_AHB1RSTR_GPIOBRST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOCRST_Pos = 2u;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOCRST = 1u << RCC_AHB1RSTR_GPIOCRST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIODRST_Pos = 3u;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIODRST = 1u << RCC_AHB1RSTR_GPIODRST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOERST_Pos = 4u;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOERST = 1u << RCC_AHB1RSTR_GPIOERST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOFRST_Pos = 5u;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOFRST = 1u << RCC_AHB1RSTR_GPIOFRST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOGRST_Pos = 6u;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOGRST = 1u << RCC_AHB1RSTR_GPIOGRST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOHRST_Pos = 7u;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOHRST = 1u << RCC_AHB1RSTR_GPIOHRST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOIRST_Pos = 8u;
inline constexpr std::uint32_t RCC_AHB1RSTR_GPIOIRST = 1u << RCC_AHB1RSTR_GPIOIRST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_CRCRST_Pos = 12u;
inline constexpr std::uint32_t RCC_AHB1RSTR_CRCRST = 1u << RCC_AHB1RSTR_CRCRST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_DMA1RST_Pos = 21u;
// Resets the whole controller with all eight streams, so it affects every driver that uses one of
// them.
inline constexpr std::uint32_t RCC_AHB1RSTR_DMA1RST = 1u << RCC_AHB1RSTR_DMA1RST_Pos;
inline constexpr std::uint32_t RCC_AHB1RSTR_DMA2RST_Pos = 22u;
inline constexpr std::uint32_t RCC_AHB1RSTR_DMA2RST = 1u << RCC_AHB1RSTR_DMA2RST_Pos;

// RCC_AHB1ENR: AHB1 peripheral clock enable (RM0090 7.3.10)
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOAEN_Pos = 0u;
// A block without its clock ignores register writes, so this bit comes first in any setup. The
// enable needs a few cycles to take effect; reading the register back before touching the port
// provides that delay.
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOAEN = 1u << RCC_AHB1ENR_GPIOAEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOBEN_Pos = 1u;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOBEN = 1u << RCC_AHB1ENR_GPIOBEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOCEN_Pos = 2u;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOCEN = 1u << RCC_AHB1ENR_GPIOCEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIODEN_Pos = 3u;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIODEN = 1u << RCC_AHB1ENR_GPIODEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOEEN_Pos = 4u;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOEEN = 1u << RCC_AHB1ENR_GPIOEEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOFEN_Pos = 5u;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOFEN = 1u << RCC_AHB1ENR_GPIOFEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOGEN_Pos = 6u;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOGEN = 1u << RCC_AHB1ENR_GPIOGEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOHEN_Pos = 7u;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOHEN = 1u << RCC_AHB1ENR_GPIOHEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOIEN_Pos = 8u;
inline constexpr std::uint32_t RCC_AHB1ENR_GPIOIEN = 1u << RCC_AHB1ENR_GPIOIEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_CRCEN_Pos = 12u;
inline constexpr std::uint32_t RCC_AHB1ENR_CRCEN = 1u << RCC_AHB1ENR_CRCEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_DMA1EN_Pos = 21u;
// Same bit number as its reset bit, so one mask can serve both registers for the blocks that
// appear in both.
inline constexpr std::uint32_t RCC_AHB1ENR_DMA1EN = 1u << RCC_AHB1ENR_DMA1EN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_DMA2EN_Pos = 22u;
inline constexpr std::uint32_t RCC_AHB1ENR_DMA2EN = 1u << RCC_AHB1ENR_DMA2EN_Pos;

// RCC_AHB1ENR (continued)
inline constexpr std::uint32_t RCC_AHB1ENR_BKPSRAMEN_Pos = 18u;
// There is no matching reset bit in RCC_AHB1RSTR, nor for the CCM RAM below. Writes to the backup
// RAM also need PWR_CR_DBP.
inline constexpr std::uint32_t RCC_AHB1ENR_BKPSRAMEN = 1u << RCC_AHB1ENR_BKPSRAMEN_Pos;
inline constexpr std::uint32_t RCC_AHB1ENR_CCMDATARAMEN_Pos = 20u;
// Already on after reset. Storing a plain value into RCC_AHB1ENR would clear it and cut off any
// data or stack kept in the CCM RAM, which is one reason to set other bits there with
// read-modify-write.
inline constexpr std::uint32_t RCC_AHB1ENR_CCMDATARAMEN = 1u << RCC_AHB1ENR_CCMDATARAMEN_Pos;

// RCC_APB1RSTR: APB1 peripheral reset (RM0090 7.3.7)
inline constexpr std::uint32_t RCC_APB1RSTR_TIM2RST_Pos = 0u;
// The APB1 reset bits listed here have the same positions as the enable bits in RCC_APB1ENR, for
// instance I2C1 at 21 in both.
inline constexpr std::uint32_t RCC_APB1RSTR_TIM2RST = 1u << RCC_APB1RSTR_TIM2RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM3RST_Pos = 1u;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM3RST = 1u << RCC_APB1RSTR_TIM3RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM4RST_Pos = 2u;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM4RST = 1u << RCC_APB1RSTR_TIM4RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM5RST_Pos = 3u;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM5RST = 1u << RCC_APB1RSTR_TIM5RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM6RST_Pos = 4u;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM6RST = 1u << RCC_APB1RSTR_TIM6RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM7RST_Pos = 5u;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM7RST = 1u << RCC_APB1RSTR_TIM7RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM12RST_Pos = 6u;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM12RST = 1u << RCC_APB1RSTR_TIM12RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM13RST_Pos = 7u;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM13RST = 1u << RCC_APB1RSTR_TIM13RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM14RST_Pos = 8u;
inline constexpr std::uint32_t RCC_APB1RSTR_TIM14RST = 1u << RCC_APB1RSTR_TIM14RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_WWDGRST_Pos = 11u;
inline constexpr std::uint32_t RCC_APB1RSTR_WWDGRST = 1u << RCC_APB1RSTR_WWDGRST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_SPI2RST_Pos = 14u;
inline constexpr std::uint32_t RCC_APB1RSTR_SPI2RST = 1u << RCC_APB1RSTR_SPI2RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_SPI3RST_Pos = 15u;
inline constexpr std::uint32_t RCC_APB1RSTR_SPI3RST = 1u << RCC_APB1RSTR_SPI3RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_USART2RST_Pos = 17u;
inline constexpr std::uint32_t RCC_APB1RSTR_USART2RST = 1u << RCC_APB1RSTR_USART2RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_USART3RST_Pos = 18u;
inline constexpr std::uint32_t RCC_APB1RSTR_USART3RST = 1u << RCC_APB1RSTR_USART3RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_UART4RST_Pos = 19u;
inline constexpr std::uint32_t RCC_APB1RSTR_UART4RST = 1u << RCC_APB1RSTR_UART4RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_UART5RST_Pos = 20u;
inline constexpr std::uint32_t RCC_APB1RSTR_UART5RST = 1u << RCC_APB1RSTR_UART5RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_I2C1RST_Pos = 21u;
// Brings the I2C block back to its reset state, including a BUSY flag that is stuck. All its
// registers lose their settings, so the driver must configure it again afterwards.
inline constexpr std::uint32_t RCC_APB1RSTR_I2C1RST = 1u << RCC_APB1RSTR_I2C1RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_I2C2RST_Pos = 22u;
inline constexpr std::uint32_t RCC_APB1RSTR_I2C2RST = 1u << RCC_APB1RSTR_I2C2RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_I2C3RST_Pos = 23u;
inline constexpr std::uint32_t RCC_APB1RSTR_I2C3RST = 1u << RCC_APB1RSTR_I2C3RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_CAN1RST_Pos = 25u;
inline constexpr std::uint32_t RCC_APB1RSTR_CAN1RST = 1u << RCC_APB1RSTR_CAN1RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_CAN2RST_Pos = 26u;
inline constexpr std::uint32_t RCC_APB1RSTR_CAN2RST = 1u << RCC_APB1RSTR_CAN2RST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_PWRRST_Pos = 28u;
inline constexpr std::uint32_t RCC_APB1RSTR_PWRRST = 1u << RCC_APB1RSTR_PWRRST_Pos;
inline constexpr std::uint32_t RCC_APB1RSTR_DACRST_Pos = 29u;
inline constexpr std::uint32_t RCC_APB1RSTR_DACRST = 1u << RCC_APB1RSTR_DACRST_Pos;

// RCC_APB2RSTR: APB2 peripheral reset (RM0090 7.3.8); one reset bit for all three ADCs
inline constexpr std::uint32_t RCC_APB2RSTR_TIM1RST_Pos = 0u;
inline constexpr std::uint32_t RCC_APB2RSTR_TIM1RST = 1u << RCC_APB2RSTR_TIM1RST_Pos;
inline constexpr std::uint32_t RCC_APB2RSTR_TIM8RST_Pos = 1u;
inline constexpr std::uint32_t RCC_APB2RSTR_TIM8RST = 1u << RCC_APB2RSTR_TIM8RST_Pos;
inline constexpr std::uint32_t RCC_APB2RSTR_USART1RST_Pos = 4u;
inline constexpr std::uint32_t RCC_APB2RSTR_USART1RST = 1u << RCC_APB2RSTR_USART1RST_Pos;
inline constexpr std::uint32_t RCC_APB2RSTR_USART6RST_Pos = 5u;
inline constexpr std::uint32_t RCC_APB2RSTR_USART6RST = 1u << RCC_APB2RSTR_USART6RST_Pos;
inline constexpr std::uint32_t RCC_APB2RSTR_ADCRST_Pos = 8u;
// Bit 8 resets all three converters at once, while the clock enables are separate bits 8, 9 and
// 10. Do not pulse it to recover one ADC while another is running.
inline constexpr std::uint32_t RCC_APB2RSTR_ADCRST = 1u << RCC_APB2RSTR_ADCRST_Pos;
inline constexpr std::uint32_t RCC_APB2RSTR_SDIORST_Pos = 11u;
inline constexpr std::uint32_t RCC_APB2RSTR_SDIORST = 1u << RCC_APB2RSTR_SDIORST_Pos;
inline constexpr std::uint32_t RCC_APB2RSTR_SPI1RST_Pos = 12u;
inline constexpr std::uint32_t RCC_APB2RSTR_SPI1RST = 1u << RCC_APB2RSTR_SPI1RST_Pos;
inline constexpr std::uint32_t RCC_APB2RSTR_SYSCFGRST_Pos = 14u;
// Clears the EXTICR selections as well, which puts each EXTI line back to port A.
inline constexpr std::uint32_t RCC_APB2RSTR_SYSCFGRST = 1u << RCC_APB2RSTR_SYSCFGRST_Pos;
inline constexpr std::uint32_t RCC_APB2RSTR_TIM9RST_Pos = 16u;
inline constexpr std::uint32_t RCC_APB2RSTR_TIM9RST = 1u << RCC_APB2RSTR_TIM9RST_Pos;
inline constexpr std::uint32_t RCC_APB2RSTR_TIM10RST_Pos = 17u;
inline constexpr std::uint32_t RCC_APB2RSTR_TIM10RST = 1u << RCC_APB2RSTR_TIM10RST_Pos;
inline constexpr std::uint32_t RCC_APB2RSTR_TIM11RST_Pos = 18u;
inline constexpr std::uint32_t RCC_APB2RSTR_TIM11RST = 1u << RCC_APB2RSTR_TIM11RST_Pos;

// RCC_APB1ENR: APB1 peripheral clock enable (RM0090 7.3.13)
inline constexpr std::uint32_t RCC_APB1ENR_TIM2EN_Pos = 0u;
// Enable bits gate the register interface and the block's clock together, so clearing one freezes
// the peripheral but keeps its register contents.
inline constexpr std::uint32_t RCC_APB1ENR_TIM2EN = 1u << RCC_APB1ENR_TIM2EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_TIM3EN_Pos = 1u;
inline constexpr std::uint32_t RCC_APB1ENR_TIM3EN = 1u << RCC_APB1ENR_TIM3EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_TIM4EN_Pos = 2u;
inline constexpr std::uint32_t RCC_APB1ENR_TIM4EN = 1u << RCC_APB1ENR_TIM4EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_TIM5EN_Pos = 3u;
inline constexpr std::uint32_t RCC_APB1ENR_TIM5EN = 1u << RCC_APB1ENR_TIM5EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_TIM6EN_Pos = 4u;
inline constexpr std::uint32_t RCC_APB1ENR_TIM6EN = 1u << RCC_APB1ENR_TIM6EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_TIM7EN_Pos = 5u;
inline constexpr std::uint32_t RCC_APB1ENR_TIM7EN = 1u << RCC_APB1ENR_TIM7EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_TIM12EN_Pos = 6u;
inline constexpr std::uint32_t RCC_APB1ENR_TIM12EN = 1u << RCC_APB1ENR_TIM12EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_TIM13EN_Pos = 7u;
inline constexpr std::uint32_t RCC_APB1ENR_TIM13EN = 1u << RCC_APB1ENR_TIM13EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_TIM14EN_Pos = 8u;
inline constexpr std::uint32_t RCC_APB1ENR_TIM14EN = 1u << RCC_APB1ENR_TIM14EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_WWDGEN_Pos = 11u;
inline constexpr std::uint32_t RCC_APB1ENR_WWDGEN = 1u << RCC_APB1ENR_WWDGEN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_SPI2EN_Pos = 14u;
inline constexpr std::uint32_t RCC_APB1ENR_SPI2EN = 1u << RCC_APB1ENR_SPI2EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_SPI3EN_Pos = 15u;
inline constexpr std::uint32_t RCC_APB1ENR_SPI3EN = 1u << RCC_APB1ENR_SPI3EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_USART2EN_Pos = 17u;
inline constexpr std::uint32_t RCC_APB1ENR_USART2EN = 1u << RCC_APB1ENR_USART2EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_USART3EN_Pos = 18u;
inline constexpr std::uint32_t RCC_APB1ENR_USART3EN = 1u << RCC_APB1ENR_USART3EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_UART4EN_Pos = 19u;
inline constexpr std::uint32_t RCC_APB1ENR_UART4EN = 1u << RCC_APB1ENR_UART4EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_UART5EN_Pos = 20u;
inline constexpr std::uint32_t RCC_APB1ENR_UART5EN = 1u << RCC_APB1ENR_UART5EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_I2C1EN_Pos = 21u;
// The I2C pins need their GPIO port clock too, from RCC_AHB1ENR. With just this bit set the block
// runs but is not connected to any pin.
inline constexpr std::uint32_t RCC_APB1ENR_I2C1EN = 1u << RCC_APB1ENR_I2C1EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_I2C2EN_Pos = 22u;
inline constexpr std::uint32_t RCC_APB1ENR_I2C2EN = 1u << RCC_APB1ENR_I2C2EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_I2C3EN_Pos = 23u;
inline constexpr std::uint32_t RCC_APB1ENR_I2C3EN = 1u << RCC_APB1ENR_I2C3EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_CAN1EN_Pos = 25u;
inline constexpr std::uint32_t RCC_APB1ENR_CAN1EN = 1u << RCC_APB1ENR_CAN1EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_CAN2EN_Pos = 26u;
inline constexpr std::uint32_t RCC_APB1ENR_CAN2EN = 1u << RCC_APB1ENR_CAN2EN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_PWREN_Pos = 28u;
// Required before PWR_CR can be changed, so it comes ahead of both the regulator scale (VOS) and
// the backup domain unlock (DBP).
inline constexpr std::uint32_t RCC_APB1ENR_PWREN = 1u << RCC_APB1ENR_PWREN_Pos;
inline constexpr std::uint32_t RCC_APB1ENR_DACEN_Pos = 29u;
inline constexpr std::uint32_t RCC_APB1ENR_DACEN = 1u << RCC_APB1ENR_DACEN_Pos;

// RCC_APB2ENR: APB2 peripheral clock enable (RM0090 7.3.14)
inline constexpr std::uint32_t RCC_APB2ENR_TIM1EN_Pos = 0u;
// TIM1 is on APB2; its clock is derived from PCLK2 and not from the APB1 rate that the timers 2 to
// 7 use.
inline constexpr std::uint32_t RCC_APB2ENR_TIM1EN = 1u << RCC_APB2ENR_TIM1EN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_TIM8EN_Pos = 1u;
inline constexpr std::uint32_t RCC_APB2ENR_TIM8EN = 1u << RCC_APB2ENR_TIM8EN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_USART1EN_Pos = 4u;
inline constexpr std::uint32_t RCC_APB2ENR_USART1EN = 1u << RCC_APB2ENR_USART1EN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_USART6EN_Pos = 5u;
inline constexpr std::uint32_t RCC_APB2ENR_USART6EN = 1u << RCC_APB2ENR_USART6EN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_ADC1EN_Pos = 8u;
// Each ADC has its own enable, although they share the reset bit and the interrupt line.
inline constexpr std::uint32_t RCC_APB2ENR_ADC1EN = 1u << RCC_APB2ENR_ADC1EN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_ADC2EN_Pos = 9u;
inline constexpr std::uint32_t RCC_APB2ENR_ADC2EN = 1u << RCC_APB2ENR_ADC2EN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_ADC3EN_Pos = 10u;
inline constexpr std::uint32_t RCC_APB2ENR_ADC3EN = 1u << RCC_APB2ENR_ADC3EN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_SDIOEN_Pos = 11u;
inline constexpr std::uint32_t RCC_APB2ENR_SDIOEN = 1u << RCC_APB2ENR_SDIOEN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_SPI1EN_Pos = 12u;
inline constexpr std::uint32_t RCC_APB2ENR_SPI1EN = 1u << RCC_APB2ENR_SPI1EN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_SYSCFGEN_Pos = 14u;
// Easily forgotten when a pin interrupt is set up: without this clock the write to EXTICR has no
// effect, the line stays on port A, and the interrupt follows the wrong pin.
inline constexpr std::uint32_t RCC_APB2ENR_SYSCFGEN = 1u << RCC_APB2ENR_SYSCFGEN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_TIM9EN_Pos = 16u;
inline constexpr std::uint32_t RCC_APB2ENR_TIM9EN = 1u << RCC_APB2ENR_TIM9EN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_TIM10EN_Pos = 17u;
inline constexpr std::uint32_t RCC_APB2ENR_TIM10EN = 1u << RCC_APB2ENR_TIM10EN_Pos;
inline constexpr std::uint32_t RCC_APB2ENR_TIM11EN_Pos = 18u;
inline constexpr std::uint32_t RCC_APB2ENR_TIM11EN = 1u << RCC_APB2ENR_TIM11EN_Pos;

// RCC_BDCR: backup domain control (RM0090 7.3.20)
inline constexpr std::uint32_t RCC_BDCR_LSEON_Pos = 0u;
// The backup domain is write-protected after reset. Set RCC_APB1ENR_PWREN and then PWR_CR_DBP
// first, or writes to this register are ignored.
inline constexpr std::uint32_t RCC_BDCR_LSEON = 1u << RCC_BDCR_LSEON_Pos;
inline constexpr std::uint32_t RCC_BDCR_LSERDY_Pos = 1u;
// A 32 kHz crystal can take up to seconds to start, far longer than the HSE, so the time limit of
// the wait has to allow for it.
inline constexpr std::uint32_t RCC_BDCR_LSERDY = 1u << RCC_BDCR_LSERDY_Pos;
inline constexpr std::uint32_t RCC_BDCR_LSEBYP_Pos = 2u;
inline constexpr std::uint32_t RCC_BDCR_LSEBYP = 1u << RCC_BDCR_LSEBYP_Pos;
inline constexpr std::uint32_t RCC_BDCR_RTCSEL_Pos = 8u;
// Once a source other than "none" has been chosen it cannot be changed directly; it takes a backup
// domain reset through RCC_BDCR_BDRST.
inline constexpr std::uint32_t RCC_BDCR_RTCSEL_Msk = 0x3u << RCC_BDCR_RTCSEL_Pos;
inline constexpr std::uint32_t RCC_BDCR_RTCSEL = RCC_BDCR_RTCSEL_Msk;
inline constexpr std::uint32_t RCC_BDCR_RTCEN_Pos = 15u;
inline constexpr std::uint32_t RCC_BDCR_RTCEN = 1u << RCC_BDCR_RTCEN_Pos;
inline constexpr std::uint32_t RCC_BDCR_BDRST_Pos = 16u;
// Clears the RTC, its backup registers and the clock choice. Set it and clear it again, and save
// anything that has to survive beforehand.
inline constexpr std::uint32_t RCC_BDCR_BDRST = 1u << RCC_BDCR_BDRST_Pos;

// RCC_CSR: clock control and status (RM0090 7.3.21)
inline constexpr std::uint32_t RCC_CSR_LSION_Pos = 0u;
// The independent watchdog turns this oscillator on by itself and then keeps it running, whatever
// is written here.
inline constexpr std::uint32_t RCC_CSR_LSION = 1u << RCC_CSR_LSION_Pos;
inline constexpr std::uint32_t RCC_CSR_LSIRDY_Pos = 1u;
inline constexpr std::uint32_t RCC_CSR_LSIRDY = 1u << RCC_CSR_LSIRDY_Pos;
inline constexpr std::uint32_t RCC_CSR_RMVF_Pos = 24u;
// The reset flags accumulate over several resets. Read and store the register at startup first,
// then write this bit, so that the next start shows only its own cause.
inline constexpr std::uint32_t RCC_CSR_RMVF = 1u << RCC_CSR_RMVF_Pos;
inline constexpr std::uint32_t RCC_CSR_BORRSTF_Pos = 25u;
inline constexpr std::uint32_t RCC_CSR_BORRSTF = 1u << RCC_CSR_BORRSTF_Pos;
inline constexpr std::uint32_t RCC_CSR_PINRSTF_Pos = 26u;
// Internal resets also pull the reset pin low, so this flag appears together with the more
// specific ones. Test the watchdog, software and power flags first and treat this one as the cause
// only if none of them is set.
inline constexpr std::uint32_t RCC_CSR_PINRSTF = 1u << RCC_CSR_PINRSTF_Pos;
inline constexpr std::uint32_t RCC_CSR_PORRSTF_Pos = 27u;
inline constexpr std::uint32_t RCC_CSR_PORRSTF = 1u << RCC_CSR_PORRSTF_Pos;
inline constexpr std::uint32_t RCC_CSR_SFTRSTF_Pos = 28u;
// The flag left by a reset requested through SCB_AIRCR_SYSRESETREQ.
inline constexpr std::uint32_t RCC_CSR_SFTRSTF = 1u << RCC_CSR_SFTRSTF_Pos;
inline constexpr std::uint32_t RCC_CSR_IWDGRSTF_Pos = 29u;
inline constexpr std::uint32_t RCC_CSR_IWDGRSTF = 1u << RCC_CSR_IWDGRSTF_Pos;
inline constexpr std::uint32_t RCC_CSR_WWDGRSTF_Pos = 30u;
inline constexpr std::uint32_t RCC_CSR_WWDGRSTF = 1u << RCC_CSR_WWDGRSTF_Pos;
inline constexpr std::uint32_t RCC_CSR_LPWRRSTF_Pos = 31u;
inline constexpr std::uint32_t RCC_CSR_LPWRRSTF = 1u << RCC_CSR_LPWRRSTF_Pos;

// PWR_CR: power control (RM0090 5.4.1)
inline constexpr std::uint32_t PWR_CR_LPDS_Pos = 0u;
// Takes effect in Stop mode and is of no use without SCB_SCR_SLEEPDEEP.
inline constexpr std::uint32_t PWR_CR_LPDS = 1u << PWR_CR_LPDS_Pos;
inline constexpr std::uint32_t PWR_CR_PDDS_Pos = 1u;
// Decides what a deep sleep means: 0 enters Stop, which keeps the RAM, and 1 enters Standby, which
// loses it and ends in a reset.
inline constexpr std::uint32_t PWR_CR_PDDS = 1u << PWR_CR_PDDS_Pos;
inline constexpr std::uint32_t PWR_CR_CWUF_Pos = 2u;
// Write 1 to clear the wake-up flag PWR_CSR_WUF; the bit itself reads as 0. Clear the flag before
// entering Standby, or a leftover wake-up ends it at once.
inline constexpr std::uint32_t PWR_CR_CWUF = 1u << PWR_CR_CWUF_Pos;
inline constexpr std::uint32_t PWR_CR_CSBF_Pos = 3u;
inline constexpr std::uint32_t PWR_CR_CSBF = 1u << PWR_CR_CSBF_Pos;
inline constexpr std::uint32_t PWR_CR_PVDE_Pos = 4u;
inline constexpr std::uint32_t PWR_CR_PVDE = 1u << PWR_CR_PVDE_Pos;
inline constexpr std::uint32_t PWR_CR_PLS_Pos = 5u;
inline constexpr std::uint32_t PWR_CR_PLS_Msk = 0x7u << PWR_CR_PLS_Pos;
inline constexpr std::uint32_t PWR_CR_PLS = PWR_CR_PLS_Msk;
inline constexpr std::uint32_t PWR_CR_DBP_Pos = 8u;
// Opens the RTC, its backup registers and RCC_BDCR for writing. Clearing it again after the change
// protects them from stray writes.
inline constexpr std::uint32_t PWR_CR_DBP = 1u << PWR_CR_DBP_Pos;
inline constexpr std::uint32_t PWR_CR_FPDS_Pos = 9u;
inline constexpr std::uint32_t PWR_CR_FPDS = 1u << PWR_CR_FPDS_Pos;
inline constexpr std::uint32_t PWR_CR_VOS_Pos = 14u;
// Scale 1 is needed above 144 MHz, so it must be in force before the clock is raised to the 168
// MHz maximum.
inline constexpr std::uint32_t PWR_CR_VOS =
    1u << PWR_CR_VOS_Pos;  // regulator scale: 1 = scale 1 (reset value on the F405/407), 0 = scale 2

// PWR_CSR: power control/status (RM0090 5.4.2)
inline constexpr std::uint32_t PWR_CSR_WUF_Pos = 0u;
inline constexpr std::uint32_t PWR_CSR_WUF = 1u << PWR_CSR_WUF_Pos;
inline constexpr std::uint32_t PWR_CSR_SBF_Pos = 1u;
// Tells a start after Standby from an ordinary reset; it stays set until PWR_CR_CSBF is written.
inline constexpr std::uint32_t PWR_CSR_SBF = 1u << PWR_CSR_SBF_Pos;
inline constexpr std::uint32_t PWR_CSR_PVDO_Pos = 2u;
inline constexpr std::uint32_t PWR_CSR_PVDO = 1u << PWR_CSR_PVDO_Pos;
inline constexpr std::uint32_t PWR_CSR_BRR_Pos = 3u;
inline constexpr std::uint32_t PWR_CSR_BRR = 1u << PWR_CSR_BRR_Pos;
inline constexpr std::uint32_t PWR_CSR_EWUP_Pos = 8u;
inline constexpr std::uint32_t PWR_CSR_EWUP = 1u << PWR_CSR_EWUP_Pos;
inline constexpr std::uint32_t PWR_CSR_BRE_Pos = 9u;
// Keeps the backup RAM powered from VBAT. The regulator needs time to start, so wait for
// PWR_CSR_BRR before relying on it.
inline constexpr std::uint32_t PWR_CSR_BRE = 1u << PWR_CSR_BRE_Pos;
inline constexpr std::uint32_t PWR_CSR_VOSRDY_Pos = 14u;
inline constexpr std::uint32_t PWR_CSR_VOSRDY = 1u << PWR_CSR_VOSRDY_Pos;

// FLASH_ACR: access control (RM0090 3.9.1)
inline constexpr std::uint32_t FLASH_ACR_LATENCY_Pos = 0u;
// The order matters: raise the wait states before the clock goes up and lower them after it has
// gone down. Otherwise the flash is read faster than it can answer and the core fetches wrong
// instructions. Read the field back to confirm the new value before switching the clock.
inline constexpr std::uint32_t FLASH_ACR_LATENCY_Msk = 0x7u << FLASH_ACR_LATENCY_Pos;  // wait states 0..7
inline constexpr std::uint32_t FLASH_ACR_LATENCY = FLASH_ACR_LATENCY_Msk;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_0WS = 0u << FLASH_ACR_LATENCY_Pos;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_1WS = 1u << FLASH_ACR_LATENCY_Pos;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_2WS = 2u << FLASH_ACR_LATENCY_Pos;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_3WS = 3u << FLASH_ACR_LATENCY_Pos;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_4WS = 4u << FLASH_ACR_LATENCY_Pos;
// At 2.7 to 3.6 V one wait state is needed for each further 30 MHz: 168 MHz lies between 150 and
// 180, which gives five.
inline constexpr std::uint32_t FLASH_ACR_LATENCY_5WS = 5u << FLASH_ACR_LATENCY_Pos;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_6WS = 6u << FLASH_ACR_LATENCY_Pos;
inline constexpr std::uint32_t FLASH_ACR_LATENCY_7WS = 7u << FLASH_ACR_LATENCY_Pos;
inline constexpr std::uint32_t FLASH_ACR_PRFTEN_Pos = 8u;
inline constexpr std::uint32_t FLASH_ACR_PRFTEN = 1u << FLASH_ACR_PRFTEN_Pos;  // prefetch enable
inline constexpr std::uint32_t FLASH_ACR_ICEN_Pos = 9u;
// The caches hide most of the wait states. Lines can go stale when the flash is erased or
// reprogrammed, so reset the cache after such a change.
inline constexpr std::uint32_t FLASH_ACR_ICEN = 1u << FLASH_ACR_ICEN_Pos;  // instruction cache enable
inline constexpr std::uint32_t FLASH_ACR_DCEN_Pos = 10u;
inline constexpr std::uint32_t FLASH_ACR_DCEN = 1u << FLASH_ACR_DCEN_Pos;  // data cache enable
inline constexpr std::uint32_t FLASH_ACR_ICRST_Pos = 11u;
inline constexpr std::uint32_t FLASH_ACR_ICRST =
    1u << FLASH_ACR_ICRST_Pos;  // instruction cache reset, only while ICEN is 0
inline constexpr std::uint32_t FLASH_ACR_DCRST_Pos = 12u;
// Sequence for a flush: clear DCEN, set this bit, clear it, set DCEN again. The instruction cache
// works the same way with its own pair.
inline constexpr std::uint32_t FLASH_ACR_DCRST = 1u << FLASH_ACR_DCRST_Pos;  // data cache reset, only while DCEN is 0

// FLASH_KEYR, FLASH_OPTKEYR: unlock sequences (RM0090 3.9.2, 3.9.3)
inline constexpr std::uint32_t FLASH_KEY1 = 0x45670123u;
// Written to KEYR directly after FLASH_KEY1. A wrong value or order locks the control register
// until the next reset, so unlock only while FLASH_CR_LOCK is set and let nothing else write KEYR
// in between.
inline constexpr std::uint32_t FLASH_KEY2 = 0xCDEF89ABu;
inline constexpr std::uint32_t FLASH_OPT_KEY1 = 0x08192A3Bu;
// The option bytes have a lock of their own: this pair goes to OPTKEYR and releases
// FLASH_OPTCR_OPTLOCK, not the lock in FLASH_CR.
inline constexpr std::uint32_t FLASH_OPT_KEY2 = 0x4C5D6E7Fu;

// FLASH_SR: status (RM0090 3.9.4)
inline constexpr std::uint32_t FLASH_SR_EOP_Pos = 0u;
// The completion and error flags are cleared by writing 1 to them. Clear old errors before
// starting an operation, or a leftover flag is mistaken for a new failure.
inline constexpr std::uint32_t FLASH_SR_EOP = 1u << FLASH_SR_EOP_Pos;
inline constexpr std::uint32_t FLASH_SR_OPERR_Pos = 1u;
inline constexpr std::uint32_t FLASH_SR_OPERR = 1u << FLASH_SR_OPERR_Pos;
inline constexpr std::uint32_t FLASH_SR_WRPERR_Pos = 4u;
inline constexpr std::uint32_t FLASH_SR_WRPERR = 1u << FLASH_SR_WRPERR_Pos;
inline constexpr std::uint32_t FLASH_SR_PGAERR_Pos = 5u;
inline constexpr std::uint32_t FLASH_SR_PGAERR = 1u << FLASH_SR_PGAERR_Pos;
inline constexpr std::uint32_t FLASH_SR_PGPERR_Pos = 6u;
// Raised when the width of the write does not match FLASH_CR_PSIZE, for instance a byte store
// while 32-bit programming is selected.
inline constexpr std::uint32_t FLASH_SR_PGPERR = 1u << FLASH_SR_PGPERR_Pos;
inline constexpr std::uint32_t FLASH_SR_PGSERR_Pos = 7u;
inline constexpr std::uint32_t FLASH_SR_PGSERR = 1u << FLASH_SR_PGSERR_Pos;
inline constexpr std::uint32_t FLASH_SR_BSY_Pos = 16u;
// Wait for 0 before setting up an erase or a program step and again before judging its result.
// Fetching code from the same flash stalls the core while an operation runs, which delays
// interrupts as well.
inline constexpr std::uint32_t FLASH_SR_BSY = 1u << FLASH_SR_BSY_Pos;

// FLASH_CR: control (RM0090 3.9.5)
inline constexpr std::uint32_t FLASH_CR_PG_Pos = 0u;
// Programming can only turn 1 bits into 0, so the target has to be erased first. Clear this bit
// afterwards, so that a stray store cannot program anything.
inline constexpr std::uint32_t FLASH_CR_PG = 1u << FLASH_CR_PG_Pos;
inline constexpr std::uint32_t FLASH_CR_SER_Pos = 1u;
inline constexpr std::uint32_t FLASH_CR_SER = 1u << FLASH_CR_SER_Pos;
inline constexpr std::uint32_t FLASH_CR_MER_Pos = 2u;
inline constexpr std::uint32_t FLASH_CR_MER = 1u << FLASH_CR_MER_Pos;
inline constexpr std::uint32_t FLASH_CR_SNB_Pos = 3u;
// Sector number in place: sector 5 is 5 << 3 = 0x28. Clear the old number before inserting a new
// one, since an OR of two numbers would select and erase a different sector.
inline constexpr std::uint32_t FLASH_CR_SNB_Msk = 0xFu << FLASH_CR_SNB_Pos;
inline constexpr std::uint32_t FLASH_CR_SNB = FLASH_CR_SNB_Msk;
inline constexpr std::uint32_t FLASH_CR_PSIZE_Pos = 8u;
// Code 2 (0x200 in place) means 32-bit steps and needs at least 2.7 V; lower supplies need a
// smaller width. The setting affects erase time as well as programming.
inline constexpr std::uint32_t FLASH_CR_PSIZE_Msk = 0x3u << FLASH_CR_PSIZE_Pos;
inline constexpr std::uint32_t FLASH_CR_PSIZE = FLASH_CR_PSIZE_Msk;
inline constexpr std::uint32_t FLASH_CR_STRT_Pos = 16u;
// Set this after SER or MER and the sector number are in place; the hardware clears it when BSY
// drops.
inline constexpr std::uint32_t FLASH_CR_STRT = 1u << FLASH_CR_STRT_Pos;
inline constexpr std::uint32_t FLASH_CR_EOPIE_Pos = 24u;
inline constexpr std::uint32_t FLASH_CR_EOPIE = 1u << FLASH_CR_EOPIE_Pos;
inline constexpr std::uint32_t FLASH_CR_ERRIE_Pos = 25u;
inline constexpr std::uint32_t FLASH_CR_ERRIE = 1u << FLASH_CR_ERRIE_Pos;
inline constexpr std::uint32_t FLASH_CR_LOCK_Pos = 31u;
// Software can only set this bit; clearing it takes the key sequence. Setting it again after each
// operation guards against accidental writes.
inline constexpr std::uint32_t FLASH_CR_LOCK = 1u << FLASH_CR_LOCK_Pos;

// FLASH_OPTCR: option control (RM0090 3.9.6)
inline constexpr std::uint32_t FLASH_OPTCR_OPTLOCK_Pos = 0u;
inline constexpr std::uint32_t FLASH_OPTCR_OPTLOCK = 1u << FLASH_OPTCR_OPTLOCK_Pos;
inline constexpr std::uint32_t FLASH_OPTCR_OPTSTRT_Pos = 1u;
// Starts the programming of the option bytes from the values already written to this register, so
// it is set last.
inline constexpr std::uint32_t FLASH_OPTCR_OPTSTRT = 1u << FLASH_OPTCR_OPTSTRT_Pos;
inline constexpr std::uint32_t FLASH_OPTCR_BOR_LEV_Pos = 2u;
inline constexpr std::uint32_t FLASH_OPTCR_BOR_LEV_Msk = 0x3u << FLASH_OPTCR_BOR_LEV_Pos;
inline constexpr std::uint32_t FLASH_OPTCR_BOR_LEV = FLASH_OPTCR_BOR_LEV_Msk;
inline constexpr std::uint32_t FLASH_OPTCR_WDG_SW_Pos = 5u;
inline constexpr std::uint32_t FLASH_OPTCR_WDG_SW = 1u << FLASH_OPTCR_WDG_SW_Pos;
inline constexpr std::uint32_t FLASH_OPTCR_nRST_STOP_Pos = 6u;
inline constexpr std::uint32_t FLASH_OPTCR_nRST_STOP = 1u << FLASH_OPTCR_nRST_STOP_Pos;
inline constexpr std::uint32_t FLASH_OPTCR_nRST_STDBY_Pos = 7u;
inline constexpr std::uint32_t FLASH_OPTCR_nRST_STDBY = 1u << FLASH_OPTCR_nRST_STDBY_Pos;
inline constexpr std::uint32_t FLASH_OPTCR_RDP_Pos = 8u;
// Read protection level: 0xAA means none and 0xCC is the highest level, which cannot be undone on
// the chip. Other values give level 1. Take care that an update of a neighbouring option never
// changes this byte.
inline constexpr std::uint32_t FLASH_OPTCR_RDP_Msk = 0xFFu << FLASH_OPTCR_RDP_Pos;
inline constexpr std::uint32_t FLASH_OPTCR_RDP = FLASH_OPTCR_RDP_Msk;
inline constexpr std::uint32_t FLASH_OPTCR_nWRP_Pos = 16u;
// Active low: a 0 protects its sector against writing. The 12 bits stand for sectors 0 to 11, so
// protecting sector 3 means clearing bit 16 + 3 = 19.
inline constexpr std::uint32_t FLASH_OPTCR_nWRP_Msk = 0xFFFu << FLASH_OPTCR_nWRP_Pos;
inline constexpr std::uint32_t FLASH_OPTCR_nWRP = FLASH_OPTCR_nWRP_Msk;

// GPIO (RM0090 8.4): MODER, OSPEEDR, PUPDR use two bits per pin at 2*n, AFR four bits per pin
inline constexpr std::uint32_t GPIO_MODER_INPUT = 0u;  // MODER codes
inline constexpr std::uint32_t GPIO_MODER_OUTPUT = 1u;
// Write the function number into AFR before selecting this mode, so that the pin does not briefly
// follow whichever function was set there before.
inline constexpr std::uint32_t GPIO_MODER_AF = 2u;
// The mode for ADC inputs. It disconnects the digital input stage, so IDR reads 0 for the pin.
inline constexpr std::uint32_t GPIO_MODER_ANALOG = 3u;
// Clear the field before setting it: pin 5 as output takes ~(3 << 10), then 1 << 10. Change single
// fields only, because some pins of ports A and B start as debug pins, and overwriting the whole
// register would disconnect the debugger.
inline constexpr std::uint32_t GPIO_MODER_Msk0 = 0x3u;  // field of pin 0; pin n at << (2 * n)
inline constexpr std::uint32_t GPIO_PUPDR_NONE = 0u;    // PUPDR codes (3 is reserved)
// The internal pull is weak, in the order of 40 kOhm. An I2C bus normally needs stronger external
// resistors.
inline constexpr std::uint32_t GPIO_PUPDR_PULLUP = 1u;
inline constexpr std::uint32_t GPIO_PUPDR_PULLDOWN = 2u;
// Example: pin 9 with function 4 is AFR[9 / 8] = AFR[1] at shift 4 * (9 % 8) = 4, so the field is
// 0xF0 and the value 0x40.
inline constexpr std::uint32_t GPIO_AFR_Msk0 =
    0xFu;  // field of pin 0 in AFR[0]; pin n in AFR[n / 8] at << (4 * (n % 8))
// A plain store changes just the pins named, with no read of ODR. That makes it free of races with
// interrupts that drive other pins of the port. Pin 5 goes high with 0x20 and low with 0x200000;
// zero bits do nothing.
inline constexpr std::uint32_t GPIO_BSRR_BR_Pos = 16u;  // BSRR: bit n sets pin n, bit 16 + n resets it; set wins
// The lock needs a fixed sequence on the same pin mask: write with this bit, without it, with it
// again, then read the register. The configuration of the chosen pins then stays frozen until the
// next reset.
inline constexpr std::uint32_t GPIO_LCKR_LCKK = 1u << 16;

// SYSCFG (RM0090 9.2): EXTICR[k] selects the port of lines 4k..4k+3, four bits per line
inline constexpr std::uint32_t SYSCFG_MEMRMP_MEM_MODE_Pos = 0u;
// Chooses what the core sees at address 0. Changing it replaces the code and vectors visible there
// at once, so do not do it from code that runs in that alias.
inline constexpr std::uint32_t SYSCFG_MEMRMP_MEM_MODE_Msk = 0x3u << SYSCFG_MEMRMP_MEM_MODE_Pos;
inline constexpr std::uint32_t SYSCFG_MEMRMP_MEM_MODE = SYSCFG_MEMRMP_MEM_MODE_Msk;
inline constexpr std::uint32_t SYSCFG_PMC_MII_RMII_SEL_Pos = 23u;
inline constexpr std::uint32_t SYSCFG_PMC_MII_RMII_SEL = 1u << SYSCFG_PMC_MII_RMII_SEL_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI0_Pos = 0u;
// One nibble per line. The hardware picks one port per line number, so PA0 and PB0 cannot both
// raise pin interrupts.
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI0_Msk = 0xFu << SYSCFG_EXTICR1_EXTI0_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI0 = SYSCFG_EXTICR1_EXTI0_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI1_Pos = 4u;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI1_Msk = 0xFu << SYSCFG_EXTICR1_EXTI1_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI1 = SYSCFG_EXTICR1_EXTI1_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI2_Pos = 8u;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI2_Msk = 0xFu << SYSCFG_EXTICR1_EXTI2_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI2 = SYSCFG_EXTICR1_EXTI2_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI3_Pos = 12u;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI3_Msk = 0xFu << SYSCFG_EXTICR1_EXTI3_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR1_EXTI3 = SYSCFG_EXTICR1_EXTI3_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI4_Pos = 0u;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI4_Msk = 0xFu << SYSCFG_EXTICR2_EXTI4_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI4 = SYSCFG_EXTICR2_EXTI4_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI5_Pos = 4u;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI5_Msk = 0xFu << SYSCFG_EXTICR2_EXTI5_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI5 = SYSCFG_EXTICR2_EXTI5_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI6_Pos = 8u;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI6_Msk = 0xFu << SYSCFG_EXTICR2_EXTI6_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI6 = SYSCFG_EXTICR2_EXTI6_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI7_Pos = 12u;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI7_Msk = 0xFu << SYSCFG_EXTICR2_EXTI7_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR2_EXTI7 = SYSCFG_EXTICR2_EXTI7_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI8_Pos = 0u;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI8_Msk = 0xFu << SYSCFG_EXTICR3_EXTI8_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI8 = SYSCFG_EXTICR3_EXTI8_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI9_Pos = 4u;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI9_Msk = 0xFu << SYSCFG_EXTICR3_EXTI9_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI9 = SYSCFG_EXTICR3_EXTI9_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI10_Pos = 8u;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI10_Msk = 0xFu << SYSCFG_EXTICR3_EXTI10_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI10 = SYSCFG_EXTICR3_EXTI10_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI11_Pos = 12u;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI11_Msk = 0xFu << SYSCFG_EXTICR3_EXTI11_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR3_EXTI11 = SYSCFG_EXTICR3_EXTI11_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI12_Pos = 0u;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI12_Msk = 0xFu << SYSCFG_EXTICR4_EXTI12_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI12 = SYSCFG_EXTICR4_EXTI12_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI13_Pos = 4u;
// Example for PC13: element 13 / 4 = 3, shift 4 * (13 % 4) = 4, port code 2, so the value is 0x20.
// Clear this mask first, as an old code would be mixed in by a plain OR.
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI13_Msk = 0xFu << SYSCFG_EXTICR4_EXTI13_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI13 = SYSCFG_EXTICR4_EXTI13_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI14_Pos = 8u;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI14_Msk = 0xFu << SYSCFG_EXTICR4_EXTI14_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI14 = SYSCFG_EXTICR4_EXTI14_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI15_Pos = 12u;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI15_Msk = 0xFu << SYSCFG_EXTICR4_EXTI15_Pos;
inline constexpr std::uint32_t SYSCFG_EXTICR4_EXTI15 = SYSCFG_EXTICR4_EXTI15_Msk;
inline constexpr std::uint32_t SYSCFG_EXTICR_PORT_A = 0u;  // EXTIx field codes
// The code equals (GPIOx_BASE - GPIOA_BASE) / 0x400, so it can be computed from a port pointer's
// address. Port A is 0, the reset value, so a forgotten setting looks like port A.
inline constexpr std::uint32_t SYSCFG_EXTICR_PORT_B = 1u;
inline constexpr std::uint32_t SYSCFG_EXTICR_PORT_C = 2u;
inline constexpr std::uint32_t SYSCFG_EXTICR_PORT_D = 3u;
inline constexpr std::uint32_t SYSCFG_EXTICR_PORT_E = 4u;
inline constexpr std::uint32_t SYSCFG_EXTICR_PORT_F = 5u;
inline constexpr std::uint32_t SYSCFG_EXTICR_PORT_G = 6u;
inline constexpr std::uint32_t SYSCFG_EXTICR_PORT_H = 7u;
inline constexpr std::uint32_t SYSCFG_EXTICR_PORT_I = 8u;
inline constexpr std::uint32_t SYSCFG_CMPCR_CMP_PD_Pos = 0u;
// Turns on the compensation cell, which limits the supply noise of fast output edges. It is usable
// once SYSCFG_CMPCR_READY reads 1.
inline constexpr std::uint32_t SYSCFG_CMPCR_CMP_PD = 1u << SYSCFG_CMPCR_CMP_PD_Pos;
inline constexpr std::uint32_t SYSCFG_CMPCR_READY_Pos = 8u;
inline constexpr std::uint32_t SYSCFG_CMPCR_READY = 1u << SYSCFG_CMPCR_READY_Pos;

// EXTI (RM0090 12.3): bit n is line n (0..22); PR is write-1-to-clear
inline constexpr std::uint32_t EXTI_LINE_COUNT = 23u;
inline constexpr std::uint32_t EXTI_IMR_MR0 = 1u << 0;  // interrupt mask: 1 = unmasked
inline constexpr std::uint32_t EXTI_IMR_MR1 = 1u << 1;
inline constexpr std::uint32_t EXTI_IMR_MR2 = 1u << 2;
inline constexpr std::uint32_t EXTI_IMR_MR3 = 1u << 3;
inline constexpr std::uint32_t EXTI_IMR_MR4 = 1u << 4;
inline constexpr std::uint32_t EXTI_IMR_MR5 = 1u << 5;
inline constexpr std::uint32_t EXTI_IMR_MR6 = 1u << 6;
inline constexpr std::uint32_t EXTI_IMR_MR7 = 1u << 7;
inline constexpr std::uint32_t EXTI_IMR_MR8 = 1u << 8;
inline constexpr std::uint32_t EXTI_IMR_MR9 = 1u << 9;
inline constexpr std::uint32_t EXTI_IMR_MR10 = 1u << 10;
inline constexpr std::uint32_t EXTI_IMR_MR11 = 1u << 11;
inline constexpr std::uint32_t EXTI_IMR_MR12 = 1u << 12;
inline constexpr std::uint32_t EXTI_IMR_MR13 = 1u << 13;
inline constexpr std::uint32_t EXTI_IMR_MR14 = 1u << 14;
inline constexpr std::uint32_t EXTI_IMR_MR15 = 1u << 15;
inline constexpr std::uint32_t EXTI_IMR_MR16 = 1u << 16;
inline constexpr std::uint32_t EXTI_IMR_MR17 = 1u << 17;
inline constexpr std::uint32_t EXTI_IMR_MR18 = 1u << 18;
inline constexpr std::uint32_t EXTI_IMR_MR19 = 1u << 19;
inline constexpr std::uint32_t EXTI_IMR_MR20 = 1u << 20;
inline constexpr std::uint32_t EXTI_IMR_MR21 = 1u << 21;
// The last line. All 23 together form the mask (1u << 23) - 1 = 0x7FFFFF; the bits above are
// reserved.
inline constexpr std::uint32_t EXTI_IMR_MR22 = 1u << 22;
// An event wakes a core waiting in WFE without running a handler. It is independent of the
// interrupt mask, so a line can produce an event, an interrupt or both.
inline constexpr std::uint32_t EXTI_EMR_MR0 = 1u << 0;  // event mask
inline constexpr std::uint32_t EXTI_EMR_MR1 = 1u << 1;
inline constexpr std::uint32_t EXTI_EMR_MR2 = 1u << 2;
inline constexpr std::uint32_t EXTI_EMR_MR3 = 1u << 3;
inline constexpr std::uint32_t EXTI_EMR_MR4 = 1u << 4;
inline constexpr std::uint32_t EXTI_EMR_MR5 = 1u << 5;
inline constexpr std::uint32_t EXTI_EMR_MR6 = 1u << 6;
inline constexpr std::uint32_t EXTI_EMR_MR7 = 1u << 7;
inline constexpr std::uint32_t EXTI_EMR_MR8 = 1u << 8;
inline constexpr std::uint32_t EXTI_EMR_MR9 = 1u << 9;
inline constexpr std::uint32_t EXTI_EMR_MR10 = 1u << 10;
inline constexpr std::uint32_t EXTI_EMR_MR11 = 1u << 11;
inline constexpr std::uint32_t EXTI_EMR_MR12 = 1u << 12;
inline constexpr std::uint32_t EXTI_EMR_MR13 = 1u << 13;
inline constexpr std::uint32_t EXTI_EMR_MR14 = 1u << 14;
inline constexpr std::uint32_t EXTI_EMR_MR15 = 1u << 15;
inline constexpr std::uint32_t EXTI_EMR_MR16 = 1u << 16;
inline constexpr std::uint32_t EXTI_EMR_MR17 = 1u << 17;
inline constexpr std::uint32_t EXTI_EMR_MR18 = 1u << 18;
inline constexpr std::uint32_t EXTI_EMR_MR19 = 1u << 19;
inline constexpr std::uint32_t EXTI_EMR_MR20 = 1u << 20;
inline constexpr std::uint32_t EXTI_EMR_MR21 = 1u << 21;
inline constexpr std::uint32_t EXTI_EMR_MR22 = 1u << 22;
// Rising and falling selections are independent, and setting both reports each change of the pin.
// The handler then has to read the pin to learn the direction.
inline constexpr std::uint32_t EXTI_RTSR_TR0 = 1u << 0;  // rising trigger
inline constexpr std::uint32_t EXTI_RTSR_TR1 = 1u << 1;
inline constexpr std::uint32_t EXTI_RTSR_TR2 = 1u << 2;
inline constexpr std::uint32_t EXTI_RTSR_TR3 = 1u << 3;
inline constexpr std::uint32_t EXTI_RTSR_TR4 = 1u << 4;
inline constexpr std::uint32_t EXTI_RTSR_TR5 = 1u << 5;
inline constexpr std::uint32_t EXTI_RTSR_TR6 = 1u << 6;
inline constexpr std::uint32_t EXTI_RTSR_TR7 = 1u << 7;
inline constexpr std::uint32_t EXTI_RTSR_TR8 = 1u << 8;
inline constexpr std::uint32_t EXTI_RTSR_TR9 = 1u << 9;
inline constexpr std::uint32_t EXTI_RTSR_TR10 = 1u << 10;
inline constexpr std::uint32_t EXTI_RTSR_TR11 = 1u << 11;
inline constexpr std::uint32_t EXTI_RTSR_TR12 = 1u << 12;
inline constexpr std::uint32_t EXTI_RTSR_TR13 = 1u << 13;
inline constexpr std::uint32_t EXTI_RTSR_TR14 = 1u << 14;
inline constexpr std::uint32_t EXTI_RTSR_TR15 = 1u << 15;
inline constexpr std::uint32_t EXTI_RTSR_TR16 = 1u << 16;
inline constexpr std::uint32_t EXTI_RTSR_TR17 = 1u << 17;
inline constexpr std::uint32_t EXTI_RTSR_TR18 = 1u << 18;
inline constexpr std::uint32_t EXTI_RTSR_TR19 = 1u << 19;
inline constexpr std::uint32_t EXTI_RTSR_TR20 = 1u << 20;
inline constexpr std::uint32_t EXTI_RTSR_TR21 = 1u << 21;
inline constexpr std::uint32_t EXTI_RTSR_TR22 = 1u << 22;
// With neither edge selected the pin cannot trigger the line, although software still can through
// SWIER.
inline constexpr std::uint32_t EXTI_FTSR_TR0 = 1u << 0;  // falling trigger
inline constexpr std::uint32_t EXTI_FTSR_TR1 = 1u << 1;
inline constexpr std::uint32_t EXTI_FTSR_TR2 = 1u << 2;
inline constexpr std::uint32_t EXTI_FTSR_TR3 = 1u << 3;
inline constexpr std::uint32_t EXTI_FTSR_TR4 = 1u << 4;
inline constexpr std::uint32_t EXTI_FTSR_TR5 = 1u << 5;
inline constexpr std::uint32_t EXTI_FTSR_TR6 = 1u << 6;
inline constexpr std::uint32_t EXTI_FTSR_TR7 = 1u << 7;
inline constexpr std::uint32_t EXTI_FTSR_TR8 = 1u << 8;
inline constexpr std::uint32_t EXTI_FTSR_TR9 = 1u << 9;
inline constexpr std::uint32_t EXTI_FTSR_TR10 = 1u << 10;
inline constexpr std::uint32_t EXTI_FTSR_TR11 = 1u << 11;
inline constexpr std::uint32_t EXTI_FTSR_TR12 = 1u << 12;
inline constexpr std::uint32_t EXTI_FTSR_TR13 = 1u << 13;
inline constexpr std::uint32_t EXTI_FTSR_TR14 = 1u << 14;
inline constexpr std::uint32_t EXTI_FTSR_TR15 = 1u << 15;
inline constexpr std::uint32_t EXTI_FTSR_TR16 = 1u << 16;
inline constexpr std::uint32_t EXTI_FTSR_TR17 = 1u << 17;
inline constexpr std::uint32_t EXTI_FTSR_TR18 = 1u << 18;
inline constexpr std::uint32_t EXTI_FTSR_TR19 = 1u << 19;
inline constexpr std::uint32_t EXTI_FTSR_TR20 = 1u << 20;
inline constexpr std::uint32_t EXTI_FTSR_TR21 = 1u << 21;
inline constexpr std::uint32_t EXTI_FTSR_TR22 = 1u << 22;
// Writing 1 imitates an edge and sets the pending bit if the line is unmasked. The bit stays set
// until the pending bit is cleared, and until then a second write of 1 triggers nothing.
inline constexpr std::uint32_t EXTI_SWIER_SWIER0 = 1u << 0;  // software interrupt
inline constexpr std::uint32_t EXTI_SWIER_SWIER1 = 1u << 1;
inline constexpr std::uint32_t EXTI_SWIER_SWIER2 = 1u << 2;
inline constexpr std::uint32_t EXTI_SWIER_SWIER3 = 1u << 3;
inline constexpr std::uint32_t EXTI_SWIER_SWIER4 = 1u << 4;
inline constexpr std::uint32_t EXTI_SWIER_SWIER5 = 1u << 5;
inline constexpr std::uint32_t EXTI_SWIER_SWIER6 = 1u << 6;
inline constexpr std::uint32_t EXTI_SWIER_SWIER7 = 1u << 7;
inline constexpr std::uint32_t EXTI_SWIER_SWIER8 = 1u << 8;
inline constexpr std::uint32_t EXTI_SWIER_SWIER9 = 1u << 9;
inline constexpr std::uint32_t EXTI_SWIER_SWIER10 = 1u << 10;
inline constexpr std::uint32_t EXTI_SWIER_SWIER11 = 1u << 11;
inline constexpr std::uint32_t EXTI_SWIER_SWIER12 = 1u << 12;
inline constexpr std::uint32_t EXTI_SWIER_SWIER13 = 1u << 13;
inline constexpr std::uint32_t EXTI_SWIER_SWIER14 = 1u << 14;
inline constexpr std::uint32_t EXTI_SWIER_SWIER15 = 1u << 15;
inline constexpr std::uint32_t EXTI_SWIER_SWIER16 = 1u << 16;
inline constexpr std::uint32_t EXTI_SWIER_SWIER17 = 1u << 17;
inline constexpr std::uint32_t EXTI_SWIER_SWIER18 = 1u << 18;
inline constexpr std::uint32_t EXTI_SWIER_SWIER19 = 1u << 19;
inline constexpr std::uint32_t EXTI_SWIER_SWIER20 = 1u << 20;
inline constexpr std::uint32_t EXTI_SWIER_SWIER21 = 1u << 21;
inline constexpr std::uint32_t EXTI_SWIER_SWIER22 = 1u << 22;
// Store the plain mask, without |=. A read-modify-write would write back every bit that reads 1
// and so clear other lines' requests unseen. Clear the bit at the start of the handler, so that an
// edge arriving during the work sets it again.
inline constexpr std::uint32_t EXTI_PR_PR0 = 1u << 0;  // pending, rc_w1
inline constexpr std::uint32_t EXTI_PR_PR1 = 1u << 1;
inline constexpr std::uint32_t EXTI_PR_PR2 = 1u << 2;
inline constexpr std::uint32_t EXTI_PR_PR3 = 1u << 3;
inline constexpr std::uint32_t EXTI_PR_PR4 = 1u << 4;
inline constexpr std::uint32_t EXTI_PR_PR5 = 1u << 5;
inline constexpr std::uint32_t EXTI_PR_PR6 = 1u << 6;
inline constexpr std::uint32_t EXTI_PR_PR7 = 1u << 7;
inline constexpr std::uint32_t EXTI_PR_PR8 = 1u << 8;
inline constexpr std::uint32_t EXTI_PR_PR9 = 1u << 9;
inline constexpr std::uint32_t EXTI_PR_PR10 = 1u << 10;
inline constexpr std::uint32_t EXTI_PR_PR11 = 1u << 11;
inline constexpr std::uint32_t EXTI_PR_PR12 = 1u << 12;
inline constexpr std::uint32_t EXTI_PR_PR13 = 1u << 13;
inline constexpr std::uint32_t EXTI_PR_PR14 = 1u << 14;
inline constexpr std::uint32_t EXTI_PR_PR15 = 1u << 15;
inline constexpr std::uint32_t EXTI_PR_PR16 = 1u << 16;
inline constexpr std::uint32_t EXTI_PR_PR17 = 1u << 17;
inline constexpr std::uint32_t EXTI_PR_PR18 = 1u << 18;
inline constexpr std::uint32_t EXTI_PR_PR19 = 1u << 19;
inline constexpr std::uint32_t EXTI_PR_PR20 = 1u << 20;
inline constexpr std::uint32_t EXTI_PR_PR21 = 1u << 21;
inline constexpr std::uint32_t EXTI_PR_PR22 = 1u << 22;

// TIMx_CR1 (RM0090 14.4.1)
inline constexpr std::uint32_t TIM_CR1_CEN_Pos = 0u;
// Set this last, after the prescaler, reload and compare registers. In one-pulse mode the hardware
// clears it at the next update event.
inline constexpr std::uint32_t TIM_CR1_CEN = 1u << TIM_CR1_CEN_Pos;  // counter enable
inline constexpr std::uint32_t TIM_CR1_UDIS_Pos = 1u;
// While set, no update event occurs, so the preloaded registers keep their old values. This allows
// several of them to be changed and then taken over together.
inline constexpr std::uint32_t TIM_CR1_UDIS = 1u << TIM_CR1_UDIS_Pos;  // update disable
inline constexpr std::uint32_t TIM_CR1_URS_Pos = 2u;
// With this bit set, TIM_EGR_UG loads the registers without raising the update flag. Without it
// the initialisation itself leaves UIF pending, and the first interrupt comes at once.
inline constexpr std::uint32_t TIM_CR1_URS = 1u
                                             << TIM_CR1_URS_Pos;  // update request source: 1 = overflow only (not UG)
inline constexpr std::uint32_t TIM_CR1_OPM_Pos = 3u;
inline constexpr std::uint32_t TIM_CR1_OPM = 1u << TIM_CR1_OPM_Pos;  // one-pulse mode
inline constexpr std::uint32_t TIM_CR1_DIR_Pos = 4u;
// Read-only while a centre-aligned mode is selected, as the hardware then flips the direction
// itself.
inline constexpr std::uint32_t TIM_CR1_DIR = 1u << TIM_CR1_DIR_Pos;  // 1 = down-counter
inline constexpr std::uint32_t TIM_CR1_CMS_Pos = 5u;
// 0 means edge-aligned. Do not change to a centre-aligned mode while the counter runs. Counting up
// and then down doubles the period for the same reload value.
inline constexpr std::uint32_t TIM_CR1_CMS_Msk = 0x3u << TIM_CR1_CMS_Pos;  // centre-aligned mode
inline constexpr std::uint32_t TIM_CR1_CMS = TIM_CR1_CMS_Msk;
inline constexpr std::uint32_t TIM_CR1_ARPE_Pos = 7u;
// With preload a new reload value waits for the next update. Without it the value acts
// immediately, and if the counter is already above it, the counter runs on to 0xFFFF before it
// wraps.
inline constexpr std::uint32_t TIM_CR1_ARPE = 1u << TIM_CR1_ARPE_Pos;  // auto-reload preload enable
inline constexpr std::uint32_t TIM_CR1_CKD_Pos = 8u;
// Sets the unit of the dead time and the input filters, not the counting rate.
inline constexpr std::uint32_t TIM_CR1_CKD_Msk = 0x3u << TIM_CR1_CKD_Pos;  // dead-time and filter clock division
inline constexpr std::uint32_t TIM_CR1_CKD = TIM_CR1_CKD_Msk;

// TIMx_CR2 (RM0090 14.4.2)
inline constexpr std::uint32_t TIM_CR2_CCPC_Pos = 0u;
inline constexpr std::uint32_t TIM_CR2_CCPC = 1u << TIM_CR2_CCPC_Pos;
inline constexpr std::uint32_t TIM_CR2_CCUS_Pos = 2u;
inline constexpr std::uint32_t TIM_CR2_CCUS = 1u << TIM_CR2_CCUS_Pos;
inline constexpr std::uint32_t TIM_CR2_CCDS_Pos = 3u;
inline constexpr std::uint32_t TIM_CR2_CCDS = 1u << TIM_CR2_CCDS_Pos;
inline constexpr std::uint32_t TIM_CR2_MMS_Pos = 4u;
// Chooses the signal that other timers or an ADC see as trigger output. Code 2, 0x20 in place,
// sends a pulse on each update, a usual way to start ADC conversions at a fixed rate.
inline constexpr std::uint32_t TIM_CR2_MMS_Msk = 0x7u << TIM_CR2_MMS_Pos;  // master mode selection (TRGO source)
inline constexpr std::uint32_t TIM_CR2_MMS = TIM_CR2_MMS_Msk;
inline constexpr std::uint32_t TIM_CR2_TI1S_Pos = 7u;
inline constexpr std::uint32_t TIM_CR2_TI1S = 1u << TIM_CR2_TI1S_Pos;
inline constexpr std::uint32_t TIM_CR2_OIS1_Pos = 8u;
// Output level while TIM_BDTR_MOE is 0, for example after a break. For a power stage this must be
// the level that keeps the transistor off. The lock bits in BDTR can make it read-only.
inline constexpr std::uint32_t TIM_CR2_OIS1 = 1u << TIM_CR2_OIS1_Pos;
inline constexpr std::uint32_t TIM_CR2_OIS1N_Pos = 9u;
inline constexpr std::uint32_t TIM_CR2_OIS1N = 1u << TIM_CR2_OIS1N_Pos;
inline constexpr std::uint32_t TIM_CR2_OIS2_Pos = 10u;
inline constexpr std::uint32_t TIM_CR2_OIS2 = 1u << TIM_CR2_OIS2_Pos;
inline constexpr std::uint32_t TIM_CR2_OIS2N_Pos = 11u;
inline constexpr std::uint32_t TIM_CR2_OIS2N = 1u << TIM_CR2_OIS2N_Pos;
inline constexpr std::uint32_t TIM_CR2_OIS3_Pos = 12u;
inline constexpr std::uint32_t TIM_CR2_OIS3 = 1u << TIM_CR2_OIS3_Pos;
inline constexpr std::uint32_t TIM_CR2_OIS3N_Pos = 13u;
inline constexpr std::uint32_t TIM_CR2_OIS3N = 1u << TIM_CR2_OIS3N_Pos;
inline constexpr std::uint32_t TIM_CR2_OIS4_Pos = 14u;
inline constexpr std::uint32_t TIM_CR2_OIS4 = 1u << TIM_CR2_OIS4_Pos;

// TIMx_SMCR (RM0090 14.4.3)
inline constexpr std::uint32_t TIM_SMCR_SMS_Pos = 0u;
inline constexpr std::uint32_t TIM_SMCR_SMS_Msk = 0x7u
                                                  << TIM_SMCR_SMS_Pos;  // slave mode selection, 0 = internal clock
inline constexpr std::uint32_t TIM_SMCR_SMS = TIM_SMCR_SMS_Msk;
inline constexpr std::uint32_t TIM_SMCR_TS_Pos = 4u;
// Change the trigger only while SMS is 0; otherwise the switch itself can look like an edge.
inline constexpr std::uint32_t TIM_SMCR_TS_Msk = 0x7u << TIM_SMCR_TS_Pos;  // trigger selection
inline constexpr std::uint32_t TIM_SMCR_TS = TIM_SMCR_TS_Msk;
inline constexpr std::uint32_t TIM_SMCR_MSM_Pos = 7u;
inline constexpr std::uint32_t TIM_SMCR_MSM = 1u << TIM_SMCR_MSM_Pos;  // master/slave mode
inline constexpr std::uint32_t TIM_SMCR_ETF_Pos = 8u;
inline constexpr std::uint32_t TIM_SMCR_ETF_Msk = 0xFu << TIM_SMCR_ETF_Pos;
inline constexpr std::uint32_t TIM_SMCR_ETF = TIM_SMCR_ETF_Msk;
inline constexpr std::uint32_t TIM_SMCR_ETPS_Pos = 12u;
inline constexpr std::uint32_t TIM_SMCR_ETPS_Msk = 0x3u << TIM_SMCR_ETPS_Pos;
inline constexpr std::uint32_t TIM_SMCR_ETPS = TIM_SMCR_ETPS_Msk;
inline constexpr std::uint32_t TIM_SMCR_ECE_Pos = 14u;
// Counts edges on the external trigger pin, as an alternative to the internal clock.
inline constexpr std::uint32_t TIM_SMCR_ECE = 1u << TIM_SMCR_ECE_Pos;  // external clock mode 2
inline constexpr std::uint32_t TIM_SMCR_ETP_Pos = 15u;
inline constexpr std::uint32_t TIM_SMCR_ETP = 1u << TIM_SMCR_ETP_Pos;

// TIMx_DIER (RM0090 14.4.4)
inline constexpr std::uint32_t TIM_DIER_UIE_Pos = 0u;
// Bits 0 to 7 have the same positions as the flags in SR, so SR & DIER & 0xFF yields the causes
// that are both raised and enabled, which is what a handler on a shared vector should test.
inline constexpr std::uint32_t TIM_DIER_UIE = 1u << TIM_DIER_UIE_Pos;
inline constexpr std::uint32_t TIM_DIER_CC1IE_Pos = 1u;
inline constexpr std::uint32_t TIM_DIER_CC1IE = 1u << TIM_DIER_CC1IE_Pos;
inline constexpr std::uint32_t TIM_DIER_CC2IE_Pos = 2u;
inline constexpr std::uint32_t TIM_DIER_CC2IE = 1u << TIM_DIER_CC2IE_Pos;
inline constexpr std::uint32_t TIM_DIER_CC3IE_Pos = 3u;
inline constexpr std::uint32_t TIM_DIER_CC3IE = 1u << TIM_DIER_CC3IE_Pos;
inline constexpr std::uint32_t TIM_DIER_CC4IE_Pos = 4u;
inline constexpr std::uint32_t TIM_DIER_CC4IE = 1u << TIM_DIER_CC4IE_Pos;
inline constexpr std::uint32_t TIM_DIER_COMIE_Pos = 5u;
inline constexpr std::uint32_t TIM_DIER_COMIE = 1u << TIM_DIER_COMIE_Pos;
inline constexpr std::uint32_t TIM_DIER_TIE_Pos = 6u;
inline constexpr std::uint32_t TIM_DIER_TIE = 1u << TIM_DIER_TIE_Pos;
inline constexpr std::uint32_t TIM_DIER_BIE_Pos = 7u;
inline constexpr std::uint32_t TIM_DIER_BIE = 1u << TIM_DIER_BIE_Pos;
inline constexpr std::uint32_t TIM_DIER_UDE_Pos = 8u;
// The DMA requests sit 8 above the interrupt enables: update 0 and 8, channel 1 at 1 and 9,
// trigger 6 and 14. The break input has an interrupt but no DMA request.
inline constexpr std::uint32_t TIM_DIER_UDE = 1u << TIM_DIER_UDE_Pos;
inline constexpr std::uint32_t TIM_DIER_CC1DE_Pos = 9u;
inline constexpr std::uint32_t TIM_DIER_CC1DE = 1u << TIM_DIER_CC1DE_Pos;
inline constexpr std::uint32_t TIM_DIER_CC2DE_Pos = 10u;
inline constexpr std::uint32_t TIM_DIER_CC2DE = 1u << TIM_DIER_CC2DE_Pos;
inline constexpr std::uint32_t TIM_DIER_CC3DE_Pos = 11u;
inline constexpr std::uint32_t TIM_DIER_CC3DE = 1u << TIM_DIER_CC3DE_Pos;
inline constexpr std::uint32_t TIM_DIER_CC4DE_Pos = 12u;
inline constexpr std::uint32_t TIM_DIER_CC4DE = 1u << TIM_DIER_CC4DE_Pos;
inline constexpr std::uint32_t TIM_DIER_COMDE_Pos = 13u;
inline constexpr std::uint32_t TIM_DIER_COMDE = 1u << TIM_DIER_COMDE_Pos;
inline constexpr std::uint32_t TIM_DIER_TDE_Pos = 14u;
inline constexpr std::uint32_t TIM_DIER_TDE = 1u << TIM_DIER_TDE_Pos;

// TIMx_SR (RM0090 14.4.5): flags are rc_w0, cleared by writing 0, writing 1 leaves them
inline constexpr std::uint32_t TIM_SR_UIF_Pos = 0u;
// Clear with a plain store of ~TIM_SR_UIF. An &= reads first, and a flag that the hardware sets
// between the read and the write would be lost. The handler must clear it, or it is entered again
// without end.
inline constexpr std::uint32_t TIM_SR_UIF = 1u << TIM_SR_UIF_Pos;  // update interrupt flag
inline constexpr std::uint32_t TIM_SR_CC1IF_Pos = 1u;
inline constexpr std::uint32_t TIM_SR_CC1IF = 1u << TIM_SR_CC1IF_Pos;
inline constexpr std::uint32_t TIM_SR_CC2IF_Pos = 2u;
inline constexpr std::uint32_t TIM_SR_CC2IF = 1u << TIM_SR_CC2IF_Pos;
inline constexpr std::uint32_t TIM_SR_CC3IF_Pos = 3u;
inline constexpr std::uint32_t TIM_SR_CC3IF = 1u << TIM_SR_CC3IF_Pos;
inline constexpr std::uint32_t TIM_SR_CC4IF_Pos = 4u;
inline constexpr std::uint32_t TIM_SR_CC4IF = 1u << TIM_SR_CC4IF_Pos;
inline constexpr std::uint32_t TIM_SR_COMIF_Pos = 5u;
inline constexpr std::uint32_t TIM_SR_COMIF = 1u << TIM_SR_COMIF_Pos;
inline constexpr std::uint32_t TIM_SR_TIF_Pos = 6u;
inline constexpr std::uint32_t TIM_SR_TIF = 1u << TIM_SR_TIF_Pos;
inline constexpr std::uint32_t TIM_SR_BIF_Pos = 7u;
inline constexpr std::uint32_t TIM_SR_BIF = 1u << TIM_SR_BIF_Pos;
inline constexpr std::uint32_t TIM_SR_CC1OF_Pos = 9u;
// Set when a new capture arrives while the earlier flag is still set, so at least one captured
// value was overwritten. Bit 8 is unused, which is why these start at 9.
inline constexpr std::uint32_t TIM_SR_CC1OF = 1u << TIM_SR_CC1OF_Pos;
inline constexpr std::uint32_t TIM_SR_CC2OF_Pos = 10u;
inline constexpr std::uint32_t TIM_SR_CC2OF = 1u << TIM_SR_CC2OF_Pos;
inline constexpr std::uint32_t TIM_SR_CC3OF_Pos = 11u;
inline constexpr std::uint32_t TIM_SR_CC3OF = 1u << TIM_SR_CC3OF_Pos;
inline constexpr std::uint32_t TIM_SR_CC4OF_Pos = 12u;
inline constexpr std::uint32_t TIM_SR_CC4OF = 1u << TIM_SR_CC4OF_Pos;

// TIMx_EGR (RM0090 14.4.6): write-only event generation
inline constexpr std::uint32_t TIM_EGR_UG_Pos = 0u;
// The prescaler is always buffered, so a new PSC value counts only after an update. Writing UG
// once after setup makes the first period correct. Clear UIF afterwards and before enabling UIE,
// unless URS is set.
inline constexpr std::uint32_t TIM_EGR_UG = 1u
                                            << TIM_EGR_UG_Pos;  // update generation: reloads PSC/ARR, clears counters
inline constexpr std::uint32_t TIM_EGR_CC1G_Pos = 1u;
inline constexpr std::uint32_t TIM_EGR_CC1G = 1u << TIM_EGR_CC1G_Pos;
inline constexpr std::uint32_t TIM_EGR_CC2G_Pos = 2u;
inline constexpr std::uint32_t TIM_EGR_CC2G = 1u << TIM_EGR_CC2G_Pos;
inline constexpr std::uint32_t TIM_EGR_CC3G_Pos = 3u;
inline constexpr std::uint32_t TIM_EGR_CC3G = 1u << TIM_EGR_CC3G_Pos;
inline constexpr std::uint32_t TIM_EGR_CC4G_Pos = 4u;
inline constexpr std::uint32_t TIM_EGR_CC4G = 1u << TIM_EGR_CC4G_Pos;
inline constexpr std::uint32_t TIM_EGR_COMG_Pos = 5u;
inline constexpr std::uint32_t TIM_EGR_COMG = 1u << TIM_EGR_COMG_Pos;
inline constexpr std::uint32_t TIM_EGR_TG_Pos = 6u;
inline constexpr std::uint32_t TIM_EGR_TG = 1u << TIM_EGR_TG_Pos;
inline constexpr std::uint32_t TIM_EGR_BG_Pos = 7u;
// A break from software: it clears MOE and sets the break flag, just as the input pin does, which
// makes it usable for testing the shutdown path.
inline constexpr std::uint32_t TIM_EGR_BG = 1u << TIM_EGR_BG_Pos;

// TIMx_CCMR1/2 (RM0090 14.4.7, 14.4.8), output compare view
inline constexpr std::uint32_t TIM_CCMR1_CC1S_Pos = 0u;
// 0 makes the channel an output; other codes make it an input, and then bits 2 to 7 mean prescaler
// and filter, not the output fields named below. The field can be written only while TIM_CCER_CC1E
// is 0.
inline constexpr std::uint32_t TIM_CCMR1_CC1S_Msk = 0x3u << TIM_CCMR1_CC1S_Pos;
inline constexpr std::uint32_t TIM_CCMR1_CC1S = TIM_CCMR1_CC1S_Msk;
inline constexpr std::uint32_t TIM_CCMR1_OC1FE_Pos = 2u;
inline constexpr std::uint32_t TIM_CCMR1_OC1FE = 1u << TIM_CCMR1_OC1FE_Pos;
inline constexpr std::uint32_t TIM_CCMR1_OC1PE_Pos = 3u;
// Preload for the compare value: a new duty cycle waits for the update event, so no pulse is cut
// short or doubled in the middle of a period.
inline constexpr std::uint32_t TIM_CCMR1_OC1PE = 1u << TIM_CCMR1_OC1PE_Pos;
inline constexpr std::uint32_t TIM_CCMR1_OC1M_Pos = 4u;
// Code 6, 0x60 in place, is PWM mode 1: active while the counter is below the compare value. With
// ARR = 999 and CCR1 = 250 the output is active for 250 of 1000 counts, 25 %. A compare value
// above ARR gives 100 %.
inline constexpr std::uint32_t TIM_CCMR1_OC1M_Msk = 0x7u << TIM_CCMR1_OC1M_Pos;
inline constexpr std::uint32_t TIM_CCMR1_OC1M = TIM_CCMR1_OC1M_Msk;
inline constexpr std::uint32_t TIM_CCMR1_OC1CE_Pos = 7u;
inline constexpr std::uint32_t TIM_CCMR1_OC1CE = 1u << TIM_CCMR1_OC1CE_Pos;
inline constexpr std::uint32_t TIM_CCMR1_CC2S_Pos = 8u;
inline constexpr std::uint32_t TIM_CCMR1_CC2S_Msk = 0x3u << TIM_CCMR1_CC2S_Pos;
inline constexpr std::uint32_t TIM_CCMR1_CC2S = TIM_CCMR1_CC2S_Msk;
inline constexpr std::uint32_t TIM_CCMR1_OC2FE_Pos = 10u;
inline constexpr std::uint32_t TIM_CCMR1_OC2FE = 1u << TIM_CCMR1_OC2FE_Pos;
inline constexpr std::uint32_t TIM_CCMR1_OC2PE_Pos = 11u;
inline constexpr std::uint32_t TIM_CCMR1_OC2PE = 1u << TIM_CCMR1_OC2PE_Pos;
inline constexpr std::uint32_t TIM_CCMR1_OC2M_Pos = 12u;
// Channel 2 repeats the channel 1 fields 8 bits higher, so PWM mode 1 is 6 << 12 = 0x6000 here.
// Both channels share the register, so setting one must preserve the other.
inline constexpr std::uint32_t TIM_CCMR1_OC2M_Msk = 0x7u << TIM_CCMR1_OC2M_Pos;
inline constexpr std::uint32_t TIM_CCMR1_OC2M = TIM_CCMR1_OC2M_Msk;
inline constexpr std::uint32_t TIM_CCMR1_OC2CE_Pos = 15u;
inline constexpr std::uint32_t TIM_CCMR1_OC2CE = 1u << TIM_CCMR1_OC2CE_Pos;
inline constexpr std::uint32_t TIM_CCMR2_CC3S_Pos = 0u;
// CCMR2 has the same layout for channels 3 and 4: the register is chosen by (channel - 1) / 2 and
// the shift by 8 * ((channel - 1) % 2).
inline constexpr std::uint32_t TIM_CCMR2_CC3S_Msk = 0x3u << TIM_CCMR2_CC3S_Pos;
inline constexpr std::uint32_t TIM_CCMR2_CC3S = TIM_CCMR2_CC3S_Msk;
inline constexpr std::uint32_t TIM_CCMR2_OC3FE_Pos = 2u;
inline constexpr std::uint32_t TIM_CCMR2_OC3FE = 1u << TIM_CCMR2_OC3FE_Pos;
inline constexpr std::uint32_t TIM_CCMR2_OC3PE_Pos = 3u;
inline constexpr std::uint32_t TIM_CCMR2_OC3PE = 1u << TIM_CCMR2_OC3PE_Pos;
inline constexpr std::uint32_t TIM_CCMR2_OC3M_Pos = 4u;
inline constexpr std::uint32_t TIM_CCMR2_OC3M_Msk = 0x7u << TIM_CCMR2_OC3M_Pos;
inline constexpr std::uint32_t TIM_CCMR2_OC3M = TIM_CCMR2_OC3M_Msk;
inline constexpr std::uint32_t TIM_CCMR2_OC3CE_Pos = 7u;
inline constexpr std::uint32_t TIM_CCMR2_OC3CE = 1u << TIM_CCMR2_OC3CE_Pos;
inline constexpr std::uint32_t TIM_CCMR2_CC4S_Pos = 8u;
inline constexpr std::uint32_t TIM_CCMR2_CC4S_Msk = 0x3u << TIM_CCMR2_CC4S_Pos;
inline constexpr std::uint32_t TIM_CCMR2_CC4S = TIM_CCMR2_CC4S_Msk;
inline constexpr std::uint32_t TIM_CCMR2_OC4FE_Pos = 10u;
inline constexpr std::uint32_t TIM_CCMR2_OC4FE = 1u << TIM_CCMR2_OC4FE_Pos;
inline constexpr std::uint32_t TIM_CCMR2_OC4PE_Pos = 11u;
inline constexpr std::uint32_t TIM_CCMR2_OC4PE = 1u << TIM_CCMR2_OC4PE_Pos;
inline constexpr std::uint32_t TIM_CCMR2_OC4M_Pos = 12u;
// Channel 4 gives (4 - 1) / 2 = 1, thus CCMR2, and shift 8, which places its mode field at 4 + 8 =
// 12.
inline constexpr std::uint32_t TIM_CCMR2_OC4M_Msk = 0x7u << TIM_CCMR2_OC4M_Pos;
inline constexpr std::uint32_t TIM_CCMR2_OC4M = TIM_CCMR2_OC4M_Msk;
inline constexpr std::uint32_t TIM_CCMR2_OC4CE_Pos = 15u;
inline constexpr std::uint32_t TIM_CCMR2_OC4CE = 1u << TIM_CCMR2_OC4CE_Pos;

// TIMx_CCER (RM0090 14.4.9)
inline constexpr std::uint32_t TIM_CCER_CC1E_Pos = 0u;
// Four bits per channel starting at 4 * (channel - 1). On TIM1 and TIM8 this bit alone does not
// drive the pin; TIM_BDTR_MOE has to be set too.
inline constexpr std::uint32_t TIM_CCER_CC1E = 1u << TIM_CCER_CC1E_Pos;
inline constexpr std::uint32_t TIM_CCER_CC1P_Pos = 1u;
inline constexpr std::uint32_t TIM_CCER_CC1P = 1u << TIM_CCER_CC1P_Pos;
inline constexpr std::uint32_t TIM_CCER_CC1NE_Pos = 2u;
// Enables the complementary output. With both outputs of a channel enabled, the hardware inserts
// the dead time from TIM_BDTR_DTG between them.
inline constexpr std::uint32_t TIM_CCER_CC1NE = 1u << TIM_CCER_CC1NE_Pos;
inline constexpr std::uint32_t TIM_CCER_CC1NP_Pos = 3u;
// For an input channel this bit joins the CC1P bit to select the edge, so it should be 0 unless
// both edges are wanted.
inline constexpr std::uint32_t TIM_CCER_CC1NP = 1u << TIM_CCER_CC1NP_Pos;
inline constexpr std::uint32_t TIM_CCER_CC2E_Pos = 4u;
inline constexpr std::uint32_t TIM_CCER_CC2E = 1u << TIM_CCER_CC2E_Pos;
inline constexpr std::uint32_t TIM_CCER_CC2P_Pos = 5u;
inline constexpr std::uint32_t TIM_CCER_CC2P = 1u << TIM_CCER_CC2P_Pos;
inline constexpr std::uint32_t TIM_CCER_CC2NE_Pos = 6u;
inline constexpr std::uint32_t TIM_CCER_CC2NE = 1u << TIM_CCER_CC2NE_Pos;
inline constexpr std::uint32_t TIM_CCER_CC2NP_Pos = 7u;
inline constexpr std::uint32_t TIM_CCER_CC2NP = 1u << TIM_CCER_CC2NP_Pos;
inline constexpr std::uint32_t TIM_CCER_CC3E_Pos = 8u;
inline constexpr std::uint32_t TIM_CCER_CC3E = 1u << TIM_CCER_CC3E_Pos;
inline constexpr std::uint32_t TIM_CCER_CC3P_Pos = 9u;
inline constexpr std::uint32_t TIM_CCER_CC3P = 1u << TIM_CCER_CC3P_Pos;
inline constexpr std::uint32_t TIM_CCER_CC3NE_Pos = 10u;
inline constexpr std::uint32_t TIM_CCER_CC3NE = 1u << TIM_CCER_CC3NE_Pos;
inline constexpr std::uint32_t TIM_CCER_CC3NP_Pos = 11u;
inline constexpr std::uint32_t TIM_CCER_CC3NP = 1u << TIM_CCER_CC3NP_Pos;
inline constexpr std::uint32_t TIM_CCER_CC4E_Pos = 12u;
inline constexpr std::uint32_t TIM_CCER_CC4E = 1u << TIM_CCER_CC4E_Pos;
inline constexpr std::uint32_t TIM_CCER_CC4P_Pos = 13u;
inline constexpr std::uint32_t TIM_CCER_CC4P = 1u << TIM_CCER_CC4P_Pos;
inline constexpr std::uint32_t TIM_CCER_CC4NP_Pos = 15u;
// Bit 14 is left out on purpose: channel 4 has no complementary output and so no enable for one.
inline constexpr std::uint32_t TIM_CCER_CC4NP = 1u << TIM_CCER_CC4NP_Pos;

// TIMx_CNT, PSC, ARR, RCR (RM0090 14.4.10 .. 14.4.13)
inline constexpr std::uint32_t TIM_CNT_CNT_Pos = 0u;
// TIM1 and TIM8 count in 16 bits. A difference between two readings has to be reduced to 16 bits
// before use: 5 - 65530 becomes 11.
inline constexpr std::uint32_t TIM_CNT_CNT_Msk = 0xFFFFu << TIM_CNT_CNT_Pos;
inline constexpr std::uint32_t TIM_CNT_CNT = TIM_CNT_CNT_Msk;
inline constexpr std::uint32_t TIM_PSC_PSC_Pos = 0u;
// The clock is divided by PSC + 1, so 167 turns 168 MHz into 1 MHz and 0 means no division.
inline constexpr std::uint32_t TIM_PSC_PSC_Msk = 0xFFFFu << TIM_PSC_PSC_Pos;
inline constexpr std::uint32_t TIM_PSC_PSC = TIM_PSC_PSC_Msk;
inline constexpr std::uint32_t TIM_ARR_ARR_Pos = 0u;
// The period is ARR + 1 counts: 999 at 1 MHz gives 1 ms. A value of 0 stops the counter
// altogether.
inline constexpr std::uint32_t TIM_ARR_ARR_Msk = 0xFFFFu << TIM_ARR_ARR_Pos;
inline constexpr std::uint32_t TIM_ARR_ARR = TIM_ARR_ARR_Msk;
inline constexpr std::uint32_t TIM_RCR_REP_Pos = 0u;
// An update event comes after REP + 1 periods, so 0 gives one per period. Only the advanced timers
// have this register.
inline constexpr std::uint32_t TIM_RCR_REP_Msk = 0xFFu << TIM_RCR_REP_Pos;
inline constexpr std::uint32_t TIM_RCR_REP = TIM_RCR_REP_Msk;

// TIMx_BDTR (RM0090 14.4.18)
inline constexpr std::uint32_t TIM_BDTR_DTG_Pos = 0u;
// Linear only up to 0x7F, where each step is one dead-time clock: 84 at 168 MHz is 500 ns. Larger
// codes use coarser steps with an offset, so a time has to be converted range by range and not
// simply scaled.
inline constexpr std::uint32_t TIM_BDTR_DTG_Msk = 0xFFu << TIM_BDTR_DTG_Pos;
inline constexpr std::uint32_t TIM_BDTR_DTG = TIM_BDTR_DTG_Msk;
inline constexpr std::uint32_t TIM_BDTR_LOCK_Pos = 8u;
// Can be written once after a reset and then freezes parts of this register and of the output
// settings. Write the dead time and break settings before it or in the same store.
inline constexpr std::uint32_t TIM_BDTR_LOCK_Msk = 0x3u << TIM_BDTR_LOCK_Pos;
inline constexpr std::uint32_t TIM_BDTR_LOCK = TIM_BDTR_LOCK_Msk;
inline constexpr std::uint32_t TIM_BDTR_OSSI_Pos = 10u;
inline constexpr std::uint32_t TIM_BDTR_OSSI = 1u << TIM_BDTR_OSSI_Pos;
inline constexpr std::uint32_t TIM_BDTR_OSSR_Pos = 11u;
inline constexpr std::uint32_t TIM_BDTR_OSSR = 1u << TIM_BDTR_OSSR_Pos;
inline constexpr std::uint32_t TIM_BDTR_BKE_Pos = 12u;
// Lets the break input cut the outputs without software. Set the polarity with BKP to match the
// signal, or the outputs are held off from the start.
inline constexpr std::uint32_t TIM_BDTR_BKE = 1u << TIM_BDTR_BKE_Pos;
inline constexpr std::uint32_t TIM_BDTR_BKP_Pos = 13u;
inline constexpr std::uint32_t TIM_BDTR_BKP = 1u << TIM_BDTR_BKP_Pos;
inline constexpr std::uint32_t TIM_BDTR_AOE_Pos = 14u;
// With 1 the outputs come back by themselves at the next update once the break input is inactive;
// with 0 software has to set MOE again, which suits faults that need a check first.
inline constexpr std::uint32_t TIM_BDTR_AOE = 1u << TIM_BDTR_AOE_Pos;
inline constexpr std::uint32_t TIM_BDTR_MOE_Pos = 15u;
// Main switch for the outputs of TIM1 and TIM8. Hardware clears it on a break even if the timer
// clock has failed. Forgetting it leaves a running timer with silent pins.
inline constexpr std::uint32_t TIM_BDTR_MOE = 1u << TIM_BDTR_MOE_Pos;

// TIMx_DCR (RM0090 14.4.19)
inline constexpr std::uint32_t TIM_DCR_DBA_Pos = 0u;
// Word index counted from CR1: CCR1 at offset 0x34 is 0x34 / 4 = 13.
inline constexpr std::uint32_t TIM_DCR_DBA_Msk = 0x1Fu << TIM_DCR_DBA_Pos;
inline constexpr std::uint32_t TIM_DCR_DBA = TIM_DCR_DBA_Msk;
inline constexpr std::uint32_t TIM_DCR_DBL_Pos = 8u;
// Holds the number of transfers minus 1. A burst that writes CCR1 to CCR4 has length code 3, so
// DCR is 3 << 8 | 13 = 0x30D, and the DMA stream then writes to DMAR.
inline constexpr std::uint32_t TIM_DCR_DBL_Msk = 0x1Fu << TIM_DCR_DBL_Pos;
inline constexpr std::uint32_t TIM_DCR_DBL = TIM_DCR_DBL_Msk;

// ADC_SR (RM0090 13.13.1): flags rc_w0; EOC also cleared by reading DR
inline constexpr std::uint32_t ADC_SR_AWD_Pos = 0u;
inline constexpr std::uint32_t ADC_SR_AWD = 1u << ADC_SR_AWD_Pos;
inline constexpr std::uint32_t ADC_SR_EOC_Pos = 1u;
// Depending on ADC_CR2_EOCS it marks the end of one conversion or of the whole sequence. In the
// second case only the last result is still in DR, so a sequence needs DMA or EOCS = 1.
inline constexpr std::uint32_t ADC_SR_EOC = 1u << ADC_SR_EOC_Pos;
inline constexpr std::uint32_t ADC_SR_JEOC_Pos = 2u;
inline constexpr std::uint32_t ADC_SR_JEOC = 1u << ADC_SR_JEOC_Pos;
inline constexpr std::uint32_t ADC_SR_JSTRT_Pos = 3u;
inline constexpr std::uint32_t ADC_SR_JSTRT = 1u << ADC_SR_JSTRT_Pos;
inline constexpr std::uint32_t ADC_SR_STRT_Pos = 4u;
// Stays set after a start until software writes 0, so it does not show that a conversion is still
// running.
inline constexpr std::uint32_t ADC_SR_STRT = 1u << ADC_SR_STRT_Pos;
inline constexpr std::uint32_t ADC_SR_OVR_Pos = 5u;
// A result was overwritten before it was read. Transfers then stop until the flag is cleared; with
// DMA the stream has to be set up again too, or later results land in the wrong buffer places.
inline constexpr std::uint32_t ADC_SR_OVR = 1u << ADC_SR_OVR_Pos;

// ADC_CR1 (RM0090 13.13.2)
inline constexpr std::uint32_t ADC_CR1_AWDCH_Pos = 0u;
// Only used when ADC_CR1_AWDSGL is set; otherwise the watchdog checks each converted channel of
// the enabled groups.
inline constexpr std::uint32_t ADC_CR1_AWDCH_Msk = 0x1Fu << ADC_CR1_AWDCH_Pos;
inline constexpr std::uint32_t ADC_CR1_AWDCH = ADC_CR1_AWDCH_Msk;
inline constexpr std::uint32_t ADC_CR1_EOCIE_Pos = 5u;
inline constexpr std::uint32_t ADC_CR1_EOCIE = 1u << ADC_CR1_EOCIE_Pos;
inline constexpr std::uint32_t ADC_CR1_AWDIE_Pos = 6u;
inline constexpr std::uint32_t ADC_CR1_AWDIE = 1u << ADC_CR1_AWDIE_Pos;
inline constexpr std::uint32_t ADC_CR1_JEOCIE_Pos = 7u;
inline constexpr std::uint32_t ADC_CR1_JEOCIE = 1u << ADC_CR1_JEOCIE_Pos;
inline constexpr std::uint32_t ADC_CR1_SCAN_Pos = 8u;
// Needed to convert more than one rank. Without it only the first rank is converted, whatever the
// sequence length says.
inline constexpr std::uint32_t ADC_CR1_SCAN = 1u << ADC_CR1_SCAN_Pos;
inline constexpr std::uint32_t ADC_CR1_AWDSGL_Pos = 9u;
inline constexpr std::uint32_t ADC_CR1_AWDSGL = 1u << ADC_CR1_AWDSGL_Pos;
inline constexpr std::uint32_t ADC_CR1_JAUTO_Pos = 10u;
inline constexpr std::uint32_t ADC_CR1_JAUTO = 1u << ADC_CR1_JAUTO_Pos;
inline constexpr std::uint32_t ADC_CR1_DISCEN_Pos = 11u;
inline constexpr std::uint32_t ADC_CR1_DISCEN = 1u << ADC_CR1_DISCEN_Pos;
inline constexpr std::uint32_t ADC_CR1_JDISCEN_Pos = 12u;
inline constexpr std::uint32_t ADC_CR1_JDISCEN = 1u << ADC_CR1_JDISCEN_Pos;
inline constexpr std::uint32_t ADC_CR1_DISCNUM_Pos = 13u;
// The maximum code 7 means groups of eight channels for each trigger.
inline constexpr std::uint32_t ADC_CR1_DISCNUM_Msk = 0x7u << ADC_CR1_DISCNUM_Pos;  // discontinuous channel count - 1
inline constexpr std::uint32_t ADC_CR1_DISCNUM = ADC_CR1_DISCNUM_Msk;
inline constexpr std::uint32_t ADC_CR1_JAWDEN_Pos = 22u;
inline constexpr std::uint32_t ADC_CR1_JAWDEN = 1u << ADC_CR1_JAWDEN_Pos;
inline constexpr std::uint32_t ADC_CR1_AWDEN_Pos = 23u;
inline constexpr std::uint32_t ADC_CR1_AWDEN = 1u << ADC_CR1_AWDEN_Pos;
inline constexpr std::uint32_t ADC_CR1_RES_Pos = 24u;
// Fewer bits make a conversion shorter, since each bit costs one ADC clock: 12 cycles of
// conversion at 12 bits and 6 at 6 bits, plus the sampling time.
inline constexpr std::uint32_t ADC_CR1_RES_Msk = 0x3u << ADC_CR1_RES_Pos;  // 0: 12 bit, 1: 10 bit, 2: 8 bit, 3: 6 bit
inline constexpr std::uint32_t ADC_CR1_RES = ADC_CR1_RES_Msk;
inline constexpr std::uint32_t ADC_CR1_OVRIE_Pos = 26u;
inline constexpr std::uint32_t ADC_CR1_OVRIE = 1u << ADC_CR1_OVRIE_Pos;

// ADC_CR2 (RM0090 13.13.3)
inline constexpr std::uint32_t ADC_CR2_ADON_Pos = 0u;
// After switching on, wait a few microseconds for the converter to settle before starting a
// conversion. Setting this bit does not start one.
inline constexpr std::uint32_t ADC_CR2_ADON = 1u << ADC_CR2_ADON_Pos;  // converter on
inline constexpr std::uint32_t ADC_CR2_CONT_Pos = 1u;
// Starts the next sequence as soon as one ends, without a trigger. Results must then be read fast
// enough or OVR is set.
inline constexpr std::uint32_t ADC_CR2_CONT = 1u << ADC_CR2_CONT_Pos;  // continuous conversion
inline constexpr std::uint32_t ADC_CR2_DMA_Pos = 8u;
inline constexpr std::uint32_t ADC_CR2_DMA = 1u << ADC_CR2_DMA_Pos;
inline constexpr std::uint32_t ADC_CR2_DDS_Pos = 9u;
// With 0 the ADC stops issuing DMA requests after the last transfer of the stream. A circular
// buffer needs 1, or the transfers end after the first pass.
inline constexpr std::uint32_t ADC_CR2_DDS = 1u << ADC_CR2_DDS_Pos;
inline constexpr std::uint32_t ADC_CR2_EOCS_Pos = 10u;
// When software reads each result of a sequence itself this has to be 1. It also turns on overrun
// detection, which otherwise works only with DMA.
inline constexpr std::uint32_t ADC_CR2_EOCS =
    1u << ADC_CR2_EOCS_Pos;  // 1: EOC after each conversion, 0: after each sequence
inline constexpr std::uint32_t ADC_CR2_ALIGN_Pos = 11u;
// Left alignment puts a 12-bit result in bits 15 to 4: 0xABC reads as 0xABC0. Code that scales by
// 4095 expects right alignment.
inline constexpr std::uint32_t ADC_CR2_ALIGN = 1u << ADC_CR2_ALIGN_Pos;  // 1: left aligned
inline constexpr std::uint32_t ADC_CR2_JEXTSEL_Pos = 16u;
inline constexpr std::uint32_t ADC_CR2_JEXTSEL_Msk = 0xFu << ADC_CR2_JEXTSEL_Pos;
inline constexpr std::uint32_t ADC_CR2_JEXTSEL = ADC_CR2_JEXTSEL_Msk;
inline constexpr std::uint32_t ADC_CR2_JEXTEN_Pos = 20u;
inline constexpr std::uint32_t ADC_CR2_JEXTEN_Msk = 0x3u << ADC_CR2_JEXTEN_Pos;
inline constexpr std::uint32_t ADC_CR2_JEXTEN = ADC_CR2_JEXTEN_Msk;
inline constexpr std::uint32_t ADC_CR2_JSWSTART_Pos = 22u;
inline constexpr std::uint32_t ADC_CR2_JSWSTART = 1u << ADC_CR2_JSWSTART_Pos;
inline constexpr std::uint32_t ADC_CR2_EXTSEL_Pos = 24u;
// Which timer or pin event starts the regular sequence. It has no effect while EXTEN is 0.
inline constexpr std::uint32_t ADC_CR2_EXTSEL_Msk = 0xFu << ADC_CR2_EXTSEL_Pos;  // regular external trigger source
inline constexpr std::uint32_t ADC_CR2_EXTSEL = ADC_CR2_EXTSEL_Msk;
inline constexpr std::uint32_t ADC_CR2_EXTEN_Pos = 28u;
inline constexpr std::uint32_t ADC_CR2_EXTEN_Msk =
    0x3u << ADC_CR2_EXTEN_Pos;  // regular trigger edge, 0 = software start only
inline constexpr std::uint32_t ADC_CR2_EXTEN = ADC_CR2_EXTEN_Msk;
inline constexpr std::uint32_t ADC_CR2_SWSTART_Pos = 30u;
// Ignored unless ADON is set, so it belongs in a separate, later write than the one that switches
// the converter on.
inline constexpr std::uint32_t ADC_CR2_SWSTART =
    1u << ADC_CR2_SWSTART_Pos;  // start regular conversion, cleared by hardware

// ADC_SMPRx (RM0090 13.13.4, 13.13.5): three bits per channel
inline constexpr std::uint32_t ADC_SMPR1_SMP10_Pos = 0u;
// Channels 10 to 18 are here and 0 to 9 in SMPR2, at 3 * (channel - 10) and 3 * channel. Code 4
// samples for 84 ADC clocks, so a 12-bit conversion takes 84 + 12 = 96 clocks. Sources with a high
// resistance need longer sampling to settle.
inline constexpr std::uint32_t ADC_SMPR1_SMP10_Msk = 0x7u << ADC_SMPR1_SMP10_Pos;
inline constexpr std::uint32_t ADC_SMPR1_SMP10 = ADC_SMPR1_SMP10_Msk;
inline constexpr std::uint32_t ADC_SMPR1_SMP11_Pos = 3u;
inline constexpr std::uint32_t ADC_SMPR1_SMP11_Msk = 0x7u << ADC_SMPR1_SMP11_Pos;
inline constexpr std::uint32_t ADC_SMPR1_SMP11 = ADC_SMPR1_SMP11_Msk;
inline constexpr std::uint32_t ADC_SMPR1_SMP12_Pos = 6u;
inline constexpr std::uint32_t ADC_SMPR1_SMP12_Msk = 0x7u << ADC_SMPR1_SMP12_Pos;
inline constexpr std::uint32_t ADC_SMPR1_SMP12 = ADC_SMPR1_SMP12_Msk;
inline constexpr std::uint32_t ADC_SMPR1_SMP13_Pos = 9u;
inline constexpr std::uint32_t ADC_SMPR1_SMP13_Msk = 0x7u << ADC_SMPR1_SMP13_Pos;
inline constexpr std::uint32_t ADC_SMPR1_SMP13 = ADC_SMPR1_SMP13_Msk;
inline constexpr std::uint32_t ADC_SMPR1_SMP14_Pos = 12u;
inline constexpr std::uint32_t ADC_SMPR1_SMP14_Msk = 0x7u << ADC_SMPR1_SMP14_Pos;
inline constexpr std::uint32_t ADC_SMPR1_SMP14 = ADC_SMPR1_SMP14_Msk;
inline constexpr std::uint32_t ADC_SMPR1_SMP15_Pos = 15u;
inline constexpr std::uint32_t ADC_SMPR1_SMP15_Msk = 0x7u << ADC_SMPR1_SMP15_Pos;
inline constexpr std::uint32_t ADC_SMPR1_SMP15 = ADC_SMPR1_SMP15_Msk;
inline constexpr std::uint32_t ADC_SMPR1_SMP16_Pos = 18u;
inline constexpr std::uint32_t ADC_SMPR1_SMP16_Msk = 0x7u << ADC_SMPR1_SMP16_Pos;
inline constexpr std::uint32_t ADC_SMPR1_SMP16 = ADC_SMPR1_SMP16_Msk;
inline constexpr std::uint32_t ADC_SMPR1_SMP17_Pos = 21u;
// Channels 16 to 18 are internal signals on ADC1, not pins; 17 is the internal reference voltage.
// They need long sampling times and an enable bit in the common control register.
inline constexpr std::uint32_t ADC_SMPR1_SMP17_Msk = 0x7u << ADC_SMPR1_SMP17_Pos;
inline constexpr std::uint32_t ADC_SMPR1_SMP17 = ADC_SMPR1_SMP17_Msk;
inline constexpr std::uint32_t ADC_SMPR1_SMP18_Pos = 24u;
inline constexpr std::uint32_t ADC_SMPR1_SMP18_Msk = 0x7u << ADC_SMPR1_SMP18_Pos;
inline constexpr std::uint32_t ADC_SMPR1_SMP18 = ADC_SMPR1_SMP18_Msk;
inline constexpr std::uint32_t ADC_SMPR2_SMP0_Pos = 0u;
inline constexpr std::uint32_t ADC_SMPR2_SMP0_Msk = 0x7u << ADC_SMPR2_SMP0_Pos;
inline constexpr std::uint32_t ADC_SMPR2_SMP0 = ADC_SMPR2_SMP0_Msk;
inline constexpr std::uint32_t ADC_SMPR2_SMP1_Pos = 3u;
inline constexpr std::uint32_t ADC_SMPR2_SMP1_Msk = 0x7u << ADC_SMPR2_SMP1_Pos;
inline constexpr std::uint32_t ADC_SMPR2_SMP1 = ADC_SMPR2_SMP1_Msk;
inline constexpr std::uint32_t ADC_SMPR2_SMP2_Pos = 6u;
inline constexpr std::uint32_t ADC_SMPR2_SMP2_Msk = 0x7u << ADC_SMPR2_SMP2_Pos;
inline constexpr std::uint32_t ADC_SMPR2_SMP2 = ADC_SMPR2_SMP2_Msk;
inline constexpr std::uint32_t ADC_SMPR2_SMP3_Pos = 9u;
inline constexpr std::uint32_t ADC_SMPR2_SMP3_Msk = 0x7u << ADC_SMPR2_SMP3_Pos;
inline constexpr std::uint32_t ADC_SMPR2_SMP3 = ADC_SMPR2_SMP3_Msk;
inline constexpr std::uint32_t ADC_SMPR2_SMP4_Pos = 12u;
inline constexpr std::uint32_t ADC_SMPR2_SMP4_Msk = 0x7u << ADC_SMPR2_SMP4_Pos;
inline constexpr std::uint32_t ADC_SMPR2_SMP4 = ADC_SMPR2_SMP4_Msk;
inline constexpr std::uint32_t ADC_SMPR2_SMP5_Pos = 15u;
inline constexpr std::uint32_t ADC_SMPR2_SMP5_Msk = 0x7u << ADC_SMPR2_SMP5_Pos;
inline constexpr std::uint32_t ADC_SMPR2_SMP5 = ADC_SMPR2_SMP5_Msk;
inline constexpr std::uint32_t ADC_SMPR2_SMP6_Pos = 18u;
inline constexpr std::uint32_t ADC_SMPR2_SMP6_Msk = 0x7u << ADC_SMPR2_SMP6_Pos;
inline constexpr std::uint32_t ADC_SMPR2_SMP6 = ADC_SMPR2_SMP6_Msk;
inline constexpr std::uint32_t ADC_SMPR2_SMP7_Pos = 21u;
inline constexpr std::uint32_t ADC_SMPR2_SMP7_Msk = 0x7u << ADC_SMPR2_SMP7_Pos;
inline constexpr std::uint32_t ADC_SMPR2_SMP7 = ADC_SMPR2_SMP7_Msk;
inline constexpr std::uint32_t ADC_SMPR2_SMP8_Pos = 24u;
inline constexpr std::uint32_t ADC_SMPR2_SMP8_Msk = 0x7u << ADC_SMPR2_SMP8_Pos;
inline constexpr std::uint32_t ADC_SMPR2_SMP8 = ADC_SMPR2_SMP8_Msk;
inline constexpr std::uint32_t ADC_SMPR2_SMP9_Pos = 27u;
// The last channel of this register: 3 * 9 = 27, so bits 30 and 31 stay unused.
inline constexpr std::uint32_t ADC_SMPR2_SMP9_Msk = 0x7u << ADC_SMPR2_SMP9_Pos;
inline constexpr std::uint32_t ADC_SMPR2_SMP9 = ADC_SMPR2_SMP9_Msk;

// ADC_JOFRx, HTR, LTR (RM0090 13.13.6 .. 13.13.8)
inline constexpr std::uint32_t ADC_JOFR_JOFFSET_Pos = 0u;
// Subtracted from the injected result, which can therefore be negative.
inline constexpr std::uint32_t ADC_JOFR_JOFFSET_Msk = 0xFFFu << ADC_JOFR_JOFFSET_Pos;
inline constexpr std::uint32_t ADC_JOFR_JOFFSET = ADC_JOFR_JOFFSET_Msk;
inline constexpr std::uint32_t ADC_HTR_HT_Pos = 0u;
// Resets to the largest value and the lower threshold to 0, so a watchdog enabled without setting
// thresholds does not report anything at 12 bits.
inline constexpr std::uint32_t ADC_HTR_HT_Msk = 0xFFFu << ADC_HTR_HT_Pos;
inline constexpr std::uint32_t ADC_HTR_HT = ADC_HTR_HT_Msk;
inline constexpr std::uint32_t ADC_LTR_LT_Pos = 0u;
inline constexpr std::uint32_t ADC_LTR_LT_Msk = 0xFFFu << ADC_LTR_LT_Pos;
inline constexpr std::uint32_t ADC_LTR_LT = ADC_LTR_LT_Msk;

// ADC_SQRx (RM0090 13.13.9 .. 13.13.11): five bits per rank
inline constexpr std::uint32_t ADC_SQR1_SQ13_Pos = 0u;
// Ranks 13 to 16 live here, 7 to 12 in SQR2 and 1 to 6 in SQR3. The shift is 5 * ((rank - 1) % 6).
// The value stored is a channel number, and a channel may appear in several ranks.
inline constexpr std::uint32_t ADC_SQR1_SQ13_Msk = 0x1Fu << ADC_SQR1_SQ13_Pos;
inline constexpr std::uint32_t ADC_SQR1_SQ13 = ADC_SQR1_SQ13_Msk;
inline constexpr std::uint32_t ADC_SQR1_SQ14_Pos = 5u;
inline constexpr std::uint32_t ADC_SQR1_SQ14_Msk = 0x1Fu << ADC_SQR1_SQ14_Pos;
inline constexpr std::uint32_t ADC_SQR1_SQ14 = ADC_SQR1_SQ14_Msk;
inline constexpr std::uint32_t ADC_SQR1_SQ15_Pos = 10u;
inline constexpr std::uint32_t ADC_SQR1_SQ15_Msk = 0x1Fu << ADC_SQR1_SQ15_Pos;
inline constexpr std::uint32_t ADC_SQR1_SQ15 = ADC_SQR1_SQ15_Msk;
inline constexpr std::uint32_t ADC_SQR1_SQ16_Pos = 15u;
inline constexpr std::uint32_t ADC_SQR1_SQ16_Msk = 0x1Fu << ADC_SQR1_SQ16_Pos;
inline constexpr std::uint32_t ADC_SQR1_SQ16 = ADC_SQR1_SQ16_Msk;
inline constexpr std::uint32_t ADC_SQR1_L_Pos = 20u;
// For four conversions store 3 << 20. Leaving this at 0 converts rank 1 alone even if further
// ranks are filled in.
inline constexpr std::uint32_t ADC_SQR1_L_Msk = 0xFu << ADC_SQR1_L_Pos;  // regular sequence length - 1
inline constexpr std::uint32_t ADC_SQR1_L = ADC_SQR1_L_Msk;
inline constexpr std::uint32_t ADC_SQR2_SQ7_Pos = 0u;
inline constexpr std::uint32_t ADC_SQR2_SQ7_Msk = 0x1Fu << ADC_SQR2_SQ7_Pos;
inline constexpr std::uint32_t ADC_SQR2_SQ7 = ADC_SQR2_SQ7_Msk;
inline constexpr std::uint32_t ADC_SQR2_SQ8_Pos = 5u;
// Example of the formula: rank 8 gives 5 * (7 % 6) = 5.
inline constexpr std::uint32_t ADC_SQR2_SQ8_Msk = 0x1Fu << ADC_SQR2_SQ8_Pos;
inline constexpr std::uint32_t ADC_SQR2_SQ8 = ADC_SQR2_SQ8_Msk;
inline constexpr std::uint32_t ADC_SQR2_SQ9_Pos = 10u;
inline constexpr std::uint32_t ADC_SQR2_SQ9_Msk = 0x1Fu << ADC_SQR2_SQ9_Pos;
inline constexpr std::uint32_t ADC_SQR2_SQ9 = ADC_SQR2_SQ9_Msk;
inline constexpr std::uint32_t ADC_SQR2_SQ10_Pos = 15u;
inline constexpr std::uint32_t ADC_SQR2_SQ10_Msk = 0x1Fu << ADC_SQR2_SQ10_Pos;
inline constexpr std::uint32_t ADC_SQR2_SQ10 = ADC_SQR2_SQ10_Msk;
inline constexpr std::uint32_t ADC_SQR2_SQ11_Pos = 20u;
inline constexpr std::uint32_t ADC_SQR2_SQ11_Msk = 0x1Fu << ADC_SQR2_SQ11_Pos;
inline constexpr std::uint32_t ADC_SQR2_SQ11 = ADC_SQR2_SQ11_Msk;
inline constexpr std::uint32_t ADC_SQR2_SQ12_Pos = 25u;
inline constexpr std::uint32_t ADC_SQR2_SQ12_Msk = 0x1Fu << ADC_SQR2_SQ12_Pos;
inline constexpr std::uint32_t ADC_SQR2_SQ12 = ADC_SQR2_SQ12_Msk;
inline constexpr std::uint32_t ADC_SQR3_SQ1_Pos = 0u;
// Example: channel 10 and then channel 11 is 10 | 11 << 5 = 0x16A here, with 1 << 20 in SQR1 for
// two conversions.
inline constexpr std::uint32_t ADC_SQR3_SQ1_Msk = 0x1Fu << ADC_SQR3_SQ1_Pos;
inline constexpr std::uint32_t ADC_SQR3_SQ1 = ADC_SQR3_SQ1_Msk;
inline constexpr std::uint32_t ADC_SQR3_SQ2_Pos = 5u;
inline constexpr std::uint32_t ADC_SQR3_SQ2_Msk = 0x1Fu << ADC_SQR3_SQ2_Pos;
inline constexpr std::uint32_t ADC_SQR3_SQ2 = ADC_SQR3_SQ2_Msk;
inline constexpr std::uint32_t ADC_SQR3_SQ3_Pos = 10u;
inline constexpr std::uint32_t ADC_SQR3_SQ3_Msk = 0x1Fu << ADC_SQR3_SQ3_Pos;
inline constexpr std::uint32_t ADC_SQR3_SQ3 = ADC_SQR3_SQ3_Msk;
inline constexpr std::uint32_t ADC_SQR3_SQ4_Pos = 15u;
inline constexpr std::uint32_t ADC_SQR3_SQ4_Msk = 0x1Fu << ADC_SQR3_SQ4_Pos;
inline constexpr std::uint32_t ADC_SQR3_SQ4 = ADC_SQR3_SQ4_Msk;
inline constexpr std::uint32_t ADC_SQR3_SQ5_Pos = 20u;
inline constexpr std::uint32_t ADC_SQR3_SQ5_Msk = 0x1Fu << ADC_SQR3_SQ5_Pos;
inline constexpr std::uint32_t ADC_SQR3_SQ5 = ADC_SQR3_SQ5_Msk;
inline constexpr std::uint32_t ADC_SQR3_SQ6_Pos = 25u;
inline constexpr std::uint32_t ADC_SQR3_SQ6_Msk = 0x1Fu << ADC_SQR3_SQ6_Pos;
inline constexpr std::uint32_t ADC_SQR3_SQ6 = ADC_SQR3_SQ6_Msk;

// ADC_JSQR, JDRx, DR (RM0090 13.13.12 .. 13.13.14)
inline constexpr std::uint32_t ADC_JSQR_JSQ1_Pos = 0u;
inline constexpr std::uint32_t ADC_JSQR_JSQ1_Msk = 0x1Fu << ADC_JSQR_JSQ1_Pos;
inline constexpr std::uint32_t ADC_JSQR_JSQ1 = ADC_JSQR_JSQ1_Msk;
inline constexpr std::uint32_t ADC_JSQR_JSQ2_Pos = 5u;
inline constexpr std::uint32_t ADC_JSQR_JSQ2_Msk = 0x1Fu << ADC_JSQR_JSQ2_Pos;
inline constexpr std::uint32_t ADC_JSQR_JSQ2 = ADC_JSQR_JSQ2_Msk;
inline constexpr std::uint32_t ADC_JSQR_JSQ3_Pos = 10u;
inline constexpr std::uint32_t ADC_JSQR_JSQ3_Msk = 0x1Fu << ADC_JSQR_JSQ3_Pos;
inline constexpr std::uint32_t ADC_JSQR_JSQ3 = ADC_JSQR_JSQ3_Msk;
inline constexpr std::uint32_t ADC_JSQR_JSQ4_Pos = 15u;
// The injected list is filled from the end: with one conversion only JSQ4 is used, with two JSQ3
// and then JSQ4. Putting a single channel into JSQ1 would convert whatever JSQ4 holds.
inline constexpr std::uint32_t ADC_JSQR_JSQ4_Msk = 0x1Fu << ADC_JSQR_JSQ4_Pos;
inline constexpr std::uint32_t ADC_JSQR_JSQ4 = ADC_JSQR_JSQ4_Msk;
inline constexpr std::uint32_t ADC_JSQR_JL_Pos = 20u;
// Length minus 1, so 0 to 3 stand for one to four conversions. The first rank used is JSQ(4 - JL).
inline constexpr std::uint32_t ADC_JSQR_JL_Msk = 0x3u << ADC_JSQR_JL_Pos;
inline constexpr std::uint32_t ADC_JSQR_JL = ADC_JSQR_JL_Msk;
inline constexpr std::uint32_t ADC_JDR_JDATA_Pos = 0u;
// Sign-extended when an offset is subtracted, so convert the 16 bits to a signed type before
// widening them: 0xFFFB is -5, not 65531.
inline constexpr std::uint32_t ADC_JDR_JDATA_Msk = 0xFFFFu << ADC_JDR_JDATA_Pos;
inline constexpr std::uint32_t ADC_JDR_JDATA = ADC_JDR_JDATA_Msk;
inline constexpr std::uint32_t ADC_DR_DATA_Pos = 0u;
// Reading the register clears EOC. A debugger or a log line that reads it takes the flag away from
// code waiting for it.
inline constexpr std::uint32_t ADC_DR_DATA_Msk = 0xFFFFu << ADC_DR_DATA_Pos;
inline constexpr std::uint32_t ADC_DR_DATA = ADC_DR_DATA_Msk;

// ADC_CSR, common status (RM0090 13.13.15): ADC1's flags mirrored; ADC2 at +8, ADC3 at +16
inline constexpr std::uint32_t ADC_CSR_AWD1_Pos = 0u;
inline constexpr std::uint32_t ADC_CSR_AWD1 = 1u << ADC_CSR_AWD1_Pos;
inline constexpr std::uint32_t ADC_CSR_EOC1_Pos = 1u;
// Read-only view that lets a shared handler test all three converters with one load. ADC2's flag
// is bit 1 + 8 = 9 and ADC3's is bit 17. Flags are still cleared in the converter's own status
// register.
inline constexpr std::uint32_t ADC_CSR_EOC1 = 1u << ADC_CSR_EOC1_Pos;
inline constexpr std::uint32_t ADC_CSR_JEOC1_Pos = 2u;
inline constexpr std::uint32_t ADC_CSR_JEOC1 = 1u << ADC_CSR_JEOC1_Pos;
inline constexpr std::uint32_t ADC_CSR_JSTRT1_Pos = 3u;
inline constexpr std::uint32_t ADC_CSR_JSTRT1 = 1u << ADC_CSR_JSTRT1_Pos;
inline constexpr std::uint32_t ADC_CSR_STRT1_Pos = 4u;
inline constexpr std::uint32_t ADC_CSR_STRT1 = 1u << ADC_CSR_STRT1_Pos;
inline constexpr std::uint32_t ADC_CSR_OVR1_Pos = 5u;
inline constexpr std::uint32_t ADC_CSR_OVR1 = 1u << ADC_CSR_OVR1_Pos;

// ADC_CCR, common control (RM0090 13.13.16)
inline constexpr std::uint32_t ADC_CCR_MULTI_Pos = 0u;
inline constexpr std::uint32_t ADC_CCR_MULTI_Msk = 0x1Fu << ADC_CCR_MULTI_Pos;
inline constexpr std::uint32_t ADC_CCR_MULTI = ADC_CCR_MULTI_Msk;
inline constexpr std::uint32_t ADC_CCR_DELAY_Pos = 8u;
// Distance between the sampling phases of two converters in interleaved modes, as DELAY + 5 ADC
// clocks. It has no influence in independent mode.
inline constexpr std::uint32_t ADC_CCR_DELAY_Msk = 0xFu << ADC_CCR_DELAY_Pos;
inline constexpr std::uint32_t ADC_CCR_DELAY = ADC_CCR_DELAY_Msk;
inline constexpr std::uint32_t ADC_CCR_DDS_Pos = 13u;
inline constexpr std::uint32_t ADC_CCR_DDS = 1u << ADC_CCR_DDS_Pos;
inline constexpr std::uint32_t ADC_CCR_DMA_Pos = 14u;
// Governs DMA in the multi-ADC modes, in which results are read from CDR; it is separate from the
// DMA bit of a single ADC.
inline constexpr std::uint32_t ADC_CCR_DMA_Msk = 0x3u << ADC_CCR_DMA_Pos;
inline constexpr std::uint32_t ADC_CCR_DMA = ADC_CCR_DMA_Msk;
inline constexpr std::uint32_t ADC_CCR_ADCPRE_Pos = 16u;
// The ADC clock may not exceed 36 MHz. With PCLK2 at 84 MHz code 0 would give 42 MHz, too fast,
// while code 1 gives 84 / 4 = 21 MHz. The setting is shared by all three ADCs.
inline constexpr std::uint32_t ADC_CCR_ADCPRE_Msk = 0x3u
                                                    << ADC_CCR_ADCPRE_Pos;  // ADC clock = PCLK2 / (2 * (ADCPRE + 1))
inline constexpr std::uint32_t ADC_CCR_ADCPRE = ADC_CCR_ADCPRE_Msk;
inline constexpr std::uint32_t ADC_CCR_VBATE_Pos = 22u;
inline constexpr std::uint32_t ADC_CCR_VBATE = 1u << ADC_CCR_VBATE_Pos;
inline constexpr std::uint32_t ADC_CCR_TSVREFE_Pos = 23u;
// Enables both the temperature sensor and the internal reference. They need a short start-up time,
// so the first readings after setting it are not usable.
inline constexpr std::uint32_t ADC_CCR_TSVREFE = 1u << ADC_CCR_TSVREFE_Pos;

// I2C_CR1 (RM0090 27.6.1)
inline constexpr std::uint32_t I2C_CR1_PE_Pos = 0u;
// Clearing it at the end of a transfer resets the bus state machine. Timing registers are written
// while it is 0, so the usual order is: clear PE, set FREQ, CCR and TRISE, then set PE.
inline constexpr std::uint32_t I2C_CR1_PE = 1u << I2C_CR1_PE_Pos;  // peripheral enable
inline constexpr std::uint32_t I2C_CR1_SMBUS_Pos = 1u;
inline constexpr std::uint32_t I2C_CR1_SMBUS = 1u << I2C_CR1_SMBUS_Pos;
inline constexpr std::uint32_t I2C_CR1_SMBTYPE_Pos = 3u;
inline constexpr std::uint32_t I2C_CR1_SMBTYPE = 1u << I2C_CR1_SMBTYPE_Pos;
inline constexpr std::uint32_t I2C_CR1_ENARP_Pos = 4u;
inline constexpr std::uint32_t I2C_CR1_ENARP = 1u << I2C_CR1_ENARP_Pos;
inline constexpr std::uint32_t I2C_CR1_ENPEC_Pos = 5u;
inline constexpr std::uint32_t I2C_CR1_ENPEC = 1u << I2C_CR1_ENPEC_Pos;
inline constexpr std::uint32_t I2C_CR1_ENGC_Pos = 6u;
inline constexpr std::uint32_t I2C_CR1_ENGC = 1u << I2C_CR1_ENGC_Pos;  // general call enable
inline constexpr std::uint32_t I2C_CR1_NOSTRETCH_Pos = 7u;
inline constexpr std::uint32_t I2C_CR1_NOSTRETCH = 1u << I2C_CR1_NOSTRETCH_Pos;  // clock stretching disable (slave)
inline constexpr std::uint32_t I2C_CR1_START_Pos = 8u;
// Wait for I2C_SR1_SB before writing the address. Setting this during a transfer as master
// produces a repeated start, which keeps the bus between a register write and the following read.
inline constexpr std::uint32_t I2C_CR1_START = 1u << I2C_CR1_START_Pos;  // start generation, cleared by hardware
inline constexpr std::uint32_t I2C_CR1_STOP_Pos = 9u;
// Takes effect after the current byte. For a master receiver it must be requested before the last
// byte is read, or another byte is clocked in.
inline constexpr std::uint32_t I2C_CR1_STOP = 1u << I2C_CR1_STOP_Pos;  // stop generation, cleared by hardware
inline constexpr std::uint32_t I2C_CR1_ACK_Pos = 10u;
// Controls the answer to the byte being received. To end a one-byte read, clear it before the ADDR
// flag is cleared; afterwards is too late, as the byte is already being clocked in. The hardware
// clears it when PE is 0, so set it again after enabling.
inline constexpr std::uint32_t I2C_CR1_ACK = 1u << I2C_CR1_ACK_Pos;
inline constexpr std::uint32_t I2C_CR1_POS_Pos = 11u;
// Only for two-byte reads: ACK then applies to the next byte in place of the current one. Set it
// before the data arrives and clear it when the read is done, or later reads are acknowledged
// wrongly.
inline constexpr std::uint32_t I2C_CR1_POS = 1u << I2C_CR1_POS_Pos;
inline constexpr std::uint32_t I2C_CR1_PEC_Pos = 12u;
inline constexpr std::uint32_t I2C_CR1_PEC = 1u << I2C_CR1_PEC_Pos;
inline constexpr std::uint32_t I2C_CR1_ALERT_Pos = 13u;
inline constexpr std::uint32_t I2C_CR1_ALERT = 1u << I2C_CR1_ALERT_Pos;
inline constexpr std::uint32_t I2C_CR1_SWRST_Pos = 15u;
// Recovers a block whose BUSY flag is stuck. The registers fall back to their reset values, so the
// whole configuration has to be written again after the bit is cleared.
inline constexpr std::uint32_t I2C_CR1_SWRST = 1u << I2C_CR1_SWRST_Pos;  // software reset: held in reset while set

// I2C_CR2 (RM0090 27.6.2)
inline constexpr std::uint32_t I2C_CR2_FREQ_Pos = 0u;
// The number tells the block its own clock and is used for bus timing: PCLK1 = 42 MHz is stored as
// 42. It has to be changed along with the APB1 prescaler.
inline constexpr std::uint32_t I2C_CR2_FREQ_Msk = 0x3Fu << I2C_CR2_FREQ_Pos;  // PCLK1 in MHz, 2..42
inline constexpr std::uint32_t I2C_CR2_FREQ = I2C_CR2_FREQ_Msk;
inline constexpr std::uint32_t I2C_CR2_ITERREN_Pos = 8u;
inline constexpr std::uint32_t I2C_CR2_ITERREN = 1u << I2C_CR2_ITERREN_Pos;
inline constexpr std::uint32_t I2C_CR2_ITEVTEN_Pos = 9u;
inline constexpr std::uint32_t I2C_CR2_ITEVTEN = 1u << I2C_CR2_ITEVTEN_Pos;
inline constexpr std::uint32_t I2C_CR2_ITBUFEN_Pos = 10u;
// The byte-ready interrupts TXE and RXNE need this bit and ITEVTEN together. Clearing it for the
// last byte lets the driver wait for BTF alone and avoids repeated interrupts while the data
// register is empty.
inline constexpr std::uint32_t I2C_CR2_ITBUFEN = 1u << I2C_CR2_ITBUFEN_Pos;
inline constexpr std::uint32_t I2C_CR2_DMAEN_Pos = 11u;
inline constexpr std::uint32_t I2C_CR2_DMAEN = 1u << I2C_CR2_DMAEN_Pos;
inline constexpr std::uint32_t I2C_CR2_LAST_Pos = 12u;
// With DMA reception the hardware answers the final byte with a NACK, which software could not
// time reliably. It has to be set before the stream ends.
inline constexpr std::uint32_t I2C_CR2_LAST = 1u << I2C_CR2_LAST_Pos;

// I2C_OAR1, I2C_OAR2 (RM0090 27.6.3, 27.6.4)
inline constexpr std::uint32_t I2C_OAR1_ADD0_Pos = 0u;
inline constexpr std::uint32_t I2C_OAR1_ADD0 = 1u << I2C_OAR1_ADD0_Pos;
inline constexpr std::uint32_t I2C_OAR1_ADD1_7_Pos = 1u;
// A 7-bit address is stored from bit 1: 0x50 becomes 0x50 << 1 = 0xA0. Bit 0 matters only for
// 10-bit addresses.
inline constexpr std::uint32_t I2C_OAR1_ADD1_7_Msk = 0x7Fu << I2C_OAR1_ADD1_7_Pos;
inline constexpr std::uint32_t I2C_OAR1_ADD1_7 = I2C_OAR1_ADD1_7_Msk;
inline constexpr std::uint32_t I2C_OAR1_ADD8_9_Pos = 8u;
inline constexpr std::uint32_t I2C_OAR1_ADD8_9_Msk = 0x3u << I2C_OAR1_ADD8_9_Pos;
inline constexpr std::uint32_t I2C_OAR1_ADD8_9 = I2C_OAR1_ADD8_9_Msk;
inline constexpr std::uint32_t I2C_OAR1_BIT14_Pos = 14u;
inline constexpr std::uint32_t I2C_OAR1_BIT14 = 1u << I2C_OAR1_BIT14_Pos;  // reserved, must be kept at 1 by software
inline constexpr std::uint32_t I2C_OAR1_ADDMODE_Pos = 15u;
inline constexpr std::uint32_t I2C_OAR1_ADDMODE = 1u << I2C_OAR1_ADDMODE_Pos;  // 1: 10-bit own address
inline constexpr std::uint32_t I2C_OAR2_ENDUAL_Pos = 0u;
inline constexpr std::uint32_t I2C_OAR2_ENDUAL = 1u << I2C_OAR2_ENDUAL_Pos;
inline constexpr std::uint32_t I2C_OAR2_ADD2_Pos = 1u;
// Second address of a slave, 7 bits only, and active only with ENDUAL set.
inline constexpr std::uint32_t I2C_OAR2_ADD2_Msk = 0x7Fu << I2C_OAR2_ADD2_Pos;
inline constexpr std::uint32_t I2C_OAR2_ADD2 = I2C_OAR2_ADD2_Msk;

// I2C_DR (RM0090 27.6.5)
inline constexpr std::uint32_t I2C_DR_DR_Pos = 0u;
// The address byte goes through here too, shifted left with the direction in bit 0: device 0x68 is
// 0xD0 for writing and 0xD1 for reading.
inline constexpr std::uint32_t I2C_DR_DR_Msk = 0xFFu << I2C_DR_DR_Pos;
inline constexpr std::uint32_t I2C_DR_DR = I2C_DR_DR_Msk;

// I2C_SR1 (RM0090 27.6.6): error flags rc_w0; SB, ADDR, BTF, STOPF cleared by their read sequences
inline constexpr std::uint32_t I2C_SR1_SB_Pos = 0u;
// Cleared by reading SR1 and then writing the address to DR. Polling SR1 supplies the read, so the
// write of the address completes the sequence.
inline constexpr std::uint32_t I2C_SR1_SB = 1u << I2C_SR1_SB_Pos;
inline constexpr std::uint32_t I2C_SR1_ADDR_Pos = 1u;
// Cleared by reading SR1 and then SR2; the bus clock is held low until that is done. Any change to
// ACK or POS for short reads has to be made before the SR2 read.
inline constexpr std::uint32_t I2C_SR1_ADDR = 1u << I2C_SR1_ADDR_Pos;
inline constexpr std::uint32_t I2C_SR1_BTF_Pos = 2u;
// Means that the data register and the shift register are both finished. Waiting for it before
// STOP makes sure that the last byte has left, which TXE alone does not show.
inline constexpr std::uint32_t I2C_SR1_BTF = 1u << I2C_SR1_BTF_Pos;
inline constexpr std::uint32_t I2C_SR1_ADD10_Pos = 3u;
inline constexpr std::uint32_t I2C_SR1_ADD10 = 1u << I2C_SR1_ADD10_Pos;
inline constexpr std::uint32_t I2C_SR1_STOPF_Pos = 4u;
// Slave side only: cleared by reading SR1 and then writing CR1.
inline constexpr std::uint32_t I2C_SR1_STOPF = 1u << I2C_SR1_STOPF_Pos;
inline constexpr std::uint32_t I2C_SR1_RXNE_Pos = 6u;
inline constexpr std::uint32_t I2C_SR1_RXNE = 1u << I2C_SR1_RXNE_Pos;
inline constexpr std::uint32_t I2C_SR1_TXE_Pos = 7u;
inline constexpr std::uint32_t I2C_SR1_TXE = 1u << I2C_SR1_TXE_Pos;
inline constexpr std::uint32_t I2C_SR1_BERR_Pos = 8u;
inline constexpr std::uint32_t I2C_SR1_BERR = 1u << I2C_SR1_BERR_Pos;
inline constexpr std::uint32_t I2C_SR1_ARLO_Pos = 9u;
// Another master won the bus. The block has already left master mode, so do not send a STOP; clear
// the flag and try again later.
inline constexpr std::uint32_t I2C_SR1_ARLO = 1u << I2C_SR1_ARLO_Pos;
inline constexpr std::uint32_t I2C_SR1_AF_Pos = 10u;
// The device did not answer, for example because it is absent or busy. The bus is still held, so
// the driver must request a STOP and clear this flag by writing 0 to it.
inline constexpr std::uint32_t I2C_SR1_AF = 1u << I2C_SR1_AF_Pos;
inline constexpr std::uint32_t I2C_SR1_OVR_Pos = 11u;
inline constexpr std::uint32_t I2C_SR1_OVR = 1u << I2C_SR1_OVR_Pos;
inline constexpr std::uint32_t I2C_SR1_PECERR_Pos = 12u;
inline constexpr std::uint32_t I2C_SR1_PECERR = 1u << I2C_SR1_PECERR_Pos;
inline constexpr std::uint32_t I2C_SR1_TIMEOUT_Pos = 14u;
inline constexpr std::uint32_t I2C_SR1_TIMEOUT = 1u << I2C_SR1_TIMEOUT_Pos;
inline constexpr std::uint32_t I2C_SR1_SMBALERT_Pos = 15u;
inline constexpr std::uint32_t I2C_SR1_SMBALERT = 1u << I2C_SR1_SMBALERT_Pos;

// I2C_SR2 (RM0090 27.6.7): read-only
inline constexpr std::uint32_t I2C_SR2_MSL_Pos = 0u;
inline constexpr std::uint32_t I2C_SR2_MSL = 1u << I2C_SR2_MSL_Pos;
inline constexpr std::uint32_t I2C_SR2_BUSY_Pos = 1u;
// Check for 0 before a first START, with a time limit, because a device that holds the data line
// low keeps the bus busy for good.
inline constexpr std::uint32_t I2C_SR2_BUSY = 1u << I2C_SR2_BUSY_Pos;
inline constexpr std::uint32_t I2C_SR2_TRA_Pos = 2u;
// Tells the direction after the address phase. Reading this register also completes the clearing
// of ADDR, so do not read it merely to look at this bit before the driver is ready to continue.
inline constexpr std::uint32_t I2C_SR2_TRA = 1u << I2C_SR2_TRA_Pos;
inline constexpr std::uint32_t I2C_SR2_GENCALL_Pos = 4u;
inline constexpr std::uint32_t I2C_SR2_GENCALL = 1u << I2C_SR2_GENCALL_Pos;
inline constexpr std::uint32_t I2C_SR2_SMBDEFAULT_Pos = 5u;
inline constexpr std::uint32_t I2C_SR2_SMBDEFAULT = 1u << I2C_SR2_SMBDEFAULT_Pos;
inline constexpr std::uint32_t I2C_SR2_SMBHOST_Pos = 6u;
inline constexpr std::uint32_t I2C_SR2_SMBHOST = 1u << I2C_SR2_SMBHOST_Pos;
inline constexpr std::uint32_t I2C_SR2_DUALF_Pos = 7u;
inline constexpr std::uint32_t I2C_SR2_DUALF = 1u << I2C_SR2_DUALF_Pos;
inline constexpr std::uint32_t I2C_SR2_PEC_Pos = 8u;
inline constexpr std::uint32_t I2C_SR2_PEC_Msk = 0xFFu << I2C_SR2_PEC_Pos;
inline constexpr std::uint32_t I2C_SR2_PEC = I2C_SR2_PEC_Msk;

// I2C_CCR (RM0090 27.6.8): write only while PE is 0
inline constexpr std::uint32_t I2C_CCR_CCR_Pos = 0u;
// Example for standard mode: PCLK1 = 42 MHz and 100 kHz give 42e6 / (2 * 100e3) = 210. When a
// division leaves a remainder round up, so that the bus does not run faster than requested.
inline constexpr std::uint32_t I2C_CCR_CCR_Msk =
    0xFFFu << I2C_CCR_CCR_Pos;  // standard mode: SCL period = 2 * CCR / PCLK1; minimum 4
inline constexpr std::uint32_t I2C_CCR_CCR = I2C_CCR_CCR_Msk;
inline constexpr std::uint32_t I2C_CCR_DUTY_Pos = 14u;
// Matters only in fast mode. With ratio 2 the period is 3 * CCR clocks, with 16/9 it is 25 * CCR,
// so the divisor in the calculation has to follow this bit.
inline constexpr std::uint32_t I2C_CCR_DUTY = 1u << I2C_CCR_DUTY_Pos;  // fast mode duty: 0 = 2, 1 = 16/9
inline constexpr std::uint32_t I2C_CCR_FS_Pos = 15u;
// Example: 400 kHz from 42 MHz with ratio 2 gives 42e6 / (3 * 400e3) = 35, and the register value
// is 0x8000 | 35 = 0x8023.
inline constexpr std::uint32_t I2C_CCR_FS = 1u << I2C_CCR_FS_Pos;  // 1: fast mode

// I2C_TRISE, I2C_FLTR (RM0090 27.6.9, 27.6.10)
inline constexpr std::uint32_t I2C_TRISE_TRISE_Pos = 0u;
// Longest allowed rise time in PCLK1 periods plus 1. Standard mode at 42 MHz: 42 + 1 = 43. Fast
// mode allows 300 ns: 42 * 0.3 = 12.6, so 12 + 1 = 13. Write it while PE is 0.
inline constexpr std::uint32_t I2C_TRISE_TRISE_Msk = 0x3Fu << I2C_TRISE_TRISE_Pos;  // standard mode: FREQ + 1
inline constexpr std::uint32_t I2C_TRISE_TRISE = I2C_TRISE_TRISE_Msk;
inline constexpr std::uint32_t I2C_FLTR_DNF_Pos = 0u;
inline constexpr std::uint32_t I2C_FLTR_DNF_Msk = 0xFu << I2C_FLTR_DNF_Pos;
inline constexpr std::uint32_t I2C_FLTR_DNF = I2C_FLTR_DNF_Msk;
inline constexpr std::uint32_t I2C_FLTR_ANOFF_Pos = 4u;
// Inverted sense: 1 switches the analog noise filter off, so leaving the bit at 0 keeps the
// filter.
inline constexpr std::uint32_t I2C_FLTR_ANOFF = 1u << I2C_FLTR_ANOFF_Pos;

// SysTick (Cortex-M4 generic user guide 4.4)
inline constexpr std::uint32_t SysTick_CTRL_ENABLE_Pos = 0u;
// Enable last: set the reload, clear the current value, then write the control bits. Otherwise the
// first period starts from an undefined count.
inline constexpr std::uint32_t SysTick_CTRL_ENABLE = 1u << SysTick_CTRL_ENABLE_Pos;
inline constexpr std::uint32_t SysTick_CTRL_TICKINT_Pos = 1u;
// Routes the end of each period to the SysTick exception. There is no NVIC enable for it, so this
// is the only switch.
inline constexpr std::uint32_t SysTick_CTRL_TICKINT = 1u << SysTick_CTRL_TICKINT_Pos;
inline constexpr std::uint32_t SysTick_CTRL_CLKSOURCE_Pos = 2u;
inline constexpr std::uint32_t SysTick_CTRL_CLKSOURCE =
    1u << SysTick_CTRL_CLKSOURCE_Pos;  // 1: processor clock, 0: external reference (HCLK / 8)
inline constexpr std::uint32_t SysTick_CTRL_COUNTFLAG_Pos = 16u;
// The clearing read affects the whole control word: a read-modify-write of another bit, or a
// second reader, takes the flag away from code that polls it.
inline constexpr std::uint32_t SysTick_CTRL_COUNTFLAG =
    1u << SysTick_CTRL_COUNTFLAG_Pos;  // counted to 0 since last read; cleared on read
inline constexpr std::uint32_t SysTick_LOAD_RELOAD_Pos = 0u;
// The period is the reload value plus 1: 1 ms at 168 MHz needs 167999. The field has 24 bits, so
// the longest period is 2^24 / 168e6, about 99.9 ms; check the range before writing, as higher
// bits are dropped. A value of 0 disables the tick.
inline constexpr std::uint32_t SysTick_LOAD_RELOAD_Msk = 0xFFFFFFu << SysTick_LOAD_RELOAD_Pos;
inline constexpr std::uint32_t SysTick_LOAD_RELOAD = SysTick_LOAD_RELOAD_Msk;
inline constexpr std::uint32_t SysTick_VAL_CURRENT_Pos = 0u;
// Counts downwards, so elapsed time is reload minus this value. When it is combined with a
// software tick count, read the count, the value and the count again, and repeat if the count
// changed.
inline constexpr std::uint32_t SysTick_VAL_CURRENT_Msk = 0xFFFFFFu << SysTick_VAL_CURRENT_Pos;
inline constexpr std::uint32_t SysTick_VAL_CURRENT = SysTick_VAL_CURRENT_Msk;
inline constexpr std::uint32_t SysTick_CALIB_TENMS_Pos = 0u;
inline constexpr std::uint32_t SysTick_CALIB_TENMS_Msk = 0xFFFFFFu << SysTick_CALIB_TENMS_Pos;
inline constexpr std::uint32_t SysTick_CALIB_TENMS = SysTick_CALIB_TENMS_Msk;
inline constexpr std::uint32_t SysTick_CALIB_SKEW_Pos = 30u;
inline constexpr std::uint32_t SysTick_CALIB_SKEW = 1u << SysTick_CALIB_SKEW_Pos;
inline constexpr std::uint32_t SysTick_CALIB_NOREF_Pos = 31u;
// When 1, no external reference clock exists and CLKSOURCE has to select the processor clock.
inline constexpr std::uint32_t SysTick_CALIB_NOREF = 1u << SysTick_CALIB_NOREF_Pos;

// SCB_CPUID (Cortex-M4 generic user guide 4.3.1)
inline constexpr std::uint32_t SCB_CPUID_REVISION_Pos = 0u;
inline constexpr std::uint32_t SCB_CPUID_REVISION_Msk = 0xFu << SCB_CPUID_REVISION_Pos;
inline constexpr std::uint32_t SCB_CPUID_REVISION = SCB_CPUID_REVISION_Msk;
inline constexpr std::uint32_t SCB_CPUID_PARTNO_Pos = 4u;
// Reads 0xC24 on a Cortex-M4, which lets code confirm the core type at run time.
inline constexpr std::uint32_t SCB_CPUID_PARTNO_Msk = 0xFFFu << SCB_CPUID_PARTNO_Pos;
inline constexpr std::uint32_t SCB_CPUID_PARTNO = SCB_CPUID_PARTNO_Msk;
inline constexpr std::uint32_t SCB_CPUID_ARCHITECTURE_Pos = 16u;
inline constexpr std::uint32_t SCB_CPUID_ARCHITECTURE_Msk = 0xFu << SCB_CPUID_ARCHITECTURE_Pos;
inline constexpr std::uint32_t SCB_CPUID_ARCHITECTURE = SCB_CPUID_ARCHITECTURE_Msk;
inline constexpr std::uint32_t SCB_CPUID_VARIANT_Pos = 20u;
inline constexpr std::uint32_t SCB_CPUID_VARIANT_Msk = 0xFu << SCB_CPUID_VARIANT_Pos;
inline constexpr std::uint32_t SCB_CPUID_VARIANT = SCB_CPUID_VARIANT_Msk;
inline constexpr std::uint32_t SCB_CPUID_IMPLEMENTER_Pos = 24u;
inline constexpr std::uint32_t SCB_CPUID_IMPLEMENTER_Msk = 0xFFu << SCB_CPUID_IMPLEMENTER_Pos;
inline constexpr std::uint32_t SCB_CPUID_IMPLEMENTER = SCB_CPUID_IMPLEMENTER_Msk;

// SCB_ICSR (4.3.3)
inline constexpr std::uint32_t SCB_ICSR_VECTACTIVE_Pos = 0u;
// Includes the 16 core exceptions, so subtract 16 to compare with IRQn_Type: a value of 44 is
// TIM2_IRQn, 28. The field is zero only in thread mode, which makes it a test for "inside a
// handler".
inline constexpr std::uint32_t SCB_ICSR_VECTACTIVE_Msk =
    0x1FFu << SCB_ICSR_VECTACTIVE_Pos;  // active exception number, 0 = thread mode
inline constexpr std::uint32_t SCB_ICSR_VECTACTIVE = SCB_ICSR_VECTACTIVE_Msk;
inline constexpr std::uint32_t SCB_ICSR_RETTOBASE_Pos = 11u;
inline constexpr std::uint32_t SCB_ICSR_RETTOBASE = 1u << SCB_ICSR_RETTOBASE_Pos;
inline constexpr std::uint32_t SCB_ICSR_VECTPENDING_Pos = 12u;
inline constexpr std::uint32_t SCB_ICSR_VECTPENDING_Msk = 0x1FFu << SCB_ICSR_VECTPENDING_Pos;
inline constexpr std::uint32_t SCB_ICSR_VECTPENDING = SCB_ICSR_VECTPENDING_Msk;
inline constexpr std::uint32_t SCB_ICSR_ISRPENDING_Pos = 22u;
inline constexpr std::uint32_t SCB_ICSR_ISRPENDING = 1u << SCB_ICSR_ISRPENDING_Pos;
inline constexpr std::uint32_t SCB_ICSR_PENDSTCLR_Pos = 25u;
// Pending states have separate set and clear bits and writing 0 does nothing, so store the single
// bit. An |= could write back a set bit that reads as 1 along with the clear bit of the same
// exception, which has no defined result.
inline constexpr std::uint32_t SCB_ICSR_PENDSTCLR = 1u << SCB_ICSR_PENDSTCLR_Pos;
inline constexpr std::uint32_t SCB_ICSR_PENDSTSET_Pos = 26u;
inline constexpr std::uint32_t SCB_ICSR_PENDSTSET = 1u << SCB_ICSR_PENDSTSET_Pos;
inline constexpr std::uint32_t SCB_ICSR_PENDSVCLR_Pos = 27u;
inline constexpr std::uint32_t SCB_ICSR_PENDSVCLR = 1u << SCB_ICSR_PENDSVCLR_Pos;
inline constexpr std::uint32_t SCB_ICSR_PENDSVSET_Pos = 28u;
// Requests a PendSV. Given the lowest priority, it runs after other handlers have finished, which
// is why schedulers use it for context switches.
inline constexpr std::uint32_t SCB_ICSR_PENDSVSET = 1u << SCB_ICSR_PENDSVSET_Pos;
inline constexpr std::uint32_t SCB_ICSR_NMIPENDSET_Pos = 31u;
// Takes effect at once, as the NMI cannot be masked by priority or by disabling interrupts.
inline constexpr std::uint32_t SCB_ICSR_NMIPENDSET = 1u << SCB_ICSR_NMIPENDSET_Pos;

// SCB_VTOR (4.3.4)
inline constexpr std::uint32_t SCB_VTOR_TBLOFF_Pos = 7u;
// The real alignment depends on the table size: 98 entries take 392 bytes, so the address must be
// a multiple of 512. A table at 0x0800'0200 fits; one at 0x0800'0180 does not. After the write a
// data barrier makes sure the next exception uses the new table.
inline constexpr std::uint32_t SCB_VTOR_TBLOFF_Msk =
    0x1FFFFFFu << SCB_VTOR_TBLOFF_Pos;  // table offset, 128-byte aligned at least
inline constexpr std::uint32_t SCB_VTOR_TBLOFF = SCB_VTOR_TBLOFF_Msk;

// SCB_AIRCR (4.3.5): writes are ignored unless VECTKEY is 0x05FA; reads give 0xFA05
inline constexpr std::uint32_t SCB_AIRCR_VECTRESET_Pos = 0u;
inline constexpr std::uint32_t SCB_AIRCR_VECTRESET = 1u << SCB_AIRCR_VECTRESET_Pos;
inline constexpr std::uint32_t SCB_AIRCR_VECTCLRACTIVE_Pos = 1u;
inline constexpr std::uint32_t SCB_AIRCR_VECTCLRACTIVE = 1u << SCB_AIRCR_VECTCLRACTIVE_Pos;
inline constexpr std::uint32_t SCB_AIRCR_SYSRESETREQ_Pos = 2u;
// To reset the chip write 0x05FA << 16 | 1 << 2 = 0x05FA0004, plus the current PRIGROUP. The reset
// comes with a short delay, so follow the write with a barrier and an endless loop.
inline constexpr std::uint32_t SCB_AIRCR_SYSRESETREQ = 1u << SCB_AIRCR_SYSRESETREQ_Pos;
inline constexpr std::uint32_t SCB_AIRCR_PRIGROUP_Pos = 8u;
// Since only bits 7 to 4 exist, values 0 to 3 make all four preemption bits, 16 levels. Value 5
// leaves bits 7 and 6 for preemption, 4 levels, and bits 5 and 4 for the order among pending
// interrupts. Set it once before any priorities are assigned.
inline constexpr std::uint32_t SCB_AIRCR_PRIGROUP_Msk =
    0x7u << SCB_AIRCR_PRIGROUP_Pos;  // binary point: priority bits [7:PRIGROUP+1] are preemption
inline constexpr std::uint32_t SCB_AIRCR_PRIGROUP = SCB_AIRCR_PRIGROUP_Msk;
inline constexpr std::uint32_t SCB_AIRCR_ENDIANESS_Pos = 15u;
inline constexpr std::uint32_t SCB_AIRCR_ENDIANESS = 1u << SCB_AIRCR_ENDIANESS_Pos;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY_Pos = 16u;
// The upper half reads back different from what must be written, so a plain read-modify-write is
// ignored. Clear this field in the value read, insert SCB_AIRCR_VECTKEY_Value << 16, then store.
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY_Msk = 0xFFFFu << SCB_AIRCR_VECTKEY_Pos;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY = SCB_AIRCR_VECTKEY_Msk;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEYSTAT_Pos = 16u;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEYSTAT_Msk = 0xFFFFu << SCB_AIRCR_VECTKEYSTAT_Pos;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEYSTAT = SCB_AIRCR_VECTKEYSTAT_Msk;
inline constexpr std::uint32_t SCB_AIRCR_VECTKEY_Value = 0x05FAu;      // written to VECTKEY
inline constexpr std::uint32_t SCB_AIRCR_VECTKEYSTAT_Value = 0xFA05u;  // read from VECTKEYSTAT

// SCB_SCR (4.3.6)
inline constexpr std::uint32_t SCB_SCR_SLEEPONEXIT_Pos = 1u;
// Returns to sleep straight after the last handler. The main loop then does not run again until a
// handler clears this bit.
inline constexpr std::uint32_t SCB_SCR_SLEEPONEXIT = 1u << SCB_SCR_SLEEPONEXIT_Pos;
inline constexpr std::uint32_t SCB_SCR_SLEEPDEEP_Pos = 2u;
// Chooses deep sleep for the next WFI or WFE. Clear it after waking, or an ordinary idle wait
// later enters Stop mode and halts the clocks.
inline constexpr std::uint32_t SCB_SCR_SLEEPDEEP = 1u << SCB_SCR_SLEEPDEEP_Pos;
inline constexpr std::uint32_t SCB_SCR_SEVONPEND_Pos = 4u;
// Lets an interrupt that is disabled in the NVIC still wake a WFE when it becomes pending.
inline constexpr std::uint32_t SCB_SCR_SEVONPEND = 1u << SCB_SCR_SEVONPEND_Pos;

// SCB_CCR (4.3.7)
inline constexpr std::uint32_t SCB_CCR_NONBASETHRDENA_Pos = 0u;
inline constexpr std::uint32_t SCB_CCR_NONBASETHRDENA = 1u << SCB_CCR_NONBASETHRDENA_Pos;
inline constexpr std::uint32_t SCB_CCR_USERSETMPEND_Pos = 1u;
inline constexpr std::uint32_t SCB_CCR_USERSETMPEND = 1u << SCB_CCR_USERSETMPEND_Pos;
inline constexpr std::uint32_t SCB_CCR_UNALIGN_TRP_Pos = 3u;
// Makes each unaligned word or halfword access fault. Compilers may emit such accesses for this
// core, so code has to be built accordingly before it is set.
inline constexpr std::uint32_t SCB_CCR_UNALIGN_TRP = 1u << SCB_CCR_UNALIGN_TRP_Pos;
inline constexpr std::uint32_t SCB_CCR_DIV_0_TRP_Pos = 4u;
// Without it an integer division by zero quietly returns 0; with it the division raises a
// UsageFault.
inline constexpr std::uint32_t SCB_CCR_DIV_0_TRP = 1u << SCB_CCR_DIV_0_TRP_Pos;
inline constexpr std::uint32_t SCB_CCR_BFHFNMIGN_Pos = 8u;
inline constexpr std::uint32_t SCB_CCR_BFHFNMIGN = 1u << SCB_CCR_BFHFNMIGN_Pos;
inline constexpr std::uint32_t SCB_CCR_STKALIGN_Pos = 9u;
// Keeps the stack 8-byte aligned on exception entry, which the procedure call standard expects
// from handlers written in C++.
inline constexpr std::uint32_t SCB_CCR_STKALIGN = 1u << SCB_CCR_STKALIGN_Pos;

// SCB_SHPR1..3 (4.3.8 .. 4.3.10): exception n's priority byte is SHPR[(n - 4) / 4] at 8 * (n % 4)
inline constexpr std::uint32_t SCB_SHPR1_PRI_4_Pos = 0u;
// The masks cover the whole byte, while a level occupies only its upper half: its shift is the Pos
// value plus 4, which is what scb_shpr_shift computes. A bare level shifted by Pos would land in
// the unimplemented bits.
inline constexpr std::uint32_t SCB_SHPR1_PRI_4_Msk = 0xFFu << SCB_SHPR1_PRI_4_Pos;  // MemManage
inline constexpr std::uint32_t SCB_SHPR1_PRI_4 = SCB_SHPR1_PRI_4_Msk;
inline constexpr std::uint32_t SCB_SHPR1_PRI_5_Pos = 8u;
inline constexpr std::uint32_t SCB_SHPR1_PRI_5_Msk = 0xFFu << SCB_SHPR1_PRI_5_Pos;  // BusFault
inline constexpr std::uint32_t SCB_SHPR1_PRI_5 = SCB_SHPR1_PRI_5_Msk;
inline constexpr std::uint32_t SCB_SHPR1_PRI_6_Pos = 16u;
inline constexpr std::uint32_t SCB_SHPR1_PRI_6_Msk = 0xFFu << SCB_SHPR1_PRI_6_Pos;  // UsageFault
inline constexpr std::uint32_t SCB_SHPR1_PRI_6 = SCB_SHPR1_PRI_6_Msk;
inline constexpr std::uint32_t SCB_SHPR2_PRI_11_Pos = 24u;
// The only priority in SHPR2. A supervisor call made from a handler of equal or higher urgency
// cannot run and turns into a HardFault, so this level has to be chosen with its callers in mind.
inline constexpr std::uint32_t SCB_SHPR2_PRI_11_Msk = 0xFFu << SCB_SHPR2_PRI_11_Pos;  // SVCall
inline constexpr std::uint32_t SCB_SHPR2_PRI_11 = SCB_SHPR2_PRI_11_Msk;
inline constexpr std::uint32_t SCB_SHPR3_PRI_12_Pos = 0u;
inline constexpr std::uint32_t SCB_SHPR3_PRI_12_Msk = 0xFFu << SCB_SHPR3_PRI_12_Pos;  // DebugMonitor
inline constexpr std::uint32_t SCB_SHPR3_PRI_12 = SCB_SHPR3_PRI_12_Msk;
inline constexpr std::uint32_t SCB_SHPR3_PRI_14_Pos = 16u;
inline constexpr std::uint32_t SCB_SHPR3_PRI_14_Msk = 0xFFu << SCB_SHPR3_PRI_14_Pos;  // PendSV
inline constexpr std::uint32_t SCB_SHPR3_PRI_14 = SCB_SHPR3_PRI_14_Msk;
inline constexpr std::uint32_t SCB_SHPR3_PRI_15_Pos = 24u;
// Top byte of the word: level 15 becomes 15 << 28 = 0xF0000000. PendSV sits one byte lower in the
// same word, so preserve it.
inline constexpr std::uint32_t SCB_SHPR3_PRI_15_Msk = 0xFFu << SCB_SHPR3_PRI_15_Pos;  // SysTick
inline constexpr std::uint32_t SCB_SHPR3_PRI_15 = SCB_SHPR3_PRI_15_Msk;

// SCB_SHCSR (4.3.11)
inline constexpr std::uint32_t SCB_SHCSR_MEMFAULTACT_Pos = 0u;
// The active bits are maintained by the core. Changing them by hand can upset the return from an
// exception, so updates that enable faults must keep these bits as they were read.
inline constexpr std::uint32_t SCB_SHCSR_MEMFAULTACT = 1u << SCB_SHCSR_MEMFAULTACT_Pos;
inline constexpr std::uint32_t SCB_SHCSR_BUSFAULTACT_Pos = 1u;
inline constexpr std::uint32_t SCB_SHCSR_BUSFAULTACT = 1u << SCB_SHCSR_BUSFAULTACT_Pos;
inline constexpr std::uint32_t SCB_SHCSR_USGFAULTACT_Pos = 3u;
inline constexpr std::uint32_t SCB_SHCSR_USGFAULTACT = 1u << SCB_SHCSR_USGFAULTACT_Pos;
inline constexpr std::uint32_t SCB_SHCSR_SVCALLACT_Pos = 7u;
inline constexpr std::uint32_t SCB_SHCSR_SVCALLACT = 1u << SCB_SHCSR_SVCALLACT_Pos;
inline constexpr std::uint32_t SCB_SHCSR_MONITORACT_Pos = 8u;
inline constexpr std::uint32_t SCB_SHCSR_MONITORACT = 1u << SCB_SHCSR_MONITORACT_Pos;
inline constexpr std::uint32_t SCB_SHCSR_PENDSVACT_Pos = 10u;
inline constexpr std::uint32_t SCB_SHCSR_PENDSVACT = 1u << SCB_SHCSR_PENDSVACT_Pos;
inline constexpr std::uint32_t SCB_SHCSR_SYSTICKACT_Pos = 11u;
inline constexpr std::uint32_t SCB_SHCSR_SYSTICKACT = 1u << SCB_SHCSR_SYSTICKACT_Pos;
inline constexpr std::uint32_t SCB_SHCSR_USGFAULTPENDED_Pos = 12u;
inline constexpr std::uint32_t SCB_SHCSR_USGFAULTPENDED = 1u << SCB_SHCSR_USGFAULTPENDED_Pos;
inline constexpr std::uint32_t SCB_SHCSR_MEMFAULTPENDED_Pos = 13u;
inline constexpr std::uint32_t SCB_SHCSR_MEMFAULTPENDED = 1u << SCB_SHCSR_MEMFAULTPENDED_Pos;
inline constexpr std::uint32_t SCB_SHCSR_BUSFAULTPENDED_Pos = 14u;
inline constexpr std::uint32_t SCB_SHCSR_BUSFAULTPENDED = 1u << SCB_SHCSR_BUSFAULTPENDED_Pos;
inline constexpr std::uint32_t SCB_SHCSR_SVCALLPENDED_Pos = 15u;
inline constexpr std::uint32_t SCB_SHCSR_SVCALLPENDED = 1u << SCB_SHCSR_SVCALLPENDED_Pos;
inline constexpr std::uint32_t SCB_SHCSR_MEMFAULTENA_Pos = 16u;
// While a fault's enable bit is 0 the fault escalates to HardFault. With these three enabled
// early, each kind reaches its own handler and is easier to tell apart.
inline constexpr std::uint32_t SCB_SHCSR_MEMFAULTENA = 1u << SCB_SHCSR_MEMFAULTENA_Pos;
inline constexpr std::uint32_t SCB_SHCSR_BUSFAULTENA_Pos = 17u;
inline constexpr std::uint32_t SCB_SHCSR_BUSFAULTENA = 1u << SCB_SHCSR_BUSFAULTENA_Pos;
inline constexpr std::uint32_t SCB_SHCSR_USGFAULTENA_Pos = 18u;
inline constexpr std::uint32_t SCB_SHCSR_USGFAULTENA = 1u << SCB_SHCSR_USGFAULTENA_Pos;

// SCB_CFSR (4.3.12): MMFSR, BFSR, UFSR; bits rc_w1
inline constexpr std::uint32_t SCB_CFSR_MEMFAULTSR_Pos = 0u;
// Write the bits back as 1 to clear them. The address in MMFAR is meaningful only while bit 7 of
// this byte is set; bit 15 does the same for BFAR. Read the address first and the status bit after
// it.
inline constexpr std::uint32_t SCB_CFSR_MEMFAULTSR_Msk = 0xFFu << SCB_CFSR_MEMFAULTSR_Pos;
inline constexpr std::uint32_t SCB_CFSR_MEMFAULTSR = SCB_CFSR_MEMFAULTSR_Msk;
inline constexpr std::uint32_t SCB_CFSR_BUSFAULTSR_Pos = 8u;
inline constexpr std::uint32_t SCB_CFSR_BUSFAULTSR_Msk = 0xFFu << SCB_CFSR_BUSFAULTSR_Pos;
inline constexpr std::uint32_t SCB_CFSR_BUSFAULTSR = SCB_CFSR_BUSFAULTSR_Msk;
inline constexpr std::uint32_t SCB_CFSR_USGFAULTSR_Pos = 16u;
// The usage byte pair is 16 bits wide, so a bit number within it is raised by 16: division by zero
// is bit 9 there and bit 25 in the word.
inline constexpr std::uint32_t SCB_CFSR_USGFAULTSR_Msk = 0xFFFFu << SCB_CFSR_USGFAULTSR_Pos;
inline constexpr std::uint32_t SCB_CFSR_USGFAULTSR = SCB_CFSR_USGFAULTSR_Msk;

// SCB_HFSR (4.3.13): bits rc_w1
inline constexpr std::uint32_t SCB_HFSR_VECTTBL_Pos = 1u;
// The core failed to read a vector, which usually points to a wrong VTOR value or a badly placed
// table.
inline constexpr std::uint32_t SCB_HFSR_VECTTBL = 1u << SCB_HFSR_VECTTBL_Pos;
inline constexpr std::uint32_t SCB_HFSR_FORCED_Pos = 30u;
// The HardFault was escalated from another fault; the real cause is then in CFSR and a fault
// report should print both.
inline constexpr std::uint32_t SCB_HFSR_FORCED = 1u << SCB_HFSR_FORCED_Pos;
inline constexpr std::uint32_t SCB_HFSR_DEBUGEVT_Pos = 31u;
inline constexpr std::uint32_t SCB_HFSR_DEBUGEVT = 1u << SCB_HFSR_DEBUGEVT_Pos;

// SCB_CPACR (4.6.1): two bits per coprocessor, 3 = full access; CP10 and CP11 are the FPU
inline constexpr std::uint32_t SCB_CPACR_CP10_Pos = 20u;
inline constexpr std::uint32_t SCB_CPACR_CP10_Msk = 0x3u << SCB_CPACR_CP10_Pos;
inline constexpr std::uint32_t SCB_CPACR_CP10 = SCB_CPACR_CP10_Msk;
inline constexpr std::uint32_t SCB_CPACR_CP11_Pos = 22u;
inline constexpr std::uint32_t SCB_CPACR_CP11_Msk = 0x3u << SCB_CPACR_CP11_Pos;
inline constexpr std::uint32_t SCB_CPACR_CP11 = SCB_CPACR_CP11_Msk;
inline constexpr std::uint32_t SCB_CPACR_CP10_FULL = 0x3u << SCB_CPACR_CP10_Pos;
inline constexpr std::uint32_t SCB_CPACR_CP11_FULL = 0x3u << SCB_CPACR_CP11_Pos;
// The value is 0x00F00000. Both fields must hold the same code. Set it with read-modify-write and
// follow it with data and instruction barriers, so that the next instruction already sees the
// access. It must run before any function whose compiled code may touch FPU registers.
inline constexpr std::uint32_t SCB_CPACR_FPU_FULL = SCB_CPACR_CP10_FULL | SCB_CPACR_CP11_FULL;  // bits 20..23

// NVIC (4.2): interrupt n is bit n % 32 of word n / 32 in ISER/ICER/ISPR/ICPR/IABR
inline constexpr std::uint32_t NVIC_STIR_INTID_Pos = 0u;
// Writing a line number makes that interrupt pending: 37 triggers USART1. It takes device lines
// only, with no offset of 16, and unprivileged code may use it only if SCB_CCR_USERSETMPEND is
// set.
inline constexpr std::uint32_t NVIC_STIR_INTID_Msk = 0x1FFu << NVIC_STIR_INTID_Pos;
inline constexpr std::uint32_t NVIC_STIR_INTID = NVIC_STIR_INTID_Msk;

// FPU (4.6.2 .. 4.6.4)
inline constexpr std::uint32_t FPU_FPCCR_LSPACT_Pos = 0u;
inline constexpr std::uint32_t FPU_FPCCR_LSPACT = 1u << FPU_FPCCR_LSPACT_Pos;
inline constexpr std::uint32_t FPU_FPCCR_USER_Pos = 1u;
inline constexpr std::uint32_t FPU_FPCCR_USER = 1u << FPU_FPCCR_USER_Pos;
inline constexpr std::uint32_t FPU_FPCCR_THREAD_Pos = 3u;
inline constexpr std::uint32_t FPU_FPCCR_THREAD = 1u << FPU_FPCCR_THREAD_Pos;
inline constexpr std::uint32_t FPU_FPCCR_HFRDY_Pos = 4u;
inline constexpr std::uint32_t FPU_FPCCR_HFRDY = 1u << FPU_FPCCR_HFRDY_Pos;
inline constexpr std::uint32_t FPU_FPCCR_MMRDY_Pos = 5u;
inline constexpr std::uint32_t FPU_FPCCR_MMRDY = 1u << FPU_FPCCR_MMRDY_Pos;
inline constexpr std::uint32_t FPU_FPCCR_BFRDY_Pos = 6u;
inline constexpr std::uint32_t FPU_FPCCR_BFRDY = 1u << FPU_FPCCR_BFRDY_Pos;
inline constexpr std::uint32_t FPU_FPCCR_MONRDY_Pos = 8u;
inline constexpr std::uint32_t FPU_FPCCR_MONRDY = 1u << FPU_FPCCR_MONRDY_Pos;
inline constexpr std::uint32_t FPU_FPCCR_LSPEN_Pos = 30u;
// With lazy stacking the space is reserved at exception entry but the FPU registers are saved only
// if the handler uses the FPU, which keeps entry short for the others.
inline constexpr std::uint32_t FPU_FPCCR_LSPEN = 1u << FPU_FPCCR_LSPEN_Pos;  // lazy state preservation, reset 1
inline constexpr std::uint32_t FPU_FPCCR_ASPEN_Pos = 31u;
// An exception then stacks 26 words instead of 8 once the interrupted code has used the FPU: 104
// bytes rather than 32, for each nesting level. Stack sizes have to allow for that.
inline constexpr std::uint32_t FPU_FPCCR_ASPEN = 1u << FPU_FPCCR_ASPEN_Pos;  // automatic state preservation, reset 1
inline constexpr std::uint32_t FPU_FPCAR_ADDRESS_Pos = 3u;
// The mask in place is 0xFFFFFFF8: the saved area is 8-byte aligned, so the low three bits hold no
// address.
inline constexpr std::uint32_t FPU_FPCAR_ADDRESS_Msk = 0x1FFFFFFFu << FPU_FPCAR_ADDRESS_Pos;
inline constexpr std::uint32_t FPU_FPCAR_ADDRESS = FPU_FPCAR_ADDRESS_Msk;

// CoreDebug_DEMCR (ARMv7-M ARM C1.6.5): TRCENA enables the DWT and the ITM
inline constexpr std::uint32_t CoreDebug_DEMCR_TRCENA_Pos = 24u;
// Set this before any access to the DWT registers; without it the counter does not run. It is one
// bit in a word shared with the debugger's settings, so set it with read-modify-write.
inline constexpr std::uint32_t CoreDebug_DEMCR_TRCENA = 1u << CoreDebug_DEMCR_TRCENA_Pos;

// DWT_CTRL (ARMv7-M ARM C1.8.7): CYCCNTENA starts the cycle counter; NUMCOMP reads the comparators
inline constexpr std::uint32_t DWT_CTRL_CYCCNTENA_Pos = 0u;
// Starts CYCCNT, which continues from its present value; write 0 to the counter first if an
// absolute count is wanted. The counter pauses while the core clock is stopped in sleep, so it
// measures core cycles and not elapsed time.
inline constexpr std::uint32_t DWT_CTRL_CYCCNTENA = 1u << DWT_CTRL_CYCCNTENA_Pos;
inline constexpr std::uint32_t DWT_CTRL_NUMCOMP_Pos = 28u;
// Read-only count of the comparators present. Code that sets watchpoints should not go beyond this
// number, and COMPARATOR above has room for four.
inline constexpr std::uint32_t DWT_CTRL_NUMCOMP_Msk = 0xFu << DWT_CTRL_NUMCOMP_Pos;
