#include "Sim/chip/i2c.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Sim/chip/gpio.h"
#include "Sim/chip/nvic.h"
#include "Sim/chip/rcc.h"

namespace sim {

namespace {
// Register offsets (RM0090 section 27.6).
constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kOar1 = 0x08, kOar2 = 0x0C, kDr = 0x10, kSr1 = 0x14, kSr2 = 0x18,
                        kCcr = 0x1C, kTrise = 0x20, kFltr = 0x24;

// CR1 (27.6.1).
constexpr std::uint32_t kPe = 1u << 0, kSmbus = 1u << 1, kEnpec = 1u << 5, kStart = 1u << 8, kStop = 1u << 9,
                        kAck = 1u << 10, kPos = 1u << 11, kSwrst = 1u << 15;
constexpr std::uint32_t kCr1Bits = 0xBFFBu;  // bits 2 and 14 are reserved
// CR2 (27.6.2).
constexpr std::uint32_t kFreqMask = 0x3Fu, kIterren = 1u << 8, kItevten = 1u << 9, kItbufen = 1u << 10,
                        kDmaen = 1u << 11;
constexpr std::uint32_t kCr2Bits = 0x1F3Fu;
constexpr std::uint32_t kFreqMinMhz = 2, kFreqMaxMhz = 42, kFastModeFreqMinMhz = 4;
// SR1 (27.6.6).
constexpr std::uint32_t kSb = 1u << 0, kAddr = 1u << 1, kBtf = 1u << 2, kAdd10 = 1u << 3, kStopf = 1u << 4,
                        kRxne = 1u << 6, kTxe = 1u << 7, kArlo = 1u << 9, kAf = 1u << 10;
constexpr std::uint32_t kSr1ErrorBits = 0xDF00u;  // BERR ARLO AF OVR PECERR TIMEOUT SMBALERT: rc_w0
// SR2 (27.6.7).
constexpr std::uint32_t kMsl = 1u << 0, kBusy = 1u << 1, kTra = 1u << 2;
// CCR (27.6.8).
constexpr std::uint32_t kCcrMask = 0xFFFu, kDuty = 1u << 14, kFastMode = 1u << 15;
constexpr std::uint32_t kCcrBits = 0xCFFFu;
constexpr std::uint32_t kCcrMin = 4, kCcrMinFastDuty = 1;

constexpr int kBitsPerByte = 9;  // 8 data bits and the acknowledge

std::uint32_t event_flags(std::uint32_t sr1, std::uint32_t cr2) {
  std::uint32_t flags = sr1 & (kSb | kAddr | kAdd10 | kStopf | kBtf);
  if (cr2 & kItbufen) flags |= sr1 & (kTxe | kRxne);
  return flags;
}
}  // namespace

// ---- timing ----

Cycle I2cMaster::pclk1_to_cycles(std::uint64_t pclk1_cycles) const {
  const std::uint64_t hclk = rcc_.hclk_hz(), pclk1 = std::max<std::uint32_t>(rcc_.pclk1_hz(), 1);
  return (pclk1_cycles * hclk + pclk1 - 1) / pclk1;
}

void I2cMaster::derive_timing() const {
  timing_.ccr = ccr_;
  timing_.hclk = rcc_.hclk_hz();
  timing_.pclk1 = rcc_.pclk1_hz();
  const std::uint64_t ccr = std::max<std::uint32_t>(ccr_ & kCcrMask, 1);
  if (!(ccr_ & kFastMode)) {
    timing_.period = pclk1_to_cycles(2 * ccr);
    timing_.low = pclk1_to_cycles(ccr);
  } else {
    timing_.period = pclk1_to_cycles((ccr_ & kDuty) ? 25 * ccr : 3 * ccr);
    timing_.low = pclk1_to_cycles((ccr_ & kDuty) ? 16 * ccr : 2 * ccr);
  }
}

// ---- helpers ----

bool I2cMaster::enabled() const { return (cr1_ & kPe) != 0; }
bool I2cMaster::in_reset() const { return (cr1_ & kSwrst) != 0; }

bool I2cMaster::check_pins() const {
  pins_generation_ = gpiob_.config_generation();
  pins_ok_ = true;
  for (int pin : {kSclPin, kSdaPin}) {
    if (gpiob_.mode(pin) != GpioPort::Mode::kAlternate || gpiob_.alternate(pin) != kAlternateFunction ||
        !gpiob_.open_drain(pin)) {
      pins_ok_ = false;
    }
  }
  return pins_ok_;
}

void I2cMaster::refuse(const char* what) { log_.refused(scheduler_.now(), "I2C1", what); }

void I2cMaster::set_sr1(std::uint32_t bits) { sr1_ |= bits; }
void I2cMaster::clear_sr1(std::uint32_t bits) {
  sr1_ &= ~bits;
  sr1_read_ &= ~bits;  // a later set of the flag needs a fresh SR1 read
}

std::uint32_t I2cMaster::sr2() const {
  if (in_reset()) return 0;
  std::uint32_t v = 0;
  if (msl_) v |= kMsl;
  if (bus_active_ || sda_held_low_) v |= kBusy;
  if (tra_) v |= kTra;
  return v;
}

void I2cMaster::set_lines() {
  lines_sr1_ = sr1_;
  lines_cr2_ = cr2_;
  lines_sr1_mask_ = 0;
  if (cr2_ & kItevten) lines_sr1_mask_ |= event_flags(~0u, cr2_);
  if (cr2_ & kIterren) lines_sr1_mask_ |= kSr1ErrorBits;
  const bool ev = (cr2_ & kItevten) && event_flags(sr1_, cr2_) != 0;
  const bool er = (cr2_ & kIterren) && (sr1_ & kSr1ErrorBits) != 0;
  if (ev != lines_[0]) nvic_.set_line(kEventIrq, ev);
  if (er != lines_[1]) nvic_.set_line(kErrorIrq, er);
  lines_[0] = ev;
  lines_[1] = er;
}

// ---- scheduling ----

void I2cMaster::schedule(Cycle when, void (I2cMaster::*step)()) {
  // The step waits in a member; the timer says when (arming it again replaces a step armed).
  scheduled_ = step;
  scheduler_.arm(step_timer_, when);
}

void I2cMaster::step_due(void* master) {
  I2cMaster& m = *static_cast<I2cMaster*>(master);
  const Step due = m.scheduled_;
  (m.*due)();
  m.update_lines();
}

void I2cMaster::cancel_step() { scheduler_.disarm(step_timer_); }

void I2cMaster::stall(void (I2cMaster::*step)(), const char* why) {
  stalled_ = step;
  if (why != nullptr && !stall_reported_) refuse(why);
  stall_reported_ = true;
}

void I2cMaster::retry_stalled_step() {
  const auto step = stalled_;
  stalled_ = nullptr;
  (this->*step)();
  if (stalled_ == nullptr) stall_reported_ = false;
}

// ---- power-on and reset ----

void I2cMaster::reset() {
  // A step under way is dropped, but its cycle stays a moment that wakes an idling processor (an
  // empty action), as when a reset left the step queued to do nothing. (At power-on the scheduler
  // has just been reset and nothing is armed.)
  if (scheduler_.armed(step_timer_)) {
    scheduler_.at(scheduler_.due(step_timer_), [] {});
    cancel_step();
  }
  abort("reset");
  cr1_ = cr2_ = oar1_ = oar2_ = dr_ = sr1_ = ccr_ = fltr_ = 0;
  trise_ = 2;
  sr1_read_ = 0;
  freq_mismatch_reported_ = false;
  lines_[0] = lines_[1] = true;  // force both lines low
  set_lines();
}

void I2cMaster::abort(const char* ended) {
  cancel_step();
  stalled_ = nullptr;
  stall_reported_ = false;
  end_transaction(ended, true);
  phase_ = Phase::kIdle;
  msl_ = tra_ = bus_active_ = false;
  nacked_ = shifting_ = dr_full_ = stop_waits_for_sda_ = start_waits_for_bus_ = false;
  rx_held_.reset();
}

void I2cMaster::clear_on_disable() {
  // RM0090 27.6: SB, ADDR, BTF, TxE, RxNE and the error flags, START, ACK, POS and TRA are
  // cleared by hardware when PE = 0.
  clear_sr1(kSb | kAddr | kBtf | kAdd10 | kStopf | kRxne | kTxe | kSr1ErrorBits);
  cr1_ &= ~(kStart | kAck | kPos);
  tra_ = false;
  rx_held_.reset();
}

// ---- register face ----

std::uint32_t I2cMaster::read(std::uint32_t offset) {
  // SR1 with nothing stalled, the register a polling driver reads most: the read changes no
  // flag, so the lines (up to date after every access and step) stay as they are.
  if (offset == kSr1 && stalled_ == nullptr) [[likely]] {
    sr1_read_ = sr1_;  // first half of the SB, ADDR and BTF clearing sequences
    return sr1_;
  }
  return read_register(offset);
}

std::uint32_t I2cMaster::read_register(std::uint32_t offset) {
  retry_stalled();
  const std::uint32_t value = I2cMaster::peek(offset);
  switch (offset) {
    case kSr1: sr1_read_ = sr1_; break;
    case kDr: read_dr_side_effects(); break;
    case kSr2: read_sr2_side_effects(); break;
    default: break;
  }
  update_lines();
  return value;
}

std::uint32_t I2cMaster::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCr1: return cr1_;
    case kCr2: return cr2_;
    case kOar1: return oar1_;
    case kOar2: return oar2_;
    case kDr: return dr_;
    case kSr1: return sr1_;
    case kSr2: return sr2();
    case kCcr: return ccr_;
    case kTrise: return trise_;
    case kFltr: return fltr_;
    default: return 0;
  }
}

