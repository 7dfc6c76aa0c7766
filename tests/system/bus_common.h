// The display's transactions as the simulated I2C bus reports them, and the frame-update pattern
// every OLED_UpdateScreen must leave on it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Sim/kernel/run.h"

namespace display_board {

using Bytes = std::vector<std::uint8_t>;

// One "i2c" event: `bytes` are the bytes after the address byte.
struct Transaction {
  int addr = -1;  // 7-bit; -1 when the transaction ended before its address byte
  Bytes bytes;
  bool ack = false;
  int nack_at = -1;  // the byte not acknowledged (0 the address byte), -1 when all were
  std::string ended;
  sim::Cycle start = 0, end = 0;
};

inline std::vector<Transaction> transactions(const sim::RunResult& run) {
  std::vector<Transaction> out;
  for (const auto& e : run.of_type(sim::EventType::kI2c)) {
    Transaction t;
    if (!e.fields["addr"].is_null()) t.addr = e.fields["addr"].get<int>();
    t.bytes = e.fields["bytes"].get<Bytes>();
    t.ack = e.fields["ack"].get<bool>();
    if (!e.fields["nack_at"].is_null()) t.nack_at = e.fields["nack_at"].get<int>();
    t.ended = e.fields["ended"].get<std::string>();
    t.start = e.fields["start"].get<sim::Cycle>();
    t.end = e.fields["end"].get<sim::Cycle>();
    out.push_back(std::move(t));
  }
  return out;
}

// Bytes on the wire of a write transaction: the address byte and the bytes after it.
inline std::size_t wire_bytes(const Transaction& t) { return 1 + t.bytes.size(); }

// One frame update: 8 pages of three command transactions (B0 + page, 00, 10) and one data
// transaction (control byte 0x40, 128 bytes of the page). 32 transactions from `first`.
// The set-up commands, one transaction each, in the order the controller must see them.
inline constexpr std::uint8_t kSetup[] = {0xAE, 0x20, 0x00, 0xB0, 0xC8, 0x00, 0x10, 0x40, 0x81, 0xFF,
                                          0xA1, 0xA6, 0xA8, 0x3F, 0xA4, 0xD3, 0x00, 0xD5, 0xF0, 0xD9,
                                          0x22, 0xDA, 0x12, 0xDB, 0x20, 0x8D, 0x14, 0xAF};
inline constexpr std::size_t kSetupCount = sizeof kSetup;
static_assert(kSetupCount == 28);

inline constexpr std::size_t kUpdateTransactions = 8 * 4;

// Checks the update's form and returns its 1024 data bytes, page 0 column 0 first.
inline Bytes update_data(const std::vector<Transaction>& all, std::size_t first, int addr7, const std::string& what) {
  Bytes data;
  if (first + kUpdateTransactions > all.size()) {
    ADD_FAILURE() << what << ": only " << all.size() - first << " transactions from " << first;
    return data;
  }
  for (std::size_t page = 0; page < 8; ++page) {
    const std::size_t at = first + 4 * page;
    const std::string where = what + ", page " + std::to_string(page);
    const Bytes commands[3] = {{0x00, static_cast<std::uint8_t>(0xB0 + page)}, {0x00, 0x00}, {0x00, 0x10}};
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(all[at + k].addr, addr7) << where;
      EXPECT_EQ(all[at + k].bytes, commands[k]) << where << ", command " << k;
    }
    const Transaction& d = all[at + 3];
    EXPECT_EQ(d.addr, addr7) << where;
    if (d.bytes.size() != 129 || d.bytes[0] != 0x40) {
      ADD_FAILURE() << where << ": the data transaction is not 0x40 + 128 bytes (" << d.bytes.size() << " bytes)";
      data.resize(data.size() + 128);
      continue;
    }
    data.insert(data.end(), d.bytes.begin() + 1, d.bytes.end());
  }
  return data;
}

}  // namespace display_board
