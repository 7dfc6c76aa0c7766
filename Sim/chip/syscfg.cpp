/*
 * Keeps the SYSCFG registers as stored words, masked on write and read back without side effects.
 * The four EXTICR registers form one array with four bits per EXTI line, which exti_port turns
 * into a port letter.
 */
#include "Sim/chip/syscfg.h"

#include <string>

namespace sim {

// SYSCFG (RM0090 section 9.2).
namespace {
constexpr std::uint32_t kMemrmp = 0x00, kPmc = 0x04, kExticr1 = 0x08, kExticr4 = 0x14, kCmpcr = 0x20;
constexpr std::uint32_t kCmpcrCmpPd = 1u << 0, kCmpcrReady = 1u << 8;
constexpr std::uint32_t kPmcMiiRmiiSel = 1u << 23;
constexpr std::uint32_t kLastPortCode = 8;  // PI; codes above are reserved
}  // namespace

void Syscfg::reset() {
  memrmp_ = 0;  // MEM_MODE from the BOOT pins: main flash
  pmc_ = 0;
  cmpcr_ = 0;
  exticr_ = {};
}

std::uint32_t Syscfg::read(std::uint32_t offset) { return Syscfg::peek(offset); }

std::uint32_t Syscfg::peek(std::uint32_t offset) const {
  if (offset >= kExticr1 && offset <= kExticr4) return exticr_[(offset - kExticr1) / 4];
  switch (offset) {
    case kMemrmp: return memrmp_;
    case kPmc: return pmc_;
    case kCmpcr: return cmpcr_;
    default: return 0;
  }
}

void Syscfg::write(std::uint32_t offset, std::uint32_t value) {
  if (offset >= kExticr1 && offset <= kExticr4) {
    const std::uint32_t v = value & 0xFFFFu;
    for (int field = 0; field < 4; ++field) {
      if (((v >> (4 * field)) & 0xFu) > kLastPortCode) {
        // Writing 0x0090 at offset 0x0C puts code 9 in field 1 of the second register, so the line
        // reported is 1 * 4 + 1 = 5.
        const int line = static_cast<int>((offset - kExticr1) / 4) * 4 + field;
        log_.refused(scheduler_.now(), "SYSCFG",
                     "EXTICR selects a reserved port code for EXTI line " + std::to_string(line));
      }
    }
    // The word is stored even when a field was reported as reserved.
    exticr_[(offset - kExticr1) / 4] = v;
    return;
  }
  switch (offset) {
    case kMemrmp: memrmp_ = value & 0x3u; return;
    case kPmc: pmc_ = value & kPmcMiiRmiiSel; return;
    // The compensation cell is ready as soon as it is powered (READY is read-only).
    case kCmpcr: cmpcr_ = (value & kCmpcrCmpPd) ? (kCmpcrCmpPd | kCmpcrReady) : 0u; return;
    default: return;
  }
}

char Syscfg::exti_port(int line) const {
  const std::uint32_t code = (exticr_[static_cast<std::size_t>(line / 4)] >> (4 * (line % 4))) & 0xFu;
  return static_cast<char>('A' + code);
}

}  // namespace sim
