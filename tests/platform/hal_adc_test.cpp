// The platform's ADC driver over the ADC1 model, set up as the firmware sets it up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adc_fixture.h"
#include "board_settings.h"
#include "fake_firmware.h"
#include "hal_tick.h"
#include "marks.h"
#include "stm32f4xx_hal.h"

namespace {

using adc_test::Fixture;

// Shared by the test bodies and the hook below. It has static storage, so a run finds it zeroed,
// which is the state in which HAL_ADC_Init takes the handle as new and calls the hook.
ADC_HandleTypeDef hadc;
// Nothing sets this back to zero. A run works on its own copy of the globals, so a second run in
// the same test counts from zero again.
int msp_calls = 0;

// With the shortest sampling time a 12-bit conversion takes 3 sampling and 12 conversion clocks of
// the ADC. At half the core clock these 15 clocks are 30 core cycles.
constexpr sim::Cycle kFirmwareConversion = (3 + 12) * 2;  // ADC clock PCLK2 / 2 at 16 MHz
constexpr sim::Cycle kStabilisation = 3 * 16;             // 3 us at 16 MHz

// The firmware's ADC1 settings.
ADC_InitTypeDef firmware_init() { return kAdc1Init; }

// Marks both statuses instead of asserting on them, so the caller's expected trace has to list
// them; HAL_OK shows as 0. The channel is configured even when the init has failed, which the
// bad-value test relies on: its trace reads "init 1", then "channel 0".
void mx_adc1_init(const ADC_InitTypeDef& init = firmware_init()) {
  hadc.Instance = ADC1;
  hadc.Init = init;
  fake::mark("init " + std::to_string(HAL_ADC_Init(&hadc)));
  ADC_ChannelConfTypeDef config = kAdc1Channel;
  fake::mark("channel " + std::to_string(HAL_ADC_ConfigChannel(&hadc, &config)));
}

// One conversion as the measurement pass makes it: start, wait up to 100 ms, read.
std::string convert_once() {
  HAL_ADC_Start(&hadc);
  // The poll decides the result. On a timeout the text is "status 3" and the data register is left
  // unread.
  const HAL_StatusTypeDef status = HAL_ADC_PollForConversion(&hadc, 100);
  if (status != HAL_OK) return "status " + std::to_string(status);
  return "value " + std::to_string(HAL_ADC_GetValue(&hadc));
}

using fake::route_systick;

// Keeps the refused accesses that the ADC model reported and drops those of other models. An empty
// result means the driver made no access that this model refused.
std::vector<sim::RecordedEvent> adc_refusals(const sim::RunResult& r) {
  std::vector<sim::RecordedEvent> out;
  for (const auto& e : r.of_type(sim::EventType::kRefused)) {
    if (e.fields["model"] == "ADC") out.push_back(e);
  }
  return out;
}

using fake::mark_cycle;

}  // namespace

// The firmware's hook, counting its calls: ADC1 clock, port A clock, PA1 analogue.
extern "C" void HAL_ADC_MspInit(ADC_HandleTypeDef* h) {
  if (h->Instance != ADC1) return;
  msp_calls = msp_calls + 1;
  // Both clocks come on before the registers behind them are written: ADC1's before HAL_ADC_Init
  // goes on to its settings, port A's before HAL_GPIO_Init.
  __HAL_RCC_ADC1_CLK_ENABLE();
  __HAL_RCC_GPIOA_CLK_ENABLE();
  GPIO_InitTypeDef pin = kSensorPin;
  HAL_GPIO_Init(SEN_GPIO_Port, &pin);
}

