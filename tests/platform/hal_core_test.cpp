// HAL_Init, the tick, HAL_Delay and the NVIC services, run on the simulated SoC.
#include <gtest/gtest.h>

#include "Sim/chip/flash.h"
#include "Sim/chip/rcc.h"
#include "fake_firmware.h"
#include "hal_tick.h"
#include "stm32f4xx_hal.h"

namespace {

// Runs HAL start-up, the tick, delays and the NVIC calls as small programs on the simulated SoC
// and judges them by the marks they leave. Each test hands fake::run_with a program and a time
// budget, then compares the returned trace, or the cycles stamped on the marks, with figures
// worked out by hand. CoreFixture supplies the clock and flash register models behind those
// programs. Tests that need a moving tick call route_systick before the run. The exception
// handlers are shared state, so tests that install one clear it afterwards.
struct CoreFixture {
  sim::Rcc rcc;
  sim::FlashInterface flash;
  explicit CoreFixture(sim::Soc& soc) : rcc(soc.scheduler(), soc.log()), flash(soc.scheduler(), soc.log()) {
    soc.bus().map(sim::Rcc::kBase, sim::Rcc::kSize, "RCC", rcc);
    soc.bus().map(sim::FlashInterface::kBase, sim::FlashInterface::kSize, "FLASH", flash);
    soc.on_power_on([this] {
      rcc.reset();
      flash.reset();
    });
  }
};

// Lets programs without captures reach the running SoC. The pointer is dereferenced unchecked, so
// call this only from inside a run.
sim::Soc& soc() { return *sim::Soc::current(); }

using fake::route_systick;

TEST(HalCore, init_sets_grouping_4_the_caches_and_a_1_ms_tick_at_priority_0) {
  route_systick();
  auto r = fake::run_with<CoreFixture>(
      [] {
        HAL_Init();
        fake::mark("grouping " + std::to_string(HAL_NVIC_GetPriorityGrouping()));
        fake::mark("acr " + std::to_string(FLASH->ACR & (FLASH_ACR_PRFTEN | FLASH_ACR_ICEN | FLASH_ACR_DCEN)));
        // SysTick counts LOAD + 1 cycles per period, so 1 ms at 16 MHz is 16000 cycles and LOAD is
        // 15999.
        fake::mark("load " + std::to_string(SysTick->LOAD));
        fake::mark("tick prio " + std::to_string(soc().nvic().priority(15)));
        // The loop may start anywhere inside a period. If 3000 cycles of it are gone, the tenth
        // tick comes after 13000 + 9 x 16000 = 157000 cycles, which is why the check below allows
        // a range between nine and ten periods.
        const std::uint32_t t0 = HAL_GetTick();
        const sim::Cycle c0 = soc().now();
        while (HAL_GetTick() - t0 < 10) platform::idle_hint();
        fake::mark("10 ticks in " + std::to_string(soc().now() - c0));
      },
      sim::ms(50));
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  const std::string caches = std::to_string(FLASH_ACR_PRFTEN | FLASH_ACR_ICEN | FLASH_ACR_DCEN);
  const auto t = fake::trace(r);
  // Checked with ASSERT because the lines below index up to t[4].
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[0], "grouping 3");  // NVIC_PRIORITYGROUP_4: PRIGROUP 3, four preemption bits
  EXPECT_EQ(t[1], "acr " + caches);
  EXPECT_EQ(t[2], "load 15999");
  EXPECT_EQ(t[3], "tick prio 0");
  // Ten ticks take ten periods of 16000 cycles, less the part of the first one already gone.
  const long cycles = std::stol(t[4].substr(std::string("10 ticks in ").size()));
  EXPECT_GT(cycles, 9 * 16000);
  EXPECT_LE(cycles, 10 * 16000 + 100);  // plus the last handler's entry and return
}

TEST(HalCore, delay_never_ends_before_the_time_asked_whatever_the_tick_phase) {
  route_systick();
  struct Case {
    std::uint32_t ms;
    sim::Cycle phase;  // cycles after a tick when the delay starts
  };
  // The phases sit at both ends and in the middle of a period. With {1, 15990} the delay starts
  // about 10 cycles before a tick: counting one tick would return after 10 cycles, so a second is
  // needed, giving about 16010. With {1, 2} the same rule costs almost 2 ms, hence the upper limit
  // of one extra period.
  const Case cases[] = {{1, 2}, {1, 15990}, {2, 8000}, {10, 1}, {10, 15999}, {500, 7777}};
  for (const auto& c : cases) {
    auto r = fake::run_with<CoreFixture>(
        [c] {
          HAL_Init();
          // Start right after a tick, then wait for the wanted phase (a scheduled no-op stops
          // the idle jump there).
          const std::uint32_t t0 = HAL_GetTick();
          while (HAL_GetTick() == t0) platform::idle_hint();
          const sim::Cycle target = soc().now() + c.phase;
          soc().scheduler().at(target, [] {});
          while (soc().now() < target) platform::idle_hint();
          fake::mark("start");
          HAL_Delay(c.ms);
          fake::mark("end");
        },
        sim::ms(c.ms + 20));
    ASSERT_TRUE(r.ok()) << r.failure;
    const auto marks = r.of_type(sim::EventType::kMark);
    ASSERT_EQ(marks.size(), 2u);
    const sim::Cycle elapsed = marks[1].cycle - marks[0].cycle;
    EXPECT_GE(elapsed, sim::ms(c.ms)) << c.ms << " ms at phase " << c.phase;
    EXPECT_LE(elapsed, sim::ms(c.ms + 1) + 100) << c.ms << " ms at phase " << c.phase;
  }
  // Cleared after the loop, not inside it, since one route_systick call serves every case.
  fake::on_exception = {};
}

