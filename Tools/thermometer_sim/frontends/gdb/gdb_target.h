// What gdb is told of the target: the target description (the registers, by the numbering of
// sim::debug_reg, in their features) and the memory map (the flash in its erase sectors, the
// RAMs, the peripherals), and the flash's geometry that `load` (vFlashErase) must respect.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace thermosim {

// The documents of qXfer:features:read:target.xml and qXfer:memory-map:read.
std::string_view gdb_target_xml();
std::string_view gdb_memory_map_xml();

namespace gdb {

// Where `address` .. `address + size` lies in one view of the flash (at 0x08000000, or its alias
// at 0): its offset from the view's start, or nothing.
std::optional<std::uint32_t> flash_offset(std::uint32_t address, std::uint32_t size);
// Whether an offset into the flash starts an erase sector (or is the flash's end).
bool sector_boundary(std::uint32_t offset);

}  // namespace gdb

}  // namespace thermosim
