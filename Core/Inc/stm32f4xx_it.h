// The firmware's exception and interrupt handlers. The processor reaches them through the vector
// table only; none takes arguments or returns a value. SysTick, the two button lines and the
// four TIM1 lines all run at preemption priority 0, so none of them preempts another; each makes
// one to four platform calls and never waits.
#pragma once

extern "C" {
// Return at once: nothing in the system raises them.
void NMI_Handler(void);
void SVC_Handler(void);
void DebugMon_Handler(void);
void PendSV_Handler(void);

// Faults end the run: all four are one endless loop (the last three are aliases of the first),
// recording nothing. The separate memory-management, bus and usage faults are never enabled, so
// every fault arrives as a hard fault.
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);

// The 1 ms tick: HAL_IncTick.
void SysTick_Handler(void);

// Buttons: EXTI line 8 (BTN1) and lines 12 ... 15 (BTN5, BTN4, BTN3, BTN2), through the
// platform's dispatch to HAL_GPIO_EXTI_Callback.
void EXTI9_5_IRQHandler(void);
void EXTI15_10_IRQHandler(void);

// TIM1, the button settling timer: every line goes to HAL_TIM_IRQHandler(&htim1), which calls
// HAL_TIM_PeriodElapsedCallback on the update event (the only one enabled).
void TIM1_BRK_TIM9_IRQHandler(void);
void TIM1_UP_TIM10_IRQHandler(void);
void TIM1_TRG_COM_TIM11_IRQHandler(void);
void TIM1_CC_IRQHandler(void);
}
