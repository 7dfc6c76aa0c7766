// The GPIO, SYSCFG and EXTI models and the buttons, driven through the bus as the firmware
// would drive them (without a program: register accesses from the test itself).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Sim/kernel/recorded_event.h"
#include "gpio_fixture.h"

namespace {

using namespace gpio_test;

// The interrupt number, as nvic().line() takes it; is_pending() takes the exception number, which
// is 16 higher.
constexpr int kExti15_10 = 40;

// The members are built in the order log, chip, board, each needing the one before. Power-on runs
// in the constructor body, with the board already attached, and the log is cleared afterwards so
// that tests count only their own events.
struct Bench {
  Bench() {
    soc.power_on();
    log.clear();
  }
  void write(std::uint32_t address, std::uint32_t value) { soc.bus().write(address, value); }
  std::uint32_t read(std::uint32_t address) { return soc.bus().read(address); }
  // Not part of the constructor, because some tests need the clocks off. Without it, writes to the
  // ports and to SYSCFG are ignored.
  void clocks_on() {
    write(kRccAhb1enr, kGpioAen | kGpioBen | kGpioDen);
    write(kRccApb2enr, kSyscfgEn);
  }
  void advance(sim::Cycle t) { soc.scheduler().advance_to(t); }
  // Lists each pin change as name=level in the order it happened, for example "PD2=1".
  std::vector<std::string> pin_events() const {
    std::vector<std::string> out;
    for (const auto& e : log.of_type(sim::EventType::kPin)) {
      out.push_back(e.fields["pin"].get<std::string>() + "=" + std::to_string(e.fields["level"].get<int>()));
    }
    return out;
  }
  std::size_t refusals() const { return log.of_type(sim::EventType::kRefused).size(); }

