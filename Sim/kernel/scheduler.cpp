#include "Sim/kernel/scheduler.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {
// Room for what a board has outstanding at once (a few per model), so that a run never grows the
// vectors after start-up.
constexpr std::size_t kInitialCapacity = 64;

constexpr Scheduler::Id make_id(std::uint32_t generation, std::uint32_t slot) {
  return Scheduler::Id{generation} << 32 | slot;
}
}  // namespace

Scheduler::Scheduler() {
  heap_.reserve(kInitialCapacity);
  slots_.reserve(kInitialCapacity);
  free_slots_.reserve(kInitialCapacity);
}

std::uint32_t Scheduler::take_slot() {
  if (!free_slots_.empty()) {
    const std::uint32_t slot = free_slots_.back();
    free_slots_.pop_back();
    return slot;
  }
  if (slots_.size() >= (std::size_t{1} << kSlotBits))
    throw std::length_error("scheduler: too many actions outstanding");
  slots_.emplace_back();
  return static_cast<std::uint32_t>(slots_.size() - 1);
}

Scheduler::Id Scheduler::enqueue(Cycle when, std::uint32_t slot) {
  const Entry entry{std::max(when, now_), next_sequence_++ << kSlotBits | slot};
  heap_.push_back(entry);
  sift_up(heap_.size() - 1, entry);
  if (entry.when < heap_next_) heap_next_ = entry.when;
  if (entry.when < next_when_) next_when_ = entry.when;
  return make_id(slots_[slot].generation, slot);
}

Scheduler::TimerId Scheduler::add_timer(TimerCallback callback, void* context) {
  if (timer_count_ == kMaxTimers) throw std::length_error("scheduler: more timers than kMaxTimers");
  timers_[timer_count_] = Timer{callback, context};
  return static_cast<TimerId>(timer_count_++);
}

void Scheduler::unlist(TimerId timer) {
  std::size_t i = 0;
  while (armed_[i].timer != timer) ++i;
  for (; i + 1 < armed_count_; ++i) armed_[i] = armed_[i + 1];
  --armed_count_;
}

void Scheduler::disarm(TimerId timer) {
  Timer& t = timers_[timer];
  if (!t.armed) return;
  t.armed = false;
  unlist(timer);
  update_next();
}

void Scheduler::cancel(Id id) {
  const auto slot = static_cast<std::uint32_t>(id);
  const auto generation = static_cast<std::uint32_t>(id >> 32);
  if (slot >= slots_.size()) return;
  Slot& s = slots_[slot];
  if (s.generation != generation || s.heap_index == kNotQueued) return;
  remove_at(s.heap_index);
  heap_changed();
  update_next();
  s.action = Action{};
  release(slot);
}

void Scheduler::run_due(Cycle until) {
  while (next_when_ <= until) {
    // The first armed timer runs now if it is due before the heap's front (or with it, armed
    // first); heap_next_ is kNever with the heap empty.
    if (armed_count_ != 0) {
      const Armed& a = armed_[armed_count_ - 1];
      if (a.when < heap_next_ || (a.when == heap_next_ && before_heap_front(a))) {
        Timer& t = timers_[a.timer];
        --armed_count_;
        t.armed = false;
        update_next();
        if (t.when > now_) now_ = t.when;
        t.callback(t.context);  // timers_ never moves: the callback may arm this timer again
        continue;
      }
    }
    run_first_action();
  }
}

void Scheduler::run_first_action() {
  const Entry top = heap_.front();
  remove_at(0);
  heap_changed();
  update_next();
  // Out of the slot before it runs: the action may schedule others, which may reuse the slot
  // or grow the slot vector.
  Action action = std::move(slots_[top.slot()].action);
  release(top.slot());
  now_ = std::max(now_, top.when);
  action();
}

void Scheduler::reset() {
  now_ = 0;
  next_sequence_ = 0;
  heap_.clear();
  free_slots_.clear();
  for (Timer& t : timers_) t.armed = false;
  armed_count_ = 0;
  heap_next_ = next_when_ = kNever;
  // Slots are kept (with their generations) so that an id from before the reset stays stale.
  for (std::size_t i = slots_.size(); i-- > 0;) {
    Slot& s = slots_[i];
    s.action = Action{};
    if (s.heap_index != kNotQueued)
      release(static_cast<std::uint32_t>(i));
    else
      free_slots_.push_back(static_cast<std::uint32_t>(i));
  }
}

void Scheduler::release(std::uint32_t slot) {
  Slot& s = slots_[slot];
  s.heap_index = kNotQueued;
  ++s.generation;
  free_slots_.push_back(slot);
}

void Scheduler::remove_at(std::size_t index) {
  slots_[heap_[index].slot()].heap_index = kNotQueued;
  const Entry last = heap_.back();
  heap_.pop_back();
  if (index == heap_.size()) return;
  if (index > 0 && earlier(last, heap_[(index - 1) / 2])) {
    sift_up(index, last);
  } else {
    sift_down(index, last);
  }
}

void Scheduler::sift_up(std::size_t index, Entry entry) {
  while (index > 0) {
    const std::size_t parent = (index - 1) / 2;
    if (!earlier(entry, heap_[parent])) break;
    place(index, heap_[parent]);
    index = parent;
  }
  place(index, entry);
}

void Scheduler::sift_down(std::size_t index, Entry entry) {
  const std::size_t n = heap_.size();
  for (;;) {
    std::size_t child = 2 * index + 1;
    if (child >= n) break;
    if (child + 1 < n && earlier(heap_[child + 1], heap_[child])) ++child;
    if (!earlier(heap_[child], entry)) break;
    place(index, heap_[child]);
    index = child;
  }
  place(index, entry);
}

}  // namespace sim
