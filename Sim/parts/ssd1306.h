// The display module of the board: an SSD1306 OLED controller on the I2C bus driving a 128 x 64
// panel. The model decodes the controller's control bytes and commands, keeps its display RAM
// (GDDRAM) and renders the glass as the user sees it on this module.
//
// The face the bus master sees is sim::I2cDevice. The face tests, the board and the CLI use is
// the plain-words control API below. The model has no time of its own: everything happens at the
// moments the bus master reports bus events. It never throws.
//
// Behaviour choices where the controller's datasheet leaves room (all documented at the member):
// - Reads: only the write direction is acknowledged (the module is used write-only over I2C);
//   an address byte with R/W = 1 is not acknowledged and i2c_read() returns 0xFF (released bus).
// - RAM at power-up is zero (a real chip powers up with random content); randomise_ram() gives a
//   seeded pattern for scenarios that want to see it.
// - Segment remap (A0/A1) acts when RAM is written, as on the chip: data already in RAM keeps its
//   place on the glass when the remap changes. COM scan direction (C0/C8) acts at once.
// - Scrolling commands are parsed and recorded, not animated: the glass shows RAM unscrolled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Sim/chip/i2c_device.h"
#include "Sim/kernel/glass.h"

namespace sim {

class Ssd1306 : public I2cDevice {
 public:
  static constexpr int kColumns = 128;
  static constexpr int kPages = 8;
  static constexpr int kRows = kPages * 8;
  static constexpr std::size_t kRamBytes = static_cast<std::size_t>(kColumns) * kPages;
  static_assert(kRamBytes == 1024);

  // The module's address pin (SA0): low gives 7-bit address 0x3C, high 0x3D.
  enum class AddressPin : std::uint8_t { Low, High };
  static constexpr std::uint8_t kAddressPinLow = 0x3C;
  static constexpr std::uint8_t kAddressPinHigh = 0x3D;

  // Memory addressing mode, with the values of command 20h's argument bits A[1:0].
  enum class AddressingMode : std::uint8_t { Horizontal = 0, Vertical = 1, Page = 2 };

  // The settings whose change on_state_change reports.
  enum class Setting : std::uint8_t { DisplayOn, ChargePump, Contrast, Inverse, EntireDisplayOn };

  // The last scroll set-up (26h/27h horizontal, 29h/2Ah vertical and horizontal), as received.
  struct Scroll {
    std::uint8_t command = 0;          // 0 while none has been received
    std::uint8_t start_page = 0;       // B[2:0]
    std::uint8_t interval = 0;         // C[2:0], the frame-interval code
    std::uint8_t end_page = 0;         // D[2:0]
    std::uint8_t vertical_offset = 0;  // E[5:0] (29h/2Ah only)
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };

  // Every register of the controller, as the commands leave it. Power-up values are the
  // datasheet's reset values.
  struct Registers {
    bool display_on = false;                                // AEh/AFh
    bool charge_pump_on = false;                            // 8Dh A[2]
    std::uint8_t contrast = 0x7F;                           // 81h
    bool entire_display_on = false;                         // A4h/A5h
    bool inverse = false;                                   // A6h/A7h
    AddressingMode addressing_mode = AddressingMode::Page;  // 20h
    std::uint8_t column_start = 0;                          // 21h A, window of horizontal/vertical
    std::uint8_t column_end = kColumns - 1;                 // 21h B
    std::uint8_t page_start = 0;                            // 22h A
    std::uint8_t page_end = kPages - 1;                     // 22h B
    std::uint8_t page_mode_column = 0;                      // 00h-0Fh / 10h-1Fh nibbles
    std::uint8_t column = 0;                                // RAM pointer: column address
    std::uint8_t page = 0;                                  // RAM pointer: page
    std::uint8_t start_line = 0;                            // 40h-7Fh, RAM row shown first
    bool segment_remap = false;                             // A0h/A1h: A1h maps column 127 to SEG0
    std::uint8_t multiplex_ratio = kRows;                   // A8h A + 1, 16 to 64 rows
    bool com_scan_reversed = false;                         // C0h/C8h
    std::uint8_t display_offset = 0;                        // D3h
    std::uint8_t com_pins = 0x12;                           // DAh: A[4] alternative, A[5] remap
    std::uint8_t clock = 0x80;                              // D5h: divide ratio, oscillator
    std::uint8_t precharge = 0x22;                          // D9h: phase 1 / phase 2 periods
    std::uint8_t vcomh = 0x20;                              // DBh: A[6:4] deselect level
    bool scroll_active = false;                             // 2Fh / 2Eh
    Scroll scroll;                                          // 26h/27h/29h/2Ah
    std::uint8_t scroll_fixed_rows = 0;                     // A3h A: rows of the fixed top area
    std::uint8_t scroll_area_rows = kRows;                  // A3h B: rows of the scroll area
    friend bool operator==(const Registers&, const Registers&) = default;
  };

  // The picture on the glass, as the user sees it (Sim/kernel/glass.h).
  using Glass = sim::Glass;
  static_assert(Glass::kWidth == kColumns && Glass::kHeight == kRows && kRamBytes == kDisplayRamBytes);

  explicit Ssd1306(AddressPin pin = AddressPin::Low);

