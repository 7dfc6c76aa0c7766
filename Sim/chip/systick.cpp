#include "Sim/chip/systick.h"

namespace sim {

namespace {
constexpr std::uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCalibOff = 0xC;
constexpr std::uint32_t k24Bits = 0x00FF'FFFFu;
}  // namespace

void SysTickTimer::reset() {
  scheduler_.disarm(zero_);
  ctrl_ = 0;
  load_ = 0;
  frozen_value_ = 0;
  next_zero_ = 0;
}

std::uint32_t SysTickTimer::current_value() const {
  if (!running()) return frozen_value_;
  if (load_ == 0) return 0;
  const Cycle period = Cycle{load_ + 1} * prescale();
  const Cycle ahead = (next_zero_ - scheduler_.now()) % period;  // next_zero_ > now while running
  return static_cast<std::uint32_t>(ahead / prescale());
}

void SysTickTimer::schedule_zero() { scheduler_.arm(zero_, next_zero_); }

void SysTickTimer::start_from(std::uint32_t value) {
  if (load_ == 0 && value == 0) {
    next_zero_ = 0;  // a reload of 0 never counts from 1 to 0: no COUNTFLAG, no exception
    return;
  }
  // From 0 the first count reloads LOAD; from v > 0 the counter reaches 0 after v counts.
  const Cycle counts = value == 0 ? Cycle{load_} + 1 : Cycle{value};
  next_zero_ = scheduler_.now() + counts * prescale();
  schedule_zero();
}

void SysTickTimer::stop(std::uint32_t value) {
  frozen_value_ = value;
  scheduler_.disarm(zero_);
}

void SysTickTimer::on_zero() {
  ctrl_ |= kCtrlCountFlag;
  if (ctrl_ & kCtrlTickInt) nvic_.set_pending(15);
  if (load_ == 0) return;  // stays at 0 until LOAD is written and the counter restarted
  next_zero_ += (Cycle{load_} + 1) * prescale();
  schedule_zero();
}

std::uint32_t SysTickTimer::read(std::uint32_t offset) {
  const std::uint32_t value = SysTickTimer::peek(offset);
  if (offset == kCtrl) ctrl_ &= ~kCtrlCountFlag;  // COUNTFLAG clears on read
  return value;
}

std::uint32_t SysTickTimer::peek(std::uint32_t offset) const {
  switch (offset) {
    case kCtrl: return ctrl_;
    case kLoad: return load_;
    case kVal: return current_value();
    case kCalibOff: return kCalib;
    default: return 0;
  }
}

void SysTickTimer::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kCtrl: {
      const bool was_running = running();
      const std::uint32_t value_now = current_value();
      const bool clock_changed = ((ctrl_ ^ value) & kCtrlClkSource) != 0;
      ctrl_ = (ctrl_ & kCtrlCountFlag) | (value & (kCtrlEnable | kCtrlTickInt | kCtrlClkSource));
      if (was_running && !running()) {
        stop(value_now);
      } else if (!was_running && running()) {
        start_from(frozen_value_);
      } else if (running() && clock_changed) {
        start_from(value_now);
      }
      return;
    }
    case kLoad:
      // Takes effect at the next reload.
      if (value & ~k24Bits) log_.refused(scheduler_.now(), "SysTick", "LOAD above 24 bits truncated");
      load_ = value & k24Bits;
      if (running() && !scheduler_.armed(zero_)) start_from(0);
      return;
    case kVal:
      // Any write clears the counter and COUNTFLAG; the next count reloads LOAD.
      ctrl_ &= ~kCtrlCountFlag;
      frozen_value_ = 0;
      if (running()) start_from(0);
      return;
    default: return;
  }
}

}  // namespace sim
