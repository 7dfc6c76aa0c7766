// Register accesses spelled as the platform drivers spell them, compiled for the chip: the check
// (check_register_access.cmake) reads their disassembly. Each must be exactly the loads and
// stores it spells, at the register's address, with nothing added by the register word type.
#include <cstdint>

#include "stm32f4xx_hal.h"

// One store of zero to TIM1 SR, no load of the register.
extern "C" void probe_write() { TIM1->SR = 0; }

// A read-modify-write spelled out: one load, one store.
extern "C" void probe_read_modify_write() {
  const std::uint32_t cr1 = TIM1->CR1;
  TIM1->CR1 = cr1 | TIM_CR1_CEN;
}

// Two reads of a volatile register stay two loads.
extern "C" std::uint32_t probe_read_twice() { return TIM1->CNT + TIM1->CNT; }
