// Nested vectored interrupt controller of the Cortex-M4 (4 implemented priority bits, 82 device
// interrupts of the STM32F405), and the exception state that the SCB, the SysTick and the
// peripheral models feed. It decides which exception is taken; the CPU side carries it out.
//
// Exception numbers: 2 NMI, 3 HardFault, 4 MemManage, 5 BusFault, 6 UsageFault, 11 SVCall,
// 12 DebugMonitor, 14 PendSV, 15 SysTick, 16 + n device interrupt n.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Sim/kernel/bus.h"

namespace sim {

class Scb;

// A set of exception numbers 0..127, one bit each.
class ExceptionSet {
 public:
  bool test(int e) const { return (words_[index(e)] >> (e & 63) & 1u) != 0; }
  void set(int e) { words_[index(e)] |= bit(e); }
  void reset(int e) { words_[index(e)] &= ~bit(e); }
  void assign(int e, bool on) { on ? set(e) : reset(e); }
  void clear() { words_ = {}; }
  bool any() const { return (words_[0] | words_[1]) != 0; }
  ExceptionSet operator&(const ExceptionSet& o) const {
    ExceptionSet r;
    r.words_ = {words_[0] & o.words_[0], words_[1] & o.words_[1]};
    return r;
  }
  // Calls f(e) for every member, lowest number first.
  template <typename F>
  void for_each(F f) const {
    for (std::size_t w = 0; w < 2; ++w) {
      for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        f(static_cast<int>(w * 64) + std::countr_zero(bits));
      }
    }
  }

 private:
  static std::size_t index(int e) { return static_cast<std::size_t>(e) >> 6; }
  static std::uint64_t bit(int e) { return std::uint64_t{1} << (e & 63); }
  std::array<std::uint64_t, 2> words_{};
};

// Hot path: the decision (preempting(), highest_pending()) is kept up to date whenever what it
// depends on changes (pending, enabled and active state, priorities, PRIGROUP, the fault enables),
// so that asking costs a load and a test. Each exception's priority and group priority, and the
// set of exceptions that may be taken (enabled interrupts, system exceptions, the enabled faults),
// are kept too, recomputed when IPR, the SCB's priorities, PRIGROUP, SHCSR or the enables change;
// so a decision looks at the pending ones only. Nothing here allocates after construction.
class Nvic : public Peripheral {
 public:
  static constexpr int kIrqCount = 82;
  static constexpr int kExceptionCount = 16 + kIrqCount;
  static constexpr int kThreadPriority = 256;             // execution priority with nothing active
  static constexpr std::uint8_t kImplementedMask = 0xF0;  // 4 priority bits, the upper nibble

  static constexpr std::uint32_t kBase = 0xE000E100u;  // ISER0
  static constexpr std::uint32_t kSize = 0x400u;       // up to the end of the IPR block
  static constexpr std::uint32_t kStirAddress = 0xE000EF00u;

  Nvic();
  void attach(const Scb& scb);
  void reset();

  // Register face: ISER, ICER, ISPR, ICPR, IABR, IPR (word access).
  std::uint32_t read(std::uint32_t offset) override;  // no side effects: the peek
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  // STIR: software trigger of device interrupt `value & 0x1FF`.
  void trigger(std::uint32_t value);

  // Exception state face.
  void set_pending(int exception);
  void clear_pending(int exception);
  bool is_pending(int exception) const { return pending_.test(exception); }
  bool is_active(int exception) const { return active_.test(exception); }
  bool is_enabled_irq(int irq) const { return enabled_.test(16 + irq); }
  // Level-sensitive request line of device interrupt `irq` (from a peripheral model). A rising
  // line pends the interrupt; a line still asserted when its handler returns pends it again.
  void set_line(int irq, bool asserted);
  bool line(int irq) const { return line_.test(16 + irq); }
  // The SCB calls this after a change of the system handler priorities, of AIRCR.PRIGROUP or of
  // the fault enables in SHCSR: they take part in the decision.
  void system_control_changed() {
    update_priorities();
    update_takeable();
    decide();
  }

  // Raw priority byte of a configurable exception, or -3/-2/-1 for Reset/NMI/HardFault.
  int priority(int exception) const { return priority_[static_cast<std::size_t>(exception)]; }
  // Group (preemption) priority under the grouping that AIRCR.PRIGROUP selects.
  int group_priority(int exception) const { return group_[static_cast<std::size_t>(exception)]; }
  // The group priority of `priority` under PRIGROUP (the fixed negative priorities are their own):
  // the bits above the subpriority's, of the implemented eight.
  static int group_of(int priority, unsigned prigroup) {
    if (priority < 0) return priority;
    const int sub_mask = (1 << (std::min(prigroup, 7u) + 1u)) - 1;
    return priority & ~sub_mask & 0xFF;
  }
  int execution_priority() const;
  // The exception the processor takes now, if one is pending, enabled and preempts.
  std::optional<int> preempting() const {
    if (preempting_ < 0) return std::nullopt;
    return preempting_;
  }
  // Whether an exception is to be taken now (the one test of the CPU side's hot path).
  bool anything_to_take() const { return preempting_ >= 0; }
  // Highest-priority pending and enabled exception, whether or not it preempts (ICSR.VECTPENDING).
  std::optional<int> highest_pending() const {
    if (highest_ < 0) return std::nullopt;
    return highest_;
  }

  void enter(int exception);  // pending -> active
  void leave(int exception);  // active -> inactive
  int current_exception() const { return stack_.empty() ? 0 : stack_.back(); }
  bool returning_to_base() const { return stack_.size() <= 1; }

 private:
  // Recomputes the highest pending enabled exception and whether it preempts. Called after every
  // change of their inputs.
  void decide();
  // The kept priorities (from IPR, the SCB's SHPR and PRIGROUP) and the set that may be taken
  // (enabled_, the SCB's fault enables).
  void update_priorities();
  void update_takeable();
  int raw_priority(int exception) const;

  const Scb* scb_ = nullptr;
  ExceptionSet pending_;
  ExceptionSet active_;
  ExceptionSet enabled_;  // device interrupts, at their exception numbers (16 + irq)
  ExceptionSet line_;     // likewise
  std::array<std::uint8_t, kIrqCount> ipr_{};
  std::array<std::int16_t, kExceptionCount> priority_{};  // priority() of each exception
  std::array<std::int16_t, kExceptionCount> group_{};     // group_priority() of each exception
  ExceptionSet takeable_;   // enabled interrupts, system exceptions but the disabled faults
  std::vector<int> stack_;  // entered exceptions, innermost last (capacity for all, reserved)
  int highest_ = -1;        // highest_pending(), or -1
  int preempting_ = -1;     // preempting(), or -1
};

// The STIR register as a bus model of its own (it lies apart from the other NVIC registers).
class NvicStir : public Peripheral {
 public:
  explicit NvicStir(Nvic& nvic) : nvic_(nvic) {}
  std::uint32_t read(std::uint32_t) override { return 0; }  // write-only
  std::uint32_t peek(std::uint32_t) const override { return 0; }
  void write(std::uint32_t, std::uint32_t value) override { nvic_.trigger(value); }

 private:
  Nvic& nvic_;
};

}  // namespace sim
