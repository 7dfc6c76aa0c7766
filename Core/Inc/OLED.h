// Driver of the 128 x 64 monochrome OLED module (SSD1306 controller on I2C1).
//
// All drawing goes into a frame buffer in RAM; nothing reaches the display until
// OLED_UpdateScreen sends the whole buffer. Everything here runs in thread mode only (the main
// loop): the buffer, the cursor and the bus are shared without locking, and no function is
// reentrant or may be called from an interrupt handler.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OLED_conf.h"
#include "OLED_fonts.h"
#include "stm32f4xx_hal.h"

// Display geometry. x is the column (0 at the left), y the row (0 at the top), in the order of the
// controller's display RAM.
inline constexpr std::uint8_t OLED_WIDTH = 128;
inline constexpr std::uint8_t OLED_HEIGHT = 64;
inline constexpr std::size_t OLED_BUFFER_SIZE = OLED_WIDTH * OLED_HEIGHT / 8;
static_assert(OLED_BUFFER_SIZE == 1024);

// The display bus handle, defined with the other platform handles by the application (main.h).
extern I2C_HandleTypeDef hi2c1;  // NOLINT(readability-redundant-declaration): so that the driver needs no main.h

enum OLED_COLOR : std::uint8_t {
  Black = 0x00,  // pixel off
  White = 0x01,  // pixel lit
};

enum OLED_Display_t : std::uint8_t {
  Display_1 = 0,  // bus address OLED_I2C_ADDR_1
  Display_2 = 1,  // bus address OLED_I2C_ADDR_2
};

// Driver state. All fields are 0 at reset.
struct OLED_t {
  std::uint16_t CurrentX;     // text cursor column: left edge of the next glyph
  std::uint16_t CurrentY;     // text cursor row: top edge of the next glyph
  std::uint8_t Inverted;      // non-zero: OLED_DrawPixel draws the opposite colour
  std::uint8_t Initialized;   // 1 once OLED_Init has run
  std::uint8_t DisplayOn;     // 1 while the controller is switched on
  std::uint8_t SetUpPending;  // 1 after a failed transfer: the next frame sends the set-up first
};

extern OLED_t SSD1306;

// Bus address (8-bit form) of every transfer; 0 until OLED_SelectDisplay chooses one.
extern std::uint8_t activeDisplayAddress;

// ---- Frame buffer and drawing (no bus traffic) ----------------------------------------------

// Every byte of the frame buffer: 0x00 for Black, 0xFF for any other colour. Ignores Inverted;
// the cursor does not move.
void OLED_Fill(OLED_COLOR color);

// One pixel; points with x >= OLED_WIDTH or y >= OLED_HEIGHT are dropped. With Inverted set,
// Black and White swap. White sets the pixel, every other value clears it.
void OLED_DrawPixel(std::uint8_t x, std::uint8_t y, OLED_COLOR color);

// Puts the text cursor at (x, y) without a range check; a glyph that would not fit there is
// refused by OLED_WriteChar.
void OLED_SetCursor(std::uint8_t x, std::uint8_t y);

// One-pixel circle outline of radius par_r round (par_x, par_y). Nothing at all is drawn when the
// centre is off the screen; points of the outline beyond an edge are dropped one by one (their
// coordinates wrap modulo 256 into the dropped range for radii up to 128). Does not move the
// cursor.
void OLED_DrawCircle(std::uint8_t par_x, std::uint8_t par_y, std::uint8_t par_r, OLED_COLOR par_color);

// ---- Text --------------------------------------------------------------------------------------

// Draws one glyph at the cursor, opaque: ink pixels in `color`, the rest of the cell in the
// opposite colour. Returns ch and advances CurrentX by the font width; returns 0 and changes
// nothing when ch is outside 32 ... 126 (as an unsigned byte) or the cell would not fit on the
// screen. There is no line wrap.
char OLED_WriteChar(char ch, FontDef Font, OLED_COLOR color);

// Draws the NUL-terminated string (read only) glyph by glyph. Returns 0 when all of it was drawn,
// else the first character that was refused; the characters before it stay drawn.
char OLED_WriteString(char* str, FontDef Font, OLED_COLOR color);

// ---- Controller link (blocking transfers on OLED_I2C_PORT) -------------------------------------
// A transfer that fails is neither reported nor retried; it sets SetUpPending, and the next
// OLED_UpdateScreen sends the set-up commands again (without the power-up wait) before the frame,
// at every frame until a set-up and its frame went through. Without a failure the bus sees the
// set-up once, from OLED_Init.

// Display_1 or Display_2 selects the bus address of every later transfer; any other value keeps
// the one in use. Sends nothing.
void OLED_SelectDisplay(OLED_Display_t display);

// One command transaction: control byte 0x00, then `byte`.
void OLED_WriteCommand(std::uint8_t byte);

// One data transaction: control byte 0x40, then buff_size (at most 65535) bytes of display RAM.
void OLED_WriteData(std::uint8_t* buffer, std::size_t buff_size);

// Controller set-up: a 100 ms wait, the set-up commands, display on, then a cleared frame (which
// sends the set-up again first if a command of it failed). Leaves the cursor at (0, 0) and
// Initialized 1. Needs an initialised I2C1 and a selected display.
void OLED_Init();

// Sends the whole frame buffer, page by page, after the set-up commands when SetUpPending is set;
// the buffer itself is left as it was.
void OLED_UpdateScreen();

// Contrast level 0 ... 255, higher is brighter.
void OLED_SetContrast(std::uint8_t value);

// Non-zero switches the display on, 0 puts the controller to sleep; DisplayOn records it.
void OLED_SetDisplayOn(std::uint8_t on);
