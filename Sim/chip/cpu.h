// The socket of the CPU that runs the firmware on the SoC: the host core (the firmware compiled
// for the PC, Sim/cpu/host) or the image core (the target image on an emulated Cortex-M4F,
// Sim/cpu/image). The SoC's models see only addressed accesses, time and interrupt lines; the
// CPU plugged in executes from the reset vector and takes the exceptions the NVIC decides.
#pragma once

#include <string>

#include "Sim/kernel/time.h"

namespace sim {

// How a run ended.
struct RunOutcome {
  enum class Reason { kBudget, kFailed, kResetRequested, kMainReturned };
  Reason reason = Reason::kBudget;
  std::string failure;  // for kFailed
  Cycle cycle = 0;      // when it ended
};

// run() executes from the reset vector until cycle `end` and says how the run ended; the SoC
// records the run-end event.
class Cpu {
 public:
  virtual ~Cpu() = default;
  virtual RunOutcome run(Cycle end) = 0;
};

}  // namespace sim
