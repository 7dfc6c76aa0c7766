// The I2C1 master model at register level: the master event sequence and its flags, the clearing
// sequences, bus timing from CCR and PCLK1, missing acknowledges, the pins, a held data line,
// software reset, interrupt lines and the master receiver.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Sim/chip/gpio.h"
#include "Sim/chip/i2c.h"
#include "Sim/chip/rcc.h"
#include "fake_device.h"
#include "fake_firmware.h"

namespace {

// Addresses and bits from RM0090 (sections 7.3, 8.4 and 27.6), written for the test.
constexpr std::uint32_t kRccCfgr = 0x4002'3808u, kRccAhb1enr = 0x4002'3830u, kRccApb1enr = 0x4002'3840u;
constexpr std::uint32_t kGpiob = 0x4002'0400u;
constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kAfrl = 0x20;
constexpr std::uint32_t kI2c1 = 0x4000'5400u;
constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kDr = 0x10, kSr1 = 0x14, kSr2 = 0x18, kCcr = 0x1C, kTrise = 0x20;
constexpr std::uint32_t kPe = 1u << 0, kStart = 1u << 8, kStop = 1u << 9, kAck = 1u << 10, kSwrst = 1u << 15;
constexpr std::uint32_t kIterren = 1u << 8, kItevten = 1u << 9;
constexpr std::uint32_t kSb = 1u << 0, kAddr = 1u << 1, kBtf = 1u << 2, kRxne = 1u << 6, kTxe = 1u << 7,
                        kArlo = 1u << 9, kAf = 1u << 10;
constexpr std::uint32_t kMsl = 1u << 0, kBusy = 1u << 1, kTra = 1u << 2;

// PB6 and PB7: MODER 10 (alternate), OTYPER 1 (open drain), AFRL 4 (I2C1).
constexpr std::uint32_t kPinsModer = 0xA000u, kPinsOtyper = 0xC0u, kPinsAfrl = 0x4400'0000u;

// Standard mode, 100 kHz at PCLK1 16 MHz: CCR 80, T_high = T_low = 80 PCLK1 cycles, so one SCL
// period is 160 core cycles (10 us) and a byte with its acknowledge 9 periods.
constexpr sim::Cycle kPeriod = 160;
constexpr sim::Cycle kHalf = kPeriod / 2;
constexpr sim::Cycle kByte = 9 * kPeriod;
static_assert(kByte == sim::us(90));

using i2c_test::FakeDevice;

struct Board {
  sim::Rcc rcc;
  sim::GpioPort gpiob;
  sim::I2cMaster i2c;
  FakeDevice device;

  explicit Board(sim::Soc& soc)
      : rcc(soc.scheduler(), soc.log()),
        gpiob('B', soc.scheduler(), soc.log()),
        i2c(soc.nvic(), rcc, gpiob, soc.scheduler(), soc.log()),
        device(soc, 0x3C) {
    soc.bus().map(sim::Rcc::kBase, sim::Rcc::kSize, "RCC", rcc);
    soc.bus().map(sim::GpioPort::base_of('B'), sim::GpioPort::kStride, "GPIOB", gpiob, rcc.ahb1_gate(1u << 1));
    soc.bus().map(sim::I2cMaster::kBase, sim::I2cMaster::kSize, "I2C1", i2c, rcc.apb1_gate(1u << 21));
    soc.on_power_on([this] {
      rcc.reset();
      gpiob.reset();
      i2c.reset();
    });
    i2c.attach(device);
  }
};

Board* g_board = nullptr;  // in the child: lets a program inject faults at exact moments

using Setup = std::function<void(sim::Soc&, Board&)>;
sim::RunResult run(std::function<void()> program, const Setup& setup = {}, sim::Cycle budget = sim::ms(20)) {
  return fake::run_with<Board>(std::move(program), budget, [setup](sim::Soc& soc, Board& board) {
    g_board = &board;
    if (setup) setup(soc, board);
  });
}

std::uint32_t rd(std::uint32_t offset) { return fake::read(kI2c1 + offset); }
void wr(std::uint32_t offset, std::uint32_t value) { fake::write(kI2c1 + offset, value); }
sim::Cycle now() { return sim::Soc::current()->now(); }

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(v));
  return text;
}
void mark_regs(const std::string& label) {
  const std::uint32_t sr1 = rd(kSr1);
  const std::uint32_t sr2 = rd(kSr2);
  fake::mark(label + " " + hex(sr1) + " " + hex(sr2));
}

