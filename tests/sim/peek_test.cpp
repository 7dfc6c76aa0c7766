// The debugger's view of the board's registers (Bus::peek, Peripheral::peek): a peek gives what
// the firmware's read would give at that moment and does nothing a read does (no flag cleared,
// nothing consumed, no stalled step retried, no event, nothing scheduled, no interrupt line moved);
// the firmware's read after it still does all of that. Driven through the bus of the whole board
// from the test itself (no program), time moved by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Sim/board/board.h"
#include "fake_device.h"

namespace {

// Addresses and bits from RM0090 and the Cortex-M4 manuals, written for the test.
constexpr std::uint32_t kRccCr = 0x4002'3800u, kRccAhb1enr = 0x4002'3830u, kRccApb1enr = 0x4002'3840u,
                        kRccApb2enr = 0x4002'3844u;
constexpr std::uint32_t kGpioa = 0x4002'0000u, kGpiob = 0x4002'0400u;
constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kLckr = 0x1C, kAfrl = 0x20;
constexpr std::uint32_t kExtiImr = 0x4001'3C00u, kExtiSwier = 0x4001'3C10u;
constexpr std::uint32_t kTim1Cr1 = 0x4001'0000u, kTim1Cnt = 0x4001'0024u, kTim1Psc = 0x4001'0028u,
                        kTim1Arr = 0x4001'002Cu;
constexpr std::uint32_t kAdcSr = 0x4001'2000u, kAdcCr1 = 0x4001'2004u, kAdcCr2 = 0x4001'2008u, kAdcSqr3 = 0x4001'2034u,
                        kAdcDr = 0x4001'204Cu;
constexpr std::uint32_t kAdcEoc = 1u << 1, kAdcEocie = 1u << 5, kAdon = 1u << 0, kSwstart = 1u << 30;
constexpr int kAdcIrq = 18;
constexpr std::uint32_t kI2c = 0x4000'5400u;
constexpr std::uint32_t kCr1 = kI2c + 0x00, kCr2 = kI2c + 0x04, kDr = kI2c + 0x10, kSr1 = kI2c + 0x14,
                        kSr2 = kI2c + 0x18, kCcr = kI2c + 0x1C, kTrise = kI2c + 0x20;
constexpr std::uint32_t kPe = 1u << 0, kStart = 1u << 8, kAck = 1u << 10;
constexpr std::uint32_t kAddr = 1u << 1, kBtf = 1u << 2, kRxne = 1u << 6;
constexpr std::uint32_t kSysTickCtrl = 0xE000'E010u, kSysTickLoad = 0xE000'E014u, kSysTickVal = 0xE000'E018u;
constexpr std::uint32_t kCountFlag = 1u << 16;
constexpr std::uint32_t kNvicIser0 = 0xE000'E100u, kScbCpuid = 0xE000'ED00u, kStir = 0xE000'EF00u;

// Standard mode at PCLK1 16 MHz with CCR 80: an SCL period of 160 core cycles, a byte of 9.
constexpr sim::Cycle kI2cHalfPeriod = 80, kI2cByte = 9 * 160;

// Every register block of the board (docs/architecture.md, "The board"), a word at a time.
const std::vector<std::uint32_t>& all_registers() {
  struct Window {
    std::uint32_t base, size;
  };
  static constexpr Window kWindows[] = {
      {0x4002'3800u, 0x90},
      {0x4000'7000u, 0x08},
      {0x4002'3C00u, 0x18},
      {0x4002'0000u, 0x28},
      {0x4002'0400u, 0x28},
      {0x4002'0C00u, 0x28},
      {0x4001'3800u, 0x24},
      {0x4001'3C00u, 0x18},
      {0x4001'0000u, 0x50},
      {0x4001'2000u, 0x50},
      {0x4001'2300u, 0x0C},
      {0x4000'5400u, 0x28},
      {0xE000'E010u, 0x10},
      {0xE000'E100u, 0x400},
      {0xE000'EF00u, 0x04},
      {0xE000'ED00u, 0x90},
      // The debug and trace components: debug control, FPU, DWT, FPB, ITM, TPIU, ROM table, IDs.
      {0xE000'EDF0u, 0x10},
      {0xE000'EF34u, 0x14},
      {0xE000'1000u, 0x60},
      {0xE000'2000u, 0x28},
      {0xE000'0000u, 0x80},
      {0xE000'0E00u, 0x1B8},
      {0xE004'0000u, 0x310},
      {0xE00F'F000u, 0x20},
      {0xE000'EFD0u, 0x30},
      {0xE000'1FD0u, 0x30},
      {0xE004'1FD0u, 0x30},
  };
  static const std::vector<std::uint32_t> kAll = [] {
    std::vector<std::uint32_t> out;
    for (const Window& w : kWindows) {
      for (std::uint32_t a = w.base; a < w.base + w.size; a += 4) out.push_back(a);
    }
    return out;
  }();
  return kAll;
}

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

struct Bench {
  explicit Bench(const sim::BoardConfig& config = {}) : board(log, config), device(board.soc(), 0x50) {
    board.i2c().attach(device);
    board.power_on();
  }
  sim::Bus& bus() { return board.soc().bus(); }
  std::uint32_t read(std::uint32_t address) { return bus().read(address); }
  void write(std::uint32_t address, std::uint32_t value) { bus().write(address, value); }
  void set(std::uint32_t address, std::uint32_t bits) { write(address, read(address) | bits); }
  std::uint32_t peek(std::uint32_t address) { return bus().peek(address); }
  sim::Cycle now() const { return board.now(); }
  void advance(sim::Cycle cycles) { board.scheduler().advance_to(board.now() + cycles); }

  // I2C1 at 100 kHz, enabled; PB6/PB7 in place for it unless told otherwise.
  void i2c_on(bool pins = true) {
    set(kRccAhb1enr, 1u << 1);   // GPIOBEN
    set(kRccApb1enr, 1u << 21);  // I2C1EN
    if (pins) i2c_pins();
    write(kCr2, 16);
    write(kCcr, 80);
    write(kTrise, 17);
    write(kCr1, kPe);
  }
  void i2c_pins() {
    write(kGpiob + kOtyper, 0xC0u);       // open drain
    write(kGpiob + kAfrl, 0x4400'0000u);  // AF4
    set(kGpiob + kModer, 0xA000u);        // alternate function
  }
  // START, the SR1 read that clears SB with the address write, and the address byte (`header`:
  // the 7-bit address and R/W) on the bus.
  void i2c_address(std::uint8_t header, std::uint32_t cr1 = kPe) {
    write(kCr1, cr1 | kStart);
    advance(2 * kI2cHalfPeriod);
    (void)read(kSr1);
    write(kDr, header);
    advance(kI2cByte + kI2cHalfPeriod);
  }

  sim::EventLog log;
  sim::Board board;
  i2c_test::FakeDevice device;
};

// What a look at the board may not change: the events, what is scheduled, the NVIC's lines and
// pending exceptions, and every register as a peek shows it.
struct Footprint {
  std::uint64_t events = 0;
  std::optional<sim::Cycle> next;
  std::vector<bool> lines, pending;
  std::vector<std::uint32_t> registers;
};
Footprint footprint(Bench& b) {
  Footprint f{b.log.emitted(), b.board.scheduler().next_time(), {}, {}, {}};
  sim::Nvic& nvic = b.board.soc().nvic();
  for (int irq = 0; irq < sim::Nvic::kIrqCount; ++irq) f.lines.push_back(nvic.line(irq));
  for (int e = 0; e < sim::Nvic::kExceptionCount; ++e) f.pending.push_back(nvic.is_pending(e));
  for (std::uint32_t a : all_registers()) f.registers.push_back(b.bus().peek(a));
  return f;
}
void expect_unchanged(const Footprint& before, const Footprint& after, const std::string& what) {
  EXPECT_EQ(after.events, before.events) << what << ": a peek emitted an event";
  EXPECT_EQ(after.next, before.next) << what << ": a peek scheduled something";
  EXPECT_EQ(after.lines, before.lines) << what << ": a peek moved an interrupt line";
  EXPECT_EQ(after.pending, before.pending) << what << ": a peek pended or cleared an exception";
  const std::vector<std::uint32_t>& addresses = all_registers();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (after.registers[i] == before.registers[i]) continue;
    ADD_FAILURE() << what << ": a peek changed the register at " << hex(addresses[i]) << " from "
                  << hex(before.registers[i]) << " to " << hex(after.registers[i]);
    break;
  }
}

// Peeks every register twice and then reads it as the firmware does: the three agree, and the
// peeks leave no footprint.
void expect_every_peek_reads_true(Bench& b, const std::string& state) {
  for (std::uint32_t a : all_registers()) {
    const Footprint before = footprint(b);
    const std::uint32_t first = b.peek(a), second = b.peek(a);
    expect_unchanged(before, footprint(b), state + " " + hex(a));
    EXPECT_EQ(second, first) << state << " " << hex(a);
    EXPECT_EQ(b.read(a), first) << state << " " << hex(a) << ": the read gives what the peek showed";
  }
}

TEST(Peek, every_register_peeks_as_the_firmware_then_reads_it_and_the_peeks_change_nothing) {
  Bench b;
  expect_every_peek_reads_true(b, "after power-on, clocks off:");

  // Everything at work: clocks on, TIM1 and SysTick counting (COUNTFLAG set), a conversion done
  // (EOC, its line up), an EXTI line pending, GPIOB's lock sequence waiting for its read, and
  // I2C1 with the display's address acknowledged (ADDR set, SCL stretched).
  b.write(kRccAhb1enr, 0xB);       // GPIOA, GPIOB, GPIOD
  b.write(kRccApb1enr, 1u << 28);  // PWR
  b.write(kRccApb2enr, 0x4101u);   // TIM1, ADC1, SYSCFG
  b.write(kSysTickLoad, 999);
  b.write(kSysTickVal, 0);
  b.write(kSysTickCtrl, 5);
  b.write(kTim1Psc, 3);
  b.write(kTim1Arr, 999);
  b.write(kTim1Cr1, 1);
  b.set(kGpioa + kModer, 0xCu);  // PA1 analogue
  b.write(kAdcSqr3, 1);
  b.write(kAdcCr1, kAdcEocie);
  b.write(kNvicIser0, 1u << kAdcIrq);
  b.write(kAdcCr2, kAdon);
  b.advance(100);
  b.write(kAdcCr2, kAdon | kSwstart);
  b.write(kExtiImr, 1);
  b.write(kExtiSwier, 1);
  for (std::uint32_t v : {0x1'0040u, 0x0'0040u, 0x1'0040u}) b.write(kGpiob + kLckr, v);
  b.i2c_on();
  b.i2c_address(0x78);
  ASSERT_EQ(b.peek(kSr1) & kAddr, kAddr);
  ASSERT_EQ(b.peek(kAdcSr) & kAdcEoc, kAdcEoc);
  ASSERT_NE(b.peek(kSysTickCtrl) & kCountFlag, 0u);
  expect_every_peek_reads_true(b, "everything at work:");
}

// The registers whose read does something: the peeks leave it undone, the firmware's reads after
// them give what the peeks showed and do it.
TEST(Peek, a_read_does_what_it_does_after_any_number_of_peeks_and_never_because_of_one) {
  struct Case {
    const char* what;
    std::function<void(Bench&)> setup;
    std::vector<std::uint32_t> registers;  // peeked, then read in this order
    std::function<bool(Bench&)> undone;    // the reads' side effect has not happened yet
  };
  const Case cases[] = {
      {"SysTick CTRL: COUNTFLAG clears on read",
       [](Bench& b) {
         b.write(kSysTickLoad, 999);
         b.write(kSysTickVal, 0);
         b.write(kSysTickCtrl, 5);
         b.advance(1500);
       },
       {kSysTickCtrl},
       [](Bench& b) { return (b.peek(kSysTickCtrl) & kCountFlag) != 0; }},
      {"ADC1 DR: the read clears EOC and with it the interrupt line",
       [](Bench& b) {
         b.set(kRccAhb1enr, 1u << 0);
         b.set(kRccApb2enr, 1u << 8);
         b.set(kGpioa + kModer, 0xCu);
         b.write(kAdcSqr3, 1);
         b.write(kAdcCr1, kAdcEocie);
         b.write(kAdcCr2, kAdon);
         b.advance(100);
         b.write(kAdcCr2, kAdon | kSwstart);
         b.advance(1000);
       },
       {kAdcSr, kAdcDr},
       [](Bench& b) { return (b.peek(kAdcSr) & kAdcEoc) != 0 && b.board.soc().nvic().line(kAdcIrq); }},
      {"GPIOB LCKR: the read completes the lock sequence",
       [](Bench& b) {
         b.set(kRccAhb1enr, 1u << 1);
         for (std::uint32_t v : {0x1'0040u, 0x0'0040u, 0x1'0040u}) b.write(kGpiob + kLckr, v);
       },
       {kGpiob + kLckr},
       [](Bench& b) { return b.board.gpio('B').locked_pins() == 0; }},
      {"I2C1 SR1 then SR2: the reads clear ADDR and the transfer goes on",
       [](Bench& b) {
         b.i2c_on();
         b.i2c_address(0x78);
       },
       {kSr1, kSr2},
       [](Bench& b) { return (b.peek(kSr1) & kAddr) != 0; }},
      {"I2C1 DR: the read takes the byte, the one waiting in the shift register moves up",
       [](Bench& b) {
         b.device.replies = {0xA1, 0xB2, 0xC3};
         b.i2c_on();
         b.i2c_address(0xA1, kPe | kAck);
         (void)b.read(kSr1);
         (void)b.read(kSr2);
         b.advance(2 * kI2cByte + kI2cHalfPeriod);
       },
       {kSr1, kDr},
       [](Bench& b) { return b.peek(kDr) == 0xA1 && (b.peek(kSr1) & (kRxne | kBtf)) == (kRxne | kBtf); }},
      {"I2C1 with a stalled START: a register access retries it",
       [](Bench& b) {
         b.i2c_on(/*pins=*/false);
         b.write(kCr1, kPe | kStart);  // stalls: PB6/PB7 are not the I2C's
         b.i2c_pins();                 // put right; the start waits for the next I2C1 access
       },
       {kSr1, kSr2},
       [](Bench& b) { return b.board.scheduler().next_time() != b.now() + kI2cHalfPeriod; }},
  };
  for (const Case& c : cases) {
    Bench b;
    c.setup(b);
    ASSERT_TRUE(c.undone(b)) << c.what << ": set up";
    const Footprint before = footprint(b);
    std::vector<std::uint32_t> seen;
    for (int round = 0; round < 2; ++round) {
      for (std::uint32_t a : c.registers) seen.push_back(b.peek(a));
    }
    expect_unchanged(before, footprint(b), c.what);
    EXPECT_TRUE(c.undone(b)) << c.what << ": after the peeks";
    for (std::size_t i = 0; i < c.registers.size(); ++i) {
      EXPECT_EQ(b.read(c.registers[i]), seen[i]) << c.what << ": " << hex(c.registers[i]);
    }
    EXPECT_FALSE(c.undone(b)) << c.what << ": after the firmware's reads";
  }
}

// TIM1 CNT and SysTick VAL are computed from the time: a peek computes them at the current cycle,
// as the read at that cycle does, across reloads and at every phase of the prescaler.
TEST(Peek, counters_peek_what_the_read_at_the_same_cycle_gives) {
  Bench b;
  b.set(kRccApb2enr, 1u << 0);
  b.write(kTim1Psc, 3);
  b.write(kTim1Arr, 99);
  b.write(kTim1Cr1, 1);
  b.write(kSysTickLoad, 249);
  b.write(kSysTickVal, 0);
  b.write(kSysTickCtrl, 5);
  std::vector<std::uint32_t> counts;
  for (sim::Cycle step : {1, 1, 2, 3, 5, 97, 250, 401, 1, 3}) {
    b.advance(step);
    const std::uint32_t cnt = b.peek(kTim1Cnt), val = b.peek(kSysTickVal);
    EXPECT_EQ(b.read(kTim1Cnt), cnt) << "cycle " << b.now();
    EXPECT_EQ(b.read(kSysTickVal), val) << "cycle " << b.now();
    counts.push_back(cnt);
  }
  EXPECT_NE(counts.front(), counts.back()) << "the counter moved";
}

// The bus decodes a peek as it decodes a read, but where the firmware's read would be recorded
// (or fail the run on a strict bus) the peek gives 0 and records nothing.
TEST(Peek, the_bus_gives_0_and_records_nothing_where_no_clocked_model_claims_the_word) {
  sim::BoardConfig config;
  config.soc.strict_bus = true;
  Bench b(config);
  struct Case {
    std::uint32_t address;
    bool mapped;
    std::uint32_t value;
    const char* what;
  };
  const Case cases[] = {
      {kRccCr, true, 0x0000'4083u, "RCC CR: HSI on and ready, trimmed to 16"},
      {kScbCpuid, true, 0x410F'C241u, "SCB CPUID, in a page the system control space shares"},
      {kStir, true, 0, "STIR: a one-word region, write-only"},
      {kStir + 4, false, 0, "just past STIR"},
      {kTim1Arr, true, 0, "TIM1 ARR while TIM1's clock is off"},
      {0x4000'0000u, false, 0, "TIM2: not on the board"},
      {kRccCr + 1, false, 0, "misaligned"},
      {0x2000'0000u, false, 0, "SRAM: outside the peripheral and system control spaces"},
  };
  const std::uint64_t events = b.log.emitted();
  for (const Case& c : cases) {
    EXPECT_EQ(b.bus().mapped(c.address), c.mapped) << c.what;
    EXPECT_EQ(b.peek(c.address), c.value) << c.what;
  }
  EXPECT_EQ(b.log.emitted(), events) << "nothing recorded, nothing failed";
  b.set(kRccApb2enr, 1u << 0);
  EXPECT_EQ(b.peek(kTim1Arr), 0xFFFFu) << "TIM1 ARR, clocked";
  EXPECT_THROW(b.read(0x4000'0000u), sim::RunFailure) << "where the firmware's read fails the run";
}

}  // namespace
