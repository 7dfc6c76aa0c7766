// The display module model, driven byte by byte as the I2C master model drives it.
#include "Sim/parts/ssd1306.h"

#include <gtest/gtest.h>

#include "Sim/board/board.h"
#include "Sim/parts/screen_reader.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using sim::Ssd1306;
using Bytes = std::vector<std::uint8_t>;
using Picture = std::array<std::uint8_t, Ssd1306::kRamBytes>;

// The seven-bit address without the direction bit. A display built with its address pin high
// answers at 0x3D instead.
constexpr std::uint8_t kAddress = 0x3C;
constexpr std::uint8_t kCommandControl = 0x00;  // Co = 0, D/C# = 0
constexpr std::uint8_t kDataControl = 0x40;     // Co = 0, D/C# = 1

// One write transaction as the master makes it (it stops at the first missing acknowledge).
// True when the address and every byte were acknowledged.
bool transaction(Ssd1306& display, const Bytes& bytes, std::uint8_t address7 = kAddress) {
  // false selects the write direction.
  bool ack = display.i2c_address(address7, false);
  for (std::size_t i = 0; ack && i < bytes.size(); ++i) {
    ack = display.i2c_write(bytes[i]);
  }
  // Sent after a refusal too, so that the next transaction starts afresh; a finished frame is also
  // reported at this point.
  display.i2c_stop();
  return ack;
}

// Each byte in a command transaction of its own, as the firmware sends commands.
void commands(Ssd1306& display, const Bytes& bytes) {
  // A command's argument thus arrives one transaction after the command, so the display has to
  // remember a half-read command across STOP.
  for (std::uint8_t byte : bytes) {
    transaction(display, {kCommandControl, byte});
  }
}

// Sends the control byte and all count bytes in one transaction, so the display sees a single
// transfer however long it is.
void data(Ssd1306& display, const std::uint8_t* bytes, std::size_t count) {
  Bytes payload{kDataControl};
  payload.insert(payload.end(), bytes, bytes + count);
  transaction(display, payload);
}

// Commands and their arguments share one stream. The 0x20 after 0xDB, for instance, is an argument
// and not the addressing mode command seen near the start; a parser that lost count there would
// take 0x8D as the mode and never enable the charge pump.
const Bytes kFirmwareInit = {0xAE, 0x20, 0x00, 0xB0, 0xC8, 0x00, 0x10, 0x40, 0x81, 0xFF, 0xA1, 0xA6, 0xA8, 0x3F,
                             0xA4, 0xD3, 0x00, 0xD5, 0xF0, 0xD9, 0x22, 0xDA, 0x12, 0xDB, 0x20, 0x8D, 0x14, 0xAF};

// The firmware's frame transfer: per page, page start, column nibbles 0, then 128 data bytes.
void send_frame(Ssd1306& display, const Picture& picture, int pages = Ssd1306::kPages) {
  // Setting page and column before each page makes the transfer work in page mode too, where the
  // pointer would otherwise wrap inside the same page. With pages below 8 the last RAM byte is not
  // written, so no frame is reported.
  for (int page = 0; page < pages; ++page) {
    commands(display, {static_cast<std::uint8_t>(0xB0 + page), 0x00, 0x10});
    data(display, &picture[static_cast<std::size_t>(page) * 128], 128);
  }
}

// Pixel (x, y) of a picture in the frame-buffer layout: bit y mod 8 of byte x + 128 * (y div 8).
bool picture_pixel(const Picture& picture, int x, int y) {
  // Pixel (5, 9) is in byte 5 + 128 * 1 = 133, bit 1.
  return ((picture[static_cast<std::size_t>(x + 128 * (y / 8))] >> (y % 8)) & 1) != 0;
}

// A picture with no symmetry, so that any mirroring or shift shows.
Picture asymmetric_picture() {
  Picture picture{};
  for (std::size_t i = 0; i < picture.size(); ++i) {
    // i * 7 alone repeats every 256 bytes, which would make pages 0 and 2 equal; the page term
    // separates them. Byte 0 is 1, byte 127 is 122, byte 128 is 142 and byte 256 is 27, each taken
    // modulo 256.
    picture[i] = static_cast<std::uint8_t>(i * 7 + (i >> 7) * 13 + 1);
  }
  return picture;
}

// ---- The firmware's own sequence ----