// SysTick running (no interrupt) so that idle waits advance at least every millisecond.
void tick() {
  fake::write(fake::kSysTickLoad, 15999);
  fake::write(fake::kSysTickVal, 0);
  fake::write(fake::kSysTickCtrl, 5);
}
void pins(std::uint32_t moder = kPinsModer, std::uint32_t otyper = kPinsOtyper, std::uint32_t afrl = kPinsAfrl) {
  fake::write(kRccAhb1enr, fake::read(kRccAhb1enr) | (1u << 1));
  fake::write(kGpiob + kOtyper, otyper);
  fake::write(kGpiob + kAfrl, afrl);
  fake::write(kGpiob + kModer, moder);
}
void configure(std::uint32_t freq = 16, std::uint32_t ccr = 80) {
  fake::write(kRccApb1enr, fake::read(kRccApb1enr) | (1u << 21));
  wr(kCr2, freq);
  wr(kCcr, ccr);
  wr(kTrise, freq + 1);
  wr(kCr1, kPe);
}
void setup_100khz() {
  tick();
  pins();
  configure();
}

// Polls SR1 until one of `mask` is set or `limit` cycles passed; returns the last SR1 seen.
std::uint32_t wait_sr1(std::uint32_t mask, sim::Cycle limit = sim::ms(2)) {
  const sim::Cycle until = now() + limit;
  std::uint32_t sr1 = 0;
  while (((sr1 = rd(kSr1)) & mask) == 0 && now() < until) fake::idle();
  return sr1;
}
void wait_not_busy(sim::Cycle limit = sim::ms(2)) {
  const sim::Cycle until = now() + limit;
  while ((rd(kSr2) & kBusy) && now() < until) fake::idle();
}

// A whole write transaction in the order RM0090 gives (EV5, EV6, EV8_1, EV8, EV8_2).
void write_transaction(std::uint8_t address8, const std::vector<std::uint8_t>& bytes) {
  wr(kCr1, kPe | kStart);
  wait_sr1(kSb);
  wr(kDr, address8);
  if (wait_sr1(kAddr | kAf) & kAf) {
    wr(kCr1, kPe | kStop);
    wr(kSr1, ~kAf & 0xFFFFu);
    wait_not_busy();
    return;
  }
  rd(kSr2);
  for (std::uint8_t byte : bytes) {
    if (wait_sr1(kTxe | kAf) & kAf) break;
    wr(kDr, byte);
  }
  wait_sr1(kBtf | kAf);
  wr(kCr1, kPe | kStop);
  wr(kSr1, ~kAf & 0xFFFFu);
  wait_not_busy();
}

const sim::RecordedEvent* first_mark(const sim::RunResult& r, const std::string& prefix) {
  for (const auto& e : r.events) {
    if (e.type == sim::EventType::kMark && e.fields["label"].get<std::string>().rfind(prefix, 0) == 0) return &e;
  }
  return nullptr;
}
std::vector<sim::RecordedEvent> device_ops(const sim::RunResult& r, const std::string& op) {
  std::vector<sim::RecordedEvent> out;
  for (const auto& e : r.probes("device")) {
    if (e.fields["op"] == op) out.push_back(e);
  }
  return out;
}
bool refused_with(const sim::RunResult& r, const std::string& words) {
  for (const auto& e : r.of_type(sim::EventType::kRefused)) {
    if (e.fields["model"] == "I2C1" && e.fields["what"].get<std::string>().find(words) != std::string::npos)
      return true;
  }
  return false;
}
using Bytes = std::vector<std::uint8_t>;
Bytes bytes_of(const sim::RecordedEvent& e) { return e.fields["bytes"].get<Bytes>(); }

// ---- the master transmitter ----

