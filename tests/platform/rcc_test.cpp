// The RCC, PWR and flash interface models, and the clock driver (HAL_RCC_*, the clock-enable
// and voltage-scaling steps) run on them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Sim/chip/flash.h"
#include "Sim/chip/pwr.h"
#include "Sim/chip/rcc.h"
#include "board_settings.h"
#include "fake_firmware.h"
#include "hal_tick.h"
#include "marks.h"
#include "stm32f4xx_hal.h"

namespace {

// Register offsets and bits from RM0090, independent of the models' and the platform's own.
constexpr std::uint32_t kRccCr = 0x00, kRccPllcfgr = 0x04, kRccCfgr = 0x08, kRccAhb1enr = 0x30, kRccApb1enr = 0x40,
                        kRccApb2enr = 0x44;
constexpr std::uint32_t kPwrCr = 0x00;
// Bus addresses of the two peripherals. A test adds one of the offsets above to them, so its
// register reads go through the bus as the driver's do.
constexpr std::uint32_t kRcc = 0x4002'3800u, kPwr = 0x4000'7000u;

// Records every access to the model it wraps as an "access" event: "RCC w 0x08 0x00000000".
class Spy : public sim::Peripheral {
 public:
  // The spy keeps references only, so the wrapped model and the Soc must outlive it. ClockBoard
  // meets this by declaring its models before its spies.
  Spy(std::string name, sim::Peripheral& inner, sim::Soc& soc) : name_(std::move(name)), inner_(inner), soc_(soc) {}
  // Forwards first, because the value to record is the one the model returns.
  std::uint32_t read(std::uint32_t offset) override {
    const std::uint32_t v = inner_.read(offset);
    record('r', offset, v);
    return v;
  }
  // Records before forwarding, so in the log the access comes ahead of whatever the model logs in
  // response to it, such as a refusal.
  void write(std::uint32_t offset, std::uint32_t value) override {
    record('w', offset, value);
    inner_.write(offset, value);
  }
  std::uint32_t peek(std::uint32_t offset) const override { return inner_.peek(offset); }  // not an access

 private:
  // The tests match these strings by prefix or in full, so the format is a contract: kind as one
  // letter, offset as at least two and value as eight upper-case hex digits. A change here must be
  // carried into the expected strings below.
  void record(char kind, std::uint32_t offset, std::uint32_t value) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %c 0x%02X 0x%08X", name_.c_str(), kind, static_cast<unsigned>(offset),
                  static_cast<unsigned>(value));
    soc_.log().probe(soc_.now(), "access", {{"what", text}});
  }
  std::string name_;
  sim::Peripheral& inner_;
  sim::Soc& soc_;
};

// A flash interface whose ACR ignores every write: a latency that does not stick.
class StuckFlash : public sim::Peripheral {
 public:
  // Reading 0 back means that a request for latency 0 would still look accepted. A test needs a
  // non-zero latency to see the failure.
  std::uint32_t read(std::uint32_t) override { return 0; }
  std::uint32_t peek(std::uint32_t) const override { return 0; }
  void write(std::uint32_t, std::uint32_t) override {}
};

