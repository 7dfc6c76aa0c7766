/*
 * Combines register settings, board drives and peripheral outputs into one level per pin and
 * announces what changes. Whoever alters one of these inputs stores it first and then calls
 * update_levels(), which asks resolve() about each pin, compares the result with the stored levels
 * and sends out events, refusals and on_edge calls. Configuration writes pass through
 * keep_locked(), so once the LCKR sequence is complete the locked pins keep their settings until
 * reset(). Reads have no side effects except the LCKR read that completes that sequence.
 */
#include "Sim/chip/gpio.h"

namespace sim {

namespace {
// GPIO register offsets (RM0090 section 8.4).
constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kIdr = 0x10, kOdr = 0x14,
                        kBsrr = 0x18, kLckr = 0x1C, kAfrl = 0x20, kAfrh = 0x24;
constexpr std::uint32_t kLckrLckk = 1u << 16;
constexpr std::uint32_t kPinMask = 0xFFFFu;

// Reset values (RM0090 8.4.1, 8.4.3, 8.4.4). Port A: PA13 (JTMS-SWDIO), PA14 (JTCK-SWCLK) and
// PA15 (JTDI) in alternate-function mode, PA13 very high speed, PA13/PA15 pulled up and PA14
// pulled down. Port B: PB3 (JTDO) and PB4 (NJTRST) alternate function, PB3 very high speed, PB4
// pulled up. Every other port resets to zero in all three registers.
struct ResetValues {
  std::uint32_t moder, ospeedr, pupdr;
};
// Places a two-bit code in its pin's field: field2(13, 2) is 2 << 26, or 0x0800'0000.
constexpr std::uint32_t field2(int pin, std::uint32_t code) { return code << (2 * pin); }
constexpr ResetValues kResetA{field2(13, 2) | field2(14, 2) | field2(15, 2), field2(13, 3),
                              field2(13, 1) | field2(14, 2) | field2(15, 1)};
constexpr ResetValues kResetB{field2(3, 2) | field2(4, 2), field2(3, 3), field2(4, 1)};
static_assert(kResetA.moder == 0xA800'0000u && kResetA.ospeedr == 0x0C00'0000u && kResetA.pupdr == 0x6400'0000u);
static_assert(kResetB.moder == 0x0000'0280u && kResetB.ospeedr == 0x0000'00C0u && kResetB.pupdr == 0x0000'0100u);

constexpr ResetValues reset_values(char port) {
  return port == 'A' ? kResetA : port == 'B' ? kResetB : ResetValues{0, 0, 0};
}
}  // namespace

GpioPort::GpioPort(char name, Scheduler& scheduler, EventLog& log) : name_(name), scheduler_(scheduler), log_(log) {
  const ResetValues r = reset_values(name_);
  moder_ = r.moder;
  ospeedr_ = r.ospeedr;
  pupdr_ = r.pupdr;
  // The levels the reset state gives, without events: nothing has changed yet.
  for (int pin = 0; pin < 16; ++pin) {
    bool contention = false;
    if (resolve(pin, contention)) levels_ = static_cast<std::uint16_t>(levels_ | (1u << pin));
  }
  // Starting from the real inputs keeps the first update_levels() from reporting false edges. On
  // port A the pull-ups already make PA13 and PA15 high, so both levels_ and inputs_ begin as
  // 0xA000.
  inputs_ = idr();
}

void GpioPort::reset() {
  const ResetValues r = reset_values(name_);
  moder_ = r.moder;
  otyper_ = 0;
  ospeedr_ = r.ospeedr;
  pupdr_ = r.pupdr;
  odr_ = 0;
  afr_ = {};
  // Counted up rather than set back to its initial value, so a count remembered from before the
  // reset cannot match and keep a stale configuration alive.
  ++config_generation_;
  lock_step_ = 0;
  lock_pins_ = 0;
  lock_active_ = false;
  // Has to come last: the levels depend on the registers above together with the drives and
  // peripheral outputs that survive the reset.
  update_levels();
}

std::string GpioPort::pin_name(int pin) const { return std::string{'P', name_} + std::to_string(pin); }

GpioPort::Pull GpioPort::pull(int pin) const {
  switch ((pupdr_ >> (2 * pin)) & 0x3u) {
    case 1: return Pull::kUp;
    case 2: return Pull::kDown;
    default: return Pull::kNone;  // 3 is reserved; flagged when written
  }
}

std::uint16_t GpioPort::idr() const {
  std::uint16_t analog = 0;
  for (int pin = 0; pin < 16; ++pin) {
    if (mode(pin) == Mode::kAnalog) analog = static_cast<std::uint16_t>(analog | (1u << pin));
  }
  return static_cast<std::uint16_t>(levels_ & ~analog);
}

bool GpioPort::resolve(int pin, bool& contention) const {
  const Mode m = mode(pin);
  std::optional<bool> chip;  // what the port drives; empty: it lets the pin go
  if (m == Mode::kOutput || m == Mode::kAlternate) {
    const std::optional<bool> out = m == Mode::kOutput ? std::optional<bool>(((odr_ >> pin) & 1u) != 0)
                                                       : peripheral_[static_cast<std::size_t>(pin)];
    // An open-drain output of 1 leaves `chip` empty, so the pin falls through to the board or the
    // pull below instead of being driven high.
    if (out && (!open_drain(pin) || !*out)) chip = *out;
  }
  const auto& board = driven_[static_cast<std::size_t>(pin)];
  if (board) {
    // Contention needs the port to be driving. With ODR 1 and the board low, a push-pull pin is in
    // contention, while an open-drain pin has let go and is not.
    contention = chip.has_value() && *chip != *board;
    return *board;
  }
  contention = false;
  if (chip) return *chip;
  // Must precede the pull check, since a pull-up still configured in PUPDR would otherwise make an
  // analogue pin high.
  if (m == Mode::kAnalog) return false;
  return pull(pin) == Pull::kUp;
}

void GpioPort::update_levels() {
  const Cycle now = scheduler_.now();
  std::uint16_t levels = 0, contention = 0;
  for (int pin = 0; pin < 16; ++pin) {
    bool c = false;
    if (resolve(pin, c)) levels = static_cast<std::uint16_t>(levels | (1u << pin));
    if (c) contention = static_cast<std::uint16_t>(contention | (1u << pin));
  }
  // Only conflicts that were absent at the last update are reported, so a lasting one is logged
  // once, and again only after it has ended and come back.
  const std::uint16_t new_contention = static_cast<std::uint16_t>(contention & ~contention_);
  contention_ = contention;
  const std::uint16_t changed = static_cast<std::uint16_t>(levels ^ levels_);
  levels_ = levels;
  const std::uint16_t inputs = idr();
  // Inputs are compared apart from levels because a mode change can alter one alone: a pin the
  // board holds high keeps its level on entering analogue mode, but its input drops from 1 to 0,
  // giving an on_edge call and no pin event.
  const std::uint16_t input_changed = static_cast<std::uint16_t>(inputs ^ inputs_);
  inputs_ = inputs;
  // The new state of the whole port is stored before this loop, so code reached through on_edge
  // sees the final levels even of pins not yet announced.
  for (int pin = 0; pin < 16; ++pin) {
    const std::uint32_t bit = 1u << pin;
    if (new_contention & bit) {
      log_.refused(now, "GPIO" + std::string{name_},
                   pin_name(pin) + ": the board drives the pin " + (level(pin) ? "high" : "low") +
                       " against the port's output");
    }
    if (changed & bit) log_.emit(now, PinEvent{name_, pin, level(pin) ? 1 : 0});
    if ((input_changed & bit) && on_edge) on_edge(name_, pin, (inputs & bit) != 0);
  }
}

void GpioPort::drive(int pin, bool level) {
  driven_[static_cast<std::size_t>(pin)] = level;
  update_levels();
}

void GpioPort::release(int pin) {
  driven_[static_cast<std::size_t>(pin)].reset();
  update_levels();
}

void GpioPort::peripheral_output(int pin, std::optional<bool> level) {
  // Kept in any mode; it starts to count when MODER selects the alternate function for the pin.
  peripheral_[static_cast<std::size_t>(pin)] = level;
  update_levels();
}

std::uint32_t GpioPort::read(std::uint32_t offset) {
  const std::uint32_t value = GpioPort::peek(offset);
  // peek() already shows LCKK at step 3, so the value returned has bit 16 set although the lock
  // takes effect only here. Reads of other registers leave the sequence where it is.
  if (offset == kLckr && lock_step_ == 3) {
    // The read that completes the lock sequence.
    lock_active_ = true;
    lock_step_ = 0;
  }
  return value;
}

// LCKR: LCKK reads 1 once the port is locked, and already in the read that completes the lock
// sequence (the key written, that read locks).
std::uint32_t GpioPort::peek(std::uint32_t offset) const {
  switch (offset) {
    case kModer: return moder_;
    case kOtyper: return otyper_;
    case kOspeedr: return ospeedr_;
    case kPupdr: return pupdr_;
    case kIdr: return idr();
    case kOdr: return odr_;
    case kBsrr: return 0;  // write-only
    case kLckr: return lock_pins_ | (lock_active_ || lock_step_ == 3 ? kLckrLckk : 0u);
    case kAfrl: return afr_[0];
    case kAfrh: return afr_[1];
    default: return 0;
  }
}

std::uint32_t GpioPort::keep_locked(std::uint32_t old, std::uint32_t value, int width, int first_pin) const {
  if (!lock_active_) return value;
  const std::uint32_t field = (1u << width) - 1u;
  std::uint32_t keep = 0;
  // Builds a mask of the fields to preserve. For AFRH (width 4, first pin 8) with pin 9 locked, i
  // = 1 gives keep = 0xF0. For OTYPER the loop runs past pin 15, where lock_pins_ has no bits and
  // adds nothing.
  for (int i = 0; i * width < 32; ++i) {
    if ((lock_pins_ >> (first_pin + i)) & 1u) keep |= field << (i * width);
  }
  // Rewriting a locked field with the value it already has is not reported, so a read-modify-write
  // that touches only unlocked pins passes quietly.
  if (((old ^ value) & keep) != 0) {
    log_.refused(scheduler_.now(), "GPIO" + std::string{name_},
                 "configuration of a locked pin written (LCKR): the change is ignored");
  }
  return (value & ~keep) | (old & keep);
}

void GpioPort::write_lckr(std::uint32_t value) {
  const Cycle now = scheduler_.now();
  if (lock_active_) {
    log_.refused(now, "GPIO" + std::string{name_}, "LCKR written while the port is locked");
    return;
  }
  const auto pins = static_cast<std::uint16_t>(value & kPinMask);
  const bool key = (value & kLckrLckk) != 0;
  // The key sequence is LCKK 1, 0, 1 with the same LCK bits; anything else starts it again.
  const bool continues = pins == lock_pins_ && ((lock_step_ == 1 && !key) || (lock_step_ == 2 && key));
  // For pin 5, writing 0x10020, 0x00020, 0x10020 moves the step through 1, 2 and 3. A write that
  // breaks the sequence counts as a new first step if it has the key set, otherwise the step
  // returns to 0.
  lock_step_ = continues ? lock_step_ + 1 : (key ? 1 : 0);
  lock_pins_ = pins;
}

void GpioPort::write(std::uint32_t offset, std::uint32_t value) {
  const Cycle now = scheduler_.now();
  switch (offset) {
    case kModer:
      moder_ = keep_locked(moder_, value, 2, 0);
      // Advances even if keep_locked() discarded the change; a reader of the count then merely
      // checks its pins again.
      ++config_generation_;
      break;
    case kOtyper:
      otyper_ = keep_locked(otyper_, value & kPinMask, 1, 0);
      ++config_generation_;
      break;
    case kOspeedr: ospeedr_ = keep_locked(ospeedr_, value, 2, 0); break;
    case kPupdr:
      // Checks the raw value, so a reserved code is reported for a locked pin too. On an unlocked
      // pin the code is stored and pull() treats it as no pull.
      for (int pin = 0; pin < 16; ++pin) {
        if (((value >> (2 * pin)) & 0x3u) == 0x3u) {
          log_.refused(now, "GPIO" + std::string{name_}, pin_name(pin) + ": PUPDR code 11 is reserved");
        }
      }
      pupdr_ = keep_locked(pupdr_, value, 2, 0);
      break;
    case kIdr: log_.refused(now, "GPIO" + std::string{name_}, "IDR is read-only: the write is ignored"); return;
    case kOdr: odr_ = value & kPinMask; break;
    case kBsrr: {
      // Set wins over reset when both bits of a pin are written (RM0090 8.4.7).
      const std::uint32_t set = value & kPinMask, clear = (value >> 16) & kPinMask;
      // Clearing first and setting afterwards is what lets set win: with ODR 0x0001, writing
      // 0x0001'0003 leaves 0x0003. The lock does not cover output data, so locked pins can still
      // be switched here and through ODR.
      odr_ = (odr_ & ~clear) | set;
      break;
    }
    case kLckr: write_lckr(value); return;
    case kAfrl:
      afr_[0] = keep_locked(afr_[0], value, 4, 0);
      ++config_generation_;
      break;
    case kAfrh:
      afr_[1] = keep_locked(afr_[1], value, 4, 8);
      ++config_generation_;
      break;
    default: return;
  }
  // Reached by the cases that break, once their register is stored; those that return have changed
  // nothing that affects a level.
  update_levels();
}

}  // namespace sim