TEST(I2cModel, write_transaction_follows_the_master_transmitter_sequence_and_timing) {
  auto r = run([] {
    setup_100khz();
    fake::mark("start");
    wr(kCr1, kPe | kStart);
    wait_sr1(kSb);
    mark_regs("EV5");  // SB; MSL and BUSY
    fake::mark("address");
    wr(kDr, 0x78);
    wait_sr1(kAddr);
    mark_regs("EV6");  // ADDR and TxE; MSL, BUSY, TRA (this read pair clears ADDR)
    mark_regs("EV8_1");
    fake::mark("data");
    wr(kDr, 0x00);
    mark_regs("EV8");  // the byte went straight to the shift register: DR empty again
    wr(kDr, 0xA6);
    mark_regs("full");  // TxE clear while the second byte waits in DR
    wait_sr1(kBtf);
    mark_regs("EV8_2");
    fake::mark("stop");
    wr(kCr1, kPe | kStop);
    wait_not_busy();
    mark_regs("idle");
  });
  ASSERT_TRUE(r.ok()) << r.failure;
  const std::vector<std::string> expected = {"start",           "EV5 0001 0003", "address",       "EV6 0082 0007",
                                             "EV8_1 0080 0007", "data",          "EV8 0080 0007", "full 0000 0007",
                                             "EV8_2 0084 0007", "stop",          "idle 0000 0000"};
  EXPECT_EQ(fake::trace(r), expected);

  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 1u);
  const auto& t = i2c[0].fields;
  EXPECT_EQ(t["addr"], 0x3C);
  EXPECT_EQ(t["write"], true);
  EXPECT_EQ(bytes_of(i2c[0]), (Bytes{0x00, 0xA6}));
  EXPECT_EQ(t["ack"], true);
  EXPECT_TRUE(t["nack_at"].is_null());
  EXPECT_EQ(t["ended"], "stop");

  // Start condition half a period, the address byte nine periods from the DR write, the data
  // bytes back to back, the stop condition half a period from STOP.
  EXPECT_EQ(t["start"].get<sim::Cycle>(), first_mark(r, "start")->cycle + kHalf);
  const auto address = device_ops(r, "address");
  ASSERT_EQ(address.size(), 1u);
  EXPECT_EQ(address[0].cycle, first_mark(r, "address")->cycle + kByte);
  const auto writes = device_ops(r, "write");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].cycle, first_mark(r, "data")->cycle + kByte);
  EXPECT_EQ(writes[1].cycle, writes[0].cycle + kByte);
  EXPECT_EQ(t["end"].get<sim::Cycle>(), first_mark(r, "stop")->cycle + kHalf);
  EXPECT_EQ(i2c[0].cycle, t["end"].get<sim::Cycle>()) << "the event's cycle is the end";
  EXPECT_EQ(device_ops(r, "stop").size(), 1u);
}

struct TimingCase {
  std::uint32_t ppre1;  // RCC_CFGR PPRE1 field (bits 12:10)
  std::uint32_t freq;
  std::uint32_t ccr;
  sim::Cycle period;  // core cycles per SCL period, by hand
  const char* why;
};
constexpr TimingCase kTimingCases[] = {
    {0, 16, 80, 160, "standard mode, 100 kHz at 16 MHz: 2 x 80 PCLK1 cycles"},
    {0, 16, 100, 200, "standard mode, 80 kHz at 16 MHz"},
    {4, 8, 40, 160, "PCLK1 8 MHz (APB1 / 2): 2 x 40 PCLK1 cycles of 2 core cycles"},
    {0, 16, 0x8000u | 14, 42, "fast mode, duty 0: T_low 2 x CCR, T_high CCR"},
    {0, 16, 0xC000u | 2, 50, "fast mode, duty 16/9: 25 x CCR"},
};

TEST(I2cModel, scl_period_follows_ccr_and_pclk1) {
  for (const auto& c : kTimingCases) {
    auto r = run([c] {
      tick();
      fake::write(kRccCfgr, c.ppre1 << 10);
      pins();
      configure(c.freq, c.ccr);
      fake::mark("start");
      wr(kCr1, kPe | kStart);
      wait_sr1(kSb);
      fake::mark("address");
      wr(kDr, 0x78);
      wait_sr1(kAddr);
    });
    ASSERT_TRUE(r.ok()) << c.why << ": " << r.failure;
    const auto address = device_ops(r, "address");
    ASSERT_EQ(address.size(), 1u) << c.why;
    EXPECT_EQ(address[0].cycle - first_mark(r, "address")->cycle, 9 * c.period) << c.why;
    EXPECT_FALSE(refused_with(r, "")) << c.why;
  }
}

// The model keeps the SCL timing between steps: a CCR or PCLK1 changed between two transfers
// (and a CCR changed back) must still give each address byte the timing of its own settings.
TEST(I2cModel, scl_timing_follows_ccr_and_pclk1_changed_between_transfers) {
  struct Step {
    std::uint32_t ppre1, freq, ccr;
    sim::Cycle period;  // by hand, as in kTimingCases
  };
  static constexpr Step kSteps[] = {
      {0, 16, 80, 160}, {0, 16, 100, 200}, {4, 8, 100, 400}, {4, 8, 40, 160}, {0, 16, 80, 160},
  };
  auto r = run(
      [] {
        tick();
        pins();
        for (const Step& s : kSteps) {
          wr(kCr1, 0);  // CCR is written only while PE = 0
          fake::write(kRccCfgr, s.ppre1 << 10);
          configure(s.freq, s.ccr);
          wr(kCr1, kPe | kStart);
          wait_sr1(kSb);
          fake::mark("address");
          wr(kDr, 0x78);
          wait_sr1(kAddr);
          rd(kSr2);
          wr(kCr1, kPe | kStop);
          wait_not_busy();
        }
      },
      {}, sim::ms(50));
  ASSERT_TRUE(r.ok()) << r.failure;
  std::vector<sim::Cycle> marks;
  for (const auto& e : r.events) {
    if (e.type == sim::EventType::kMark && e.fields["label"] == "address") marks.push_back(e.cycle);
  }
  const auto address = device_ops(r, "address");
  ASSERT_EQ(address.size(), std::size(kSteps));
  ASSERT_EQ(marks.size(), std::size(kSteps));
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    EXPECT_EQ(address[i].cycle - marks[i], 9 * kSteps[i].period) << "transfer " << i;
  }
  EXPECT_FALSE(refused_with(r, "")) << "every setting is one the chip runs";
}

