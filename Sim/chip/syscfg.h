// System configuration controller of the STM32F405 (RM0090 section 9): which port each EXTI line
// listens to, the memory remap, the Ethernet interface selection and the compensation cell.
#pragma once

#include <array>
#include <cstdint>

#include "Sim/kernel/bus.h"

namespace sim {

class Syscfg : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4001'3800u;
  static constexpr std::uint32_t kSize = 0x400u;
  static constexpr std::uint32_t kClockBit = 1u << 14;  // RCC APB2ENR.SYSCFGEN

  Syscfg(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}
  void reset();
  std::uint32_t read(std::uint32_t offset) override;  // no side effects: the peek
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Port ('A' … 'I') whose pin `line` drives EXTI line `line` (0 … 15).
  char exti_port(int line) const;

 private:
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t memrmp_ = 0, pmc_ = 0, cmpcr_ = 0;
  std::array<std::uint32_t, 4> exticr_{};
};

}  // namespace sim