TEST(Ssd1306, firmware_init_and_frame_show_the_ram_upright_at_full_contrast) {
  Ssd1306 display;
  commands(display, kFirmwareInit);
  // Two opposite corners and two inner pixels: a mirrored, shifted or bit-reversed picture misses
  // at least one of them.
  Picture picture{};
  picture[0] = 0x01;     // (0, 0)
  picture[130] = 0x01;   // (2, 8)
  picture[133] = 0x02;   // (5, 9)
  picture[1023] = 0x80;  // (127, 63)
  send_frame(display, picture);

  EXPECT_TRUE(display.display_on());
  EXPECT_TRUE(display.charge_pump_on());
  EXPECT_EQ(display.contrast(), 0xFF);
  EXPECT_EQ(display.addressing_mode(), Ssd1306::AddressingMode::Horizontal);
  EXPECT_TRUE(display.segment_remap());
  EXPECT_TRUE(display.com_scan_reversed());
  EXPECT_TRUE(display.unknown_commands().empty());
  EXPECT_TRUE(display.warnings().empty());
  EXPECT_EQ(display.ram(), picture);

  const Ssd1306::Glass glass = display.glass();
  EXPECT_TRUE(glass.powered);
  EXPECT_EQ(glass.brightness, 0xFF);
  // Together with the four positions below, the count shows that no other pixel is lit.
  EXPECT_EQ(glass.lit_count(), 4u);
  EXPECT_TRUE(glass.lit(0, 0));
  EXPECT_TRUE(glass.lit(2, 8));
  EXPECT_TRUE(glass.lit(5, 9));
  EXPECT_TRUE(glass.lit(127, 63));
}

TEST(Ssd1306, firmware_frame_lands_pixel_for_pixel_on_the_glass) {
  Ssd1306 display;
  commands(display, kFirmwareInit);
  const Picture picture = asymmetric_picture();
  send_frame(display, picture);

  EXPECT_EQ(display.ram(), picture);
  const Ssd1306::Glass glass = display.glass();
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      // ASSERT stops at the first wrong pixel; a shifted picture would otherwise print thousands
      // of failures.
      ASSERT_EQ(glass.lit(x, y), picture_pixel(picture, x, y)) << "x " << x << " y " << y;
      ASSERT_EQ(display.ram_pixel(x, y), picture_pixel(picture, x, y));
    }
  }
}

// ---- Orientation ----

struct OrientationCase {
  std::uint8_t segment_command;
  std::uint8_t com_command;
  bool mirrored;     // glass x shows RAM column 127 - x
  bool upside_down;  // glass y shows RAM row 63 - y
  const char* why;
};

TEST(Ssd1306, segment_remap_and_com_direction_mirror_the_glass) {
  constexpr OrientationCase kCases[] = {
      {0xA1, 0xC8, false, false, "the module's mounting: column 0 left, row 0 top"},
      {0xA0, 0xC8, true, false, "no segment remap: column 0 lands on the right"},
      {0xA1, 0xC0, false, true, "normal COM scan: row 0 lands at the bottom"},
      {0xA0, 0xC0, true, true, "both: turned by half a turn"},
  };
  const Picture picture = asymmetric_picture();
  for (const auto& c : kCases) {
    Ssd1306 display;
    commands(display, kFirmwareInit);
    // Sent before the frame because the segment remap decides where later data bytes are stored.
    commands(display, {c.segment_command, c.com_command});
    send_frame(display, picture);
    // The RAM view is the same in all four cases: bytes are read back through the mapping they
    // were written with. Only the glass differs.
    EXPECT_EQ(display.ram(), picture) << c.why;
    const Ssd1306::Glass glass = display.glass();
    int mismatches = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 128; ++x) {
        // With both flags set, glass pixel (0, 0) is compared with column 127, row 63 of the
        // picture.
        const int column = c.mirrored ? 127 - x : x;
        const int row = c.upside_down ? 63 - y : y;
        // Counting mismatches gives one message per case, naming its reason, in place of one per
        // pixel.
        mismatches += glass.lit(x, y) != picture_pixel(picture, column, row) ? 1 : 0;
      }
    }
    EXPECT_EQ(mismatches, 0) << c.why;
  }
}

TEST(Ssd1306, segment_remap_moves_later_writes_only_while_com_direction_acts_at_once) {
  Ssd1306 display;
  commands(display, kFirmwareInit);
  Picture picture{};
  picture[0] = 0x01;  // (0, 0)
  send_frame(display, picture);

  // No data follows this command, so whatever changes from here on comes from the mapping alone.
  commands(display, {0xA0});
  EXPECT_TRUE(display.glass().lit(0, 0)) << "data already in RAM keeps its segment";
  EXPECT_EQ(display.ram()[127], 0x01) << "read through the new mapping it sits at column 127";

  commands(display, {0xC0});
  EXPECT_TRUE(display.glass().lit(0, 63)) << "the COM direction flips the picture at once";
  // Still a single pixel: it moved from row 0 to row 63 and was not copied.
  EXPECT_EQ(display.glass().lit_count(), 1u);
}

// ---- Start line, offset, multiplex, inverse, entire display on ----

struct RowCase {
  // Sent after the firmware's init, so every setting not named here keeps the firmware's value.
  Bytes extra_commands;
  // A plain function pointer, which is enough because the lambdas in the table capture nothing.
  int (*row_shown)(int y);  // RAM row on glass row y, -1 for a dark row
  bool inverse;
  bool all_lit;
  const char* why;
};