struct RefusedStartCase {
  std::uint32_t ppre1, freq, ccr;
  const char* words;  // in the refusal
  const char* why;
};
constexpr RefusedStartCase kRefusedStarts[] = {
    {0, 1, 80, "FREQ outside", "FREQ 1 MHz is below the 2 MHz minimum"},
    {0, 43, 80, "FREQ outside", "FREQ above 42 MHz"},
    {0, 16, 3, "CCR below", "standard mode CCR below 4"},
    {6, 3, 0x8000u | 4, "fast mode with FREQ below 4", "fast mode needs PCLK1 of 4 MHz or more"},
};

TEST(I2cModel, a_start_with_a_configuration_the_chip_does_not_run_is_refused_and_never_completes) {
  for (const auto& c : kRefusedStarts) {
    auto r = run([c] {
      tick();
      fake::write(kRccCfgr, c.ppre1 << 10);
      pins();
      configure(c.freq, c.ccr);
      wr(kCr1, kPe | kStart);
      mark_regs(wait_sr1(kSb) & kSb ? "SB" : "no SB");
    });
    ASSERT_TRUE(r.ok()) << c.why;
    EXPECT_EQ(fake::trace(r), std::vector<std::string>{"no SB 0000 0000"}) << c.why;
    EXPECT_TRUE(refused_with(r, c.words)) << c.why;
    EXPECT_TRUE(r.of_type(sim::EventType::kI2c).empty()) << c.why;
  }
}

TEST(I2cModel, freq_other_than_pclk1_is_flagged_but_the_bus_runs) {
  auto r = run([] {
    tick();
    fake::write(kRccCfgr, 4u << 10);  // PCLK1 8 MHz
    pins();
    configure(16, 40);
    write_transaction(0x78, {0x01});
  });
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(refused_with(r, "FREQ differs from PCLK1"));
  ASSERT_EQ(r.of_type(sim::EventType::kI2c).size(), 1u);
  EXPECT_EQ(r.of_type(sim::EventType::kI2c)[0].fields["ack"], true);
}

// ---- clearing sequences ----

TEST(I2cModel, sb_and_addr_clear_only_after_an_sr1_read) {
  auto r = run([] {
    setup_100khz();
    wr(kCr1, kPe | kStart);
    while (!(rd(kSr2) & kMsl)) fake::idle();  // SB is set with MSL; SR1 not read yet
    wr(kDr, 0x78);                            // no SR1 read first: SB stays, nothing is sent
    mark_regs("DR without SR1");
    wr(kDr, 0x78);                            // SR1 was read just now: the address goes
    while (!(rd(kSr2) & kTra)) fake::idle();  // ADDR set with TRA; SR1 not read since
    rd(kSr2);
    fake::mark("SR2 alone " + hex(rd(kSr1)));  // ADDR still set; this read arms the sequence
    wr(kDr, 0x11);                             // waits in DR while ADDR stretches the clock
    fake::mark("before SR2");
    rd(kSr2);  // SR1 then SR2: ADDR clears and the byte goes
    fake::mark("SR1 then SR2 " + hex(rd(kSr1)));
    wait_sr1(kBtf);
    wr(kCr1, kPe | kStop);
    wait_not_busy();
  });
  ASSERT_TRUE(r.ok());
  const std::vector<std::string> expected = {"DR without SR1 0001 0003", "SR2 alone 0082", "before SR2",
                                             "SR1 then SR2 0080"};
  EXPECT_EQ(fake::trace(r), expected);
  EXPECT_TRUE(refused_with(r, "without reading SR1 first"));
  const auto writes = device_ops(r, "write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].cycle, first_mark(r, "before SR2")->cycle + kByte);
  EXPECT_EQ(bytes_of(r.of_type(sim::EventType::kI2c)[0]), Bytes{0x11});
}

TEST(I2cModel, address_not_acknowledged_sets_af_which_only_writing_zero_clears) {
  auto r = run([] {
    setup_100khz();
    wr(kCr1, kPe | kStart);
    wait_sr1(kSb);
    wr(kDr, 0x7A);  // 0x3D: nobody there
    wait_sr1(kAddr | kAf);
    mark_regs("nack");  // AF, no ADDR; MSL and BUSY, no TRA
    wr(kSr1, 0xFFFF);   // writing 1 leaves AF
    mark_regs("w1");
    wr(kSr1, ~kAf & 0xFFFFu);
    mark_regs("w0");
    wr(kCr1, kPe | kStop);  // after AF the master must stop
    wait_not_busy();
    mark_regs("stopped");
    write_transaction(0x78, {0x00, 0xAF});  // the next transfer to 0x3C works
  });
  ASSERT_TRUE(r.ok());
  const std::vector<std::string> expected = {"nack 0400 0003", "w1 0400 0003", "w0 0000 0003", "stopped 0000 0000"};
  EXPECT_EQ(fake::trace(r), expected);
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 2u);
  EXPECT_EQ(i2c[0].fields["addr"], 0x3D);
  EXPECT_EQ(i2c[0].fields["ack"], false);
  EXPECT_EQ(i2c[0].fields["nack_at"], 0);
  EXPECT_TRUE(bytes_of(i2c[0]).empty());
  EXPECT_EQ(i2c[1].fields["addr"], 0x3C);
  EXPECT_EQ(i2c[1].fields["ack"], true);
  EXPECT_EQ(bytes_of(i2c[1]), (Bytes{0x00, 0xAF}));
}

