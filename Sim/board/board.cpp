/*
 * Builds the simulated board and joins its models together. The constructor creates the models in
 * Parts, maps their register blocks on the bus behind their RCC clock gates, and connects the
 * callbacks that carry pin edges, sensor input, display events and reset lines between them.
 * Firmware accesses then flow through the bus into a model, and what the display shows comes back
 * as events in the log. The accessors return references into Parts, so these are valid only while
 * the Board lives. The fault helpers put their actions on the scheduler, and power_on has to come
 * before them.
 */
#include "Sim/board/board.h"

#include <array>
#include <cstdio>
#include <string>

namespace sim {

namespace {
// RCC reset registers and the bits of the models on this board (RM0090 section 7.3).
constexpr std::uint32_t kAhb1rstr = 0x10, kApb1rstr = 0x20, kApb2rstr = 0x24;
constexpr std::uint32_t kApb1I2c1 = 1u << 21, kApb1Pwr = 1u << 28;
constexpr std::uint32_t kApb2Tim1 = 1u << 0, kApb2Adc = 1u << 8, kApb2Syscfg = 1u << 14;
constexpr std::uint32_t kAdc1Enable = 1u << 8;  // APB2ENR.ADC1EN

const char* setting_name(Ssd1306::Setting s) {
  switch (s) {
    case Ssd1306::Setting::DisplayOn: return "display-on";
    case Ssd1306::Setting::ChargePump: return "charge-pump";
    case Ssd1306::Setting::Contrast: return "contrast";
    case Ssd1306::Setting::Inverse: return "inverse";
    case Ssd1306::Setting::EntireDisplayOn: return "entire-display-on";
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return "unknown";
}
}  // namespace

// Members are constructed in declaration order, whatever the order of the initialiser list. The
// Soc has to stay first because the other models take its scheduler and NVIC, and the ports have
// to precede the buttons, whose construction calls port(). Destruction runs the other way, so the
// Soc goes last.
struct Board::Parts {
  Parts(EventLog& log, const BoardConfig& config)
      : soc(log, config.soc),
        rcc(soc.scheduler(), log),
        flash(soc.scheduler(), log),
        gpioa('A', soc.scheduler(), log),
        gpiob('B', soc.scheduler(), log),
        gpiod('D', soc.scheduler(), log),
        syscfg(soc.scheduler(), log),
        exti(soc.nvic(), syscfg, soc.scheduler(), log),
        tim1(soc.nvic(), rcc, soc.scheduler(), log),
        adc_common(soc.scheduler(), log),
        adc(soc.nvic(), rcc, adc_common, gpioa, soc.scheduler(), log),
        i2c(soc.nvic(), rcc, gpiob, soc.scheduler(), log),
        sensor(config.seed),
        buttons{make_button(ButtonId::BTN1, log, config.seed), make_button(ButtonId::BTN2, log, config.seed),
                make_button(ButtonId::BTN3, log, config.seed), make_button(ButtonId::BTN4, log, config.seed),
                make_button(ButtonId::BTN5, log, config.seed)} {}

  // Runs while Parts is still being constructed, so it may use only members declared before the
  // buttons. The offset gives each button its own bounce sequence, apart from the sensor, which
  // takes the plain seed: with seed 1, the id of value 2 gets 4.
  Button make_button(ButtonId id, EventLog& log, std::uint32_t seed) {
    const ButtonPin p = button_pin(id);
    return Button(p.name, port(p.port), p.pin, soc.scheduler(), log, seed + static_cast<std::uint32_t>(id) + 1u);
  }

  GpioPort& port(char name) {
    switch (name) {
      case 'A': return gpioa;
      case 'B': return gpiob;
      case 'D': return gpiod;
      default: break;
    }
    // A wrong port letter is a mistake in the calling program, and there is no port to return a
    // reference to, so the process stops here.
    std::fprintf(stderr, "board: there is no port %c on this board\n", name);
    std::abort();
  }

