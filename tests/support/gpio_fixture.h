// The GPIO part of the board for tests: RCC, ports A, B and D, SYSCFG and EXTI on the SoC's bus
// with their clock gates, the ports' edges wired to the EXTI, and the five buttons.
#pragma once

#include <array>
#include <cstdint>

#include "Sim/parts/buttons.h"
#include "Sim/chip/exti.h"
#include "Sim/chip/gpio.h"
#include "Sim/chip/rcc.h"
#include "Sim/chip/soc.h"
#include "Sim/chip/syscfg.h"

namespace gpio_test {

// Register addresses from RM0090 (memory map and register tables), independent of the models'
// own constants.
inline constexpr std::uint32_t kGpioA = 0x4002'0000u, kGpioB = 0x4002'0400u, kGpioD = 0x4002'0C00u;
// Offsets from a port's base: kGpioB + kOdr is 0x4002'0414.
inline constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kIdr = 0x10, kOdr = 0x14,
                               kBsrr = 0x18, kLckr = 0x1C, kAfrl = 0x20, kAfrh = 0x24;
inline constexpr std::uint32_t kSyscfgExticr4 = 0x4001'3800u + 0x14;
inline constexpr std::uint32_t kExti = 0x4001'3C00u;
inline constexpr std::uint32_t kImr = kExti + 0x00, kEmr = kExti + 0x04, kRtsr = kExti + 0x08, kFtsr = kExti + 0x0C,
                               kSwier = kExti + 0x10, kPr = kExti + 0x14;
inline constexpr std::uint32_t kRccAhb1enr = 0x4002'3800u + 0x30, kRccApb2enr = 0x4002'3800u + 0x44;
// The three GPIO bits belong in kRccAhb1enr, kSyscfgEn in kRccApb2enr.
inline constexpr std::uint32_t kGpioAen = 1u << 0, kGpioBen = 1u << 1, kGpioDen = 1u << 3, kSyscfgEn = 1u << 14;

// Must stay where it was constructed: the edge callbacks and the power-on action capture `this`,
// so a copy or move would leave them pointing at the old object. Construct it before power-on, so
// that its resets are registered by then.
struct GpioBoard {
  // Each button gets a seed of its own: the default of 1 gives BTN1 to BTN5 the seeds 1 to 5.
  explicit GpioBoard(sim::Soc& soc, std::uint32_t seed = 1)
      : rcc(soc.scheduler(), soc.log()),
        a('A', soc.scheduler(), soc.log()),
        b('B', soc.scheduler(), soc.log()),
        d('D', soc.scheduler(), soc.log()),
        syscfg(soc.scheduler(), soc.log()),
        exti(soc.nvic(), syscfg, soc.scheduler(), soc.log()),
        buttons{make_button(soc, sim::ButtonId::BTN1, seed), make_button(soc, sim::ButtonId::BTN2, seed + 1),
                make_button(soc, sim::ButtonId::BTN3, seed + 2), make_button(soc, sim::ButtonId::BTN4, seed + 3),
                make_button(soc, sim::ButtonId::BTN5, seed + 4)} {
    auto& bus = soc.bus();
    bus.map(sim::Rcc::kBase, sim::Rcc::kSize, "RCC", rcc);
    for (sim::GpioPort* port : {&a, &b, &d}) {
      bus.map(sim::GpioPort::base_of(port->name()), sim::GpioPort::kSize, std::string("GPIO") + port->name(), *port,
              rcc.ahb1_gate(sim::GpioPort::clock_bit(port->name())));
      // Pins with the same number on different ports share one EXTI line, so the port's letter
      // goes along with the pin.
      port->on_edge = [this](char p, int pin, bool level) { exti.pin_changed(p, pin, level); };
    }
    bus.map(sim::Syscfg::kBase, sim::Syscfg::kSize, "SYSCFG", syscfg, rcc.apb2_gate(sim::Syscfg::kClockBit));
    bus.map(sim::Exti::kBase, sim::Exti::kSize, "EXTI", exti);
    soc.on_power_on([this] {
      rcc.reset();
      a.reset();
      b.reset();
      d.reset();
      syscfg.reset();
      exti.reset();
      for (auto& button : buttons) button.reset();
    });
  }

  // Any name other than 'A' or 'B' gives port D.
  sim::GpioPort& port(char name) { return name == 'A' ? a : name == 'B' ? b : d; }
  // The id is the array index, so the initialisers of `buttons` must stay in ButtonId order.
  sim::Button& button(sim::ButtonId id) { return buttons[static_cast<std::size_t>(id)]; }

  // Members are constructed in declaration order: make_button calls port() while `buttons` is
  // being built, so the ports must come before it, just as syscfg must come before exti, which
  // takes it as an argument.
  sim::Rcc rcc;
  sim::GpioPort a, b, d;
  sim::Syscfg syscfg;
  sim::Exti exti;
  std::array<sim::Button, sim::kButtonCount> buttons;

 private:
  sim::Button make_button(sim::Soc& soc, sim::ButtonId id, std::uint32_t seed) {
    const sim::ButtonPin p = sim::button_pin(id);
    return sim::Button(p.name, port(p.port), p.pin, soc.scheduler(), soc.log(), seed);
  }
};

}  // namespace gpio_test