namespace {

// Initialises twice in a run. The registers must come out as the table says after the second init
// too, while the hook count stays at 1, because the handle is no longer in its reset state by
// then.
TEST(HalAdc, init_applies_every_init_field_and_runs_the_hook_on_the_first_init_only) {
  struct Case {
    ADC_InitTypeDef init;
    std::uint32_t ccr, cr1, cr2, sqr1;
    const char* why;
  };
  // Starts from the firmware's settings and changes eight fields, so both rows go through the same
  // code with opposite choices.
  ADC_InitTypeDef other = firmware_init();
  other.ClockPrescaler = ADC_CLOCK_SYNC_PCLK_DIV8;
  other.Resolution = ADC_RESOLUTION_10B;
  other.ScanConvMode = ENABLE;
  other.ContinuousConvMode = ENABLE;
  other.DataAlign = ADC_DATAALIGN_LEFT;
  other.NbrOfConversion = 3;
  other.DMAContinuousRequests = ENABLE;
  other.EOCSelection = ADC_EOC_SEQ_CONV;
  // The expected registers follow from the fields: division by 8 is code 3 in ADCPRE, 10 bits is
  // code 1 in RES, and three conversions are stored as 3 - 1 = 2 in the L field. EOCS is set for
  // the end of a single conversion and clear for the end of the sequence.
  const Case cases[] = {
      {firmware_init(), 0u, 0u, ADC_CR2_EOCS, 0u, "the firmware's settings"},
      {other, 3u << ADC_CCR_ADCPRE_Pos, ADC_CR1_SCAN | (1u << ADC_CR1_RES_Pos),
       ADC_CR2_ALIGN | ADC_CR2_CONT | ADC_CR2_DDS, 2u << ADC_SQR1_L_Pos, "every field the other way"},
  };
  for (const auto& c : cases) {
    auto r = fake::run_with<Fixture>(
        [c] {
          // Leftovers in the registers that Init owns must go.
          RCC->APB2ENR = RCC_APB2ENR_ADC1EN;
          // RES starts at 3 so that a driver which only sets bits is caught: the second row wants
          // 1 there, and OR-ing 1 into 3 would leave 3. The clock was switched on by hand just
          // above because the hook has not run yet.
          ADC1->CR1 = ADC_CR1_RES_Msk | ADC_CR1_DISCEN;
          ADC1->CR2 = ADC_CR2_ALIGN | ADC_CR2_CONT | ADC_CR2_EXTEN_Msk;
          ADC123_COMMON->CCR = ADC_CCR_ADCPRE_Msk;
          mx_adc1_init(c.init);
          mx_adc1_init(c.init);
          // The order CCR, CR1, CR2, SQR1 is that of the expected string. CR2 is compared whole,
          // so the test also requires that Init leaves ADON clear; the converter is powered by the
          // first start.
          fake::mark(std::to_string(ADC123_COMMON->CCR) + " " + std::to_string(ADC1->CR1) + " " +
                     std::to_string(ADC1->CR2) + " " + std::to_string(ADC1->SQR1));
          // SQR3 holds the channel of rank 1 in its lowest bits, here channel 1 for PA1. SMPR2 at
          // 0 is the 3-clock sampling that the conversion time above counts on.
          fake::mark("sqr3 " + std::to_string(ADC1->SQR3) + " smpr2 " + std::to_string(ADC1->SMPR2));
          fake::mark("hook " + std::to_string(msp_calls) + " state " + std::to_string(HAL_ADC_GetState(&hadc)));
        },
        sim::ms(1));
    ASSERT_TRUE(r.ok()) << r.failure;
    const std::vector<std::string> expected = {"init 0",
                                               "channel 0",
                                               "init 0",
                                               "channel 0",
                                               std::to_string(c.ccr) + " " + std::to_string(c.cr1) + " " +
                                                   std::to_string(c.cr2) + " " + std::to_string(c.sqr1),
                                               "sqr3 1 smpr2 0",
                                               "hook 1 state " + std::to_string(HAL_ADC_STATE_READY)};
    EXPECT_EQ(fake::trace(r), expected) << c.why;
  }
}

TEST(HalAdc, bad_init_or_channel_values_are_errors) {
  auto r = fake::run_with<Fixture>(
      [] {
        ADC_InitTypeDef init = firmware_init();
        // The sequence length is stored as the count less one, so a count of 0 has no encoding and
        // must be turned down.
        init.NbrOfConversion = 0;
        mx_adc1_init(init);
        fake::mark("hook " + std::to_string(msp_calls));  // the hook has run all the same
        fake::mark("null " + std::to_string(HAL_ADC_Init(nullptr)));
        ADC_ChannelConfTypeDef config{};
        // The channels run from 0 to 18, so 19 is the first value out of range. The rank is a
        // valid one, which leaves the channel as the only reason for the error.
        config.Channel = 19;
        config.Rank = 1;
        fake::mark("channel 19 " + std::to_string(HAL_ADC_ConfigChannel(&hadc, &config)));
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"init 1", "channel 0", "hook 1", "null 1", "channel 19 1"}));
}

