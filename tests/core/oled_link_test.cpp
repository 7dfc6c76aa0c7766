// The controller link: every transaction the driver hands to HAL_I2C_Mem_Write, with all its
// arguments, for the set-up, the frame transfer and the single commands; and what a failed
// transfer brings about (the set-up sent again before the next frame, until it goes through).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OLED.h"
#include "display_fixture.h"
#include "fake_hal.h"
#include "frame.h"

using display_test::FakeHal;
using display_test::frame_from_update;
using display_test::FrameBytes;
using display_test::HalCall;

namespace {

class Link : public display_test::FreshDriver {};

const std::vector<HalCall>& calls() { return FakeHal::calls(); }

// Checks one recorded call against a transaction: device address, control byte, payload and the
// fixed arguments (handle, one-byte memory address, no time limit).
void expect_transaction(const HalCall& call, std::uint16_t device, std::uint16_t control,
                        const std::vector<std::uint8_t>& payload, const char* what) {
  EXPECT_EQ(call.kind, HalCall::Kind::kI2cMemWrite) << what;
  EXPECT_EQ(call.handle, &hi2c1) << what;
  EXPECT_EQ(call.device_address, device) << what;
  EXPECT_EQ(call.memory_address, control) << what;
  EXPECT_EQ(call.memory_address_size, I2C_MEMADD_SIZE_8BIT) << what;
  EXPECT_EQ(call.payload, payload) << what;
  EXPECT_EQ(call.timeout, HAL_MAX_DELAY) << what;
}

std::vector<std::uint8_t> command_bytes(const std::vector<HalCall>& list, std::size_t from, std::size_t n) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = from; i < from + n && i < list.size(); i++) {
    EXPECT_EQ(list[i].memory_address, 0x00) << "transaction " << i << " is a command";
    EXPECT_EQ(list[i].payload.size(), 1u) << "transaction " << i << " carries one byte";
    bytes.push_back(list[i].payload.empty() ? 0 : list[i].payload[0]);
  }
  return bytes;
}

// The set-up sequence: AE 20 00 B0 C8 00 10 40 81 FF A1 A6 A8 3F A4 D3 00 D5 F0 D9 22 DA 12 DB 20
// 8D 14 AF, one command byte per transaction.
const std::vector<std::uint8_t> kInitCommands = {0xAE, 0x20, 0x00, 0xB0, 0xC8, 0x00, 0x10, 0x40, 0x81, 0xFF,
                                                 0xA1, 0xA6, 0xA8, 0x3F, 0xA4, 0xD3, 0x00, 0xD5, 0xF0, 0xD9,
                                                 0x22, 0xDA, 0x12, 0xDB, 0x20, 0x8D, 0x14, 0xAF};

}  // namespace

TEST_F(Link, write_command_is_one_transaction_with_control_byte_0x00) {
  OLED_WriteCommand(0xA6);
  ASSERT_EQ(calls().size(), 1u);
  expect_transaction(calls()[0], 0x78, 0x00, {0xA6}, "command");
}

TEST_F(Link, write_data_is_one_transaction_with_control_byte_0x40) {
  std::vector<std::uint8_t> bytes(128);
  for (std::size_t i = 0; i < bytes.size(); i++) {
    bytes[i] = static_cast<std::uint8_t>(i * 3 + 1);
  }
  OLED_WriteData(bytes.data(), bytes.size());
  ASSERT_EQ(calls().size(), 1u);
  expect_transaction(calls()[0], 0x78, 0x40, bytes, "data");
}

TEST_F(Link, init_waits_then_sends_the_set_up_commands_then_the_cleared_frame) {
  OLED_Fill(White);  // whatever the buffer held before is cleared
  OLED_SetCursor(50, 20);
  OLED_Init();

  ASSERT_EQ(calls().size(), 1u + 28u + 32u);
  EXPECT_EQ(calls()[0].kind, HalCall::Kind::kDelay);
  EXPECT_EQ(calls()[0].delay_ms, 100u);
  EXPECT_EQ(command_bytes(calls(), 1, 28), kInitCommands);
  for (std::size_t i = 1; i < 1 + 28; i++) {
    expect_transaction(calls()[i], 0x78, 0x00, {kInitCommands[i - 1]}, "set-up command");
  }
  const std::vector<HalCall> frame(calls().begin() + 29, calls().end());
  EXPECT_EQ(frame_from_update(frame), FrameBytes{});

  EXPECT_EQ(SSD1306.DisplayOn, 1);
  EXPECT_EQ(SSD1306.Initialized, 1);
  EXPECT_EQ(SSD1306.CurrentX, 0);
  EXPECT_EQ(SSD1306.CurrentY, 0);
}

TEST_F(Link, init_leaves_inverted_alone) {
  SSD1306.Inverted = 3;
  OLED_Init();
  EXPECT_EQ(SSD1306.Inverted, 3);
}