// FlashModel is either the real flash interface model or a default-constructible stub. Being a
// template matters for the `if constexpr` branches: the one not chosen is not instantiated, so a
// stub needs neither reset() nor the scheduler and log constructor.
template <typename FlashModel>
struct ClockBoard {
  // Members are built in declaration order, models before spies, so each spy binds to a finished
  // model. Spies and the power-on callback hold addresses inside this object, so a board must not
  // be moved or copied once built.
  explicit ClockBoard(sim::Soc& soc)
      : rcc(soc.scheduler(), soc.log()),
        flash(make_flash(soc)),
        rcc_spy("RCC", rcc, soc),
        pwr_spy("PWR", pwr, soc),
        flash_spy("FLASH", flash, soc) {
    // The bus gets the spies, not the models, which is how accesses come to be recorded. Calls
    // made directly on a model, such as rcc.hclk_hz(), bypass the spy and leave no event.
    soc.bus().map(sim::Rcc::kBase, sim::Rcc::kSize, "RCC", rcc_spy);
    soc.bus().map(sim::Pwr::kBase, sim::Pwr::kSize, "PWR", pwr_spy, rcc.apb1_gate(1u << 28));  // PWREN
    soc.bus().map(sim::FlashInterface::kBase, sim::FlashInterface::kSize, "FLASH", flash_spy);
    // The models get their reset values here, so the board has to exist before the Soc is powered
    // on.
    soc.on_power_on([this] {
      rcc.reset();
      pwr.reset();
      if constexpr (std::is_same_v<FlashModel, sim::FlashInterface>) flash.reset();
    });
  }
  // Returns a temporary that is built directly in the `flash` member, so the model needs no copy
  // or move constructor.
  static FlashModel make_flash(sim::Soc& soc) {
    if constexpr (std::is_same_v<FlashModel, sim::FlashInterface>) {
      return FlashModel(soc.scheduler(), soc.log());
    } else {
      return FlashModel{};
    }
  }
  sim::Rcc rcc;
  sim::Pwr pwr;
  FlashModel flash;
  Spy rcc_spy, pwr_spy, flash_spy;
};
using Board = ClockBoard<sim::FlashInterface>;

// The strings keep the order of the log, so a position in the result tells which access came
// first.
std::vector<std::string> accesses(const sim::RunResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.probes("access")) out.push_back(e.fields["what"]);
  return out;
}

using fake::mark_cycle;

using fake::route_systick;

// Returned by value: each caller owns a copy whose address it can pass to the driver, and the
// shared constant stays as it is.
RCC_OscInitTypeDef firmware_osc() { return kSystemOscInit; }

// The firmware's clock settings with the given prescalers.
RCC_ClkInitTypeDef clocks(std::uint32_t ahb, std::uint32_t apb1, std::uint32_t apb2) {
  // Starting from the firmware's settings keeps its clock types and system clock source. Only the
  // three dividers are replaced.
  RCC_ClkInitTypeDef clk = kSystemClkInit;
  clk.AHBCLKDivider = ahb;
  clk.APB1CLKDivider = apb1;
  clk.APB2CLKDivider = apb2;
  return clk;
}

