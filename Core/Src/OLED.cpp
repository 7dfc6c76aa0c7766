// SSD1306 display driver: frame buffer, drawing, text and the I2C link to the controller.
#include "OLED.h"

#include "OLED_circle.h"

OLED_t SSD1306;
std::uint8_t activeDisplayAddress;

namespace {

// The controller's display-RAM layout: 8 pages of 8 rows, one byte per column and page, column 0
// first; bit 0 of a byte is the top row of its page. A set bit is a lit pixel.
constexpr std::uint8_t kRowsPerPage = 8;
constexpr std::uint8_t kPageCount = OLED_HEIGHT / kRowsPerPage;
static_assert(kPageCount * kRowsPerPage == OLED_HEIGHT);
static_assert(kPageCount * OLED_WIDTH == OLED_BUFFER_SIZE);

std::uint8_t OLED_Buffer[OLED_BUFFER_SIZE];

// Control byte in front of the payload of every transaction (SSD1306 datasheet, I2C write mode):
// Co = 0, so only payload bytes follow; D/C# selects command (0) or display-RAM data (1).
constexpr std::uint16_t kControlCommand = 0x00;
constexpr std::uint16_t kControlData = 0x40;

// Commands (SSD1306 datasheet, command table).
constexpr std::uint8_t kSetMemoryAddressingMode = 0x20;  // + 1 argument byte
constexpr std::uint8_t kHorizontalAddressing = 0x00;
constexpr std::uint8_t kSetPageStartAddress = 0xB0;         // + page 0 ... 7 (page addressing)
constexpr std::uint8_t kSetComScanRemapped = 0xC8;          // scan COM[N-1] down to COM0
constexpr std::uint8_t kSetLowerColumnStart = 0x00;         // + low nibble (page addressing)
constexpr std::uint8_t kSetHigherColumnStart = 0x10;        // + high nibble (page addressing)
constexpr std::uint8_t kSetDisplayStartLine = 0x40;         // + line 0 ... 63
constexpr std::uint8_t kSetContrastControlRegister = 0x81;  // + level
constexpr std::uint8_t kSetSegmentRemap127 = 0xA1;          // column address 127 drives SEG0
constexpr std::uint8_t kSetNormalDisplay = 0xA6;            // a set RAM bit is a lit pixel
constexpr std::uint8_t kSetMultiplexRatio = 0xA8;           // + ratio - 1
constexpr std::uint8_t kEntireDisplayFollowsRam = 0xA4;
constexpr std::uint8_t kSetDisplayOffset = 0xD3;    // + vertical shift
constexpr std::uint8_t kSetDisplayClock = 0xD5;     // + oscillator (high) | divide - 1 (low)
constexpr std::uint8_t kSetPrechargePeriod = 0xD9;  // + phase 2 (high) | phase 1 (low)
constexpr std::uint8_t kSetComPins = 0xDA;          // + configuration
constexpr std::uint8_t kSetVcomhDeselect = 0xDB;    // + level
constexpr std::uint8_t kChargePumpSetting = 0x8D;   // + enable
constexpr std::uint8_t kDisplayOff = 0xAE;
constexpr std::uint8_t kDisplayOn = 0xAF;

// Argument bytes of the set-up.
constexpr std::uint8_t kMultiplexRatio64 = OLED_HEIGHT - 1;
static_assert(kMultiplexRatio64 == 0x3F);
constexpr std::uint8_t kClockOscillator15Divide1 = 0xF0;  // fastest oscillator, divide ratio 1
constexpr std::uint8_t kDisplayOffsetNone = 0x00;
constexpr std::uint8_t kPrecharge2And2 = 0x22;      // two display clocks for each phase
constexpr std::uint8_t kComPinsAlternative = 0x12;  // alternative layout, no left/right remap
constexpr std::uint8_t kVcomh077 = 0x20;            // about 0.77 x VCC
constexpr std::uint8_t kChargePumpOn = 0x14;
constexpr std::uint8_t kContrastHighest = 0xFF;

// The controller needs its supply settled before the first command.
constexpr std::uint32_t kPowerUpWaitMs = 100;

OLED_COLOR Opposite(OLED_COLOR color) { return color == Black ? White : Black; }

}  // namespace

