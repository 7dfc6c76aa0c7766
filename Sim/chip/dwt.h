// Data watchpoint and trace unit of the Cortex-M4 (ARMv7-M ARM C1.8), at 0xE0001000: the cycle
// counter CYCCNT, the event counters, the PC sample register and four comparators.
//
// CYCCNT counts core cycles, the board's virtual time, while DWT_CTRL.CYCCNTENA and
// DEMCR.TRCENA are both set (the SoC maps the registers behind TRCENA as behind a clock gate,
// so that with TRCENA clear they read 0 and writes are ignored, as on a chip whose trace is
// disabled); it wraps at 2^32 and may be written at any time. The comparators, masks and
// functions hold what is written (within their implemented bits) and match nothing: a debugger's
// watchpoints are the core's own (Sim/cpu/image/debug.h). The event counters hold what is written and do
// not count. PCSR reads 0xFFFFFFFF, what the chip gives when no sample is available.
#pragma once

#include <array>
#include <cstdint>

#include "Sim/kernel/bus.h"
#include "Sim/chip/coresight.h"
#include "Sim/kernel/scheduler.h"

namespace sim {

class Dwt : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE0001000u;
  static constexpr std::uint32_t kSize = kComponentIdOffset;  // the registers; the IDs are mapped apart
  static constexpr int kComparators = 4;
  static constexpr std::uint32_t kCtrl = 0x00, kCyccnt = 0x04, kCpicnt = 0x08, kExccnt = 0x0C, kSleepcnt = 0x10,
                                 kLsucnt = 0x14, kFoldcnt = 0x18, kPcsr = 0x1C, kComp0 = 0x20;
  static constexpr std::uint32_t kCtrlCyccntEna = 1u << 0;
  // NUMCOMP = 4 in bits 31:28; NOTRCPKT, NOEXTTRIG, NOCYCCNT, NOPRFCNT (27:24) clear: all present.
  static constexpr std::uint32_t kCtrlReset = 4u << 28;
  static constexpr ComponentId kId{0x04'003B'B002u, 0xB105'E00Du};

  explicit Dwt(Scheduler& scheduler) : scheduler_(scheduler) {}
  void reset();

  std::uint32_t read(std::uint32_t offset) override { return Dwt::peek(offset); }  // no side effects
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  bool read_is_repeatable(std::uint32_t offset) const override { return offset != kCyccnt || !counting_; }

  // DEMCR.TRCENA, from the debug control block (Sim/chip/debug_control.h).
  void set_trace_enabled(bool on);
  std::uint32_t cyccnt() const;

 private:
  void update_counting();  // after a change of CYCCNTENA or TRCENA

  Scheduler& scheduler_;
  std::uint32_t ctrl_ = kCtrlReset;
  bool trace_enabled_ = false;
  bool counting_ = false;
  std::uint32_t count_ = 0;  // CYCCNT at `since_` (while counting) or now (while not)
  Cycle since_ = 0;
  std::array<std::uint32_t, 5> event_counts_{};  // CPICNT, EXCCNT, SLEEPCNT, LSUCNT, FOLDCNT
  struct Comparator {
    std::uint32_t comp = 0, mask = 0, function = 0;
  };
  std::array<Comparator, kComparators> comparators_{};
};

}  // namespace sim
