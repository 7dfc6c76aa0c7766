#include "Sim/chip/pwr.h"

namespace sim {

// PWR (RM0090 section 5.4): VOS is bit 14 of CR on the F405 (1 = scale 1, the reset value).
namespace {
constexpr std::uint32_t kPwrCr = 0x00, kPwrCsr = 0x04;
constexpr std::uint32_t kPwrCrVos = 1u << 14;
constexpr std::uint32_t kPwrCsrVosRdy = 1u << 14;
}  // namespace

void Pwr::reset() {
  cr_ = kPwrCrVos;
  csr_ = kPwrCsrVosRdy;
}

std::uint32_t Pwr::read(std::uint32_t offset) { return Pwr::peek(offset); }

std::uint32_t Pwr::peek(std::uint32_t offset) const {
  switch (offset) {
    case kPwrCr: return cr_;
    case kPwrCsr: return csr_;
    default: return 0;
  }
}

void Pwr::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    // LPDS, PDDS, PVDE, PLS, DBP, FPDS, VOS; CWUF and CSBF clear the wake-up and standby flags
    // and read as 0.
    case kPwrCr:
      cr_ = value & 0x0000'43F3u;
      csr_ &= ~((value >> 2) & 0x3u);  // WUF, SBF
      return;
    case kPwrCsr: csr_ = (csr_ & ~0x0000'0300u) | (value & 0x0000'0300u); return;
    default: return;
  }
}

}  // namespace sim
