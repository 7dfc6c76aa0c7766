// The event stream of the simulated board: everything observable (I2C transactions, interrupt
// entry and exit, pin edges, conversions, refused or unclaimed accesses, display changes) as one
// record with its cycle. Tests, the trace file and the simulator program read the same stream.
//
// An event is its cycle, its type and a JSON object of fields; as one line of JSON it is
// {"cycle": N, "type": "...", ...fields}.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sim/time.h"

namespace sim {

struct Event {
  Cycle cycle = 0;
  std::string type;
  nlohmann::json fields = nlohmann::json::object();

  // The event as one JSON object, "cycle" and "type" first.
  nlohmann::ordered_json to_json() const;
  static Event from_json(const nlohmann::json& line);
};

// An address or register value as events write it: "0x40010010".
std::string hex32(std::uint32_t value);

class EventLog {
 public:
  using Listener = std::function<void(const Event&)>;

  // Records an event (kept when keeping is on) and hands it to every listener.
  void emit(Cycle cycle, std::string type, nlohmann::json fields);

  // A model refusing what the chip would not do (or flagging what a chip would do silently
  // wrong): a "refused" event naming the model and what was refused.
  void refused(Cycle cycle, std::string model, std::string what) {
    emit(cycle, "refused", {{"model", std::move(model)}, {"what", std::move(what)}});
  }

  // Listeners see every event as it happens.
  void subscribe(Listener listener) { listeners_.push_back(std::move(listener)); }

  // Whether emitted events are also stored (on by default; a long streaming run may turn it off).
  void set_keeping(bool keep) { keep_ = keep; }

  const std::vector<Event>& events() const { return events_; }
  std::vector<Event> of_type(std::string_view type) const;
  void clear() { events_.clear(); }

 private:
  bool keep_ = true;
  std::vector<Event> events_;
  std::vector<Listener> listeners_;
};

}  // namespace sim
