#include "Sim/chip/rom_table.h"

namespace sim {

std::uint32_t RomTable::peek(std::uint32_t offset) const {
  if (const auto id = component_id_register(kId, offset)) return *id;
  if (offset == kMemtype) return 1u;  // SYSMEM: system memory is on this bus
  const std::uint32_t n = offset / 4;
  return n < kComponents.size() ? entry(n) : 0u;  // then the end marker, and zeros
}

}  // namespace sim
