// Reading the "mark" events that a stand-in firmware's program records (fake::mark).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Sim/kernel/run.h"

namespace fake {

// The cycle of the first mark with this label (a test failure, and 0, when there is none).
inline sim::Cycle mark_cycle(const sim::RunResult& r, const std::string& label) {
  for (const auto& e : r.of_type(sim::EventType::kMark)) {
    if (e.fields["label"] == label) return e.cycle;
  }
  ADD_FAILURE() << "no mark " << label;
  return 0;
}

}  // namespace fake
