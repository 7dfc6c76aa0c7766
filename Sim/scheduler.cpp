/*
 * Keeps pending actions in a map ordered by cycle, then id, with a second map from id to cycle
 * from which cancel() rebuilds the key; both must change together.
 */
#include "Sim/scheduler.h"

#include <algorithm>

namespace sim {

Scheduler::Id Scheduler::at(Cycle when, Action action) {
  const Id id = next_id_++;
  // A past cycle becomes now: at(5, ...) when now is 10 runs at 10.
  when = std::max(when, now_);
  queue_.emplace(Key{when, id}, std::move(action));
  when_.emplace(id, when);
  return id;
}

void Scheduler::cancel(Id id) {
  const auto it = when_.find(id);
  if (it == when_.end()) return;
  queue_.erase(Key{it->second, id});
  when_.erase(it);
}

std::optional<Cycle> Scheduler::next_time() const {
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first.first;
}

void Scheduler::advance_to(Cycle until) {
  while (!queue_.empty() && queue_.begin()->first.first <= until) {
    // Taken out before it runs, so the action may itself schedule or cancel.
    auto node = queue_.extract(queue_.begin());
    when_.erase(node.key().second);
    now_ = std::max(now_, node.key().first);
    node.mapped()();
  }
  now_ = std::max(now_, until);
}

void Scheduler::reset() {
  now_ = 0;
  next_id_ = 1;
  queue_.clear();
  when_.clear();
}

}  // namespace sim
