// The timer drivers over the TIM1 model: the firmware's settling timer (init, first period,
// restart after a stop), the interrupt dispatch and its event order, the MSP hook, the clock
// source and master configuration, and the start/stop rules. The TIM1 vectors run
// HAL_TIM_IRQHandler as the firmware's handlers do.
#include <gtest/gtest.h>

#include <string>

// The simulator headers come first: the register map defines SysTick as a macro.
#include "tim_fixture.h"
#include "stm32f4xx_hal.h"
#include "board_settings.h"

namespace {

using timtest::hex;

// One settling period: 51 counts (0 .. 50) of 16001 cycles (prescaler 16000).
constexpr sim::Cycle kPeriod = 816'051;
// Prescaler and period registers hold one less than the number they divide by, so 16000 and 50
// give 16001 * 51 cycles.
static_assert(kPeriod == 51u * 16'001u);

// Several tests repeat a run in a loop and expect the MSP mark or state 0 every time, so each run
// has to begin with this handle zeroed.
TIM_HandleTypeDef htim;  // zero: the reset state, as the firmware's htim1
// What a test wants done inside the period hook, in interrupt context. Empty means that the hook
// only leaves its mark and counts, and the timer runs on.
std::function<void(TIM_HandleTypeDef*)> on_period;
// Written by the interrupt handler and polled by the main code. Without volatile the compiler
// could read it once and turn the wait into an endless loop.
volatile int elapsed = 0;

// Statuses appear in the traces as numbers: 0 is HAL_OK, 1 HAL_ERROR, 2 HAL_BUSY and 3
// HAL_TIMEOUT.
void mark_status(const char* what, HAL_StatusTypeDef status) {
  fake::mark(std::string(what) + " " + std::to_string(status));
}

// MX_TIM1_Init's settings, with another prescaler and period if asked.
void init_like_the_firmware(std::uint32_t prescaler = kTim1Init.Prescaler, std::uint32_t period = kTim1Init.Period) {
  TIM_ClockConfigTypeDef clock = kTim1ClockSource;
  TIM_MasterConfigTypeDef master = kTim1MasterConfig;
  htim.Instance = TIM1;
  htim.Init = kTim1Init;
  // These two must follow the copy of kTim1Init, which would otherwise overwrite them.
  htim.Init.Prescaler = prescaler;
  htim.Init.Period = period;
  // The steps leave a mark only when they fail. On success the traces stay short, and a failure
  // shows up as an extra entry in any test that compares its marks exactly.
  if (HAL_TIM_Base_Init(&htim) != HAL_OK) fake::mark("init failed");
  if (HAL_TIM_ConfigClockSource(&htim, &clock) != HAL_OK) fake::mark("clock source failed");
  if (HAL_TIMEx_MasterConfigSynchronization(&htim, &master) != HAL_OK) fake::mark("master failed");
}

// For firmware code that must not return while interrupts are still awaited. The run then ends
// when its cycle budget is used up.
[[noreturn]] void idle_forever() {
  for (;;) fake::idle();
}

// Marks only, without the "enter" and "exit" entries of exceptions that fake::trace also lists. It
// suits tests where the interrupts are not the point.
std::vector<std::string> marks(const sim::RunResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.of_type(sim::EventType::kMark)) out.push_back(e.fields["label"]);
  return out;
}

// Keeps the updates caused by the counter running over. A forced update, such as the one made
// during init, does not end a period and must not be counted as one.
std::vector<sim::Cycle> overflow_updates(const sim::RunResult& r) {
  std::vector<sim::Cycle> out;
  for (const auto& e : timtest::tim_events(r, "update")) {
    if (e.fields["cause"] == "overflow") out.push_back(e.cycle);
  }
  return out;
}

// Clears the period action, so one test's action cannot run in the next, and routes exceptions 40
// to 43 to the driver. An exception number is the IRQ number plus 16, so the update interrupt, IRQ
// 25, shows as 41.
class TimDriverTest : public timtest::TimTest {
 protected:
  void SetUp() override {
    TimTest::SetUp();
    on_period = nullptr;
    // The firmware's four TIM1 handlers.
    for (int e = timtest::kBreakException; e <= timtest::kCaptureException; ++e) {
      fake::on_exception[static_cast<std::size_t>(e)] = [] { HAL_TIM_IRQHandler(&htim); };
    }
  }
};

}  // namespace

