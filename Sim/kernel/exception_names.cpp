/*
 * Turns an exception number into its handler's name by indexing a constant table, sixteen core
 * entries first and then the device interrupts, whose positions are checked at compile time.
 */
#include "Sim/kernel/exception_names.h"

#include <array>

namespace sim {

namespace {
// Index 16 + n holds device interrupt n: entry 41 is interrupt 25, TIM1_UP_TIM10_IRQHandler. The
// Reserved entries hold places; removing one would shift every name after it.
constexpr std::array<std::string_view, 98> kNames = {
    "InitialStackPointer", "Reset_Handler", "NMI_Handler", "HardFault_Handler", "MemManage_Handler",
    "BusFault_Handler", "UsageFault_Handler", "Reserved", "Reserved", "Reserved", "Reserved", "SVC_Handler",
    "DebugMon_Handler", "Reserved", "PendSV_Handler", "SysTick_Handler",
    // device interrupts 0 ...
    "WWDG_IRQHandler", "PVD_IRQHandler", "TAMP_STAMP_IRQHandler", "RTC_WKUP_IRQHandler", "FLASH_IRQHandler",
    "RCC_IRQHandler", "EXTI0_IRQHandler", "EXTI1_IRQHandler", "EXTI2_IRQHandler", "EXTI3_IRQHandler",
    "EXTI4_IRQHandler", "DMA1_Stream0_IRQHandler", "DMA1_Stream1_IRQHandler", "DMA1_Stream2_IRQHandler",
    "DMA1_Stream3_IRQHandler", "DMA1_Stream4_IRQHandler", "DMA1_Stream5_IRQHandler", "DMA1_Stream6_IRQHandler",
    "ADC_IRQHandler", "CAN1_TX_IRQHandler", "CAN1_RX0_IRQHandler", "CAN1_RX1_IRQHandler", "CAN1_SCE_IRQHandler",
    "EXTI9_5_IRQHandler", "TIM1_BRK_TIM9_IRQHandler", "TIM1_UP_TIM10_IRQHandler", "TIM1_TRG_COM_TIM11_IRQHandler",
    "TIM1_CC_IRQHandler", "TIM2_IRQHandler", "TIM3_IRQHandler", "TIM4_IRQHandler", "I2C1_EV_IRQHandler",
    "I2C1_ER_IRQHandler", "I2C2_EV_IRQHandler", "I2C2_ER_IRQHandler", "SPI1_IRQHandler", "SPI2_IRQHandler",
    "USART1_IRQHandler", "USART2_IRQHandler", "USART3_IRQHandler", "EXTI15_10_IRQHandler", "RTC_Alarm_IRQHandler",
    "OTG_FS_WKUP_IRQHandler", "TIM8_BRK_TIM12_IRQHandler", "TIM8_UP_TIM13_IRQHandler", "TIM8_TRG_COM_TIM14_IRQHandler",
    "TIM8_CC_IRQHandler", "DMA1_Stream7_IRQHandler", "FSMC_IRQHandler", "SDIO_IRQHandler", "TIM5_IRQHandler",
    "SPI3_IRQHandler", "UART4_IRQHandler", "UART5_IRQHandler", "TIM6_DAC_IRQHandler", "TIM7_IRQHandler",
    "DMA2_Stream0_IRQHandler", "DMA2_Stream1_IRQHandler", "DMA2_Stream2_IRQHandler", "DMA2_Stream3_IRQHandler",
    "DMA2_Stream4_IRQHandler", "Reserved", "Reserved", "CAN2_TX_IRQHandler", "CAN2_RX0_IRQHandler",
    "CAN2_RX1_IRQHandler", "CAN2_SCE_IRQHandler", "OTG_FS_IRQHandler", "DMA2_Stream5_IRQHandler",
    "DMA2_Stream6_IRQHandler", "DMA2_Stream7_IRQHandler", "USART6_IRQHandler", "I2C3_EV_IRQHandler",
    "I2C3_ER_IRQHandler", "OTG_HS_EP1_OUT_IRQHandler", "OTG_HS_EP1_IN_IRQHandler", "OTG_HS_WKUP_IRQHandler",
    "OTG_HS_IRQHandler", "Reserved", "Reserved", "HASH_RNG_IRQHandler", "FPU_IRQHandler"};
// Interrupt 23 sits at index 39; a name missing before it would move it to 38 and stop the build.
static_assert(kNames[15 + 1 + 23] == "EXTI9_5_IRQHandler");
static_assert(kNames[16 + 40] == "EXTI15_10_IRQHandler");
// The last slot, 97. A list shorter than 98 names would still compile, its tail filled with empty
// views, but for this check.
static_assert(kNames[16 + 81] == "FPU_IRQHandler");
}  // namespace

std::string_view exception_name(int exception) {
  // The sign is tested before the cast, which would turn a negative number into a huge index. 97
  // still has an entry and 98 gives Unknown, while a gap inside the table gives Reserved.
  if (exception < 0 || exception >= static_cast<int>(kNames.size())) return "Unknown";
  return kNames[static_cast<std::size_t>(exception)];
}

}  // namespace sim