TEST(I2cModel, data_byte_not_acknowledged_sets_af_without_btf_and_sends_nothing_more) {
  auto r = run(
      [] {
        setup_100khz();
        wr(kCr1, kPe | kStart);
        wait_sr1(kSb);
        wr(kDr, 0x78);
        wait_sr1(kAddr);
        rd(kSr2);
        wr(kDr, 0x01);
        wr(kDr, 0x02);  // not acknowledged
        wait_sr1(kTxe);
        wr(kDr, 0x03);  // waits in DR; never sent
        mark_regs(wait_sr1(kAf | kBtf) & kBtf ? "BTF" : "AF");
        wr(kCr1, kPe | kStop);
        wait_not_busy();
      },
      [](sim::Soc&, Board& board) { board.device.nack_byte = 1; });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(fake::trace(r), std::vector<std::string>{"AF 0400 0007"});
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 1u);
  EXPECT_EQ(bytes_of(i2c[0]), (Bytes{0x01, 0x02}));
  EXPECT_EQ(i2c[0].fields["ack"], false);
  EXPECT_EQ(i2c[0].fields["nack_at"], 2);
  EXPECT_EQ(device_ops(r, "write").size(), 2u);
}

// ---- the pins ----

struct PinCase {
  std::uint32_t moder, otyper, afrl;
  const char* why;
};
constexpr PinCase kPinCases[] = {
    {0x0000u, kPinsOtyper, kPinsAfrl, "PB6/PB7 left as inputs"},
    {kPinsModer, 0x00u, kPinsAfrl, "alternate function but push-pull"},
    {kPinsModer, kPinsOtyper, 0x7700'0000u, "alternate function 7 instead of 4"},
    {0x8000u, kPinsOtyper, kPinsAfrl, "only PB7 (SDA) set up"},
};

TEST(I2cModel, the_bus_is_reached_only_while_pb6_and_pb7_are_af4_open_drain) {
  for (const auto& c : kPinCases) {
    auto r = run([c] {
      tick();
      pins(c.moder, c.otyper, c.afrl);
      configure();
      wr(kCr1, kPe | kStart);
      mark_regs(wait_sr1(kSb) & kSb ? "SB" : "no SB");
      pins();  // now right: the waiting start goes out at the next register access
      fake::mark("fixed");
      mark_regs(wait_sr1(kSb) & kSb ? "SB" : "no SB");
    });
    ASSERT_TRUE(r.ok()) << c.why;
    const std::vector<std::string> expected = {"no SB 0000 0000", "fixed", "SB 0001 0003"};
    EXPECT_EQ(fake::trace(r), expected) << c.why;
    EXPECT_TRUE(refused_with(r, "never reaches the bus")) << c.why;
  }
}

// The model keeps its pin check between steps: pins that leave AF4 in the middle of a transfer
// must still stall the next byte, and their return must let it go out.
TEST(I2cModel, a_byte_after_the_pins_left_af4_waits_until_they_are_back) {
  auto r = run([] {
    setup_100khz();
    wr(kCr1, kPe | kStart);
    wait_sr1(kSb);
    wr(kDr, 0x78);
    wait_sr1(kAddr);
    rd(kSr2);       // ADDR cleared: the master waits for a data byte
    pins(0x5000u);  // PB6 and PB7 general-purpose outputs
    wr(kDr, 0x40);  // cannot reach the bus
    mark_regs(wait_sr1(kBtf, sim::ms(1)) & kBtf ? "BTF" : "no BTF");
    pins();
    fake::mark("back");  // the next register access sends the byte
    mark_regs(wait_sr1(kBtf) & kBtf ? "BTF" : "no BTF");
  });
  ASSERT_TRUE(r.ok()) << r.failure;
  const std::vector<std::string> expected = {"no BTF 0080 0007", "back", "BTF 0084 0007"};
  EXPECT_EQ(fake::trace(r), expected);
  EXPECT_TRUE(refused_with(r, "left alternate function 4"));
  const auto writes = device_ops(r, "write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].cycle, first_mark(r, "back")->cycle + kByte);
}

// ---- the data line held low ----

TEST(I2cModel, held_data_line_keeps_busy_and_the_start_waits_for_its_release) {
  constexpr sim::Cycle kRelease = sim::ms(5);
  auto r = run(
      [] {
        tick();
        pins();
        fake::write(kRccApb1enr, 1u << 21);
        mark_regs("PE 0");  // BUSY follows the bus even while disabled
        configure();
        wr(kCr1, kPe | kStart);
        mark_regs(wait_sr1(kSb, sim::ms(2)) & kSb ? "SB" : "no SB");
        wait_sr1(kSb, sim::ms(8));
        wr(kDr, 0x78);
        wait_sr1(kAddr);
        rd(kSr2);
        wr(kDr, 0x40);
        wait_sr1(kBtf);
        wr(kCr1, kPe | kStop);
        wait_not_busy();
        mark_regs("done");
      },
      [](sim::Soc& soc, Board& board) {
        board.i2c.hold_sda_low(true);
        soc.scheduler().at(kRelease, [&board] { board.i2c.hold_sda_low(false); });
      });
  ASSERT_TRUE(r.ok());
  const std::vector<std::string> expected = {"PE 0 0000 0002", "no SB 0000 0002", "done 0000 0000"};
  EXPECT_EQ(fake::trace(r), expected);
  EXPECT_TRUE(refused_with(r, "SDA is held low"));
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 1u);
  EXPECT_EQ(i2c[0].fields["start"].get<sim::Cycle>(), kRelease + kHalf) << "start condition after the release";
  EXPECT_EQ(i2c[0].fields["ack"], true);
}

TEST(I2cModel, a_master_on_a_line_held_low_loses_arbitration_at_its_first_one_bit) {
  // 0x00 has no 1 bit: it goes out, and the low line at the acknowledge slot reads as ACK. 0xA6
  // starts with a 1: the master sees SDA low where it released it, at the first SCL high.
  auto r = run([] {
    setup_100khz();
    wr(kCr1, kPe | kStart);
    wait_sr1(kSb);
    wr(kDr, 0x78);
    wait_sr1(kAddr);
    rd(kSr2);
    g_board->i2c.hold_sda_low(true);
    wr(kDr, 0x00);
    wait_sr1(kBtf | kArlo);
    fake::mark("second");
    wr(kDr, 0xA6);
    mark_regs(wait_sr1(kArlo | kBtf) & kArlo ? "ARLO" : "no ARLO");  // MSL gone, BUSY stays
    g_board->i2c.hold_sda_low(false);
    mark_regs("released");
  });
  ASSERT_TRUE(r.ok());
  const std::vector<std::string> expected = {"second", "ARLO 0200 0002", "released 0200 0000"};
  EXPECT_EQ(fake::trace(r), expected);
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 1u);
  EXPECT_EQ(i2c[0].fields["ended"], "arbitration-lost");
  EXPECT_EQ(bytes_of(i2c[0]), Bytes{0x00});
  EXPECT_EQ(i2c[0].fields["ack"], true);
  // Bit 7 of 0xA6 is 1: lost at the end of its SCL low half.
  EXPECT_EQ(i2c[0].fields["end"].get<sim::Cycle>(), first_mark(r, "second")->cycle + kHalf);
}