void I2cMaster::write(std::uint32_t offset, std::uint32_t value) {
  if (offset == kDr && stalled_ == nullptr && phase_ == Phase::kTransfer && shifting_ && tra_ && !nacked_ &&
      !dr_full_ && !in_reset()) [[likely]] {
    // The next byte of a transfer while one is on the bus (write_dr's common case, inline): it
    // waits in DR, TxE clears.
    dr_ = value & 0xFFu;
    dr_full_ = true;
    clear_sr1(kTxe);
    update_lines();
    return;
  }
  write_register(offset, value);
}

void I2cMaster::write_register(std::uint32_t offset, std::uint32_t value) {
  retry_stalled();
  if (in_reset() && offset != kCr1) return;  // SWRST holds every other register at its reset value
  switch (offset) {
    case kCr1: write_cr1(value); break;
    case kCr2:
      cr2_ = value & kCr2Bits;
      freq_mismatch_reported_ = false;
      if (cr2_ & kDmaen) refuse("DMAEN: DMA requests are not modelled");
      break;
    case kOar1: oar1_ = value & 0xC3FFu; break;
    case kOar2: oar2_ = value & 0xFFu; break;
    case kDr: write_dr(value); break;
    case kSr1:
      // Error flags clear by writing 0 (rc_w0); writing 1 leaves them. The rest is read only.
      clear_sr1(kSr1ErrorBits & ~value);
      break;
    case kSr2: break;  // read only
    case kCcr:
      if (enabled()) {
        refuse("CCR written while PE = 1: configure the clock control only while disabled");
        break;
      }
      ccr_ = value & kCcrBits;
      break;
    case kTrise:
      if (enabled()) {
        refuse("TRISE written while PE = 1: configure the rise time only while disabled");
        break;
      }
      trise_ = value & 0x3Fu;
      break;
    case kFltr:
      if (enabled()) {
        refuse("FLTR written while PE = 1: configure the filters only while disabled");
        break;
      }
      fltr_ = value & 0x1Fu;
      break;
    default: break;
  }
  update_lines();
}

