#include "Sim/chip/tim1.h"

#include <string>

#include "Sim/chip/nvic.h"
#include "Sim/chip/rcc.h"

namespace sim {

namespace {
// TIM1 register offsets (RM0090 section 14.4).
constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10, kEgr = 0x14, kCcmr1 = 0x18,
                        kCcmr2 = 0x1C, kCcer = 0x20, kCnt = 0x24, kPsc = 0x28, kArr = 0x2C, kRcr = 0x30, kCcr1 = 0x34,
                        kCcr4 = 0x40, kBdtr = 0x44, kDcr = 0x48, kDmar = 0x4C;

// CR1 (14.4.1).
constexpr std::uint32_t kCen = 1u << 0, kUdis = 1u << 1, kUrs = 1u << 2, kOpm = 1u << 3, kDir = 1u << 4,
                        kCms = 0x3u << 5, kArpe = 1u << 7;
constexpr std::uint32_t kCr1Bits = 0x03FFu;  // up to CKD[1:0]
// Bits that exist in the other registers; the rest read as 0.
constexpr std::uint32_t kCr2Bits = 0x7FFDu;   // CCPC, CCUS, CCDS, MMS, TI1S, OIS1..OIS4
constexpr std::uint32_t kSmcrBits = 0xFFF7u;  // SMS, TS, MSM, ETF, ETPS, ECE, ETP
constexpr std::uint32_t kSmcrSms = 0x7u, kSmcrEce = 1u << 14;
constexpr std::uint32_t kDierBits = 0x7FFFu;
constexpr std::uint32_t kDierDmaBits = 0x7F00u;  // UDE, CC1DE..CC4DE, COMDE, TDE
constexpr std::uint32_t kCcerBits = 0x3FFFu;
constexpr std::uint32_t kDcrBits = 0x1F1Fu;

// SR flags and the DIER enables at the same positions (14.4.4, 14.4.5).
constexpr std::uint32_t kUif = 1u << 0, kComif = 1u << 5, kTif = 1u << 6, kBif = 1u << 7;
constexpr std::uint32_t kCcifAll = 0xFu << 1;
constexpr std::uint32_t ccif(int channel) { return 1u << channel; }
constexpr std::uint32_t ccof(int channel) { return 1u << (channel + 8); }

// EGR (14.4.6).
constexpr std::uint32_t kUg = 1u << 0, kComg = 1u << 5, kTg = 1u << 6, kBg = 1u << 7;
constexpr std::uint32_t ccg(int channel) { return 1u << channel; }

constexpr std::uint32_t kBdtrMoe = 1u << 15;
constexpr std::uint64_t kCounterRange = 0x1'0000u;  // CNT is 16 bits
}  // namespace

void Tim1::reset() {
  // Not cancelled: after a power-on the scheduler has already dropped it (and its id may name
  // someone else's action by now); after a reset-line pulse the generation check voids it.
  update_.reset();
  ++generation_;
  cr1_ = cr2_ = smcr_ = dier_ = sr_ = 0;
  ccmr1_ = ccmr2_ = ccer_ = bdtr_ = dcr_ = 0;
  for (auto& c : ccr_) c = 0;
  psc_ = psc_shadow_ = 0;
  arr_ = arr_shadow_ = 0xFFFFu;
  rcr_ = rep_ = 0;
  cnt_ = 0;
  phase_ = 0;
  anchor_ = scheduler_.now();
  cycles_per_timer_clock_ = 1;
  update_lines();
}

bool Tim1::running() const { return (cr1_ & kCen) != 0; }

// The counter moves while enabled, except that an auto-reload value of 0 blocks it (14.3.2)
// and centre-aligned counting is not modelled (refused when selected).
bool Tim1::counting() const { return (cr1_ & kCen) != 0 && arr_shadow_ != 0 && (cr1_ & kCms) == 0; }
bool Tim1::counting_down() const { return (cr1_ & kDir) != 0; }
Cycle Tim1::cycles_per_count() const { return (Cycle{psc_shadow_} + 1) * cycles_per_timer_clock_; }

Tim1::Position Tim1::position_at(Cycle t) const {
  Position p{cnt_, phase_, 0};
  if (!counting() || t <= anchor_) return p;
  const Cycle per = cycles_per_count();
  const Cycle total = phase_ + (t - anchor_);
  const std::uint64_t n = total / per;  // counts since the anchor
  p.phase = total % per;
  const std::uint64_t period = std::uint64_t{arr_shadow_} + 1;
  if (!counting_down()) {
    std::uint64_t from_zero = 0;  // counts made after the counter last passed through 0
    if (cnt_ <= arr_shadow_) {
      from_zero = cnt_ + n;
    } else if (n < kCounterRange - cnt_) {
      // Above ARR the counter runs on to 0xFFFF and wraps to 0 without an overflow event.
      p.cnt = static_cast<std::uint32_t>(cnt_ + n);
      return p;
    } else {
      from_zero = n - (kCounterRange - cnt_);
    }
    p.wraps = from_zero / period;
    p.cnt = static_cast<std::uint32_t>(from_zero % period);
  } else {
    if (n <= cnt_) {
      p.cnt = static_cast<std::uint32_t>(cnt_ - n);
    } else {
      const std::uint64_t after = n - cnt_ - 1;  // counts after the first underflow reloaded ARR
      p.wraps = 1 + after / period;
      p.cnt = static_cast<std::uint32_t>(arr_shadow_ - after % period);
    }
  }
  return p;
}

std::uint32_t Tim1::counter() const { return position_at(scheduler_.now()).cnt; }
// With UDIS set, overflows happen but no update: the repetition counter counts down to 0 and
// waits there, so the first overflow after UDIS is cleared is an update. (The manual leaves this
// case open; nothing here relies on it.)
void Tim1::sync() {
  const Cycle now = scheduler_.now();
  if (counting()) {
    const Position p = position_at(now);
    cnt_ = p.cnt;
    phase_ = p.phase;
    rep_ = p.wraps >= rep_ ? 0u : static_cast<std::uint32_t>(rep_ - p.wraps);
  }
  anchor_ = now;
}

std::optional<Cycle> Tim1::next_update() const {
  if (!counting() || (cr1_ & kUdis) != 0) return std::nullopt;
  const std::uint64_t period = std::uint64_t{arr_shadow_} + 1;
  std::uint64_t counts = 0;  // to the next overflow or underflow
  if (counting_down()) {
    counts = std::uint64_t{cnt_} + 1;
  } else if (cnt_ <= arr_shadow_) {
    counts = std::uint64_t{arr_shadow_} - cnt_ + 1;
  } else {
    counts = (kCounterRange - cnt_) + period;
  }
  counts += std::uint64_t{rep_} * period;  // RCR + 1 overflows make one update
  return anchor_ + counts * cycles_per_count() - phase_;
}

void Tim1::reschedule() {
  if (update_) scheduler_.cancel(*update_);
  update_.reset();
  if (const auto when = next_update()) {
    const std::uint64_t generation = generation_;
    update_ = scheduler_.at(*when, [this, generation] {
      if (generation == generation_) on_update_due();
    });
  }
}

void Tim1::on_update_due() {
  update_.reset();
  sync();  // the counter has just wrapped: 0 counting up, ARR counting down, phase 0
  update_event(Cause::kOverflow);
}

// An update event (UEV, 14.3.3): the shadow registers take their preload values, the prescaler
// counter restarts and the repetition counter reloads. UIF is set by an overflow always, by UG
// only while URS is clear (URS keeps UG from requesting an interrupt). UDIS suppresses the event:
// UG then only reinitialises the counter and the prescaler counter. The state is synced to now.
void Tim1::update_event(Cause cause) {
  const bool enabled = (cr1_ & kUdis) == 0;
  if (enabled) {
    psc_shadow_ = psc_;
    arr_shadow_ = arr_;
    rep_ = rcr_;
  }
  if (cause == Cause::kUg || counting_down()) {
    // UG clears the counter (counting up) or loads ARR (counting down); an underflow reloads ARR.
    cnt_ = counting_down() ? arr_shadow_ : 0u;
  }
  phase_ = 0;
  anchor_ = scheduler_.now();
  if (enabled) {
    if (cause == Cause::kOverflow || (cr1_ & kUrs) == 0) sr_ |= kUif;
    emit("update", cause == Cause::kOverflow ? "overflow" : "UG");
    if ((cr1_ & kOpm) != 0 && running()) {
      cr1_ &= ~kCen;  // one-pulse mode: the update event stops the counter
      emit("stop");
    }
  }
  reschedule();
  update_lines();
}

void Tim1::sample_clock() {
  // Virtual time counts 16 MHz core cycles; the APB2 timer clock is 16 MHz unless the APB2
  // prescaler is above 2. A slower timer clock is counted as whole core cycles per timer clock,
  // but where its edges fall between core cycles is not known here, so it is flagged.
  const std::uint32_t hz = rcc_.apb2_timer_hz();
  Cycle per = 1;
  if (hz != kCoreClockHz) {
    per = hz == 0 ? 1 : (kCoreClockHz + hz / 2) / hz;
    if (per == 0) per = 1;
    log_.refused(scheduler_.now(), "TIM1",
                 "timer clock " + std::to_string(hz) +
                     " Hz is not the 16 MHz core clock: counted as one timer clock per " + std::to_string(per) +
                     " core cycles, edge phase not modelled");
  }
  cycles_per_timer_clock_ = per;
  phase_ %= cycles_per_count();
}

void Tim1::update_lines() {
  const std::uint32_t requests = sr_ & dier_ & 0xFFu;  // DIER enables sit at the SR flag positions
  nvic_.set_line(kIrqBreak, (requests & kBif) != 0);
  nvic_.set_line(kIrqUpdate, (requests & kUif) != 0);
  nvic_.set_line(kIrqTriggerCommutation, (requests & (kTif | kComif)) != 0);
  nvic_.set_line(kIrqCapture, (requests & kCcifAll) != 0);
}

void Tim1::emit(const char* what, const char* cause) {
  log_.emit(scheduler_.now(),
            TimEvent{what, cnt_, phase_, cause != nullptr ? std::string_view(cause) : std::string_view()});
}

bool Tim1::channel_is_input(int channel) const {
  // CCxS (CCMR1 bits 1:0 and 9:8 for channels 1 and 2, CCMR2 likewise for 3 and 4): 00 = output.
  const std::uint32_t ccmr = channel <= 2 ? ccmr1_ : ccmr2_;
  const int shift = (channel % 2 == 1) ? 0 : 8;
  return ((ccmr >> shift) & 0x3u) != 0;
}

void Tim1::write_cr1(std::uint32_t value) {
  const Cycle now = scheduler_.now();
  value &= kCr1Bits;
  const std::uint32_t old = cr1_;
  if ((value & kCms) != 0) {
    if ((old & kCms) == 0 && (old & kCen) != 0) {
      log_.refused(now, "TIM1", "CMS: switching to centre-aligned counting while the counter is enabled");
    }
    if ((value & kCms) != (old & kCms)) {
      log_.refused(now, "TIM1", "CMS: centre-aligned counting is not modelled, the counter holds");
    }
    if ((old & kCms) != 0) value = (value & ~kDir) | (old & kDir);  // DIR is read-only then
  }
  sync();
  cr1_ = value;
  const bool was_on = (old & kCen) != 0;
  const bool on = (value & kCen) != 0;
  if (!was_on && on) {
    sample_clock();
    emit("start");
  } else if (was_on && !on) {
    emit("stop");  // the counter and the prescaler counter hold where they stand
  }
  reschedule();
}

void Tim1::write_egr(std::uint32_t value) {
  if ((value & kUg) != 0) {
    sync();
    update_event(Cause::kUg);
  }
  for (int ch = 1; ch <= 4; ++ch) {
    if ((value & ccg(ch)) == 0) continue;
    if (channel_is_input(ch)) {
      // A capture: CNT into CCRx; a capture while CCxIF is still set is an overcapture.
      if ((sr_ & ccif(ch)) != 0) sr_ |= ccof(ch);
      ccr_[ch - 1] = counter();
    }
    sr_ |= ccif(ch);
  }
  if ((value & kComg) != 0) sr_ |= kComif;
  if ((value & kTg) != 0) sr_ |= kTif;
  if ((value & kBg) != 0) {
    sr_ |= kBif;
    bdtr_ &= ~kBdtrMoe;  // a break clears the main output enable
  }
  update_lines();
}

std::uint32_t Tim1::read(std::uint32_t offset) {
  if (offset == kDmar) log_.refused(scheduler_.now(), "TIM1", "DMAR: DMA burst access is not modelled");
  return Tim1::peek(offset);
}

std::uint32_t Tim1::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kSmcr: return smcr_;
    case kDier: return dier_;
    case kSr: return sr_;
    case kEgr: return 0;  // write-only
    case kCcmr1: return ccmr1_;
    case kCcmr2: return ccmr2_;
    case kCcer: return ccer_;
    case kCnt: return counter();
    case kPsc: return psc_;
    case kArr: return arr_;
    case kRcr: return rcr_;
    case kBdtr: return bdtr_;
    case kDcr: return dcr_;
    default:
      if (offset >= kCcr1 && offset <= kCcr4) return ccr_[(offset - kCcr1) / 4];
      return 0;  // DMAR among them
  }
}