TEST(Ssd1306, start_line_offset_multiplex_inverse_and_entire_display_on_shape_the_glass) {
  const RowCase kCases[] = {
      {{0x48}, [](int y) { return (y + 8) % 64; }, false, false, "start line 8: RAM row 8 is shown first, at the top"},
      {{0xC0, 0xD3, 0x08},
       [](int y) { return (63 - y + 8) % 64; },
       false,
       false,
       "offset 8, normal scan: COM0 (bottom edge) shows what COM8 showed, RAM row 8"},
      {{0xA8, 0x2F},
       [](int y) { return y < 16 ? -1 : y - 16; },
       false,
       false,
       "multiplex 48, reversed scan from COM47: COM48-63 (top 16 rows) unscanned"},
      {{0xA7}, [](int y) { return y; }, true, false, "inverse: clear RAM bits are lit"},
      {{0xA5}, [](int y) { return y; }, false, true, "entire display on ignores RAM"},
      {{0xA7, 0xA5}, [](int y) { return y; }, false, true, "entire display on overrides inverse"},
      {{0xA8, 0x2F, 0xA5},
       [](int y) { return y < 16 ? -1 : y - 16; },
       false,
       true,
       "entire display on lights only scanned rows"},
  };
  const Picture picture = asymmetric_picture();
  for (const auto& c : kCases) {
    Ssd1306 display;
    commands(display, kFirmwareInit);
    commands(display, c.extra_commands);
    send_frame(display, picture);
    const Ssd1306::Glass glass = display.glass();
    int mismatches = 0;
    for (int y = 0; y < 64; ++y) {
      // For offset 8 with normal scan, the bottom row y = 63 gives (63 - 63 + 8) % 64 = 8. For
      // multiplex 0x2F, meaning 48 rows, y = 16 shows RAM row 0, y = 63 shows row 47, and the rows
      // above 16 give -1.
      const int row = c.row_shown(y);
      for (int x = 0; x < 128; ++x) {
        bool expected = false;
        // An unscanned row stays dark whatever the other settings say, so this test comes before
        // all_lit and inverse.
        if (row >= 0) {
          // all_lit wins over inverse. Otherwise a pixel is lit when its bit differs from the
          // inverse flag: a clear bit with inverse on, or a set bit with it off.
          expected = c.all_lit || (picture_pixel(picture, x, row) != c.inverse);
        }
        mismatches += glass.lit(x, y) != expected ? 1 : 0;
      }
    }
    EXPECT_EQ(mismatches, 0) << c.why;
  }
}

TEST(Ssd1306, com_pin_configuration_other_than_the_modules_wiring_interleaves_rows) {
  Ssd1306 display;
  commands(display, kFirmwareInit);
  commands(display, {0xDA, 0x02});  // sequential COM pins on a panel wired for the alternative
  Picture picture{};
  picture[0] = 0x03;  // RAM rows 0 and 1, column 0
  send_frame(display, picture);
  const Ssd1306::Glass glass = display.glass();
  // Both pixels must still be on the glass. The next check only says that they do not fill the top
  // two rows of column 0, and leaves open which rows they land on.
  EXPECT_EQ(glass.lit_count(), 2u);
  EXPECT_FALSE(glass.lit(0, 0) && glass.lit(0, 1)) << "rows 0 and 1 no longer adjacent";
}

// ---- Dark glass ----

struct DarkCase {
  Bytes commands_after_init;
  // The two switches are read back separately: turning one off must not change what the other
  // reports, although either is enough to darken the glass.
  bool display_on;
  bool charge_pump_on;
  const char* why;
};

TEST(Ssd1306, glass_is_dark_while_display_or_charge_pump_is_off) {
  const DarkCase kCases[] = {
      {{0xAE}, false, true, "display off (sleep)"},
      {{0x8D, 0x10}, true, false, "charge pump off"},
      {{0xAE, 0x8D, 0x10}, false, false, "both off"},
  };
  Picture all_white;
  all_white.fill(0xFF);
  for (const auto& c : kCases) {
    Ssd1306 display;
    commands(display, kFirmwareInit);
    commands(display, {0xA5});  // entire display on must not light a dark panel either
    send_frame(display, all_white);
    // Proves that all 8192 pixels were lit just before, so the darkness checked below can only
    // come from the case's own commands.
    ASSERT_EQ(display.glass().lit_count(), 64u * 128u) << c.why;
    commands(display, c.commands_after_init);
    EXPECT_EQ(display.display_on(), c.display_on) << c.why;
    EXPECT_EQ(display.charge_pump_on(), c.charge_pump_on) << c.why;
    const Ssd1306::Glass glass = display.glass();
    EXPECT_FALSE(glass.powered) << c.why;
    EXPECT_EQ(glass.lit_count(), 0u) << c.why;
    EXPECT_EQ(display.ram(), all_white) << "RAM survives: " << c.why;
  }
}