TEST_F(Link, init_completes_the_same_when_every_transfer_fails_and_every_frame_tries_the_set_up_again) {
  // No display on the bus: every transfer reports an error. Init goes on to the end, and its
  // cleared frame, like every frame after it, is sent after the set-up commands (without the
  // power-up wait) for as long as transfers fail.
  FakeHal::answer_with(HAL_ERROR);
  OLED_Init();
  ASSERT_EQ(calls().size(), 1u + 28u + 28u + 32u);
  EXPECT_EQ(command_bytes(calls(), 1, 28), kInitCommands);
  EXPECT_EQ(command_bytes(calls(), 29, 28), kInitCommands);
  EXPECT_EQ(frame_from_update({calls().begin() + 57, calls().end()}), FrameBytes{});
  EXPECT_EQ(SSD1306.DisplayOn, 1);
  EXPECT_EQ(SSD1306.Initialized, 1);
  EXPECT_EQ(SSD1306.CurrentX, 0);
  EXPECT_EQ(SSD1306.CurrentY, 0);

  for (const HAL_StatusTypeDef failure : {HAL_TIMEOUT, HAL_BUSY}) {
    FakeHal::clear_calls();
    FakeHal::answer_with(failure);
    OLED_UpdateScreen();
    ASSERT_EQ(calls().size(), 28u + 32u) << "status " << failure;
    EXPECT_EQ(calls()[0].kind, HalCall::Kind::kI2cMemWrite) << "no power-up wait before the set-up again";
    EXPECT_EQ(command_bytes(calls(), 0, 28), kInitCommands);
  }
  // The display answers again: this frame still brings the set-up, the next one is a frame alone.
  FakeHal::answer_with(HAL_OK);
  FakeHal::clear_calls();
  OLED_UpdateScreen();
  EXPECT_EQ(calls().size(), 28u + 32u);
  FakeHal::clear_calls();
  OLED_UpdateScreen();
  EXPECT_EQ(calls().size(), 32u);
}

namespace {

// Answers `failure` to the write with index `which` (counted from the next write on) and HAL_OK
// to every other.
void fail_one_write(std::size_t which, HAL_StatusTypeDef failure) {
  auto seen = std::make_shared<std::size_t>(0);
  FakeHal::observe_writes([seen, which, failure](const HalCall&) {
    FakeHal::answer_with(*seen == which ? failure : HAL_OK);
    ++*seen;
  });
}

// The calls of one OLED_UpdateScreen, recorded afresh.
std::vector<HalCall> update() {
  FakeHal::clear_calls();
  OLED_UpdateScreen();
  return calls();
}

}  // namespace

TEST_F(Link, one_failed_transfer_of_init_makes_the_next_frame_bring_the_set_up_and_only_that_one) {
  // Each of the 28 set-up commands and each of the 32 transfers of the cleared frame, failing
  // alone. A set-up failure is answered by the cleared frame itself; a failure in the cleared
  // frame by the first frame after init.
  constexpr HAL_StatusTypeDef kFailures[] = {HAL_ERROR, HAL_BUSY, HAL_TIMEOUT};
  for (std::size_t k = 0; k < 28u + 32u; k++) {
    SCOPED_TRACE("write " + std::to_string(k) + " of init fails");
    FakeHal::reset();
    SSD1306 = OLED_t{};
    OLED_Fill(White);
    fail_one_write(k, kFailures[k % 3]);
    OLED_Init();

    const bool in_set_up = k < 28u;
    ASSERT_EQ(calls().size(), 1u + 28u + (in_set_up ? 28u : 0u) + 32u);
    EXPECT_EQ(command_bytes(calls(), 1, 28), kInitCommands);
    std::size_t frame_at = 29;
    if (in_set_up) {
      EXPECT_EQ(command_bytes(calls(), frame_at, 28), kInitCommands) << "the whole set-up again";
      frame_at += 28;
    }
    EXPECT_EQ(frame_from_update({calls().begin() + static_cast<std::ptrdiff_t>(frame_at), calls().end()}),
              FrameBytes{});
    EXPECT_EQ(SSD1306.DisplayOn, 1);
    EXPECT_EQ(SSD1306.Initialized, 1);

    OLED_DrawPixel(2, 8, White);
    OLED_SetCursor(50, 20);
    std::vector<HalCall> next = update();
    if (!in_set_up) {
      ASSERT_EQ(next.size(), 28u + 32u);
      EXPECT_EQ(command_bytes(next, 0, 28), kInitCommands);
      next.erase(next.begin(), next.begin() + 28);
    }
    FrameBytes expected{};
    expected[130] = 0x01;
    EXPECT_EQ(frame_from_update(next), expected);
    EXPECT_EQ(SSD1306.CurrentX, 50) << "the set-up again leaves the cursor alone";
    EXPECT_EQ(SSD1306.CurrentY, 20);
    EXPECT_EQ(update().size(), 32u) << "once a set-up and its frame went through, frames alone";
  }
}

