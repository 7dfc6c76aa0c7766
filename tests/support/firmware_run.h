// Runs the real firmware on the thermometer's board in a fresh process (fresh firmware globals,
// as after a reset), and reads what it showed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Sim/board.h"
#include "Sim/run.h"

namespace fw {

// From power-on to cycle `end`. `scenario` runs in the child after power-on: it schedules button
// presses, sensor changes and faults on the board (and may add listeners of its own).
sim::RunResult run(sim::Cycle end, const std::function<void(sim::Board&)>& scenario = {},
                   sim::BoardConfig config = {});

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