TEST(Ssd1306, display_on_without_the_charge_pump_stays_dark_until_it_is_enabled) {
  Ssd1306 display;
  Picture all_white;
  all_white.fill(0xFF);
  // There was no init, so the display is still in page mode with its power-up orientation. An
  // all-white picture looks the same in any orientation.
  send_frame(display, all_white);
  commands(display, {0xAF});
  EXPECT_TRUE(display.display_on());
  EXPECT_EQ(display.glass().lit_count(), 0u) << "charge pump is off at power-up";
  // No data is sent again: the picture stored before the display was switched on appears as soon
  // as the pump runs.
  commands(display, {0x8D, 0x14});
  EXPECT_EQ(display.glass().lit_count(), 64u * 128u);
}

// ---- Pointer movement ----

struct PointerCase {
  // Starts from the power-up state, not from the firmware's init. The two column commands carry
  // one nibble each: 0x0E and 0x17 give column 0x7E = 126, and 0x05 and 0x12 give 0x25 = 37.
  Bytes setup;
  // The window of columns 10 to 12 on pages 2 and 3 has 6 cells. Seven bytes therefore overwrite
  // the first one, which is why {2, 10} holds 7 and the value 1 appears nowhere.
  int bytes;                                 // written with the values 1, 2, 3, ...
  std::vector<std::array<int, 3>> expected;  // {page, column, value}; the rest of RAM stays 0
  const char* why;
};

TEST(Ssd1306, ram_pointer_moves_as_the_addressing_mode_says_and_wraps_in_its_window) {
  const PointerCase kCases[] = {
      {{0x20, 0x00, 0x21, 10, 12, 0x22, 2, 3},
       7,
       {{2, 10, 7}, {2, 11, 2}, {2, 12, 3}, {3, 10, 4}, {3, 11, 5}, {3, 12, 6}},
       "horizontal: along the page to the column end, next page, back to the window start"},
      {{0x20, 0x01, 0x21, 10, 12, 0x22, 2, 3},
       7,
       {{2, 10, 7}, {3, 10, 2}, {2, 11, 3}, {3, 11, 4}, {2, 12, 5}, {3, 12, 6}},
       "vertical: down the pages to the page end, next column, back to the window start"},
      {{0xB5, 0x0E, 0x17},
       3,
       {{5, 126, 1}, {5, 127, 2}, {5, 0, 3}},
       "page (power-up mode): column 127 wraps to 0 in the same page"},
      {{0x20, 0x02, 0x21, 10, 12, 0xB1, 0x0E, 0x17},
       3,
       {{1, 126, 1}, {1, 127, 2}, {1, 0, 3}},
       "page mode ignores the column window"},
      {{0x20, 0x00, 0xB7, 0x0F, 0x17},
       2,
       {{7, 127, 1}, {0, 0, 2}},
       "horizontal, full window: the last byte wraps to the first"},
      {{0x20, 0x01, 0xB7, 0x0F, 0x17},
       2,
       {{7, 127, 1}, {0, 0, 2}},
       "vertical, full window: the last byte wraps to the first"},
      {{0x20, 0x00, 0x21, 0, 127, 0x22, 0, 7, 0xB3, 0x05, 0x12},
       2,
       {{3, 37, 1}, {3, 38, 2}},
       "page start and column nibbles set the pointer in horizontal mode too"},
  };
  for (const auto& c : kCases) {
    Ssd1306 display;
    commands(display, c.setup);
    Bytes values;
    for (int i = 1; i <= c.bytes; ++i) {
      values.push_back(static_cast<std::uint8_t>(i));
    }
    data(display, values.data(), values.size());
    Picture expected{};
    for (const auto& [page, column, value] : c.expected) {
      // {5, 126, 1} becomes byte 5 * 128 + 126 = 766. Comparing the whole RAM also catches a byte
      // written outside the cells listed.
      expected[static_cast<std::size_t>(page * 128 + column)] = static_cast<std::uint8_t>(value);
    }
    EXPECT_EQ(display.ram(), expected) << c.why;
    EXPECT_TRUE(display.warnings().empty()) << c.why;
  }
}

TEST(Ssd1306, a_full_ram_of_horizontal_data_returns_the_pointer_to_the_window_start) {
  Ssd1306 display;
  commands(display, {0x20, 0x00, 0x21, 0, 127, 0x22, 0, 7});
  const Picture picture = asymmetric_picture();
  // 1024 bytes in one transaction, exactly 128 columns times 8 pages, so the last byte has to wrap
  // both column and page.
  data(display, picture.data(), picture.size());
  EXPECT_EQ(display.ram(), picture);
  EXPECT_EQ(display.registers().page, 0);
  EXPECT_EQ(display.registers().column, 0);
}

// ---- Control bytes and command parsing ----

