#include "Sim/chip/fpb.h"

namespace sim {

namespace {
constexpr std::uint32_t kCtrlEnable = 1u << 0, kCtrlKey = 1u << 1;
constexpr std::uint32_t kRemapWritable = 0x1FFF'FFE0u;  // REMAP, bits 28:5 (an address in SRAM)
// FP_COMPn: REPLACE (31:30, instruction comparators only), COMP (28:2), ENABLE (0).
constexpr std::uint32_t kCodeCompWritable = 0xDFFF'FFFDu, kLiteralCompWritable = 0x1FFF'FFFDu;
}  // namespace

void Fpb::reset() {
  enabled_ = false;
  remap_ = 0;
  comp_.fill(0);
}

std::uint32_t Fpb::peek(std::uint32_t offset) const {
  if (offset == kCtrl) return kCtrlReset | (enabled_ ? kCtrlEnable : 0u);
  if (offset == kRemap) return kRemapSupported | remap_;
  if (offset >= kComp0 && offset < kComp0 + 4u * comp_.size()) return comp_[(offset - kComp0) / 4];
  return 0;  // reserved, and the lock status: no software lock on this unit
}

void Fpb::write(std::uint32_t offset, std::uint32_t value) {
  if (offset == kCtrl) {
    if ((value & kCtrlKey) == 0) {
      log_.refused(scheduler_.now(), "FPB", "FP_CTRL write without KEY (bit 1) ignored");
      return;
    }
    enabled_ = (value & kCtrlEnable) != 0;
  } else if (offset == kRemap) {
    remap_ = value & kRemapWritable;
  } else if (offset >= kComp0 && offset < kComp0 + 4u * comp_.size()) {
    const std::size_t n = (offset - kComp0) / 4;
    comp_[n] = value & (n < kCodeComparators ? kCodeCompWritable : kLiteralCompWritable);
  }
}

}  // namespace sim