  // ---- sim::I2cDevice: called by the I2C master model ----
  // Acknowledges its own address in the write direction while responding; a new START to any
  // address ends a transaction still open with this device.
  bool i2c_address(std::uint8_t address7, bool read) override;
  // Acknowledges every byte of a transaction it acknowledged, while responding.
  bool i2c_write(std::uint8_t byte) override;
  // Not supported over I2C on this module: 0xFF, the released bus.
  std::uint8_t i2c_read() override { return 0xFF; }
  void i2c_stop() override;

  // ---- wiring and fault injection (board) ----
  void set_address_pin(AddressPin pin) { address7_ = pin == AddressPin::High ? kAddressPinHigh : kAddressPinLow; }
  std::uint8_t address() const { return address7_; }
  // While false the module acknowledges nothing (a missing display) and nothing changes; bytes of
  // a transaction in progress are not acknowledged from then on.
  void set_responding(bool responding) { responding_ = responding; }
  bool responding() const { return responding_; }

  // Called at the STOP (or next START) that ends a data transaction during which the last RAM
  // byte (page 7, column 127) was written; ram() then holds the frame.
  std::function<void(const Ssd1306&)> on_frame;
  // Called after one of the settings in Setting changed value (not when a command repeats it).
  std::function<void(const Ssd1306&, Setting)> on_state_change;
  // Called with each new line of warnings() as it is added (the board turns them into events).
  std::function<void(const Ssd1306&, const std::string&)> on_warning;

  // ---- test-facing control API ----
  // Power-up state: registers at their reset values, RAM zero, parser idle, recorded commands,
  // warnings and the frame count cleared. Address pin, responding and the listeners are wiring
  // and stay as they are.
  void reset();
  // Fills RAM with a pattern from `seed` (std::mt19937, the same on every platform), like the
  // random content of a real chip at power-up.
  void randomise_ram(std::uint32_t seed);

  // Display RAM, page 0 column 0 first: byte x + 128 * page, bit 0 the top row of the page.
  // Columns are column addresses under the current segment remap, so this is what a driver wrote
  // as long as the remap has not changed since.
  std::array<std::uint8_t, kRamBytes> ram() const;
  // Bit (row mod 8) of RAM byte column + 128 * (row / 8), as ram() has it; false outside
  // column [0, 128), row [0, 64).
  bool ram_pixel(int column, int row) const;
  Glass glass() const;
  // Changes whenever what ram() and glass() give may have changed: a RAM byte written with a new
  // value, a command that changed one of the registers they read (PictureRegisters), reset() and
  // randomise_ram(). Equal versions mean an equal RAM and glass, so a frame may reuse the last.
  std::uint64_t picture_version() const { return picture_version_; }

  const Registers& registers() const { return regs_; }
  bool display_on() const { return regs_.display_on; }
  bool charge_pump_on() const { return regs_.charge_pump_on; }
  std::uint8_t contrast() const { return regs_.contrast; }
  bool inverse() const { return regs_.inverse; }
  bool entire_display_on() const { return regs_.entire_display_on; }
  AddressingMode addressing_mode() const { return regs_.addressing_mode; }
  bool segment_remap() const { return regs_.segment_remap; }
  bool com_scan_reversed() const { return regs_.com_scan_reversed; }
  bool scroll_active() const { return regs_.scroll_active; }

  // Command bytes the controller does not know, in arrival order (each was otherwise ignored and
  // also gives a line in warnings()).
  const std::vector<std::uint8_t>& unknown_commands() const { return unknown_commands_; }
  // What the chip would not do or a driver should not send (an invalid argument, RAM written while
  // scrolling, data in the middle of a multi-byte command, ...), one readable line each.
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Frames detected so far (see on_frame).
  std::size_t frames() const { return frames_; }

 private:
  enum class Expect : std::uint8_t { Control, OneCommand, OneData, Commands, Data };

  // The registers that ram() and glass() read: the picture is RAM and these.
  struct PictureRegisters {
    bool display_on, charge_pump_on, entire_display_on, inverse, segment_remap, com_scan_reversed;
    std::uint8_t contrast, start_line, multiplex_ratio, display_offset, com_pins;
    friend bool operator==(const PictureRegisters&, const PictureRegisters&) = default;
  };
  PictureRegisters picture_registers() const;

  void end_transaction();
  void command_byte(std::uint8_t byte);
  void execute(std::uint8_t command);  // execute_command(), then the picture's version
  void execute_command(std::uint8_t command);
  void data_byte(std::uint8_t byte);
  // The warnings of the byte path, out of line (the path stays short).
  [[gnu::noinline]] void warn_about_data();
  [[gnu::noinline]] void warn_control_byte(std::uint8_t byte);
  void advance_pointer();
  void set_flag(bool& field, bool value, Setting setting);
  void warn(std::string text);

  std::uint8_t address7_;
  bool responding_ = true;

  // Transaction state: reset at every START.
  bool selected_ = false;
  Expect expect_ = Expect::Control;
  bool wrote_last_byte_ = false;

  // Command parser: a multi-byte command waiting for its arguments survives STOP and START.
  std::uint8_t pending_command_ = 0;
  std::size_t arguments_needed_ = 0;
  std::array<std::uint8_t, 6> arguments_{};
  std::size_t arguments_received_ = 0;

  Registers regs_;
  // GDDRAM by segment: [page][SEG]. The segment remap is applied when a byte is written.
  std::array<std::array<std::uint8_t, kColumns>, kPages> gddram_{};

  std::vector<std::uint8_t> unknown_commands_;
  std::vector<std::string> warnings_;
  std::size_t frames_ = 0;
  std::uint64_t picture_version_ = 1;
};

}  // namespace sim