TEST(Ssd1306, continuation_bit_set_means_one_byte_then_another_control_byte) {
  Ssd1306 display;
  // Bit 7 of a control byte is Co and bit 6 is D/C#. After each single byte the display must
  // expect a control byte again, while still remembering that the contrast command waits for its
  // argument: the two states are independent.
  ASSERT_TRUE(transaction(display, {
                                       0x80, 0x81,        // one command: set contrast
                                       0x80, 0x40,        // one command byte: the contrast argument
                                       0xC0, 0x80,        // one data byte 0x80, not a control byte
                                       0x80, 0xAF,        // one command: display on
                                       0x00, 0xA7, 0xC8,  // Co = 0: commands to the end
                                   }));
  EXPECT_EQ(display.contrast(), 0x40);
  EXPECT_EQ(display.registers().start_line, 0) << "0x40 was an argument, not 'start line 0'";
  EXPECT_EQ(display.ram()[0], 0x80);
  EXPECT_TRUE(display.display_on());
  EXPECT_TRUE(display.inverse());
  EXPECT_TRUE(display.com_scan_reversed()) << "0xC8 after Co = 0 is the command C8h";

  // 0x80 and 0xC0 would be valid control bytes, but here they are stored. They land at columns 1
  // and 2 because the pointer carries on from the one data byte of the previous transaction.
  ASSERT_TRUE(transaction(display, {0x40, 0x80, 0xC0, 0x00}));  // Co = 0 data: all data
  EXPECT_EQ(display.ram()[1], 0x80);
  EXPECT_EQ(display.ram()[2], 0xC0);
  EXPECT_EQ(display.ram()[3], 0x00);
  EXPECT_TRUE(display.unknown_commands().empty());
}

TEST(Ssd1306, command_arguments_are_taken_across_stop_and_start) {
  Ssd1306 display;
  commands(display, {0x81, 0xAF});  // contrast 0xAF, not "display on"
  EXPECT_EQ(display.contrast(), 0xAF);
  EXPECT_FALSE(display.display_on());

  // Arguments such as 0x05 and 0x06 are also valid column commands by themselves, so a parser that
  // forgot the pending command at STOP would move the pointer and leave the windows unset.
  commands(display, {0x21, 0x05, 0x06, 0x22, 0x03, 0x04, 0x20, 0x00});  // nibbles and B-commands
  EXPECT_EQ(display.registers().column_start, 5);
  EXPECT_EQ(display.registers().column_end, 6);
  EXPECT_EQ(display.registers().page_start, 3);
  EXPECT_EQ(display.registers().page_end, 4);
  EXPECT_EQ(display.addressing_mode(), Ssd1306::AddressingMode::Horizontal);
  EXPECT_EQ(display.registers().column, 5) << "21h puts the pointer at the window start";
  EXPECT_EQ(display.registers().page, 3) << "22h puts the pointer at the window start";

  // This scroll command takes six arguments. The second, third and fourth are start page, interval
  // and end page.
  commands(display, {0x26, 0x00, 0x01, 0x07, 0x06, 0x00, 0xFF});
  // A copy, because the next scroll command overwrites the registers.
  const Ssd1306::Scroll scroll = display.registers().scroll;
  EXPECT_EQ(scroll.command, 0x26);
  EXPECT_EQ(scroll.start_page, 1);
  EXPECT_EQ(scroll.interval, 7);
  EXPECT_EQ(scroll.end_page, 6);
  // 0x2A takes five arguments, the last being the vertical offset 0x21, and 0xA3 takes two. Read
  // as a command, that 0x21 would set the column window and swallow 0xA3 and 0x08.
  commands(display, {0x2A, 0x00, 0x02, 0x03, 0x05, 0x21, 0xA3, 0x08, 0x30, 0x2F});
  EXPECT_EQ(display.registers().scroll.command, 0x2A);
  EXPECT_EQ(display.registers().scroll.vertical_offset, 0x21);
  EXPECT_EQ(display.registers().scroll_fixed_rows, 8);
  EXPECT_EQ(display.registers().scroll_area_rows, 0x30);
  EXPECT_TRUE(display.scroll_active());
  EXPECT_EQ(display.registers().column, 5) << "scroll arguments are not column commands";
  EXPECT_TRUE(display.unknown_commands().empty()) << "0xFF was an argument";
}

TEST(Ssd1306, unknown_commands_are_recorded_and_otherwise_ignored) {
  Ssd1306 display;
  commands(display, kFirmwareInit);
  const Ssd1306::Registers before = display.registers();
  commands(display, {0xAD, 0x8B, 0xC1, 0xE3});  // SH1106 DC-DC (not ours), C1h, then a NOP
  // 0x8B is listed by itself: an unknown command takes no argument, so the byte after it is parsed
  // as a command again. The NOP is known and not listed.
  EXPECT_EQ(display.unknown_commands(), (Bytes{0xAD, 0x8B, 0xC1}));
  EXPECT_EQ(display.warnings().size(), 3u);
  EXPECT_TRUE(display.registers() == before);
}

