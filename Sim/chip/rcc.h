// Reset and clock control of the STM32F405 (RM0090 section 7): the peripherals' clock gates and
// reset lines, and the clock tree. The board runs from the HSI at 16 MHz: virtual time counts HCLK cycles, and the
// models derive their own clocks (PCLK1, PCLK2, the APB2 timer clock) from the prescalers set here.
#pragma once

#include <cstdint>
#include <functional>

#include "Sim/kernel/bus.h"

namespace sim {

class Rcc : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4002'3800u;
  static constexpr std::uint32_t kSize = 0x400u;

  Rcc(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}
  void reset();

  std::uint32_t read(std::uint32_t offset) override;  // no side effects: the peek
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Clock gates for the bus, which it reads directly: the enable register word of AHB1ENR /
  // APB1ENR / APB2ENR and the mask of the enable bits.
  ClockGate ahb1_gate(std::uint32_t mask) const { return {&ahb1enr_, mask}; }
  ClockGate apb1_gate(std::uint32_t mask) const { return {&apb1enr_, mask}; }
  ClockGate apb2_gate(std::uint32_t mask) const { return {&apb2enr_, mask}; }

  // Frequencies in Hz of the clock tree as configured now. They depend on CFGR alone (the
  // source that SWS reports and the prescalers) and are kept in members, recomputed whenever CFGR
  // changes (a write of CFGR, reset), so that a model asking for its clock at every step costs a load.
  std::uint32_t sysclk_hz() const { return clocks_.sysclk; }
  std::uint32_t hclk_hz() const { return clocks_.hclk; }
  std::uint32_t pclk1_hz() const { return clocks_.pclk1; }
  std::uint32_t pclk2_hz() const { return clocks_.pclk2; }
  // TIM1's kernel clock: PCLK2, doubled when the APB2 prescaler is not 1.
  std::uint32_t apb2_timer_hz() const { return clocks_.apb2_timer; }

  // Called when a bit of a peripheral reset register rises: the register's offset (0x10 AHB1RSTR,
  // 0x20 APB1RSTR, 0x24 APB2RSTR, ...) and the bits that rose. The board resets those models.
  std::function<void(std::uint32_t offset, std::uint32_t mask)> on_reset_line;

 private:
  struct Clocks {
    std::uint32_t sysclk, hclk, pclk1, pclk2, apb2_timer;
  };
  static Clocks clocks_of(std::uint32_t cfgr);
  void set_cfgr(std::uint32_t cfgr) {
    cfgr_ = cfgr;
    clocks_ = clocks_of(cfgr);
  }

  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t cr_ = 0, pllcfgr_ = 0, cfgr_ = 0, cir_ = 0;
  Clocks clocks_ = clocks_of(0);  // of cfgr_
  std::uint32_t ahb1rstr_ = 0, ahb2rstr_ = 0, apb1rstr_ = 0, apb2rstr_ = 0;
  std::uint32_t ahb1enr_ = 0, ahb2enr_ = 0, ahb3enr_ = 0, apb1enr_ = 0, apb2enr_ = 0;
  std::uint32_t bdcr_ = 0, csr_ = 0;
};

}  // namespace sim
