// The I2C lines the waveform file draws for transactions that do not end with a stop, which
// sigrok's decoder cannot judge (tests/tools/waveform_test.cpp has the transactions that do), and
// the stop condition's own edges, which the decoder reads only to its sample: each edge at its
// cycle, worked out by hand at 100 kHz (a period of 160 cycles, SCL low for the first 80, half a
// period 80).
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "outputs/vcd_writer.h"

namespace thermosim {
void PrintTo(const I2cLineChange& c, std::ostream* out) {
  *out << (c.line == I2cLine::kScl ? "SCL" : "SDA") << "=" << c.level << "@" << c.cycle;
}
}  // namespace thermosim

namespace {

using thermosim::I2cLine;
using thermosim::I2cLineChange;

constexpr I2cLine kScl = I2cLine::kScl, kSda = I2cLine::kSda;

// The address byte 0x78 (0111 1000, write), acknowledged, from cycle 1000; the start complete at 960.
const sim::I2cClockedByte kAddress{1000, 160, 80, 0x78, true, true};

std::vector<I2cLineChange> address_edges() {
  std::vector<I2cLineChange> edges = {{920, kSda, false}, {960, kScl, false}};
  const bool bits[9] = {false, true, true, true, true, false, false, false, false};  // and the ACK low
  for (int k = 0; k < 9; ++k) {
    const std::uint64_t t = 1000 + 160 * static_cast<std::uint64_t>(k);
    edges.push_back({t, kScl, false});
    edges.push_back({t + 40, kSda, bits[k]});
    edges.push_back({t + 80, kScl, true});
  }
  edges.push_back({1000 + 9 * 160, kScl, false});
  return edges;
}

TEST(I2cLines, arbitration_lost_draws_the_bits_up_to_the_lost_one_and_releases_both_lines) {
  // Then 0x40 (0100 0000) from 2500: the master lets SDA go for the second bit, finds it low at
  // SCL's rising edge (2500 + 160 + 80) and leaves the bus.
  const sim::I2cClockedByte bytes[] = {kAddress, {2500, 160, 80, 0x40, false, false}};
  sim::I2cEvent e;
  e.addr = 0x3C;
  e.start = 960;
  e.end = 2740;
  e.ended = "arbitration-lost";
  e.clocked = bytes;
  e.half_period = 80;
  std::vector<I2cLineChange> expected = address_edges();
  expected.insert(expected.end(), {{2500, kScl, false},
                                   {2540, kSda, false},
                                   {2580, kScl, true},
                                   {2660, kScl, false},
                                   {2700, kSda, true},  // released for the 1 bit
                                   {2740, kScl, true},
                                   {2740, kSda, true}});
  std::vector<I2cLineChange> drawn;
  thermosim::draw_i2c_lines(e, drawn);
  EXPECT_EQ(drawn, expected);
}

TEST(I2cLines, a_repeated_start_raises_both_lines_after_the_end_and_a_reset_releases_them_at_once) {
  sim::I2cEvent e;
  e.addr = 0x3C;
  e.start = 960;
  e.clocked = {&kAddress, 1};
  e.half_period = 80;

  // A repeated start right after the acknowledge: SDA rises while SCL is low, then SCL; the next
  // transaction's start condition (SDA falling at 2440 + 40) follows.
  e.end = 2440;
  e.ended = "restart";
  std::vector<I2cLineChange> expected = address_edges();
  expected.insert(expected.end(), {{2450, kSda, true}, {2460, kScl, true}});
  std::vector<I2cLineChange> drawn;
  thermosim::draw_i2c_lines(e, drawn);
  EXPECT_EQ(drawn, expected);

  // A reset while SCL is stretched after the address: both lines let go at the reset.
  e.end = 3000;
  e.ended = "reset";
  expected = address_edges();
  expected.insert(expected.end(), {{3000, kScl, true}, {3000, kSda, true}});
  drawn.clear();
  thermosim::draw_i2c_lines(e, drawn);
  EXPECT_EQ(drawn, expected);
}

// The stop begins with SCL low after the acknowledge: SDA goes low a quarter period on, SCL rises
// at half a period, and the master lets SDA rise while SCL is high at stop_began + half a period.
// That is the event's end, unless something held the data line low from outside: then the stop
// ends when the line is released, and only the release comes later.
TEST(I2cLines, a_stop_raises_sda_while_scl_is_high_half_a_period_after_it_began) {
  for (const sim::Cycle end : {2580u, 3000u}) {
    SCOPED_TRACE(end);
    sim::I2cEvent e;
    e.addr = 0x3C;
    e.start = 960;
    e.clocked = {&kAddress, 1};
    e.half_period = 80;
    e.stop_began = 2500;
    e.end = end;
    e.ended = "stop";
    std::vector<I2cLineChange> expected = address_edges();
    expected.insert(expected.end(), {{2520, kSda, false},
                                     {2540, kScl, true},
                                     {2580, kSda, true},  // the master's stop condition
                                     {end, kScl, true},
                                     {end, kSda, true}});
    std::vector<I2cLineChange> drawn;
    thermosim::draw_i2c_lines(e, drawn);
    EXPECT_EQ(drawn, expected);
  }
}

}  // namespace