void I2cMaster::write_cr1(std::uint32_t value) {
  std::uint32_t v = value & kCr1Bits;
  if (v & kSwrst) {
    if (!in_reset()) {
      // Software reset: the peripheral is held in reset, every register at its reset value.
      abort("reset");
      cr2_ = oar1_ = oar2_ = dr_ = sr1_ = ccr_ = fltr_ = 0;
      trise_ = 2;
      sr1_read_ = 0;
    }
    cr1_ = kSwrst;
    return;
  }
  if (v & kSmbus) {
    refuse("SMBUS: SMBus mode is not modelled, the interface stays in I2C mode");
    v &= ~kSmbus;
  }
  if ((v & kEnpec) && !(cr1_ & kEnpec)) refuse("ENPEC: packet error checking is not modelled");

  const std::uint32_t old = cr1_;
  if ((old & kPe) && !(v & kPe)) {
    if (phase_ != Phase::kIdle) {
      refuse("PE cleared during a transfer: the transaction is cut short");
      abort("disabled");
    }
    stalled_ = nullptr;
    stall_reported_ = false;
    start_waits_for_bus_ = false;
  }
  if (!(v & kPe)) {
    if (v & kStart) refuse("START with PE = 0: no start is generated");
    cr1_ = v;
    clear_on_disable();
    return;
  }
  cr1_ = v;

  const std::uint32_t rising = v & ~old;
  const std::uint32_t falling = old & ~v;
  if ((falling & kStart) && phase_ == Phase::kIdle) {
    // Software withdrew a start that has not begun.
    stalled_ = nullptr;
    stall_reported_ = false;
    start_waits_for_bus_ = false;
  }
  if (rising & kStart) {
    if (phase_ == Phase::kIdle) {
      try_start();
    } else if (phase_ == Phase::kAddressed || (phase_ == Phase::kTransfer && !shifting_)) {
      begin_restart();  // SCL is stretched: the repeated start goes out now
    }                   // otherwise it follows the byte (or start condition) under way
  }
  if (rising & kStop) {
    if (phase_ == Phase::kStartSent || phase_ == Phase::kAddressed || (phase_ == Phase::kTransfer && !shifting_)) {
      begin_stop();
    }  // a byte under way ends first; while idle the bit stays set and acts after the next start
  }
}

