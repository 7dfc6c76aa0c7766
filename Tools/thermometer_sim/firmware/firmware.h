// The firmware linked into the simulator program: its vector table, as the board loads it.
#pragma once

#include "Sim/soc.h"

namespace thermosim {

struct FirmwareVectors {
  const sim::Soc::Handler* handlers;  // handlers[e - 1] handles exception e (word 1 on)
  int count;
};

FirmwareVectors firmware_vectors();

}  // namespace thermosim
