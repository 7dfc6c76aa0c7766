// The ADC1 model at register level, driven by a stand-in program on the simulated SoC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adc_fixture.h"
#include "fake_firmware.h"
#include "stm32f405xx.h"

namespace {

using adc_test::Fixture;

// Looks the SoC up on each call, because every run builds its own. Call it only from code
// executing inside a run, where a current SoC exists.
sim::Soc& soc() { return *sim::Soc::current(); }

// The firmware's settings: PCLK2 = HCLK = 16 MHz, ADC clock PCLK2 / 2, 3-cycle sampling, 12 bits.
constexpr sim::Cycle kCoreCyclesPerAdcClock = 16'000'000 / (16'000'000 / 2);
// Sampling takes 3 ADC clocks and each result bit one more: 15 ADC clocks of 2 core cycles each.
// Holds only while PCLK2 equals HCLK.
constexpr sim::Cycle kFirmwareConversion = (3 + 12) * kCoreCyclesPerAdcClock;
static_assert(kFirmwareConversion == 30);  // 1.875 us at 16 MHz

// MODER has two bits per pin, so the field of pin n starts at bit 2 * n; PA1's starts at bit 2.
constexpr std::uint32_t kPa1Analog = GPIO_MODER_ANALOG << (2 * 1);

// Clocks on, PA1 analogue (unless told otherwise), SQ1 = channel 1, converter on and stable.
void power_up(bool pa1_analog = true) {
  // The bus clocks come first: a peripheral whose clock is off does not take register writes, so
  // the MODER and ADC settings below would be lost.
  RCC->AHB1ENR = RCC->AHB1ENR | RCC_AHB1ENR_GPIOAEN;
  RCC->APB2ENR = RCC->APB2ENR | RCC_APB2ENR_ADC1EN;
  if (pa1_analog) GPIOA->MODER = GPIOA->MODER | kPa1Analog;
  ADC1->SQR3 = 1u;  // SQ1: channel 1
  ADC1->CR2 = ADC1->CR2 | ADC_CR2_ADON;
  // The deadline is taken after the ADON write, so the whole stabilisation time is waited out. The
  // SR reads in the loop are what moves simulated time on; SWSTART before the deadline would be
  // refused.
  const sim::Cycle stable = soc().now() + sim::Adc::kStabilisationCycles;
  while (soc().now() < stable) (void)static_cast<std::uint32_t>(ADC1->SR);
}

// Polls SR (bounded) until EOC; false if it never came.
bool wait_eoc(int reads = 100'000) {
  for (int i = 0; i < reads; ++i) {
    // Reading SR leaves EOC set, so a caller can still test the flag afterwards. It is the read of
    // DR that clears it.
    if (ADC1->SR & ADC_SR_EOC) return true;
  }
  return false;
}

// Starts a regular conversion; returns the cycle of the SWSTART write.
sim::Cycle start() {
  // CR2 is read before the time is taken, so the 2 cycles of that read do not count towards the
  // conversion. Writing the old value back keeps ADON, EOCS and ALIGN as the test set them.
  const std::uint32_t cr2 = ADC1->CR2;
  const sim::Cycle at = soc().now();
  ADC1->CR2 = cr2 | ADC_CR2_SWSTART;
  return at;
}

// Spins on register reads (2 cycles each) until `cycle`.
void spin_until(sim::Cycle cycle) {
  while (soc().now() < cycle) (void)static_cast<std::uint32_t>(ADC1->SR);
}

// Returns the reasons in log order, which lets tests match them to their starts by index. Refusals
// by other models are left out.
std::vector<std::string> refusals(const sim::RunResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.of_type(sim::EventType::kRefused)) {
    if (e.fields["model"] == "ADC") out.push_back(e.fields["what"]);
  }
  return out;
}