void I2cMaster::write_dr(std::uint32_t value) {
  dr_ = value & 0xFFu;
  switch (phase_) {
    case Phase::kStartSent:
      if (!(sr1_ & kSb)) return;
      if (!(sr1_read_ & kSb)) {
        refuse("DR written while SB is set without reading SR1 first: SB stays set, no address is sent");
        return;
      }
      clear_sr1(kSb);
      if ((dr_ & 0xF9u) == 0xF0u) refuse("10-bit address header: 10-bit addressing is not modelled");
      begin_byte(static_cast<std::uint8_t>(dr_), true);
      return;
    case Phase::kAddress:
      dr_full_ = true;  // waits for the address to be acknowledged and ADDR cleared
      return;
    case Phase::kAddressed:
      if (tra_ && !nacked_) {
        dr_full_ = true;
        clear_sr1(kTxe);
      }
      return;
    case Phase::kTransfer:
      if (!tra_ || nacked_) return;
      if (!shifting_) {
        // EV8_1 / after BTF: the byte goes straight to the shift register, DR is empty again.
        clear_sr1(kBtf);
        begin_byte(static_cast<std::uint8_t>(dr_), false);
      } else if (!dr_full_) {
        dr_full_ = true;
        clear_sr1(kTxe);
      } else {
        refuse("DR written while TxE = 0: the byte waiting in DR is overwritten");
      }
      return;
    default: return;
  }
}

void I2cMaster::read_dr_side_effects() {
  if (!(sr1_ & kRxne)) return;
  if (rx_held_) {
    // The byte waiting in the shift register moves to DR; RxNE stays set, BTF clears and the
    // stretched clock goes on.
    dr_ = *rx_held_;
    rx_held_.reset();
    clear_sr1(kBtf);
    if (phase_ == Phase::kTransfer && !shifting_) continue_transfer();
  } else {
    clear_sr1(kRxne);
  }
}

void I2cMaster::read_sr2_side_effects() {
  if ((sr1_ & kAddr) && (sr1_read_ & kAddr)) {
    clear_sr1(kAddr);
    after_address_cleared();
  }
}

// ---- master steps ----

const char* I2cMaster::config_problem() const {
  const std::uint32_t freq = cr2_ & kFreqMask;
  if (freq < kFreqMinMhz || freq > kFreqMaxMhz) {
    return "START with FREQ outside 2 ... 42 MHz: the interface generates no start";
  }
  if ((ccr_ & kFastMode) && freq < kFastModeFreqMinMhz) {
    return "START in fast mode with FREQ below 4 MHz: the interface generates no start";
  }
  const std::uint32_t min = ((ccr_ & kFastMode) && (ccr_ & kDuty)) ? kCcrMinFastDuty : kCcrMin;
  if ((ccr_ & kCcrMask) < min) return "START with CCR below its minimum: the interface generates no start";
  return nullptr;
}

