/*
 * Register face of the system control block, where a read has no side effects and a write keeps
 * only the bits modelled here. ICSR and the active bits of SHCSR are built from the NVIC's state
 * at each peek; the other registers come from members or constants. Writes that change priorities,
 * grouping or handler enables store the member first and then call system_control_changed on the
 * NVIC. system_priority and fault_enabled answer from those same members.
 */
#include "Sim/chip/scb.h"

#include <utility>

namespace sim {

namespace {
constexpr std::uint32_t kCpuidOff = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kScr = 0x10, kCcr = 0x14,
                        kShpr1 = 0x18, kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28, kHfsr = 0x2C, kMmfar = 0x34,
                        kBfar = 0x38, kCpacr = 0x88;

constexpr std::uint32_t kIcsrNmiPendSet = 1u << 31, kIcsrPendSvSet = 1u << 28, kIcsrPendSvClr = 1u << 27,
                        kIcsrPendStSet = 1u << 26, kIcsrPendStClr = 1u << 25, kIcsrIsrPending = 1u << 22,
                        kIcsrRetToBase = 1u << 11;
// Reads return a different key from the one a write needs, so writing a read value back with its
// upper half unchanged is refused.
constexpr std::uint32_t kAircrVectKey = 0x05FAu, kAircrVectKeyStat = 0xFA05u;
constexpr std::uint32_t kAircrSysResetReq = 1u << 2;
constexpr std::uint32_t kVtorMask = 0x3FFF'FE00u;  // TBLOFF, bits 29:9
// The low half takes in the active bits too: a write stores them, but peek masks them off and
// shows the NVIC's state instead.
constexpr std::uint32_t kShcsrWritable = 0x0007'0000u | 0x0000'FD8Bu;
// SHCSR's active bits, each with its exception: they read the NVIC's active state.
constexpr std::array<std::pair<std::uint32_t, int>, 7> kShcsrActive = {{
    {1u << 0, 4},    // MEMFAULTACT
    {1u << 1, 5},    // BUSFAULTACT
    {1u << 3, 6},    // USGFAULTACT
    {1u << 7, 11},   // SVCALLACT
    {1u << 8, 12},   // MONITORACT
    {1u << 10, 14},  // PENDSVACT
    {1u << 11, 15},  // SYSTICKACT
}};
// Must stay the OR of the bits in kShcsrActive. A bit missing here would let its stored copy show
// through in peek.
constexpr std::uint32_t kShcsrActiveBits = 0x0D8Bu;
constexpr std::uint32_t kCpacrCp10Cp11 = 0x00F0'0000u;  // only CP10/CP11 exist on the M4F

// The feature ID registers of the Cortex-M4 (its TRM, "System control registers"), read-only:
// ID_PFR0/1, ID_DFR0, ID_AFR0, ID_MMFR0..3, ID_ISAR0..4 at 0xE000ED40..0xE000ED70.
constexpr std::uint32_t kIdPfr0 = 0x40;
constexpr std::array<std::uint32_t, 13> kIdRegisters = {
    0x0000'0030u, 0x0000'0200u,                                            // ID_PFR0, ID_PFR1
    0x0010'0000u, 0x0000'0000u,                                            // ID_DFR0, ID_AFR0
    0x0010'0030u, 0x0000'0000u, 0x0100'0000u, 0x0000'0000u,                // ID_MMFR0..3
    0x0110'1110u, 0x0211'1000u, 0x2111'2231u, 0x0111'1110u, 0x0131'0132u,  // ID_ISAR0..4
};
}  // namespace

// The NVIC is told last, when priorities, grouping and fault enables all hold their reset values.
void Scb::reset() {
  vtor_ = 0;
  prigroup_ = 0;
  scr_ = 0;
  ccr_ = 0x200;
  shpr_.fill(0);
  shcsr_ = 0;
  cfsr_ = hfsr_ = 0;
  mmfar_ = bfar_ = 0;
  cpacr_ = 0;
  nvic_.system_control_changed();
}

// shpr_ starts at exception 4, so SVCall (11) is shpr_[7]. Numbers outside 4..15 give 0 instead of
// indexing past the array.
int Scb::system_priority(int exception) const {
  if (exception < 4 || exception > 15) return 0;
  return shpr_[static_cast<std::size_t>(exception - 4)];
}

// Exceptions 4, 5 and 6 have their enables in SHCSR bits 16, 17 and 18. The others have no enable
// bit there and count as enabled.
bool Scb::fault_enabled(int exception) const {
  switch (exception) {
    case 4: return (shcsr_ & (1u << 16)) != 0;
    case 5: return (shcsr_ & (1u << 17)) != 0;
    case 6: return (shcsr_ & (1u << 18)) != 0;
    default: return true;
  }
}

std::uint32_t Scb::read(std::uint32_t offset) { return Scb::peek(offset); }

std::uint32_t Scb::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCpuidOff: return kCpuid;
    // For example, with SysTick active, not returning to base, and exception 21 (IRQ 5) alone
    // pending, the value is 15 | 21 << 12 | 1 << 22 = 0x0041'500F.
    case kIcsr: {
      std::uint32_t v = static_cast<std::uint32_t>(nvic_.current_exception()) & 0x1FFu;
      if (nvic_.returning_to_base()) v |= kIcsrRetToBase;
      if (const auto next = nvic_.highest_pending()) v |= (static_cast<std::uint32_t>(*next) & 0x1FFu) << 12;
      // ISRPENDING covers external interrupts only, which start at exception 16; a pending SysTick
      // or PendSV leaves it clear.
      for (int irq = 0; irq < Nvic::kIrqCount; ++irq) {
        if (nvic_.is_pending(16 + irq)) v |= kIcsrIsrPending;
      }
      if (nvic_.is_pending(15)) v |= kIcsrPendStSet;
      if (nvic_.is_pending(14)) v |= kIcsrPendSvSet;
      if (nvic_.is_pending(2)) v |= kIcsrNmiPendSet;
      return v;
    }
    case kVtor: return vtor_;
    case kAircr: return (kAircrVectKeyStat << 16) | (prigroup_ << 8);
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3: {
      // The byte offset from SHPR1 is also the index into shpr_: 0, 4 or 8. The lowest exception
      // number sits in bits 7:0.
      const std::size_t first = offset - kShpr1;
      return std::uint32_t{shpr_[first]} | std::uint32_t{shpr_[first + 1]} << 8 |
             std::uint32_t{shpr_[first + 2]} << 16 | std::uint32_t{shpr_[first + 3]} << 24;
    }
    case kShcsr: {
      std::uint32_t v = shcsr_ & ~kShcsrActiveBits;
      for (const auto& [bit, exception] : kShcsrActive) {
        if (nvic_.is_active(exception)) v |= bit;
      }
      return v;
    }
    case kCfsr: return cfsr_;
    case kHfsr: return hfsr_;
    case kMmfar: return mmfar_;
    case kBfar: return bfar_;
    case kCpacr: return cpacr_;
    default: break;
  }
  // Thirteen words cover offsets 0x40 to 0x73; offset 0x70 gives index 12, the last one.
  if (offset >= kIdPfr0 && offset < kIdPfr0 + 4 * kIdRegisters.size()) return kIdRegisters[(offset - kIdPfr0) / 4];
  return 0;
}

