// Vector table of the STM32F405VG, the reset sequence and the default handler.
//
// Every handler but Reset_Handler is a weak alias of Default_Handler under its own name, so that
// a function of that name defined anywhere in the firmware (stm32f4xx_it.cpp) takes its position.
#include "startup_stm32f405vgtx.h"

#include "platform_port.h"

// The definition in system_stm32f4xx.cpp has C linkage, so this declaration needs it too, or the
// call in startup_run would refer to a mangled name and not link.
extern "C" void SystemInit();
int main();

extern "C" {

// Where an exception without a handler of its own ends up. The loop never returns, so the
// exception stays active and the interrupted code does not resume; only higher priorities can
// still preempt it. Nothing is recorded, but on the chip the number in IPSR less 16 gives the
// device interrupt: 39 means 23, EXTI9_5. The function has to stay in this unit, because an alias
// needs its target defined in the same one.
void Default_Handler() {
  for (;;) {
    platform::idle_hint();
  }
}

// The part of the reset that chip and host share, entered when .data and .bss are ready. The
// chip's Reset_Handler gets here by a plain branch that sets no return address, so this function
// must not return.
void startup_run() {
  SystemInit();  // the floating-point unit is usable from here on
  // Static initialisers may use floating point, which faults on the chip while the unit is off, so
  // this has to follow SystemInit. They run before main calls HAL_Init, so a constructor must not
  // wait on the HAL tick.
  __libc_init_array();
  main();
  // main loops for ever, so this is reached only if that changes. Unlike in Default_Handler, the
  // processor would idle here in thread mode, with interrupts still served.
  for (;;) {
    platform::idle_hint();
  }
}

// System exceptions.
[[gnu::weak, gnu::alias("Default_Handler")]] void NMI_Handler();
// The strong definition in stm32f4xx_it.cpp replaces this alias, and strong aliases of that
// function replace the next three. The table keeps four separate positions, so each fault can
// still be given a handler of its own.
[[gnu::weak, gnu::alias("Default_Handler")]] void HardFault_Handler();
// After a reset the chip has MemManage, BusFault and UsageFault disabled, and they escalate to
// HardFault. These three positions are used only once the enable bits in SCB->SHCSR are set.
[[gnu::weak, gnu::alias("Default_Handler")]] void MemManage_Handler();
[[gnu::weak, gnu::alias("Default_Handler")]] void BusFault_Handler();
[[gnu::weak, gnu::alias("Default_Handler")]] void UsageFault_Handler();
[[gnu::weak, gnu::alias("Default_Handler")]] void SVC_Handler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DebugMon_Handler();
[[gnu::weak, gnu::alias("Default_Handler")]] void PendSV_Handler();
// This one depends on its override: HAL_Init starts the tick, and HAL_IncTick advances the time
// that HAL_Delay waits for. With the default, the first tick would stop the firmware in the loop.
[[gnu::weak, gnu::alias("Default_Handler")]] void SysTick_Handler();

// Device interrupts, in the order of their numbers.
[[gnu::weak, gnu::alias("Default_Handler")]] void WWDG_IRQHandler();
// The name alone ties an override to its position. A misspelt handler, or one without C linkage,
// can still compile and link while the weak alias keeps the position; the first such interrupt
// would then never return.
[[gnu::weak, gnu::alias("Default_Handler")]] void PVD_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TAMP_STAMP_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void RTC_WKUP_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void FLASH_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void RCC_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void EXTI0_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void EXTI1_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void EXTI2_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void EXTI3_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void EXTI4_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA1_Stream0_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA1_Stream1_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA1_Stream2_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA1_Stream3_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA1_Stream4_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA1_Stream5_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA1_Stream6_IRQHandler();
// ConvertAndDisplay polls for its conversions and HAL_ADC_MspInit enables no interrupt line.
// Interrupt-driven conversion would need both an override here and the line enabled in the NVIC.
[[gnu::weak, gnu::alias("Default_Handler")]] void ADC_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void CAN1_TX_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void CAN1_RX0_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void CAN1_RX1_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void CAN1_SCE_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void EXTI9_5_IRQHandler();
// HAL_TIM_Base_MspInit enables all four TIM1 interrupts, so each needs its override. Three of them
// are shared with TIM9, TIM10 and TIM11; code for those timers would have to go into the same
// functions.
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM1_BRK_TIM9_IRQHandler();
// The update interrupt ends a settling period: through the HAL it reaches
// HAL_TIM_PeriodElapsedCallback, which reads the pins and rearms the buttons. With the default,
// the first accepted press would stop the firmware.
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM1_UP_TIM10_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM1_TRG_COM_TIM11_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM1_CC_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM2_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM3_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM4_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void I2C1_EV_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void I2C1_ER_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void I2C2_EV_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void I2C2_ER_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void SPI1_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void SPI2_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void USART1_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void USART2_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void USART3_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void EXTI15_10_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void RTC_Alarm_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void OTG_FS_WKUP_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM8_BRK_TIM12_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM8_UP_TIM13_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM8_TRG_COM_TIM14_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM8_CC_IRQHandler();
// Interrupt 47, far from streams 0 to 6 at 11 to 17: positions follow the interrupt numbers, not
// the stream numbers. DMA2 is split likewise, with streams 0 to 4 at 56 to 60 and 5 to 7 at 68 to
// 70.
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA1_Stream7_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void FSMC_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void SDIO_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM5_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void SPI3_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void UART4_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void UART5_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM6_DAC_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void TIM7_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA2_Stream0_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA2_Stream1_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA2_Stream2_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA2_Stream3_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA2_Stream4_IRQHandler();
// Interrupt 63, although the name before it is 60: the table holds nullptr for 61 and 62. Without
// those two placeholders this handler would answer interrupt 61, and every later one would be
// misplaced too.
[[gnu::weak, gnu::alias("Default_Handler")]] void CAN2_TX_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void CAN2_RX0_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void CAN2_RX1_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void CAN2_SCE_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void OTG_FS_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA2_Stream5_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA2_Stream6_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void DMA2_Stream7_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void USART6_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void I2C3_EV_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void I2C3_ER_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void OTG_HS_EP1_OUT_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void OTG_HS_EP1_IN_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void OTG_HS_WKUP_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void OTG_HS_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void HASH_RNG_IRQHandler();
[[gnu::weak, gnu::alias("Default_Handler")]] void FPU_IRQHandler();

// Every entry is an address constant, so the table is complete in the image itself: the processor
// reads word 0 and word 1 before any instruction runs.
[[gnu::used, gnu::section(".isr_vector")]] constexpr VectorTable g_pfnVectors = {
    _estack,
    {
        Reset_Handler,       // 1
        NMI_Handler,         // 2
        HardFault_Handler,   // 3
        MemManage_Handler,   // 4
        BusFault_Handler,    // 5
        UsageFault_Handler,  // 6
        nullptr,             // 7, reserved
        nullptr,             // 8, reserved
        nullptr,             // 9, reserved
        nullptr,             // 10, reserved
        SVC_Handler,         // 11
        DebugMon_Handler,    // 12
        nullptr,             // 13, reserved
        PendSV_Handler,      // 14
        SysTick_Handler,     // 15
        // Device interrupt n at exception 16 + n.
        WWDG_IRQHandler,                // 0
        PVD_IRQHandler,                 // 1
        TAMP_STAMP_IRQHandler,          // 2
        RTC_WKUP_IRQHandler,            // 3
        FLASH_IRQHandler,               // 4
        RCC_IRQHandler,                 // 5
        EXTI0_IRQHandler,               // 6
        EXTI1_IRQHandler,               // 7
        EXTI2_IRQHandler,               // 8
        EXTI3_IRQHandler,               // 9
        EXTI4_IRQHandler,               // 10
        DMA1_Stream0_IRQHandler,        // 11
        DMA1_Stream1_IRQHandler,        // 12
        DMA1_Stream2_IRQHandler,        // 13
        DMA1_Stream3_IRQHandler,        // 14
        DMA1_Stream4_IRQHandler,        // 15
        DMA1_Stream5_IRQHandler,        // 16
        DMA1_Stream6_IRQHandler,        // 17
        ADC_IRQHandler,                 // 18
        CAN1_TX_IRQHandler,             // 19
        CAN1_RX0_IRQHandler,            // 20
        CAN1_RX1_IRQHandler,            // 21
        CAN1_SCE_IRQHandler,            // 22
        EXTI9_5_IRQHandler,             // 23
        TIM1_BRK_TIM9_IRQHandler,       // 24
        TIM1_UP_TIM10_IRQHandler,       // 25
        TIM1_TRG_COM_TIM11_IRQHandler,  // 26
        TIM1_CC_IRQHandler,             // 27
        TIM2_IRQHandler,                // 28
        TIM3_IRQHandler,                // 29
        TIM4_IRQHandler,                // 30
        I2C1_EV_IRQHandler,             // 31
        I2C1_ER_IRQHandler,             // 32
        I2C2_EV_IRQHandler,             // 33
        I2C2_ER_IRQHandler,             // 34
        SPI1_IRQHandler,                // 35
        SPI2_IRQHandler,                // 36
        USART1_IRQHandler,              // 37
        USART2_IRQHandler,              // 38
        USART3_IRQHandler,              // 39
        EXTI15_10_IRQHandler,           // 40
        RTC_Alarm_IRQHandler,           // 41
        OTG_FS_WKUP_IRQHandler,         // 42
        TIM8_BRK_TIM12_IRQHandler,      // 43
        TIM8_UP_TIM13_IRQHandler,       // 44
        TIM8_TRG_COM_TIM14_IRQHandler,  // 45
        TIM8_CC_IRQHandler,             // 46
        DMA1_Stream7_IRQHandler,        // 47
        FSMC_IRQHandler,                // 48
        SDIO_IRQHandler,                // 49
        TIM5_IRQHandler,                // 50
        SPI3_IRQHandler,                // 51
        UART4_IRQHandler,               // 52
        UART5_IRQHandler,               // 53
        TIM6_DAC_IRQHandler,            // 54
        TIM7_IRQHandler,                // 55
        DMA2_Stream0_IRQHandler,        // 56
        DMA2_Stream1_IRQHandler,        // 57
        DMA2_Stream2_IRQHandler,        // 58
        DMA2_Stream3_IRQHandler,        // 59
        DMA2_Stream4_IRQHandler,        // 60
        nullptr,                        // 61, reserved
        nullptr,                        // 62, reserved
        CAN2_TX_IRQHandler,             // 63
        CAN2_RX0_IRQHandler,            // 64
        CAN2_RX1_IRQHandler,            // 65
        CAN2_SCE_IRQHandler,            // 66
        OTG_FS_IRQHandler,              // 67
        DMA2_Stream5_IRQHandler,        // 68
        DMA2_Stream6_IRQHandler,        // 69
        DMA2_Stream7_IRQHandler,        // 70
        USART6_IRQHandler,              // 71
        I2C3_EV_IRQHandler,             // 72
        I2C3_ER_IRQHandler,             // 73
        OTG_HS_EP1_OUT_IRQHandler,      // 74
        OTG_HS_EP1_IN_IRQHandler,       // 75
        OTG_HS_WKUP_IRQHandler,         // 76
        OTG_HS_IRQHandler,              // 77
        nullptr,                        // 78, reserved
        nullptr,                        // 79, reserved
        HASH_RNG_IRQHandler,            // 80
        FPU_IRQHandler,                 // 81
    }};
// handler[] starts at exception 1, so its last index is two below the word count: 98 - 2 = 96,
// which is exception 97, interrupt 81. If an entry is left out, the later ones move forward and
// the array ends in nullptr, which fails here. Only the last position is compared; the order
// before it rests on the numbers beside the entries.
static_assert(g_pfnVectors.handler[kVectorTableWords - 2] == FPU_IRQHandler,
              "every position up to the last device interrupt is listed");

}  // extern "C"
