// TIM1, the advanced-control timer of the STM32F405 (RM0090 section 14), as a time base:
// counter, prescaler and auto-reload with their shadow registers, the repetition counter, the
// update event at overflow (or underflow) and on UG, UDIS and URS, one-pulse mode, the status
// flags (rc_w0: writing 0 clears, writing 1 leaves) and the four interrupt lines, each a level
// that follows its flags and enables:
//   TIM1_BRK_TIM9 (24): BIF & BIE          TIM1_UP_TIM10 (25): UIF & UIE
//   TIM1_TRG_COM_TIM11 (26): TIF & TIE, or COMIF & COMIE
//   TIM1_CC (27): CCxIF & CCxIE for any channel x
// The capture/compare and break registers are storage; EGR's CCxG, COMG, TG and BG set their
// flags (CCxG captures CNT into an input channel's CCRx), and nothing else drives them: no
// compare matches, no trigger inputs, no outputs.
//
// Timing: the counter advances once every PSC + 1 cycles of the timer clock (RCC's APB2 timer
// clock, 16 MHz on this board, one timer clock per core cycle). The prescaler counter keeps its
// phase while the counter is stopped (CEN cleared); only UG and an update event restart it. The
// state is lazy: CNT and the prescaler phase are computed from the cycle of the last start, stop
// or register change, and the model schedules an action only for the next update event.
//
// Events: "tim" {"what": "start" | "stop" | "update", "cnt", "phase"} (phase in core cycles since
// the counter last advanced; an update also says "cause": "overflow" or "UG").
// Refused: slave modes other than the internal clock, centre-aligned counting, DMA requests, a
// timer clock other than the core clock, and a running up-counter left above ARR by a write of
// ARR or CNT (it then runs on to 0xFFFF and wraps to 0 without an update).
#pragma once

#include <cstdint>
#include <optional>

#include "Sim/kernel/bus.h"

namespace sim {

class Nvic;
class Rcc;

class Tim1 : public Peripheral {
 public:
  bool read_is_repeatable(std::uint32_t offset) const override { return offset != 0x24u; }  // CNT counts
  static constexpr std::uint32_t kBase = 0x4001'0000u;
  static constexpr std::uint32_t kSize = 0x400u;
  static constexpr std::uint32_t kClockEnable = 1u << 0;  // RCC_APB2ENR TIM1EN
  static constexpr std::uint32_t kResetLine = 1u << 0;    // RCC_APB2RSTR TIM1RST
  static constexpr int kIrqBreak = 24, kIrqUpdate = 25, kIrqTriggerCommutation = 26, kIrqCapture = 27;

  Tim1(Nvic& nvic, const Rcc& rcc, Scheduler& scheduler, EventLog& log)
      : nvic_(nvic), rcc_(rcc), scheduler_(scheduler), log_(log) {}
  // Register reset values; the interrupt lines fall and nothing stays scheduled.
  void reset();
  std::uint32_t read(std::uint32_t offset) override;
  std::uint32_t peek(std::uint32_t offset) const override;  // CNT at the current cycle
  void write(std::uint32_t offset, std::uint32_t value) override;

  // Test face (the state as the registers would show it now).
  bool running() const;           // CR1 CEN
  std::uint32_t counter() const;  // CNT
  std::uint32_t prescaler_shadow() const { return psc_shadow_; }
  std::uint32_t auto_reload_shadow() const { return arr_shadow_; }
  std::uint32_t status() const { return sr_; }  // SR
  std::optional<Cycle> next_update() const;     // cycle of the next update event, if one is due

 private:
  struct Position {
    std::uint32_t cnt = 0;
    Cycle phase = 0;
    std::uint64_t wraps = 0;  // overflows or underflows since the anchor
  };
  enum class Cause { kOverflow, kUg };

  bool counting() const;
  bool counting_down() const;
  Cycle cycles_per_count() const;
  Position position_at(Cycle t) const;
  void sync();
  void reschedule();
  void on_update_due();
  void update_event(Cause cause);
  void set_running(bool on);
  void sample_clock();
  void update_lines();
  void emit(const char* what, const char* cause = nullptr);
  void write_cr1(std::uint32_t value);
  void write_egr(std::uint32_t value);
  bool channel_is_input(int channel) const;

  Nvic& nvic_;
  const Rcc& rcc_;
  Scheduler& scheduler_;
  EventLog& log_;

  std::uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0;
  std::uint32_t ccmr1_ = 0, ccmr2_ = 0, ccer_ = 0, bdtr_ = 0, dcr_ = 0;
  std::uint32_t ccr_[4] = {};
  std::uint32_t psc_ = 0, arr_ = 0xFFFF, rcr_ = 0;                // preload registers
  std::uint32_t psc_shadow_ = 0, arr_shadow_ = 0xFFFF, rep_ = 0;  // active values
  // Lazy counter: at cycle anchor_ the counter held cnt_, phase_ core cycles after its last
  // advance; while counting it moves on from there.
  std::uint32_t cnt_ = 0;
  Cycle phase_ = 0;
  Cycle anchor_ = 0;
  Cycle cycles_per_timer_clock_ = 1;
  std::optional<Scheduler::Id> update_;
  std::uint64_t generation_ = 0;  // bumped by reset(): voids an update scheduled before it
};

}  // namespace sim
