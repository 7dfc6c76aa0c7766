// The vector table against the device's exception numbers, written out here independently of the
// start-up's table: every handler name is defined in this image (taking the place of its weak
// alias), so each position must hold the function of its own name, every reserved position 0,
// every handler address the Thumb bit. Then the processor itself takes every device interrupt
// and the system exceptions that software can raise, through VTOR: each must arrive in the
// handler of its name, with IPSR = its exception number.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "startup_stm32f405vgtx.h"
#include "test_image.h"

using target_test::check;
using target_test::check_equal;

namespace {

volatile std::uint32_t g_entered_as;  // the exception number of the handler that ran
volatile std::uint32_t g_ipsr;        // IPSR inside it

void entered(std::uint32_t exception) {
  std::uint32_t ipsr;
  __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
  g_ipsr = ipsr;
  g_entered_as = exception;
}

}  // namespace

// (exception number, handler name) of the system exceptions; HardFault_Handler is the test
// support's and Reset_Handler the start-up's own.
#define SYSTEM_EXCEPTIONS(X) \
  X(2, NMI_Handler)          \
  X(4, MemManage_Handler)    \
  X(5, BusFault_Handler)     \
  X(6, UsageFault_Handler)   \
  X(11, SVC_Handler)         \
  X(12, DebugMon_Handler)    \
  X(14, PendSV_Handler)      \
  X(15, SysTick_Handler)

// (IRQn, handler name) of the device interrupts of the STM32F405 (61, 62, 78, 79 reserved).
#define DEVICE_INTERRUPTS(X)           \
  X(0, WWDG_IRQHandler)                \
  X(1, PVD_IRQHandler)                 \
  X(2, TAMP_STAMP_IRQHandler)          \
  X(3, RTC_WKUP_IRQHandler)            \
  X(4, FLASH_IRQHandler)               \
  X(5, RCC_IRQHandler)                 \
  X(6, EXTI0_IRQHandler)               \
  X(7, EXTI1_IRQHandler)               \
  X(8, EXTI2_IRQHandler)               \
  X(9, EXTI3_IRQHandler)               \
  X(10, EXTI4_IRQHandler)              \
  X(11, DMA1_Stream0_IRQHandler)       \
  X(12, DMA1_Stream1_IRQHandler)       \
  X(13, DMA1_Stream2_IRQHandler)       \
  X(14, DMA1_Stream3_IRQHandler)       \
  X(15, DMA1_Stream4_IRQHandler)       \
  X(16, DMA1_Stream5_IRQHandler)       \
  X(17, DMA1_Stream6_IRQHandler)       \
  X(18, ADC_IRQHandler)                \
  X(19, CAN1_TX_IRQHandler)            \
  X(20, CAN1_RX0_IRQHandler)           \
  X(21, CAN1_RX1_IRQHandler)           \
  X(22, CAN1_SCE_IRQHandler)           \
  X(23, EXTI9_5_IRQHandler)            \
  X(24, TIM1_BRK_TIM9_IRQHandler)      \
  X(25, TIM1_UP_TIM10_IRQHandler)      \
  X(26, TIM1_TRG_COM_TIM11_IRQHandler) \
  X(27, TIM1_CC_IRQHandler)            \
  X(28, TIM2_IRQHandler)               \
  X(29, TIM3_IRQHandler)               \
  X(30, TIM4_IRQHandler)               \
  X(31, I2C1_EV_IRQHandler)            \
  X(32, I2C1_ER_IRQHandler)            \
  X(33, I2C2_EV_IRQHandler)            \
  X(34, I2C2_ER_IRQHandler)            \
  X(35, SPI1_IRQHandler)               \
  X(36, SPI2_IRQHandler)               \
  X(37, USART1_IRQHandler)             \
  X(38, USART2_IRQHandler)             \
  X(39, USART3_IRQHandler)             \
  X(40, EXTI15_10_IRQHandler)          \
  X(41, RTC_Alarm_IRQHandler)          \
  X(42, OTG_FS_WKUP_IRQHandler)        \
  X(43, TIM8_BRK_TIM12_IRQHandler)     \
  X(44, TIM8_UP_TIM13_IRQHandler)      \
  X(45, TIM8_TRG_COM_TIM14_IRQHandler) \
  X(46, TIM8_CC_IRQHandler)            \
  X(47, DMA1_Stream7_IRQHandler)       \
  X(48, FSMC_IRQHandler)               \
  X(49, SDIO_IRQHandler)               \
  X(50, TIM5_IRQHandler)               \
  X(51, SPI3_IRQHandler)               \
  X(52, UART4_IRQHandler)              \
  X(53, UART5_IRQHandler)              \
  X(54, TIM6_DAC_IRQHandler)           \
  X(55, TIM7_IRQHandler)               \
  X(56, DMA2_Stream0_IRQHandler)       \
  X(57, DMA2_Stream1_IRQHandler)       \
  X(58, DMA2_Stream2_IRQHandler)       \
  X(59, DMA2_Stream3_IRQHandler)       \
  X(60, DMA2_Stream4_IRQHandler)       \
  X(63, CAN2_TX_IRQHandler)            \
  X(64, CAN2_RX0_IRQHandler)           \
  X(65, CAN2_RX1_IRQHandler)           \
  X(66, CAN2_SCE_IRQHandler)           \
  X(67, OTG_FS_IRQHandler)             \
  X(68, DMA2_Stream5_IRQHandler)       \
  X(69, DMA2_Stream6_IRQHandler)       \
  X(70, DMA2_Stream7_IRQHandler)       \
  X(71, USART6_IRQHandler)             \
  X(72, I2C3_EV_IRQHandler)            \
  X(73, I2C3_ER_IRQHandler)            \
  X(74, OTG_HS_EP1_OUT_IRQHandler)     \
  X(75, OTG_HS_EP1_IN_IRQHandler)      \
  X(76, OTG_HS_WKUP_IRQHandler)        \
  X(77, OTG_HS_IRQHandler)             \
  X(80, HASH_RNG_IRQHandler)           \
  X(81, FPU_IRQHandler)