TEST(RccDriver, the_firmware_clock_setup_succeeds_at_16_mhz_with_a_1_khz_tick) {
  route_systick();
  auto r = fake::run_with<Board>(
      [] {
        // A stale SystemCoreClock: HAL_Init sets the tick up at 8 MHz, and the clock
        // configuration must both correct SystemCoreClock and set the tick up again.
        SystemCoreClock = 8'000'000;
        HAL_Init();
        fake::mark("load before " + std::to_string(SysTick->LOAD));
        // The order matters: without the PWR clock the voltage-scaling write below would be lost
        // and a clock-off event logged, which this test rules out at its end.
        __HAL_RCC_PWR_CLK_ENABLE();
        __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE1);
        RCC_OscInitTypeDef osc = firmware_osc();
        fake::mark("osc " + std::to_string(HAL_RCC_OscConfig(&osc)));
        RCC_ClkInitTypeDef clk = clocks(RCC_SYSCLK_DIV1, RCC_HCLK_DIV1, RCC_HCLK_DIV1);
        fake::mark("clk " + std::to_string(HAL_RCC_ClockConfig(&clk, kSystemFlashLatency)));
        fake::mark("core " + std::to_string(SystemCoreClock) + " sys " + std::to_string(HAL_RCC_GetSysClockFreq()) +
                   " hclk " + std::to_string(HAL_RCC_GetHCLKFreq()) + " pclk1 " +
                   std::to_string(HAL_RCC_GetPCLK1Freq()) + " pclk2 " + std::to_string(HAL_RCC_GetPCLK2Freq()));
        fake::mark("load after " + std::to_string(SysTick->LOAD));
        // HSITRIM is the five-bit field at bits 7:3 of CR.
        fake::mark("trim " + std::to_string((fake::read(kRcc + kRccCr) >> 3) & 0x1Fu));
        // The tick is read partway through a millisecond, so the wait of 100 ticks lasts between
        // 99 and 100 ms. The subtraction in the loop is unsigned and so stays right if the tick
        // wraps.
        const std::uint32_t t0 = HAL_GetTick();
        fake::mark("t0");
        while (HAL_GetTick() - t0 < 100) platform::idle_hint();
        fake::mark("t100");
      },
      sim::ms(200));
  // The exception table is global. It is emptied before the first ASSERT, which can leave the test
  // early and would otherwise let the handlers leak into later tests.
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  auto t = fake::trace(r);
  // Checked with ASSERT because the lines below index t[0] to t[5]. The other two of the eight
  // entries are the marks t0 and t100.
  ASSERT_EQ(t.size(), 8u);
  // SysTick counts LOAD + 1 cycles: 8 MHz / 1 kHz - 1 = 7999, from the stale SystemCoreClock.
  EXPECT_EQ(t[0], "load before 7999");
  EXPECT_EQ(t[1], "osc 0");  // HAL_OK
  EXPECT_EQ(t[2], "clk 0");
  EXPECT_EQ(t[3], "core 16000000 sys 16000000 hclk 16000000 pclk1 16000000 pclk2 16000000");
  EXPECT_EQ(t[4], "load after 15999");  // 16 MHz / 1 kHz - 1
  // 16 is the reset value of HSITRIM, so the oscillator setup must leave the calibration there.
  EXPECT_EQ(t[5], "trim 16");
  // 100 ticks of 1 ms, less the part of the first already gone.
  const sim::Cycle span = mark_cycle(r, "t100") - mark_cycle(r, "t0");
  EXPECT_GT(span, sim::ms(99));
  EXPECT_LE(span, sim::ms(100) + 100);
  // The message indexes element 0, which is fine because gtest evaluates it only on failure, when
  // the list is not empty.
  EXPECT_TRUE(r.of_type(sim::EventType::kRefused).empty()) << r.of_type(sim::EventType::kRefused)[0].to_json().dump();
  EXPECT_TRUE(r.of_type(sim::EventType::kClockOff).empty());
  // PLL none: the PLL is left alone.
  for (const auto& a : accesses(r)) {
    // rfind with position 0 can match only at the start of the string, so npos means that the
    // access is not a write to offset 0x04.
    EXPECT_EQ(a.rfind("RCC w 0x04", 0), std::string::npos) << "PLLCFGR written: " << a;
  }
}

TEST(RccDriver, an_hse_request_times_out_on_the_tick_and_the_hsi_keeps_running) {
  route_systick();
  auto r = fake::run_with<Board>(
      [] {
        HAL_Init();
        // Zero-initialised, so PLLState is RCC_PLL_NONE and the HSE is the one thing this call
        // asks for.
        RCC_OscInitTypeDef osc{};
        osc.OscillatorType = RCC_OSCILLATORTYPE_HSE;
        osc.HSEState = RCC_HSE_ON;
        fake::mark("start");
        const HAL_StatusTypeDef status = HAL_RCC_OscConfig(&osc);
        fake::mark("status " + std::to_string(status));
        fake::mark("sws " + std::to_string((fake::read(kRcc + kRccCfgr) >> 2) & 3u));
      },
      sim::ms(300));
  fake::on_exception = {};
  ASSERT_TRUE(r.ok()) << r.failure;
  const auto t = fake::trace(r);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1], "status 3");  // HAL_TIMEOUT
  EXPECT_EQ(t[2], "sws 0");     // still the HSI
  // HSE_STARTUP_TIMEOUT is 100 ms: the wait ends once more than 100 ticks have passed.
  const sim::Cycle waited = r.of_type(sim::EventType::kMark)[1].cycle - mark_cycle(r, "start");
  // The wait ends on the 101st tick after its start. As it starts partway through a tick, that
  // comes 100 to 101 ms later, and the upper bound leaves a further millisecond for the code
  // around it.
  EXPECT_GE(waited, sim::ms(100));
  EXPECT_LE(waited, sim::ms(102));
  // One refusal for the write that asks for the HSE. The polling of the ready flag during the wait
  // must add none.
  ASSERT_EQ(r.of_type(sim::EventType::kRefused).size(), 1u);
  EXPECT_EQ(r.of_type(sim::EventType::kRefused)[0].fields["model"], "RCC");
}

