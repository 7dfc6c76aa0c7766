// The floating-point unit's registers in the system control space (ARMv7-M ARM B3.2.20-24), at
// 0xE000EF34: FPCCR (context control), FPCAR (context address), FPDSCR (default status) and the
// media and FP feature registers MVFR0/MVFR1 of the Cortex-M4F.
//
// They hold the state of the floating-point context's stacking, which the emulated core carries
// out (Sim/cpu/image/image_core.h): with FPCCR.LSPEN set (at reset) an exception taken with an active FP
// context reserves the registers' slots in its frame and records them here (FPCAR, LSPACT and
// the others), and the first floating-point instruction after it stores the registers there;
// FPDSCR gives the FPSCR a new context starts with. Natively compiled firmware has no FP context
// for the board to see: on the host core they are registers that hold what is written.
#pragma once

#include <cstdint>

#include "Sim/kernel/bus.h"

namespace sim {

class FpuRegs : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE000EF34u;  // FPCCR
  static constexpr std::uint32_t kSize = 0x14u;        // FPCCR .. MVFR1
  static constexpr std::uint32_t kFpccr = 0x0, kFpcar = 0x4, kFpdscr = 0x8, kMvfr0 = 0xC, kMvfr1 = 0x10;

  // FPCCR's bits.
  static constexpr std::uint32_t kAspen = 1u << 31, kLspen = 1u << 30, kMonRdy = 1u << 8, kBfRdy = 1u << 6,
                                 kMmRdy = 1u << 5, kHfRdy = 1u << 4, kThread = 1u << 3, kUser = 1u << 1,
                                 kLspAct = 1u << 0;
  static constexpr std::uint32_t kFpccrReset = kAspen | kLspen;
  // FPDSCR's AHP, DN, FZ and RMode (26:22): the only bits a new context's FPSCR takes from it.
  static constexpr std::uint32_t kFpdscrBits = 0x07C0'0000u;
  // Single precision with all rounding modes, square root, divide, short vectors none, exception
  // trapping none (MVFR0); flush-to-zero, default NaN, half precision, fused multiply-add (MVFR1).
  static constexpr std::uint32_t kMvfr0Value = 0x1011'0021u, kMvfr1Value = 0x1100'0011u;

  void reset();

  std::uint32_t read(std::uint32_t offset) override { return FpuRegs::peek(offset); }  // no side effects
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  // The core's face.
  std::uint32_t fpccr() const { return fpccr_; }
  std::uint32_t fpcar() const { return fpcar_; }
  std::uint32_t fpdscr() const { return fpdscr_; }
  bool lazy_enabled() const { return (fpccr_ & kLspen) != 0; }
  bool lazy_active() const { return (fpccr_ & kLspAct) != 0; }
  // An exception entry reserved the FP registers' slots: `slots` is the address of S0's slot,
  // `state` the USER, THREAD and *RDY bits the entry found.
  void lazy_reserved(std::uint32_t slots, std::uint32_t state);
  // The registers went to their slots (at the first floating-point instruction), or an exception
  // return found them still in place.
  void lazy_done() { fpccr_ &= ~kLspAct; }

 private:
  std::uint32_t fpccr_ = kFpccrReset, fpcar_ = 0, fpdscr_ = 0;
};

}  // namespace sim
