// An event kept after its moment, as tests and the run harness look at it: its cycle, its type
// and its trace fields as JSON. Apart from the event stream (Sim/kernel/events.h) because it
// needs the full JSON library, which the models that only emit events need not compile.
#pragma once

#include <nlohmann/json.hpp>

#include "Sim/kernel/events.h"

namespace sim {

// An event kept after its moment: its type and its trace fields (everything but "cycle" and
// "type") as JSON. What tests look at after a run.
struct RecordedEvent {
  Cycle cycle = 0;
  EventType type = EventType::kMark;
  nlohmann::json fields = nlohmann::json::object();

  // The trace line's object: "cycle", "type", then the fields.
  nlohmann::ordered_json to_json() const;
  // A trace line parsed back; throws std::invalid_argument for a type that does not exist.
  static RecordedEvent from_json(const nlohmann::json& line);
  static RecordedEvent from(const Event& event);
};

}  // namespace sim