// Each handler records the number it was written for; the numbers differ, so the compiler
// cannot merge the bodies into one function.
#define DEFINE_SYSTEM(exception, name) \
  extern "C" void name() { entered(exception); }
#define DEFINE_DEVICE(irq, name) \
  extern "C" void name() { entered(kFirstDeviceException + (irq)); }
SYSTEM_EXCEPTIONS(DEFINE_SYSTEM)
DEVICE_INTERRUPTS(DEFINE_DEVICE)

extern "C" void HardFault_Handler();

namespace {

struct Position {
  std::uint32_t exception;
  ExceptionHandler handler;
  const char* name;
};

#define SYSTEM_POSITION(exception, name) {exception, name, #name},
#define DEVICE_POSITION(irq, name) {kFirstDeviceException + (irq), name, #name},
constexpr Position kPositions[] = {{1, Reset_Handler, "Reset_Handler"},
                                   {3, HardFault_Handler, "HardFault_Handler"},
                                   SYSTEM_EXCEPTIONS(SYSTEM_POSITION) DEVICE_INTERRUPTS(DEVICE_POSITION)};
constexpr std::uint32_t kReserved[] = {7, 8, 9, 10, 13, 16 + 61, 16 + 62, 16 + 78, 16 + 79};
static_assert(std::size(kPositions) + std::size(kReserved) == kVectorTableWords - 1, "every position once");

void check_positions() {
  for (const Position& p : kPositions) {
    const auto in_table = reinterpret_cast<std::uintptr_t>(g_pfnVectors.handler[p.exception - 1]);
    check_equal(in_table, reinterpret_cast<std::uintptr_t>(p.handler), p.name);
    check_equal(in_table & 1u, 1u, "Thumb bit");
  }
  for (std::uint32_t e : kReserved) {
    check_equal(reinterpret_cast<std::uintptr_t>(g_pfnVectors.handler[e - 1]), 0u, "reserved position holds 0");
  }
}

void expect_taken(std::uint32_t exception, const char* name) {
  __asm volatile("dsb\n isb" ::: "memory");
  if (!check_equal(g_entered_as, exception, name)) {
    return;
  }
  check_equal(g_ipsr, exception, "IPSR in the handler");
  g_entered_as = 0;
}

void raise_device_interrupts() {
  for (const Position& p : kPositions) {
    if (p.exception < kFirstDeviceException) {
      continue;
    }
    const std::uint32_t irq = p.exception - kFirstDeviceException;
    const std::uint32_t bit = 1u << (irq % 32u);
    target_test::write_word(target_test::kNvicIser0 + 4u * (irq / 32u), bit);
    target_test::write_word(target_test::kNvicStir, irq);
    expect_taken(p.exception, p.name);
    target_test::write_word(target_test::kNvicIcer0 + 4u * (irq / 32u), bit);
  }
}

void raise_system_exceptions() {
  constexpr std::uint32_t kNmiPendSet = 1u << 31;  // ICSR NMIPENDSET
  constexpr std::uint32_t kPendSvSet = 1u << 28;   // ICSR PENDSVSET
  constexpr std::uint32_t kPendStSet = 1u << 26;   // ICSR PENDSTSET
  target_test::write_word(target_test::kScbIcsr, kNmiPendSet);
  expect_taken(2, "NMI_Handler");
  __asm volatile("svc #0" ::: "memory");
  expect_taken(11, "SVC_Handler");
  target_test::write_word(target_test::kScbIcsr, kPendSvSet);
  expect_taken(14, "PendSV_Handler");
  target_test::write_word(target_test::kScbIcsr, kPendStSet);
  expect_taken(15, "SysTick_Handler");
}

}  // namespace

int main() {
  check_positions();
  raise_device_interrupts();
  raise_system_exceptions();
  target_test::finish("vector_table");
}
