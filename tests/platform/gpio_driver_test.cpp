// The GPIO driver (HAL_GPIO_*) run on the simulated SoC against the GPIO, SYSCFG and EXTI models.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "board_settings.h"
#include "fake_firmware.h"
#include "gpio_fixture.h"
#include "stm32f4xx_hal.h"

namespace {

using namespace gpio_test;

std::function<void(std::uint16_t)> g_hook;

}  // namespace

extern "C" void HAL_GPIO_EXTI_Callback(std::uint16_t GPIO_Pin) {
  if (g_hook) g_hook(GPIO_Pin);
}

namespace {

constexpr int kExti15_10Exception = 16 + 40;

std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// Marks "name=0x…" with the value of the register at `address`.
void mark_reg(const char* name, std::uint32_t address) {
  fake::mark(std::string(name) + "=" + hex(fake::read(address)));
}

std::map<std::string, std::string> marked_regs(const sim::RunResult& r) {
  std::map<std::string, std::string> out;
  for (const auto& label : fake::trace(r)) {
    const auto eq = label.find('=');
    if (eq != std::string::npos) out[label.substr(0, eq)] = label.substr(eq + 1);
  }
  return out;
}

void init_pins(GPIO_TypeDef* port, std::uint32_t pins, std::uint32_t mode, std::uint32_t pull,
               std::uint32_t speed = GPIO_SPEED_FREQ_LOW, std::uint32_t alternate = 0) {
  GPIO_InitTypeDef init{};
  init.Pin = pins;
  init.Mode = mode;
  init.Pull = pull;
  init.Speed = speed;
  init.Alternate = alternate;
  HAL_GPIO_Init(port, &init);
}

void init_pins(GPIO_TypeDef* port, GPIO_InitTypeDef init) { HAL_GPIO_Init(port, &init); }

// The pin set-up of the thermometer, with the firmware's settings: buttons, the sensor input, the
// display bus.
void board_pin_setup() {
  __HAL_RCC_GPIOA_CLK_ENABLE();
  __HAL_RCC_GPIOB_CLK_ENABLE();
  __HAL_RCC_GPIOD_CLK_ENABLE();
  init_pins(GPIOB, kButtonPinsPortB);
  init_pins(GPIOD, kButtonPinPortD);
  init_pins(GPIOA, kSensorPin);
  init_pins(GPIOB, kI2c1Pins);
}

TEST(GpioDriver, the_board_pin_setup_gives_the_registers_the_manual_gives) {
  auto r = fake::run_with<GpioBoard>(
      [] {
        board_pin_setup();
        mark_reg("A.MODER", kGpioA + kModer);
        mark_reg("A.OSPEEDR", kGpioA + kOspeedr);
        mark_reg("A.PUPDR", kGpioA + kPupdr);
        mark_reg("B.MODER", kGpioB + kModer);
        mark_reg("B.OTYPER", kGpioB + kOtyper);
        mark_reg("B.OSPEEDR", kGpioB + kOspeedr);
        mark_reg("B.PUPDR", kGpioB + kPupdr);
        mark_reg("B.AFRL", kGpioB + kAfrl);
        mark_reg("B.AFRH", kGpioB + kAfrh);
        mark_reg("D.MODER", kGpioD + kModer);
        mark_reg("D.PUPDR", kGpioD + kPupdr);
        mark_reg("EXTICR3", kSyscfgExticr4 - 4);
        mark_reg("EXTICR4", kSyscfgExticr4);
        mark_reg("IMR", kImr);
        mark_reg("EMR", kEmr);
        mark_reg("RTSR", kRtsr);
        mark_reg("FTSR", kFtsr);
        mark_reg("APB2ENR", kRccApb2enr);
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  // Expected words by hand from the RM0090 register layouts, on top of the reset values.
  const std::map<std::string, std::string> expected = {
      {"A.MODER", "0xA800000C"},    // debug pins AF; PA1 analogue (11 in bits 3:2)
      {"A.OSPEEDR", "0x0C000000"},  // reset value: no speed for an analogue pin
      {"A.PUPDR", "0x64000000"},    // reset value: PA1 no pull
      {"B.MODER", "0x0000A280"},    // PB3, PB4 reset AF; PB6, PB7 AF (bits 15:12 = 1010); PB12..15 input
      {"B.OTYPER", "0x000000C0"},   // PB6, PB7 open drain
      {"B.OSPEEDR", "0x0000F0C0"},  // PB3 reset; PB6, PB7 very high (bits 15:12 = 1111)
      {"B.PUPDR", "0x00005100"},    // PB4 reset; PB6, PB7 pull-up (bits 15:12 = 0101)
      {"B.AFRL", "0x44000000"},     // PB6, PB7 AF4
      {"B.AFRH", "0x00000000"},     // the buttons have no alternate function
      {"D.MODER", "0x00000000"},    // PD8 input
      {"D.PUPDR", "0x00000000"},   {"EXTICR3", "0x00000003"},  // line 8 from port D
      {"EXTICR4", "0x00001111"},                               // lines 12..15 from port B
      {"IMR", "0x0000F100"},       {"EMR", "0x00000000"},     {"RTSR", "0x0000F100"},
      {"FTSR", "0x00000000"},      {"APB2ENR", "0x00004000"},  // SYSCFGEN, switched on by the interrupt-mode set-up
  };
  EXPECT_EQ(marked_regs(r), expected);
  EXPECT_TRUE(r.of_type(sim::EventType::kClockOff).empty()) << "every register was written with its clock on";
  EXPECT_TRUE(r.of_type(sim::EventType::kRefused).empty());
}

TEST(GpioDriver, each_mode_sets_only_the_fields_it_owns) {
  constexpr std::uint32_t kPin = 9;  // PD9: MODER/OSPEEDR/PUPDR bits 19:18, AFRH bits 7:4
  struct Case {
    std::uint32_t mode;
    std::uint32_t moder, otyper, ospeedr, afrh;
    const char* why;
  };
  // Before: OSPEEDR field 01, AFRH field 7, OTYPER bit set. Init: pull-up, speed 11, AF5.
  const Case cases[] = {
      {GPIO_MODE_INPUT, 0, 1, 1, 7, "input: speed, type and AF untouched"},
      {GPIO_MODE_OUTPUT_PP, 1, 0, 3, 7, "output push-pull"},
      {GPIO_MODE_OUTPUT_OD, 1, 1, 3, 7, "output open drain"},
      {GPIO_MODE_AF_PP, 2, 0, 3, 5, "alternate push-pull"},
      {GPIO_MODE_AF_OD, 2, 1, 3, 5, "alternate open drain"},
      {GPIO_MODE_ANALOG, 3, 1, 1, 7, "analogue"},
      {GPIO_MODE_IT_FALLING, 0, 1, 1, 7, "interrupt: an input"},
  };
  for (const auto& c : cases) {
    auto r = fake::run_with<GpioBoard>(
        [c] {
          __HAL_RCC_GPIOD_CLK_ENABLE();
          fake::write(kGpioD + kOspeedr, 1u << (2 * kPin));
          fake::write(kGpioD + kOtyper, 1u << kPin);
          fake::write(kGpioD + kAfrh, 7u << 4);
          init_pins(GPIOD, 1u << kPin, c.mode, GPIO_PULLUP, GPIO_SPEED_FREQ_VERY_HIGH, 5);
          fake::mark(std::to_string((fake::read(kGpioD + kModer) >> (2 * kPin)) & 3u) + " " +
                     std::to_string((fake::read(kGpioD + kOtyper) >> kPin) & 1u) + " " +
                     std::to_string((fake::read(kGpioD + kOspeedr) >> (2 * kPin)) & 3u) + " " +
                     std::to_string((fake::read(kGpioD + kAfrh) >> 4) & 0xFu) + " " +
                     std::to_string((fake::read(kGpioD + kPupdr) >> (2 * kPin)) & 3u));
        },
        sim::ms(1));
    ASSERT_TRUE(r.ok()) << r.failure;
    const std::string want = std::to_string(c.moder) + " " + std::to_string(c.otyper) + " " +
                             std::to_string(c.ospeedr) + " " + std::to_string(c.afrh) + " 1";
    EXPECT_EQ(fake::trace(r), std::vector<std::string>{want}) << c.why;
  }
}

TEST(GpioDriver, exti_modes_select_exactly_their_edges_and_masks) {
  struct Case {
    std::uint32_t mode;
    std::uint32_t imr, emr, rtsr, ftsr;
  };
  const Case cases[] = {
      {GPIO_MODE_IT_RISING, 1, 0, 1, 0},
      {GPIO_MODE_IT_FALLING, 1, 0, 0, 1},
      {GPIO_MODE_IT_RISING_FALLING, 1, 0, 1, 1},
      {GPIO_MODE_EVT_RISING, 0, 1, 1, 0},
      {GPIO_MODE_EVT_FALLING, 0, 1, 0, 1},
      {GPIO_MODE_EVT_RISING_FALLING, 0, 1, 1, 1},
      {GPIO_MODE_INPUT, 1, 1, 1, 1},  // not an EXTI mode: the line is left as it was
  };
  for (const auto& c : cases) {
    auto run = fake::run_with<GpioBoard>(
        [c] {
          __HAL_RCC_GPIOB_CLK_ENABLE();
          // Line 14 and its neighbour 13 fully set beforehand.
          for (std::uint32_t reg : {kImr, kEmr, kRtsr, kFtsr}) fake::write(reg, 0x6000u);
          init_pins(GPIOB, GPIO_PIN_14, c.mode, GPIO_NOPULL);
          std::string bits;
          for (std::uint32_t reg : {kImr, kEmr, kRtsr, kFtsr}) {
            const std::uint32_t v = fake::read(reg);
            bits += std::to_string((v >> 14) & 1u) + std::to_string((v >> 13) & 1u) + " ";
          }
          fake::mark(bits);
        },
        sim::ms(1));
    ASSERT_TRUE(run.ok()) << run.failure;
    std::string want;
    for (std::uint32_t b : {c.imr, c.emr, c.rtsr, c.ftsr}) want += std::to_string(b) + "1 ";  // line 13 kept
    EXPECT_EQ(fake::trace(run), std::vector<std::string>{want}) << "mode " << hex(c.mode);
  }
}

// The EXTI15_10 handler of the firmware: the four button lines in this order.
void exti15_10_handler() {
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_12);
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_13);
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_14);
  HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_15);
}

