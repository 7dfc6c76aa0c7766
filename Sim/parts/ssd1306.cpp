#include "Sim/parts/ssd1306.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

namespace sim {

namespace {

// Control byte after the address: Co (bit 7) says whether only one byte follows before the next
// control byte; D/C# (bit 6) says whether the bytes are commands or RAM data; bits 5:0 are 0.
constexpr std::uint8_t kControlCo = 1u << 7;
constexpr std::uint8_t kControlData = 1u << 6;
constexpr std::uint8_t kControlReservedBits = 0x3F;

// DAh argument bits: A[4] alternative COM pin configuration, A[5] COM left/right remap.
constexpr std::uint8_t kComPinsAlternative = 1u << 4;
constexpr std::uint8_t kComPinsLeftRight = 1u << 5;

// 8Dh argument bit A[2]: charge pump enabled (14h on, 10h off).
constexpr std::uint8_t kChargePumpEnable = 1u << 2;

// Argument bytes a command takes after its first byte; -1 for a byte the controller does not know.
int argument_count(std::uint8_t command) {
  if (command <= 0x1F || (command >= 0x40 && command <= 0x7F) || (command >= 0xB0 && command <= 0xB7)) {
    return 0;  // column start nibbles, start line, page start
  }
  // The commands by their argument count, as a table.
  // clang-format off
  switch (command) {
    case 0x2E: case 0x2F:                          // scroll off / on
    case 0xA0: case 0xA1:                          // segment remap
    case 0xA4: case 0xA5: case 0xA6: case 0xA7:    // entire display on, inverse
    case 0xAE: case 0xAF:                          // display off / on
    case 0xC0: case 0xC8:                          // COM scan direction
    case 0xE3:                                     // NOP
      return 0;
    case 0x20: case 0x81: case 0x8D: case 0xA8:
    case 0xD3: case 0xD5: case 0xD9: case 0xDA: case 0xDB:
      return 1;
    case 0x21: case 0x22: case 0xA3:
      return 2;
    case 0x29: case 0x2A:
      return 5;
    case 0x26: case 0x27:
      return 6;
    default:
      return -1;
  }
  // clang-format on
}

// glass() moves eight RAM bytes and eight pixels at a time as one word.
static_assert(std::endian::native == std::endian::little, "glass() reads RAM bytes as little-endian words");
static_assert(sizeof(bool) == 1, "glass() writes a pixel as a byte of 0 or 1");

// The bytes of `v` in the opposite order (byte 0 of the result is byte 7 of `v`).
std::uint64_t byte_reversed(std::uint64_t v) { return __builtin_bswap64(v); }

std::string hex(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

}  // namespace

Ssd1306::Ssd1306(AddressPin pin) : address7_(kAddressPinLow) { set_address_pin(pin); }

bool Ssd1306::i2c_address(std::uint8_t address7, bool read) {
  if (selected_) {
    end_transaction();  // a repeated START ends the transaction with this device
  }
  if (!responding_ || read || address7 != address7_) {
    return false;
  }
  selected_ = true;
  expect_ = Expect::Control;
  wrote_last_byte_ = false;
  return true;
}

bool Ssd1306::i2c_write(std::uint8_t byte) {
  if (!selected_ || !responding_) {
    return false;
  }
  if (expect_ == Expect::Data) [[likely]] {  // the bytes of a frame, first
    data_byte(byte);
    return true;
  }
  switch (expect_) {
    case Expect::Control:
      if ((byte & kControlReservedBits) != 0) {
        warn_control_byte(byte);
      }
      if ((byte & kControlCo) != 0) {
        expect_ = (byte & kControlData) != 0 ? Expect::OneData : Expect::OneCommand;
      } else {
        expect_ = (byte & kControlData) != 0 ? Expect::Data : Expect::Commands;
      }
      break;
    case Expect::OneCommand:
      command_byte(byte);
      expect_ = Expect::Control;
      break;
    case Expect::OneData:
      data_byte(byte);
      expect_ = Expect::Control;
      break;
    case Expect::Commands: command_byte(byte); break;
    case Expect::Data: data_byte(byte); break;
  }
  return true;
}

void Ssd1306::i2c_stop() {
  if (selected_) {
    end_transaction();
  }
}

void Ssd1306::end_transaction() {
  selected_ = false;
  expect_ = Expect::Control;
  if (wrote_last_byte_) {
    wrote_last_byte_ = false;
    ++frames_;
    if (on_frame) {
      on_frame(*this);
    }
  }
}

void Ssd1306::command_byte(std::uint8_t byte) {
  if (arguments_needed_ > 0) {
    arguments_[arguments_received_++] = byte;
    if (arguments_received_ == arguments_needed_) {
      arguments_needed_ = 0;
      execute(pending_command_);
    }
    return;
  }
  const int count = argument_count(byte);
  if (count < 0) {
    unknown_commands_.push_back(byte);
    warn("unknown command " + hex(byte) + " ignored");
    return;
  }
  pending_command_ = byte;
  arguments_received_ = 0;
  if (count == 0) {
    execute(byte);
  } else {
    arguments_needed_ = static_cast<std::size_t>(count);
  }
}

Ssd1306::PictureRegisters Ssd1306::picture_registers() const {
  const Registers& r = regs_;
  return PictureRegisters{r.display_on,      r.charge_pump_on,    r.entire_display_on, r.inverse,
                          r.segment_remap,   r.com_scan_reversed, r.contrast,          r.start_line,
                          r.multiplex_ratio, r.display_offset,    r.com_pins};
}

void Ssd1306::execute(std::uint8_t command) {
  const PictureRegisters before = picture_registers();
  execute_command(command);
  if (!(picture_registers() == before)) ++picture_version_;
}

void Ssd1306::execute_command(std::uint8_t command) {
  const auto& a = arguments_;
  Registers& r = regs_;
  if (command <= 0x0F) {  // lower nibble of the column start (page mode), and the pointer
    r.page_mode_column = static_cast<std::uint8_t>((r.page_mode_column & 0xF0) | command);
    r.column = r.page_mode_column;
    return;
  }
  if (command <= 0x1F) {  // higher nibble; 0 to 7 address the 128 columns
    std::uint8_t high = command & 0x0F;
    if (high > 7) {
      warn("column start higher nibble " + hex(command) + " beyond column 127, taken modulo 8");
      high = high & 0x07;
    }
    r.page_mode_column = static_cast<std::uint8_t>((high << 4) | (r.page_mode_column & 0x0F));
    r.column = r.page_mode_column;
    return;
  }
  if (command >= 0x40 && command <= 0x7F) {
    r.start_line = command & 0x3F;
    return;
  }
  if (command >= 0xB0 && command <= 0xB7) {
    r.page = command & 0x07;
    return;
  }
  switch (command) {
    case 0x81:
      if (a[0] != r.contrast) {
        r.contrast = a[0];
        if (on_state_change) {
          on_state_change(*this, Setting::Contrast);
        }
      }
      return;
    case 0xA4:
    case 0xA5: set_flag(r.entire_display_on, command == 0xA5, Setting::EntireDisplayOn); return;
    case 0xA6:
    case 0xA7: set_flag(r.inverse, command == 0xA7, Setting::Inverse); return;
    case 0xAE:
    case 0xAF: set_flag(r.display_on, command == 0xAF, Setting::DisplayOn); return;
    case 0x8D:
      if ((a[0] & ~kChargePumpEnable) != 0x10) {
        warn("charge pump setting " + hex(a[0]) + " is neither 0x14 nor 0x10");
      }
      set_flag(r.charge_pump_on, (a[0] & kChargePumpEnable) != 0, Setting::ChargePump);
      return;

    case 0x20:
      if ((a[0] & 0x03) == 0x03) {
        warn("addressing mode " + hex(a[0]) + " is invalid, mode kept");
      } else {
        r.addressing_mode = static_cast<AddressingMode>(a[0] & 0x03);
      }
      return;
    case 0x21:
      if (a[0] >= kColumns || a[1] >= kColumns) {
        warn("column window " + hex(a[0]) + ".." + hex(a[1]) + " beyond column 127, taken modulo 128");
      }
      r.column_start = a[0] & 0x7F;
      r.column_end = a[1] & 0x7F;
      r.column = r.column_start;
      return;
    case 0x22:
      if (a[0] >= kPages || a[1] >= kPages) {
        warn("page window " + hex(a[0]) + ".." + hex(a[1]) + " beyond page 7, taken modulo 8");
      }
      r.page_start = a[0] & 0x07;
      r.page_end = a[1] & 0x07;
      r.page = r.page_start;
      return;

    case 0xA0:
    case 0xA1: r.segment_remap = command == 0xA1; return;
    case 0xA8:
      if ((a[0] & 0x3F) < 15) {
        warn("multiplex ratio " + hex(a[0]) + " below 15 is invalid, ratio kept");
      } else {
        r.multiplex_ratio = static_cast<std::uint8_t>((a[0] & 0x3F) + 1);
      }
      return;
    case 0xC0:
    case 0xC8: r.com_scan_reversed = command == 0xC8; return;
    case 0xD3: r.display_offset = a[0] & 0x3F; return;
    case 0xDA: r.com_pins = a[0]; return;

    case 0xD5: r.clock = a[0]; return;
    case 0xD9: r.precharge = a[0]; return;
    case 0xDB: r.vcomh = a[0]; return;
    case 0xE3: return;

    case 0x26:
    case 0x27:
    case 0x29:
    case 0x2A:
      // The scroll must be off (2Eh) before its set-up changes.
      if (r.scroll_active) {
        warn("scroll set-up " + hex(command) + " while scrolling is active");
      }
      // Arguments: A dummy, B start page, C interval, D end page, then E the vertical offset
      // (29h/2Ah) or dummies (26h/27h).
      r.scroll.command = command;
      r.scroll.start_page = a[1] & 0x07;
      r.scroll.interval = a[2] & 0x07;
      r.scroll.end_page = a[3] & 0x07;
      r.scroll.vertical_offset = command >= 0x29 ? a[4] & 0x3F : 0;
      if (r.scroll.end_page < r.scroll.start_page) {
        warn("scroll end page below start page");
      }
      return;
    case 0x2E: r.scroll_active = false; return;
    case 0x2F:
      if (r.scroll.command == 0) {
        warn("scroll activated without a scroll set-up");
      }
      r.scroll_active = true;
      return;
    case 0xA3:
      r.scroll_fixed_rows = a[0] & 0x3F;
      r.scroll_area_rows = a[1] & 0x7F;
      return;
    default: return;  // argument_count() lets only the commands above through
  }
}

void Ssd1306::data_byte(std::uint8_t byte) {
  if (arguments_needed_ > 0 || regs_.scroll_active) [[unlikely]] {
    warn_about_data();
  }
  Registers& r = regs_;
  const std::size_t segment = r.segment_remap ? kColumns - 1u - r.column : r.column;
  std::uint8_t& cell = gddram_[r.page][segment];
  if (cell != byte) {
    cell = byte;
    ++picture_version_;
  }
  if (r.page == kPages - 1 && r.column == kColumns - 1) {
    wrote_last_byte_ = true;
  }
  // The common steps of advance_pointer(), inline: the next column in page mode, and in
  // horizontal mode before the window's last column.
  if (r.addressing_mode == AddressingMode::Page ||
      (r.addressing_mode == AddressingMode::Horizontal && r.column != r.column_end)) {
    r.column = static_cast<std::uint8_t>((r.column + 1) & 0x7F);
    return;
  }
  advance_pointer();
}

void Ssd1306::warn_control_byte(std::uint8_t byte) { warn("control byte " + hex(byte) + " has bits 5:0 set"); }

void Ssd1306::warn_about_data() {
  if (arguments_needed_ > 0) {
    warn("RAM data while command " + hex(pending_command_) + " awaits its arguments");
  }
  if (regs_.scroll_active) {
    warn("RAM written while scrolling is active");
  }
}

// The pointer steps after every RAM byte. Horizontal and vertical mode wrap inside the window of
// 21h/22h, comparing with its end (a pointer that 00h-1Fh/B0h-B7h put outside the window runs on
// to the end of RAM, wraps to 0 and meets the window there). Page mode ignores the window: the
// column wraps from 127 to 0 in the same page.
void Ssd1306::advance_pointer() {
  Registers& r = regs_;
  const auto next_column = [&r] { return static_cast<std::uint8_t>((r.column + 1) & 0x7F); };
  const auto next_page = [&r] { return static_cast<std::uint8_t>((r.page + 1) & 0x07); };
  switch (r.addressing_mode) {
    case AddressingMode::Page: r.column = next_column(); return;
    case AddressingMode::Horizontal:
      if (r.column != r.column_end) {
        r.column = next_column();
        return;
      }
      r.column = r.column_start;
      r.page = r.page == r.page_end ? r.page_start : next_page();
      return;
    case AddressingMode::Vertical:
      if (r.page != r.page_end) {
        r.page = next_page();
        return;
      }
      r.page = r.page_start;
      r.column = r.column == r.column_end ? r.column_start : next_column();
      return;
  }
}

// NOLINTNEXTLINE(readability-make-member-function-const): `field` is one of this model's own flags
void Ssd1306::set_flag(bool& field, bool value, Setting setting) {
  if (field == value) {
    return;
  }
  field = value;
  if (on_state_change) {
    on_state_change(*this, setting);
  }
}

void Ssd1306::warn(std::string text) {
  warnings_.push_back(std::move(text));
  if (on_warning) {
    on_warning(*this, warnings_.back());
  }
}

void Ssd1306::reset() {
  selected_ = false;
  expect_ = Expect::Control;
  wrote_last_byte_ = false;
  pending_command_ = 0;
  arguments_needed_ = 0;
  arguments_received_ = 0;
  regs_ = Registers{};
  for (auto& page : gddram_) {
    page.fill(0);
  }
  unknown_commands_.clear();
  warnings_.clear();
  frames_ = 0;
  ++picture_version_;
}

void Ssd1306::randomise_ram(std::uint32_t seed) {
  std::mt19937 generator(seed);
  for (auto& page : gddram_) {
    for (auto& byte : page) {
      byte = static_cast<std::uint8_t>(generator() & 0xFF);
    }
  }
  ++picture_version_;
}

std::array<std::uint8_t, Ssd1306::kRamBytes> Ssd1306::ram() const {
  const bool remap = picture_registers().segment_remap;
  std::array<std::uint8_t, kRamBytes> bytes{};
  for (int page = 0; page < kPages; ++page) {
    for (int column = 0; column < kColumns; ++column) {
      const int segment = remap ? kColumns - 1 - column : column;
      bytes[static_cast<std::size_t>(page * kColumns + column)] =
          gddram_[static_cast<std::size_t>(page)][static_cast<std::size_t>(segment)];
    }
  }
  return bytes;
}

bool Ssd1306::ram_pixel(int column, int row) const {
  if (column < 0 || column >= kColumns || row < 0 || row >= kRows) {
    return false;
  }
  const int segment = regs_.segment_remap ? kColumns - 1 - column : column;
  const std::uint8_t byte = gddram_[static_cast<std::size_t>(row / 8)][static_cast<std::size_t>(segment)];
  return ((byte >> (row % 8)) & 1u) != 0;
}

// How the module shows the controller's outputs:
// - Segments: SEG127 is at the left edge, so with A1h (column address 0 on SEG127) column 0 is
//   at the left.
// - COM lines: the panel is wired for the alternative COM pin configuration (DAh 12h) with COM63
//   at the top edge and COM0 at the bottom, so with C8h (scan from COM[N-1] down to COM0) RAM row
//   0 is at the top. The sequential configuration interleaves the two halves of the COM pins on
//   this panel; the left/right remap swaps the two sides.
// - A COM pin j shows scan row q = (j + display offset) mod 64 when q is below the multiplex ratio
//   N (dark otherwise); scan row q shows RAM row (start line + q) mod 64 with C0h, and
//   (start line + N - 1 - q) mod 64 with C8h.
// - A5h lights every scanned row regardless of RAM and of A7h; A7h inverts the RAM bits.
Ssd1306::Glass Ssd1306::glass() const {
  const PictureRegisters r = picture_registers();  // what the picture depends on, besides RAM
  Glass glass;
  glass.powered = r.display_on && r.charge_pump_on;
  glass.brightness = r.contrast;
  if (!glass.powered) {
    return glass;
  }
  const bool alternative = (r.com_pins & kComPinsAlternative) != 0;
  const bool left_right = (r.com_pins & kComPinsLeftRight) != 0;
  for (int y = 0; y < Glass::kHeight; ++y) {
    const int wire = kRows - 1 - y;  // the panel's row counted from the bottom edge
    int pin = 0;
    if (alternative) {
      pin = left_right ? wire ^ 1 : wire;
    } else {
      const bool first_half = ((wire % 2) == 0) != left_right;
      pin = wire / 2 + (first_half ? 0 : kRows / 2);
    }
    const int scan_row = (pin + r.display_offset) % kRows;
    if (scan_row >= r.multiplex_ratio) {
      continue;  // COM line not scanned: dark
    }
    bool* row = glass.pixels.data() + static_cast<std::size_t>(y) * Glass::kWidth;
    if (r.entire_display_on) {
      std::fill(row, row + Glass::kWidth, true);
      continue;
    }
    const int row_from_start = r.com_scan_reversed ? r.multiplex_ratio - 1 - scan_row : scan_row;
    const int ram_row = (r.start_line + row_from_start) % kRows;
    const auto& page = gddram_[static_cast<std::size_t>(ram_row / 8)];
    const unsigned shift = static_cast<unsigned>(ram_row % 8);
    // Eight pixels at a time: x from the left is SEG127 - x, so the eight segments below an
    // 8-aligned x, byte-reversed, give x ... x + 7; bit `shift` of each byte is its pixel (0 or 1,
    // what a bool holds), inverted with A7h.
    constexpr std::uint64_t kLowBits = 0x0101'0101'0101'0101u;
    const std::uint64_t flip = r.inverse ? kLowBits : 0u;
    for (int x = 0; x < Glass::kWidth; x += 8) {
      std::uint64_t segments = 0;
      std::memcpy(&segments, &page[static_cast<std::size_t>(kColumns - 8 - x)], 8);
      const std::uint64_t pixels = ((byte_reversed(segments) >> shift) & kLowBits) ^ flip;
      std::memcpy(row + x, &pixels, 8);
    }
  }
  return glass;
}

}  // namespace sim
