// The TIM1 model at register level: periods, shadow registers, UG with URS and UDIS, the
// prescaler phase across stop and start, rc_w0 flags, the four interrupt lines, and what it
// refuses. Registers are reached by their RM0090 addresses.
#include <gtest/gtest.h>

#include "tim_fixture.h"

namespace {

using fake::read;
using fake::write;
using timtest::hex;
using timtest::TimTest;

// RM0090 14.4: TIM1 at 0x40010000.
constexpr std::uint32_t kTim = 0x4001'0000u;
constexpr std::uint32_t kCr1 = kTim + 0x00, kSmcr = kTim + 0x08, kDier = kTim + 0x0C, kSr = kTim + 0x10,
                        kEgr = kTim + 0x14, kCcmr1 = kTim + 0x18, kCnt = kTim + 0x24, kPsc = kTim + 0x28,
                        kArr = kTim + 0x2C, kRcr = kTim + 0x30, kCcr1 = kTim + 0x34, kCcr2 = kTim + 0x38;
constexpr std::uint32_t kCen = 1u << 0, kUdis = 1u << 1, kUrs = 1u << 2, kOpm = 1u << 3, kDir = 1u << 4,
                        kCms1 = 1u << 5, kArpe = 1u << 7;
// DIER holds each interrupt enable at the same bit position as its SR flag, so the tests also pass
// these masks to kDier: kUif written there is UIE, kBif is BIE.
constexpr std::uint32_t kUif = 1u << 0, kCc1if = 1u << 1, kCc3if = 1u << 3, kComif = 1u << 5, kTif = 1u << 6,
                        kBif = 1u << 7, kCc1of = 1u << 9;
constexpr std::uint32_t kUde = 1u << 8;
// RCC (RM0090 7.3): APB2ENR bit 0 is TIM1EN; CFGR PPRE2 is bits 15:13.
constexpr std::uint32_t kRccCfgr = 0x4002'3808u, kRccApb2enr = 0x4002'3844u;

// Stores the whole register, so the other APB2 enable bits are written as 0. It comes before the
// timer writes because a peripheral on this chip does not accept register writes while its clock
// is off.
void clock_on() { write(kRccApb2enr, 1u); }

// PSC and ARR loaded by UG, its flag cleared, the counter stopped at 0.
void load(std::uint32_t psc, std::uint32_t arr, std::uint32_t cr1 = 0) {
  // The order matters: PSC, ARR and CR1 go in first so that UG acts on them. Callers leave CEN out
  // of cr1, which is why the counter is still at 0 when they start it themselves.
  clock_on();
  write(kPsc, psc);
  write(kArr, arr);
  write(kCr1, cr1);
  // Copies PSC into its shadow. Without it the first period would still run on the previous
  // prescaler.
  write(kEgr, 1u);
  // UG has set UIF. Left set, it would raise the update interrupt as soon as a test enables UIE,
  // before the counter has even started.
  write(kSr, 0u);
}

// Never returns: the run ends at the cycle limit given to timtest::run, and reaching that limit
// still counts as ok().
void idle_forever() {
  for (;;) fake::idle();
}

// The expected period is (psc + 1) * (arr + 1) * (rcr + 1) core cycles. For 16000, 50, 0 that is
// 16001 * 51 = 816,051; for 3, 9, 2 it is 4 * 10 * 3 = 120.
struct PeriodCase {
  std::uint32_t psc, arr, rcr;
  bool down;
  sim::Cycle period;
  const char* why;
};
constexpr PeriodCase kPeriods[] = {
    {16000, 50, 0, false, 816'051, "the settling timer: 51 counts of 16001 cycles"},
    {3, 9, 0, false, 40, "10 counts of 4 cycles"},
    {3, 9, 2, false, 120, "RCR 2: an update at every third overflow"},
    {3, 9, 0, true, 40, "counting down from ARR: the same 10 counts"},
    {0, 0xFFFF, 0, false, 65'536, "one count per cycle over the full 16 bits"},
};

TEST_F(TimTest, update_follows_every_rcr_plus_one_overflows_of_arr_plus_one_counts) {
  for (const PeriodCase& c : kPeriods) {
    auto r = timtest::run(
        [c] {
          clock_on();
          write(kPsc, c.psc);
          write(kArr, c.arr);
          write(kRcr, c.rcr);
          // The direction must be set before UG, because UG restarts a down-counter from ARR and
          // an up-counter from 0. A down-counter starting at 0 would underflow after one count and
          // make the first period short.
          write(kCr1, c.down ? kDir : 0u);
          write(kEgr, 1u);
          write(kSr, 0u);
          write(kCr1, kCen | (c.down ? kDir : 0u));
          idle_forever();
        },
        4 * c.period + 1000);
    // The limit of four periods plus 1000 cycles leaves room for the register setup before the
    // start and for the four updates checked below.
    ASSERT_TRUE(r.ok()) << r.failure;
    const auto starts = timtest::tim_events(r, "start");
    ASSERT_EQ(starts.size(), 1u) << c.why;
    std::vector<sim::Cycle> updates;
    for (const auto& e : timtest::tim_events(r, "update")) {
      // The UG in the setup is logged as an update too, with cause "UG". Only overflows belong in
      // the period measurement.
      if (e.fields["cause"] == "overflow") updates.push_back(e.cycle);
    }
    ASSERT_GE(updates.size(), 4u) << c.why;
    EXPECT_EQ(updates[0] - starts[0].cycle, c.period) << c.why;
    // Checks the three intervals between the first four updates; the size assertion above is what
    // makes these indexes valid.
    for (std::size_t k = 1; k < 4; ++k) EXPECT_EQ(updates[k] - updates[k - 1], c.period) << c.why;
  }
}

// At namespace scope so that the handler, a lambda without captures, can count its entries across
// calls.
int handler_entries = 0;

TEST_F(TimTest, update_interrupt_is_a_level_of_uif_and_uie) {
  // The first entry leaves UIF set: the line stays up and the handler is entered again at once.
  fake::on_exception[timtest::kUpdateException] = [] {
    if (++handler_entries == 1) {
      fake::mark("UIF left set");
    } else {
      // A zero in bit 0 clears UIF, while the ones written elsewhere leave the other flags as they
      // are.
      write(kSr, ~kUif);
      // Without the stop the counter would overflow again every 1000 cycles of the 20,000-cycle
      // run and add further entries to the trace.
      write(kCr1, 0u);
      fake::mark("UIF cleared, stopped");
    }
  };
  auto r = timtest::run(
      [] {
        // Interrupt 25 is the update line. Exception numbers start 16 higher, hence the 41 in the
        // expected trace.
        write(fake::kIser0, 1u << 25);
        load(99, 9);  // 1000 cycles
        write(kDier, kUif);
        write(kCr1, kCen);
        idle_forever();
      },
      20'000);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"enter:41", "UIF left set", "exit:41", "enter:41",
                                                      "UIF cleared, stopped", "exit:41"}));
  const auto start = timtest::tim_events(r, "start").at(0).cycle;
  // 100 cycles per count times 10 counts. The entry is expected in the very cycle of the overflow,
  // with no latency added.
  EXPECT_EQ(timtest::entries(r, timtest::kUpdateException).at(0) - start, 1000u);
}

TEST_F(TimTest, status_flags_clear_by_writing_zero_and_a_one_leaves_them) {
  auto r = timtest::run(
      [] {
        clock_on();
        write(kEgr, (1u << 0) | (1u << 2) | (1u << 6));  // UG, CC2G, TG
        fake::mark("set " + hex(read(kSr)));
        write(kSr, 0xFFFF'FFFFu);
        fake::mark("ones " + hex(read(kSr)));
        write(kSr, ~kTif);
        fake::mark("~TIF " + hex(read(kSr)));
        write(kSr, 0u);
        fake::mark("zero " + hex(read(kSr)));
        // All flags are 0 by now, so this shows the other half of the rule: writing a one cannot
        // set a flag.
        write(kSr, 0x1EFFu);
        fake::mark("ones again " + hex(read(kSr)));
      },
      10'000);
  ASSERT_TRUE(r.ok()) << r.failure;
  // UIF bit 0, CC2IF bit 2, TIF bit 6.
  EXPECT_EQ(fake::trace(r),
            (std::vector<std::string>{"set 0x45", "ones 0x45", "~TIF 0x5", "zero 0x0", "ones again 0x0"}));
}

// first_period runs from the CEN write to the first overflow, which reveals the prescaler in force
// at the start: 50 cycles if UG loaded PSC 9, 5 if the shadow still held 0.
struct UgCase {
  std::uint32_t cr1;
  const char* flag;
  sim::Cycle first_period;
  const char* why;
};
constexpr UgCase kUgCases[] = {
    {0, "UIF 0x1", 50, "UG is an update event: shadows loaded (PSC 9: 5 counts of 10 cycles), UIF set"},
    {kUrs, "UIF 0x0", 50, "URS: the shadows still load, but UG requests no interrupt: UIF stays clear"},
    {kUdis, "UIF 0x0", 5, "UDIS: no update event; the PSC shadow keeps its reset value 0 (5 counts of 1)"},
};

TEST_F(TimTest, ug_reinitialises_the_counter_and_loads_the_shadows_unless_udis) {
  for (const UgCase& c : kUgCases) {
    auto r = timtest::run(
        [c] {
          clock_on();
          write(kPsc, 9);
          write(kArr, 4);  // no preload: in force at once
          // A nonzero count, so that reading 0 afterwards proves UG reset the counter. That is
          // expected in the UDIS case as well, where no update event takes place.
          write(kCnt, 3);
          write(kCr1, c.cr1);
          write(kEgr, 1u);
          fake::mark("UIF " + hex(read(kSr) & kUif));
          fake::mark("CNT " + std::to_string(read(kCnt)));
          // Writes CEN alone and so drops URS and UDIS. In the UDIS case the first overflow is
          // therefore an ordinary update that loads PSC 9, and the second period is 50 cycles in
          // all three cases.
          write(kCr1, kCen);
          idle_forever();
        },
        1000);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(fake::trace(r), (std::vector<std::string>{c.flag, "CNT 0"})) << c.why;
    const auto start = timtest::tim_events(r, "start").at(0).cycle;
    std::vector<sim::Cycle> overflows;
    for (const auto& e : timtest::tim_events(r, "update")) {
      if (e.fields["cause"] == "overflow") overflows.push_back(e.cycle);
    }
    ASSERT_GE(overflows.size(), 2u) << c.why;
    EXPECT_EQ(overflows[0] - start, c.first_period) << c.why;
    EXPECT_EQ(overflows[1] - overflows[0], 50u) << c.why << " (the overflow's update loads PSC 9)";
  }
}

TEST_F(TimTest, ug_mid_period_restarts_the_counter_and_the_prescaler) {
  auto r = timtest::run(
      [] {
        load(9, 4);  // 50 cycles
        write(kCr1, kCen);
        // now() read here is 2 cycles past the CEN write, so subtracting 2 gives the start cycle.
        // The target is start + 37, and 37 is 3 counts of 10 plus 7.
        timtest::wait_until(timtest::now() - 2 + 37);  // count 3, 7 cycles into the prescaler period
        fake::mark("ug");
        write(kEgr, 1u);
        idle_forever();
      },
      200);
  ASSERT_TRUE(r.ok()) << r.failure;
  auto updates = timtest::tim_events(r, "update");
  updates.erase(updates.begin());  // load()'s UG
  ASSERT_GE(updates.size(), 2u);
  ASSERT_EQ(updates[0].fields["cause"], "UG");
  EXPECT_EQ(updates[0].cycle - timtest::tim_events(r, "start").at(0).cycle, 37u);
  EXPECT_EQ(updates[1].fields["cause"], "overflow");
  // Had UG reset the counter but kept the prescaler phase, the overflow would come 7 cycles early,
  // after 43.
  EXPECT_EQ(updates[1].cycle - updates[0].cycle, 50u) << "a full period from the UG";
}

TEST_F(TimTest, psc_written_without_ug_takes_effect_only_after_the_next_update) {
  auto r = timtest::run(
      [] {
        load(9, 4);       // 5 counts of 10 cycles
        write(kPsc, 19);  // 5 counts of 20 cycles, from the next update on
        // A read returns the value last written, although the counter is still running on the
        // shadow value 9.
        fake::mark("PSC reads " + std::to_string(read(kPsc)));
        write(kCr1, kCen);
        idle_forever();
      },
      400);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), std::vector<std::string>{"PSC reads 19"});
  const auto start = timtest::tim_events(r, "start").at(0).cycle;
  const auto updates = timtest::cycles(timtest::tim_events(r, "update"));
  ASSERT_GE(updates.size(), 4u);  // UG, then overflows
  // The first running period keeps the old prescaler: 5 counts of 10. Its overflow loads 19, and
  // the periods after it take 5 counts of 20.
  EXPECT_EQ(updates[1] - start, 50u);
  EXPECT_EQ(updates[2] - updates[1], 100u);
  EXPECT_EQ(updates[3] - updates[2], 100u);
}

// first is the length of the period during which ARR is written, second that of the period after
// it. ARR 4 gives 5 counts of 10 cycles = 50, ARR 9 gives 100.
struct ArrCase {
  std::uint32_t cr1;
  sim::Cycle first, second;
  const char* why;
};
constexpr ArrCase kArrCases[] = {
    {0, 50, 50, "without ARPE the new ARR 4 is in force at once: the counter at 2 overflows after 4"},
    {kArpe, 100, 50, "with ARPE the period running ends at the old ARR 9; the update loads 4"},
};

TEST_F(TimTest, arr_takes_effect_at_once_without_preload_and_at_the_next_update_with_it) {
  for (const ArrCase& c : kArrCases) {
    auto r = timtest::run(
        [c] {
          load(9, 9, c.cr1);  // 10 counts of 10 cycles
          // ARPE is written again along with CEN; a plain CEN write would switch the preload off
          // before ARR changes.
          write(kCr1, kCen | c.cr1);
          timtest::wait_until(timtest::now() - 2 + 25);  // count 2, 5 cycles in
          write(kArr, 4);
          idle_forever();
        },
        400);
    ASSERT_TRUE(r.ok()) << r.failure;
    const auto start = timtest::tim_events(r, "start").at(0).cycle;
    const auto updates = timtest::cycles(timtest::tim_events(r, "update"));
    ASSERT_GE(updates.size(), 3u) << c.why;
    EXPECT_EQ(updates[1] - start, c.first) << c.why;
    EXPECT_EQ(updates[2] - updates[1], c.second) << c.why;
  }
}

TEST_F(TimTest, a_stop_holds_counter_and_prescaler_phase_and_a_start_continues_from_them) {
  auto r = timtest::run(
      [] {
        load(999, 9);  // 10 counts of 1000 cycles
        write(kCr1, kCen);
        const sim::Cycle started = timtest::now() - 2;  // the CEN write
        timtest::wait_until(started + 3500);
        write(kCr1, 0u);
        fake::mark("CNT " + std::to_string(read(kCnt)));
        // Long enough for several full periods of 10,000 cycles, so a counter that was still
        // running would have overflowed and shown up among the updates.
        timtest::wait_until(started + 50'000);
        fake::mark("CNT " + std::to_string(read(kCnt)));
        write(kCr1, kCen);
        idle_forever();
      },
      80'000);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"CNT 3", "CNT 3"}));
  const auto starts = timtest::tim_events(r, "start");
  const auto stops = timtest::tim_events(r, "stop");
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(stops.size(), 1u);
  // 3,500 cycles: 3 counts of 1000 and 500 cycles into the fourth.
  EXPECT_EQ(stops[0].cycle - starts[0].cycle, 3500u);
  EXPECT_EQ(stops[0].fields["cnt"], 3);
  EXPECT_EQ(stops[0].fields["phase"], 500);
  std::vector<sim::Cycle> overflows;
  for (const auto& e : timtest::tim_events(r, "update")) {
    if (e.fields["cause"] == "overflow") overflows.push_back(e.cycle);
  }
  ASSERT_GE(overflows.size(), 1u);
  // Nothing while stopped; then the 500 cycles left of count 3 and counts 4 .. 9: 500 + 6000.
  EXPECT_GT(overflows[0], starts[1].cycle);
  // A start that cleared the prescaler phase would give 7000 here instead of 6500.
  EXPECT_EQ(overflows[0] - starts[1].cycle, 6500u);
}

// egr is the event bit to generate, dier the enables, and exception the one handler expected to
// run.
struct LineCase {
  std::uint32_t egr, dier;
  int exception;  // 0: none
  const char* why;
};
constexpr LineCase kLines[] = {
    {1u << 7, kBif, timtest::kBreakException, "break: BIF and BIE on TIM1_BRK_TIM9"},
    {1u << 0, kUif, timtest::kUpdateException, "update: UIF and UIE on TIM1_UP_TIM10"},
    {1u << 6, kTif, timtest::kTriggerException, "trigger: TIF and TIE on TIM1_TRG_COM_TIM11"},
    {1u << 5, kComif, timtest::kTriggerException, "commutation shares the trigger line"},
    {1u << 3, kCc3if, timtest::kCaptureException, "capture/compare 3 on TIM1_CC"},
    {1u << 7, 0, 0, "a flag without its enable raises nothing"},
    {1u << 6, kBif | kUif, 0, "enables of other events raise nothing"},
};

TEST_F(TimTest, each_line_follows_its_flags_and_enables) {
  // Relies on the four exception numbers being consecutive, from break to capture/compare, and
  // gives them all the same handler.
  for (int e = timtest::kBreakException; e <= timtest::kCaptureException; ++e) {
    fake::on_exception[static_cast<std::size_t>(e)] = [] {
      fake::mark("handler");
      // Clears every flag, which drops the line. With a flag left set the handler would be entered
      // again and the trace would not match.
      write(kSr, 0u);
    };
  }
  for (const LineCase& c : kLines) {
    auto r = timtest::run(
        [c] {
          clock_on();
          // Enables interrupts 24 to 27, all four TIM1 lines, so an event arriving on the wrong
          // line would show in the trace.
          write(fake::kIser0, 0xFu << 24);
          write(kDier, c.dier);
          write(kEgr, c.egr);
          // In the cases with an interrupt this mark comes last in the trace: the handler runs
          // right after the EGR write, before the code goes on.
          fake::mark("after");
          // Gives a late or repeated entry 100 cycles to appear before the run ends.
          timtest::wait_until(timtest::now() + 100);
        },
        1000);
    ASSERT_TRUE(r.ok()) << r.failure;
    const std::vector<std::string> expected =
        c.exception == 0 ? std::vector<std::string>{"after"}
                         : std::vector<std::string>{"enter:" + std::to_string(c.exception), "handler",
                                                    "exit:" + std::to_string(c.exception), "after"};
    EXPECT_EQ(fake::trace(r), expected) << c.why;
  }
}

TEST_F(TimTest, ccxg_captures_cnt_into_an_input_channel_and_flags_overcapture) {
  auto r = timtest::run(
      [] {
        clock_on();
        write(kCcmr1, 1u);  // CC1S = 01: channel 1 is an input
        // The counter is not running, so CNT stays exactly as written and the captured value is
        // known.
        write(kCnt, 1234);
        write(kEgr, 1u << 1);  // CC1G
        fake::mark("CCR1 " + std::to_string(read(kCcr1)) + " SR " + hex(read(kSr)));
        write(kCnt, 77);
        write(kEgr, 1u << 1);
        fake::mark("CCR1 " + std::to_string(read(kCcr1)) + " SR " + hex(read(kSr)));
        write(kCcr1, 5);       // read-only while the channel is an input
        write(kCcr2, 0xABCD);  // channel 2 is an output: plain storage
        fake::mark("CCR1 " + std::to_string(read(kCcr1)) + " CCR2 " + hex(read(kCcr2)));
      },
      1000);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"CCR1 1234 SR " + hex(kCc1if),
                                                      "CCR1 77 SR " + hex(kCc1if | kCc1of), "CCR1 77 CCR2 0xABCD"}));
}