TEST(Ssd1306, invalid_arguments_keep_the_setting_and_are_flagged) {
  Ssd1306 display;
  std::vector<std::string> heard;
  display.on_warning = [&heard](const Ssd1306&, const std::string& w) { heard.push_back(w); };
  // Addressing mode 3 does not exist, and 0x0E would ask for 15 rows, which is below the smallest
  // multiplex ratio of 16. Both settings stay at their power-up values.
  commands(display, {0x20, 0x03, 0xA8, 0x0E});
  EXPECT_EQ(display.addressing_mode(), Ssd1306::AddressingMode::Page);
  EXPECT_EQ(display.registers().multiplex_ratio, 64);
  EXPECT_EQ(display.warnings().size(), 2u);
  // The listener gets each warning once, with the same text and in the same order as the stored
  // list.
  EXPECT_EQ(heard, display.warnings());
}

TEST(Ssd1306, writing_ram_while_scrolling_is_flagged) {
  Ssd1306 display;
  commands(display, {0x26, 0x00, 0x00, 0x00, 0x07, 0x00, 0xFF, 0x2F});
  // Setting up and starting the scroll raises no warning by itself, so the one counted below
  // belongs to the data byte.
  ASSERT_TRUE(display.warnings().empty());
  const std::uint8_t byte = 0x55;
  data(display, &byte, 1);
  EXPECT_EQ(display.warnings().size(), 1u);
  commands(display, {0x2E});
  // The same write after the scroll was stopped adds no warning: the count stays at 1.
  data(display, &byte, 1);
  EXPECT_EQ(display.warnings().size(), 1u);
}

// ---- Addressing and fault injection ----

TEST(Ssd1306, only_its_own_address_in_the_write_direction_is_acknowledged) {
  Ssd1306 display;
  // The address is refused, so the helper sends none of the bytes. The two direct writes below
  // check that the display refuses them as well.
  EXPECT_FALSE(transaction(display, {0x00, 0xAF}, 0x3D));
  EXPECT_FALSE(display.i2c_write(0x00)) << "not addressed: bytes are not acknowledged";
  EXPECT_FALSE(display.i2c_write(0xAF));
  EXPECT_FALSE(display.display_on());
  EXPECT_FALSE(display.i2c_address(kAddress, true)) << "no reads over I2C";
  // 0xFF is what a master reads when no device pulls the data line low.
  EXPECT_EQ(display.i2c_read(), 0xFF);
  display.i2c_stop();

  EXPECT_TRUE(transaction(display, {0x00, 0xAF}, 0x3C));
  EXPECT_TRUE(display.display_on());

  Ssd1306 high(Ssd1306::AddressPin::High);
  EXPECT_EQ(high.address(), 0x3D);
  EXPECT_FALSE(transaction(high, {0x00, 0xAF}, 0x3C));
  EXPECT_TRUE(transaction(high, {0x00, 0xAF}, 0x3D));
  EXPECT_TRUE(high.display_on());
}

TEST(Ssd1306, a_display_that_does_not_respond_acknowledges_nothing_and_changes_nothing) {
  Ssd1306 display;
  commands(display, kFirmwareInit);
  const Picture picture = asymmetric_picture();
  send_frame(display, picture);
  const Ssd1306::Registers before = display.registers();

  display.set_responding(false);
  EXPECT_FALSE(transaction(display, {0x00, 0xAE}));
  // Calls the display directly, since the helper above already stopped at the refused address.
  EXPECT_FALSE(display.i2c_write(0x00));
  EXPECT_FALSE(display.i2c_write(0xAE));
  Picture black{};
  // The pointer commands are refused along with the data, so the pointer stays where the first
  // full frame left it, at the start of RAM.
  send_frame(display, black);
  EXPECT_TRUE(display.registers() == before);
  EXPECT_EQ(display.ram(), picture);
  EXPECT_EQ(display.frames(), 1u);

  display.set_responding(true);
  ASSERT_TRUE(display.i2c_address(kAddress, false));
  EXPECT_TRUE(display.i2c_write(kDataControl));
  // Under a data control byte this is data and not the command to light the entire display. It
  // lands in byte 0, which held 1 before.
  EXPECT_TRUE(display.i2c_write(0xA5));
  display.set_responding(false);  // the fault starts in the middle of a transaction
  EXPECT_FALSE(display.i2c_write(0x5A));
  display.i2c_stop();
  EXPECT_EQ(display.ram()[0], 0xA5) << "the byte before the fault is written";
  EXPECT_EQ(display.ram()[1], picture[1]) << "the byte after it is not";
}

// ---- Frames and state changes ----