void buttons_live() {
  board_pin_setup();
  HAL_NVIC_SetPriority(EXTI15_10_IRQn, 0, 0);
  HAL_NVIC_EnableIRQ(EXTI15_10_IRQn);
  fake::mark("ready");
}

TEST(GpioDriver, one_handler_run_serves_btn5_then_btn2_and_clears_each_before_its_hook) {
  fake::on_exception[kExti15_10Exception] = exti15_10_handler;
  g_hook = [](std::uint16_t pin) { fake::mark("hook " + hex(pin) + " PR " + hex(fake::read(kPr))); };
  auto r = fake::run_with<GpioBoard>(buttons_live, sim::ms(5), [](sim::Soc&, GpioBoard& board) {
    board.button(sim::ButtonId::BTN5).hold(sim::ms(1));
    board.button(sim::ButtonId::BTN2).hold(sim::ms(1));
  });
  fake::on_exception = {};
  g_hook = nullptr;
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"ready", "enter:56", "hook 0x00001000 PR 0x00008000",
                                                      "hook 0x00008000 PR 0x00000000", "exit:56"}));
}

TEST(GpioDriver, edges_while_pending_count_once_and_an_edge_during_the_hook_runs_it_again) {
  static GpioBoard* board = nullptr;
  static int hooks = 0;
  hooks = 0;
  fake::on_exception[kExti15_10Exception] = exti15_10_handler;
  g_hook = [](std::uint16_t pin) {
    fake::mark("hook " + hex(pin));
    if (++hooks == 1) {  // the contact bounces while the first hook runs
      board->b.drive(14, false);
      board->b.drive(14, true);
    }
  };
  auto r = fake::run_with<GpioBoard>(buttons_live, sim::ms(3), [](sim::Soc& soc, GpioBoard& b) {
    board = &b;
    // Three rising edges in one cycle, before the interrupt can be taken: one pending bit.
    soc.scheduler().at(sim::ms(1), [&b] {
      for (int i = 0; i < 3; ++i) {
        b.b.drive(14, true);
        b.b.drive(14, false);
      }
      b.b.drive(14, true);
    });
  });
  fake::on_exception = {};
  g_hook = nullptr;
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"ready", "enter:56", "hook 0x00004000", "exit:56", "enter:56",
                                                      "hook 0x00004000", "exit:56"}));
}

