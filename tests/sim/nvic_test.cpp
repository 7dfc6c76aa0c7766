// NVIC: which exception is taken, when, and in what order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "fake_firmware.h"
#include "Sim/kernel/events.h"
#include "Sim/chip/nvic.h"
#include "Sim/kernel/scheduler.h"

namespace {

using fake::read;
using fake::write;
using Trace = std::vector<std::string>;

// Runs small firmware programs on a simulated chip and checks the order in which exceptions start
// and finish against the priority rules. A program sets priorities, enables and pending bits
// through register writes, hooks in fake::on_exception act inside the handlers, and the trace of
// the run is compared with the expected one. Two tests skip the firmware and drive a Soc or an
// Nvic object directly. The hook table is shared by the tests, so each test that fills it empties
// it after the run and before the first ASSERT, which could leave the test early.
constexpr std::uint32_t kKey = 0x05FA0000u;
// PRIGROUP sits in bits 8 to 10 and the key in the upper half, so prigroup(3) is 0x05FA0300. A
// group above 7 would spill into other bits.
constexpr std::uint32_t prigroup(std::uint32_t g) { return kKey | (g << 8); }
constexpr int kIrqA = 5, kIrqB = 6, kIrqC = 7;  // exceptions 21, 22, 23: IPR word 1, bytes 1..3
// Holds for interrupts 0 to 31 only, the ones covered by the first ISER, ISPR and ICER words.
constexpr std::uint32_t bit(int irq) { return 1u << irq; }
// Builds the whole word, so byte 0, the priority of IRQ 4, becomes 0. For example (0x80, 0x40,
// 0x40) gives 0x40408000. Widening each byte first keeps the shift by 24 out of a signed int's
// sign bit.
std::uint32_t priorities(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return std::uint32_t{a} << 8 | std::uint32_t{b} << 16 | std::uint32_t{c} << 24;
}

TEST(Nvic, pending_while_disabled_is_taken_when_enabled_best_priority_then_lowest_number) {
  auto r = fake::run(
      [] {
        write(fake::kAircr, prigroup(3));
        write(fake::kIpr0 + 4, priorities(0x80, 0x40, 0x40));
        // Nothing is enabled yet, so the three only become pending; "pended" must come before any
        // entry in the trace.
        write(fake::kIspr0, bit(kIrqA) | bit(kIrqB) | bit(kIrqC));
        fake::mark("pended");
        // The handlers run before this write returns, which is why "enabled" ends the trace. B and
        // C tie at 0x40, so 22 goes before 23, and A at 0x80 comes last.
        write(fake::kIser0, bit(kIrqA) | bit(kIrqB) | bit(kIrqC));
        fake::mark("enabled");
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r),
            (Trace{"pended", "enter:22", "exit:22", "enter:23", "exit:23", "enter:21", "exit:21", "enabled"}));
}

TEST(Nvic, higher_priority_nests_and_equal_priority_waits_for_the_running_handler) {
  fake::on_exception[16 + kIrqA] = [] {  // priority 0x80: B preempts it
    // STIR takes the interrupt number, not the exception number: 6 pends exception 22. When B
    // returns, the waiting C still beats A's 0x80, so C runs too before A reaches its mark.
    write(fake::kStir, kIrqB);
    fake::mark("A after pending B");
  };
  fake::on_exception[16 + kIrqB] = [] {  // priority 0x40: C (also 0x40) must wait
    write(fake::kStir, kIrqC);
    fake::mark("B after pending C");
  };
  auto r = fake::run(
      [] {
        write(fake::kAircr, prigroup(3));
        write(fake::kIpr0 + 4, priorities(0x80, 0x40, 0x40));
        write(fake::kIser0, bit(kIrqA) | bit(kIrqB) | bit(kIrqC));
        write(fake::kStir, kIrqA);
      },
      sim::ms(1));
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (Trace{"enter:21", "enter:22", "B after pending C", "exit:22", "enter:23", "exit:23",
                                   "A after pending B", "exit:21"}));
}