void I2cMaster::try_start() {
  if (!(cr1_ & kStart) || phase_ != Phase::kIdle || !enabled()) return;
  if (const char* problem = config_problem()) {
    stall(&I2cMaster::try_start, problem);
    return;
  }
  if (!pins_connected()) {
    stall(&I2cMaster::try_start,
          "START with PB6/PB7 not alternate function 4 open drain: the start never reaches the bus");
    return;
  }
  if (sda_held_low_) {
    // The bus is busy; the start follows when the line is released (hold_sda_low).
    if (!start_waits_for_bus_) refuse("START while SDA is held low: the bus is busy, no start condition");
    start_waits_for_bus_ = true;
    return;
  }
  start_waits_for_bus_ = false;
  const std::uint32_t freq = cr2_ & kFreqMask;
  if (!freq_mismatch_reported_ && freq * 1'000'000u != rcc_.pclk1_hz()) {
    refuse("FREQ differs from PCLK1 in MHz: the bus timings are derived from a wrong clock");
    freq_mismatch_reported_ = true;
  }
  phase_ = Phase::kStarting;
  activity_since_ = scheduler_.now();
  schedule(scheduler_.now() + half_period(), &I2cMaster::start_done);
}

void I2cMaster::start_done() {
  if (sda_held_low_) {
    // Something took the line before the start condition completed: it follows the release.
    start_waits_for_bus_ = true;
    return;
  }
  cr1_ &= ~kStart;
  set_sr1(kSb);
  msl_ = true;
  bus_active_ = true;
  nacked_ = false;
  dr_full_ = false;
  transaction_ = Transaction{};
  bytes_.clear();
  transaction_->start = scheduler_.now();
  clocked_.clear();
  stop_began_.reset();
  phase_ = Phase::kStartSent;
  if (cr1_ & kStop) begin_stop();  // a stop requested earlier follows the start condition
}

void I2cMaster::begin_byte(std::uint8_t byte, bool address) {
  shift_byte_ = byte;
  shift_is_address_ = address;
  if (address) {
    transaction_->has_address = true;
    transaction_->address7 = static_cast<std::uint8_t>(byte >> 1);
    transaction_->read = (byte & 1u) != 0;
  }
  phase_ = address ? Phase::kAddress : Phase::kTransfer;
  resume_byte();
}

void I2cMaster::resume_byte() {
  if (!pins_connected()) {
    stall(&I2cMaster::resume_byte, "PB6/PB7 left alternate function 4 open drain: the bus stalls");
    return;
  }
  shifting_ = true;
  shift_start_ = scheduler_.now();
  shift_period_ = scl_period();
  shift_low_ = scl_low_time();
  clock_byte();
  if (!shift_is_address_ && !tra_) master_ack_ = (cr1_ & kAck) != 0;  // POS: decided at the start
  schedule_byte_outcome();
}

void I2cMaster::schedule_byte_outcome() {
  const bool transmitting = shift_is_address_ || tra_;
  if (transmitting && sda_held_low_) {
    // The master releases SDA for a 1 bit and checks it at SCL high: a line held low loses it
    // the arbitration there.
    for (int bit = 0; bit < 8; ++bit) {
      if (!(shift_byte_ & (0x80u >> bit))) continue;
      const Cycle at = shift_start_ + static_cast<Cycle>(bit) * shift_period_ + shift_low_;
      if (at >= scheduler_.now()) {
        schedule(at, &I2cMaster::arbitration_lost);
        return;
      }
    }
  }
  schedule(shift_start_ + kBitsPerByte * shift_period_,
           transmitting ? &I2cMaster::transmit_done : &I2cMaster::receive_done);
}

