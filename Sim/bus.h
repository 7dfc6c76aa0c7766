// The system bus of the simulated board: decodes real addresses to the models mapped there.
// Word accesses only (the platform layer accesses every register as a 32-bit word).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Sim/events.h"
#include "Sim/scheduler.h"

namespace sim {

// A memory-mapped model. Offsets are from the model's base address, word aligned.
class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual std::uint32_t read(std::uint32_t offset) = 0;
  virtual void write(std::uint32_t offset, std::uint32_t value) = 0;
};

// Thrown out of the firmware's call stack when the run must stop (a failed run); caught by the
// run harness.
struct RunFailure {
  std::string what;
};

class Bus {
 public:
  Bus(Scheduler& scheduler, EventLog& log) : scheduler_(scheduler), log_(log) {}

  // Maps `model` at [base, base + size). `clock_on`, when given, says whether the model's bus
  // clock is enabled: while it is off, writes are ignored, reads give 0 and the access is
  // recorded as a "clock-off" event.
  void map(std::uint32_t base, std::uint32_t size, std::string name, Peripheral& model,
           std::function<bool()> clock_on = {});

  std::uint32_t read(std::uint32_t address);
  void write(std::uint32_t address, std::uint32_t value);

  // When strict, an access that no model claims (or a misaligned one) fails the run; otherwise it
  // is recorded as an "unclaimed" event and reads as 0.
  void set_strict(bool strict) { strict_ = strict; }

 private:
  struct Region {
    std::uint32_t base;
    std::uint32_t size;
    std::string name;
    Peripheral* model;
    std::function<bool()> clock_on;
  };
  const Region* find(std::uint32_t address) const;
  bool admit(const Region* region, std::uint32_t address, bool write, std::uint32_t value);

  Scheduler& scheduler_;
  EventLog& log_;
  std::vector<Region> regions_;
  bool strict_ = false;
};

}  // namespace sim
