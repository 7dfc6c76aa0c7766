#include "Sim/chip/debug_control.h"

namespace sim {

namespace {
constexpr std::uint32_t kDbgKey = 0xA05Fu;
// DHCSR's control bits: C_DEBUGEN, C_HALT, C_STEP, C_MASKINTS (3:0) and C_SNAPSTALL (5).
constexpr std::uint32_t kDhcsrControl = 0x2Fu;
// DEMCR's bits: VC_CORERESET (0), VC_MMERR .. VC_HARDERR (10:4), MON_EN .. MON_REQ (19:16), TRCENA (24).
constexpr std::uint32_t kDemcrWritable = 0x010F'07F1u;
}  // namespace

void DebugControl::reset() {
  dhcsr_ = dcrdr_ = demcr_ = 0;
  dwt_.set_trace_enabled(false);
}

std::uint32_t DebugControl::peek(std::uint32_t offset) const {
  switch (offset) {
    case kDhcsr: return dhcsr_;
    case kDcrdr: return dcrdr_;
    case kDemcr: return demcr_;
    default: return 0;  // DCRSR is write-only
  }
}

void DebugControl::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kDhcsr:
      if ((value >> 16) != kDbgKey) {
        log_.refused(scheduler_.now(), "CoreDebug", "DHCSR write without DBGKEY 0xA05F ignored");
        return;
      }
      dhcsr_ = value & kDhcsrControl;
      return;
    case kDcrsr: return;  // no register transfer: the GDB server reads and writes the core's registers
    case kDcrdr: dcrdr_ = value; return;
    case kDemcr:
      demcr_ = value & kDemcrWritable;
      dwt_.set_trace_enabled((demcr_ & kDemcrTrcena) != 0);
      return;
    default: return;
  }
}

}  // namespace sim
