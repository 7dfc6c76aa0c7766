// The display driver and the readout screens on the thermometer's board, driven by programs of
// the test's own (not the firmware's main loop): the second display address, and what a readout
// screen leaves on the display module's glass.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "OLED.h"
#include "OLED_fonts.h"
#include "Sim/board/board.h"
#include "Sim/parts/screen_reader.h"
#include "board_settings.h"
#include "bus_common.h"
#include "fake_firmware.h"
#include "hal_tick.h"
#include "stm32f4xx_hal.h"
#include "thermistor_misc.h"

// The display bus handle, defined by the application in the firmware.
I2C_HandleTypeDef hi2c1;

namespace {

using display_board::Bytes;

constexpr std::size_t kSetupCount = 28;
constexpr std::size_t kInitTransactions = kSetupCount + display_board::kUpdateTransactions;
constexpr int kDisplay1 = 0x3C;
constexpr int kDisplay2 = 0x3D;

sim::Board* g_board = nullptr;  // in the child, while the program runs

// The firmware's set-up of what the display needs, in its order: HAL_Init, the clock tree on
// HSI (16 MHz everywhere), then I2C1 at 100 kHz; the pins and clocks come from the firmware's own
// HAL_I2C_MspInit.
void start_display_bus() {
  HAL_Init();

  RCC_OscInitTypeDef osc = kSystemOscInit;
  RCC_ClkInitTypeDef clk = kSystemClkInit;
  if (HAL_RCC_OscConfig(&osc) != HAL_OK || HAL_RCC_ClockConfig(&clk, kSystemFlashLatency) != HAL_OK) {
    fake::mark("clock set-up failed");
  }

  hi2c1.Instance = I2C1;
  hi2c1.Init = kI2c1Init;
  if (HAL_I2C_Init(&hi2c1) != HAL_OK) fake::mark("I2C set-up failed");
}

// Runs `program` on the board from power-on; the SysTick exception reaches HAL_IncTick as in the
// firmware. `setup` wires the board before the program starts.
sim::RunResult run(std::function<void()> program, const std::function<void(sim::Board&)>& setup = {},
                   sim::Cycle budget = sim::ms(400)) {
  fake::on_exception = {};
  fake::route_systick();
  return fake::run_on_board(std::move(program), budget, [setup](sim::Board& board) {
    g_board = &board;
    if (setup) setup(board);
  });
}

// A "glass" event with what the display module shows and its settings, from the program.
void record_glass() {
  const sim::Ssd1306& d = g_board->display();
  const sim::Ssd1306::Glass glass = d.glass();
  nlohmann::json rows = nlohmann::json::array();
  for (int y = 0; y < sim::Ssd1306::Glass::kHeight; ++y) {
    std::string row;
    for (int x = 0; x < sim::Ssd1306::Glass::kWidth; ++x) row.push_back(glass.lit(x, y) ? '#' : '.');
    rows.push_back(row);
  }
  g_board->log().probe(g_board->now(), "glass",
                       {{"rows", rows},
                        {"powered", glass.powered},
                        {"brightness", glass.brightness},
                        {"display_on", d.display_on()},
                        {"charge_pump_on", d.charge_pump_on()},
                        {"contrast", d.contrast()}});
}

std::string to_hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

sim::Ssd1306::Glass glass_from(const sim::RecordedEvent& e) {
  sim::Ssd1306::Glass glass;
  glass.powered = e.fields["powered"].get<bool>();
  glass.brightness = e.fields["brightness"].get<std::uint8_t>();
  const auto& rows = e.fields["rows"];
  for (int y = 0; y < sim::Ssd1306::Glass::kHeight; ++y) {
    const std::string row = rows[static_cast<std::size_t>(y)].get<std::string>();
    for (int x = 0; x < sim::Ssd1306::Glass::kWidth; ++x) {
      glass.pixels[static_cast<std::size_t>(y * sim::Ssd1306::Glass::kWidth + x)] =
          row[static_cast<std::size_t>(x)] == '#';
    }
  }
  return glass;
}

TEST(OledOnBoard, display_2_addresses_0x3d_and_an_unknown_selection_keeps_the_address_in_use) {
  auto r = run(
      [] {
        start_display_bus();
        OLED_SelectDisplay(Display_2);
        OLED_Init();
        OLED_SelectDisplay(static_cast<OLED_Display_t>(2));
        OLED_UpdateScreen();
        // Display 1 is not fitted: nothing acknowledges 0x3C, and the driver goes on regardless.
        OLED_SelectDisplay(Display_1);
        OLED_SelectDisplay(static_cast<OLED_Display_t>(2));
        OLED_UpdateScreen();
        fake::mark("returned");
      },
      [](sim::Board& board) { board.display().set_address_pin(sim::Ssd1306::AddressPin::High); });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"returned"}));

  const auto all = display_board::transactions(r);
  ASSERT_EQ(all.size(), kInitTransactions + 2 * display_board::kUpdateTransactions);
  // Set-up, cleared frame and the update after the unknown selection: all to 0x3D, all taken.
  for (std::size_t i = 0; i < kInitTransactions + display_board::kUpdateTransactions; ++i) {
    EXPECT_EQ(all[i].addr, kDisplay2) << "transaction " << i;
    EXPECT_TRUE(all[i].ack) << "transaction " << i;
  }
  display_board::update_data(all, kSetupCount, kDisplay2, "cleared frame");
  display_board::update_data(all, kInitTransactions, kDisplay2, "update after selecting 2");
  EXPECT_EQ(r.of_type(sim::EventType::kFrame).size(), 2u) << "the module at 0x3D completed both frames";

  // After Display_1 and then 2: every transaction of the update goes to 0x3C, each one refused at
  // its address byte and ended with a stop, none left out.
  for (std::size_t i = kInitTransactions + display_board::kUpdateTransactions; i < all.size(); ++i) {
    EXPECT_EQ(all[i].addr, kDisplay1) << "transaction " << i;
    EXPECT_FALSE(all[i].ack) << "transaction " << i;
    EXPECT_EQ(all[i].nack_at, 0) << "transaction " << i;
    EXPECT_EQ(all[i].ended, "stop") << "transaction " << i;
  }
}