// ---- Frame buffer and drawing ---------------------------------------------------------------

void OLED_Fill(OLED_COLOR color) {
  const std::uint8_t value = color == Black ? 0x00 : 0xFF;
  for (std::uint8_t& byte : OLED_Buffer) {
    byte = value;
  }
}

void OLED_DrawPixel(std::uint8_t x, std::uint8_t y, OLED_COLOR color) {
  if (x >= OLED_WIDTH || y >= OLED_HEIGHT) {
    return;
  }
  if (SSD1306.Inverted != 0) {
    color = Opposite(color);
  }
  std::uint8_t& byte = OLED_Buffer[x + (y / kRowsPerPage) * OLED_WIDTH];
  const auto bit = static_cast<std::uint8_t>(1u << (y % kRowsPerPage));
  if (color == White) {
    byte = byte | bit;
  } else {
    byte = byte & static_cast<std::uint8_t>(~bit);
  }
}

void OLED_SetCursor(std::uint8_t x, std::uint8_t y) {
  SSD1306.CurrentX = x;
  SSD1306.CurrentY = y;
}

void OLED_DrawCircle(std::uint8_t par_x, std::uint8_t par_y, std::uint8_t par_r, OLED_COLOR par_color) {
  OLED_WalkCircle(par_x, par_y, par_r,
                  [par_color](std::uint8_t x, std::uint8_t y) { OLED_DrawPixel(x, y, par_color); });
}

// ---- Text ----------------------------------------------------------------------------------------

char OLED_WriteChar(char ch, FontDef Font, OLED_COLOR color) {
  // Character codes are unsigned bytes whatever the signedness of char.
  const auto code = static_cast<std::uint8_t>(ch);
  if (code < kFontFirstCode || code > kFontLastCode) {
    return 0;
  }
  if (SSD1306.CurrentX + Font.FontWidth > OLED_WIDTH) {
    return 0;
  }
  if (SSD1306.CurrentY + Font.FontHeight > OLED_HEIGHT) {
    return 0;
  }

  const std::uint16_t* glyph = Font.data + (code - kFontFirstCode) * Font.FontHeight;
  const OLED_COLOR background = Opposite(color);
  for (std::uint32_t i = 0; i < Font.FontHeight; i++) {
    const std::uint32_t row = glyph[i];
    for (std::uint32_t j = 0; j < Font.FontWidth; j++) {
      const bool ink = ((row >> (15 - j)) & 1u) != 0;
      // The fit tests above keep both sums on the screen.
      OLED_DrawPixel(static_cast<std::uint8_t>(SSD1306.CurrentX + j), static_cast<std::uint8_t>(SSD1306.CurrentY + i),
                     ink ? color : background);
    }
  }

  SSD1306.CurrentX = static_cast<std::uint16_t>(SSD1306.CurrentX + Font.FontWidth);
  return ch;
}

char OLED_WriteString(char* str, FontDef Font, OLED_COLOR color) {
  while (*str != '\0') {
    if (OLED_WriteChar(*str, Font, color) != *str) {
      return *str;
    }
    str++;
  }
  return 0;
}

// ---- Controller link ---------------------------------------------------------------------------
// Every transfer is one blocking memory-style write whose one-byte "memory address" is the
// controller's control byte. A failed transfer is not retried and stops nothing (a missing display
// must not stop the system); it only marks the link, so that the next frame sends the set-up
// commands again before its pages: a command lost during the set-up (the segment remap, the
// charge pump, display on) would otherwise leave the screen mirrored or dark until a reset, and
// a controller that lost its settings gets them back.

void OLED_SelectDisplay(OLED_Display_t display) {
  switch (display) {
    case Display_1: activeDisplayAddress = OLED_I2C_ADDR_1; break;
    case Display_2: activeDisplayAddress = OLED_I2C_ADDR_2; break;
    default: break;
  }
}