TEST(AdcModel, firmware_settings_convert_in_30_core_cycles_eoc_clear_before_set_after) {
  auto r = fake::run_with<Fixture>(
      [] {
        power_up();
        const sim::Cycle t0 = start();
        sim::Cycle last_clear = 0, first_set = 0;
        // 0 stands for "not seen yet", which works because power_up() has already moved time past
        // cycle 0. The bound of 100 reads covers about 200 cycles, well beyond the 30 expected.
        for (int i = 0; i < 100 && first_set == 0; ++i) {
          // Taken before the read, so it names the cycle at which SR is sampled and not the one
          // after the access. The SWSTART write costs 2 cycles, so the polls fall at +2, +4 and so
          // on up to +30.
          const sim::Cycle at = soc().now();
          if (ADC1->SR & ADC_SR_EOC) {
            first_set = at;
          } else {
            last_clear = at;
          }
        }
        fake::mark("clear at +" + std::to_string(last_clear - t0));
        fake::mark("set at +" + std::to_string(first_set - t0));
      },
      sim::ms(1), [](sim::Soc&, Fixture& f) { f.sensor.set_celsius(25.0); });
  ASSERT_TRUE(r.ok()) << r.failure;
  // Each read costs 2 cycles: the read at +28 still sees EOC clear, the one at +30 sees it set.
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"clear at +" + std::to_string(kFirmwareConversion - 2),
                                                      "set at +" + std::to_string(kFirmwareConversion)}));
  const auto conversions = r.of_type(sim::EventType::kAdc);
  ASSERT_EQ(conversions.size(), 1u);
  // The same 30 cycles from the model's own record: the event is logged at the end of the
  // conversion and carries its start in "started".
  EXPECT_EQ(conversions[0].cycle - conversions[0].fields["started"].get<sim::Cycle>(), kFirmwareConversion);
  EXPECT_TRUE(refusals(r).empty());
}

// Each row changes the registers from their defaults and compares against a hand calculation. In
// the last row PPRE2 halves PCLK2, so an ADC clock lasts 2 * 2 = 4 core cycles and 3 + 8 of them
// take 44. The longest row, 492 * 8 = 3936 cycles, still fits in the 1 ms run.
TEST(AdcModel, conversion_time_follows_sampling_resolution_prescaler_and_pclk2) {
  struct Case {
    std::uint32_t adcpre;  // CCR ADCPRE code: PCLK2 / 2, 4, 6, 8
    std::uint32_t smp;     // SMPR code
    std::uint32_t res;     // CR1 RES code
    std::uint32_t ppre2;   // RCC CFGR PPRE2 code (0: /1, 4: /2)
    sim::Cycle expected;   // core cycles, by hand: (sampling + bits) * ADCPRE * HCLK / PCLK2
    const char* why;
  };
  const Case cases[] = {
      {0, 0, 0, 0, (3 + 12) * 2, "the firmware's settings"},
      {1, 0, 0, 0, (3 + 12) * 4, "PCLK2 / 4"},
      {3, 7, 0, 0, (480 + 12) * 8, "longest sampling at PCLK2 / 8"},
      {2, 1, 1, 0, (15 + 10) * 6, "10 bits, 15 cycles, PCLK2 / 6"},
      {0, 2, 3, 0, (28 + 6) * 2, "6 bits, 28 cycles"},
      {0, 0, 2, 4, (3 + 8) * 2 * 2, "APB2 at HCLK / 2 doubles every ADC clock"},
  };
  for (const auto& c : cases) {
    auto r = fake::run_with<Fixture>(
        [c] {
          // Plain assignment leaves the AHB prescaler field at 0, so HCLK stays undivided and only
          // PCLK2 changes.
          RCC->CFGR = c.ppre2 << RCC_CFGR_PPRE2_Pos;
          power_up();
          ADC123_COMMON->CCR = c.adcpre << ADC_CCR_ADCPRE_Pos;
          // SMPR2 holds the sampling times of the low channels; SMP1 is the field of channel 1,
          // the one power_up() puts in SQ1.
          ADC1->SMPR2 = c.smp << ADC_SMPR2_SMP1_Pos;
          ADC1->CR1 = c.res << ADC_CR1_RES_Pos;
          // Marks carry values from the program to the checks. The start cycle must be the first
          // mark and the EOC verdict the last, as front() and back() pick them out below.
          fake::mark(std::to_string(start()));
          fake::mark(wait_eoc() ? "eoc" : "no eoc");
        },
        sim::ms(1));
    ASSERT_TRUE(r.ok()) << r.failure;
    const auto conversions = r.of_type(sim::EventType::kAdc);
    ASSERT_EQ(conversions.size(), 1u) << c.why;
    const sim::Cycle swstart = std::stoull(fake::trace(r).front());
    EXPECT_EQ(conversions[0].fields["started"].get<sim::Cycle>(), swstart) << c.why;
    EXPECT_EQ(conversions[0].cycle - swstart, c.expected) << c.why;
    EXPECT_EQ(fake::trace(r).back(), "eoc") << c.why;
  }
}