TEST_F(TimTest, one_pulse_mode_stops_the_counter_at_its_update) {
  auto r = timtest::run(
      [] {
        load(9, 4);
        write(kCr1, kOpm | kCen);
        // Ten periods' worth of waiting, so a counter that failed to stop would log more than one
        // overflow.
        timtest::wait_until(timtest::now() + 500);
        fake::mark("CR1 " + hex(read(kCr1)) + " CNT " + std::to_string(read(kCnt)));
      },
      1000);
  ASSERT_TRUE(r.ok()) << r.failure;
  // CR1 reads 0x8: the update cleared CEN by itself and left OPM set. The counter rests at 0.
  EXPECT_EQ(fake::trace(r), std::vector<std::string>{"CR1 0x8 CNT 0"});
  const auto start = timtest::tim_events(r, "start").at(0).cycle;
  const auto updates = timtest::tim_events(r, "update");
  ASSERT_EQ(updates.size(), 2u);  // UG, then the one overflow
  EXPECT_EQ(updates[1].cycle - start, 50u);
  const auto stops = timtest::tim_events(r, "stop");
  ASSERT_EQ(stops.size(), 1u);
  // The stop falls in the same cycle as the overflow, not one count later.
  EXPECT_EQ(stops[0].cycle, updates[1].cycle);
}

