// Display driver configuration: which fonts are built, which I2C handle carries the display and
// the bus addresses of the two displays the driver can talk to.
#pragma once

#include <cstdint>

// Builds the 11x18 font (the only font this system uses) into the firmware.
#define OLED_INCLUDE_FONT_11x18

// Every display transfer goes through this handle (I2C1, set up by MX_I2C1_Init).
#define OLED_I2C_PORT hi2c1

// Bus addresses in the 8-bit form HAL_I2C_Mem_Write takes: the controller's 7-bit address
// (0x3C, or 0x3D with its SA0 pin high) shifted left by one, R/W bit 0.
inline constexpr std::uint8_t OLED_I2C_ADDR_1 = 0x3C << 1;
inline constexpr std::uint8_t OLED_I2C_ADDR_2 = 0x3D << 1;
static_assert(OLED_I2C_ADDR_1 == 0x78 && OLED_I2C_ADDR_2 == 0x7A);