TEST(HalAdc, first_start_powers_up_waits_tstab_and_returns_before_the_conversion_ends) {
  auto r = fake::run_with<Fixture>(
      [] {
        mx_adc1_init();
        fake::mark("first");
        HAL_ADC_Start(&hadc);
        // EOC must still be clear here: the start waits for the converter to settle, but not for
        // the 30 cycles of the conversion.
        fake::mark("returned eoc " + std::to_string(ADC1->SR & ADC_SR_EOC));
        fake::mark("poll " + std::to_string(HAL_ADC_PollForConversion(&hadc, 100)));
        // Reading the data register clears EOC, so the value is taken first and the flag
        // afterwards, in separate statements. Inside one string expression the order of the two
        // reads would not be fixed.
        const std::uint32_t value = HAL_ADC_GetValue(&hadc);
        const std::uint32_t eoc = ADC1->SR & ADC_SR_EOC;
        fake::mark("value " + std::to_string(value) + " eoc " + std::to_string(eoc));
        fake::mark("second");
        fake::mark(convert_once());
      },
      sim::ms(1), [](sim::Soc&, Fixture& f) { f.sensor.set_celsius(49.660); });  // count 3000
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"init 0", "channel 0", "first", "returned eoc 0", "poll 0",
                                                      "value 3000 eoc 0", "second", "value 3000"}));
  EXPECT_TRUE(adc_refusals(r).empty());
  const auto conversions = r.of_type(sim::EventType::kAdc);
  ASSERT_EQ(conversions.size(), 2u);
  for (const auto& c : conversions) {
    // The event is stamped at the end of the conversion and carries its start as a field, so the
    // difference is the pure conversion time, without the driver's overhead.
    EXPECT_EQ(c.cycle - c.fields["started"].get<sim::Cycle>(), kFirmwareConversion);
  }
  // The first start waits tSTAB after ADON; the second finds the converter on and starts at once.
  EXPECT_GE(conversions[0].fields["started"].get<sim::Cycle>() - mark_cycle(r, "first"), kStabilisation);
  EXPECT_LT(conversions[1].fields["started"].get<sim::Cycle>() - mark_cycle(r, "second"), kStabilisation);
}

TEST(HalAdc, a_measurement_pass_of_16_conversions_gives_the_sensor_count_each_time) {
  auto r = fake::run_with<Fixture>(
      [] {
        mx_adc1_init();
        std::uint32_t sum = 0;
        for (int i = 0; i < 16; ++i) {
          HAL_ADC_Start(&hadc);
          // A failed poll leaves the loop with a short sum, so the comparison with 16 * 1500 =
          // 24000 fails and no separate status mark is needed.
          if (HAL_ADC_PollForConversion(&hadc, 100) != HAL_OK) break;
          sum = sum + HAL_ADC_GetValue(&hadc);
        }
        fake::mark("sum " + std::to_string(sum));
      },
      sim::ms(1), [](sim::Soc&, Fixture& f) { f.sensor.set_celsius(12.930); });  // count 1500
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r).back(), "sum " + std::to_string(16 * 1500));
  EXPECT_EQ(r.of_type(sim::EventType::kAdc).size(), 16u);
  EXPECT_TRUE(adc_refusals(r).empty());
}

