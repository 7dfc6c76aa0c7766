/*
 * Checks, records and carries out one action on the board, with a visitor over the Command variant
 * for each of the three jobs. invalid_action has to pass before act_on_board is called, because
 * the button number is used further down as a table index without another check. std::visit
 * compiles only when a visitor takes every alternative, so a new command type needs an overload in
 * Check, Fields and Act. Nothing is kept between calls.
 */
#include "run/actions.h"

#include <array>
#include <string_view>
#include <variant>

#include "run/board_control.h"

namespace thermosim {

namespace {

// Buttons are counted from 1. Passing this check is what keeps the table index in
// board_control.cpp, button - 1, within its five entries.
std::optional<std::string> bad_button(int button) {
  if (button < 1 || button > kButtonCount) return "a button is BTN1 to BTN5, not " + std::to_string(button);
  return std::nullopt;
}

// Zero bounces is a valid value, and so is kMaxBounces itself.
std::optional<std::string> bad_bounces(int bounces) {
  if (bounces < 0 || bounces > kMaxBounces) {
    return "bounces are 0 to " + std::to_string(kMaxBounces) + ", not " + std::to_string(bounces);
  }
  return std::nullopt;
}

std::optional<std::string> bad_duration(sim::Cycle duration) {
  if (duration == 0) return std::string("a duration is longer than zero");
  return std::nullopt;
}

}  // namespace

// Returns the first thing found wrong, not a list: a press with button 9 and a zero duration is
// reported for its button only.
std::optional<std::string> invalid_action(const Command& command) {
  struct Check {
    std::optional<std::string> operator()(const SetTemperature& c) const {
      // The range is written as a negated "inside" test so that NaN is refused too: both
      // comparisons are false for it, and the negation turns that into an error. Written as "below
      // or above", the test would let NaN through.
      if (!(c.celsius > kAbsoluteZero && c.celsius <= kMaxCelsius)) {
        return std::string("a temperature is above -273.15 and at most 1000");
      }
      // A command without a ramp is a step and needs no duration; a ramp that is given must be
      // longer than zero.
      if (c.ramp) return bad_duration(*c.ramp);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const Press& c) const {
      if (auto bad = bad_button(c.button)) return bad;
      if (auto bad = bad_duration(c.duration)) return bad;
      return bad_bounces(c.bounces);
    }
    std::optional<std::string> operator()(const Hold& c) const {
      if (auto bad = bad_button(c.button)) return bad;
      return bad_bounces(c.bounces);
    }
    std::optional<std::string> operator()(const Release& c) const {
      if (auto bad = bad_button(c.button)) return bad;
      return bad_bounces(c.bounces);
    }
    std::optional<std::string> operator()(const SetCount& c) const {
      if (c.count > kMaxCount) return "a converter count is 0 to " + std::to_string(kMaxCount);
      return std::nullopt;
    }
    std::optional<std::string> operator()(const AdcTimeout& c) const {
      // Zero conversions is refused, so a fault that would affect nothing cannot be asked for.
      if (c.conversions < 1 || c.conversions > kMaxAdcTimeouts) {
        return "a number of conversions is 1 to " + std::to_string(kMaxAdcTimeouts);
      }
      return std::nullopt;
    }
    std::optional<std::string> operator()(const DisplayNack& c) const { return bad_duration(c.duration); }
    std::optional<std::string> operator()(const SdaLow& c) const { return bad_duration(c.duration); }
    // Expect and Snapshot change nothing on the board and have no bounds checked here, so they
    // pass.
    std::optional<std::string> operator()(const Expect&) const { return std::nullopt; }
    std::optional<std::string> operator()(const Snapshot&) const { return std::nullopt; }
  };
  return std::visit(Check{}, command);
}

// The returned fields view strings held by the action, such as the two expected lines. The action
// must therefore outlive them; calling this on a temporary and keeping the result would leave
// dangling views.
sim::ActionFields trace_fields(const Action& action) {
  sim::ActionFields f;
  f.line = action.line;
  f.command = command_name(action.command);
  f.source = action.source;
  // The call operators are const but still fill the fields, since they write through a reference.
  // An overload sets only what its command has, and the other fields keep their defaults.
  struct Fields {
    sim::ActionFields& f;
    void operator()(const SetTemperature& c) const {
      f.celsius = c.celsius;
      f.ramp = c.ramp;
    }
    void operator()(const Press& c) const {
      f.button = button_name(c.button);
      f.duration = c.duration;
      f.bounce = c.bounces;
    }
    // A hold has no duration of its own, so that field stays at its default, which tells it from a
    // press in the record.
    void operator()(const Hold& c) const {
      f.button = button_name(c.button);
      f.bounce = c.bounces;
    }
    void operator()(const Release& c) const {
      f.button = button_name(c.button);
      f.bounce = c.bounces;
    }
    void operator()(const SetCount& c) const { f.count = c.count; }
    void operator()(const AdcTimeout& c) const { f.conversions = c.conversions; }
    void operator()(const DisplayNack& c) const { f.duration = c.duration; }
    void operator()(const SdaLow& c) const { f.duration = c.duration; }
    void operator()(const Expect& c) const {
      f.lines = std::array<std::string_view, 2>{c.line1, c.line2};
      f.unit = c.celsius ? "celsius" : "none";
    }
    void operator()(const Snapshot& c) const { f.name = c.name; }
  };
  std::visit(Fields{f}, action.command);
  return f;
}

// Written as an exclusion, so a command type added later counts as a board command unless it is
// named here.
bool is_board_command(const Command& command) {
  return !std::holds_alternative<Expect>(command) && !std::holds_alternative<Snapshot>(command);
}

void act_on_board(sim::Board& board, const Command& command) {
  struct Act {
    sim::Board& b;
    void operator()(const SetTemperature& c) const { set_celsius(b, c.celsius, c.ramp); }
    void operator()(const Press& c) const { press_button(b, c.button, c.duration, c.bounces); }
    void operator()(const Hold& c) const { hold_button(b, c.button, c.bounces); }
    void operator()(const Release& c) const { release_button(b, c.button, c.bounces); }
    void operator()(const SetCount& c) const { set_count(b, c.count); }
    void operator()(const AdcTimeout& c) const { adc_timeout(b, c.conversions); }
    void operator()(const DisplayNack& c) const { display_nack(b, c.duration); }
    void operator()(const SdaLow& c) const { sda_low(b, c.duration); }
    // These two do nothing and are here because std::visit needs them; passing such a command
    // leaves the board as it is.
    void operator()(const Expect&) const {}
    void operator()(const Snapshot&) const {}
  };
  std::visit(Act{board}, command);
}

bool counts_as_press(const Command& command) {
  return std::holds_alternative<Press>(command) || std::holds_alternative<Hold>(command);
}

// The key is used for Origin::kKey only. A scenario line leaves the switch and comes back
// unchanged, and with no default case a compiler can warn when an origin is added without its
// suffix.
std::string by_hand(const std::string& written, Origin origin, const std::string& key) {
  switch (origin) {
    case Origin::kKey: return written + " (key " + key + ")";
    case Origin::kPage: return written + " (page)";
    case Origin::kMonitor: return written + " (monitor)";
    case Origin::kScenario: break;
  }
  return written;
}

}  // namespace thermosim
