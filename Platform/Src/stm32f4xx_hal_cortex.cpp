// NVIC and SysTick services. Priorities are encoded in the upper __NVIC_PRIO_BITS of each 8-bit
// priority field, split into preemption and subpriority by AIRCR.PRIGROUP.
#include "stm32f4xx_hal.h"

#include "platform_port.h"

namespace {

using platform::nvic_ipr_index;
using platform::nvic_ipr_shift;
using platform::scb_shpr_index;
using platform::scb_shpr_shift;

constexpr std::uint32_t kAircrVectKey = 0x05FAu << SCB_AIRCR_VECTKEY_Pos;  // a write without it is ignored
constexpr std::uint32_t kAircrKeyMask = SCB_AIRCR_VECTKEY_Msk;

// Writes the implemented priority bits of an exception: an IPR byte for a device interrupt, an
// SHPR byte for a configurable system exception (IRQn -12 .. -1 = exceptions 4 .. 15).
void set_priority_bits(IRQn_Type irq, std::uint32_t priority) {
  const std::uint32_t field_mask = ((1u << __NVIC_PRIO_BITS) - 1u);
  if (irq >= 0) {
    const auto n = static_cast<std::uint32_t>(irq);
    const std::uint32_t shift = nvic_ipr_shift(n);
    const std::uint32_t word = NVIC->IPR[nvic_ipr_index(n)];
    NVIC->IPR[nvic_ipr_index(n)] = (word & ~(field_mask << shift)) | ((priority & field_mask) << shift);
  } else {
    const auto exception = static_cast<std::uint32_t>(irq + 16);
    const std::uint32_t shift = scb_shpr_shift(exception);
    const std::uint32_t word = SCB->SHPR[scb_shpr_index(exception)];
    SCB->SHPR[scb_shpr_index(exception)] = (word & ~(field_mask << shift)) | ((priority & field_mask) << shift);
  }
}

std::uint32_t priority_bits(IRQn_Type irq) {
  const std::uint32_t field_mask = ((1u << __NVIC_PRIO_BITS) - 1u);
  if (irq >= 0) {
    const auto n = static_cast<std::uint32_t>(irq);
    return (NVIC->IPR[nvic_ipr_index(n)] >> nvic_ipr_shift(n)) & field_mask;
  }
  const auto exception = static_cast<std::uint32_t>(irq + 16);
  return (SCB->SHPR[scb_shpr_index(exception)] >> scb_shpr_shift(exception)) & field_mask;
}

// Bits of the 4-bit priority that are preemption and subpriority under grouping `group`
// (the AIRCR.PRIGROUP value: 3 gives 4 + 0, 7 gives 0 + 4).
std::uint32_t preempt_bits(std::uint32_t group) {
  return (7u - group) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : 7u - group;
}
std::uint32_t sub_bits(std::uint32_t group) {
  return (group + __NVIC_PRIO_BITS) < 7u ? 0u : group - 7u + __NVIC_PRIO_BITS;
}

std::uint32_t irq_bit(IRQn_Type irq) { return 1u << (static_cast<std::uint32_t>(irq) & 31u); }
std::uint32_t irq_word(IRQn_Type irq) { return static_cast<std::uint32_t>(irq) >> 5; }

}  // namespace

extern "C" {

void HAL_NVIC_SetPriorityGrouping(std::uint32_t PriorityGroup) {
  const std::uint32_t aircr = SCB->AIRCR;
  // VECTKEY must accompany every write, or the core ignores it.
  SCB->AIRCR = (aircr & ~(kAircrKeyMask | SCB_AIRCR_PRIGROUP_Msk)) | kAircrVectKey |
               ((PriorityGroup & 7u) << SCB_AIRCR_PRIGROUP_Pos);
}

std::uint32_t HAL_NVIC_GetPriorityGrouping(void) {
  return (SCB->AIRCR & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, std::uint32_t PreemptPriority, std::uint32_t SubPriority) {
  const std::uint32_t group = HAL_NVIC_GetPriorityGrouping();
  const std::uint32_t sub = sub_bits(group);
  const std::uint32_t encoded =
      ((PreemptPriority & ((1u << preempt_bits(group)) - 1u)) << sub) | (SubPriority & ((1u << sub) - 1u));
  set_priority_bits(IRQn, encoded);
}

void HAL_NVIC_GetPriority(IRQn_Type IRQn, std::uint32_t PriorityGroup, std::uint32_t* pPreemptPriority,
                          std::uint32_t* pSubPriority) {
  const std::uint32_t encoded = priority_bits(IRQn);
  const std::uint32_t sub = sub_bits(PriorityGroup & 7u);
  *pPreemptPriority = (encoded >> sub) & ((1u << preempt_bits(PriorityGroup & 7u)) - 1u);
  *pSubPriority = encoded & ((1u << sub) - 1u);
}

void HAL_NVIC_SystemReset(void) {
  const std::uint32_t aircr = SCB->AIRCR;
  SCB->AIRCR = (aircr & SCB_AIRCR_PRIGROUP_Msk) | kAircrVectKey | SCB_AIRCR_SYSRESETREQ;
  for (;;) platform::idle_hint();  // the reset takes the core away from here
}

void HAL_NVIC_EnableIRQ(IRQn_Type IRQn) {
  if (IRQn >= 0) NVIC->ISER[irq_word(IRQn)] = irq_bit(IRQn);
}

void HAL_NVIC_DisableIRQ(IRQn_Type IRQn) {
  if (IRQn >= 0) NVIC->ICER[irq_word(IRQn)] = irq_bit(IRQn);
}

void HAL_NVIC_SetPendingIRQ(IRQn_Type IRQn) {
  if (IRQn >= 0) NVIC->ISPR[irq_word(IRQn)] = irq_bit(IRQn);
}

void HAL_NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
  if (IRQn >= 0) NVIC->ICPR[irq_word(IRQn)] = irq_bit(IRQn);
}

std::uint32_t HAL_NVIC_GetPendingIRQ(IRQn_Type IRQn) {
  if (IRQn < 0) return 0u;
  return (NVIC->ISPR[irq_word(IRQn)] & irq_bit(IRQn)) != 0u ? 1u : 0u;
}

std::uint32_t HAL_NVIC_GetActive(IRQn_Type IRQn) {
  if (IRQn < 0) return 0u;
  return (NVIC->IABR[irq_word(IRQn)] & irq_bit(IRQn)) != 0u ? 1u : 0u;
}

std::uint32_t HAL_SYSTICK_Config(std::uint32_t TicksNumb) {
  if (TicksNumb == 0u || TicksNumb - 1u > SysTick_LOAD_RELOAD_Msk) return 1u;
  SysTick->LOAD = TicksNumb - 1u;
  HAL_NVIC_SetPriority(SysTick_IRQn, (1u << __NVIC_PRIO_BITS) - 1u, 0u);  // lowest until told
  SysTick->VAL = 0u;  // clears the counter: the next count loads LOAD
  SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
  return 0u;
}

void HAL_SYSTICK_CLKSourceConfig(std::uint32_t CLKSource) {
  const std::uint32_t ctrl = SysTick->CTRL;
  SysTick->CTRL = (ctrl & ~SysTick_CTRL_CLKSOURCE) | (CLKSource & SysTick_CTRL_CLKSOURCE);
}

void HAL_SYSTICK_IRQHandler(void) { HAL_SYSTICK_Callback(); }

__attribute__((weak)) void HAL_SYSTICK_Callback(void) {}

}  // extern "C"