TEST_F(TimTest, arr_written_below_a_running_counter_runs_it_on_to_0xffff_and_is_flagged) {
  auto r = timtest::run(
      [] {
        // With PSC 0 there is one count per cycle, so CNT equals the cycles since the start.
        load(0, 99);
        write(kCr1, kCen);
        timtest::wait_until(timtest::now() - 2 + 50);  // CNT 50
        fake::mark("write");
        write(kArr, 10);
        idle_forever();
      },
      70'000);
  ASSERT_TRUE(r.ok()) << r.failure;
  std::vector<sim::Cycle> overflows;
  for (const auto& e : timtest::tim_events(r, "update")) {
    if (e.fields["cause"] == "overflow") overflows.push_back(e.cycle);
  }
  ASSERT_GE(overflows.size(), 1u);
  const auto start = timtest::tim_events(r, "start").at(0).cycle;
  // From 50: 65,486 counts to wrap to 0 without an update, then 0 .. 10 and the overflow: 11.
  EXPECT_EQ(overflows[0] - start, 50u + 65'486u + 11u);
  // The write is carried out and also reported: a refusal is recorded beside the run and does not
  // make ok() false.
  ASSERT_EQ(timtest::refusals(r).size(), 1u);
  EXPECT_NE(timtest::refusals(r)[0].find("ARR written below CNT"), std::string::npos);
}

TEST_F(TimTest, a_slower_timer_clock_is_counted_in_whole_core_cycles_and_flagged) {
  auto r = timtest::run(
      [] {
        // Set before the timer is loaded and started. With an APB prescaler other than 1 the timer
        // clock is twice PCLK2, here 8 MHz against a 16 MHz core, so one count takes 2 core
        // cycles.
        write(kRccCfgr, 0x5u << 13);  // PPRE2 = /4: PCLK2 4 MHz, the timer clock twice that
        load(0, 9);
        write(kCr1, kCen);
        idle_forever();
      },
      100);
  ASSERT_TRUE(r.ok()) << r.failure;
  const auto start = timtest::tim_events(r, "start").at(0).cycle;
  std::vector<sim::Cycle> overflows;
  for (const auto& e : timtest::tim_events(r, "update")) {
    if (e.fields["cause"] == "overflow") overflows.push_back(e.cycle);
  }
  ASSERT_GE(overflows.size(), 1u);
  EXPECT_EQ(overflows[0] - start, 20u) << "10 counts of one 8 MHz clock, 2 core cycles each";
  const auto refused = timtest::refusals(r);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("timer clock 8000000 Hz"), std::string::npos);
}

// what is a piece of text that the refusal message must contain, so each case checks the reason
// and not just that something was refused.
struct RefusalCase {
  std::uint32_t address, value;
  const char* what;
};
constexpr RefusalCase kRefusals[] = {
    {kSmcr, 0x7u, "SMS=7"},
    {kSmcr, 1u << 14, "external clock mode 2"},
    {kCr1, kCms1, "centre-aligned"},
    {kDier, kUde, "DMA requests"},
};

TEST_F(TimTest, refuses_slave_modes_centre_aligned_counting_and_dma_requests) {
  for (const RefusalCase& c : kRefusals) {
    auto r = timtest::run(
        [c] {
          clock_on();
          write(c.address, c.value);
        },
        100);
    ASSERT_TRUE(r.ok()) << r.failure;
    const auto refused = timtest::refusals(r);
    // One write must give exactly one refusal, so neither a silent acceptance nor a duplicate
    // report passes.
    ASSERT_EQ(refused.size(), 1u) << c.what;
    EXPECT_NE(refused[0].find(c.what), std::string::npos) << refused[0];
  }
}

// The counterpart of the refusal test: ordinary writes to the same SMCR, DIER and CR1 registers
// must leave the list empty, or a refusal would say nothing about the value written.
TEST_F(TimTest, the_internal_clock_and_the_firmwares_settings_are_not_refused) {
  auto r = timtest::run(
      [] {
        load(16000, 50);
        write(kSmcr, 0u);
        write(kDier, kUif);
        write(kCr1, kCen);
        write(kCr1, 0u);
      },
      1000);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_TRUE(timtest::refusals(r).empty());
}

}  // namespace
