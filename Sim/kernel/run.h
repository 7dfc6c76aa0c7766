// Runs a scenario in a fresh process, so that the firmware starts from its initial globals as
// after a real reset; several runs fit in one test binary. The child streams its events to the
// parent as JSON lines (the trace format) and the parent collects them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Sim/kernel/events.h"
#include "Sim/kernel/recorded_event.h"

namespace sim {

struct RunResult {
  std::vector<RecordedEvent> events;
  std::string outcome;  // "budget", "failed", "reset-requested", "main-returned", or "crashed"
  std::string failure;  // why, when the run failed or the child died
  Cycle end_cycle = 0;

  bool ok() const { return outcome == "budget"; }
  std::vector<RecordedEvent> of_type(EventType type) const;
  // The "probe" events of this kind.
  std::vector<RecordedEvent> probes(std::string_view kind) const;
};

// Forks; the child calls `body` with an event log whose every event reaches the parent, then
// exits. `body` builds the board on that log and runs it (its run-end event gives the outcome).
RunResult run_in_child(const std::function<void(EventLog& log)>& body);

}  // namespace sim
