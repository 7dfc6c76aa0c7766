// The debug control block of the Cortex-M4 (ARMv7-M ARM C1.6), at 0xE000EDF0: DHCSR, DCRSR,
// DCRDR and DEMCR.
//
// DEMCR's TRCENA enables the DWT and the ITM (the SoC gates their registers with it) and starts
// the cycle counter with DWT_CTRL.CYCCNTENA; its other bits (the vector catches, the debug
// monitor's) are held. DHCSR takes a write only with DBGKEY (0xA05F) in its upper half, as the
// chip does (otherwise a "refused" event); it holds its control bits, but the core neither halts
// nor steps through them (a debugger halts the core through the GDB server), and its status bits
// read 0. DCRSR is accepted and transfers nothing; DCRDR holds what is written. All of them reset
// at power-on only, as the chip's debug domain does.
#pragma once

#include <cstdint>

#include "Sim/kernel/bus.h"
#include "Sim/chip/dwt.h"
#include "Sim/kernel/events.h"
#include "Sim/kernel/scheduler.h"

namespace sim {

class DebugControl : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE000EDF0u;
  static constexpr std::uint32_t kSize = 0x10u;
  static constexpr std::uint32_t kDhcsr = 0x0, kDcrsr = 0x4, kDcrdr = 0x8, kDemcr = 0xC;
  static constexpr std::uint32_t kDemcrTrcena = 1u << 24, kDemcrMonEn = 1u << 16;

  DebugControl(Dwt& dwt, Scheduler& scheduler, EventLog& log) : dwt_(dwt), scheduler_(scheduler), log_(log) {}
  void reset();

  std::uint32_t read(std::uint32_t offset) override { return DebugControl::peek(offset); }  // no side effects
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

  std::uint32_t demcr() const { return demcr_; }
  // The DEMCR word itself, for the clock gate of the DWT's and ITM's registers (TRCENA).
  const std::uint32_t* demcr_word() const { return &demcr_; }

 private:
  Dwt& dwt_;
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t dhcsr_ = 0;  // the control bits C_DEBUGEN .. C_SNAPSTALL
  std::uint32_t dcrdr_ = 0;
  std::uint32_t demcr_ = 0;
};

}  // namespace sim