// ---- software reset, disable ----

TEST(I2cModel, swrst_holds_every_register_at_reset_and_cuts_a_transaction_short) {
  auto r = run([] {
    setup_100khz();
    wr(kCr1, kPe | kStart);
    wait_sr1(kSb);
    wr(kDr, 0x78);
    wait_sr1(kAddr);
    wr(kCr1, kSwrst);
    wr(kCr2, 16);  // ignored while in reset
    fake::mark("reset " + hex(rd(kCr1)) + " " + hex(rd(kCr2)) + " " + hex(rd(kCcr)) + " " + hex(rd(kTrise)) + " " +
               hex(rd(kSr1)) + " " + hex(rd(kSr2)));
    wr(kCr1, 0);
    fake::mark("out " + hex(rd(kCr1)) + " " + hex(rd(kCr2)) + " " + hex(rd(kCcr)));
    configure();
    wr(kCcr, 100);  // refused while PE = 1: the clock stays at 100 kHz
    write_transaction(0x78, {0x00});
  });
  ASSERT_TRUE(r.ok());
  const std::vector<std::string> expected = {"reset 8000 0000 0000 0002 0000 0000", "out 0000 0000 0000"};
  EXPECT_EQ(fake::trace(r), expected);
  EXPECT_TRUE(refused_with(r, "CCR written while PE = 1"));
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 2u);
  EXPECT_EQ(i2c[0].fields["ended"], "reset");
  EXPECT_EQ(i2c[1].fields["ended"], "stop");
  EXPECT_EQ(i2c[1].fields["ack"], true);
  const auto writes = device_ops(r, "write");
  ASSERT_EQ(writes.size(), 1u);
}

