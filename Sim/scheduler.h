// Event scheduler of the simulated board. Models schedule actions at future cycles; the CPU side
// advances time, and every action due runs at its own cycle, in time order, ties in the order
// they were scheduled. Deterministic by construction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Sim/time.h"

namespace sim {

class Scheduler {
 public:
  using Action = std::function<void()>;
  using Id = std::uint64_t;

  Cycle now() const { return now_; }

  // Schedules `action` at cycle `when` (not before now). Returns an id for cancel().
  Id at(Cycle when, Action action);
  Id after(Cycle delay, Action action) { return at(now_ + delay, std::move(action)); }
  // Cancels a scheduled action; unknown or already-run ids are ignored.
  void cancel(Id id);

  // Cycle of the earliest scheduled action, if any.
  std::optional<Cycle> next_time() const;

  // Runs every action due at or before `until`, each with now() at its own cycle, then sets
  // now() to `until`. Actions may schedule further actions; those due by `until` run too.
  void advance_to(Cycle until);

  // Back to cycle 0 with nothing scheduled.
  void reset();

 private:
  using Key = std::pair<Cycle, Id>;
  Cycle now_ = 0;
  Id next_id_ = 1;
  std::map<Key, Action> queue_;
  std::unordered_map<Id, Cycle> when_;
};

}  // namespace sim