void I2cMaster::transmit_done() {
  shifting_ = false;
  const std::uint8_t byte = shift_byte_;
  if (shift_is_address_) {
    const auto address7 = static_cast<std::uint8_t>(byte >> 1);
    const bool read = (byte & 1u) != 0;
    I2cDevice* addressed = nullptr;
    for (I2cDevice* device : devices_) {
      // Every device sees the address; the first that acknowledges is the one addressed.
      if (device->i2c_address(address7, read) && addressed == nullptr) addressed = device;
    }
    clocked_done(byte, addressed != nullptr || sda_held_low_);
    transaction_->device = addressed;
    phase_ = Phase::kAddressed;
    if (read) dr_full_ = false;
    if (addressed != nullptr || sda_held_low_) {
      tra_ = !read;
      set_sr1(read || dr_full_ ? kAddr : (kAddr | kTxe));  // EV6 (with EV8_1's TxE when transmitting)
    } else {
      transaction_->ack = false;
      transaction_->nack_at = 0;
      nacked_ = true;
      set_sr1(kAf);
    }
  } else {
    bytes_.push_back(byte);
    I2cDevice* device = transaction_->device;
    const bool device_ack = device != nullptr && device->i2c_write(byte);
    clocked_done(byte, device_ack || sda_held_low_);
    if (!device_ack && !sda_held_low_) {
      transaction_->ack = false;
      transaction_->nack_at = static_cast<int>(bytes_.size());
      nacked_ = true;
      set_sr1(kAf);  // BTF is not set after a missing acknowledge
    } else if (!(cr1_ & (kStop | kStart)) && !nacked_ && dr_full_) [[likely]] {
      // The next byte of the transfer, waiting in DR, goes straight on (the end of this function
      // and begin_byte() with resume_byte(), inline for the common case: the pins in place, the
      // timing unchanged, the data line free).
      dr_full_ = false;
      set_sr1(kTxe);
      const std::uint8_t next = static_cast<std::uint8_t>(dr_);
      if (pins_generation_ == gpiob_.config_generation() && pins_ok_ && !sda_held_low_ && timing_.ccr == ccr_ &&
          timing_.hclk == rcc_.hclk_hz() && timing_.pclk1 == rcc_.pclk1_hz()) [[likely]] {
        shift_byte_ = next;
        phase_ = Phase::kTransfer;
        shifting_ = true;
        shift_start_ = scheduler_.now();
        shift_period_ = timing_.period;
        shift_low_ = timing_.low;
        clock_byte();
        schedule(shift_start_ + kBitsPerByte * shift_period_, &I2cMaster::transmit_done);
      } else {
        begin_byte(next, false);
      }
      return;
    }
  }
  if (cr1_ & kStop) {
    if (dr_full_) refuse("STOP before the byte in DR went out: that byte is not sent");
    dr_full_ = false;
    begin_stop();
  } else if (cr1_ & kStart) {
    begin_restart();
  } else if (!shift_is_address_ && !nacked_) {
    if (dr_full_) {
      dr_full_ = false;
      set_sr1(kTxe);
      begin_byte(static_cast<std::uint8_t>(dr_), false);
    } else {
      set_sr1(kBtf);  // EV8_2: shift register and DR empty, SCL stretched
    }
  }
}

void I2cMaster::receive_done() {
  shifting_ = false;
  I2cDevice* device = transaction_->device;
  std::uint8_t byte = device != nullptr ? device->i2c_read() : 0xFFu;
  if (sda_held_low_) byte = 0;
  const bool master_ack = (cr1_ & kPos) ? master_ack_ : (cr1_ & kAck) != 0;
  clocked_done(byte, master_ack || sda_held_low_);
  bytes_.push_back(byte);
  if (!master_ack) transaction_->device = nullptr;  // after a NACK the device releases SDA
  if (!(sr1_ & kRxne)) {
    dr_ = byte;
    set_sr1(kRxne);
  } else {
    rx_held_ = byte;
    set_sr1(kBtf);  // DR still full: the new byte waits in the shift register, SCL stretched
  }
  if (cr1_ & kStop) {
    begin_stop();
  } else if (cr1_ & kStart) {
    begin_restart();
  } else if (!rx_held_) {
    begin_byte(0xFF, false);
  }
}

void I2cMaster::clock_byte() {
  const bool sent = shift_is_address_ || tra_;
  clocked_.push_back(
      I2cClockedByte{shift_start_, shift_period_, shift_low_, sent ? shift_byte_ : std::uint8_t{0xFF}, false, false});
}

void I2cMaster::clocked_done(std::uint8_t value, bool ack) {
  if (clocked_.empty()) return;
  I2cClockedByte& b = clocked_.back();
  b.value = value;
  b.ack = ack;
  b.complete = true;
}