TEST(Ssd1306, a_frame_is_reported_once_per_transfer_that_writes_the_last_ram_byte) {
  Ssd1306 display;
  std::vector<Picture> seen;
  // Stores a copy of the RAM at each report, so later writes do not change what was seen.
  display.on_frame = [&seen](const Ssd1306& d) { seen.push_back(d.ram()); };
  commands(display, kFirmwareInit);
  EXPECT_EQ(display.frames(), 0u);

  const Picture first = asymmetric_picture();
  send_frame(display, first);
  // Eight data transfers make one frame, because only the one for page 7 reaches byte 1023.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], first);

  Picture second{};
  second[1023] = 0x80;
  send_frame(display, second, 7);  // pages 0 to 6 only: no frame
  EXPECT_EQ(display.frames(), 1u);
  commands(display, {0xB7, 0x00, 0x10});
  data(display, &second[7 * 128], 128);
  EXPECT_EQ(display.frames(), 2u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], second);

  // The last byte written in the middle of a longer transfer still gives one frame, at STOP.
  commands(display, {0x20, 0x02, 0xB7, 0x0F, 0x17});
  // The pointer stands on page 7, column 127. 0x11 goes to byte 1023, then page mode wraps to
  // column 0 of the same page, so 0x22 and 0x33 go to bytes 896 and 897.
  const Bytes tail = {0x11, 0x22, 0x33};
  data(display, tail.data(), tail.size());
  EXPECT_EQ(display.frames(), 3u);
  EXPECT_EQ(seen.back()[1023], 0x11);
  EXPECT_EQ(seen.back()[896], 0x22);
  EXPECT_EQ(seen.back()[897], 0x33) << "the listener sees RAM as it is at the end of the transfer";
}

TEST(Ssd1306, state_changes_are_reported_when_a_setting_changes_value) {
  Ssd1306 display;
  std::vector<Ssd1306::Setting> changes;
  display.on_state_change = [&changes](const Ssd1306&, Ssd1306::Setting s) { changes.push_back(s); };
  commands(display, kFirmwareInit);  // AE and A6/A4 repeat power-up values: no change
  using S = Ssd1306::Setting;
  // The init also changes the addressing mode, the segment remap and the COM direction, and none
  // of these is reported. The order is that of the command bytes.
  EXPECT_EQ(changes, (std::vector<S>{S::Contrast, S::ChargePump, S::DisplayOn}));
  changes.clear();
  commands(display, {0xA7, 0xA5, 0x81, 0xFF, 0xAE});
  // 0x81 with 0xFF repeats the contrast already set, so it leaves no entry between the other
  // changes.
  EXPECT_EQ(changes, (std::vector<S>{S::Inverse, S::EntireDisplayOn, S::DisplayOn}));
}

TEST(Ssd1306, reset_returns_to_the_power_up_state) {
  Ssd1306 display;
  commands(display, kFirmwareInit);
  send_frame(display, asymmetric_picture());
  commands(display, {0x81});  // leaves the parser waiting for an argument
  display.reset();
  commands(display, {0xAF});  // a command again, not the pending argument

  const Ssd1306::Registers& r = display.registers();
  // Had the pending contrast command survived the reset, 0xAF would have become its argument: the
  // display would be off and the contrast not 0x7F.
  EXPECT_TRUE(r.display_on);
  EXPECT_FALSE(r.charge_pump_on);
  EXPECT_EQ(r.contrast, 0x7F);
  EXPECT_EQ(r.addressing_mode, Ssd1306::AddressingMode::Page);
  EXPECT_EQ(r.column, 0);
  EXPECT_EQ(r.page, 0);
  EXPECT_FALSE(r.inverse);
  EXPECT_FALSE(r.entire_display_on);
  EXPECT_FALSE(r.segment_remap);
  EXPECT_FALSE(r.com_scan_reversed);
  EXPECT_EQ(r.multiplex_ratio, 64);
  EXPECT_EQ(r.display_offset, 0);
  EXPECT_EQ(r.start_line, 0);
  EXPECT_EQ(display.ram(), Picture{});
  EXPECT_EQ(display.frames(), 0u);
}

// ---- The picture's version (what lets a frame reuse the last one's glass) ----

struct PictureChangeCase {
  // Each command differs from the state the firmware's init leaves, so it is a real change and not
  // a repeat.
  Bytes commands;
  const char* why;
};