TEST(RccDriver, requests_the_running_clock_cannot_take_are_errors) {
  struct Case {
    std::uint32_t type, hsi;
    std::uint32_t pll_state;
    const char* why;
  };
  // Each row has one fault. The second names no oscillator, so the driver passes over those steps
  // and the error can come from the PLL state alone.
  const Case cases[] = {
      {RCC_OSCILLATORTYPE_HSI, RCC_HSI_OFF, RCC_PLL_NONE, "the HSI runs the system clock"},
      {RCC_OSCILLATORTYPE_NONE, 0, 7, "no such PLL state"},
  };
  for (const auto& c : cases) {
    auto r = fake::run_with<Board>(
        [c] {
          RCC_OscInitTypeDef osc{};
          osc.OscillatorType = c.type;
          osc.HSIState = c.hsi;
          osc.PLL.PLLState = c.pll_state;
          // The tick is not routed here and the run lasts 1 ms, so the error has to come from a
          // check up front. A driver that waited for a timeout would not reach this mark in time.
          fake::mark(std::to_string(HAL_RCC_OscConfig(&osc)));
          fake::mark(std::to_string(fake::read(kRcc + kRccCr) & 0x3u));  // HSION | HSIRDY
        },
        sim::ms(1));
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"1", "3"})) << c.why;  // HAL_ERROR; HSI on, ready
  }
  auto r = fake::run_with<Board>(
      [] {
        RCC_ClkInitTypeDef clk = clocks(RCC_SYSCLK_DIV1, RCC_HCLK_DIV1, RCC_HCLK_DIV1);
        // After reset the PLL is off, so its ready flag is clear and the driver must refuse before
        // it changes SW.
        clk.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
        fake::mark(std::to_string(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_0)));
      },
      sim::ms(1));
  EXPECT_EQ(fake::trace(r), std::vector<std::string>{"1"}) << "switch to a PLL that is not ready";
}

TEST(RccDriver, a_pll_wait_ends_even_while_the_tick_does_not_run) {
  auto r = fake::run_with<Board>(
      [] {
        // SysTick counts but does not interrupt: HAL_GetTick stays 0, yet time moves.
        SysTick->LOAD = 15999;
        SysTick->VAL = 0;
        // TICKINT is left out, which is what keeps the tick at 0. A wait bounded only by
        // HAL_GetTick would never end here.
        SysTick->CTRL = SysTick_CTRL_ENABLE | SysTick_CTRL_CLKSOURCE;
        RCC_OscInitTypeDef osc{};
        // A valid setting, so the status comes from the lock wait and not from a range check: 16
        // MHz / 16 * 336 = 336 MHz, divided by 4 for an 84 MHz system clock and by 7 for 48 MHz.
        osc.PLL = {RCC_PLL_ON, RCC_PLLSOURCE_HSI, 16, 336, RCC_PLLP_DIV4, 7};
        fake::mark(std::to_string(HAL_RCC_OscConfig(&osc)));
      },
      sim::seconds(100));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), std::vector<std::string>{"3"});  // HAL_TIMEOUT, not a hang
}

TEST(RccDriver, flash_latency_rises_before_the_clock_switch_and_falls_after_it) {
  struct Case {
    std::uint32_t before, after;
    bool latency_first;
  };
  const Case cases[] = {{0, 2, true}, {2, 0, false}};
  for (const auto& c : cases) {
    auto r = fake::run_with<Board>(
        [c] {
          HAL_Init();
          // Sets the starting latency. It is written before the mark "go", so the search below
          // does not take it for the driver's own write.
          FLASH->ACR = c.before;
          fake::mark("go");
          RCC_ClkInitTypeDef clk = clocks(RCC_SYSCLK_DIV1, RCC_HCLK_DIV1, RCC_HCLK_DIV1);
          fake::mark(std::to_string(HAL_RCC_ClockConfig(&clk, c.after)));
        },
        sim::ms(1));
    ASSERT_TRUE(r.ok()) << r.failure;
    int acr_write = -1, sw_write = -1, i = 0;
    const sim::Cycle go = mark_cycle(r, "go");
    for (const auto& e : r.probes("access")) {
      const std::string a = e.fields["what"];
      // i is the position among all accesses. The last ACR write is kept but the first CFGR write,
      // so for 0 -> 2 the latency must precede any CFGR change, and for 2 -> 0 it must follow the
      // first one.
      if (e.cycle > go && a.rfind("FLASH w 0x00", 0) == 0) acr_write = i;
      if (e.cycle > go && a.rfind("RCC w 0x08", 0) == 0 && sw_write < 0) sw_write = i;
      ++i;
    }
    // -1 stands for "not seen". Without these checks a missing write would still compare as
    // earlier than the other.
    ASSERT_GE(acr_write, 0);
    ASSERT_GE(sw_write, 0);
    EXPECT_EQ(acr_write < sw_write, c.latency_first) << c.before << " -> " << c.after;
    EXPECT_EQ(fake::trace(r).back(), "0");
  }
}

