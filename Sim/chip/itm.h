// Instrumentation trace macrocell of the Cortex-M4 (ARMv7-M ARM C1.7), at 0xE0000000: 32
// stimulus ports, their enables (TER) and privilege mask (TPR), the control register (TCR), the
// integration registers and the software lock (LAR/LSR).
//
// The SoC maps the registers behind DEMCR.TRCENA, as the DWT's. The control registers (0xE00 on)
// take writes only once 0xC5ACCE55 has been written to LAR, as the chip's software lock wants
// (otherwise a "refused" event); the bus does not tell a debugger's writes from the firmware's,
// so the lock holds for both. A stimulus port reads as ready (bit 0) while TCR.ITMENA is set;
// what is written to it goes nowhere: no trace port is modelled (Sim/chip/tpiu.h).
#pragma once

#include <cstdint>

#include "Sim/kernel/bus.h"
#include "Sim/chip/coresight.h"
#include "Sim/kernel/events.h"
#include "Sim/kernel/scheduler.h"

namespace sim {

class Itm : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE0000000u;
  static constexpr std::uint32_t kSize = kComponentIdOffset;  // the registers; the IDs are mapped apart
  static constexpr std::uint32_t kStim0 = 0x000, kTer = 0xE00, kTpr = 0xE40, kTcr = 0xE80, kIwr = 0xEF8, kIrr = 0xEFC,
                                 kImcr = 0xF00, kLar = 0xFB0, kLsr = 0xFB4;
  static constexpr std::uint32_t kUnlockKey = 0xC5AC'CE55u;
  static constexpr std::uint32_t kTcrItmEna = 1u << 0;
  static constexpr ComponentId kId{0x04'003B'B001u, 0xB105'E00Du};

  Itm(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}
  void reset();

  std::uint32_t read(std::uint32_t offset) override { return Itm::peek(offset); }  // no side effects
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

 private:
  Scheduler& scheduler_;
  EventLog& log_;
  bool locked_ = true;
  std::uint32_t ter_ = 0, tpr_ = 0, tcr_ = 0, imcr_ = 0;
};

}  // namespace sim
