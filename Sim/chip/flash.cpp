/*
 * Holds the flash interface's registers for firmware to read and set, without timing or
 * programming behind them. Reads go through peek() and change nothing. In write(), ACR settings
 * that get reported to the event log are still stored, whereas writes to CR and OPTCR are reported
 * and dropped.
 */
#include "Sim/chip/flash.h"

namespace sim {

// Flash interface (RM0090 section 3.9).
namespace {
constexpr std::uint32_t kAcr = 0x00, kKeyr = 0x04, kOptkeyr = 0x08, kSr = 0x0C, kFlashCr = 0x10, kOptcr = 0x14;
constexpr std::uint32_t kAcrLatencyMask = 0x7u, kAcrPrften = 1u << 8, kAcrIcen = 1u << 9, kAcrDcen = 1u << 10,
                        kAcrIcrst = 1u << 11, kAcrDcrst = 1u << 12;
constexpr std::uint32_t kHclkPerWaitState = 30'000'000u;  // 2.7 V .. 3.6 V
}  // namespace

void FlashInterface::reset() {
  acr_ = 0;
  sr_ = 0;
  // CR and OPTCR keep these two values for good, because write() stores nothing into either.
  cr_ = 0x8000'0000u;  // LOCK
  optcr_ = 0x0FFF'AAEDu;
}

std::uint32_t FlashInterface::read(std::uint32_t offset) { return FlashInterface::peek(offset); }

std::uint32_t FlashInterface::peek(std::uint32_t offset) const {
  switch (offset) {
    case kAcr: return acr_;
    case kSr: return sr_;
    case kFlashCr: return cr_;
    case kOptcr: return optcr_;
    default: return 0;  // KEYR and OPTKEYR are write-only
  }
}

void FlashInterface::write(std::uint32_t offset, std::uint32_t value) {
  const Cycle now = scheduler_.now();
  switch (offset) {
    case kAcr: {
      // Both bits are taken from the value being written, so a write that sets ICRST and ICEN
      // together is reported even if the cache was off before.
      if ((value & kAcrIcrst) && (value & kAcrIcen)) {
        log_.refused(now, "FLASH", "ICRST while the instruction cache is enabled has no effect");
      }
      if ((value & kAcrDcrst) && (value & kAcrDcen)) {
        log_.refused(now, "FLASH", "DCRST while the data cache is enabled has no effect");
      }
      acr_ = value & (kAcrLatencyMask | kAcrPrften | kAcrIcen | kAcrDcen | kAcrIcrst | kAcrDcrst);
      // Subtracting 1 makes each step's upper limit inclusive: 30 MHz would still give 0 wait
      // states and 60 MHz gives 1. The 16 MHz here gives 0.
      const std::uint32_t needed = (16'000'000u - 1u) / kHclkPerWaitState;
      if ((acr_ & kAcrLatencyMask) < needed) {
        log_.refused(now, "FLASH", "LATENCY below what HCLK needs");
      }
      return;
    }
    case kKeyr:
    case kOptkeyr: return;                             // programming is not modelled
    case kSr: sr_ &= ~(value & 0x0000'00F3u); return;  // flags clear by writing 1
    case kFlashCr:
    case kOptcr: log_.refused(now, "FLASH", "flash programming is not modelled"); return;
    default: return;
  }
}

}  // namespace sim