TEST(RccDriver, a_latency_the_flash_does_not_take_is_an_error) {
  auto r = fake::run_with<ClockBoard<StuckFlash>>(
      [] {
        RCC_ClkInitTypeDef clk = clocks(RCC_SYSCLK_DIV1, RCC_HCLK_DIV1, RCC_HCLK_DIV1);
        // FLASH_LATENCY_1, because the stub reads 0: the driver sees the mismatch only if it reads
        // ACR back after writing it.
        fake::mark(std::to_string(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_1)));
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), std::vector<std::string>{"1"});  // HAL_ERROR
}

TEST(RccDriver, the_prescalers_give_the_bus_frequencies_of_driver_and_model_alike) {
  struct Case {
    std::uint32_t ahb, apb1, apb2;
    std::uint32_t hclk, pclk1, pclk2, timer;  // Hz; timer: TIM1's kernel clock
  };
  // Timers on APB2 run at PCLK2 if its divider is 1 and at twice PCLK2 otherwise. Row one: 16 MHz
  // / 4 = 4 MHz, doubled to 8 MHz. Row two is undivided and stays at 16 MHz.
  const Case cases[] = {
      {RCC_SYSCLK_DIV1, RCC_HCLK_DIV2, RCC_HCLK_DIV4, 16'000'000, 8'000'000, 4'000'000, 8'000'000},
      {RCC_SYSCLK_DIV1, RCC_HCLK_DIV16, RCC_HCLK_DIV1, 16'000'000, 1'000'000, 16'000'000, 16'000'000},
      {RCC_SYSCLK_DIV2, RCC_HCLK_DIV1, RCC_HCLK_DIV2, 8'000'000, 8'000'000, 4'000'000, 8'000'000},
  };
  for (const auto& c : cases) {
    // Static, so both lambdas can use it without a capture. It points into the board of the
    // current run, is set by the setup callback before the firmware code uses it, and must not be
    // followed after the run.
    static Board* board = nullptr;
    auto r = fake::run_with<Board>(
        [c] {
          HAL_Init();
          RCC_ClkInitTypeDef clk = clocks(c.ahb, c.apb1, c.apb2);
          const HAL_StatusTypeDef status = HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_0);
          fake::mark(std::to_string(status) + " " + std::to_string(SystemCoreClock) + " " +
                     std::to_string(HAL_RCC_GetPCLK1Freq()) + " " + std::to_string(HAL_RCC_GetPCLK2Freq()));
          // The driver's figures above are computed from its own reading of the registers, these
          // by the model. Comparing both with the table catches an error that either side makes
          // alone.
          fake::mark(std::to_string(board->rcc.hclk_hz()) + " " + std::to_string(board->rcc.pclk1_hz()) + " " +
                     std::to_string(board->rcc.pclk2_hz()) + " " + std::to_string(board->rcc.apb2_timer_hz()));
          fake::mark("load " + std::to_string(SysTick->LOAD));
        },
        sim::ms(1), [](sim::Soc&, Board& b) { board = &b; });
    ASSERT_TRUE(r.ok()) << r.failure;
    const std::string hz = std::to_string(c.hclk) + " " + std::to_string(c.pclk1) + " " + std::to_string(c.pclk2);
    // The reload value must follow HCLK to keep a 1 kHz tick: 8,000,000 / 1000 - 1 = 7999 in the
    // last row, 15999 in the others.
    EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"0 " + hz, hz + " " + std::to_string(c.timer),
                                                        "load " + std::to_string(c.hclk / 1000 - 1)}));
  }
}