void Scb::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    // For PendSV and SysTick the clear is handled after the set, so it has the last word when both
    // bits are written. NMI has no clear bit.
    case kIcsr:
      if (value & kIcsrNmiPendSet) nvic_.set_pending(2);
      if (value & kIcsrPendSvSet) nvic_.set_pending(14);
      if (value & kIcsrPendSvClr) nvic_.clear_pending(14);
      if (value & kIcsrPendStSet) nvic_.set_pending(15);
      if (value & kIcsrPendStClr) nvic_.clear_pending(15);
      return;
    case kVtor: vtor_ = value & kVtorMask; return;
    case kAircr:
      // Without the key nothing changes, neither the grouping nor a reset request.
      if ((value >> 16) != kAircrVectKey) {
        log_.refused(scheduler_.now(), "SCB", "AIRCR write without VECTKEY 0x05FA ignored");
        return;
      }
      prigroup_ = (value >> 8) & 7u;
      nvic_.system_control_changed();
      // The grouping from the same word is already in force: 0x05FA'0004 requests a reset and also
      // sets PRIGROUP to 0. With no callback installed the request has no effect.
      if ((value & kAircrSysResetReq) && on_reset_request) on_reset_request();
      return;
    case kScr: scr_ = value & 0x16u; return;
    case kCcr: ccr_ = value & 0x31Bu; return;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3: {
      const std::size_t first = offset - kShpr1;
      for (std::size_t i = 0; i < 4; ++i) {
        const int exception = static_cast<int>(first + i) + 4;
        // Only the configurable system exceptions have a priority field.
        const bool exists = exception == 4 || exception == 5 || exception == 6 || exception == 11 || exception == 12 ||
                            exception == 14 || exception == 15;
        // Reserved exceptions are forced to 0, so writing all ones at offset 0x1C (exceptions 8 to
        // 11) sets only the byte of exception 11.
        shpr_[first + i] = exists ? static_cast<std::uint8_t>((value >> (8 * i)) & Nvic::kImplementedMask) : 0;
      }
      nvic_.system_control_changed();
      return;
    }
    case kShcsr:
      shcsr_ = value & kShcsrWritable;
      nvic_.system_control_changed();
      return;
    // Writing 0x8200 clears those two flags and leaves the rest. BFAR keeps its address even when
    // BFARVALID is cleared.
    case kCfsr: cfsr_ &= ~value; return;  // write 1 to clear
    case kHfsr: hfsr_ &= ~value; return;
    case kMmfar: mmfar_ = value; return;
    case kBfar: bfar_ = value; return;
    case kCpacr: cpacr_ = value & kCpacrCp10Cp11; return;
    default: return;
  }
}

}  // namespace sim