extern "C" {

// As the firmware's hook: only for TIM1, its clock and its four lines at priority 0.
void HAL_TIM_Base_MspInit(TIM_HandleTypeDef* h) {
  // Marked before the check below, so the trace shows each call of the hook, also for a timer that
  // it then ignores.
  fake::mark(std::string("msp ") + (h->Instance == TIM1 ? "TIM1" : "another timer") +
             (h == &htim ? " htim" : " another handle"));
  if (h->Instance != TIM1) return;
  // Until this runs, TIM1 registers are not clocked. The driver therefore has to call the hook
  // before its first register access.
  __HAL_RCC_TIM1_CLK_ENABLE();
  for (const IRQn_Type irq : {TIM1_BRK_TIM9_IRQn, TIM1_UP_TIM10_IRQn, TIM1_TRG_COM_TIM11_IRQn, TIM1_CC_IRQn}) {
    HAL_NVIC_SetPriority(irq, 0, 0);
    HAL_NVIC_EnableIRQ(irq);
  }
}

// This and the hooks below replace the driver's weak defaults at link time. They need C linkage
// and the exact names: a misspelt one would still link, and the empty default would run instead.
void HAL_TIM_PeriodElapsedCallback(TIM_HandleTypeDef* h) {
  fake::mark("elapsed");
  // Spelled out because C++20 deprecates ++ on a volatile object.
  elapsed = elapsed + 1;
  // Calling an empty std::function throws, so the check is needed for tests that set no action.
  if (on_period) on_period(h);
}
// Channel is a bit mask and not a channel number: 1, 2, 4 and 8 stand for channels 1 to 4, so "oc
// 4" means channel 3.
void HAL_TIM_OC_DelayElapsedCallback(TIM_HandleTypeDef* h) { fake::mark("oc " + std::to_string(h->Channel)); }
void HAL_TIM_PWM_PulseFinishedCallback(TIM_HandleTypeDef* h) { fake::mark("pwm " + std::to_string(h->Channel)); }
void HAL_TIM_IC_CaptureCallback(TIM_HandleTypeDef* h) { fake::mark("ic " + std::to_string(h->Channel)); }
void HAL_TIMEx_BreakCallback(TIM_HandleTypeDef*) { fake::mark("break"); }
void HAL_TIM_TriggerCallback(TIM_HandleTypeDef*) { fake::mark("trigger"); }
void HAL_TIMEx_CommutCallback(TIM_HandleTypeDef*) { fake::mark("commutation"); }

}  // extern "C"

namespace {

TEST_F(TimDriverTest, first_start_after_init_raises_the_update_a_full_period_after_the_cen_write) {
  on_period = [](TIM_HandleTypeDef* h) { HAL_TIM_Base_Stop_IT(h); };  // as the evaluation does
  auto r = timtest::run(
      [] {
        // Two of the six periods pass in the wait and one in the count. The rest leave room for a
        // second interrupt, so the exact trace also proves that the stop in the hook took effect.
        init_like_the_firmware();
        timtest::wait_until(timtest::now() + 2 * kPeriod);  // stopped: nothing may arrive meanwhile
        fake::mark("start");
        mark_status("Start_IT", HAL_TIM_Base_Start_IT(&htim));
        idle_forever();
      },
      6 * kPeriod);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r),
            (std::vector<std::string>{"msp TIM1 htim", "start", "Start_IT 0", "enter:41", "elapsed", "exit:41"}));
  const auto starts = timtest::tim_events(r, "start");
  // Measured from the logged start of the counter rather than from the mark "start", since the
  // driver spends some cycles between the two.
  ASSERT_EQ(starts.size(), 1u);
  const auto updates = timtest::entries(r, timtest::kUpdateException);
  ASSERT_EQ(updates.size(), 1u);
  // Without the forced update the prescaler would still be 0 here (a period of 51 cycles); with
  // its flag left set the interrupt would come at once.
  EXPECT_EQ(updates[0] - starts[0].cycle, kPeriod);
  EXPECT_TRUE(timtest::refusals(r).empty());
}