TEST(Nvic, grouping_decides_whether_a_better_priority_preempts_or_only_goes_first) {
  struct Case {
    std::uint32_t group;
    Trace expected;
    const char* why;
  };
  // PRIGROUP n leaves bits 7 down to n+1 for preemption. With 5 that is the mask 0xC0, under which
  // 0x40 and 0x50 both give 0x40, so B has to wait until A returns.
  const Case cases[] = {
      {3, {"enter:21", "enter:22", "exit:22", "exit:21"}, "4 preemption bits: 0x40 preempts 0x50"},
      {5, {"enter:21", "exit:21", "enter:22", "exit:22"}, "2 preemption bits: 0x40 and 0x50 share group 0x40"},
  };
  for (const auto& c : cases) {
    // Set again on each pass, because the end of the pass clears the table.
    fake::on_exception[16 + kIrqA] = [] { write(fake::kStir, kIrqB); };
    const std::uint32_t group = c.group;
    auto r = fake::run(
        [group] {
          write(fake::kAircr, prigroup(group));
          write(fake::kIpr0 + 4, priorities(0x50, 0x40, 0));
          write(fake::kIser0, bit(kIrqA) | bit(kIrqB));
          write(fake::kStir, kIrqA);
        },
        sim::ms(1));
    fake::on_exception = {};
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(fake::trace(r), c.expected) << c.why;
  }
}

TEST(Nvic, within_a_group_subpriority_orders_pending_exceptions) {
  auto r = fake::run(
      [] {
        write(fake::kAircr, prigroup(5));
        write(fake::kIpr0 + 4, priorities(0x50, 0x60, 0x40));  // one group, sub 1, 2, 0
        // All three are pending before any is enabled, so the single enabling write has to choose
        // among them. The expected order 23, 21, 22 follows the subpriorities 0, 1, 2 and not the
        // exception numbers.
        write(fake::kIspr0, bit(kIrqA) | bit(kIrqB) | bit(kIrqC));
        write(fake::kIser0, bit(kIrqA) | bit(kIrqB) | bit(kIrqC));
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (Trace{"enter:23", "exit:23", "enter:21", "exit:21", "enter:22", "exit:22"}));
}

// The decision is kept up to date as its inputs change: each of these changes, made by the
// running handler of A while B waits, must let B in at once (before the handler's next access).
TEST(Nvic, a_change_of_priority_or_grouping_while_something_waits_decides_at_once) {
  struct Case {
    std::uint32_t group;
    std::uint8_t a, b;      // IPR of A and B before the change
    std::uint32_t shpr3;    // PendSV's priority in byte 2
    bool pend_sv;           // PendSV waits instead of B
    std::uint32_t address;  // the change
    std::uint32_t value;
    const char* why;
  };
  constexpr std::uint32_t kPendSvSet = 1u << 28;
  // In each row the waiting exception cannot preempt A at first, and the one write makes it able
  // to. In the second row B stays at 0x80 while A goes from 0x40 to 0xC0.
  const Case cases[] = {
      {3, 0x40, 0x80, 0, false, fake::kIpr0 + 4, priorities(0x40, 0x00, 0), "B's priority raised above A's"},
      {3, 0x40, 0x80, 0, false, fake::kIpr0 + 4, priorities(0xC0, 0x80, 0),
       "the running A's own priority lowered below B's: the execution priority drops"},
      {5, 0x50, 0x40, 0, false, fake::kAircr, prigroup(3),
       "PRIGROUP 5 to 3 (2 to 4 preemption bits): 0x40 and 0x50 no longer share a group"},
      {3, 0x40, 0x80, 0x00F0'0000u, true, fake::kShpr3, 0x0000'0000u, "PendSV's priority raised above A's"},
  };
  for (const auto& c : cases) {
    fake::on_exception[16 + kIrqA] = [c] {
      if (c.pend_sv) {
        // PendSV is a system exception, which STIR cannot pend, so its set bit in ICSR is used. It
        // needs no ISER bit either.
        write(fake::kIcsr, kPendSvSet);
      } else {
        write(fake::kStir, kIrqB);
      }
      // This mark shows that pending alone did not let the other handler in. Its entry and exit
      // must then fall between this mark and the next one.
      fake::mark("waits");
      write(c.address, c.value);
      fake::mark("after the change");
    };
    auto r = fake::run(
        [c] {
          write(fake::kAircr, prigroup(c.group));
          write(fake::kIpr0 + 4, priorities(c.a, c.b, 0));
          write(fake::kShpr3, c.shpr3);
          write(fake::kIser0, bit(kIrqA) | bit(kIrqB));
          write(fake::kStir, kIrqA);
        },
        sim::ms(1));
    fake::on_exception = {};
    ASSERT_TRUE(r.ok()) << r.failure;
    const std::string b = c.pend_sv ? "14" : "22";
    EXPECT_EQ(fake::trace(r), (Trace{"enter:21", "waits", "enter:" + b, "exit:" + b, "after the change", "exit:21"}))
        << c.why;
  }
}

// The NVIC keeps the set of exceptions it may take: a fault waiting while SHCSR has it disabled
// (not taken as itself) is taken once its enable is set, and no longer once it is cleared again.
TEST(Nvic, a_fault_waiting_while_its_shcsr_enable_is_off_is_taken_once_it_is_set) {
  constexpr std::uint32_t kShcsrOffset = 0x24, kMemFaultEna = 1u << 16, kUsgFaultEna = 1u << 18;
  sim::EventLog log;
  sim::Soc soc(log);
  soc.power_on();
  sim::Nvic& nvic = soc.nvic();
  nvic.set_pending(4);  // MemManage
  EXPECT_FALSE(nvic.preempting().has_value());
  // The enable of a different fault must not release MemManage. The next write replaces the whole
  // register, so only the MemManage enable is then set.
  soc.scb().write(kShcsrOffset, kUsgFaultEna);
  EXPECT_FALSE(nvic.preempting().has_value()) << "another fault's enable";
  soc.scb().write(kShcsrOffset, kMemFaultEna);
  EXPECT_EQ(nvic.preempting(), 4);
  soc.scb().write(kShcsrOffset, 0);
  EXPECT_FALSE(nvic.preempting().has_value());
}

TEST(Nvic, vectpending_names_the_best_waiting_exception_even_when_it_cannot_preempt) {
  // VECTPENDING is the nine-bit field from bit 12 of ICSR. It holds an exception number, so IRQ 6
  // shows as 22, and 0 means that nothing is waiting.
  auto vectpending = [] { fake::mark("vectpending " + std::to_string((read(fake::kIcsr) >> 12) & 0x1FFu)); };
  fake::on_exception[16 + kIrqA] = [vectpending] {  // A at 0x40; B (0x80) and C (0x60) wait
    write(fake::kStir, kIrqB);
    vectpending();
    write(fake::kStir, kIrqC);
    vectpending();
    write(fake::kIpr0 + 4, priorities(0x40, 0x50, 0x60));  // B now ahead of C, still behind A
    vectpending();
    write(fake::kIcer0, bit(kIrqB));  // a disabled interrupt is not a candidate
    vectpending();
    // Disabling B did not drop its pending state. Enabled again at 0x50, it is taken ahead of C at
    // 0x60 once A returns.
    write(fake::kIser0, bit(kIrqB));
  };
  auto r = fake::run(
      [vectpending] {
        write(fake::kAircr, prigroup(3));
        write(fake::kIpr0 + 4, priorities(0x40, 0x80, 0x60));
        write(fake::kIser0, bit(kIrqA) | bit(kIrqB) | bit(kIrqC));
        write(fake::kStir, kIrqA);
        // Runs only after A, B and C have all finished, hence the final "vectpending 0".
        vectpending();
      },
      sim::ms(1));
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (Trace{"enter:21", "vectpending 22", "vectpending 23", "vectpending 22", "vectpending 23",
                                   "exit:21", "enter:22", "exit:22", "enter:23", "exit:23", "vectpending 0"}));
}