// ---- interrupt lines ----

bool g_error_seen = false;

TEST(I2cModel, event_and_error_lines_follow_the_flags_and_their_enables) {
  auto r = run([] {
    setup_100khz();
    fake::write(fake::kIser0 + 0, 1u << 31);  // I2C1_EV
    fake::write(fake::kIser0 + 4, 1u << 0);   // I2C1_ER (IRQ 32)
    fake::on_exception[16 + 31] = [] {
      mark_regs("EV");
      wr(kCr2, rd(kCr2) & ~kItevten);  // the line is level: stop asking before returning
    };
    fake::on_exception[16 + 32] = [] {
      mark_regs("ER");
      wr(kSr1, ~kAf & 0xFFFFu);
      g_error_seen = true;
    };
    wr(kCr1, kPe | kStart);
    wait_sr1(kSb);  // no interrupt: ITEVTEN clear
    wr(kCr2, 16 | kItevten | kIterren);
    fake::mark("enabled");
    wr(kDr, 0x7A);  // nobody at 0x3D
    while (!g_error_seen) fake::idle();
    wr(kCr1, kPe | kStop);
    wait_not_busy();
  });
  ASSERT_TRUE(r.ok());
  // SB raises the event line as soon as ITEVTEN is set; AF raises the error line.
  const std::vector<std::string> expected = {"enter:47", "EV 0001 0003", "exit:47", "enabled",
                                             "enter:48", "ER 0400 0003", "exit:48"};
  EXPECT_EQ(fake::trace(r), expected);
}

// The model keeps the lines between accesses: with the enables set once, the event line must
// still rise and fall with each flag (SB, ADDR, BTF) as the transfer sets and clears it.
bool g_stop_requested = false;

TEST(I2cModel, with_itevten_set_once_the_event_line_follows_each_flag_of_an_interrupt_driven_write) {
  auto r = run([] {
    setup_100khz();
    fake::write(fake::kIser0 + 0, 1u << 31);  // I2C1_EV
    fake::on_exception[16 + 31] = [] {
      const std::uint32_t sr1 = rd(kSr1);
      fake::mark("EV " + hex(sr1));
      if (sr1 & kSb) {
        wr(kDr, 0x78);  // clears SB
      } else if (sr1 & kAddr) {
        rd(kSr2);       // clears ADDR
        wr(kDr, 0xAB);  // straight to the shift register
      } else if (sr1 & kBtf) {
        wr(kCr1, kPe | kStop);
        wr(kCr2, 16);  // BTF stays until the stop condition: stop asking
        g_stop_requested = true;
      }
    };
    wr(kCr2, 16 | kItevten);
    wr(kCr1, kPe | kStart);
    while (!g_stop_requested) fake::idle();
    wait_not_busy();
    fake::mark("done");
  });
  ASSERT_TRUE(r.ok()) << r.failure;
  const std::vector<std::string> expected = {"enter:47", "EV 0001",  "exit:47", "enter:47", "EV 0082",
                                             "exit:47",  "enter:47", "EV 0084", "exit:47",  "done"};
  EXPECT_EQ(fake::trace(r), expected);
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 1u);
  EXPECT_EQ(bytes_of(i2c[0]), (Bytes{0xAB}));
}

// ---- the master receiver ----

