// Runs the real firmware on the thermometer's board in a fresh process (fresh firmware globals,
// as after a reset), and reads what it showed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Sim/board/board.h"
#include "Sim/kernel/run.h"

namespace fw {

// The CPU that runs the firmware: the firmware compiled for the host (the default), or, with the
// environment variable THERMO_CORE=image, the target preset's image on the emulated core.
enum class Core { kHost, kImage };
Core core();

// From power-on to cycle `end`, on core(); a run on the image core without the image fails, saying
// how to build it. `scenario` runs in the child after power-on: it schedules button
// presses, sensor changes and faults on the board (and may add listeners of its own).
sim::RunResult run(sim::Cycle end, const std::function<void(sim::Board&)>& scenario = {},
                   sim::BoardConfig config = {});

// Reads `size` bytes of the image's variable `name` in the child; throws when there is no such
// variable or no image core runs.
void read_image_global(const char* name, void* out, std::size_t size);

// A global of the firmware as the running core holds it, read in the child (from a listener or a
// scheduled action): the host's own variable, or the same symbol in the image's memory.
template <typename T>
T global(const volatile T& host, const char* name) {
  if (core() == Core::kHost) return host;
  T value{};
  read_image_global(name, &value, sizeof value);
  return value;
}

// One frame the display completed: when, its RAM, and the text read from the glass.
struct Frame {
  sim::Cycle cycle = 0;
  std::string ram_hex;
  bool readable = false;           // the glass holds a two-line text screen
  std::string line1, line2, unit;  // unit: "none", "celsius" or "degree"
};
std::vector<Frame> frames(const sim::RunResult& run);

// The last frame completed at or before `cycle`: the screen a user sees then.
std::optional<Frame> screen_at(const sim::RunResult& run, sim::Cycle cycle);

// "line1 / line2 / unit", for readable assertion messages.
std::string describe(const Frame& frame);

}  // namespace fw
