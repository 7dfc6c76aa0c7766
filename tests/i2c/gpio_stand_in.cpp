// A minimal GPIO port for the I2C tests while the GPIO model is not in the tree: the registers the
// I2C pins use (mode, output type, speed, pull, alternate function, output data) and the pin
// levels, with a board drive per pin. Only built when Sim/gpio.cpp does not exist.
#include <string>

#include "Sim/gpio.h"

namespace sim {

namespace {
// Models one 16-pin port: register writes, drive() and release() change the stored state, and each
// then runs update_levels(). That method works out every pin level again, logs the pins that
// changed and calls on_edge for them. Levels are kept in levels_, which both the input data
// register and level() read, so they are current only because every change of state ends in that
// update.
constexpr std::uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kIdr = 0x10,
                        kOdr = 0x14, kBsrr = 0x18, kLckr = 0x1C, kAfrl = 0x20, kAfrh = 0x24;
}  // namespace

GpioPort::GpioPort(char name, Scheduler& scheduler, EventLog& log) : name_(name), scheduler_(scheduler), log_(log) {}

void GpioPort::reset() {
  // Only registers are cleared. Drives from the board stay, so a pin held from outside keeps its
  // level through a reset.
  moder_ = otyper_ = ospeedr_ = pupdr_ = odr_ = lckr_ = 0;
  afr_ = {};
  update_levels();
}

std::uint32_t GpioPort::read(std::uint32_t offset) {
  switch (offset) {
    case kModer: return moder_;
    case kOtyper: return otyper_;
    case kOspeedr: return ospeedr_;
    case kPupdr: return pupdr_;
    case kIdr: return levels_;
    case kOdr: return odr_;
    case kLckr: return lckr_;
    case kAfrl: return afr_[0];
    case kAfrh: return afr_[1];
    // Write-only BSRR and offsets without a register read as zero.
    default: return 0;
  }
}

void GpioPort::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case kModer: moder_ = value; break;
    case kOtyper: otyper_ = value & 0xFFFFu; break;
    case kOspeedr: ospeedr_ = value; break;
    case kPupdr: pupdr_ = value; break;
    case kOdr: odr_ = value & 0xFFFFu; break;
    case kBsrr: odr_ = (odr_ | (value & 0xFFFFu)) & ~(value >> 16); break;
    case kAfrl: afr_[0] = value; break;
    case kAfrh: afr_[1] = value; break;
    default: break;
  }
  update_levels();
}

void GpioPort::drive(int pin, bool level) {
  driven_[static_cast<std::size_t>(pin)] = level;
  update_levels();
}

void GpioPort::release(int pin) {
  // An empty drive differs from a low one: the pin falls back to its pull, high with a pull-up and
  // low otherwise.
  driven_[static_cast<std::size_t>(pin)].reset();
  update_levels();
}

bool GpioPort::level(int pin) const { return ((levels_ >> pin) & 1u) != 0; }
// Two bits per pin: pin 6 is in bits 13:12.
GpioPort::Mode GpioPort::mode(int pin) const { return static_cast<Mode>((moder_ >> (2 * pin)) & 3u); }
GpioPort::Pull GpioPort::pull(int pin) const { return static_cast<Pull>((pupdr_ >> (2 * pin)) & 3u); }
bool GpioPort::open_drain(int pin) const { return ((otyper_ >> pin) & 1u) != 0; }
int GpioPort::alternate(int pin) const {
  // Four bits per pin, eight pins per register: pin 9 is in the second register, shifted by 4.
  return static_cast<int>((afr_[static_cast<std::size_t>(pin / 8)] >> (4 * (pin % 8))) & 0xFu);
}
std::uint32_t GpioPort::speed(int pin) const { return (ospeedr_ >> (2 * pin)) & 3u; }

void GpioPort::update_levels() {
  std::uint16_t levels = 0;
  for (int pin = 0; pin < 16; ++pin) {
    const auto& driven = driven_[static_cast<std::size_t>(pin)];
    bool outside = driven ? *driven : pull(pin) == Pull::kUp;
    bool level = outside;
    // Other modes, alternate function included, show the outside level.
    if (mode(pin) == Mode::kOutput) {
      const bool out = ((odr_ >> pin) & 1u) != 0;
      // An open-drain output can only pull low. Writing 1 lets go of the line, so it is high only
      // if the outside is high too, while push-pull ignores the outside.
      level = open_drain(pin) ? (out && outside) : out;
    }
    if (level) levels |= static_cast<std::uint16_t>(1u << pin);
  }
  const std::uint16_t changed = levels ^ levels_;
  // Stored before any callback runs, so an on_edge that drives a pin re-enters this method,
  // compares with the new levels and reports only its own change. The loop below goes on with its
  // local copies.
  levels_ = levels;
  for (int pin = 0; pin < 16; ++pin) {
    if (!((changed >> pin) & 1u)) continue;
    const bool level = ((levels >> pin) & 1u) != 0;
    log_.emit(scheduler_.now(), "pin",
              {{"pin", "P" + std::string(1, name_) + std::to_string(pin)}, {"level", level ? 1 : 0}});
    if (on_edge) on_edge(name_, pin, level);
  }
}

}  // namespace sim
