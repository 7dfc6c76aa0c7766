/*
 * Stands in for the platform below the display driver: I2C writes are sorted into page selections
 * and page data, and the data is gathered in a frame buffer that the preview reads.
 */
#include "preview_platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "stm32f4xx_hal.h"
#include "text_format.h"

I2C_HandleTypeDef hi2c1;

namespace font_preview {
namespace {

constexpr std::uint8_t kSetPageStartAddress = 0xB0;  // SSD1306 page addressing, page 0 ... 7
constexpr std::uint16_t kControlData = 0x40;

std::array<std::uint8_t, 1024> frame{};
std::uint32_t page = 0;
bool format_fails = false;

}  // namespace

const std::array<std::uint8_t, 1024>& last_frame() { return frame; }
void set_format_failure(bool fail) { format_fails = fail; }

}  // namespace font_preview

// The driver selects a page with a one-byte command, then sends the page's 128 bytes.
HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef*, std::uint16_t, std::uint16_t MemAddress, std::uint16_t,
                                    std::uint8_t* pData, std::uint16_t Size, std::uint32_t) {
  using namespace font_preview;
  // The mask drops the page number: 0xB3 & 0xF8 is 0xB0, and the low bits give page 3, bytes 384
  // ... 511. A page is at most 7, so the copy below stays within the 1024 bytes.
  if (MemAddress != kControlData && Size == 1 && (pData[0] & 0xF8) == kSetPageStartAddress) {
    page = pData[0] & 0x07u;
  } else if (MemAddress == kControlData && Size == 128) {
    std::memcpy(frame.data() + 128 * page, pData, 128);
  }
  return HAL_OK;
}

// There is no hardware to wait for, so delays end at once.
void HAL_Delay(std::uint32_t) {}

int FormatText(char* buffer, std::size_t size, const char* format, ...) {
  if (font_preview::format_fails) {
    return -1;
  }
  std::va_list args;
  va_start(args, format);
  const int ret = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return ret;
}