  sim::EventLog log;
  sim::Soc soc{log};
  GpioBoard board{soc};
};

// Sets pin `pin` of the port at `base` to MODER code `mode` and PUPDR code `pull`.
void configure(Bench& bench, std::uint32_t base, int pin, std::uint32_t mode, std::uint32_t pull) {
  // Both registers use two bits per pin, so pin 5 is at bits 11:10. Only that field is replaced;
  // the other pins keep their setting, including the debug pins of ports A and B.
  const std::uint32_t shift = 2u * static_cast<std::uint32_t>(pin);
  bench.write(base + kModer, (bench.read(base + kModer) & ~(3u << shift)) | (mode << shift));
  bench.write(base + kPupdr, (bench.read(base + kPupdr) & ~(3u << shift)) | (pull << shift));
}

TEST(GpioPort, reset_values_carry_the_debug_pins_of_ports_a_and_b) {
  Bench bench;
  bench.clocks_on();
  struct Case {
    std::uint32_t address, expected;
    const char* why;
  };
  // In the two-bit registers the top field belongs to pin 15: 0xA8000000 is binary 10 for pins 15,
  // 14 and 13. IDR has one bit per pin, so 0xA000 is pins 15 and 13.
  const Case cases[] = {
      {kGpioA + kModer, 0xA800'0000u, "PA13, PA14, PA15 alternate function (SWDIO, SWCLK, JTDI)"},
      {kGpioA + kOspeedr, 0x0C00'0000u, "PA13 very high speed"},
      {kGpioA + kPupdr, 0x6400'0000u, "PA13, PA15 pull-up; PA14 pull-down"},
      {kGpioA + kIdr, 0x0000'A000u, "PA13 and PA15 read high through their pull-ups"},
      {kGpioB + kModer, 0x0000'0280u, "PB3, PB4 alternate function (JTDO, NJTRST)"},
      {kGpioB + kOspeedr, 0x0000'00C0u, "PB3 very high speed"},
      {kGpioB + kPupdr, 0x0000'0100u, "PB4 pull-up"},
      {kGpioB + kIdr, 0x0000'0010u, "PB4 reads high; the buttons are held low by the board"},
      {kGpioD + kModer, 0u, "every other port: all inputs"},
      {kGpioD + kOspeedr, 0u, ""},
      {kGpioD + kPupdr, 0u, ""},
      {kGpioB + kOtyper, 0u, "push-pull"},
      {kGpioB + kAfrl, 0u, "AF0, the system function"},
      {kGpioB + kOdr, 0u, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bench.read(c.address), c.expected) << std::hex << c.address << ": " << c.why;
  }
}

// Each row sets up one pin and checks two results, the level on the pin and the bit read from IDR.
// They differ only for a driven analogue pin, whose level is high while IDR reads 0.
TEST(GpioPort, pin_level_follows_board_output_peripheral_and_pull_in_that_order) {
  constexpr std::uint32_t kIn = 0, kOut = 1, kAf = 2, kAnalog = 3, kNoPull = 0, kUp = 1, kDown = 2;
  struct Case {
    std::uint32_t mode, pull, open_drain, odr;
    int board;       // -1: not driven
    int peripheral;  // -1: the peripheral does not drive the pin
    bool level, idr;
    const char* why;
  };
  // The rows with open drain and ODR 1 show that such an output never drives high: the pull-up
  // decides the level, and with no pull the pin reads 0. In alternate function mode the level
  // comes from the peripheral or the pull.
  const Case cases[] = {
      {kIn, kNoPull, 0, 0, -1, -1, false, false, "floating input reads 0"},
      {kIn, kUp, 0, 0, -1, -1, true, true, "pull-up"},
      {kIn, kDown, 0, 0, 1, -1, true, true, "the board wins over a pull-down"},
      {kOut, kNoPull, 0, 1, -1, -1, true, true, "push-pull output drives ODR"},
      {kOut, kUp, 1, 1, -1, -1, true, true, "open drain lets go: pull-up"},
      {kOut, kNoPull, 1, 1, -1, -1, false, false, "open drain lets go, floating"},
      {kOut, kUp, 1, 0, -1, -1, false, false, "open drain pulls low"},
      {kAf, kUp, 1, 0, -1, -1, true, true, "idle open-drain peripheral: pull-up"},
      {kAf, kUp, 1, 0, -1, 0, false, false, "open-drain peripheral pulls low"},
      {kAf, kNoPull, 0, 0, -1, 1, true, true, "push-pull peripheral drives high"},
      {kAnalog, kUp, 0, 0, -1, -1, false, false, "analogue: no pull, IDR 0"},
      {kAnalog, kNoPull, 0, 0, 1, -1, true, false, "analogue: driven high, IDR still 0"},
  };
  for (const auto& c : cases) {
    Bench bench;
    bench.clocks_on();
    constexpr int kPin = 5;
    configure(bench, kGpioA, kPin, c.mode, c.pull);
    bench.write(kGpioA + kOtyper, c.open_drain << kPin);
    bench.write(kGpioA + kOdr, c.odr << kPin);
    // A value of -1 skips the call, leaving the pin undriven from that side, which is not the same
    // as driving it low.
    if (c.peripheral >= 0) bench.board.a.peripheral_output(kPin, c.peripheral == 1);
    if (c.board >= 0) bench.board.a.drive(kPin, c.board == 1);
    EXPECT_EQ(bench.board.a.level(kPin), c.level) << c.why;
    EXPECT_EQ((bench.read(kGpioA + kIdr) >> kPin) & 1u, c.idr ? 1u : 0u) << c.why;
  }
}

TEST(GpioPort, bsrr_sets_and_resets_with_set_winning_and_each_change_is_one_pin_event) {
  Bench bench;
  bench.clocks_on();
  bench.write(kGpioD + kModer, (1u << 2 * 2) | (1u << 2 * 3));  // PD2, PD3 outputs
  // The low half of BSRR sets pins and the high half resets them. This write raises both outputs,
  // giving the first two events.
  bench.write(kGpioD + kBsrr, (1u << 2) | (1u << 3));
  // PD2 falls. PD3 is asked to do both, and set wins, so it stays high without an event and ODR
  // reads 8.
  bench.write(kGpioD + kBsrr, (1u << (16 + 2)) | (1u << 3) | (1u << (16 + 3)));  // reset PD2; PD3 both
  EXPECT_EQ(bench.read(kGpioD + kOdr), 1u << 3);
  EXPECT_EQ(bench.read(kGpioD + kBsrr), 0u) << "write-only";
  bench.write(kGpioD + kOdr, 1u << 3);  // no change, no event
  EXPECT_EQ(bench.pin_events(), (std::vector<std::string>{"PD2=1", "PD3=1", "PD2=0"}));
}

TEST(GpioPort, the_chip_refuses_what_it_would_silently_get_wrong) {
  Bench bench;
  bench.clocks_on();
  bench.write(kGpioB + kIdr, 0xFFFFu);
  // 0x10 is PB4 held high by its pull-up, the value from before the write.
  EXPECT_EQ(bench.read(kGpioB + kIdr), 0x0010u) << "IDR is read-only";
  EXPECT_EQ(bench.refusals(), 1u);

  // Keeps the reset value's bits for PB3 and PB4 and adds output mode for PB14. ODR is still 0, so
  // the pin drives low, the same level as the board.
  bench.write(kGpioB + kModer, 0x0000'0280u | (1u << 2 * 14));  // PB14 push-pull output, low
  EXPECT_EQ(bench.refusals(), 1u) << "the board holds the released button low: no contention";
  bench.board.b.drive(14, true);
  EXPECT_EQ(bench.refusals(), 2u) << "the board drives PB14 high against the output";
}

// The lock takes three writes with the same pins and LCKK 1, 0, 1, followed by a read. First a
// wrong sequence is shown to leave the port writable, then the right one to freeze only the named
// pin.
TEST(GpioPort, the_lock_sequence_freezes_the_configuration_of_the_locked_pins) {
  constexpr std::uint32_t kLckk = 1u << 16, kPins = 1u << 5;
  Bench bench;
  bench.clocks_on();
  // A broken sequence (LCKK 1, 1, ...) does not lock.
  bench.write(kGpioD + kLckr, kLckk | kPins);
  bench.write(kGpioD + kLckr, kLckk | kPins);
  bench.read(kGpioD + kLckr);
  EXPECT_EQ(bench.read(kGpioD + kLckr) & kLckk, 0u);
  // Gives PD5 the mode that the lock must preserve further down.
  bench.write(kGpioD + kModer, 1u << 2 * 5);
  EXPECT_EQ(bench.read(kGpioD + kModer), 1u << 2 * 5);

  // The complete sequence, after which LCKR reads back the lock bit together with the locked pin.
  bench.write(kGpioD + kLckr, kLckk | kPins);
  bench.write(kGpioD + kLckr, kPins);
  bench.write(kGpioD + kLckr, kLckk | kPins);
  bench.read(kGpioD + kLckr);
  EXPECT_EQ(bench.read(kGpioD + kLckr), kLckk | kPins);
  // Tries to make PD5 analogue and PD6 an output in one write. PD5 keeps its 01, PD6 takes its
  // own, so the lock works per pin and does not reject the whole write.
  bench.write(kGpioD + kModer, (3u << 2 * 5) | (1u << 2 * 6));
  EXPECT_EQ(bench.read(kGpioD + kModer), (1u << 2 * 5) | (1u << 2 * 6)) << "PD5 kept, PD6 free";
  // A lower bound, since the test does not fix how many refusals these writes cause in all.
  EXPECT_GE(bench.refusals(), 1u);
}

TEST(GpioPort, a_port_whose_clock_is_off_ignores_writes_and_reads_zero) {
  Bench bench;
  bench.write(kGpioB + kModer, 0x5555'5555u);
  EXPECT_EQ(bench.read(kGpioB + kIdr), 0u);
  const auto off = bench.log.of_type(sim::EventType::kClockOff);
  // One write and one read were made with the clock off, and each leaves its own event.
  ASSERT_EQ(off.size(), 2u);
  EXPECT_EQ(off[0].fields["peripheral"], "GPIOB");
  EXPECT_EQ(off[0].fields["write"], true);
  bench.write(kRccAhb1enr, kGpioBen);
  EXPECT_EQ(bench.read(kRccAhb1enr) & kGpioBen, kGpioBen) << "the enable bit reads back";
  // The value after turning the clock on is the reset value, so the earlier write was dropped and
  // not held back until later.
  EXPECT_EQ(bench.read(kGpioB + kModer), 0x0000'0280u) << "the write while off did not land";
}

TEST(Syscfg, exticr_is_ignored_while_the_syscfg_clock_is_off) {
  Bench bench;
  bench.write(kSyscfgExticr4, 0x1111u);
  EXPECT_EQ(bench.board.syscfg.exti_port(14), 'A');
  bench.write(kRccApb2enr, kSyscfgEn);
  bench.write(kSyscfgExticr4, 0x1111u);
  EXPECT_EQ(bench.board.syscfg.exti_port(14), 'B');
  EXPECT_EQ(bench.read(kSyscfgExticr4), 0x1111u);
}

// Line 14 listening for rising edges, unmasked.
void arm_line_14(Bench& bench, std::uint32_t exticr4) {
  bench.clocks_on();
  bench.write(kSyscfgExticr4, exticr4);
  bench.write(kRtsr, 1u << 14);
  bench.write(kImr, 1u << 14);
}

TEST(Exti, a_line_follows_only_the_port_that_syscfg_selects) {
  struct Case {
    std::uint32_t exticr4;  // EXTI14 field: bits 11:8
    char edge_port;
    bool raised;
  };
  const Case cases[] = {
      {0x1u << 8, 'B', true},   // port B selected: PB14 raises line 14
      {0x1u << 8, 'D', false},  // ... and PD14 does not
      {0x3u << 8, 'D', true},  {0x3u << 8, 'B', false}, {0x1u << 12, 'B', false},  // the field of line 15, not 14
  };
  for (const auto& c : cases) {
    Bench bench;
    arm_line_14(bench, c.exticr4);
    bench.board.port(c.edge_port).drive(14, true);
    EXPECT_EQ(bench.read(kPr) == (1u << 14), c.raised) << c.edge_port << " exticr4 " << c.exticr4;
    EXPECT_EQ(bench.soc.nvic().line(kExti15_10), c.raised);
    // Interrupt 40 is exception 56 here, while the line above uses the plain interrupt number.
    EXPECT_EQ(bench.soc.nvic().is_pending(16 + kExti15_10), c.raised);
  }
}

TEST(Exti, only_the_selected_edges_set_the_pending_bit) {
  struct Case {
    std::uint32_t rtsr, ftsr;
    bool on_rise, on_fall;
  };
  const Case cases[] = {{1, 0, true, false}, {0, 1, false, true}, {1, 1, true, true}, {0, 0, false, false}};
  for (const auto& c : cases) {
    Bench bench;
    arm_line_14(bench, 0x1u << 8);
    // Replaces the rising-edge setting that arm_line_14 made, so each case has exactly its own
    // pair of edges.
    bench.write(kRtsr, c.rtsr << 14);
    bench.write(kFtsr, c.ftsr << 14);
    bench.board.b.drive(14, true);
    EXPECT_EQ(bench.read(kPr) != 0, c.on_rise) << "rise, rtsr " << c.rtsr << " ftsr " << c.ftsr;
    // Clears what the rise may have left, so the next check sees the fall alone.
    bench.write(kPr, 1u << 14);
    bench.board.b.drive(14, false);
    EXPECT_EQ(bench.read(kPr) != 0, c.on_fall) << "fall, rtsr " << c.rtsr << " ftsr " << c.ftsr;
  }
}

TEST(Exti, the_mask_gates_both_the_pending_bit_and_the_nvic_line) {
  Bench bench;
  arm_line_14(bench, 0x1u << 8);
  bench.write(kImr, 0);
  bench.board.b.drive(14, true);
  EXPECT_EQ(bench.read(kPr), 0u) << "an edge on a masked line is not recorded";
  EXPECT_FALSE(bench.soc.nvic().line(kExti15_10));

  // The pin is already high and unmasking brings back no lost edge, so it has to fall and rise
  // again to set the pending bit.
  bench.write(kImr, 1u << 14);
  bench.board.b.drive(14, false);
  bench.board.b.drive(14, true);
  ASSERT_EQ(bench.read(kPr), 1u << 14);
  bench.write(kImr, 0);
  EXPECT_FALSE(bench.soc.nvic().line(kExti15_10)) << "pending but masked: no request";
  EXPECT_EQ(bench.read(kPr), 1u << 14) << "the pending bit stays";
  // No new edge is needed here: the bit is still pending, and lifting the mask is enough to raise
  // the request again.
  bench.write(kImr, 1u << 14);
  EXPECT_TRUE(bench.soc.nvic().line(kExti15_10));
}

TEST(Exti, pending_bits_clear_by_writing_one_and_the_group_line_falls_with_the_last) {
  Bench bench;
  bench.clocks_on();
  bench.write(kSyscfgExticr4, 0x1111u);  // lines 12 … 15 on port B
  bench.write(kRtsr, 0xF000u);
  bench.write(kImr, 0xF000u);
  bench.board.b.drive(12, true);
  bench.board.b.drive(15, true);
  // 0x9000 is bits 15 and 12, two lines that share one interrupt. The shared request must stay up
  // until both bits are cleared.
  ASSERT_EQ(bench.read(kPr), 0x9000u);
  bench.write(kPr, 0);
  EXPECT_EQ(bench.read(kPr), 0x9000u) << "writing 0 clears nothing";
  bench.write(kPr, 0x1000u);
  EXPECT_EQ(bench.read(kPr), 0x8000u);
  EXPECT_TRUE(bench.soc.nvic().line(kExti15_10)) << "line 15 still pending";
  bench.write(kPr, 0x8000u);
  EXPECT_EQ(bench.read(kPr), 0u);
  EXPECT_FALSE(bench.soc.nvic().line(kExti15_10));
}

TEST(Exti, each_line_reaches_its_own_nvic_line_by_software_trigger) {
  struct Case {
    int line, irq;
  };
  const Case cases[] = {{0, 6}, {4, 10}, {5, 23}, {8, 23}, {9, 23}, {10, 40}, {15, 40}, {16, 1}, {22, 3}};
  for (const auto& c : cases) {
    Bench bench;
    // No clocks are turned on in this test: the EXTI registers accept writes without them.
    bench.write(kSwier, 1u << c.line);
    EXPECT_EQ(bench.read(kPr), 0u) << "masked: SWIER pends nothing";
    bench.write(kPr, 1u << c.line);  // clears the software trigger bit too
    // Now unmasked, the same software trigger sets the pending bit and raises the interrupt.
    bench.write(kImr, 1u << c.line);
    bench.write(kSwier, 1u << c.line);
    EXPECT_EQ(bench.read(kPr), 1u << c.line) << "line " << c.line;
    EXPECT_TRUE(bench.soc.nvic().line(c.irq)) << "line " << c.line;
    bench.write(kPr, 1u << c.line);
    EXPECT_EQ(bench.read(kSwier), 0u) << "clearing the pending bit clears SWIER";
    EXPECT_FALSE(bench.soc.nvic().line(c.irq));
  }
}

TEST(Exti, an_analogue_pin_gives_no_edges) {
  Bench bench;
  bench.clocks_on();
  bench.write(kSyscfgExticr4 - 0x0C, 0);  // EXTICR1: line 1 on port A
  bench.write(kRtsr, 1u << 1);
  bench.write(kImr, 1u << 1);
  configure(bench, kGpioA, 1, 3, 0);  // PA1 analogue
  bench.board.a.drive(1, true);
  // Checks first that the pin really went high, so the empty pending register cannot come from an
  // edge that never happened.
  EXPECT_TRUE(bench.board.a.level(1));
  EXPECT_EQ(bench.read(kPr), 0u) << "the Schmitt trigger is off in analogue mode";
}

// The cycle and level of each change of one pin, in the order they happened. Other pins are left
// out.
std::vector<std::pair<sim::Cycle, int>> edges_of(const sim::EventLog& log, const std::string& pin) {
  std::vector<std::pair<sim::Cycle, int>> out;
  for (const auto& e : log.of_type(sim::EventType::kPin)) {
    if (e.fields["pin"] == pin) out.emplace_back(e.cycle, e.fields["level"].get<int>());
  }
  return out;
}

TEST(Button, a_press_drives_the_pin_high_for_its_duration) {
  Bench bench;
  auto& btn3 = bench.board.button(sim::ButtonId::BTN3);
  // A press is only scheduled; the pin moves when the scheduler reaches the time. Ten milliseconds
  // plus 120 puts the release at 130, and one cycle before the start the button is still up.
  btn3.press(sim::ms(10), sim::ms(120));
  bench.advance(sim::ms(10) - 1);
  EXPECT_FALSE(btn3.pressed());
  bench.advance(sim::ms(10));
  EXPECT_TRUE(btn3.pressed());
  bench.advance(sim::ms(200));
  EXPECT_FALSE(btn3.pressed());
  EXPECT_EQ(edges_of(bench.log, "PB14"),
            (std::vector<std::pair<sim::Cycle, int>>{{sim::ms(10), 1}, {sim::ms(130), 0}}));
}

TEST(Button, the_pins_of_the_five_buttons) {
  Bench bench;
  const std::pair<sim::ButtonId, const char*> pins[] = {{sim::ButtonId::BTN1, "PD8"},
                                                        {sim::ButtonId::BTN2, "PB15"},
                                                        {sim::ButtonId::BTN3, "PB14"},
                                                        {sim::ButtonId::BTN4, "PB13"},
                                                        {sim::ButtonId::BTN5, "PB12"}};
  sim::Cycle at = sim::ms(1);
  for (const auto& [id, pin] : pins) {
    // Held and never released, so each pin shows exactly one edge. Every button gets a later time
    // than the one before, as the clock has already moved on.
    bench.board.button(id).hold(at);
    bench.advance(at);
    EXPECT_EQ(edges_of(bench.log, pin).size(), 1u) << pin;
    at += sim::ms(1);
  }
}

// Builds its own chip and board, since Bench gives no way to choose the seed. The press lasts from
// 5 to 55 ms, and running to 100 ms leaves room for the release to settle.
std::vector<std::pair<sim::Cycle, int>> bounced_press(std::uint32_t seed, int bounces) {
  sim::EventLog log;
  sim::Soc soc(log);
  GpioBoard board(soc, seed);
  soc.power_on();
  board.button(sim::ButtonId::BTN5).press(sim::ms(5), sim::ms(50), bounces);
  soc.scheduler().advance_to(sim::ms(100));
  return edges_of(log, "PB12");
}

TEST(Button, bounce_gives_the_seeded_number_of_alternating_edges_within_the_window) {
  constexpr int kBounces = 4;
  const auto edges = bounced_press(7, kBounces);
  // Four bounces give 1 + 2 * 4 = 9 edges for the press and as many for the release, 18 in all.
  ASSERT_EQ(edges.size(), 2u * (1 + 2 * kBounces)) << "press and release, each 1 + 2 per bounce";
  for (std::size_t i = 1; i < edges.size(); ++i) {
    EXPECT_NE(edges[i].second, edges[i - 1].second) << "levels alternate, edge " << i;
    EXPECT_GE(edges[i].first - edges[i - 1].first, sim::Button::kMinBounceGap) << "edge " << i;
  }
  // Index 8 is the last edge of the press and index 9 the first of the release, at 5 + 50 = 55 ms.
  const std::size_t half = 1 + 2 * kBounces;
  EXPECT_EQ(edges.front(), (std::pair<sim::Cycle, int>{sim::ms(5), 1}));
  EXPECT_EQ(edges[half - 1].second, 1) << "settles pressed";
  EXPECT_LE(edges[half - 1].first, sim::ms(5) + sim::Button::kBounceWindow);
  EXPECT_EQ(edges[half], (std::pair<sim::Cycle, int>{sim::ms(55), 0}));
  EXPECT_EQ(edges.back().second, 0) << "settles released";
  EXPECT_LE(edges.back().first, sim::ms(55) + sim::Button::kBounceWindow);

  EXPECT_EQ(bounced_press(7, kBounces), edges) << "the same seed gives the same edges";
  EXPECT_NE(bounced_press(8, kBounces), edges) << "another seed, other times";
}

TEST(Button, calls_that_cannot_happen_are_refused_and_schedule_nothing) {
  Bench bench;
  auto& btn = bench.board.button(sim::ButtonId::BTN1);
  // Pressed from 10 to 30 ms with three bounces on each side, so at 31 ms the release is still
  // bouncing and at 40 ms the button is up.
  btn.press(sim::ms(10), sim::ms(20), 3);
  EXPECT_THROW(btn.release(sim::ms(40)), std::invalid_argument) << "not pressed then";
  EXPECT_THROW(btn.hold(sim::ms(31)), std::invalid_argument) << "inside the release bounce";
  EXPECT_THROW(btn.press(sim::ms(50), 0), std::invalid_argument) << "zero duration";
  EXPECT_THROW(btn.hold(sim::ms(50), sim::Button::kMaxBounces + 1), std::invalid_argument);
  EXPECT_THROW(btn.press(sim::ms(50), sim::us(1), 2), std::invalid_argument)
      << "the release would fall inside the press bounce";
  // Repeats a refused call to read its message, which has to name the button.
  try {
    btn.hold(sim::ms(31));
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("BTN1"), std::string::npos) << e.what();
  }
  btn.hold(sim::ms(50));  // still possible: the refused calls left nothing behind
  bench.advance(sim::ms(60));
  // The first press and its release give 7 edges each, and the hold at 50 ms adds one without
  // bounce: 15.
  EXPECT_EQ(edges_of(bench.log, "PD8").size(), 2u * (1 + 2 * 3) + 1);
  bench.advance(sim::ms(61));
  // The button is held by now, so a release is possible in itself; only its time, 1 ms before the
  // current one, rules it out.
  EXPECT_THROW(btn.release(sim::ms(60)), std::invalid_argument) << "in the past";
}

}  // namespace
