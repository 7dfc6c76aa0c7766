// The processor's ROM table (ARMv7-M ARM C1.2, RM0090's debug chapter), at 0xE00FF000: where a
// probe finds the debug components, each entry the component's offset from the table with its
// "present" and "format" bits, then the end marker; MEMTYPE (system memory on the bus) and the
// table's own identification, which is the chip maker's (STMicroelectronics, part 0x413 of the
// STM32F405/407). Read-only: writes are ignored, as the chip ignores them.
#pragma once

#include <array>
#include <cstdint>

#include "Sim/kernel/bus.h"
#include "Sim/chip/coresight.h"

namespace sim {

class RomTable : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE00FF000u;
  static constexpr std::uint32_t kSize = 0x1000u;
  static constexpr std::uint32_t kMemtype = 0xFCC;
  // SCS, DWT, FPB, ITM, TPIU, ETM: the order the chip lists them in.
  static constexpr std::array<std::uint32_t, 6> kComponents = {0xE000E000u, 0xE0001000u, 0xE0002000u,
                                                               0xE0000000u, 0xE0040000u, 0xE0041000u};
  // PID: JEP106 code 0x20 (bits 18:12 with the "JEDEC" bit 19), continuation 0, part 0x413.
  static constexpr ComponentId kId{0x00'000A'0413u, 0xB105'100Du};

  // Entry n: the offset of component n from the table (wrapping), present (bit 0) and in the
  // 32-bit format (bit 1).
  static constexpr std::uint32_t entry(std::size_t n) { return (kComponents[n] - kBase) | 3u; }

  std::uint32_t read(std::uint32_t offset) override { return RomTable::peek(offset); }
  std::uint32_t peek(std::uint32_t offset) const override;
  void write(std::uint32_t /*offset*/, std::uint32_t /*value*/) override {}
};

static_assert(RomTable::entry(0) == 0xFFF0'F003u && RomTable::entry(1) == 0xFFF0'2003u &&
              RomTable::entry(4) == 0xFFF4'1003u && RomTable::entry(5) == 0xFFF4'2003u);

}  // namespace sim