TEST(Nvic, aircr_write_without_key_is_refused_and_priority_bits_below_the_nibble_read_zero) {
  auto r = fake::run(
      [] {
        // Asks for group 5 without the key, so the field must still read 0 and the attempt must
        // leave the run's single kRefused event.
        write(fake::kAircr, 0x0000'0500u);
        fake::mark(std::to_string((read(fake::kAircr) >> 8) & 7u));
        write(fake::kAircr, prigroup(4));
        fake::mark(std::to_string((read(fake::kAircr) >> 8) & 7u));
        // Only the upper four bits of each priority byte are kept, so all ones read back as
        // 0xF0F0F0F0.
        write(fake::kIpr0, 0xFFFF'FFFFu);
        fake::mark(std::to_string(read(fake::kIpr0)));
        // The upper half reads back as 0xFA05, not as the 0x05FA that a write needs. A value read
        // from AIRCR therefore cannot simply be written back.
        fake::mark(std::to_string(read(fake::kAircr) >> 16));
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (Trace{"0", "4", std::to_string(0xF0F0F0F0u), std::to_string(0xFA05u)}));
  EXPECT_EQ(r.of_type(sim::EventType::kRefused).size(), 1u);
}

TEST(Nvic, a_level_line_still_asserted_at_return_is_taken_again) {
  static int entries;
  // The static counter outlives the test body, so it must start from 0 again if the test is
  // repeated in the same process.
  entries = 0;
  fake::on_exception[16 + kIrqA] = [] {
    // The "device" drops its request on the second run of the handler.
    if (++entries == 2) sim::Soc::current()->nvic().set_line(kIrqA, false);
  };
  auto r = fake::run([] { write(fake::kIser0, bit(kIrqA)); }, sim::ms(1),
                     [](sim::Soc& soc) { soc.nvic().set_line(kIrqA, true); });
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (Trace{"enter:21", "exit:21", "enter:21", "exit:21"}));
}

TEST(Nvic, hard_fault_preempts_everything_and_nothing_configurable_runs_after_it) {
  fake::on_exception[3] = [] {
    fake::mark("fault");
    // Never returning keeps the hard fault active. Its fixed priority of -1 is better than any
    // configurable one, whose best is 0, so neither SysTick nor A can get in.
    for (;;) fake::idle();
  };
  auto r = fake::run(
      [] {
        write(fake::kSysTickLoad, 15999);
        write(fake::kSysTickVal, 0);
        write(fake::kSysTickCtrl, 7);
        write(fake::kIser0, bit(kIrqA));
        for (;;) fake::idle();
      },
      sim::ms(10),
      [](sim::Soc& soc) {
        // Placed just after the 3 ms tick so that this tick is still counted. The line raised at 5
        // ms and the later ticks then find the fault handler running.
        soc.scheduler().at(sim::ms(3) + 5, [&soc] { soc.raise_hardfault(); });
        soc.scheduler().at(sim::ms(5), [&soc] { soc.nvic().set_line(kIrqA, true); });
      });
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  const Trace t = fake::trace(r, /*with_systick=*/true);
  // Guards the index size() - 2 below, which would wrap around on a shorter trace.
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[t.size() - 2], "enter:3");
  EXPECT_EQ(t.back(), "fault");
  EXPECT_EQ(std::count(t.begin(), t.end(), "enter:15"), 3);  // ticks at 1, 2 and 3 ms only
}

// An exception pended on its own joins the decision already made for the others: every order of
// pending must end in the decision of pending them all at once (ISPR), ties included.
TEST(Nvic, the_decision_is_the_same_whatever_the_order_the_exceptions_became_pending) {
  struct Case {
    const char* name;
    std::array<std::uint8_t, 4> ipr;  // IRQs 5..8 (exceptions 21..24)
    std::uint32_t enabled;            // ISER bits of those IRQs
    int active;                       // exception running meanwhile, 0: none
  };
  // 0x1E0 enables IRQs 5 to 8, and 0x160 leaves out IRQ 7, which has the best priority in that
  // row. In the last row IRQs 6 and 7 only equal the running 0x30, so they can wait but not
  // preempt.
  const Case cases[] = {
      {"distinct priorities", {0x40, 0x80, 0x20, 0xC0}, 0x1E0u, 0},
      {"a tie: the lower number", {0x40, 0x40, 0x80, 0x40}, 0x1E0u, 0},
      {"all equal", {0x10, 0x10, 0x10, 0x10}, 0x1E0u, 0},
      {"the best one disabled", {0x40, 0x80, 0x00, 0xC0}, 0x160u, 0},
      {"none enabled", {0x40, 0x80, 0x20, 0xC0}, 0u, 0},
      {"below a running handler", {0x40, 0x80, 0x20, 0xC0}, 0x1E0u, 16 + 9},  // IRQ 9 at 0x30
      {"an equal running handler", {0x40, 0x30, 0x30, 0xC0}, 0x1E0u, 16 + 9},
  };
  for (const Case& c : cases) {
    auto decision = [&c](const std::array<int, 4>& order, bool at_once) {
      // A new Nvic for each decision, so no pending or active state carries over from one order to
      // the next.
      sim::Nvic nvic;
      nvic.write(0x300 + 4,
                 std::uint32_t{c.ipr[0]} << 8 | std::uint32_t{c.ipr[1]} << 16 | std::uint32_t{c.ipr[2]} << 24);
      nvic.write(0x300 + 8, std::uint32_t{c.ipr[3]} | std::uint32_t{0x30} << 8);  // IRQ 9: 0x30
      nvic.write(0x000, c.enabled | 1u << 9);
      if (c.active != 0) {
        // Pended and then entered, as an exception really taken would be, so that IRQ 9 is running
        // at 0x30 before the others arrive.
        nvic.set_pending(c.active);
        nvic.enter(c.active);
      }
      if (at_once) {
        nvic.write(0x100, 0x1E0u);
      } else {
        for (int irq : order) nvic.set_pending(16 + irq);
      }
      // Both answers are compared because they can differ: a running handler may hold back the
      // best waiting exception.
      return std::pair{nvic.highest_pending(), nvic.preempting()};
    };
    // Must start sorted: next_permutation stops after the last order in sequence, so only an
    // ascending start covers all 24. The do-while form also tests this first order.
    std::array<int, 4> order = {5, 6, 7, 8};
    const auto expected = decision(order, true);
    do {
      EXPECT_EQ(decision(order, false), expected)
          << c.name << ", pended in the order " << order[0] << order[1] << order[2] << order[3];
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

}  // namespace