TEST(RccSteps, each_clock_enable_sets_its_bit_then_reads_it_back) {
  struct Case {
    // The enable steps are macros and have no address, so each is wrapped in a lambda without
    // captures, which converts to this pointer type.
    void (*step)();
    std::uint32_t offset, bit;
    const char* name;
  };
  // Enable bits of RM0090 7.3.10, 7.3.13, 7.3.14.
  const Case cases[] = {
      {[] { __HAL_RCC_GPIOA_CLK_ENABLE(); }, kRccAhb1enr, 1u << 0, "GPIOA"},
      {[] { __HAL_RCC_GPIOB_CLK_ENABLE(); }, kRccAhb1enr, 1u << 1, "GPIOB"},
      {[] { __HAL_RCC_GPIOD_CLK_ENABLE(); }, kRccAhb1enr, 1u << 3, "GPIOD"},
      {[] { __HAL_RCC_PWR_CLK_ENABLE(); }, kRccApb1enr, 1u << 28, "PWR"},
      {[] { __HAL_RCC_I2C1_CLK_ENABLE(); }, kRccApb1enr, 1u << 21, "I2C1"},
      {[] { __HAL_RCC_TIM1_CLK_ENABLE(); }, kRccApb2enr, 1u << 0, "TIM1"},
      {[] { __HAL_RCC_ADC1_CLK_ENABLE(); }, kRccApb2enr, 1u << 8, "ADC1"},
      {[] { __HAL_RCC_SYSCFG_CLK_ENABLE(); }, kRccApb2enr, 1u << 14, "SYSCFG"},
  };
  for (const auto& c : cases) {
    // A new run for each case, so the register starts from its reset value and bits set by an
    // earlier case cannot show up.
    auto r = fake::run_with<Board>([c] { c.step(); }, sim::ms(1));
    ASSERT_TRUE(r.ok()) << r.failure;
    const std::uint32_t before = c.offset == kRccAhb1enr ? 1u << 20 : 0u;  // CCMDATARAMEN is on at reset
    // The read, the write and the read-back in full. For GPIOB: read 0x00100000, write 0x00100002,
    // read 0x00100002. The read-back gives the clock time to start before the peripheral is first
    // used.
    char want[3][64];
    std::snprintf(want[0], 64, "RCC r 0x%02X 0x%08X", static_cast<unsigned>(c.offset), static_cast<unsigned>(before));
    std::snprintf(want[1], 64, "RCC w 0x%02X 0x%08X", static_cast<unsigned>(c.offset),
                  static_cast<unsigned>(before | c.bit));
    std::snprintf(want[2], 64, "RCC r 0x%02X 0x%08X", static_cast<unsigned>(c.offset),
                  static_cast<unsigned>(before | c.bit));
    EXPECT_EQ(accesses(r), (std::vector<std::string>{want[0], want[1], want[2]})) << c.name;
  }
}

TEST(RccSteps, voltage_scaling_needs_the_pwr_clock_and_reads_back) {
  auto r = fake::run_with<Board>(
      [] {
        __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE2);  // clock off: lost
        fake::mark("off");
        __HAL_RCC_PWR_CLK_ENABLE();
        // Scale 2 comes first and scale 1 second, so the VOS bit is seen both cleared and set.
        __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE2);
        fake::mark("vos " + std::to_string((fake::read(kPwr + kPwrCr) >> 14) & 1u));
        __HAL_PWR_VOLTAGESCALING_CONFIG(PWR_REGULATOR_VOLTAGE_SCALE1);
        fake::mark("vos " + std::to_string((fake::read(kPwr + kPwrCr) >> 14) & 1u));
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"off", "vos 0", "vos 1"}));  // VOS 1 = scale 1
  const auto off = r.of_type(sim::EventType::kClockOff);
  ASSERT_FALSE(off.empty());
  // Clock-off events may stem only from the first attempt. One later than the mark would mean that
  // the clock enable had not opened the gate.
  for (const auto& e : off) {
    EXPECT_EQ(e.fields["peripheral"], "PWR");
    EXPECT_LT(e.cycle, mark_cycle(r, "off"));
  }
  // After the step: the last PWR access is the read-back of CR.
  const auto a = accesses(r);
  std::vector<std::string> pwr;
  for (const auto& s : a) {
    // Ten characters are the name, the kind and the offset, as in "PWR r 0x00". The value is cut
    // off because only the kinds of access are compared.
    if (s.rfind("PWR", 0) == 0) pwr.push_back(s.substr(0, 10));
  }
  ASSERT_GE(pwr.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(pwr.begin(), pwr.begin() + 3)),
            (std::vector<std::string>{"PWR r 0x00", "PWR w 0x00", "PWR r 0x00"}));
}

