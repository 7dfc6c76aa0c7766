/*
 * Holds the clock and reset registers as plain words and gives writes their immediate effects.
 * write() keeps the writable bits, settles the ready flags at once and logs requests that the
 * simulated board cannot honour. reset() and write() both change CFGR through set_cfgr(), and
 * clocks_of() turns such a value into bus frequencies. Newly asserted peripheral resets are passed
 * on through on_reset_line.
 */
#include "Sim/chip/rcc.h"

namespace sim {

namespace {
// RCC register offsets (RM0090 section 7.3).
constexpr std::uint32_t kCr = 0x00, kPllcfgr = 0x04, kCfgr = 0x08, kCir = 0x0C, kAhb1rstr = 0x10, kAhb2rstr = 0x14,
                        kApb1rstr = 0x20, kApb2rstr = 0x24, kAhb1enr = 0x30, kAhb2enr = 0x34, kAhb3enr = 0x38,
                        kApb1enr = 0x40, kApb2enr = 0x44, kBdcr = 0x70, kCsr = 0x74;

constexpr std::uint32_t kCrHsiOn = 1u << 0, kCrHsiRdy = 1u << 1, kCrHsiTrimMask = 0x1Fu << 3,
                        kCrHsiCalMask = 0xFFu << 8, kCrHseOn = 1u << 16, kCrHseRdy = 1u << 17, kCrHseByp = 1u << 18,
                        kCrCssOn = 1u << 19, kCrPllOn = 1u << 24, kCrPllRdy = 1u << 25, kCrPllI2sOn = 1u << 26;
// Works out as 0x4083: the HSI on and ready, trim 16, calibration 0x40.
constexpr std::uint32_t kCrResetValue = kCrHsiOn | kCrHsiRdy | (16u << 3) | (0x40u << 8);
constexpr std::uint32_t kPllcfgrResetValue = 0x2400'3010u;
constexpr std::uint32_t kCfgrSwMask = 0x3u, kCfgrSwsShift = 2, kCfgrHpreShift = 4, kCfgrPpre1Shift = 10,
                        kCfgrPpre2Shift = 13;
constexpr std::uint32_t kSwHsi = 0, kSwHse = 1, kSwPll = 2;

// Bits that exist in the enable registers of the STM32F405 (the rest read as 0).
constexpr std::uint32_t kAhb1enrBits = 0x7E74'11FFu;  // bit 23 (DMA2DEN) exists on the F42x only
constexpr std::uint32_t kAhb2enrBits = 0x0000'00C1u;
constexpr std::uint32_t kApb1enrBits = 0x36FE'C9FFu;
constexpr std::uint32_t kApb2enrBits = 0x0007'5F33u;    // bit 13 (SPI4EN) exists on the F42x only
constexpr std::uint32_t kAhb1enrResetValue = 1u << 20;  // CCMDATARAMEN
constexpr std::uint32_t kCsrResetValue = 0x0E00'0000u;  // reset flags after power-on
constexpr std::uint32_t kCsrLsiOn = 1u << 0, kCsrLsiRdy = 1u << 1, kCsrRmvf = 1u << 24, kCsrResetFlags = 0xFE00'0000u;

constexpr std::uint32_t kHsiHz = 16'000'000u;
constexpr std::uint32_t kHseHz = 25'000'000u;

// Values below 8 mean no division. The table has no 32, so 0xB gives 16 and 0xC gives 64.
std::uint32_t ahb_divider(std::uint32_t hpre) {
  if ((hpre & 0x8u) == 0) return 1;
  static constexpr std::uint32_t kDiv[] = {2, 4, 8, 16, 64, 128, 256, 512};
  return kDiv[hpre & 0x7u];
}
// Bit 2 turns division on and the low two bits pick the power of two: 4 gives 2, 5 gives 4, 7
// gives 16.
std::uint32_t apb_divider(std::uint32_t ppre) {
  if ((ppre & 0x4u) == 0) return 1;
  return 2u << (ppre & 0x3u);
}
}  // namespace

void Rcc::reset() {
  cr_ = kCrResetValue;
  pllcfgr_ = kPllcfgrResetValue;
  // Zero selects the HSI with all dividers at 1, so every bus starts at 16 MHz.
  set_cfgr(0);
  cir_ = 0;
  ahb1rstr_ = ahb2rstr_ = apb1rstr_ = apb2rstr_ = 0;
  ahb1enr_ = kAhb1enrResetValue;
  ahb2enr_ = ahb3enr_ = apb1enr_ = apb2enr_ = 0;
  bdcr_ = 0;
  csr_ = kCsrResetValue;
}

// Works from SWS, the source in use, and not from SW, which may hold a refused request. For 0xA000
// (PPRE2 = 5) the result is HCLK and PCLK1 at 16 MHz, PCLK2 at 4 MHz and the APB2 timers at 8 MHz.
Rcc::Clocks Rcc::clocks_of(std::uint32_t cfgr) {
  Clocks c{};
  switch ((cfgr >> kCfgrSwsShift) & 0x3u) {
    case kSwHse: c.sysclk = kHseHz; break;
    default: c.sysclk = kHsiHz; break;  // PLL is refused as the system clock, see write()
  }
  c.hclk = c.sysclk / ahb_divider((cfgr >> kCfgrHpreShift) & 0xFu);
  c.pclk1 = c.hclk / apb_divider((cfgr >> kCfgrPpre1Shift) & 0x7u);
  const std::uint32_t apb2 = apb_divider((cfgr >> kCfgrPpre2Shift) & 0x7u);
  c.pclk2 = c.hclk / apb2;
  // Timers run at twice the bus clock once the APB2 prescaler divides, and at the bus clock
  // otherwise.
  c.apb2_timer = apb2 != 1 ? 2 * c.pclk2 : c.pclk2;
  return c;
}

std::uint32_t Rcc::read(std::uint32_t offset) { return Rcc::peek(offset); }

std::uint32_t Rcc::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCr: return cr_;
    case kPllcfgr: return pllcfgr_;
    case kCfgr: return cfgr_;
    case kCir: return cir_;
    case kAhb1rstr: return ahb1rstr_;
    case kAhb2rstr: return ahb2rstr_;
    case kApb1rstr: return apb1rstr_;
    case kApb2rstr: return apb2rstr_;
    case kAhb1enr: return ahb1enr_;
    case kAhb2enr: return ahb2enr_;
    case kAhb3enr: return ahb3enr_;
    case kApb1enr: return apb1enr_;
    case kApb2enr: return apb2enr_;
    case kBdcr: return bdcr_;
    case kCsr: return csr_;
    default: return 0;
  }
}