TEST(GpioDriver, the_handler_does_nothing_for_a_line_that_is_not_pending) {
  g_hook = [](std::uint16_t pin) { fake::mark("hook " + hex(pin)); };
  auto r = fake::run_with<GpioBoard>(
      [] {
        board_pin_setup();                 // the NVIC line stays disabled: the calls below run in thread mode
        fake::write(kSwier, GPIO_PIN_13);  // line 13 pending by software
        HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_12);
        HAL_GPIO_EXTI_IRQHandler(GPIO_PIN_13);
        mark_reg("PR", kPr);
      },
      sim::ms(1));
  g_hook = nullptr;
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r), (std::vector<std::string>{"hook 0x00002000", "PR=0x00000000"}));
}

// Waits in the program until virtual cycle `t` (a scheduled no-op stops the idle jump there).
void wait_until(sim::Cycle t) {
  sim::Soc& soc = *sim::Soc::current();
  soc.scheduler().at(t, [] {});
  while (soc.now() < t) fake::idle();
}

TEST(GpioDriver, read_pin_follows_the_button_and_only_its_press_interrupts) {
  fake::on_exception[kExti15_10Exception] = exti15_10_handler;
  g_hook = [](std::uint16_t pin) { fake::mark("hook " + hex(pin)); };
  auto r = fake::run_with<GpioBoard>(
      [] {
        buttons_live();
        for (sim::Cycle t : {sim::ms(1) - 100, sim::ms(2), sim::ms(4)}) {
          wait_until(t);
          fake::mark(HAL_GPIO_ReadPin(GPIOB, GPIO_PIN_14) == GPIO_PIN_SET ? "set" : "reset");
        }
      },
      sim::ms(5),
      [](sim::Soc&, GpioBoard& board) { board.button(sim::ButtonId::BTN3).press(sim::ms(1), sim::ms(2)); });
  fake::on_exception = {};
  g_hook = nullptr;
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r),
            (std::vector<std::string>{"ready", "reset", "enter:56", "hook 0x00004000", "exit:56", "set", "reset"}))
      << "the release (falling edge) raises nothing";
}

