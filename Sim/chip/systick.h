// SysTick timer of the Cortex-M4: a 24-bit down-counter of core cycles (or of HCLK/8 with
// CLKSOURCE clear). Reaching 0 sets COUNTFLAG and, with TICKINT, pends exception 15; the next
// count reloads LOAD, so the period is LOAD + 1 counts.
#pragma once

#include <cstdint>

#include "Sim/kernel/bus.h"
#include "Sim/chip/nvic.h"

namespace sim {

class SysTickTimer : public Peripheral {
 public:
  bool read_is_repeatable(std::uint32_t offset) const override { return offset != 0x8u; }  // VAL counts
  static constexpr std::uint32_t kBase = 0xE000E010u;
  static constexpr std::uint32_t kSize = 0x10u;
  static constexpr std::uint32_t kCtrlEnable = 1u << 0, kCtrlTickInt = 1u << 1, kCtrlClkSource = 1u << 2,
                                 kCtrlCountFlag = 1u << 16;
  // CALIB: reference clock present, TENMS = 10 ms of the HCLK/8 reference at 16 MHz.
  static constexpr std::uint32_t kCalib = 20'000u - 1u;

  SysTickTimer(Nvic& nvic, Scheduler& scheduler, EventLog& log)
      : nvic_(nvic), scheduler_(scheduler), log_(log), zero_(scheduler.add_timer(&SysTickTimer::zero_due, this)) {}
  void reset();

  std::uint32_t read(std::uint32_t offset) override;        // a read of CTRL clears COUNTFLAG
  std::uint32_t peek(std::uint32_t offset) const override;  // VAL at the current cycle
  void write(std::uint32_t offset, std::uint32_t value) override;

  bool running() const { return (ctrl_ & kCtrlEnable) != 0; }
  std::uint32_t reload() const { return load_; }

 private:
  std::uint32_t prescale() const { return (ctrl_ & kCtrlClkSource) ? 1u : 8u; }
  std::uint32_t current_value() const;
  void start_from(std::uint32_t value);  // counting resumes from `value` at the current cycle
  void stop(std::uint32_t value);        // the counter holds `value` until restarted
  void schedule_zero();
  void on_zero();
  static void zero_due(void* timer) { static_cast<SysTickTimer*>(timer)->on_zero(); }

  Nvic& nvic_;
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t ctrl_ = 0;
  std::uint32_t load_ = 0;
  std::uint32_t frozen_value_ = 0;  // VAL while stopped
  Cycle next_zero_ = 0;             // while running: the cycle at which the counter reaches 0
  Scheduler::TimerId zero_;         // armed for next_zero_ while running (with a reload)
};

}  // namespace sim
