// External interrupt/event controller of the STM32F405 (RM0090 section 12), lines 0 … 22; lines
// 0 … 15 come from the pins that SYSCFG selects (switching the selection is not an edge).
//
// A selected edge (RTSR rising, FTSR falling) on a line sets its pending bit only while the line
// is unmasked in IMR: in the controller's block diagram (RM0090 figure "External interrupt/event
// controller block diagram") the interrupt mask gates the edge before the pending request
// register, and SWIER is documented the same way. The NVIC line of a group (EXTI0 … EXTI4 on
// IRQ 6 … 10, EXTI9_5 on 23, EXTI15_10 on 40; lines 16 … 22 on their own IRQs) is asserted while
// any of its lines is pending and unmasked, until the pending bit is cleared by writing 1 to PR
// (or the line is masked). A line that becomes pending gives an "exti" event {"line": n, "kind":
// "pending", "cause": "rising" | "falling" | "software"}; a trigger on a line with EMR set gives
// one of kind "event" (the wake-up event, which nothing here consumes).
#pragma once

#include <cstdint>

#include "Sim/kernel/bus.h"

namespace sim {

class Nvic;
class Syscfg;

class Exti : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4001'3C00u;
  static constexpr std::uint32_t kSize = 0x400u;
  static constexpr int kLines = 23;
  static constexpr std::uint32_t kLineMask = (1u << kLines) - 1u;

  Exti(Nvic& nvic, const Syscfg& syscfg, Scheduler& scheduler, EventLog& log)
      : nvic_(nvic), syscfg_(syscfg), scheduler_(scheduler), log_(log) {}
  void reset();
  std::uint32_t read(std::uint32_t offset) override;  // no side effects: the peek
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // A pin changed level (from a GpioPort's on_edge).
  void pin_changed(char port, int pin, bool level);

  std::uint32_t pending() const { return pr_; }

 private:
  void trigger(std::uint32_t lines, const char* cause);
  void update_nvic_lines();

  Nvic& nvic_;
  const Syscfg& syscfg_;
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t imr_ = 0, emr_ = 0, rtsr_ = 0, ftsr_ = 0, swier_ = 0, pr_ = 0;
};

}  // namespace sim