TEST(GpioDriver, write_and_toggle_change_only_the_named_pins) {
  auto r = fake::run_with<GpioBoard>(
      [] {
        __HAL_RCC_GPIOD_CLK_ENABLE();
        init_pins(GPIOD, GPIO_PIN_2 | GPIO_PIN_3, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
        HAL_GPIO_WritePin(GPIOD, GPIO_PIN_3, GPIO_PIN_SET);
        mark_reg("after set", kGpioD + kOdr);
        HAL_GPIO_TogglePin(GPIOD, GPIO_PIN_2 | GPIO_PIN_3);
        mark_reg("after toggle", kGpioD + kOdr);
        HAL_GPIO_WritePin(GPIOD, GPIO_PIN_2, GPIO_PIN_RESET);
        mark_reg("after reset", kGpioD + kOdr);
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(fake::trace(r),
            (std::vector<std::string>{"after set=0x00000008", "after toggle=0x00000004", "after reset=0x00000000"}));
}

TEST(GpioDriver, deinit_releases_the_pin_and_only_the_line_routed_from_its_port) {
  auto r = fake::run_with<GpioBoard>(
      [] {
        board_pin_setup();
        HAL_GPIO_DeInit(GPIOD, GPIO_PIN_14);  // line 14 belongs to port B: untouched
        mark_reg("IMR keeps 14", kImr);
        HAL_GPIO_DeInit(GPIOB, GPIO_PIN_14 | GPIO_PIN_7);
        mark_reg("B.MODER", kGpioB + kModer);
        mark_reg("B.AFRL", kGpioB + kAfrl);
        mark_reg("EXTICR4", kSyscfgExticr4);
        mark_reg("IMR", kImr);
        mark_reg("RTSR", kRtsr);
      },
      sim::ms(1));
  ASSERT_TRUE(r.ok()) << r.failure;
  const std::map<std::string, std::string> expected = {
      {"IMR keeps 14", "0x0000F100"}, {"B.MODER", "0x00002280"}, {"B.AFRL", "0x04000000"},
      {"EXTICR4", "0x00001011"},      {"IMR", "0x0000B100"},     {"RTSR", "0x0000B100"},
  };
  EXPECT_EQ(marked_regs(r), expected);
}

}  // namespace