  Soc soc;
  Rcc rcc;
  Pwr pwr;
  FlashInterface flash;
  GpioPort gpioa, gpiob, gpiod;
  Syscfg syscfg;
  Exti exti;
  Tim1 tim1;
  AdcCommon adc_common;
  Adc adc;
  I2cMaster i2c;
  Ssd1306 display;
  Thermistor sensor;
  std::array<Button, kButtonCount> buttons;
  std::optional<ScreenReader> reader;  // with the configuration's font
  // The last frame's picture, kept while the display's picture version stays the same (the RAM
  // and the registers that shape the glass unchanged): a frame that repeats the last reuses them.
  std::uint64_t picture_version = 0;  // of the display when they were made; 0: none yet
  std::array<std::uint8_t, Ssd1306::kRamBytes> ram{};
  Ssd1306::Glass glass;            // of the last frame
  std::optional<ScreenText> text;  // read off it
};

Board::Board(EventLog& log, BoardConfig config) : parts_(std::make_unique<Parts>(log, config)) {
  Parts& p = *parts_;
  Bus& bus = p.soc.bus();
  // A table without rows means no font was configured: the reader stays empty and frame events
  // carry a null text pointer.
  if (config.font.rows != nullptr) p.reader.emplace(config.font);

  // RCC, FLASH and EXTI are mapped without a clock gate, so the bus admits their aligned accesses
  // at any time. RCC needs this, because firmware has to reach it to switch on the clocks of the
  // others.
  bus.map(Rcc::kBase, Rcc::kSize, "RCC", p.rcc);
  bus.map(FlashInterface::kBase, FlashInterface::kSize, "FLASH", p.flash);
  bus.map(Pwr::kBase, Pwr::kSize, "PWR", p.pwr, p.rcc.apb1_gate(kApb1Pwr));
  for (GpioPort* port : {&p.gpioa, &p.gpiob, &p.gpiod}) {
    const char name = port->name();
    bus.map(GpioPort::base_of(name), GpioPort::kSize, std::string("GPIO") + name, *port,
            p.rcc.ahb1_gate(GpioPort::clock_bit(name)));
    // The callback captures the Exti itself rather than the loop variable, which is gone when an
    // edge arrives. Parts sits on the heap and does not move, so the reference holds.
    port->on_edge = [&exti = p.exti](char port_name, int pin, bool level) { exti.pin_changed(port_name, pin, level); };
  }
  bus.map(Syscfg::kBase, Syscfg::kSize, "SYSCFG", p.syscfg, p.rcc.apb2_gate(Syscfg::kClockBit));
  bus.map(Exti::kBase, Exti::kSize, "EXTI", p.exti);
  bus.map(Tim1::kBase, Tim1::kSize, "TIM1", p.tim1, p.rcc.apb2_gate(Tim1::kClockEnable));
  bus.map(AdcCommon::kBase, AdcCommon::kSize, "ADC_COMMON", p.adc_common, p.rcc.apb2_gate(kAdc1Enable));
  bus.map(Adc::kBase, Adc::kSize, "ADC1", p.adc, p.rcc.apb2_gate(kAdc1Enable));
  bus.map(I2cMaster::kBase, I2cMaster::kSize, "I2C1", p.i2c, p.rcc.apb1_gate(kApb1I2c1));
  // Lets the common block answer a CSR read with the live status of ADC1.
  p.adc_common.attach(p.adc);

  // The thermistor divider on PA1 (ADC1 channel 1); the other channels are not connected.
  p.adc.input_count = [&p](int channel) -> std::optional<std::uint32_t> {
    // An empty result makes the converter ask input_volts instead, which gives 0 V for these
    // channels.
    if (channel != 1) return std::nullopt;
    return p.sensor.count_at(p.soc.now());
  };
  p.adc.input_volts = [&p](int channel) { return channel == 1 ? p.sensor.volts_at(p.soc.now()) : 0.0; };
  // Each conversion of the sensor carries its true temperature, unless a raw count stands in.
  p.adc.input_celsius = [&p](int channel) -> std::optional<double> {
    if (channel != 1 || p.sensor.raw_count()) return std::nullopt;
    return p.sensor.celsius_at(p.soc.now());
  };

  // What the bus and the converter have under way that their events will report later.
  log.set_unreported([&p] { return Unreported{p.i2c.unreported_since(), p.adc.converting_since()}; });

  // The display module on I2C1, its observations on the event stream.
  p.i2c.attach(p.display);
  // Each completed frame is one event, complete: its RAM, the glass and the text read off it.
  p.display.on_frame = [this](const Ssd1306& d) {
    EventLog& events = this->log();
    // Leaves before the kept picture is touched. Its version then stays behind, so the next frame
    // that is wanted still sees the difference and rebuilds it.
    if (!events.wants(EventType::kFrame)) return;
    Parts& parts = *parts_;
    // RAM, glass and text are replaced together under one version. Updating one of them outside
    // this block would let a frame event mix two pictures.
    if (parts.picture_version != d.picture_version()) {
      parts.picture_version = d.picture_version();
      parts.ram = d.ram();
      parts.glass = d.glass();
      if (parts.reader) parts.text = parts.reader->read(parts.glass);
    }
    // The event points at the glass and text kept in Parts, and a later frame with a new version
    // overwrites both.
    events.emit(now(), FrameEvent{parts.ram, &parts.glass, parts.reader ? &parts.text : nullptr});
  };
  p.display.on_state_change = [this](const Ssd1306& d, Ssd1306::Setting s) {
    // The switches are reported as 0 or 1, the contrast as its number.
    int value = 0;
    switch (s) {
      case Ssd1306::Setting::DisplayOn: value = d.display_on(); break;
      case Ssd1306::Setting::ChargePump: value = d.charge_pump_on(); break;
      case Ssd1306::Setting::Contrast: value = d.contrast(); break;
      case Ssd1306::Setting::Inverse: value = d.inverse(); break;
      case Ssd1306::Setting::EntireDisplayOn: value = d.entire_display_on(); break;
    }
    this->log().emit(now(), DisplayEvent{setting_name(s), value});
  };
  p.display.on_warning = [this](const Ssd1306&, const std::string& what) {
    this->log().refused(now(), "SSD1306", what);
  };

  // Peripheral reset lines of RCC.
  p.rcc.on_reset_line = [&p](std::uint32_t offset, std::uint32_t mask) {
    // One write can reset several peripherals, so each bit is tested on its own within its
    // register.
    if (offset == kAhb1rstr) {
      if (mask & GpioPort::clock_bit('A')) p.gpioa.reset();
      if (mask & GpioPort::clock_bit('B')) p.gpiob.reset();
      if (mask & GpioPort::clock_bit('D')) p.gpiod.reset();
    } else if (offset == kApb1rstr) {
      if (mask & kApb1I2c1) p.i2c.reset();
      if (mask & kApb1Pwr) p.pwr.reset();
    } else if (offset == kApb2rstr) {
      if (mask & kApb2Tim1) p.tim1.reset();
      // A single reset bit covers both the common block and ADC1, so the prescaler goes back to
      // its reset value along with the converter.
      if (mask & kApb2Adc) {
        p.adc_common.reset();
        p.adc.reset();
      }
      if (mask & kApb2Syscfg) p.syscfg.reset();
    }
  };

  // Unlike the RCC reset lines above, power-on also resets the parts outside the chip, the display
  // and the buttons. A new model with state of its own needs a line here, and one behind an RCC
  // reset bit needs a line there too.
  p.soc.on_power_on([&p] {
    p.rcc.reset();
    p.pwr.reset();
    p.flash.reset();
    p.gpioa.reset();
    p.gpiob.reset();
    p.gpiod.reset();
    p.syscfg.reset();
    p.exti.reset();
    p.tim1.reset();
    p.adc_common.reset();
    p.adc.reset();
    p.i2c.reset();
    p.display.reset();
    for (Button& b : p.buttons) b.reset();
  });
}

// The log's callback refers to Parts, and the log belongs to the caller and can outlive the board.
// It is cleared here, while parts_ still exists, because members are destroyed only after this
// body.
Board::~Board() { log().set_unreported({}); }

Soc& Board::soc() { return parts_->soc; }
Scheduler& Board::scheduler() { return parts_->soc.scheduler(); }
EventLog& Board::log() { return parts_->soc.log(); }
Cycle Board::now() const { return parts_->soc.now(); }
Rcc& Board::rcc() { return parts_->rcc; }
GpioPort& Board::gpio(char port) { return parts_->port(port); }
Exti& Board::exti() { return parts_->exti; }
Tim1& Board::tim1() { return parts_->tim1; }
Adc& Board::adc() { return parts_->adc; }
I2cMaster& Board::i2c() { return parts_->i2c; }
// The id is used as the index without a check, so the enumerators have to match the order in which
// Parts builds the buttons.
Button& Board::button(ButtonId id) { return parts_->buttons[static_cast<std::size_t>(id)]; }
Thermistor& Board::sensor() { return parts_->sensor; }
Ssd1306& Board::display() { return parts_->display; }

// The display is silent from `from` up to `from + duration`. Spans are not counted: with 0 to 500
// and 300 to 800, the first end makes it answer again at 500, so keep them apart.
void Board::display_nack(Cycle from, Cycle duration) {
  Ssd1306& d = parts_->display;
  scheduler().at(from, [&d] { d.set_responding(false); });
  scheduler().at(from + duration, [&d] { d.set_responding(true); });
}

// Works like display_nack, with the same rule for overlapping spans: a span from 100 lasting 50
// releases the line at 150.
void Board::sda_low(Cycle from, Cycle duration) {
  I2cMaster& bus = parts_->i2c;
  scheduler().at(from, [&bus] { bus.hold_sda_low(true); });
  scheduler().at(from + duration, [&bus] { bus.hold_sda_low(false); });
}

// The count is added when `at` arrives and used up as conversions start, so one already running
// then still ends. Calls add up: 2 and then 3 hang five conversions, however long those take to
// come.
void Board::adc_timeout(Cycle at, int conversions) {
  Adc& adc = parts_->adc;
  scheduler().at(at, [&adc, conversions] { adc.hang_next(conversions); });
}

void Board::power_on() { parts_->soc.power_on(); }
RunOutcome Board::run_until(Cycle end) { return parts_->soc.run_until(end); }

}  // namespace sim
