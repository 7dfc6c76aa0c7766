#include "Sim/chip/dwt.h"

namespace sim {

namespace {
// DWT_CTRL's writable bits: CYCCNTENA, POSTPRESET, POSTINIT, CYCTAP, SYNCTAP, PCSAMPLENA (12:0)
// and the event and trace enables EXCTRCENA .. CYCEVTENA (22:16); NUMCOMP and the NO* bits are
// read-only.
constexpr std::uint32_t kCtrlWritable = 0x007F'1FFFu;
constexpr std::uint32_t kMaskWritable = 0x1Fu;  // DWT_MASKn.MASK, bits 4:0
// DWT_FUNCTIONn: FUNCTION, EMITRANGE, DATAVMATCH, DATAVSIZE, DATAVADDR0/1; CYCMATCH (bit 7) on
// comparator 0 only. MATCHED (bit 24) is read-only and never set here.
constexpr std::uint32_t kFunctionWritable = 0x000F'FD2Fu, kCycMatch = 1u << 7;
constexpr std::uint32_t kPcsrNoSample = 0xFFFF'FFFFu;
constexpr std::uint32_t kCounterMask = 0xFFu;  // the event counters are 8 bits wide
}  // namespace

void Dwt::reset() {
  ctrl_ = kCtrlReset;
  trace_enabled_ = counting_ = false;
  count_ = 0;
  since_ = scheduler_.now();
  event_counts_.fill(0);
  comparators_.fill({});
}

std::uint32_t Dwt::cyccnt() const {
  // Modulo 2^32, as the 32-bit counter wraps.
  return counting_ ? count_ + static_cast<std::uint32_t>(scheduler_.now() - since_) : count_;
}

void Dwt::update_counting() {
  const bool on = trace_enabled_ && (ctrl_ & kCtrlCyccntEna) != 0;
  if (on == counting_) return;
  count_ = cyccnt();
  since_ = scheduler_.now();
  counting_ = on;
}

void Dwt::set_trace_enabled(bool on) {
  trace_enabled_ = on;
  update_counting();
}

std::uint32_t Dwt::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCtrl: return ctrl_;
    case kCyccnt: return cyccnt();
    case kCpicnt:
    case kExccnt:
    case kSleepcnt:
    case kLsucnt:
    case kFoldcnt: return event_counts_[(offset - kCpicnt) / 4];
    case kPcsr: return kPcsrNoSample;
    default: break;
  }
  if (offset >= kComp0 && offset < kComp0 + 16u * kComparators) {
    const Comparator& c = comparators_[(offset - kComp0) / 16];
    switch ((offset - kComp0) % 16) {
      case 0: return c.comp;
      case 4: return c.mask;
      case 8: return c.function;
      default: return 0;
    }
  }
  return 0;  // reserved, and the lock status: no software lock on this unit
}

void Dwt::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kCtrl:
      ctrl_ = kCtrlReset | (value & kCtrlWritable);
      update_counting();
      return;
    case kCyccnt:
      count_ = value;
      since_ = scheduler_.now();
      return;
    case kCpicnt:
    case kExccnt:
    case kSleepcnt:
    case kLsucnt:
    case kFoldcnt: event_counts_[(offset - kCpicnt) / 4] = value & kCounterMask; return;
    default: break;
  }
  if (offset >= kComp0 && offset < kComp0 + 16u * kComparators) {
    const std::size_t n = (offset - kComp0) / 16;
    Comparator& c = comparators_[n];
    switch ((offset - kComp0) % 16) {
      case 0: c.comp = value; return;
      case 4: c.mask = value & kMaskWritable; return;
      case 8: c.function = value & (kFunctionWritable | (n == 0 ? kCycMatch : 0u)); return;
      default: return;
    }
  }
  // PCSR and the reserved words are read-only.
}

}  // namespace sim