TEST(HalCore, set_priority_encodes_preemption_and_subpriority_under_the_grouping) {
  struct Case {
    std::uint32_t group, preempt, sub;
    int expected_byte;
  };
  static const Case cases[] = {
      {NVIC_PRIORITYGROUP_4, 5, 3, 0x50},   // four preemption bits, the subpriority is dropped
      {NVIC_PRIORITYGROUP_2, 2, 3, 0xB0},   // 2 + 2 bits: 10 11
      {NVIC_PRIORITYGROUP_0, 7, 9, 0x90},   // no preemption bits: sub 9 only
      {NVIC_PRIORITYGROUP_4, 16, 0, 0x00},  // out of range: masked to the field
  };
  for (const auto& c : cases) {
    auto r = fake::run_with<CoreFixture>(
        [c] {
          HAL_NVIC_SetPriorityGrouping(c.group);
          HAL_NVIC_SetPriority(TIM1_UP_TIM10_IRQn, c.preempt, c.sub);
          HAL_NVIC_SetPriority(SysTick_IRQn, c.preempt, c.sub);
          std::uint32_t p = 0, s = 0;
          // The getter is given the grouping and splits the stored byte by it, so the same c.group
          // must be used for writing and reading.
          HAL_NVIC_GetPriority(TIM1_UP_TIM10_IRQn, c.group, &p, &s);
          fake::mark(std::to_string(soc().nvic().priority(16 + 25)) + " " + std::to_string(soc().nvic().priority(15)) +
                     " " + std::to_string(p) + " " + std::to_string(s));
        },
        sim::ms(1));
    ASSERT_TRUE(r.ok()) << r.failure;
    // Four priority bits are implemented, at the top of the byte. For 0xB0 under group 2 the field
    // is 11 and sub_bits is 2, so preemption is 11 >> 2 = 2, the subpriority is 11 & 3 = 3, and
    // the expected mark reads "176 176 2 3".
    const std::uint32_t field = static_cast<std::uint32_t>(c.expected_byte) >> 4;
    const std::uint32_t sub_bits = c.group == NVIC_PRIORITYGROUP_4 ? 0 : c.group == NVIC_PRIORITYGROUP_2 ? 2 : 4;
    const std::string expected = std::to_string(c.expected_byte) + " " + std::to_string(c.expected_byte) + " " +
                                 std::to_string(field >> sub_bits) + " " +
                                 std::to_string(field & ((1u << sub_bits) - 1));
    EXPECT_EQ(fake::trace(r), std::vector<std::string>{expected}) << "group " << c.group;
  }
}

TEST(HalCore, enable_pending_and_active_reach_the_nvic) {
  fake::on_exception[16 + 40] = [] { fake::mark("active " + std::to_string(HAL_NVIC_GetActive(EXTI15_10_IRQn))); };
  auto r = fake::run_with<CoreFixture>(
      [] {
        HAL_NVIC_SetPendingIRQ(EXTI15_10_IRQn);
        fake::mark("pending " + std::to_string(HAL_NVIC_GetPendingIRQ(EXTI15_10_IRQn)));
        // The line is already pending, so enabling it runs the handler before the next mark. Entry
        // clears the pending bit, which is why that mark reads 0.
        HAL_NVIC_EnableIRQ(EXTI15_10_IRQn);
        fake::mark("pending " + std::to_string(HAL_NVIC_GetPendingIRQ(EXTI15_10_IRQn)));
        // Disabled first, so that the new pending request stays waiting and can be cleared without
        // the handler running a second time.
        HAL_NVIC_DisableIRQ(EXTI15_10_IRQn);
        HAL_NVIC_SetPendingIRQ(EXTI15_10_IRQn);
        HAL_NVIC_ClearPendingIRQ(EXTI15_10_IRQn);
        fake::mark("pending " + std::to_string(HAL_NVIC_GetPendingIRQ(EXTI15_10_IRQn)));
      },
      sim::ms(1));
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r),
            (std::vector<std::string>{"pending 1", "enter:56", "active 1", "exit:56", "pending 0", "pending 0"}));
}

}  // namespace