TEST(AdcModel, results_are_pa1_volts_12_bit_right_aligned_and_reading_dr_clears_eoc) {
  // Temperatures from the firmware's own table, with the counts it derives them from; the sensor
  // steps to the next one every 1000 cycles.
  struct Case {
    double celsius;
    std::uint32_t count;
  };
  // Static, so that the program, a lambda without captures, can use the table as well as the
  // fixture setup and the checks.
  static const Case cases[] = {{-14.836, 500}, {12.930, 1500}, {49.660, 3000}, {139.203, 4000}};
  constexpr sim::Cycle kStep = 1000;
  auto r = fake::run_with<Fixture>(
      [] {
        power_up();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
          // The 10 cycles place the start after the sensor's step at kStep * i. With i = 0 this
          // returns at once, since power_up() has already passed cycle 10.
          spin_until(kStep * i + 10);
          start();
          wait_eoc();
          // EOC is sampled on both sides of the DR read, so a change from 1 to 0 can only come
          // from that read.
          const std::uint32_t before = ADC1->SR & ADC_SR_EOC;
          const std::uint32_t dr = ADC1->DR;
          const std::uint32_t after = ADC1->SR & ADC_SR_EOC;
          fake::mark(std::to_string(before != 0) + " " + std::to_string(dr) + " " + std::to_string(after != 0));
        }
        // No further step is scheduled, so the sensor still gives 4000. Left alignment puts the 12
        // bits at the top of a 16-bit half-word: 4000 << 4 = 64000.
        ADC1->CR2 = ADC1->CR2 | ADC_CR2_ALIGN;
        start();
        wait_eoc();
        fake::mark("left " + std::to_string(ADC1->DR));
      },
      sim::ms(1),
      [](sim::Soc& s, Fixture& f) {
        for (std::size_t i = 0; i < std::size(cases); ++i) {
          // The index is captured by value because the event fires during the run, long after this
          // loop has ended.
          s.scheduler().at(kStep * i, [&f, i] { f.sensor.set_celsius(cases[i].celsius); });
        }
      });
  ASSERT_TRUE(r.ok()) << r.failure;
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back("1 " + std::to_string(c.count) + " 0");
  expected.push_back("left " + std::to_string(4000u << 4));  // the last temperature, left aligned
  EXPECT_EQ(fake::trace(r), expected);
  const auto conversions = r.of_type(sim::EventType::kAdc);
  ASSERT_EQ(conversions.size(), std::size(cases) + 1);
  EXPECT_EQ(conversions[2].fields["count"], 3000);
  EXPECT_EQ(conversions[2].fields["channel"], 1);
}

TEST(AdcModel, pa1_not_in_analogue_mode_converts_its_digital_level_and_is_flagged) {
  auto r = fake::run_with<Fixture>(
      [] {
        power_up(/*pa1_analog=*/false);  // PA1 stays an input, as after reset
        start();
        wait_eoc();
        fake::mark("dr " + std::to_string(ADC1->DR));
      },
      sim::ms(1), [](sim::Soc&, Fixture& f) { f.sensor.set_celsius(25.0); });
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), std::vector<std::string>{"dr 0"});  // not the sensor's 2048
  const auto why = refusals(r);
  ASSERT_EQ(why.size(), 1u);
  EXPECT_NE(why[0].find("PA1 is not in analogue mode"), std::string::npos) << why[0];
}

TEST(AdcModel, a_start_while_off_or_not_yet_stable_is_refused_and_converts_nothing) {
  auto r = fake::run_with<Fixture>(
      [] {
        // Only the ADC's clock is switched on, so the start reaches the model and is refused for
        // ADON and not for a missing clock.
        RCC->APB2ENR = RCC->APB2ENR | RCC_APB2ENR_ADC1EN;
        start();  // ADON clear
        // Both registers read 0: the refused start sets no status flag, and SWSTART does not stay
        // behind in CR2.
        fake::mark("off " + std::to_string(ADC1->SR) + " " + std::to_string(ADC1->CR2));
        ADC1->CR2 = ADC_CR2_ADON | ADC_CR2_SWSTART;  // on and started in one write: within tSTAB
        // 1000 reads take about 2000 cycles, far more than stabilisation and a conversion
        // together, so a start that was merely delayed would show up here.
        fake::mark(wait_eoc(1000) ? "converted" : "nothing");
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"off 0 0", "nothing"}));
  EXPECT_TRUE(r.of_type(sim::EventType::kAdc).empty());
  const auto why = refusals(r);
  ASSERT_EQ(why.size(), 2u);
  EXPECT_NE(why[0].find("ADON clear"), std::string::npos) << why[0];
  EXPECT_NE(why[1].find("tSTAB"), std::string::npos) << why[1];
}