// The models alone, through the bus.
struct Models {
  // The body runs after the members are built, so the board is mapped and its reset callback
  // registered before power-on. For that, log, soc and board must stay declared in this order.
  Models() { soc.power_on(); }
  sim::EventLog log;
  sim::Soc soc{log};
  Board board{soc};
  void write(std::uint32_t a, std::uint32_t v) { soc.bus().write(a, v); }
  std::uint32_t read(std::uint32_t a) { return soc.bus().read(a); }
};

TEST(RccModel, enable_registers_keep_only_the_bits_the_f405_has) {
  Models m;
  // With all ones written, the value read back is the mask of the bits that the model implements.
  m.write(kRcc + kRccAhb1enr, 0xFFFF'FFFFu);
  m.write(kRcc + kRccApb2enr, 0xFFFF'FFFFu);
  // AHB1ENR: GPIOA..I (8:0), CRC (12), BKPSRAM (18), CCMDATARAM (20), DMA1/2 (21, 22),
  // Ethernet MAC (28:25), OTG HS and ULPI (30, 29).
  EXPECT_EQ(m.read(kRcc + kRccAhb1enr), 0x7E74'11FFu);
  // APB2ENR: TIM1, TIM8 (1:0), USART1, USART6 (5:4), ADC1..3 (10:8), SDIO (11), SPI1 (12),
  // SYSCFG (14), TIM9..11 (18:16).
  EXPECT_EQ(m.read(kRcc + kRccApb2enr), 0x0007'5F33u);
}

TEST(RccModel, the_lsi_is_ready_once_on_and_rmvf_clears_the_reset_flags) {
  Models m;
  constexpr std::uint32_t kCsr = kRcc + 0x74;
  EXPECT_EQ(m.read(kCsr), 0x0E00'0000u) << "POR, PIN and BOR flags after power-on";
  // This writes 0 to the reset flags and they stay set: only RMVF clears them.
  m.write(kCsr, 1u);
  EXPECT_EQ(m.read(kCsr), 0x0E00'0003u) << "LSION, LSIRDY";
  // RMVF is bit 24. LSION is written along with it, or the same write would switch the LSI off.
  // RMVF itself does not read back as 1.
  m.write(kCsr, (1u << 24) | 1u);
  EXPECT_EQ(m.read(kCsr), 0x0000'0003u);
  m.write(kCsr, 0);
  EXPECT_EQ(m.read(kCsr), 0u);
}

TEST(RccModel, the_system_clock_stays_on_the_hsi_whatever_is_asked) {
  Models m;
  m.write(kRcc + kRccCr, 0);  // HSION cleared while the HSI runs the system clock
  EXPECT_EQ(m.read(kRcc + kRccCr) & 0x3u, 0x3u);
  m.write(kRcc + kRccCfgr, 2u);  // SW = PLL, which is off
  EXPECT_EQ((m.read(kRcc + kRccCfgr) >> 2) & 3u, 0u) << "SWS stays HSI";
  // One for each write above: the attempt to stop the HSI and the switch to the PLL.
  EXPECT_EQ(m.log.of_type(sim::EventType::kRefused).size(), 2u);
  EXPECT_EQ(m.read(kRcc + kRccPllcfgr), 0x2400'3010u) << "PLLCFGR reset value";
}

}  // namespace
