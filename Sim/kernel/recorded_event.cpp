/*
 * Converts events between their live form, trace JSON and the record kept afterwards. from() goes
 * through the trace text itself, so a record made in-process holds the same fields as one parsed
 * from a trace line.
 */
#include "Sim/kernel/recorded_event.h"

#include <stdexcept>
#include <string>

#include "Sim/kernel/trace.h"

namespace sim {

nlohmann::ordered_json RecordedEvent::to_json() const {
  nlohmann::ordered_json j;
  j["cycle"] = cycle;
  j["type"] = type_name(type);
  // fields is a plain json object, which iterates in key order, so these follow sorted by name.
  for (const auto& [key, value] : fields.items()) j[key] = value;
  return j;
}

RecordedEvent RecordedEvent::from_json(const nlohmann::json& line) {
  RecordedEvent e;
  e.cycle = line.at("cycle").get<Cycle>();
  const std::string name = line.at("type").get<std::string>();
  const auto type = type_from_name(name);
  if (!type) throw std::invalid_argument("an event of type '" + name + "', which does not exist");
  e.type = *type;
  for (const auto& [key, value] : line.items()) {
    if (key != "cycle" && key != "type") e.fields[key] = value;
  }
  return e;
}

RecordedEvent RecordedEvent::from(const Event& event) {
  std::string line;
  append_trace_line(line, event);
  return from_json(nlohmann::json::parse(line));
}

}  // namespace sim