TEST(AdcModel, with_eocs_an_unread_result_makes_the_next_one_overrun_and_stops_conversions) {
  auto r = fake::run_with<Fixture>(
      [] {
        power_up();
        // Outside DMA mode, EOCS is what turns overrun detection on; the next test does the same
        // without it and gets no OVR.
        ADC1->CR2 = ADC1->CR2 | ADC_CR2_EOCS;
        start();
        wait_eoc();
        start();  // the first result is still unread
        spin_until(soc().now() + 200);
        // SR has to be read before DR, since the DR read would clear the EOC bit being reported.
        const std::uint32_t sr = ADC1->SR & (ADC_SR_EOC | ADC_SR_OVR);
        const std::uint32_t dr = ADC1->DR;
        fake::mark("sr " + std::to_string(sr) + " dr " + std::to_string(dr));
        start();  // refused while OVR is set
        // SR flags are cleared by writing 0 and ignore a 1, so the inverted mask clears OVR and
        // leaves the other flags alone.
        ADC1->SR = ~ADC_SR_OVR;
        start();
        wait_eoc();
        fake::mark("after clear " + std::to_string(ADC1->SR & ADC_SR_OVR));
      },
      sim::ms(1), [](sim::Soc&, Fixture& f) { f.sensor.set_count(1234); });
  ASSERT_TRUE(r.ok()) << r.failure;
  const std::string eoc_ovr = std::to_string(ADC_SR_EOC | ADC_SR_OVR);
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"sr " + eoc_ovr + " dr 1234", "after clear 0"}));
  const auto conversions = r.of_type(sim::EventType::kAdc);
  // Four starts but three conversions: the overrunning one still runs and is logged, while the
  // start made with OVR set is refused.
  ASSERT_EQ(conversions.size(), 3u);
  EXPECT_TRUE(conversions[1].fields.value("overrun", false));
  const auto why = refusals(r);
  ASSERT_EQ(why.size(), 1u);
  EXPECT_NE(why[0].find("OVR"), std::string::npos) << why[0];
}

TEST(AdcModel, without_eocs_an_unread_result_is_overwritten_without_overrun) {
  auto r = fake::run_with<Fixture>(
      [] {
        power_up();
        start();
        wait_eoc();
        // The sensor changes from 100 to 200 counts at cycle 200. Waiting until 300 puts the
        // change between the two conversions, so DR tells which result it holds.
        spin_until(300);
        start();
        spin_until(soc().now() + 200);
        const std::uint32_t sr = ADC1->SR & (ADC_SR_EOC | ADC_SR_OVR);
        const std::uint32_t dr = ADC1->DR;
        fake::mark("sr " + std::to_string(sr) + " dr " + std::to_string(dr));
      },
      sim::ms(1),
      [](sim::Soc& s, Fixture& f) {
        f.sensor.set_count(100);
        s.scheduler().at(200, [&f] { f.sensor.set_count(200); });
      });
  ASSERT_TRUE(r.ok()) << r.failure;
  ASSERT_EQ(r.of_type(sim::EventType::kAdc).size(), 2u);
  // This and the next check confirm the timing the test rests on: the first conversion ended
  // before the sensor changed and the second started after it.
  ASSERT_LT(r.of_type(sim::EventType::kAdc)[0].cycle, 200u);
  ASSERT_GT(r.of_type(sim::EventType::kAdc)[1].fields["started"].get<sim::Cycle>(), 200u);
  EXPECT_EQ(fake::trace(r), std::vector<std::string>{"sr " + std::to_string(ADC_SR_EOC) + " dr 200"});
}

TEST(AdcModel, eoc_interrupt_is_requested_while_eoc_and_eocie_and_drops_when_dr_is_read) {
  // Handlers are indexed by exception number, which is the interrupt number plus 16. For the ADC
  // that is 18 + 16 = 34, the number in the trace's "enter:34".
  fake::on_exception[16 + ADC_IRQn] = [] { fake::mark("isr dr " + std::to_string(ADC1->DR)); };
  auto r = fake::run_with<Fixture>(
      [] {
        power_up();
        ADC1->CR1 = ADC1->CR1 | ADC_CR1_EOCIE;
        fake::write(fake::kIser0, 1u << ADC_IRQn);
        fake::mark(std::to_string(start()));
        // 200 cycles leave room for the 30-cycle conversion and the handler, and for a second
        // entry to show if the line stayed up.
        spin_until(soc().now() + 200);
        fake::mark("done");
      },
      sim::ms(1), [](sim::Soc&, Fixture& f) { f.sensor.set_count(777); });
  // The handler table is global and outlives the run. It is reset before the first ASSERT, which
  // would leave the test early and pass the handler on to later tests.
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  // Entered once: reading DR in the handler cleared EOC and dropped the line.
  const auto t = fake::trace(r);
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(t.begin() + 1, t.end()),
            (std::vector<std::string>{"enter:34", "isr dr 777", "exit:34", "done"}));
  const auto irqs = r.of_type(sim::EventType::kIrq);
  ASSERT_FALSE(irqs.empty());
  // The first mark is the SWSTART cycle. The interrupt is requested in the very cycle the
  // conversion ends.
  EXPECT_EQ(irqs[0].cycle - std::stoull(t[0]), kFirmwareConversion);
}

