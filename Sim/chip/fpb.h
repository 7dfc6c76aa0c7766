// Flash patch and breakpoint unit of the Cortex-M4 (ARMv7-M ARM C1.11), at 0xE0002000: FP_CTRL
// (six instruction comparators, two literal ones), FP_REMAP and FP_COMP0..7.
//
// The registers read and take writes as the chip's: FP_CTRL takes a write only with KEY (bit 1)
// set (otherwise a "refused" event), FP_REMAP says remapping is supported. The comparators hold
// what is written and neither break nor patch: a debugger's hardware breakpoints are the core's
// own (Sim/cpu/image/debug.h), as many as these comparators.
#pragma once

#include <array>
#include <cstdint>

#include "Sim/kernel/bus.h"
#include "Sim/chip/coresight.h"
#include "Sim/kernel/events.h"
#include "Sim/kernel/scheduler.h"

namespace sim {

class Fpb : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE0002000u;
  static constexpr std::uint32_t kSize = kComponentIdOffset;  // the registers; the IDs are mapped apart
  static constexpr std::uint32_t kCtrl = 0x00, kRemap = 0x04, kComp0 = 0x08;
  static constexpr int kCodeComparators = 6, kLiteralComparators = 2;
  // FP_CTRL: NUM_CODE (bits 14:12 and 7:4) = 6, NUM_LIT (bits 11:8) = 2, REV 0, ENABLE clear.
  static constexpr std::uint32_t kCtrlReset = (kLiteralComparators << 8) | (kCodeComparators << 4);
  static constexpr std::uint32_t kRemapSupported = 1u << 29;  // FP_REMAP.RMPSPT
  static constexpr ComponentId kId{0x04'002B'B003u, 0xB105'E00Du};

  Fpb(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}
  void reset();

  std::uint32_t read(std::uint32_t offset) override { return Fpb::peek(offset); }  // no side effects
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

 private:
  Scheduler& scheduler_;
  EventLog& log_;
  bool enabled_ = false;
  std::uint32_t remap_ = 0;
  std::array<std::uint32_t, kCodeComparators + kLiteralComparators> comp_{};
};

}  // namespace sim
