/*
 * Models ADC1 and its common block as register values plus one scheduled event for each
 * conversion. A CR2 write with SWSTART goes to start_regular, which decides whether the converter
 * may start; start_conversion then samples the input and schedules end_conversion, which stores
 * the result, sets the flags and starts the next rank if there is one. Firmware has to set ADON
 * and let the stabilisation time pass before a start is accepted. The steps share the status and
 * control registers, and update_irq has to follow a change to an interrupt flag or its enable bit,
 * so that the NVIC line agrees with them.
 */
#include "Sim/chip/adc.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "Sim/chip/gpio.h"
#include "Sim/chip/nvic.h"
#include "Sim/chip/rcc.h"

namespace sim {

namespace {
// ADC register offsets (RM0090 section 13.13).
constexpr std::uint32_t kSr = 0x00, kCr1 = 0x04, kCr2 = 0x08, kSmpr1 = 0x0C, kSmpr2 = 0x10, kJofr1 = 0x14,
                        kJofr4 = 0x20, kHtr = 0x24, kLtr = 0x28, kSqr1 = 0x2C, kSqr2 = 0x30, kSqr3 = 0x34,
                        kJsqr = 0x38, kJdr1 = 0x3C, kJdr4 = 0x48, kDr = 0x4C;

// SR: every flag is rc_w0.
constexpr std::uint32_t kSrAwd = 1u << 0, kSrEoc = 1u << 1, kSrJeoc = 1u << 2, kSrStrt = 1u << 4, kSrOvr = 1u << 5;
constexpr std::uint32_t kSrFlags = 0x3Fu;

// CR1.
constexpr std::uint32_t kCr1AwdchMask = 0x1Fu, kCr1Eocie = 1u << 5, kCr1Awdie = 1u << 6, kCr1Jeocie = 1u << 7,
                        kCr1Scan = 1u << 8, kCr1Awdsgl = 1u << 9, kCr1Jauto = 1u << 10, kCr1Discen = 1u << 11,
                        kCr1Jdiscen = 1u << 12, kCr1Awden = 1u << 23, kCr1ResShift = 24, kCr1Ovrie = 1u << 26;
// Bits 0 to 15 and 22 to 26; the others are dropped on a write and read back as 0.
constexpr std::uint32_t kCr1Bits = 0x07C0'FFFFu;

// CR2. SWSTART and JSWSTART are not stored: a start either begins at once (and the bit clears
// as the conversion starts) or is refused.
constexpr std::uint32_t kCr2Adon = 1u << 0, kCr2Cont = 1u << 1, kCr2Dma = 1u << 8, kCr2Eocs = 1u << 10,
                        kCr2Align = 1u << 11, kCr2JextenMask = 0x3u << 20, kCr2Jswstart = 1u << 22,
                        kCr2ExtenMask = 0x3u << 28, kCr2Swstart = 1u << 30;
// SWSTART, bit 30, is already outside the literal; JSWSTART, bit 22, lies inside it and is masked
// off.
constexpr std::uint32_t kCr2Stored = 0x3F7F'0F03u & ~kCr2Jswstart;

constexpr std::uint32_t kSqr1LShift = 20;
constexpr int kChannels = 19;  // 0 ... 15 external, 16 temperature sensor, 17 VREFINT, 18 VBAT
constexpr int kFirstPortAChannel = 0, kLastPortAChannel = 7;  // ADC123_IN0 ... IN7 are PA0 ... PA7
constexpr std::uint32_t kMaxCode = 4095;

// SMPx codes 0 ... 7 in ADC clocks (RM0090 13.13.4).
constexpr std::uint32_t kSamplingClocks[8] = {3, 15, 28, 56, 84, 112, 144, 480};

// Common registers (RM0090 13.13.15 ... 13.13.17).
constexpr std::uint32_t kCsr = 0x00, kCcr = 0x04, kCdr = 0x08;
constexpr std::uint32_t kCcrMultiMask = 0x1Fu, kCcrAdcpreShift = 16;
constexpr std::uint32_t kCcrBits = 0x00C3'EF1Fu;
constexpr std::uint32_t kCsrAdc1Mask = 0x3Fu;

// True when no bit of the mask was set before and at least one is now. A refusal is thus logged
// when a feature is switched on and not at each rewrite of the register; a field going from 1 to 2
// does not count.
bool rising(std::uint32_t old_value, std::uint32_t new_value, std::uint32_t mask) {
  return (old_value & mask) == 0 && (new_value & mask) != 0;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Common block

void AdcCommon::reset() { ccr_ = 0; }

// The two-bit field counts in steps of two: 0 gives 2, and 2 gives 2 * (2 + 1) = 6.
std::uint32_t AdcCommon::prescaler() const { return 2u * (((ccr_ >> kCcrAdcpreShift) & 0x3u) + 1u); }

std::uint32_t AdcCommon::read(std::uint32_t offset) { return AdcCommon::peek(offset); }

std::uint32_t AdcCommon::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCsr: return adc1_ ? (adc1_->status() & kCsrAdc1Mask) : 0;
    case kCcr: return ccr_;
    // NOLINTNEXTLINE(bugprone-branch-clone): CDR reads 0 for its own reason
    case kCdr: return 0;  // multi-ADC data: only in the multi modes, which are not modelled
    default: return 0;
  }
}

void AdcCommon::write(std::uint32_t offset, std::uint32_t value) {
  if (offset != kCcr) return;  // CSR and CDR are read-only
  if (rising(ccr_, value, kCcrMultiMask)) {
    log_.refused(scheduler_.now(), "ADC", "CCR.MULTI: multi-ADC modes are not modelled (only ADC1 is on the board)");
  }
  ccr_ = value & kCcrBits;
}

// ---------------------------------------------------------------------------------------------
// ADC1

void Adc::reset() {
  // Has to cancel the pending end event, which would otherwise store a result and set EOC in the
  // freshly reset registers.
  abort_conversion();
  sr_ = cr1_ = cr2_ = smpr1_ = smpr2_ = 0;
  for (auto& j : jofr_) j = 0;
  // Full scale here and 0 in LTR let every result pass, so a watchdog enabled without thresholds
  // does not trip.
  htr_ = 0x0FFFu;
  ltr_ = 0;
  sqr1_ = sqr2_ = sqr3_ = jsqr_ = dr_ = 0;
  stable_at_ = 0;
  // The injected faults belong to the board, not to the chip: they survive a reset.
  update_irq();
}

// There is one window, so a new call replaces the last one; without `until` it stays open.
void Adc::hang_between(Cycle from, std::optional<Cycle> until) {
  hang_from_ = from;
  hang_until_ = until;
}

bool Adc::powered() const { return (cr2_ & kCr2Adon) != 0; }

// RES values 0, 1, 2 and 3 give 12, 10, 8 and 6 bits.
int Adc::resolution_bits() const { return 12 - 2 * static_cast<int>((cr1_ >> kCr1ResShift) & 0x3u); }

int Adc::sequence_length() const {
  // The field holds the length less one, so 3 means four conversions. Without SCAN only the first
  // rank is converted.
  return (cr1_ & kCr1Scan) ? static_cast<int>((sqr1_ >> kSqr1LShift) & 0xFu) + 1 : 1;
}

// SQ1 ... SQ6 in SQR3, SQ7 ... SQ12 in SQR2, SQ13 ... SQ16 in SQR1, five bits each.
int Adc::sequence_channel(int rank) const {
  // Ranks count from 0 here: rank 7, which is SQ8, sits in SQR2 at shift 5 * (7 % 6) = 5.
  const std::uint32_t reg = rank < 6 ? sqr3_ : rank < 12 ? sqr2_ : sqr1_;
  const int shift = 5 * (rank % 6);
  return static_cast<int>((reg >> shift) & 0x1Fu);
}

// Length of one conversion in core cycles: the sampling time plus one ADC clock per result bit.
// Sampling code 0 at 12 bits takes 3 + 12 = 15 clocks; with prescaler 4 and HCLK at twice PCLK2
// that is 15 * 4 * 2 = 120 cycles. A channel number that does not exist uses code 0.
Cycle Adc::conversion_cycles(int channel) const {
  std::uint32_t smp = 0;
  if (channel < 10) {
    smp = (smpr2_ >> (3 * channel)) & 0x7u;
  } else if (channel < kChannels) {
    smp = (smpr1_ >> (3 * (channel - 10))) & 0x7u;
  }
  const Cycle adc_clocks = kSamplingClocks[smp] + static_cast<Cycle>(resolution_bits());
  // One ADC clock is prescaler PCLK2 periods = prescaler * HCLK / PCLK2 core cycles; HCLK is a
  // power-of-two multiple of PCLK2, so this is exact (rounded up should it ever not be).
  const Cycle numerator = adc_clocks * common_.prescaler() * rcc_.hclk_hz();
  const Cycle pclk2 = rcc_.pclk2_hz();
  return (numerator + pclk2 - 1) / pclk2;
}

std::uint32_t Adc::read(std::uint32_t offset) {
  // The value is taken before EOC is cleared. Only read() has this side effect; peek changes
  // nothing.
  const std::uint32_t value = Adc::peek(offset);
  if (offset == kDr) {
    // Reading DR clears EOC (RM0090 13.13.1).
    sr_ = sr_ & ~kSrEoc;
    update_irq();
  }
  return value;
}

std::uint32_t Adc::peek(std::uint32_t offset) const {
  switch (offset) {
    case kSr: return sr_;
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSmpr1: return smpr1_;
    case kSmpr2: return smpr2_;
    case kHtr: return htr_;
    case kLtr: return ltr_;
    case kSqr1: return sqr1_;
    case kSqr2: return sqr2_;
    case kSqr3: return sqr3_;
    case kJsqr: return jsqr_;
    case kDr: return dr_;
    default:
      if (offset >= kJofr1 && offset <= kJofr4) return jofr_[(offset - kJofr1) / 4];
      if (offset >= kJdr1 && offset <= kJdr4) return 0;  // injected conversions are not modelled
      return 0;
  }
}

void Adc::write(std::uint32_t offset, std::uint32_t value) {
  const Cycle now = scheduler_.now();
  switch (offset) {
    // The AND means a write can clear flags but never set one. With SR at 0x12 (STRT and EOC),
    // writing 0xFFFFFFFD leaves 0x10.
    case kSr:
      // rc_w0: a 0 clears the flag, a 1 leaves it.
      sr_ = sr_ & (value | ~kSrFlags);
      update_irq();
      return;
    case kCr1: {
      const std::uint32_t cr1 = value & kCr1Bits;
      if (rising(cr1_, cr1, kCr1Discen | kCr1Jdiscen)) {
        log_.refused(now, "ADC", "DISCEN/JDISCEN: discontinuous mode is not modelled (sequences run whole)");
      }
      if (rising(cr1_, cr1, kCr1Jauto)) {
        log_.refused(now, "ADC", "JAUTO: injected conversions are not modelled");
      }
      cr1_ = cr1;
      update_irq();
      return;
    }
    case kCr2: {
      const std::uint32_t old = cr2_;
      cr2_ = value & kCr2Stored;
      if (rising(old, cr2_, kCr2Adon)) {
        // Counted from the moment ADON goes from 0 to 1; writing CR2 again with ADON still set
        // does not restart the wait.
        stable_at_ = now + kStabilisationCycles;
      } else if ((old & kCr2Adon) && !(cr2_ & kCr2Adon)) {
        abort_conversion();  // ADON = 0: conversion stops, the converter powers down
      }
      if (rising(old, cr2_, kCr2ExtenMask)) {
        log_.refused(now, "ADC", "EXTEN: external triggers are not modelled (only SWSTART starts a conversion)");
      }
      if (rising(old, cr2_, kCr2JextenMask)) {
        log_.refused(now, "ADC", "JEXTEN: injected conversions are not modelled");
      }
      if (value & kCr2Jswstart) {
        log_.refused(now, "ADC", "JSWSTART: injected conversions are not modelled, nothing converts");
      }
      // Comes last, after the new CR2 is stored and its ADON edge handled. A write that sets ADON
      // and SWSTART together is therefore refused as not yet stable, rather than as switched off.
      if (value & kCr2Swstart) start_regular();
      return;
    }
    case kSmpr1: smpr1_ = value & 0x07FF'FFFFu; return;
    case kSmpr2: smpr2_ = value & 0x3FFF'FFFFu; return;
    case kHtr: htr_ = value & 0x0FFFu; return;
    case kLtr: ltr_ = value & 0x0FFFu; return;
    // The sequence registers are read as each rank starts or ends. A write during a sequence thus
    // affects the ranks still to come, while the conversion under way keeps its channel and
    // sampled code.
    case kSqr1: sqr1_ = value & 0x00FF'FFFFu; return;
    case kSqr2: sqr2_ = value & 0x3FFF'FFFFu; return;
    case kSqr3: sqr3_ = value & 0x3FFF'FFFFu; return;
    case kJsqr: jsqr_ = value & 0x003F'FFFFu; return;
    default:
      if (offset >= kJofr1 && offset <= kJofr4) jofr_[(offset - kJofr1) / 4] = value & 0x0FFFu;
      return;  // DR and JDRx are read-only
  }
}

// Each refusal logs its reason and returns before the rank or a flag changes, so a refused start
// leaves the registers as they were.
void Adc::start_regular() {
  const Cycle now = scheduler_.now();
  if (!powered()) {
    log_.refused(now, "ADC", "SWSTART with ADON clear: the converter is off, no conversion");
    return;
  }
  if (now < stable_at_) {
    log_.refused(now, "ADC", "SWSTART within tSTAB (3 us) of ADON: the converter is not stable yet, no conversion");
    return;
  }
  if (sr_ & kSrOvr) {
    log_.refused(now, "ADC", "SWSTART while OVR is set: regular conversions stay stopped until OVR is cleared");
    return;
  }
  if (converting()) {
    log_.refused(now, "ADC", "SWSTART while a regular conversion is in progress: ignored");
    return;
  }
  rank_ = 0;
  start_conversion();
}

void Adc::start_conversion() {
  const Cycle now = scheduler_.now();
  const int channel = sequence_channel(rank_);
  bool connected = false;
  // The input is taken now, at the start, although the result appears only at the end; a voltage
  // that changes meanwhile does not affect it. Sampling precedes the hang check, so a wrong
  // channel or pin mode is logged even for a conversion that hangs.
  const std::uint32_t code12 = sample(channel, connected);
  sr_ = sr_ | kSrStrt;
  // No end event is scheduled on this path, so EOC stays as it was and the rest of the sequence
  // does not run.
  if (should_hang(now)) {
    log_.emit(now, AdcHangEvent{channel});
    return;
  }
  std::optional<double> true_c;
  // The true temperature is looked up only when the channel reached the board and the log wants
  // ADC events.
  if (connected && input_celsius && log_.wants(EventType::kAdc)) true_c = input_celsius(channel);
  conversion_started_ = now;
  // The id is kept so that abort_conversion can cancel the event. The event holds copies of the
  // channel and code, because the registers may change before it fires.
  end_id_ = scheduler_.after(conversion_cycles(channel),
                             [this, channel, code12, now, true_c] { end_conversion(channel, code12, now, true_c); });
}

void Adc::end_conversion(int channel, std::uint32_t code12, Cycle started, std::optional<double> true_c) {
  const Cycle now = scheduler_.now();
  // The event has fired, so its id must not be left for a later abort to cancel; start_conversion
  // sets a new one if the sequence goes on.
  end_id_.reset();
  const int bits = resolution_bits();
  // Lower resolutions keep the top bits: at 8 bits, 0xABC becomes 0xAB.
  const std::uint32_t result = code12 >> (12 - bits);

  // With AWDSGL clear the watchdog looks at all channels, otherwise only at the one in AWDCH.
  const bool watched =
      (cr1_ & kCr1Awden) && (!(cr1_ & kCr1Awdsgl) || static_cast<int>(cr1_ & kCr1AwdchMask) == channel);
  // The thresholds are on the 12-bit scale, so the result is shifted back up with its lost bits as
  // 0: 0xAB is compared as 0xAB0.
  const std::uint32_t on_12_bits = result << (12 - bits);
  if (watched && (on_12_bits > htr_ || on_12_bits < ltr_)) sr_ = sr_ | kSrAwd;

  // Overrun counts only with EOCS or DMA set. DR then keeps the older, unread result, and the lost
  // one is seen only in the event. With both clear, a new result replaces an unread one and OVR
  // stays clear.
  const bool overrun_detection = (cr2_ & (kCr2Eocs | kCr2Dma)) != 0;
  if (overrun_detection && (sr_ & kSrEoc)) {
    // The previous result was not read: these data are lost and the regular conversions stop.
    sr_ = sr_ | kSrOvr;
    log_.emit(now, AdcEvent{result, channel, started, true, true_c});
    update_irq();
    return;
  }

  std::uint32_t data = result;
  // Left alignment puts the top bit of the result at bit 15, so 12-bit 0xABC becomes 0xABC0. At 6
  // bits it goes to bit 7 instead: 0x3F becomes 0xFC.
  if (cr2_ & kCr2Align) data = bits == 6 ? result << 2 : result << (16 - bits);  // 6 bits: byte aligned
  dr_ = data;
  const bool last = rank_ + 1 >= sequence_length();
  // EOCS set raises EOC after each rank; clear, only after the last one of the sequence.
  if ((cr2_ & kCr2Eocs) || last) sr_ = sr_ | kSrEoc;
  log_.emit(now, AdcEvent{result, channel, started, false, true_c});
  update_irq();

  if (!last) {
    rank_ = rank_ + 1;
    start_conversion();
  } else if (cr2_ & kCr2Cont) {
    rank_ = 0;
    start_conversion();
  }
}

// Stops the sequence but leaves the flags and DR alone, so a result finished earlier can still be
// read after ADON is cleared.
void Adc::abort_conversion() {
  if (end_id_) scheduler_.cancel(*end_id_);
  end_id_.reset();
  rank_ = 0;
}

// Returns a 12-bit code whatever the resolution; end_conversion does the shortening. `connected`
// becomes true only once the channel exists and its pin, where one is checked, is in analogue
// mode.
std::uint32_t Adc::sample(int channel, bool& connected) {
  const Cycle now = scheduler_.now();
  connected = false;
  if (channel >= kChannels) {
    log_.refused(now, "ADC",
                 "the sequence selects channel " + std::to_string(channel) + ", which does not exist; converted 0");
    return 0;
  }
  // Only channels 0 to 7 have their pin mode checked; 8 to 18 go straight to the board callbacks.
  if (channel >= kFirstPortAChannel && channel <= kLastPortAChannel &&
      gpioa_.mode(channel) != GpioPort::Mode::kAnalog) {
    const bool high = gpioa_.level(channel);
    log_.refused(now, "ADC",
                 "channel " + std::to_string(channel) + ": PA" + std::to_string(channel) +
                     " is not in analogue mode, so it is not connected to the ADC; converted its digital level (" +
                     (high ? "full scale" : "0") + ")");
    return high ? kMaxCode : 0;
  }
  connected = true;
  if (input_count) {
    // A count from the board takes precedence over the voltage and is capped at full scale; an
    // empty one falls through to the voltage.
    if (const auto count = input_count(channel)) return std::min(*count, kMaxCode);
  }
  const double volts = input_volts ? input_volts(channel) : 0.0;
  // Clamping does not catch a NaN, and converting one to an integer is undefined in C++, so it has
  // to be stopped here.
  if (!std::isfinite(volts)) {
    log_.refused(
        now, "ADC",
        "channel " + std::to_string(channel) + ": the board gave a voltage that is not a number; converted 0");
    return 0;
  }
  // Rounded to the nearest code: 1.0 V gives 4095 / 3.3 = 1240.9, so 1241. The clamp below turns a
  // negative voltage into 0 and one above the reference into 4095.
  const double code = std::round(static_cast<double>(kMaxCode) * volts / kVdda);
  return static_cast<std::uint32_t>(std::clamp(code, 0.0, static_cast<double>(kMaxCode)));
}

// Uses up one counted fault when there is one, so it has to be called exactly once per conversion.
// Counted faults go first, even inside the window. The window is tested against the start: with
// 100 to 200, a start at 100 hangs and one at 200 does not.
bool Adc::should_hang(Cycle start) {
  if (hang_count_ > 0) {
    hang_count_ = hang_count_ - 1;
    return true;
  }
  return hang_from_ && start >= *hang_from_ && (!hang_until_ || start < *hang_until_);
}

// The line is a level worked out afresh from the flags and their enable bits, so clearing one flag
// releases it only if no other enabled flag is still set.
void Adc::update_irq() {
  const bool asserted = ((sr_ & kSrEoc) && (cr1_ & kCr1Eocie)) || ((sr_ & kSrOvr) && (cr1_ & kCr1Ovrie)) ||
                        ((sr_ & kSrAwd) && (cr1_ & kCr1Awdie)) || ((sr_ & kSrJeoc) && (cr1_ & kCr1Jeocie));
  nvic_.set_line(kIrq, asserted);
}

}  // namespace sim
