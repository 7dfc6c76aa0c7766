// The exception policy both cores share: what is taken under the core's masks, where a fault
// goes, and what entry, return and tail-chaining cost and record.
#include "Sim/chip/exception_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Sim/chip/soc.h"
#include "Sim/kernel/recorded_event.h"

namespace {

// Exception numbers, not interrupt numbers: device interrupt 5 is exception 21.
constexpr int kNmi = 2, kHardFault = 3, kUsageFault = 6, kIrq5 = 16 + 5;
// A priority register holds four interrupts, one byte each, so interrupt 5 is byte 1 of the second
// register; hence the shift by 8 below.
constexpr std::uint32_t kIser0 = 0xE000E100u, kIpr1 = 0xE000E404u, kShcsr = 0xE000ED24u;
constexpr std::uint32_t kUsgFaultEna = 1u << 18;

// The log is declared before the chip because the chip is constructed with it. Interrupt 5 is
// enabled here, so the tests only have to make it pending.
struct Chip {
  sim::EventLog log;
  sim::Soc soc{log};
  Chip() {
    soc.power_on();
    soc.bus().write(kIser0, 1u << 5);
    soc.bus().write(kIpr1, 0x40u << 8);  // device interrupt 5 at priority 0x40
  }
};

TEST(ExceptionPolicy, the_masks_hold_back_what_the_chip_holds_back) {
  struct Case {
    const char* why = "";
    int pending = 0;
    sim::ExceptionMasks masks;
    std::optional<int> taken;
  };
  // The masks are listed as PRIMASK, FAULTMASK, BASEPRI. A nonzero BASEPRI masks every priority
  // number equal to or above it: 0x40 is held back by 0x40 and by 0x30, but passes 0x50.
  const Case cases[] = {
      {"nothing masked", kIrq5, {}, kIrq5},
      {"PRIMASK masks a configurable priority", kIrq5, {1, 0, 0}, std::nullopt},
      {"PRIMASK leaves NMI", kNmi, {1, 0, 0}, kNmi},
      {"FAULTMASK masks HardFault", kHardFault, {0, 1, 0}, std::nullopt},
      {"FAULTMASK leaves NMI", kNmi, {0, 1, 0}, kNmi},
      {"BASEPRI at the priority masks it", kIrq5, {0, 0, 0x40}, std::nullopt},
      {"BASEPRI more urgent than it masks it", kIrq5, {0, 0, 0x30}, std::nullopt},
      {"BASEPRI less urgent than it lets it through", kIrq5, {0, 0, 0x50}, kIrq5},
  };
  for (const Case& c : cases) {
    // A new chip for each case, or an exception left pending by one case would be found by the
    // next.
    Chip chip;
    const sim::ExceptionPolicy policy(chip.soc, std::nullopt);
    chip.soc.nvic().set_pending(c.pending);
    EXPECT_EQ(policy.to_take(c.masks), c.taken) << c.why;
  }
}

TEST(ExceptionPolicy, a_fault_is_taken_as_itself_escalated_or_locks_the_core_up) {
  Chip chip;
  const sim::ExceptionPolicy policy(chip.soc, std::nullopt);
  sim::FaultRoute route = policy.route_fault(kUsageFault, {});
  EXPECT_EQ(route.exception, kHardFault) << "disabled UsageFault escalates";
  EXPECT_TRUE(route.forced);
  EXPECT_FALSE(route.lockup);

  // Sets the UsageFault enable bit, so the same fault is now taken as itself and not forced.
  chip.soc.bus().write(kShcsr, kUsgFaultEna);
  route = policy.route_fault(kUsageFault, {});
  EXPECT_EQ(route.exception, kUsageFault);
  EXPECT_FALSE(route.forced);
  route = policy.route_fault(kUsageFault, {0, 1, 0});
  EXPECT_EQ(route.exception, kHardFault) << "masked by FAULTMASK, it escalates";

  // Pending and then entered, HardFault becomes active. The fault then has nowhere left to
  // escalate to, which locks the core up.
  chip.soc.nvic().set_pending(kHardFault);
  chip.soc.nvic().enter(kHardFault);
  route = policy.route_fault(kUsageFault, {});
  EXPECT_TRUE(route.lockup) << "a fault inside HardFault";
}

TEST(ExceptionPolicy, entry_and_return_cost_and_record_the_same_for_either_core_but_the_tail_chain) {
  // The first pass has no tail-chain cost, the second one of 6 cycles. All else is expected to be
  // equal.
  for (const std::optional<sim::Cycle> tail_chain : {std::optional<sim::Cycle>{}, std::optional<sim::Cycle>{6}}) {
    Chip chip;
    sim::ExceptionPolicy policy(chip.soc, tail_chain);
    EXPECT_EQ(policy.tail_chains(), tail_chain.has_value());
    chip.soc.nvic().set_pending(kIrq5);
    EXPECT_EQ(policy.enter(kIrq5, 100), chip.soc.config().entry_cycles);
    EXPECT_TRUE(chip.soc.nvic().is_active(kIrq5));
    EXPECT_FALSE(chip.soc.nvic().is_pending(kIrq5));
    policy.leave(kIrq5, 150);
    EXPECT_FALSE(chip.soc.nvic().is_active(kIrq5));
    EXPECT_EQ(policy.return_cycles(), chip.soc.config().return_cycles);
    chip.soc.nvic().set_pending(kIrq5);
    // The last argument marks the entry as tail-chained. It costs 6 cycles if the policy has that
    // figure and the full entry cost otherwise.
    EXPECT_EQ(policy.enter(kIrq5, 160, true), tail_chain.value_or(chip.soc.config().entry_cycles));

    std::vector<std::string> irqs;
    for (const auto& e : chip.log.of_type(sim::EventType::kIrq)) {
      irqs.push_back(std::to_string(e.cycle) + " " + e.fields["phase"].get<std::string>());
    }
    // The events carry the cycles passed to enter and leave, and a tail-chained entry is recorded
    // like any other.
    EXPECT_EQ(irqs, (std::vector<std::string>{"100 enter", "150 exit", "160 enter"}));
  }
}

}  // namespace