void I2cMaster::arbitration_lost() {
  shifting_ = false;
  set_sr1(kArlo);
  clear_sr1(kSb | kAddr | kBtf | kTxe);
  msl_ = tra_ = bus_active_ = false;
  cr1_ &= ~(kStart | kStop);
  end_transaction("arbitration-lost", true);
  phase_ = Phase::kIdle;
  nacked_ = dr_full_ = false;
}

void I2cMaster::after_address_cleared() {
  if (phase_ != Phase::kAddressed || nacked_) return;
  phase_ = Phase::kTransfer;
  continue_transfer();
}

void I2cMaster::continue_transfer() {
  if (cr1_ & kStop) {
    begin_stop();
  } else if (cr1_ & kStart) {
    begin_restart();
  } else if (!tra_) {
    if (!rx_held_) begin_byte(0xFF, false);
  } else if (dr_full_) {
    dr_full_ = false;
    set_sr1(kTxe);
    begin_byte(static_cast<std::uint8_t>(dr_), false);
  }
}

void I2cMaster::begin_stop() {
  shifting_ = false;
  if (!pins_connected()) {
    stall(&I2cMaster::begin_stop, "PB6/PB7 left alternate function 4 open drain: the bus stalls");
    return;
  }
  phase_ = Phase::kStopping;
  stop_began_ = scheduler_.now();
  schedule(scheduler_.now() + half_period(), &I2cMaster::stop_done);
}

void I2cMaster::stop_done() {
  if (sda_held_low_) {
    stop_waits_for_sda_ = true;  // SDA cannot rise: the stop condition follows the release
    return;
  }
  stop_waits_for_sda_ = false;
  cr1_ &= ~kStop;
  msl_ = tra_ = bus_active_ = false;
  clear_sr1(kSb | kAddr | kBtf | kTxe);  // TxE and BTF are cleared by the stop condition
  end_transaction("stop", true);
  phase_ = Phase::kIdle;
  nacked_ = dr_full_ = false;
  if (cr1_ & kStart) try_start();
}

void I2cMaster::begin_restart() {
  shifting_ = false;
  tra_ = false;  // TRA clears at a repeated start (RM0090 27.6.7)
  end_transaction("restart", false);
  clear_sr1(kBtf | kTxe | kAddr);
  nacked_ = dr_full_ = false;
  phase_ = Phase::kStarting;
  activity_since_ = scheduler_.now();
  schedule(scheduler_.now() + half_period(), &I2cMaster::start_done);
}

void I2cMaster::end_transaction(const char* ended, bool stop_on_bus) {
  if (!transaction_) return;
  const Transaction t = *transaction_;
  transaction_.reset();
  const Cycle now = scheduler_.now();
  log_.emit(now, I2cEvent{t.has_address ? std::optional<std::uint8_t>(t.address7) : std::nullopt, !t.read, bytes_,
                          t.ack, t.nack_at, t.start, now, ended, clocked_,
                          phase_ == Phase::kStopping ? stop_began_ : std::nullopt, half_period()});
  if (stop_on_bus) {
    for (I2cDevice* device : devices_) device->i2c_stop();
  }
}

// ---- board face ----

void I2cMaster::hold_sda_low(bool low) {
  if (low == sda_held_low_) return;
  sda_held_low_ = low;
  if (low) {
    gpiob_.drive(kSdaPin, false);
  } else {
    gpiob_.release(kSdaPin);
  }
  if (shifting_) schedule_byte_outcome();  // arbitration may now be lost, or no longer
  if (!low) {
    if (stop_waits_for_sda_) {
      stop_done();  // SDA rises while SCL is high: that is the stop condition
    } else if (phase_ == Phase::kStarting && start_waits_for_bus_) {
      start_waits_for_bus_ = false;
      schedule(scheduler_.now() + half_period(), &I2cMaster::start_done);
    } else if (phase_ == Phase::kIdle) {
      // The released line is a stop condition on the bus: BUSY clears (and with it a STOP bit
      // left set), a waiting start goes ahead.
      cr1_ &= ~kStop;
      start_waits_for_bus_ = false;
      try_start();
    }
  }
  update_lines();
}

}  // namespace sim
