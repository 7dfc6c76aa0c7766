// Platform API: Cortex-M4 interrupt controller (NVIC) and SysTick.
#pragma once

#include <cstdint>

#include "stm32f4xx_hal_def.h"

// Priority groupings as SCB_AIRCR PRIGROUP values: GROUP_n gives n preemption bits and 4 - n
// subpriority bits of the 4 implemented (__NVIC_PRIO_BITS).
inline constexpr std::uint32_t NVIC_PRIORITYGROUP_0 = 0x7u;  // 0 preemption bits, 4 subpriority
inline constexpr std::uint32_t NVIC_PRIORITYGROUP_1 = 0x6u;
inline constexpr std::uint32_t NVIC_PRIORITYGROUP_2 = 0x5u;
inline constexpr std::uint32_t NVIC_PRIORITYGROUP_3 = 0x4u;
inline constexpr std::uint32_t NVIC_PRIORITYGROUP_4 = 0x3u;  // 4 preemption bits, 0 subpriority
static_assert(7u - NVIC_PRIORITYGROUP_4 == __NVIC_PRIO_BITS);

// SysTick clock source (SysTick_CTRL CLKSOURCE).
inline constexpr std::uint32_t SYSTICK_CLKSOURCE_HCLK_DIV8 = 0u;
inline constexpr std::uint32_t SYSTICK_CLKSOURCE_HCLK = SysTick_CTRL_CLKSOURCE;

extern "C" {

// Writes AIRCR PRIGROUP (with VECTKEY); PriorityGroup is one of NVIC_PRIORITYGROUP_0..4.
void HAL_NVIC_SetPriorityGrouping(std::uint32_t PriorityGroup);
std::uint32_t HAL_NVIC_GetPriorityGrouping(void);
// Encodes preemption and subpriority under the current grouping into the line's priority (a
// device line in NVIC IPR, a system exception in SCB SHPR). Values beyond their field are
// truncated to it.
void HAL_NVIC_SetPriority(IRQn_Type IRQn, std::uint32_t PreemptPriority, std::uint32_t SubPriority);
void HAL_NVIC_GetPriority(IRQn_Type IRQn, std::uint32_t PriorityGroup, std::uint32_t* pPreemptPriority,
                          std::uint32_t* pSubPriority);
// Device lines only (IRQn >= 0).
void HAL_NVIC_EnableIRQ(IRQn_Type IRQn);
void HAL_NVIC_DisableIRQ(IRQn_Type IRQn);
void HAL_NVIC_SetPendingIRQ(IRQn_Type IRQn);
std::uint32_t HAL_NVIC_GetPendingIRQ(IRQn_Type IRQn);  // 1 if pending
void HAL_NVIC_ClearPendingIRQ(IRQn_Type IRQn);
std::uint32_t HAL_NVIC_GetActive(IRQn_Type IRQn);  // 1 if active
void HAL_NVIC_SystemReset(void);

// Starts SysTick with an interrupt every TicksNumb core clocks (LOAD = TicksNumb - 1) from the
// processor clock, SysTick priority lowest (15). Returns 0 on success, 1 if TicksNumb - 1 does not
// fit in 24 bits.
std::uint32_t HAL_SYSTICK_Config(std::uint32_t TicksNumb);
void HAL_SYSTICK_CLKSourceConfig(std::uint32_t CLKSource);
void HAL_SYSTICK_IRQHandler(void);
void HAL_SYSTICK_Callback(void);

}  // extern "C"