void Tim1::write(std::uint32_t offset, std::uint32_t value) {
  const Cycle now = scheduler_.now();
  switch (offset) {
    case kCr1: write_cr1(value); return;
    case kCr2: cr2_ = value & kCr2Bits; return;
    case kSmcr:
      smcr_ = value & kSmcrBits;
      if ((smcr_ & kSmcrSms) != 0) {
        log_.refused(now, "TIM1",
                     "SMCR SMS=" + std::to_string(smcr_ & kSmcrSms) +
                         ": slave modes are not modelled (no trigger inputs), the counter keeps the internal clock");
      }
      if ((smcr_ & kSmcrEce) != 0) {
        log_.refused(now, "TIM1",
                     "SMCR ECE: external clock mode 2 is not modelled, the counter keeps the internal clock");
      }
      return;
    case kDier:
      dier_ = value & kDierBits;
      if ((dier_ & kDierDmaBits) != 0) log_.refused(now, "TIM1", "DIER: DMA requests are not modelled");
      update_lines();
      return;
    case kSr:
      sr_ &= value;  // rc_w0: a 0 clears its flag, a 1 leaves it as it is
      update_lines();
      return;
    case kEgr: write_egr(value); return;
    case kCcmr1: ccmr1_ = value & 0xFFFFu; return;
    case kCcmr2: ccmr2_ = value & 0xFFFFu; return;
    case kCcer: ccer_ = value & kCcerBits; return;
    case kCnt:
      sync();
      cnt_ = value & 0xFFFFu;  // the prescaler counter keeps its phase
      if (counting() && !counting_down() && cnt_ > arr_shadow_) {
        log_.refused(now, "TIM1", "CNT written above ARR: the counter runs on to 0xFFFF and wraps without an update");
      }
      reschedule();
      return;
    case kPsc: psc_ = value & 0xFFFFu; return;  // preloaded: in force from the next update event
    case kArr:
      arr_ = value & 0xFFFFu;
      if ((cr1_ & kArpe) == 0) {
        // Without preload the new value is in force at once.
        sync();
        arr_shadow_ = arr_;
        if (counting() && !counting_down() && cnt_ > arr_shadow_) {
          log_.refused(now, "TIM1",
                       "ARR written below CNT: the counter runs on to 0xFFFF and wraps without an update");
        }
        reschedule();
      }
      return;
    case kRcr: rcr_ = value & 0xFFu; return;  // preloaded: in force from the next update event
    case kBdtr: bdtr_ = value & 0xFFFFu; return;
    case kDcr: dcr_ = value & kDcrBits; return;
    case kDmar: log_.refused(now, "TIM1", "DMAR: DMA burst access is not modelled"); return;
    default:
      if (offset >= kCcr1 && offset <= kCcr4) {
        const int ch = static_cast<int>((offset - kCcr1) / 4) + 1;
        if (!channel_is_input(ch)) ccr_[ch - 1] = value & 0xFFFFu;  // read-only for an input channel
      }
      return;
  }
}

}  // namespace sim