void Rcc::write(std::uint32_t offset, std::uint32_t value) {
  const Cycle now = scheduler_.now();
  switch (offset) {
    case kCr: {
      // Ready flags and calibration come from the old value, because software cannot write them;
      // only the control bits come from the new one.
      std::uint32_t cr =
          (cr_ & (kCrHsiRdy | kCrHsiCalMask | kCrHseRdy | kCrPllRdy)) |
          (value & (kCrHsiOn | kCrHsiTrimMask | kCrHseOn | kCrHseByp | kCrCssOn | kCrPllOn | kCrPllI2sOn));
      const std::uint32_t sws = (cfgr_ >> kCfgrSwsShift) & 0x3u;
      // Forcing HSION back on has to happen before HSIRDY is derived from it below, or the running
      // system clock would read as not ready.
      if ((cr & kCrHsiOn) == 0 && sws == kSwHsi) {
        log_.refused(now, "RCC", "HSION cannot be cleared while the HSI is the system clock");
        cr |= kCrHsiOn;
      }
      // The HSI is ready as soon as it runs; the board has no HSE crystal, so HSERDY never sets.
      cr = (cr & kCrHsiOn) ? (cr | kCrHsiRdy) : (cr & ~kCrHsiRdy);
      // Compared with the old cr_, so only the 0 to 1 change is logged and later writes that keep
      // the bit stay quiet. HSEON itself is still stored and reads back as 1.
      if ((cr & kCrHseOn) && !(cr_ & kCrHseOn)) {
        log_.refused(now, "RCC", "HSEON: no crystal on this board, HSERDY stays clear");
      }
      // PLLON is stored too, which makes PLLCFGR refuse writes until the bit is cleared again.
      if ((cr & kCrPllOn) && !(cr_ & kCrPllOn)) {
        log_.refused(now, "RCC", "PLLON: the PLL is not modelled (the board runs from the HSI)");
      }
      cr_ = cr;
      return;
    }
    case kPllcfgr:
      if (cr_ & kCrPllOn) {
        log_.refused(now, "RCC", "PLLCFGR written while the PLL is on");
        return;
      }
      pllcfgr_ = value & 0x0F43'7FFFu;
      return;
    case kCfgr: {
      // Starts from the present source, so a refused selection leaves SWS as it was.
      std::uint32_t sws = (cfgr_ >> kCfgrSwsShift) & 0x3u;
      const std::uint32_t sw = value & kCfgrSwMask;
      if (sw == kSwHsi) {
        sws = kSwHsi;
      } else if (sw == kSwHse && (cr_ & kCrHseRdy)) {
        sws = kSwHse;
      } else {
        log_.refused(now, "RCC",
                     sw == kSwPll ? "SW = PLL: the PLL is not modelled, SWS keeps its source"
                                  : "SW selects a clock that is not ready, SWS keeps its source");
      }
      // Only logged, not refused: the divider is stored below, and clocks_of() applies it to such
      // a value.
      if (((value >> kCfgrHpreShift) & 0x8u) != 0) {
        log_.refused(now, "RCC", "HPRE other than 1: virtual time counts 16 MHz core cycles");
      }
      // SW is kept as written while the SWS bits in the value are ignored. Asking for the PLL
      // while on the HSI leaves SW = 2 and SWS = 0, so firmware polling SWS sees that the switch
      // did not happen.
      set_cfgr((value & ~(0x3u << kCfgrSwsShift)) | (sws << kCfgrSwsShift));
      return;
    }
    case kCir: cir_ = value & 0x0000'3F00u; return;
    case kAhb1rstr:
    case kAhb2rstr:
    case kApb1rstr:
    case kApb2rstr: {
      std::uint32_t& reg = offset == kAhb1rstr   ? ahb1rstr_
                           : offset == kAhb2rstr ? ahb2rstr_
                           : offset == kApb1rstr ? apb1rstr_
                                                 : apb2rstr_;
      // Only bits going from 0 to 1 count: with 0x1 stored, writing 0x3 reports 0x2. Holding or
      // releasing a reset reports nothing.
      const std::uint32_t rising = value & ~reg;
      // Stored before the callback runs, so a handler that reads the register back sees the new
      // value.
      reg = value;
      if (rising != 0 && on_reset_line) on_reset_line(offset, rising);
      return;
    }
    case kAhb1enr: ahb1enr_ = value & kAhb1enrBits; return;
    case kAhb2enr: ahb2enr_ = value & kAhb2enrBits; return;
    case kAhb3enr: ahb3enr_ = value & 0x1u; return;
    case kApb1enr: apb1enr_ = value & kApb1enrBits; return;
    case kApb2enr: apb2enr_ = value & kApb2enrBits; return;
    // LSERDY (bit 1) is outside the mask, so it reads 0 even after LSEON is set.
    case kBdcr: bdcr_ = value & 0x0001'8305u; return;
    case kCsr: {
      // The LSI RC is on the chip: ready as soon as it runs. RMVF clears the reset flags.
      std::uint32_t csr = (csr_ & ~(kCsrLsiOn | kCsrLsiRdy)) | (value & kCsrLsiOn);
      if (csr & kCsrLsiOn) csr |= kCsrLsiRdy;
      if (value & kCsrRmvf) csr &= ~kCsrResetFlags;
      csr_ = csr;
      return;
    }
    default: return;
  }
}

}  // namespace sim
