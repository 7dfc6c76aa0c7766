#include "Sim/chip/fpu_regs.h"

namespace sim {

namespace {
// FPCCR: ASPEN, LSPEN and the state bits MONRDY, BFRDY, MMRDY, HFRDY, THREAD, USER, LSPACT
// (the state bits are writable too, as the architecture has them).
constexpr std::uint32_t kFpccrWritable = FpuRegs::kAspen | FpuRegs::kLspen | FpuRegs::kMonRdy | FpuRegs::kBfRdy |
                                         FpuRegs::kMmRdy | FpuRegs::kHfRdy | FpuRegs::kThread | FpuRegs::kUser |
                                         FpuRegs::kLspAct;
static_assert(kFpccrWritable == 0xC000'017Bu);
constexpr std::uint32_t kFpcarAddress = 0xFFFF'FFF8u;  // ADDRESS, bits 31:3: a double-word address
constexpr std::uint32_t kStateBits =
    FpuRegs::kMonRdy | FpuRegs::kBfRdy | FpuRegs::kMmRdy | FpuRegs::kHfRdy | FpuRegs::kThread | FpuRegs::kUser;
}  // namespace

void FpuRegs::reset() {
  fpccr_ = kFpccrReset;
  fpcar_ = 0;
  fpdscr_ = 0;
}

std::uint32_t FpuRegs::peek(std::uint32_t offset) const {
  switch (offset) {
    case kFpccr: return fpccr_;
    case kFpcar: return fpcar_;
    case kFpdscr: return fpdscr_;
    case kMvfr0: return kMvfr0Value;
    case kMvfr1: return kMvfr1Value;
    default: return 0;
  }
}

void FpuRegs::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kFpccr: fpccr_ = value & kFpccrWritable; return;
    case kFpcar: fpcar_ = value & kFpcarAddress; return;
    case kFpdscr: fpdscr_ = value & kFpdscrBits; return;
    default: return;  // MVFR0/MVFR1 are read-only
  }
}

void FpuRegs::lazy_reserved(std::uint32_t slots, std::uint32_t state) {
  fpcar_ = slots & kFpcarAddress;
  fpccr_ = (fpccr_ & ~kStateBits) | (state & kStateBits) | kLspAct;
}

}  // namespace sim