TEST(AdcModel, injected_hangs_end_no_conversion_and_leave_the_converter_free) {
  auto r = fake::run_with<Fixture>(
      [] {
        power_up();
        for (int i = 0; i < 4; ++i) {
          start();
          // 200 reads are about 400 cycles, or 25 us, so even a hung attempt is given up well
          // within its 100 us slot. DR is read only after EOC, which also clears the flag for the
          // next round.
          fake::mark(wait_eoc(200) ? "converted " + std::to_string(ADC1->DR) : "hung");
          // Keeps the starts on a 100 us grid: the second near 100 us, the third at 200 us inside
          // the hang window, the fourth at 300 us when the window is over.
          spin_until(sim::us(100) * static_cast<sim::Cycle>(i + 1));
        }
      },
      sim::ms(1),
      [](sim::Soc&, Fixture& f) {
        f.sensor.set_count(42);
        f.adc.hang_next(1);                              // the first
        f.adc.hang_between(sim::us(200), sim::us(300));  // the third starts at 200 us
      });
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"hung", "converted 42", "hung", "converted 42"}));
  EXPECT_EQ(r.of_type(sim::EventType::kAdcHang).size(), 2u);
  EXPECT_TRUE(refusals(r).empty()) << "a start after a hung conversion is not refused";
}

TEST(AdcModel, csr_mirrors_adc1_status) {
  auto r = fake::run_with<Fixture>(
      [] {
        power_up();
        start();
        wait_eoc();
        // Reading either register leaves the flags as they are, so the reads can be compared.
        // ADC1's flags sit in the lowest bits of CSR, at the same positions as in SR.
        fake::mark(std::to_string(ADC123_COMMON->CSR == ADC1->SR) + " " + std::to_string(ADC123_COMMON->CSR));
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), std::vector<std::string>{"1 " + std::to_string(ADC_SR_EOC | ADC_SR_STRT)});
}

TEST(AdcModel, a_scanned_sequence_converts_its_ranks_back_to_back_with_eoc_at_the_end) {
  auto r = fake::run_with<Fixture>(
      [] {
        power_up();
        GPIOA->MODER = GPIOA->MODER | (GPIO_MODER_ANALOG << (2 * 2));
        // The L field holds the number of conversions minus one.
        ADC1->SQR1 = 1u << ADC_SQR1_L_Pos;           // two conversions
        ADC1->SQR3 = 1u | (2u << ADC_SQR3_SQ2_Pos);  // PA1, then PA2 (0 V on this board)
        ADC1->CR1 = ADC_CR1_SCAN;
        const sim::Cycle t0 = start();
        // At +32 the first rank has ended (+30) and the second (+60) has not, so EOC must still be
        // clear: without EOCS it marks the end of the sequence.
        spin_until(t0 + kFirmwareConversion + 2);
        fake::mark("after first " + std::to_string(ADC1->SR & ADC_SR_EOC));
        wait_eoc();
        // DR now holds the last rank's result, PA2's 0; the 3210 from PA1 is visible only in the
        // conversion events.
        fake::mark("dr " + std::to_string(ADC1->DR));
      },
      sim::ms(1), [](sim::Soc&, Fixture& f) { f.sensor.set_count(3210); });
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"after first 0", "dr 0"}));
  const auto conversions = r.of_type(sim::EventType::kAdc);
  ASSERT_EQ(conversions.size(), 2u);
  EXPECT_EQ(conversions[0].fields["channel"], 1);
  EXPECT_EQ(conversions[0].fields["count"], 3210);
  EXPECT_EQ(conversions[1].fields["channel"], 2);
  // The second rank starts in the same cycle the first one ends, with no gap between them.
  EXPECT_EQ(conversions[1].fields["started"].get<sim::Cycle>(), conversions[0].cycle);
  EXPECT_EQ(conversions[1].cycle - conversions[0].cycle, kFirmwareConversion);
}

}  // namespace
