// The run harness: fresh globals per run, determinism, time budget, bus decoding.
#include <gtest/gtest.h>

#include "fake_firmware.h"

namespace {

using fake::read;
using fake::write;

// Gives the first two tests a run with both a periodic SysTick interrupt and interrupts the
// program pends itself. It bumps and marks the counter before anything else, so the mark is the
// first entry in the trace and shows what value the global had when the run began.
void busy_program() {
  ++fake::counter;
  fake::mark("counter " + std::to_string(fake::counter));
  // The counter runs from 15999 down to 0, so one tick takes 16000 cycles, which is 1 ms of
  // simulated time.
  write(fake::kSysTickLoad, 15999);
  write(fake::kSysTickVal, 0);
  // Bits 0, 1 and 2: counter on, exception request on, processor clock. Without bit 1 the counter
  // would run but raise no exception.
  write(fake::kSysTickCtrl, 7);
  write(fake::kIser0, 1u << 5);
  for (int i = 0; i < 50; ++i) {
    // STIR takes the interrupt number itself, while ISER0 above takes a mask with bit 5 set. The
    // interrupt must be enabled first, or it would only stay pending.
    write(fake::kStir, 5);
    for (int k = 0; k < 3; ++k) fake::idle();
  }
}

TEST(Harness, every_run_starts_from_fresh_globals) {
  for (int run = 0; run < 2; ++run) {
    auto r = fake::run(busy_program, sim::ms(2));
    ASSERT_TRUE(r.ok()) << r.failure;
    // The program increments before it marks, so 42 means the counter stood at 41. If the first
    // run's increment leaked into the second, that run would report 43.
    EXPECT_EQ(fake::trace(r).front(), "counter 42");
  }
}

TEST(Harness, two_runs_of_one_program_give_the_same_events_cycle_for_cycle) {
  auto a = fake::run(busy_program, sim::ms(40));
  auto b = fake::run(busy_program, sim::ms(40));
  ASSERT_TRUE(a.ok() && b.ok());
  ASSERT_EQ(a.events.size(), b.events.size());
  // Two empty or very short logs would also compare equal, so the test insists on a substantial
  // number of events. The size check before it keeps the index valid for both logs in the loop.
  ASSERT_GT(a.events.size(), 100u);
  for (std::size_t i = 0; i < a.events.size(); ++i) {
    EXPECT_EQ(a.events[i].to_json().dump(), b.events[i].to_json().dump()) << "event " << i;
  }
}

// The program never returns, so only the budget can end the run. 123457 cycles lies between 7 ms
// (112000) and 8 ms (128000), so an end rounded to a whole millisecond would be noticed.
TEST(Harness, the_run_ends_exactly_at_its_budget) {
  auto r = fake::run(
      [] {
        for (;;) fake::idle();
      },
      123'457);
  EXPECT_EQ(r.outcome, "budget");
  EXPECT_EQ(r.end_cycle, 123'457u);
}

TEST(Harness, unclaimed_access_reads_zero_and_is_recorded_or_fails_a_strict_run) {
  auto lax = fake::run([] { fake::mark(std::to_string(read(0x4000'7800u))); }, sim::ms(1));
  ASSERT_TRUE(lax.ok());
  EXPECT_EQ(fake::trace(lax), std::vector<std::string>{"0"});
  ASSERT_EQ(lax.of_type(sim::EventType::kUnclaimed).size(), 1u);
  EXPECT_EQ(lax.of_type(sim::EventType::kUnclaimed)[0].fields["address"], "0x40007800");

  // Strictness is switched on in the setup callback, on the bus of that one run. The lax run above
  // uses the default setting.
  auto strict =
      fake::run([] { write(0x4000'7800u, 1); }, sim::ms(1), [](sim::Soc& soc) { soc.bus().set_strict(true); });
  EXPECT_EQ(strict.outcome, "failed");
  EXPECT_NE(strict.failure.find("0x40007800"), std::string::npos) << strict.failure;
}

TEST(Harness, a_vector_table_moved_away_from_flash_fails_the_next_exception) {
  auto r = fake::run(
      [] {
        // The write to VTOR is not what is expected to fail. The table is consulted when an
        // exception is taken, so the program enables interrupt 5 and pends it to force one.
        write(fake::kVtor, 0x2000'0000u);
        write(fake::kIser0, 1u << 5);
        write(fake::kStir, 5);
      },
      sim::ms(1));
  EXPECT_EQ(r.outcome, "failed");
  EXPECT_NE(r.failure.find("VTOR"), std::string::npos) << r.failure;
}

TEST(Harness, a_crashing_child_is_reported_not_hung) {
  // Calls the child runner directly, with no firmware program. The abort kills only the child, and
  // the parent must report it as "crashed", distinct from the "failed" of a run that stops with a
  // message.
  auto r = sim::run_in_child([](sim::EventLog&) { std::abort(); });
  EXPECT_EQ(r.outcome, "crashed");
}

}  // namespace

namespace {

TEST(Harness, an_exception_from_a_scheduled_action_fails_the_run_with_its_message) {
  auto r = fake::run(
      [] {
        for (;;) fake::idle();
      },
      sim::ms(5),
      [](sim::Soc& soc) {
        // The throw comes from the scheduler and not from the program, which idles forever. The
        // failure text must match exactly, and the end cycle must be the action's 1 ms, not the 5
        // ms budget.
        soc.scheduler().at(sim::ms(1), [] { throw std::invalid_argument("BTN3: press overlaps the last one"); });
      });
  EXPECT_EQ(r.outcome, "failed");
  EXPECT_EQ(r.failure, "BTN3: press overlaps the last one");
  EXPECT_EQ(r.end_cycle, sim::ms(1));
}

}  // namespace

namespace {

// A model that answers a read with its tag plus the offset it was given.
class Tagged : public sim::Peripheral {
 public:
  // The tags used below differ in their top hex digit and the offsets stay under 0x1000, so a
  // single value read back tells both which model answered and which offset the bus passed to it.
  explicit Tagged(std::uint32_t tag) : tag_(tag) {}
  std::uint32_t read(std::uint32_t offset) override { return tag_ + offset; }
  std::uint32_t peek(std::uint32_t offset) const override { return tag_ + offset; }
  void write(std::uint32_t, std::uint32_t) override {}

 private:
  std::uint32_t tag_;
};

// The bus's decode table against the address map: regions that share a 1 KiB page (the system
// control space, ADC1 and its common block), regions that span pages, an overlap (the first
// mapped claims), the edges of the two windows, a region outside them and misaligned accesses.
TEST(Harness, the_bus_decodes_every_address_to_the_model_mapped_there_and_nothing_else) {
  sim::Scheduler scheduler;
  sim::EventLog log;
  sim::Bus bus(scheduler, log);
  Tagged systick(0x1000'0000u), nvic(0x2000'0000u), scb(0x3000'0000u), stir(0x4000'0000u), adc(0x5000'0000u),
      common(0x6000'0000u), rcc(0x7000'0000u), first(0x8000'0000u), second(0x9000'0000u), low(0xA000'0000u),
      far(0xB000'0000u);
  bus.map(0xE000'E010u, 0x10, "SysTick", systick);
  bus.map(0xE000'E100u, 0x400, "NVIC", nvic);
  bus.map(0xE000'ED00u, 0x90, "SCB", scb);
  bus.map(0xE000'EF00u, 4, "STIR", stir);
  bus.map(0x4001'2000u, 0x50, "ADC1", adc);
  bus.map(0x4001'2300u, 0x10, "ADC_COMMON", common);
  bus.map(0x4002'3800u, 0x400, "RCC", rcc);
  bus.map(0x4001'0000u, 0x400, "FIRST", first);
  // Offsets count from the region's own base even where its first page belongs to another model:
  // 0x40010400 must read as SECOND's tag plus 0x400, not plus 0.
  bus.map(0x4001'0000u, 0x800, "SECOND", second);  // overlaps FIRST, claims only the page after
  bus.map(0x4000'0000u, 0x4, "LOW", low);
  bus.map(0x5000'0000u, 0x400, "FAR", far);  // outside both windows

  struct Case {
    std::uint32_t address;
    std::uint32_t value;  // tag + offset, or 0 when unclaimed
    const char* why;      // of the "unclaimed" event, or null
  };
  // Expected values are worked out by hand: 0xE000E3FC minus the NVIC base 0xE000E100 is 0x2FC,
  // which gives 0x200002FC. Rows often pair a region's last word with the address just past it, to
  // catch an end that is off by one word.
  const Case cases[] = {
      {0xE000'E00Cu, 0, "no model at this address"},  // just below SysTick
      {0xE000'E010u, 0x1000'0000u, nullptr},
      {0xE000'E01Cu, 0x1000'000Cu, nullptr},
      {0xE000'E020u, 0, "no model at this address"},
      {0xE000'E3FCu, 0x2000'02FCu, nullptr},  // NVIC across the SCS's first page boundary
      {0xE000'E400u, 0x2000'0300u, nullptr},
      {0xE000'E4FCu, 0x2000'03FCu, nullptr},
      {0xE000'E500u, 0, "no model at this address"},
      {0xE000'ED8Cu, 0x3000'008Cu, nullptr},
      {0xE000'ED90u, 0, "no model at this address"},
      {0xE000'EEFCu, 0, "no model at this address"},
      {0xE000'EF00u, 0x4000'0000u, nullptr},
      {0xE000'EF04u, 0, "no model at this address"},
      {0xE000'EFFCu, 0, "no model at this address"},  // last word of the SCS
      {0x4001'204Cu, 0x5000'004Cu, nullptr},
      {0x4001'2050u, 0, "no model at this address"},
      {0x4001'2300u, 0x6000'0000u, nullptr},
      {0x4001'230Cu, 0x6000'000Cu, nullptr},
      {0x4001'2310u, 0, "no model at this address"},
      {0x4002'3800u, 0x7000'0000u, nullptr},
      {0x4002'3BFCu, 0x7000'03FCu, nullptr},
      {0x4002'3C00u, 0, "no model at this address"},
      {0x4001'03FCu, 0x8000'03FCu, nullptr},
      {0x4001'0400u, 0x9000'0400u, nullptr},
      {0x4000'0000u, 0xA000'0000u, nullptr},  // first word of the peripheral window
      {0x4000'0004u, 0, "no model at this address"},
      {0x4002'3FFCu, 0, "no model at this address"},  // last word of the peripheral window
      {0x4002'4000u, 0, "no model at this address"},  // just past it
      {0x5000'03FCu, 0xB000'03FCu, nullptr},
      {0x5000'0400u, 0, "no model at this address"},
      {0x4002'3802u, 0, "misaligned word access"},
      {0xE000'EF01u, 0, "misaligned word access"},
      {0x4000'0006u, 0, "no model at this address"},  // misaligned and past LOW's end
  };
  for (const auto& c : cases) {
    // Emptied for each case, so that the event count below belongs to this one read.
    log.clear();
    EXPECT_EQ(bus.read(c.address), c.value) << sim::hex32(c.address);
    const auto unclaimed = log.of_type(sim::EventType::kUnclaimed);
    if (c.why == nullptr) {
      EXPECT_TRUE(unclaimed.empty()) << sim::hex32(c.address);
    } else {
      EXPECT_EQ(unclaimed.size(), 1u) << sim::hex32(c.address);
      // Skips to the next case instead of aborting the test, so one bad address does not hide the
      // others, and the first element is never touched when the list is empty.
      if (unclaimed.size() != 1) continue;
      EXPECT_EQ(unclaimed[0].fields["why"], c.why) << sim::hex32(c.address);
      EXPECT_EQ(unclaimed[0].fields["address"], sim::hex32(c.address));
    }
  }
}

TEST(Harness, a_gated_model_is_reached_only_while_every_bit_of_its_gate_is_set) {
  sim::Scheduler scheduler;
  sim::EventLog log;
  sim::Bus bus(scheduler, log);
  Tagged model(0x1000'0000u);
  std::uint32_t enable = 0;
  // The gate gets the address of the local variable, so the bus sees each value assigned in the
  // loop without being mapped again. The variable has to live as long as the bus is used.
  bus.map(0x4001'0000u, 0x400, "TIM1", model, sim::ClockGate{&enable, 0b101u});
  // Both mask bits are needed: 0b100 & 0b101 leaves 0b100, so the model is off. Bits outside the
  // mask do not matter: 0b111 & 0b101 is 0b101, so it is on.
  const struct {
    std::uint32_t enable;
    bool clocked;
  } cases[] = {{0b000u, false}, {0b001u, false}, {0b100u, false}, {0b101u, true}, {0b111u, true}};
  for (const auto& c : cases) {
    enable = c.enable;
    log.clear();
    EXPECT_EQ(bus.read(0x4001'0010u), c.clocked ? 0x1000'0010u : 0u) << c.enable;
    const auto off = log.of_type(sim::EventType::kClockOff);
    // Asserted rather than expected, because the first element is read right after. A gated read
    // must yield zero and exactly one clock-off event, a clocked one no such event.
    ASSERT_EQ(off.size(), c.clocked ? 0u : 1u) << c.enable;
    if (!c.clocked) {
      EXPECT_EQ(off[0].fields["peripheral"], "TIM1");
    }
  }
}

}  // namespace
