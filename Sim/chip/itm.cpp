#include "Sim/chip/itm.h"

namespace sim {

namespace {
constexpr std::uint32_t kStimPorts = 32;
constexpr std::uint32_t kStimReady = 1u << 0;  // FIFOREADY
constexpr std::uint32_t kTprWritable = 0xFu;   // PRIVMASK: one bit per eight ports
// TCR: ITMENA, TSENA, SYNCENA, TXENA, SWOENA (4:0), TSPrescale (9:8), GTSFREQ (11:10),
// TraceBusID (22:16); BUSY (23) is read-only and never set here.
constexpr std::uint32_t kTcrWritable = 0x007F'0F1Fu;
constexpr std::uint32_t kLsrImplemented = 1u << 0, kLsrLocked = 1u << 1;  // SLI, SLK
}  // namespace

void Itm::reset() {
  locked_ = true;
  ter_ = tpr_ = tcr_ = imcr_ = 0;
}

std::uint32_t Itm::peek(std::uint32_t offset) const {
  if (offset < kStim0 + 4 * kStimPorts) return (tcr_ & kTcrItmEna) != 0 ? kStimReady : 0u;
  switch (offset) {
    case kTer: return ter_;
    case kTpr: return tpr_;
    case kTcr: return tcr_;
    case kImcr: return imcr_;
    case kLsr: return kLsrImplemented | (locked_ ? kLsrLocked : 0u);
    default: return 0;  // IWR and LAR are write-only, IRR reads 0, the rest is reserved
  }
}

void Itm::write(std::uint32_t offset, std::uint32_t value) {
  // A stimulus word: no trace port to send it to. Below the control registers the rest is reserved.
  if (offset < kTer) return;
  if (offset == kLar) {
    locked_ = value != kUnlockKey;
    return;
  }
  if (locked_) {
    log_.refused(scheduler_.now(), "ITM", "write while locked (write 0xC5ACCE55 to ITM_LAR first) ignored");
    return;
  }
  switch (offset) {
    case kTer: ter_ = value; return;
    case kTpr: tpr_ = value & kTprWritable; return;
    case kTcr: tcr_ = value & kTcrWritable; return;
    case kImcr: imcr_ = value & 1u; return;
    default: return;  // IWR drives integration outputs that lead nowhere; the rest is read-only
  }
}

}  // namespace sim