TEST(OledOnBoard, temp_screen_shows_on_the_glass_exactly_as_the_frame_buffer_holds_it) {
  auto r = run([] {
    start_display_bus();
    OLED_SelectDisplay(Display_1);
    OLED_Init();
    DisplayText("Temp:", "23.9", Celsius);
    record_glass();
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto all = display_board::transactions(r);
  ASSERT_EQ(all.size(), kInitTransactions + display_board::kUpdateTransactions);
  // The frame buffer as DisplayText sent it.
  const Bytes buffer = display_board::update_data(all, kInitTransactions, kDisplay1, "Temp: screen");
  ASSERT_EQ(buffer.size(), 1024u);
  const auto frames = r.of_type(sim::EventType::kFrame);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].fields["ram"], to_hex(buffer)) << "display RAM holds the frame as sent";

  const auto glass_events = r.probes("glass");
  ASSERT_EQ(glass_events.size(), 1u);
  const auto& g = glass_events[0];
  EXPECT_EQ(g.fields["display_on"], true);
  EXPECT_EQ(g.fields["charge_pump_on"], true);
  EXPECT_EQ(g.fields["contrast"], 0xFF);
  EXPECT_EQ(g.fields["powered"], true);
  EXPECT_EQ(g.fields["brightness"], 0xFF);

  // Under this module's mounting (segment remap A1, COM scan C8) the picture is upright: glass
  // pixel (x, y) is bit y % 8 of buffer byte x + 128 * (y / 8).
  const sim::Ssd1306::Glass glass = glass_from(g);
  int mismatches = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) {
      const bool bit = (buffer[static_cast<std::size_t>(x + 128 * (y / 8))] >> (y % 8)) & 1u;
      if (glass.lit(x, y) != bit && ++mismatches <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(glass.lit_count(), 0u);

  const sim::ScreenReader reader(sim::FontTable{Font_11x18.data, Font_11x18.FontWidth, Font_11x18.FontHeight});
  const auto text = reader.read(glass);
  ASSERT_TRUE(text.has_value()) << "the glass is not a two-line text screen";
  EXPECT_EQ(text->line1, "Temp:");
  EXPECT_EQ(text->line2, "23.9");
  EXPECT_EQ(text->unit, sim::UnitSign::kCelsius);
}

}  // namespace
