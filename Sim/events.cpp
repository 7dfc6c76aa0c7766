/*
 * Turns events into flat JSON objects and back, and passes each emitted event to the listeners in
 * subscription order before storing it.
 */
#include "Sim/events.h"

#include <cstdio>

namespace sim {

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

nlohmann::ordered_json Event::to_json() const {
  nlohmann::ordered_json j;
  j["cycle"] = cycle;
  j["type"] = type;
  // A field called "cycle" or "type" would overwrite the value set above, so emitters must avoid
  // both keys.
  for (const auto& [key, value] : fields.items()) j[key] = value;
  return j;
}

Event Event::from_json(const nlohmann::json& line) {
  Event e;
  e.cycle = line.at("cycle").get<Cycle>();
  e.type = line.at("type").get<std::string>();
  for (const auto& [key, value] : line.items()) {
    if (key != "cycle" && key != "type") e.fields[key] = value;
  }
  return e;
}

void EventLog::emit(Cycle cycle, std::string type, nlohmann::json fields) {
  Event e{cycle, std::move(type), std::move(fields)};
  for (const auto& listener : listeners_) listener(e);
  // Moved last, because the listeners read e. With keeping off, only they see it.
  if (keep_) events_.push_back(std::move(e));
}

std::vector<Event> EventLog::of_type(std::string_view type) const {
  std::vector<Event> out;
  for (const auto& e : events_) {
    if (e.type == type) out.push_back(e);
  }
  return out;
}

}  // namespace sim
