// The firmware linked into the simulator program, as the board and the host core need it: its
// vector table and the font of its screens. The only part of the program that sees the
// firmware's headers.
#pragma once

#include "Sim/cpu/host/host_core.h"
#include "Sim/parts/screen_reader.h"

namespace thermosim {

struct FirmwareVectors {
  const sim::HostCore::Handler* handlers;  // handlers[e - 1] handles exception e (word 1 on)
  int count;
};

FirmwareVectors firmware_vectors();

// The font the firmware draws its screens with, for reading them off the glass.
sim::FontTable firmware_font();

}  // namespace thermosim
