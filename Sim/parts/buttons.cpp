/*
 * Turns button presses and releases into timed pin edges with reproducible contact bounce.
 * press(), hold() and release() go through apply(), where plan() checks each action and lists its
 * edges, and schedule() hands them to the scheduler only once all have passed. Planning works on
 * the state after everything already scheduled, while pressed_ follows only as the edges come due.
 */
#include "Sim/parts/buttons.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <tuple>
#include <utility>
#include <vector>

namespace sim {

namespace {
// Indexed by ButtonId, so the order must match the enum.
constexpr ButtonPin kPins[kButtonCount] = {
    {"BTN1", 'D', 8}, {"BTN2", 'B', 15}, {"BTN3", 'B', 14}, {"BTN4", 'B', 13}, {"BTN5", 'B', 12},
};

std::string at_ms(Cycle c) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f ms", to_ms(c));
  return text;
}
}  // namespace

ButtonPin button_pin(ButtonId id) { return kPins[static_cast<std::size_t>(id)]; }

Button::Button(std::string name, GpioPort& port, int pin, Scheduler& scheduler, EventLog& log, std::uint32_t seed)
    : name_(std::move(name)), port_(port), pin_(pin), scheduler_(scheduler), log_(log), seed_(seed) {
  reset();
}

void Button::reset() {
  // Actions already in the scheduler are not removed; the new generation makes them do nothing
  // when they run.
  ++generation_;
  rng_state_ = seed_;
  pressed_ = false;
  will_be_pressed_ = false;
  last_edge_ = 0;
  any_scheduled_ = false;
  port_.drive(pin_, false);
}

// splitmix64: small, fast, and the same sequence on every platform.
std::uint32_t Button::next_random() {
  rng_state_ += 0x9E37'79B9'7F4A'7C15u;
  std::uint64_t z = rng_state_;
  z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9u;
  z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBu;
  return static_cast<std::uint32_t>((z ^ (z >> 31)) >> 32);
}

// Reserves one minimum gap per edge, draws offsets in the span that is left, sorts them and adds
// the gaps back. The first edge is thus at least one gap after the main edge, and the last at most
// kBounceWindow after it. For two bounces, four draws of 0 become 1, 2, 3 and 4 gaps.
std::vector<Cycle> Button::bounce_offsets(int bounces) {
  const std::size_t n = 2 * static_cast<std::size_t>(bounces);
  const Cycle span = kBounceWindow - n * kMinBounceGap;
  std::vector<Cycle> offsets(n);
  for (auto& o : offsets) o = (static_cast<Cycle>(next_random()) * (span + 1)) >> 32;  // 0 … span
  std::sort(offsets.begin(), offsets.end());
  for (std::size_t i = 0; i < n; ++i) offsets[i] += (i + 1) * kMinBounceGap;
  return offsets;
}

void Button::check(Cycle at, int bounces, bool to_pressed, const char* what) const {
  auto fail = [&](const std::string& why) {
    throw std::invalid_argument(name_ + ": " + what + " at " + at_ms(at) + ": " + why);
  };
  if (bounces < 0 || bounces > kMaxBounces) {
    fail("bounces must be 0 … " + std::to_string(kMaxBounces) + ", not " + std::to_string(bounces));
  }
  if (at < scheduler_.now()) fail("that is before now (" + at_ms(scheduler_.now()) + ")");
  if (will_be_pressed_ == to_pressed)
    fail(to_pressed ? "the button is already pressed then" : "the button is not pressed then");
  // Without any_scheduled_, the initial last_edge_ of 0 would refuse an action at cycle 0.
  if (any_scheduled_ && at <= last_edge_) {
    fail("not after the last edge already scheduled (" + at_ms(last_edge_) + ")");
  }
}

void Button::plan(Cycle at, int bounces, bool to_pressed, const char* what, std::vector<Edge>& edges) {
  check(at, bounces, to_pressed, what);
  edges.push_back({at, to_pressed, true});
  bool level = to_pressed;
  // The offsets come in pairs, so the level ends where the main edge put it: a press with one
  // bounce goes high, low, high.
  for (Cycle offset : bounce_offsets(bounces)) {
    level = !level;
    edges.push_back({at + offset, level, false});
  }
  will_be_pressed_ = to_pressed;
  last_edge_ = edges.back().at;
  any_scheduled_ = true;
}

void Button::schedule(const std::vector<Edge>& edges) {
  const std::uint32_t generation = generation_;
  for (const Edge& e : edges) {
    // The edge and generation are captured by value, as the list is gone when this runs; the
    // button itself must outlive its scheduled actions.
    scheduler_.at(e.at, [this, e, generation] {
      if (generation != generation_) return;  // scheduled before a reset
      if (e.main) {
        pressed_ = e.level;
        log_.emit(scheduler_.now(), ButtonEvent{name_, e.level});
      }
      port_.drive(pin_, e.level);
    });
  }
}

void Button::apply(const std::function<void(std::vector<Edge>&)>& make) {
  // All or nothing: on a refusal the schedule and the generator stay as they were.
  const auto saved = std::make_tuple(rng_state_, will_be_pressed_, last_edge_, any_scheduled_);
  std::vector<Edge> edges;
  try {
    make(edges);
  } catch (...) {
    std::tie(rng_state_, will_be_pressed_, last_edge_, any_scheduled_) = saved;
    throw;
  }
  schedule(edges);
}

void Button::press(Cycle at, Cycle duration, int bounces) {
  apply([&](std::vector<Edge>& edges) {
    if (duration == 0)
      throw std::invalid_argument(name_ + ": press at " + at_ms(at) + ": the duration must be above 0");
    plan(at, bounces, true, "press", edges);
    // Checked against the state the press has just planned: a duration that ends within the
    // press's bounce is refused, and the press is dropped with it.
    plan(at + duration, bounces, false, "release", edges);
  });
}

void Button::hold(Cycle at, int bounces) {
  apply([&](std::vector<Edge>& edges) { plan(at, bounces, true, "press", edges); });
}

void Button::release(Cycle at, int bounces) {
  apply([&](std::vector<Edge>& edges) { plan(at, bounces, false, "release", edges); });
}

}  // namespace sim