TEST(Ssd1306, every_command_that_changes_ram_or_glass_moves_the_picture_version_and_repeats_do_not) {
  const PictureChangeCase kCases[] = {
      {{0x81, 0x80}, "contrast: the brightness"},
      {{0xA0}, "segment remap: ram() reads the columns through it"},
      {{0xC0}, "COM scan direction"},
      {{0xA7}, "inverse"},
      {{0xA5}, "entire display on"},
      {{0xAE}, "display off"},
      {{0x8D, 0x10}, "charge pump off"},
      {{0x48}, "start line"},
      {{0xD3, 0x05}, "display offset"},
      {{0xA8, 0x1F}, "multiplex ratio"},
      {{0xDA, 0x02}, "COM pin configuration"},
  };
  const Picture picture = asymmetric_picture();
  for (const auto& c : kCases) {
    Ssd1306 display;
    commands(display, kFirmwareInit);
    send_frame(display, picture);
    const std::uint64_t version = display.picture_version();
    const Ssd1306::Glass glass = display.glass();
    const Picture ram = display.ram();
    // Writes the same bytes over themselves: the version follows the content, not the number of
    // writes.
    send_frame(display, picture);
    commands(display, {0xB0, 0x00, 0x10, 0x81, 0xFF, 0xA1, 0xAF});  // pointer moves, repeated settings
    EXPECT_EQ(display.picture_version(), version) << c.why << ": nothing changed yet";
    commands(display, c.commands);
    EXPECT_NE(display.picture_version(), version) << c.why;
    // Either difference will do. After 0xA0 the glass stays as it was, since stored data keeps its
    // segment, and only the ram() view changes; the other commands show on the glass.
    EXPECT_TRUE(display.glass() != glass || display.ram() != ram) << c.why << ": the change is visible";
  }
  Ssd1306 display;
  commands(display, kFirmwareInit);
  send_frame(display, picture);
  const std::uint64_t version = display.picture_version();
  Picture changed = picture;
  // Byte 517 is page 4, column 5, and bit 4 of it is row 36: a single pixel in the middle of the
  // RAM.
  changed[517] ^= 0x10;
  send_frame(display, changed);
  EXPECT_NE(display.picture_version(), version) << "one RAM bit";
}

// The board's frame events reuse the last frame's glass and text while the picture version stays:
// each frame must still carry the display's RAM, glass and text of that moment.
TEST(Ssd1306, each_frame_event_of_the_board_carries_the_glass_and_text_the_display_shows_then) {
  // A font of blank 8 x 8 cells: a dark glass reads as two empty lines, anything lit as no text.
  static const std::array<std::uint16_t, 95 * 8> kBlankFont{};
  const sim::FontTable font{kBlankFont.data(), 8, 8};
  // Built on the same font as the board, so its result can be compared with the text the event
  // carries.
  const sim::ScreenReader reader(font);
  sim::EventLog log;
  log.set_keeping(false);
  sim::BoardConfig config;
  config.font = font;
  sim::Board board(log, config);
  board.power_on();
  // The transfers below go straight into the board's own display model, and its frame events come
  // back through the log.
  Ssd1306& display = board.display();
  int frames = 0, mismatches = 0;
  log.subscribe({sim::EventType::kFrame}, [&](const sim::Event& e) {
    const auto& f = *e.as<sim::FrameEvent>();
    ++frames;
    // Read from the display while the event is being delivered, so the event is compared with the
    // state of that very moment.
    const Picture ram = display.ram();
    const Ssd1306::Glass glass = display.glass();
    // The pointer is tested before it is followed, so an event without text counts as a mismatch.
    // For a picture that is no text screen, read() returns no value, and the event must carry that
    // same result.
    if (!std::equal(f.ram.begin(), f.ram.end(), ram.begin()) || !(*f.glass == glass) || f.text == nullptr ||
        *f.text != reader.read(glass)) {
      ++mismatches;
      ADD_FAILURE() << "frame " << frames << " is not what the display shows";
    }
  });

  const Picture picture = asymmetric_picture();
  const Picture dark{};
  commands(display, kFirmwareInit);
  send_frame(display, picture);
  send_frame(display, picture);  // the same picture again
  // The RAM stays the same here but the glass brightness does not, so a glass reused on the
  // strength of equal RAM would be caught.
  commands(display, {0x81, 0x40});
  send_frame(display, picture);  // contrast changed
  commands(display, {0xA0});
  send_frame(display, picture);  // remap changed: the RAM view too
  send_frame(display, dark);     // a dark text screen: two empty lines
  // Unchanged once more, now with a picture that does read as text, so a reused text is compared
  // as well.
  send_frame(display, dark);
  commands(display, {0xA7});
  send_frame(display, dark);  // inverse: all lit, no text
  commands(display, {0xA6, 0xAE});
  send_frame(display, dark);  // display off
  // One event for each send_frame, including the last, which is sent while the display is off.
  EXPECT_EQ(frames, 8);
  EXPECT_EQ(mismatches, 0);
}

TEST(Ssd1306, randomised_power_up_ram_depends_only_on_the_seed) {
  Ssd1306 a;
  Ssd1306 b;
  a.randomise_ram(7);
  b.randomise_ram(7);
  EXPECT_EQ(a.ram(), b.ram());
  // Rules out a call that does nothing, which would pass the equality above with two zeroed RAMs.
  EXPECT_NE(a.ram(), Picture{});
  // Randomises the same display a second time: the new seed must give other contents.
  b.randomise_ram(8);
  EXPECT_NE(a.ram(), b.ram());
}

}  // namespace
