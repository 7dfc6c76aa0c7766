// A GPIO port of the STM32F405 (RM0090 section 8): mode, output type, speed, pull, alternate
// function, output data, and input data from the board. The board drives pins from outside
// (buttons, the sensor, the bus lines); every change of a pin's input level is a "pin" event and
// reaches the EXTI through on_edge.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "Sim/bus.h"

namespace sim {

class GpioPort : public Peripheral {
 public:
  static constexpr std::uint32_t kBaseA = 0x4002'0000u;
  static constexpr std::uint32_t kStride = 0x400u;
  static constexpr std::uint32_t base_of(char port) { return kBaseA + kStride * static_cast<std::uint32_t>(port - 'A'); }

  enum class Mode : std::uint8_t { kInput = 0, kOutput = 1, kAlternate = 2, kAnalog = 3 };
  enum class Pull : std::uint8_t { kNone = 0, kUp = 1, kDown = 2 };

  GpioPort(char name, Scheduler& scheduler, EventLog& log);
  void reset();

  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  char name() const { return name_; }

  // Board face. `drive(pin, level)` makes something outside the chip hold the pin at `level`;
  // `release(pin)` lets it go (the pin then follows its pull, or reads low when floating).
  void drive(int pin, bool level);
  void release(int pin);
  // The level the pin has now (what IDR shows, for an input; for an output, what it drives).
  bool level(int pin) const;

  Mode mode(int pin) const;
  Pull pull(int pin) const;
  bool open_drain(int pin) const;
  int alternate(int pin) const;
  std::uint32_t speed(int pin) const;

  // Every change of a pin's level: (port, pin, new level), at the current cycle.
  std::function<void(char port, int pin, bool level)> on_edge;

 private:
  void update_levels();

  char name_;
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t moder_ = 0, otyper_ = 0, ospeedr_ = 0, pupdr_ = 0, odr_ = 0, lckr_ = 0;
  std::array<std::uint32_t, 2> afr_{};
  std::array<std::optional<bool>, 16> driven_{};
  std::uint16_t levels_ = 0;
};

// System configuration controller (RM0090 section 9): which port each EXTI line listens to.
class Syscfg : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4001'3800u;
  static constexpr std::uint32_t kSize = 0x400u;

  Syscfg(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}
  void reset();
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Port ('A' …) whose pin `line` drives EXTI line `line` (0 … 15).
  char exti_port(int line) const;

 private:
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t memrmp_ = 0, pmc_ = 0, cmpcr_ = 0;
  std::array<std::uint32_t, 4> exticr_{};
};

// External interrupt controller (RM0090 section 12), lines 0 … 22; lines 0 … 15 come from the
// pins that SYSCFG selects. A pending, unmasked line raises its NVIC line (EXTI0 … EXTI4,
// EXTI9_5, EXTI15_10) until its pending bit is cleared by writing 1.
class Nvic;
class Exti : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4001'3C00u;
  static constexpr std::uint32_t kSize = 0x400u;

  Exti(Nvic& nvic, const Syscfg& syscfg, Scheduler& scheduler, EventLog& log)
      : nvic_(nvic), syscfg_(syscfg), scheduler_(scheduler), log_(log) {}
  void reset();
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // A pin changed level (from a GpioPort's on_edge).
  void pin_changed(char port, int pin, bool level);

  std::uint32_t pending() const { return pr_; }

 private:
  void update_nvic_lines();

  Nvic& nvic_;
  const Syscfg& syscfg_;
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t imr_ = 0, emr_ = 0, rtsr_ = 0, ftsr_ = 0, swier_ = 0, pr_ = 0;
};

}  // namespace sim
