// The firmware's system globals, for tests that run the platform drivers without the firmware.
#include <cstdint>

// The declarations give the tables external linkage (a const object alone would be internal).
#include "system_stm32f4xx.h"

extern "C" {
std::uint32_t SystemCoreClock = 16'000'000u;
const std::uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
const std::uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};
}
