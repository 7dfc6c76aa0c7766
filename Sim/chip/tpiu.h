// Trace port interface unit of the Cortex-M4 (its TRM, "TPIU"), at 0xE0040000: the port sizes,
// the asynchronous clock prescaler, the pin protocol, the formatter and flush registers, the
// integration and claim registers, DEVID and DEVTYPE.
//
// The registers read and take writes as the chip's; no trace leaves the board (neither the
// parallel port nor SWO is modelled), so the formatter is never busy and its FIFOs are empty.
#pragma once

#include <cstdint>

#include "Sim/kernel/bus.h"
#include "Sim/chip/coresight.h"

namespace sim {

class Tpiu : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE0040000u;
  static constexpr std::uint32_t kSize = 0x1000u;  // its identification registers included
  static constexpr std::uint32_t kSspsr = 0x000, kCspsr = 0x004, kAcpr = 0x010, kSppr = 0x0F0, kFfsr = 0x300,
                                 kFfcr = 0x304, kFscr = 0x308, kItctrl = 0xF00, kClaimSet = 0xFA0, kClaimClr = 0xFA4,
                                 kDevid = 0xFC8, kDevtype = 0xFCC;
  static constexpr std::uint32_t kSupportedSizes = 0xFu;  // port widths 1 to 4 bits
  static constexpr std::uint32_t kSpprManchester = 1u;    // SWO, Manchester encoded: the reset protocol
  static constexpr ComponentId kId{0x04'000B'B9A1u, 0xB105'900Du};

  void reset();

  std::uint32_t read(std::uint32_t offset) override { return Tpiu::peek(offset); }  // no side effects
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t offset, std::uint32_t value) override;

 private:
  std::uint32_t cspsr_ = 1, acpr_ = 0, sppr_ = kSpprManchester, ffcr_enfcont_ = 1u << 1, itctrl_ = 0, claim_ = 0;
};

}  // namespace sim
