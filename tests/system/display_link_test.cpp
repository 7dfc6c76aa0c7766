// The real firmware's display link on the simulated bus, from power-on: the controller set-up,
// the cleared frame, the form of every frame update and how long one frame takes at 100 kHz.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bus_common.h"
#include "firmware_run.h"

namespace {

using display_board::Bytes;
using display_board::Transaction;

using display_board::kSetup;
using display_board::kSetupCount;

constexpr int kDisplay1 = 0x3C;  // 0x78 on the wire

// 100 kHz standard mode: one SCL period is 10 us, 160 core cycles.
constexpr sim::Cycle kSclPeriod = sim::us(10);
// A frame: 24 command transactions of 3 bytes and 8 data transactions of 130 bytes, address
// bytes included; each byte with its acknowledge is 9 SCL periods.
constexpr std::size_t kFrameWireBytes = 24 * 3 + 8 * 130;
static_assert(kFrameWireBytes == 1112);
constexpr sim::Cycle kFrameMinimum = kFrameWireBytes * 9 * kSclPeriod;
static_assert(kFrameMinimum == sim::us(100'080));

// Power-on to past the second frame: the 100 ms wait, the set-up, the cleared frame (about 0.1 s)
// and the first start screen (another 0.1 s).
const sim::RunResult& boot() {
  static const sim::RunResult run = fw::run(sim::ms(350));
  return run;
}

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(FirmwareLink, init_sends_the_28_setup_commands_one_transaction_each_to_0x3c_after_100_ms) {
  const auto& r = boot();
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto all = display_board::transactions(r);
  ASSERT_GE(all.size(), kSetupCount);
  EXPECT_GE(all[0].start, sim::ms(100)) << "the first command before the controller's supply settled";
  for (std::size_t i = 0; i < kSetupCount; ++i) {
    const Transaction& t = all[i];
    EXPECT_EQ(t.addr, kDisplay1) << "command " << i;
    EXPECT_EQ(t.bytes, (Bytes{0x00, kSetup[i]})) << "command " << i << ": control byte 0x00, then the command";
    EXPECT_TRUE(t.ack) << "command " << i;
    EXPECT_EQ(t.ended, "stop") << "command " << i;
  }
  // The model took the set-up as meant: on, charge pump on, full contrast.
  std::vector<std::string> settings;
  for (const auto& e : r.of_type(sim::EventType::kDisplay)) {
    settings.push_back(e.fields["setting"].get<std::string>() + "=" + std::to_string(e.fields["value"].get<int>()));
  }
  EXPECT_EQ(settings, (std::vector<std::string>{"contrast=255", "charge-pump=1", "display-on=1"}));
  for (const auto& e : r.of_type(sim::EventType::kRefused)) ADD_FAILURE() << e.fields.dump();
}

TEST(FirmwareLink, every_update_is_eight_pages_of_three_commands_and_128_bytes_that_land_in_display_ram) {
  const auto& r = boot();
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto all = display_board::transactions(r);
  const auto frames = r.of_type(sim::EventType::kFrame);
  // The cleared frame of the set-up, then the first start screen; nothing else on the bus.
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(all.size(), kSetupCount + 2 * display_board::kUpdateTransactions);

  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t first = kSetupCount + k * display_board::kUpdateTransactions;
    const std::string what = k == 0 ? "cleared frame" : "start screen";
    const Bytes data = display_board::update_data(all, first, kDisplay1, what);
    std::size_t wire = 0;
    for (std::size_t i = first; i < first + display_board::kUpdateTransactions; ++i) {
      wire += display_board::wire_bytes(all[i]);
      EXPECT_TRUE(all[i].ack) << what << ", transaction " << i - first;
    }
    EXPECT_EQ(wire, kFrameWireBytes) << what;
    // The frame completes with the last data byte of page 7, and RAM then holds what was sent.
    const Transaction& last = all[first + display_board::kUpdateTransactions - 1];
    EXPECT_GE(frames[k].cycle, last.start) << what;
    EXPECT_LE(frames[k].cycle, last.end) << what;
    EXPECT_EQ(from_hex(frames[k].fields["ram"].get<std::string>()), data) << what;
    if (k == 0) {
      EXPECT_EQ(data, Bytes(1024, 0x00)) << "the set-up sends a black frame";
    } else {
      EXPECT_NE(data, Bytes(1024, 0x00)) << "the start screen has text";
    }
  }
}

TEST(FirmwareLink, one_frame_takes_at_least_10008_scl_periods_on_the_bus_at_100khz) {
  const auto& r = boot();
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto all = display_board::transactions(r);
  ASSERT_EQ(all.size(), kSetupCount + 2 * display_board::kUpdateTransactions);
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t first = kSetupCount + k * display_board::kUpdateTransactions;
    const std::size_t last = first + display_board::kUpdateTransactions - 1;
    // From the first start condition of the update to its last stop condition.
    const sim::Cycle lasted = all[last].end - all[first].start;
    sim::Cycle on_bus = 0;  // the transactions alone, without the time between them
    for (std::size_t i = first; i <= last; ++i) on_bus += all[i].end - all[i].start;
    EXPECT_GE(on_bus, kFrameMinimum) << "frame " << k;
    // The driver keeps the bus going: inside a transaction the bytes follow each other without
    // SCL stretched for a byte (the stop condition and clearing ADDR fit in one more period), and
    // the next start follows within a period.
    for (std::size_t i = first; i <= last; ++i) {
      EXPECT_LT(all[i].end - all[i].start, (9 * display_board::wire_bytes(all[i]) + 1) * kSclPeriod)
          << "frame " << k << ", transaction " << i - first;
      if (i > first) {
        EXPECT_LT(all[i].start - all[i - 1].end, kSclPeriod) << "frame " << k << ", before " << i - first;
      }
    }
    std::printf(
        "frame %zu: %llu cycles (%.3f ms, %.2f SCL periods) first start to last stop; "
        "%llu cycles (%.2f periods) inside the transactions\n",
        k, static_cast<unsigned long long>(lasted), sim::to_ms(lasted),
        static_cast<double>(lasted) / static_cast<double>(kSclPeriod), static_cast<unsigned long long>(on_bus),
        static_cast<double>(on_bus) / static_cast<double>(kSclPeriod));
  }
}

}  // namespace