TEST(HalAdc, a_conversion_that_never_ends_times_out_after_100_ms_on_the_tick_and_the_next_works) {
  // The timeout is counted on the tick, so this run needs the SysTick handler routed here and
  // HAL_Init in the program to start the counter.
  route_systick();
  auto r = fake::run_with<Fixture>(
      [] {
        HAL_Init();
        mx_adc1_init();
        HAL_ADC_Start(&hadc);
        fake::mark("poll");
        const HAL_StatusTypeDef status = HAL_ADC_PollForConversion(&hadc, 100);
        fake::mark("status " + std::to_string(status));
        fake::mark("timeout state " + std::to_string((HAL_ADC_GetState(&hadc) & HAL_ADC_STATE_TIMEOUT) != 0));
        fake::mark(convert_once());
      },
      sim::ms(150),
      [](sim::Soc&, Fixture& f) {
        f.sensor.set_count(2048);
        f.adc.hang_next(1);
      });
  // The handler table is global to the test program. It is emptied before the assertions, because
  // a failing ASSERT returns from the test at once.
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r),
            (std::vector<std::string>{"init 0", "channel 0", "poll", "status 3", "timeout state 1", "value 2048"}));
  const sim::Cycle waited = mark_cycle(r, "status 3") - mark_cycle(r, "poll");
  EXPECT_GE(waited, sim::ms(100));
  EXPECT_LE(waited, sim::ms(101) + 100);  // the tick's phase, plus the last handler's entry and return
  EXPECT_EQ(r.of_type(sim::EventType::kAdcHang).size(), 1u);
  EXPECT_TRUE(adc_refusals(r).empty());
}

TEST(HalAdc, timeout_zero_looks_once_and_max_delay_is_still_bounded) {
  route_systick();
  auto r = fake::run_with<Fixture>(
      [] {
        HAL_Init();
        mx_adc1_init();
        HAL_ADC_Start(&hadc);
        // A timeout of 0 reports 3 (HAL_TIMEOUT) while the conversion is still running, but does
        // not abort it: the next poll sees the same conversion end and gives 0.
        fake::mark("zero " + std::to_string(HAL_ADC_PollForConversion(&hadc, 0)));  // 30 cycles to go
        fake::mark("then " + std::to_string(HAL_ADC_PollForConversion(&hadc, 100)));
        (void)HAL_ADC_GetValue(&hadc);
        // Moves the next start past 1 ms, where the model begins to hang conversions. The first
        // conversion was over well before that.
        HAL_Delay(2);
        HAL_ADC_Start(&hadc);  // this one hangs (from 1 ms on)
        fake::mark("max");
        fake::mark("max " + std::to_string(HAL_ADC_PollForConversion(&hadc, HAL_MAX_DELAY)));
      },
      sim::ms(1100),
      [](sim::Soc&, Fixture& f) {
        f.sensor.set_count(5);
        f.adc.hang_between(sim::ms(1));
      });
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"init 0", "channel 0", "zero 3", "then 0", "max", "max 3"}));
  const sim::Cycle waited = mark_cycle(r, "max 3") - mark_cycle(r, "max");
  // HAL_MAX_DELAY is no endless wait in this driver: the poll gives up after 1000 ms, with one
  // tick of slack for the phase. The run's budget of 1100 ms leaves room for that.
  EXPECT_GE(waited, sim::ms(1000));
  EXPECT_LE(waited, sim::ms(1001) + 100);
}

TEST(HalAdc, stop_switches_the_converter_off_and_the_next_start_waits_tstab_again) {
  auto r = fake::run_with<Fixture>(
      [] {
        mx_adc1_init();
        fake::mark(convert_once());
        // Stop has to finish before CR2 is read, so its status is stored in a statement of its
        // own.
        const HAL_StatusTypeDef stopped = HAL_ADC_Stop(&hadc);
        fake::mark("stop " + std::to_string(stopped) + " adon " + std::to_string(ADC1->CR2 & ADC_CR2_ADON));
        fake::mark("again");
        fake::mark(convert_once());
      },
      sim::ms(1), [](sim::Soc&, Fixture& f) { f.sensor.set_count(4095); });
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r),
            (std::vector<std::string>{"init 0", "channel 0", "value 4095", "stop 0 adon 0", "again", "value 4095"}));
  EXPECT_TRUE(adc_refusals(r).empty());
  const auto conversions = r.of_type(sim::EventType::kAdc);
  ASSERT_EQ(conversions.size(), 2u);
  // At least 48 cycles must lie between the mark and the start of the conversion, which shows that
  // the driver saw ADON clear and waited for the converter to settle again.
  EXPECT_GE(conversions[1].fields["started"].get<sim::Cycle>() - mark_cycle(r, "again"), kStabilisation);
}

}  // namespace
