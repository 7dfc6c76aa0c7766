#include "Sim/chip/tpiu.h"

namespace sim {

namespace {
constexpr std::uint32_t kAcprWritable = 0x1FFFu;                        // PRESCALER, bits 12:0
constexpr std::uint32_t kSpprWritable = 0x3u;                           // TXMODE: 0 parallel, 1 Manchester, 2 NRZ
constexpr std::uint32_t kFfsrFtNonStop = 1u << 3;                       // the formatter cannot be stopped
constexpr std::uint32_t kFfcrEnFCont = 1u << 1, kFfcrTrigIn = 1u << 8;  // TrigIn reads as set
constexpr std::uint32_t kClaimTags = 0xFu;
// DEVID: NRZ and Manchester supported, one async FIFO, the trace clock asynchronous (0xCA0);
// DEVTYPE: a trace sink of the port kind (0x11).
constexpr std::uint32_t kDevidValue = 0xCA0u, kDevtypeValue = 0x11u;
}  // namespace

void Tpiu::reset() {
  cspsr_ = 1;
  acpr_ = 0;
  sppr_ = kSpprManchester;
  ffcr_enfcont_ = kFfcrEnFCont;
  itctrl_ = 0;
  claim_ = 0;
}

std::uint32_t Tpiu::peek(std::uint32_t offset) const {
  if (const auto id = component_id_register(kId, offset)) return *id;
  switch (offset) {
    case kSspsr: return kSupportedSizes;
    case kCspsr: return cspsr_;
    case kAcpr: return acpr_;
    case kSppr: return sppr_;
    case kFfsr: return kFfsrFtNonStop;
    case kFfcr: return kFfcrTrigIn | ffcr_enfcont_;
    case kItctrl: return itctrl_;
    case kClaimSet: return kClaimTags;  // the tags implemented
    case kClaimClr: return claim_;      // the tags set
    case kDevid: return kDevidValue;
    case kDevtype: return kDevtypeValue;
    default: return 0;  // FSCR, the trigger, FIFO and integration data registers, reserved words
  }
}

void Tpiu::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kCspsr: cspsr_ = value & kSupportedSizes; return;
    case kAcpr: acpr_ = value & kAcprWritable; return;
    case kSppr: sppr_ = value & kSpprWritable; return;
    case kFfcr: ffcr_enfcont_ = value & kFfcrEnFCont; return;
    case kItctrl: itctrl_ = value & 3u; return;
    case kClaimSet: claim_ |= value & kClaimTags; return;
    case kClaimClr: claim_ &= ~value; return;
    default: return;  // read-only
  }
}

}  // namespace sim