TEST(I2cModel, three_byte_read_with_the_btf_sequence_nacks_the_last_byte) {
  // RM0090's sequence for N > 2 at its end: wait BTF (byte N-2 in DR, N-1 in the shift
  // register), clear ACK, read N-2, wait BTF, STOP, read N-1 and N.
  auto r = run(
      [] {
        setup_100khz();
        wr(kCr1, kPe | kAck | kStart);
        wait_sr1(kSb);
        wr(kDr, 0x79);
        wait_sr1(kAddr);
        mark_regs("EV6");  // ADDR, no TxE; MSL and BUSY, no TRA
        wait_sr1(kBtf);
        wr(kCr1, kPe);  // ACK off: the byte now starting gets a NACK
        const std::uint32_t b1 = rd(kDr);
        wait_sr1(kBtf);
        wr(kCr1, kPe | kStop);
        const std::uint32_t b2 = rd(kDr);
        const std::uint32_t b3 = rd(kDr);
        fake::mark("read " + hex(b1) + " " + hex(b2) + " " + hex(b3) + " " + hex(rd(kSr1) & kRxne));
        wait_not_busy();
      },
      [](sim::Soc&, Board& board) {
        board.device.replies = {0x11, 0x22, 0x33, 0x44};
      });
  ASSERT_TRUE(r.ok());
  const std::vector<std::string> expected = {"EV6 0002 0003", "read 0011 0022 0033 0000"};
  EXPECT_EQ(fake::trace(r), expected);
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 1u);
  EXPECT_EQ(i2c[0].fields["write"], false);
  EXPECT_EQ(bytes_of(i2c[0]), (Bytes{0x11, 0x22, 0x33}));
  EXPECT_EQ(i2c[0].fields["ack"], true);
  EXPECT_EQ(device_ops(r, "read").size(), 3u);
}

TEST(I2cModel, one_byte_read_clears_ack_before_addr_and_stops_after_it) {
  auto r = run(
      [] {
        setup_100khz();
        wr(kCr1, kPe | kAck | kStart);
        wait_sr1(kSb);
        wr(kDr, 0x79);
        wait_sr1(kAddr);
        wr(kCr1, kPe);  // NACK the one byte
        rd(kSr2);       // ADDR cleared: the byte starts
        wr(kCr1, kPe | kStop);
        wait_sr1(kRxne);
        fake::mark("byte " + hex(rd(kDr)));
        wait_not_busy();
      },
      [](sim::Soc&, Board& board) {
        board.device.replies = {0x5A, 0x77};
      });
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(fake::trace(r), std::vector<std::string>{"byte 005A"});
  ASSERT_EQ(r.of_type(sim::EventType::kI2c).size(), 1u);
  EXPECT_EQ(bytes_of(r.of_type(sim::EventType::kI2c)[0]), Bytes{0x5A});
  EXPECT_EQ(device_ops(r, "read").size(), 1u);
}

TEST(I2cModel, a_repeated_start_ends_the_write_and_begins_the_read_without_a_stop) {
  auto r = run(
      [] {
        setup_100khz();
        wr(kCr1, kPe | kStart);
        wait_sr1(kSb);
        wr(kDr, 0x78);
        wait_sr1(kAddr);
        rd(kSr2);
        wr(kDr, 0x05);  // register address
        wait_sr1(kBtf);
        fake::mark("restart");
        wr(kCr1, kPe | kStart);                           // SCL stretched at BTF: the repeated start goes out now
        mark_regs(wait_sr1(kSb) & kSb ? "SB" : "no SB");  // still master and busy
        wr(kDr, 0x79);
        wait_sr1(kAddr);
        wr(kCr1, kPe);  // one byte: NACK it, then STOP after ADDR
        rd(kSr2);
        wr(kCr1, kPe | kStop);
        wait_sr1(kRxne);
        fake::mark("byte " + hex(rd(kDr)));
        wait_not_busy();
      },
      [](sim::Soc&, Board& board) { board.device.replies = {0x9C}; });
  ASSERT_TRUE(r.ok());
  const std::vector<std::string> expected = {"restart", "SB 0001 0003", "byte 009C"};
  EXPECT_EQ(fake::trace(r), expected);
  const auto i2c = r.of_type(sim::EventType::kI2c);
  ASSERT_EQ(i2c.size(), 2u);
  EXPECT_EQ(i2c[0].fields["ended"], "restart");
  EXPECT_EQ(bytes_of(i2c[0]), Bytes{0x05});
  EXPECT_EQ(i2c[0].fields["end"].get<sim::Cycle>(), first_mark(r, "restart")->cycle);
  EXPECT_EQ(i2c[1].fields["start"].get<sim::Cycle>(), first_mark(r, "restart")->cycle + kHalf);
  EXPECT_EQ(i2c[1].fields["write"], false);
  EXPECT_EQ(bytes_of(i2c[1]), Bytes{0x9C});
  EXPECT_EQ(i2c[1].fields["ended"], "stop");
  EXPECT_EQ(device_ops(r, "stop").size(), 1u) << "no stop between the two";
}

}  // namespace
