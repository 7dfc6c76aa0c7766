// Handler names of the STM32F405's 98 vector-table positions, for events and traces.
#pragma once

#include <string_view>

namespace sim {

// "SysTick_Handler", "EXTI15_10_IRQHandler", ...; "Reserved" for unused positions.
std::string_view exception_name(int exception);

}  // namespace sim