TEST_F(TimDriverTest, a_forced_update_flag_left_set_would_end_the_first_period_at_once) {
  // The fault the driver's clearing of UIF prevents: a forced update whose flag nobody clears.
  auto r = timtest::run(
      [] {
        init_like_the_firmware();
        // Sets UIF while UIE is still off, so nothing happens yet. The interrupt fires as soon as
        // Start_IT enables UIE.
        htim.Instance->EGR = TIM_EGR_UG;
        fake::mark("start");
        HAL_TIM_Base_Start_IT(&htim);
        idle_forever();
      },
      kPeriod / 2);
  // The budget is half a period, too short for the counter to run over, so the single entry in the
  // trace can only come from the stale flag.
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"msp TIM1 htim", "start", "enter:41", "elapsed", "exit:41"}));
  // Taken as UIE was set, before the counter had even started.
  EXPECT_LT(timtest::entries(r, timtest::kUpdateException).at(0), timtest::tim_events(r, "start").at(0).cycle);
}

TEST_F(TimDriverTest, a_period_after_the_stop_in_the_hook_falls_short_only_by_the_time_to_that_stop) {
  on_period = [](TIM_HandleTypeDef* h) { HAL_TIM_Base_Stop_IT(h); };
  auto r = timtest::run(
      [] {
        init_like_the_firmware();
        HAL_TIM_Base_Start_IT(&htim);
        while (elapsed < 1) fake::idle();
        // The timer is stopped during this wait. None of these 100,000 cycles may count towards
        // the second period.
        timtest::wait_until(timtest::now() + 100'000);
        HAL_TIM_Base_Start_IT(&htim);
        while (elapsed < 2) fake::idle();
      },
      4 * kPeriod);
  ASSERT_TRUE(r.ok()) << r.failure;
  const auto starts = timtest::tim_events(r, "start");
  const auto stops = timtest::tim_events(r, "stop");
  const auto updates = overflow_updates(r);
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(stops.size(), 2u);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0] - starts[0].cycle, kPeriod);
  // The stop came `lag` cycles after the update: the counter stood at 0 with the prescaler
  // `lag` cycles into its count, and the next start goes on from there.
  const sim::Cycle lag = stops[0].cycle - updates[0];
  EXPECT_GT(lag, 0u);
  EXPECT_LT(lag, 16'001u);
  EXPECT_EQ(stops[0].fields["cnt"], 0);
  EXPECT_EQ(stops[0].fields["phase"], lag);
  EXPECT_EQ(updates[1] - starts[1].cycle, kPeriod - lag);
  // One interrupt for each overflow and in the same cycle, so the restart brought no additional
  // one.
  EXPECT_EQ(timtest::entries(r, timtest::kUpdateException), updates);
}