void OLED_WriteCommand(std::uint8_t byte) {
  const HAL_StatusTypeDef status = HAL_I2C_Mem_Write(&OLED_I2C_PORT, activeDisplayAddress, kControlCommand,
                                                     I2C_MEMADD_SIZE_8BIT, &byte, 1, HAL_MAX_DELAY);
  if (status != HAL_OK) {
    SSD1306.SetUpPending = 1;
  }
}

void OLED_WriteData(std::uint8_t* buffer, std::size_t buff_size) {
  const HAL_StatusTypeDef status =
      HAL_I2C_Mem_Write(&OLED_I2C_PORT, activeDisplayAddress, kControlData, I2C_MEMADD_SIZE_8BIT, buffer,
                        static_cast<std::uint16_t>(buff_size), HAL_MAX_DELAY);
  if (status != HAL_OK) {
    SSD1306.SetUpPending = 1;
  }
}

void OLED_SetContrast(const std::uint8_t value) {
  OLED_WriteCommand(kSetContrastControlRegister);
  OLED_WriteCommand(value);
}

void OLED_SetDisplayOn(const std::uint8_t on) {
  // The flag records the request, whatever becomes of the transfer.
  if (on != 0) {
    SSD1306.DisplayOn = 1;
    OLED_WriteCommand(kDisplayOn);
  } else {
    SSD1306.DisplayOn = 0;
    OLED_WriteCommand(kDisplayOff);
  }
}

namespace {

// The controller's set-up, display off to display on, one command per transaction. Whatever
// failed before is answered by this sequence, so the mark is cleared first; a failure from here
// on marks the link again.
void SendSetUpCommands() {
  SSD1306.SetUpPending = 0;

  OLED_SetDisplayOn(0);

  OLED_WriteCommand(kSetMemoryAddressingMode);
  OLED_WriteCommand(kHorizontalAddressing);
  OLED_WriteCommand(kSetPageStartAddress + 0);
  OLED_WriteCommand(kSetComScanRemapped);
  OLED_WriteCommand(kSetLowerColumnStart + 0);
  OLED_WriteCommand(kSetHigherColumnStart + 0);
  OLED_WriteCommand(kSetDisplayStartLine + 0);

  OLED_SetContrast(kContrastHighest);

  OLED_WriteCommand(kSetSegmentRemap127);
  OLED_WriteCommand(kSetNormalDisplay);
  OLED_WriteCommand(kSetMultiplexRatio);
  OLED_WriteCommand(kMultiplexRatio64);
  OLED_WriteCommand(kEntireDisplayFollowsRam);
  OLED_WriteCommand(kSetDisplayOffset);
  OLED_WriteCommand(kDisplayOffsetNone);
  OLED_WriteCommand(kSetDisplayClock);
  OLED_WriteCommand(kClockOscillator15Divide1);
  OLED_WriteCommand(kSetPrechargePeriod);
  OLED_WriteCommand(kPrecharge2And2);
  OLED_WriteCommand(kSetComPins);
  OLED_WriteCommand(kComPinsAlternative);
  OLED_WriteCommand(kSetVcomhDeselect);
  OLED_WriteCommand(kVcomh077);
  OLED_WriteCommand(kChargePumpSetting);
  OLED_WriteCommand(kChargePumpOn);

  // On before the frame that follows: it replaces whatever the RAM held at power-up.
  OLED_SetDisplayOn(1);
}

}  // namespace

void OLED_Init() {
  HAL_Delay(kPowerUpWaitMs);

  SendSetUpCommands();

  OLED_Fill(Black);
  OLED_UpdateScreen();

  SSD1306.CurrentX = 0;
  SSD1306.CurrentY = 0;
  SSD1306.Initialized = 1;
}

void OLED_UpdateScreen() {
  if (SSD1306.SetUpPending != 0) {
    SendSetUpCommands();
  }
  for (std::uint8_t page = 0; page < kPageCount; page++) {
    OLED_WriteCommand(static_cast<std::uint8_t>(kSetPageStartAddress + page));
    OLED_WriteCommand(kSetLowerColumnStart + 0);
    OLED_WriteCommand(kSetHigherColumnStart + 0);
    OLED_WriteData(&OLED_Buffer[page * OLED_WIDTH], OLED_WIDTH);
  }
}
