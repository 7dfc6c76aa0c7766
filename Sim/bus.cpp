/*
 * Routes each word access to the model mapped at its address. Both read and write look up the
 * region, ask admit whether the access may pass, and hand the model an offset from its base. A
 * refused read gives 0 and a refused write is dropped.
 */
#include "Sim/bus.h"

#include <cstdio>

namespace sim {

void Bus::map(std::uint32_t base, std::uint32_t size, std::string name, Peripheral& model,
              std::function<bool()> clock_on) {
  regions_.push_back(Region{base, size, std::move(name), &model, std::move(clock_on)});
}

const Bus::Region* Bus::find(std::uint32_t address) const {
  for (const auto& r : regions_) {
    // Subtracting avoids computing base + size, which could wrap at the top of the address space.
    // Where regions overlap, the one mapped first wins.
    if (address >= r.base && address - r.base < r.size) return &r;
  }
  return nullptr;
}

bool Bus::admit(const Region* region, std::uint32_t address, bool write, std::uint32_t value) {
  if (region == nullptr || (address & 3u) != 0) {
    const char* why = region == nullptr ? "no model at this address" : "misaligned word access";
    log_.emit(scheduler_.now(), UnclaimedEvent{address, write, value, why});
    if (strict_) {
      throw RunFailure{std::string(write ? "write to " : "read from ") + hex32(address) + ": " + why};
    }
    return false;
  }
  // A stopped clock never fails the run, even when strict.
  if (region->clock_on && !region->clock_on()) {
    log_.emit(scheduler_.now(), ClockOffEvent{region->name, address, write});
    return false;
  }
  return true;
}

std::uint32_t Bus::read(std::uint32_t address) {
  const Region* r = find(address);
  if (!admit(r, address, false, 0)) return 0;
  return r->model->read(address - r->base);
}

void Bus::write(std::uint32_t address, std::uint32_t value) {
  const Region* r = find(address);
  if (!admit(r, address, true, value)) return;
  r->model->write(address - r->base, value);
}

}  // namespace sim
