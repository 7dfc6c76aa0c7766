/*
 * Routes each emitted event to the listeners subscribed to its type and, while keeping is on,
 * stores a recorded copy. Subscribing and switching the keeping both recompute the wanted masks
 * that the header's emit functions test, so an event nobody wants never reaches dispatch().
 */
#include "Sim/kernel/events.h"

#include <cstdio>
#include <string>

#include "Sim/kernel/recorded_event.h"

namespace sim {

std::optional<EventType> type_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kEventTypeCount; ++i) {
    if (kEventTypeNames[i] == name) return static_cast<EventType>(i);
  }
  return std::nullopt;
}

std::string hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

EventLog::EventLog() = default;
EventLog::~EventLog() = default;

void EventLog::subscribe(EventMask types, Listener listener, IrqSet irqs) {
  const auto index = static_cast<std::uint32_t>(listeners_.size());
  listeners_.push_back(Subscription{types, irqs, std::move(listener)});
  for (std::size_t t = 0; t < kEventTypeCount; ++t) {
    if (types.has(static_cast<EventType>(t))) by_type_[t].push_back(index);
  }
  update_wanted();
}

void EventLog::set_keeping(bool keep) {
  keep_ = keep;
  update_wanted();
}

// Rebuilt from nothing, because turning the keeping off must drop types that no subscription asks
// for; OR-ing into the old masks could not.
void EventLog::update_wanted() {
  wanted_ = keep_ ? EventMask::all() : EventMask{};
  wanted_irqs_ = keep_ ? IrqSet::all() : IrqSet{};
  for (const Subscription& s : listeners_) {
    wanted_ |= s.types;
    if (s.types.has(EventType::kIrq)) wanted_irqs_ |= s.irqs;
  }
}

void EventLog::dispatch(const Event& event) {
  if (track_unreported_ && unreported_) [[unlikely]] {
    // A listener may emit in turn and re-enter dispatch(), so the outer event's values are put
    // back for the listeners still to be called.
    const Unreported outer = unreported_now_;
    unreported_now_ = unreported_();
    deliver(event);
    unreported_now_ = outer;
    return;
  }
  deliver(event);
}

void EventLog::deliver(const Event& event) {
  const EventType type = event.type();
  const IrqEvent* irq = type == EventType::kIrq ? event.as<IrqEvent>() : nullptr;
  for (const std::uint32_t i : by_type_[static_cast<std::size_t>(type)]) {
    const Subscription& s = listeners_[i];
    if (irq == nullptr || s.irqs.has(irq->exception)) s.listener(event);
  }
  // Kept after the listeners ran, so an event that a listener emits is stored ahead of the one
  // that caused it.
  if (keep_) events_.push_back(RecordedEvent::from(event));
}

void EventLog::clear() { events_.clear(); }

std::vector<RecordedEvent> EventLog::of_type(EventType type) const {
  std::vector<RecordedEvent> out;
  for (const auto& e : events_) {
    if (e.type == type) out.push_back(e);
  }
  return out;
}

}  // namespace sim
