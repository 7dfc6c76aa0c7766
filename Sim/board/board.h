// The thermometer's board: the simulated STM32F405 (core, RCC/PWR/flash interface, GPIO A/B/D,
// SYSCFG, EXTI, TIM1, ADC1, I2C1) wired to the devices around it: five buttons, the thermistor
// divider on PA1 and the SSD1306 display module at 0x3C on I2C1. The board file only wires the
// models; each model owns its registers and timing.
//
// Each frame the display completes is one "frame" event with its RAM, glass and text. The board
// keeps the last frame's and makes them again only when the display's picture version moved
// (Ssd1306::picture_version): a frame that repeats the last costs a comparison.
//
// Control face for tests and the simulator program, in plain words:
//   board.sensor().set_celsius(21.7);
//   board.button(ButtonId::BTN3).press(sim::ms(1000), sim::ms(120), /*bounces=*/4);
//   board.display_nack(sim::ms(2000), sim::ms(500));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Sim/chip/adc.h"
#include "Sim/parts/buttons.h"
#include "Sim/kernel/events.h"
#include "Sim/chip/exti.h"
#include "Sim/chip/flash.h"
#include "Sim/chip/gpio.h"
#include "Sim/chip/i2c.h"
#include "Sim/chip/pwr.h"
#include "Sim/chip/rcc.h"
#include "Sim/parts/screen_reader.h"
#include "Sim/chip/soc.h"
#include "Sim/chip/syscfg.h"
#include "Sim/parts/ssd1306.h"
#include "Sim/parts/thermistor.h"
#include "Sim/chip/tim1.h"

namespace sim {

struct BoardConfig {
  SocConfig soc;
  std::uint32_t seed = 1;  // contact bounce and sensor noise
  // The font the firmware draws with (the board knows no font of its own). Given, each "frame"
  // event carries the text read off the glass (Sim/parts/screen_reader.h); left empty, it carries none.
  FontTable font;
};

class Board {
 public:
  explicit Board(EventLog& log, BoardConfig config = {});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Soc& soc();
  Scheduler& scheduler();
  EventLog& log();
  Cycle now() const;

  Rcc& rcc();
  GpioPort& gpio(char port);  // 'A', 'B' or 'D'
  Exti& exti();
  Tim1& tim1();
  Adc& adc();
  I2cMaster& i2c();

  Button& button(ButtonId id);
  Thermistor& sensor();
  Ssd1306& display();

  // Faults over spans of time.
  void display_nack(Cycle from, Cycle duration);  // the display acknowledges nothing
  void sda_low(Cycle from, Cycle duration);       // something holds the data line low
  void adc_timeout(Cycle at, int conversions);    // the next `conversions` from `at` never end

  // Power-on reset: every model, time 0, nothing scheduled. Schedule scenario actions after it.
  void power_on();
  RunOutcome run_until(Cycle end);

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace sim
