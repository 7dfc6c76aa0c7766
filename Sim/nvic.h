// Nested vectored interrupt controller of the Cortex-M4 (4 implemented priority bits, 82 device
// interrupts of the STM32F405), and the exception state that the SCB, the SysTick and the
// peripheral models feed. It decides which exception is taken; the CPU side carries it out.
//
// Exception numbers: 2 NMI, 3 HardFault, 4 MemManage, 5 BusFault, 6 UsageFault, 11 SVCall,
// 12 DebugMonitor, 14 PendSV, 15 SysTick, 16 + n device interrupt n.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "Sim/bus.h"

namespace sim {

class Scb;

class Nvic : public Peripheral {
 public:
  static constexpr int kIrqCount = 82;
  static constexpr int kExceptionCount = 16 + kIrqCount;
  static constexpr int kThreadPriority = 256;  // execution priority with nothing active
  static constexpr std::uint8_t kImplementedMask = 0xF0;  // 4 priority bits, the upper nibble

  static constexpr std::uint32_t kBase = 0xE000E100u;  // ISER0
  static constexpr std::uint32_t kSize = 0x400u;       // up to the end of the IPR block
  static constexpr std::uint32_t kStirAddress = 0xE000EF00u;

  Nvic(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}
  void attach(const Scb& scb) { scb_ = &scb; }
  void reset();

  // Register face: ISER, ICER, ISPR, ICPR, IABR, IPR (word access).
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  // STIR: software trigger of device interrupt `value & 0x1FF`.
  void trigger(std::uint32_t value);

  // Exception state face.
  void set_pending(int exception);
  void clear_pending(int exception);
  bool is_pending(int exception) const { return pending_[static_cast<std::size_t>(exception)]; }
  bool is_active(int exception) const { return active_[static_cast<std::size_t>(exception)]; }
  bool is_enabled_irq(int irq) const { return enabled_[static_cast<std::size_t>(irq)]; }
  // Level-sensitive request line of device interrupt `irq` (from a peripheral model). A rising
  // line pends the interrupt; a line still asserted when its handler returns pends it again.
  void set_line(int irq, bool asserted);
  bool line(int irq) const { return line_[static_cast<std::size_t>(irq)]; }

  // Raw priority byte of a configurable exception, or -3/-2/-1 for Reset/NMI/HardFault.
  int priority(int exception) const;
  // Group (preemption) priority under the grouping that AIRCR.PRIGROUP selects.
  int group_priority(int exception) const;
  int execution_priority() const;
  // The exception the processor takes now, if one is pending, enabled and preempts.
  std::optional<int> preempting() const;
  // Highest-priority pending and enabled exception, whether or not it preempts (ICSR.VECTPENDING).
  std::optional<int> highest_pending() const;

  void enter(int exception);  // pending -> active
  void leave(int exception);  // active -> inactive
  int current_exception() const { return stack_.empty() ? 0 : stack_.back(); }
  bool returning_to_base() const { return stack_.size() <= 1; }

 private:
  bool can_be_taken(int exception) const;

  [[maybe_unused]] Scheduler& scheduler_;
  [[maybe_unused]] EventLog& log_;
  const Scb* scb_ = nullptr;
  std::bitset<kExceptionCount> pending_;
  std::bitset<kExceptionCount> active_;
  std::bitset<kIrqCount> enabled_;
  std::bitset<kIrqCount> line_;
  std::array<std::uint8_t, kIrqCount> ipr_{};
  std::vector<int> stack_;  // entered exceptions, innermost last
};

// The STIR register as a bus model of its own (it lies apart from the other NVIC registers).
class NvicStir : public Peripheral {
 public:
  explicit NvicStir(Nvic& nvic) : nvic_(nvic) {}
  std::uint32_t read(std::uint32_t) override { return 0; }
  void write(std::uint32_t, std::uint32_t value) override { nvic_.trigger(value); }

 private:
  Nvic& nvic_;
};

}  // namespace sim
