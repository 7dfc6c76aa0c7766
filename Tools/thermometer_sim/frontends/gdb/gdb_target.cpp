#include "frontends/gdb/gdb_target.h"

#include <string>

#include "Sim/cpu/image/debug.h"
#include "Sim/cpu/image/image_memory.h"
#include "frontends/gdb/gdb_packet.h"

namespace thermosim {

namespace {

namespace reg = sim::debug_reg;

// Built by appending piece by piece: GCC 12 at -O3 takes `"literal" + std::string` for a
// possibly overlapping copy (-Wrestrict), which appending never is.
std::string build_target_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "<architecture>arm</architecture>\n"
      "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  // One register: its name (`prefix` and, from 0 on, `index`), its number, type and group.
  auto add = [&x](std::string_view prefix, int index, int number, std::string_view type, std::string_view group) {
    x += "<reg name=\"";
    x += prefix;
    if (index >= 0) x += std::to_string(index);
    x += "\" bitsize=\"32\" regnum=\"";
    x += std::to_string(number);
    x += "\" type=\"";
    x += type;
    x += '"';
    if (!group.empty()) {
      x += " group=\"";
      x += group;
      x += '"';
    }
    x += "/>\n";
  };
  for (int i = 0; i <= 12; ++i) add("r", i, reg::kR0 + i, "uint32", "general");
  add("sp", -1, reg::kSp, "data_ptr", "general");
  add("lr", -1, reg::kLr, "int", "general");
  add("pc", -1, reg::kPc, "code_ptr", "general");
  add("xpsr", -1, reg::kXpsr, "int", "general");
  x += "</feature>\n<feature name=\"org.gnu.gdb.arm.m-system\">\n";
  add("msp", -1, reg::kMsp, "data_ptr", "system");
  add("psp", -1, reg::kPsp, "data_ptr", "system");
  add("primask", -1, reg::kPrimask, "uint32", "system");
  add("basepri", -1, reg::kBasepri, "uint32", "system");
  add("faultmask", -1, reg::kFaultmask, "uint32", "system");
  add("control", -1, reg::kControl, "uint32", "system");
  // gdb's own VFP feature wants the double registers d0-d15; the FPv4-SP unit is single
  // precision and the register packet carries s0-s31, so they come in a feature of their own
  // (gdb shows them as they are, as floats).
  x += "</feature>\n<feature name=\"thermometer.sim.fpv4-sp\">\n";
  for (int i = 0; i < 32; ++i) add("s", i, reg::kS0 + i, "ieee_single", "float");
  add("fpscr", -1, reg::kFpscr, "int", "float");
  x += "</feature>\n</target>\n";
  return x;
}

// The STM32F405's flash (RM0090 table "Flash module organization"): 1 MiB from 0x08000000 in
// sectors of 16, 64 and 128 KiB, aliased at 0 (booting from flash). gdb's `load` erases whole
// sectors, so each run of equal sectors is a region of its own in the memory map.
constexpr std::uint32_t kFlashBase = sim::kFlashMemory.base;
constexpr std::uint32_t kFlashSize = sim::kFlashMemory.size;
constexpr std::uint32_t kFlashViews[] = {sim::kFlashAliasMemory.base, kFlashBase};
struct FlashSectors {
  std::uint32_t offset, count, size;
};
constexpr FlashSectors kFlashSectors[] = {
    {0x0'0000u, 4, 0x4000u}, {0x1'0000u, 1, 0x1'0000u}, {0x2'0000u, 7, 0x2'0000u}};
static_assert(4 * 0x4000u + 0x1'0000u + 7 * 0x2'0000u == kFlashSize, "sectors 0-11 fill the 1 MiB");

std::string build_memory_map_xml() {
  struct Region {
    const char* type;
    std::uint32_t start, length;
  };
  static constexpr Region kRam[] = {
      {"ram", sim::kCcmMemory.base, sim::kCcmMemory.size},
      {"ram", sim::kSramMemory.base, sim::kSramMemory.size},
      {"ram", 0x4000'0000u, 0x2000'0000u},  // peripherals
      {"ram", 0xE000'0000u, 0x0010'0000u},  // system control space
  };
  using gdb::hex_literal;
  std::string x = "<?xml version=\"1.0\"?>\n<memory-map>\n";
  for (const std::uint32_t view : kFlashViews) {
    for (const FlashSectors& run : kFlashSectors) {
      x += "<memory type=\"flash\" start=\"" + hex_literal(view + run.offset) + "\" length=\"" +
           hex_literal(run.count * run.size) + "\"><property name=\"blocksize\">" + hex_literal(run.size) +
           "</property></memory>\n";
    }
  }
  for (const Region& r : kRam) {
    x += "<memory type=\"" + std::string(r.type) + "\" start=\"" + hex_literal(r.start) + "\" length=\"" +
         hex_literal(r.length) + "\"/>\n";
  }
  x += "</memory-map>\n";
  return x;
}

}  // namespace

std::string_view gdb_target_xml() {
  static const std::string xml = build_target_xml();
  return xml;
}

std::string_view gdb_memory_map_xml() {
  static const std::string xml = build_memory_map_xml();
  return xml;
}

namespace gdb {

std::optional<std::uint32_t> flash_offset(std::uint32_t address, std::uint32_t size) {
  for (const std::uint32_t view : kFlashViews) {
    const std::uint32_t offset = address - view;
    if (address >= view && offset < kFlashSize && size <= kFlashSize - offset) return offset;
  }
  return std::nullopt;
}

bool sector_boundary(std::uint32_t offset) {
  if (offset == kFlashSize) return true;
  for (const FlashSectors& run : kFlashSectors) {
    if (offset >= run.offset && offset < run.offset + run.count * run.size)
      return (offset - run.offset) % run.size == 0;
  }
  return false;
}

}  // namespace gdb

}  // namespace thermosim