TEST_F(TimDriverTest, a_period_stopped_midway_continues_from_its_count_and_prescaler_phase) {
  on_period = [](TIM_HandleTypeDef* h) { HAL_TIM_Base_Stop_IT(h); };
  auto r = timtest::run(
      [] {
        init_like_the_firmware();
        HAL_TIM_Base_Start_IT(&htim);
        // Stops inside the fourth count. A run of 49,237 cycles would give count 3 and phase 1234,
        // leaving 816,051 - 49,237 = 766,814 cycles for the second run.
        timtest::wait_until(timtest::now() + 3 * 16'001 + 1234);
        HAL_TIM_Base_Stop_IT(&htim);
        fake::mark("CNT " + std::to_string(__HAL_TIM_GET_COUNTER(&htim)));
        // Three whole periods while stopped: a counter that went on counting would give an early
        // update or another count.
        timtest::wait_until(timtest::now() + 3 * kPeriod);
        HAL_TIM_Base_Start_IT(&htim);
        while (elapsed < 1) fake::idle();
      },
      6 * kPeriod);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(marks(r), (std::vector<std::string>{"msp TIM1 htim", "CNT 3", "elapsed"}));
  const auto starts = timtest::tim_events(r, "start");
  const auto stops = timtest::tim_events(r, "stop");
  const auto updates = overflow_updates(r);
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(stops.size(), 2u);  // midway, then in the hook
  ASSERT_EQ(updates.size(), 1u);
  // Counted before the stop: d cycles, 3 whole counts and the rest into the fourth.
  const sim::Cycle d = stops[0].cycle - starts[0].cycle;
  EXPECT_EQ(stops[0].fields["cnt"], d / 16'001);
  EXPECT_EQ(stops[0].fields["phase"], d % 16'001);
  // The two runs of the counter add up to one period.
  EXPECT_EQ(updates[0] - starts[1].cycle, kPeriod - d);
}

TEST_F(TimDriverTest, irq_handler_calls_period_elapsed_once_per_update) {
  auto r = timtest::run(
      [] {
        // (99 + 1) * (9 + 1) = 1000 cycles.
        init_like_the_firmware(99, 9);  // 1000 cycles
        HAL_TIM_Base_Start_IT(&htim);
        idle_forever();
      },
      5'600);
  ASSERT_TRUE(r.ok()) << r.failure;
  const auto updates = overflow_updates(r);
  // A lower bound, since init and start use part of the 5,600 cycles. The expected trace is then
  // built from the number of updates found.
  ASSERT_GE(updates.size(), 4u);
  EXPECT_EQ(timtest::entries(r, timtest::kUpdateException), updates);
  std::vector<std::string> expected{"msp TIM1 htim"};
  for (std::size_t k = 0; k < updates.size(); ++k) {
    expected.insert(expected.end(), {"enter:41", "elapsed", "exit:41"});
  }
  EXPECT_EQ(fake::trace(r), expected);
}

TEST_F(TimDriverTest, irq_handler_calls_no_hook_and_clears_nothing_for_an_update_with_uie_off) {
  auto r = timtest::run(
      [] {
        init_like_the_firmware();
        htim.Instance->EGR = TIM_EGR_UG;  // UIF set, UIE off
        // Called directly, because with UIE off no interrupt would do it. The handler has to test
        // the enable bit as well as the flag, so UIF is still set afterwards.
        HAL_TIM_IRQHandler(&htim);
        fake::mark("SR " + hex(htim.Instance->SR));
      },
      10'000);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"msp TIM1 htim", "SR 0x1"}));
}

TEST_F(TimDriverTest, irq_handler_serves_cc1_to_cc4_then_update_break_trigger_commutation) {
  auto r = timtest::run(
      [] {
        init_like_the_firmware();
        // This write also leaves channel 1 an output. An output channel calls the compare hook and
        // then the PWM hook, an input channel only the capture hook, hence the lone "ic 2" in the
        // trace.
        htim.Instance->CCMR1 = 0x1u << TIM_CCMR1_CC2S_Pos;  // channel 2 an input: a capture
        htim.Instance->DIER = TIM_DIER_UIE | TIM_DIER_CC1IE | TIM_DIER_CC2IE | TIM_DIER_CC3IE | TIM_DIER_CC4IE |
                              TIM_DIER_COMIE | TIM_DIER_TIE | TIM_DIER_BIE;
        fake::mark("all events");
        // One write raises all the flags together, so the order of the hooks in the trace is the
        // handler's own and not the order of arrival.
        htim.Instance->EGR = TIM_EGR_UG | TIM_EGR_CC1G | TIM_EGR_CC2G | TIM_EGR_CC3G | TIM_EGR_CC4G | TIM_EGR_COMG |
                             TIM_EGR_TG | TIM_EGR_BG;
        // Reached after all four exceptions have run. Channel 0 shows that the handler resets the
        // active channel after each channel's hooks.
        fake::mark("SR " + hex(htim.Instance->SR) + " channel " + std::to_string(htim.Channel));
      },
      10'000);
  ASSERT_TRUE(r.ok()) << r.failure;
  // All four lines rise together; the break line (exception 40) is taken first and its handler
  // serves every event. The other three were pended too and find nothing left.
  EXPECT_EQ(fake::trace(r),
            (std::vector<std::string>{
                "msp TIM1 htim",   "all events", "enter:40", "oc 1",     "pwm 1",   "ic 2",     "oc 4",
                "pwm 4",           "oc 8",       "pwm 8",    "elapsed",  "break",   "trigger",  "commutation",
                "exit:40",         "enter:41",   "exit:41",  "enter:42", "exit:42", "enter:43", "exit:43",
                "SR 0x0 channel 0"}));
}

TEST_F(TimDriverTest, msp_hook_runs_on_the_first_init_of_a_handle_only) {
  auto r = timtest::run(
      [] {
        init_like_the_firmware();
        // The handle has left its reset state, so this init succeeds without a call to the hook.
        // Hence no "msp" entry before "again 0".
        mark_status("again", HAL_TIM_Base_Init(&htim));
        // Zeroed and so in the reset state: the hook runs again although TIM1 is already set up.
        // What decides is the state of the handle, not that of the timer.
        TIM_HandleTypeDef second{};
        second.Instance = TIM1;
        second.Init = htim.Init;
        mark_status("second handle", HAL_TIM_Base_Init(&second));
        TIM_HandleTypeDef other{};
        other.Instance = TIM8;
        other.Init = htim.Init;
        mark_status("TIM8", HAL_TIM_Base_Init(&other));
        fake::mark("state " + std::to_string(HAL_TIM_Base_GetState(&htim)));
      },
      10'000);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(marks(r),
            (std::vector<std::string>{"msp TIM1 htim", "again 0", "msp TIM1 another handle", "second handle 0",
                                      "msp another timer another handle", "TIM8 0", "state 1"}));
}

struct BadInit {
  std::uint32_t prescaler, period, repetition, mode;
  const char* why;
};
// Each row has a single fault. The range cases use the first value past a limit: 0x10000 after the
// 16-bit maximum 65535 and 0x100 after the 8-bit maximum 255.
constexpr BadInit kBadInits[] = {
    {0x1'0000u, 50, 0, TIM_COUNTERMODE_UP, "prescaler above 16 bits"},
    {16000, 0, 0, TIM_COUNTERMODE_UP, "period 0 would block the counter"},
    {16000, 0x1'0000u, 0, TIM_COUNTERMODE_UP, "period above 16 bits"},
    {16000, 50, 0x100u, TIM_COUNTERMODE_UP, "repetition counter above 8 bits"},
    {16000, 50, 0, 0x8u, "not a counter mode"},
};

TEST_F(TimDriverTest, init_refuses_a_null_handle_and_out_of_range_settings_before_touching_anything) {
  for (const BadInit& c : kBadInits) {
    auto r = timtest::run(
        [c] {
          mark_status("null", HAL_TIM_Base_Init(nullptr));
          htim.Instance = TIM1;
          // The order here is that of the driver's struct, with the mode second and the period
          // third. It differs from the order in BadInit.
          htim.Init = {
              c.prescaler, c.mode, c.period, TIM_CLOCKDIVISION_DIV1, c.repetition, TIM_AUTORELOAD_PRELOAD_DISABLE};
          mark_status("bad", HAL_TIM_Base_Init(&htim));
          fake::mark("state " + std::to_string(htim.State));
        },
        10'000);
    ASSERT_TRUE(r.ok()) << r.failure;
    // No "msp" entry and state 0: the refusal comes before the hook and leaves the handle in its
    // reset state.
    EXPECT_EQ(marks(r), (std::vector<std::string>{"null 1", "bad 1", "state 0"})) << c.why;
    // The hook never ran, so TIM1 has no clock and any access to its registers would have logged a
    // clock-off event.
    EXPECT_TRUE(r.of_type(sim::EventType::kClockOff).empty()) << c.why << ": no register was touched";
  }
}

// The first five fields are what the test sets, the others the status and register values expected
// afterwards.
struct ClockCase {
  std::uint32_t source, polarity, prescaler, filter, preset_smcr;
  HAL_StatusTypeDef status;
  std::uint32_t smcr, ccmr1, ccer;
  const char* why;
};
// Expected values are sums of fields. ITR2: 010 at bit 4 is 0x20, plus SMS 0x07, gives 0x27. ETR
// mode 1: 0x8000 + 0x2000 + 0x0500 + 0x77 = 0xA577. The first row presets the SMCR fields except
// ECE, so that clearing them can be seen.
constexpr ClockCase kClocks[] = {
    {TIM_CLOCKSOURCE_INTERNAL, 0, 0, 0, 0xBFF7u, HAL_OK, 0x0080u, 0, 0,
     "internal: SMS 000 and the external-input fields cleared, MSM kept"},
    {TIM_CLOCKSOURCE_ITR2, 0, 0, 0, 0, HAL_OK, 0x0027u, 0, 0, "ITR2: TS 010, SMS 111"},
    {TIM_CLOCKSOURCE_ETRMODE1, TIM_CLOCKPOLARITY_INVERTED, TIM_CLOCKPRESCALER_DIV4, 5, 0, HAL_OK, 0xA577u, 0, 0,
     "ETR mode 1: ETP, ETPS 10, ETF 0101, TS 111, SMS 111"},
    {TIM_CLOCKSOURCE_ETRMODE2, TIM_CLOCKPOLARITY_INVERTED, TIM_CLOCKPRESCALER_DIV4, 5, 0, HAL_OK, 0xE500u, 0, 0,
     "ETR mode 2: ETP, ECE, ETPS 10, ETF 0101"},
    {TIM_CLOCKSOURCE_TI1, TIM_CLOCKPOLARITY_FALLING, 0, 3, 0, HAL_OK, 0x0057u, 0x0031u, 0x0003u,
     "TI1: TS 101, SMS 111; CC1S 01, IC1F 0011; CC1P, CC1E"},
    {TIM_CLOCKSOURCE_TI2, TIM_CLOCKPOLARITY_BOTHEDGE, 0, 0, 0, HAL_OK, 0x0067u, 0x0100u, 0x00B0u,
     "TI2: TS 110, SMS 111; CC2S 01; CC2P, CC2NP, CC2E"},
    {TIM_CLOCKSOURCE_TI1ED, TIM_CLOCKPOLARITY_RISING, 0, 15, 0, HAL_OK, 0x0047u, 0x00F1u, 0x0001u,
     "TI1 edge detector: TS 100, SMS 111; CC1S 01, IC1F 1111; CC1E"},
    {TIM_CLOCKSOURCE_ETRMODE1, TIM_CLOCKPOLARITY_NONINVERTED, TIM_CLOCKPRESCALER_DIV1, 16, 0, HAL_ERROR, 0, 0, 0,
     "a filter above 15 is refused, nothing written"},
    {0x5000u, 0, 0, 0, 0, HAL_ERROR, 0, 0, 0, "not a clock source"},
};

TEST_F(TimDriverTest, clock_source_programs_smcr_and_the_clock_input) {
  for (const ClockCase& c : kClocks) {
    auto r = timtest::run(
        [c] {
          init_like_the_firmware();
          // Written after init, whose own clock source and master settings would otherwise replace
          // the preset.
          htim.Instance->SMCR = c.preset_smcr;
          TIM_ClockConfigTypeDef clock{c.source, c.polarity, c.prescaler, c.filter};
          mark_status("status", HAL_TIM_ConfigClockSource(&htim, &clock));
          fake::mark("SMCR " + hex(htim.Instance->SMCR) + " CCMR1 " + hex(htim.Instance->CCMR1) + " CCER " +
                     hex(htim.Instance->CCER));
          // Expected to be 0 in the refused cases too: an error return must release the handle, or
          // the next locking call would find it busy.
          fake::mark("lock " + std::to_string(htim.Lock));
        },
        10'000);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(marks(r), (std::vector<std::string>{
                            "msp TIM1 htim", "status " + std::to_string(c.status),
                            "SMCR " + hex(c.smcr) + " CCMR1 " + hex(c.ccmr1) + " CCER " + hex(c.ccer), "lock 0"}))
        << c.why;
  }
}

TEST_F(TimDriverTest, master_configuration_sets_mms_and_msm_only) {
  auto r = timtest::run(
      [] {
        init_like_the_firmware();
        // An unrelated CR2 bit, set to show that the driver changes the MMS field alone and does
        // not overwrite the register.
        htim.Instance->CR2 = TIM_CR2_CCPC;
        TIM_MasterConfigTypeDef master{TIM_TRGO_UPDATE, TIM_MASTERSLAVEMODE_ENABLE};
        mark_status("update", HAL_TIMEx_MasterConfigSynchronization(&htim, &master));
        fake::mark("CR2 " + hex(htim.Instance->CR2) + " SMCR " + hex(htim.Instance->SMCR));
        master = {TIM_TRGO_RESET, TIM_MASTERSLAVEMODE_DISABLE};
        mark_status("reset", HAL_TIMEx_MasterConfigSynchronization(&htim, &master));
        fake::mark("CR2 " + hex(htim.Instance->CR2) + " SMCR " + hex(htim.Instance->SMCR));
        // MMS occupies bits 6:4, so valid triggers run from 0x00 to 0x70 and 0x80 is the first
        // value outside the field.
        master = {0x80u, TIM_MASTERSLAVEMODE_DISABLE};
        mark_status("not a trigger", HAL_TIMEx_MasterConfigSynchronization(&htim, &master));
      },
      10'000);
  ASSERT_TRUE(r.ok()) << r.failure;
  // MMS 010 is bits 6:4 = 0x20, CCPC bit 0 stays; MSM is SMCR bit 7.
  EXPECT_EQ(marks(r), (std::vector<std::string>{"msp TIM1 htim", "update 0", "CR2 0x21 SMCR 0x80", "reset 0",
                                                "CR2 0x1 SMCR 0x0", "not a trigger 1"}));
}

TEST_F(TimDriverTest, start_needs_a_ready_handle_and_stop_keeps_the_counter_for_an_enabled_channel) {
  auto r = timtest::run(
      [] {
        const auto show = [](const char* what) {
          fake::mark(std::string(what) + ": CEN " + std::to_string(htim.Instance->CR1 & TIM_CR1_CEN) + " UIE " +
                     std::to_string(htim.Instance->DIER & TIM_DIER_UIE) + " state " + std::to_string(htim.State));
        };
        // The handle is still zeroed, so its Instance is null. The driver must refuse on the state
        // before it touches a register.
        mark_status("start before init", HAL_TIM_Base_Start_IT(&htim));
        init_like_the_firmware();
        mark_status("start", HAL_TIM_Base_Start_IT(&htim));
        // The first start left the handle busy, state 2, so a second one is an error until a stop
        // makes it ready again.
        mark_status("start again", HAL_TIM_Base_Start_IT(&htim));
        // With a channel output enabled the counter is still in use, so the stop must leave CEN
        // set. It still turns UIE off and returns the handle to ready.
        htim.Instance->CCER = TIM_CCER_CC1E;
        HAL_TIM_Base_Stop_IT(&htim);
        show("stop with CC1E");
        htim.Instance->CCER = 0;
        // The handle is already ready from the stop above, yet this one must still clear CEN:
        // stopping does not depend on the state.
        HAL_TIM_Base_Stop_IT(&htim);
        show("stop");
        HAL_TIM_Base_Start(&htim);
        show("start without interrupt");
        HAL_TIM_Base_Stop(&htim);
        show("stop without interrupt");
      },
      100'000);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(marks(r), (std::vector<std::string>{"start before init 1", "msp TIM1 htim", "start 0", "start again 1",
                                                "stop with CC1E: CEN 1 UIE 0 state 1", "stop: CEN 0 UIE 0 state 1",
                                                "start without interrupt: CEN 1 UIE 0 state 2",
                                                "stop without interrupt: CEN 0 UIE 0 state 1"}));
}

}  // namespace