TEST_F(Link, the_set_up_is_sent_before_every_frame_until_a_set_up_and_its_frame_both_go_through) {
  OLED_Init();
  // Write k of each update fails: 5 (in its page 1 commands), then 40 (the re-sent set-up is
  // 28 writes, so 40 is in the frame after it), then 3 (in the set-up), then none.
  const std::size_t fail_at[] = {5, 40, 3};
  EXPECT_EQ(update().size(), 32u);
  for (const std::size_t k : fail_at) {
    fail_one_write(k, HAL_ERROR);
    const std::size_t expected = k == 5 ? 32u : 28u + 32u;
    EXPECT_EQ(update().size(), expected) << "the update whose write " << k << " fails";
  }
  FakeHal::observe_writes(nullptr);
  FakeHal::answer_with(HAL_OK);
  EXPECT_EQ(update().size(), 28u + 32u) << "after the failed set-up: set-up and frame";
  EXPECT_EQ(update().size(), 32u);
  EXPECT_EQ(update().size(), 32u);
}

TEST_F(Link, a_single_command_that_fails_outside_a_frame_also_brings_the_set_up_back) {
  FakeHal::answer_with(HAL_ERROR);
  OLED_SetContrast(0x10);
  FakeHal::answer_with(HAL_OK);
  const std::vector<HalCall> next = update();
  ASSERT_EQ(next.size(), 28u + 32u);
  EXPECT_EQ(command_bytes(next, 0, 28), kInitCommands);
}

TEST_F(Link, update_sends_each_page_after_its_three_address_commands) {
  OLED_DrawPixel(2, 8, White);  // byte 130 = 0x01: page 1, column 2
  OLED_UpdateScreen();
  ASSERT_EQ(calls().size(), 32u);
  std::size_t bus_bytes = 0;
  for (std::uint8_t page = 0; page < 8; page++) {
    const std::size_t at = 4u * page;
    expect_transaction(calls()[at], 0x78, 0x00, {static_cast<std::uint8_t>(0xB0 + page)}, "page start");
    expect_transaction(calls()[at + 1], 0x78, 0x00, {0x00}, "column start, low nibble");
    expect_transaction(calls()[at + 2], 0x78, 0x00, {0x10}, "column start, high nibble");
    std::vector<std::uint8_t> data(128, 0x00);
    if (page == 1) {
      data[2] = 0x01;
    }
    expect_transaction(calls()[at + 3], 0x78, 0x40, data, "page data");
    for (std::size_t i = at; i < at + 4; i++) {
      bus_bytes += 2 + calls()[i].payload.size();  // address byte, control byte, payload
    }
  }
  EXPECT_EQ(bus_bytes, 1112u);
}

TEST_F(Link, update_leaves_the_frame_buffer_as_it_was) {
  OLED_DrawPixel(100, 50, White);
  OLED_UpdateScreen();
  const std::vector<HalCall>& first = calls();
  FakeHal::clear_calls();
  OLED_UpdateScreen();
  EXPECT_EQ(frame_from_update(calls()), frame_from_update(first));
}

TEST_F(Link, display_two_addresses_every_transaction_to_0x7a) {
  OLED_SelectDisplay(Display_2);
  OLED_UpdateScreen();
  ASSERT_EQ(calls().size(), 32u);
  for (const HalCall& call : calls()) {
    EXPECT_EQ(call.device_address, 0x7A);
  }
}

TEST_F(Link, select_display_with_another_value_keeps_the_address_in_use) {
  OLED_SelectDisplay(Display_2);
  OLED_SelectDisplay(static_cast<OLED_Display_t>(2));
  EXPECT_EQ(activeDisplayAddress, 0x7A);
  OLED_SelectDisplay(Display_1);
  OLED_SelectDisplay(static_cast<OLED_Display_t>(0xFF));
  EXPECT_EQ(activeDisplayAddress, 0x78);
  EXPECT_TRUE(calls().empty()) << "selecting sends nothing";
}

TEST_F(Link, contrast_is_two_transactions) {
  OLED_SetContrast(0);
  ASSERT_EQ(calls().size(), 2u);
  expect_transaction(calls()[0], 0x78, 0x00, {0x81}, "set contrast");
  expect_transaction(calls()[1], 0x78, 0x00, {0x00}, "level");
}

TEST_F(Link, display_on_flag_is_written_before_its_command_is_sent) {
  std::vector<int> flag_during_transfer;
  FakeHal::observe_writes([&](const HalCall&) { flag_during_transfer.push_back(SSD1306.DisplayOn); });

  OLED_SetDisplayOn(5);  // any non-zero value is on
  EXPECT_EQ(SSD1306.DisplayOn, 1);
  OLED_SetDisplayOn(0);
  EXPECT_EQ(SSD1306.DisplayOn, 0);

  ASSERT_EQ(calls().size(), 2u);
  expect_transaction(calls()[0], 0x78, 0x00, {0xAF}, "display on");
  expect_transaction(calls()[1], 0x78, 0x00, {0xAE}, "display off");
  EXPECT_EQ(flag_during_transfer, (std::vector<int>{1, 0}));
}
