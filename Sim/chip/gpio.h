// A GPIO port of the STM32F405 (RM0090 section 8): mode, output type, speed, pull, alternate
// function, output data, the configuration lock, and input data from the board. The board drives
// pins from outside (buttons, the sensor, the bus lines); every change of a pin's level is a "pin"
// event {"pin": "PB14", "level": 0|1} and reaches the EXTI (Sim/chip/exti.h) through on_edge.
//
// The level of a pin, in this order:
//   1. driven by the board (drive()): that level, whatever the port does. A board level against
//      a push-pull output, or high against an open-drain output that pulls low, is flagged.
//   2. output mode: push-pull gives the ODR bit; open drain pulls low for ODR 0 and lets go for 1.
//   3. alternate function: the peripheral's output (peripheral_output()), push-pull or open drain
//      as for an output; a peripheral that does not drive the pin lets it go.
//   4. a pin that nothing drives follows its pull: pull-up 1, pull-down 0, floating reads 0.
// In analogue mode the pull resistors and the input Schmitt trigger are off (RM0090 8.3.12): the
// pin is low unless the board drives it, and IDR reads 0 whatever the level.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Sim/kernel/bus.h"

namespace sim {

class GpioPort : public Peripheral {
 public:
  static constexpr std::uint32_t kBaseA = 0x4002'0000u;
  static constexpr std::uint32_t kStride = 0x400u;
  static constexpr std::uint32_t kSize = kStride;
  static constexpr std::uint32_t base_of(char port) {
    return kBaseA + kStride * static_cast<std::uint32_t>(port - 'A');
  }
  // The port's enable bit in RCC AHB1ENR (GPIOAEN is bit 0, GPIOBEN bit 1, ...).
  static constexpr std::uint32_t clock_bit(char port) { return 1u << static_cast<std::uint32_t>(port - 'A'); }

  enum class Mode : std::uint8_t { kInput = 0, kOutput = 1, kAlternate = 2, kAnalog = 3 };
  enum class Pull : std::uint8_t { kNone = 0, kUp = 1, kDown = 2 };

  // `name` is the port letter, 'A' … 'I'; the reset values of ports A and B carry the debug pins.
  GpioPort(char name, Scheduler& scheduler, EventLog& log);
  // Registers to their reset values. The board's drives and the peripherals' outputs stay (they
  // are not the port's state). Pins whose level changes by it give their events.
  void reset();

  std::uint32_t read(std::uint32_t offset) override;  // the read of LCKR that completes the lock locks
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  char name() const { return name_; }
  // "PB14" for pin 14 of port B.
  std::string pin_name(int pin) const;

  // Board face. `drive(pin, level)` makes something outside the chip hold the pin at `level`;
  // `release(pin)` lets it go. Pins 0 … 15.
  void drive(int pin, bool level);
  void release(int pin);
  // The output of the peripheral that owns the pin in alternate-function mode (empty: it does not
  // drive the pin).
  void peripheral_output(int pin, std::optional<bool> level);

  // The level the pin has now (see the rules above), and what IDR shows for it.
  bool level(int pin) const { return (levels_ >> pin) & 1u; }
  bool input(int pin) const { return (idr() >> pin) & 1u; }
  std::uint16_t idr() const;

  Mode mode(int pin) const { return static_cast<Mode>((moder_ >> (2 * pin)) & 0x3u); }
  Pull pull(int pin) const;
  bool open_drain(int pin) const { return (otyper_ >> pin) & 1u; }
  int alternate(int pin) const { return static_cast<int>((afr_[pin / 8] >> (4 * (pin % 8))) & 0xFu); }
  std::uint32_t speed(int pin) const { return (ospeedr_ >> (2 * pin)) & 0x3u; }
  // Changes whenever MODER, OTYPER or AFRL/AFRH may have changed (a write of one of them, reset),
  // so that a model that checks its pins' configuration at every step can keep the answer until
  // the count moves.
  std::uint64_t config_generation() const { return config_generation_; }
  // Pins whose configuration the lock sequence has frozen until the next reset (LCKR.LCKK set).
  std::uint16_t locked_pins() const { return lock_active_ ? lock_pins_ : 0; }

  // Every change of a pin's input (what IDR shows): (port, pin, new level), at the current
  // cycle. For every mode but analogue that is every change of the pin's level.
  std::function<void(char port, int pin, bool level)> on_edge;

 private:
  void update_levels();
  bool resolve(int pin, bool& contention) const;
  void write_lckr(std::uint32_t value);
  // `value` with the fields of locked pins kept from `old` (fields `width` bits wide per pin).
  std::uint32_t keep_locked(std::uint32_t old, std::uint32_t value, int width, int first_pin) const;

  char name_;
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t moder_ = 0, otyper_ = 0, ospeedr_ = 0, pupdr_ = 0, odr_ = 0;
  std::array<std::uint32_t, 2> afr_{};
  std::uint64_t config_generation_ = 1;
  std::array<std::optional<bool>, 16> driven_{};
  std::array<std::optional<bool>, 16> peripheral_{};
  std::uint16_t levels_ = 0;
  std::uint16_t inputs_ = 0;
  std::uint16_t contention_ = 0;
  // Lock sequence (RM0090 8.4.8): write LCKK=1, LCKK=0, LCKK=1 with the same LCK bits, then read.
  int lock_step_ = 0;
  std::uint16_t lock_pins_ = 0;
  bool lock_active_ = false;
};

}  // namespace sim
