// TIM1, the advanced-control timer (RM0090 section 14), as a time base: counter, prescaler and
// auto-reload with their shadow registers, the update event at overflow and on UG, the update
// flag (cleared by writing 0) and the update interrupt on TIM1_UP_TIM10 (IRQ 25). The prescaler
// counter keeps its phase while the timer is stopped.
#pragma once

#include <cstdint>
#include <optional>

#include "Sim/bus.h"

namespace sim {

class Nvic;
class Rcc;

class Tim1 : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0x4001'0000u;
  static constexpr std::uint32_t kSize = 0x400u;

  Tim1(Nvic& nvic, const Rcc& rcc, Scheduler& scheduler, EventLog& log)
      : nvic_(nvic), rcc_(rcc), scheduler_(scheduler), log_(log) {}
  void reset();
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  bool running() const;

 private:
  Nvic& nvic_;
  const Rcc& rcc_;
  Scheduler& scheduler_;
  EventLog& log_;
};

}  // namespace sim
