// The five push buttons of the board. Each sits between 3.3 V and its pin with a pull-down on the
// board: released, the board holds the pin low; pressed, high. The firmware's input has no pull of
// its own.
//
// Contact bounce: a press or release may be followed by `bounces` short bounces, each the contact
// briefly opening again after a press (closing again after a release), so two extra edges per
// bounce and the pin ends at the new level. The 2 * bounces extra edges fall within kBounceWindow
// after the main edge, at offsets drawn uniformly (from the button's own seeded generator) over
// that window, sorted, each at least kMinBounceGap after the one before. The same seed and the
// same calls give the same edges, cycle for cycle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Sim/chip/gpio.h"
#include "Sim/kernel/scheduler.h"

namespace sim {

enum class ButtonId : std::uint8_t { BTN1, BTN2, BTN3, BTN4, BTN5 };
inline constexpr int kButtonCount = 5;

struct ButtonPin {
  const char* name;
  char port;
  int pin;
};
// BTN1 PD8, BTN2 PB15, BTN3 PB14, BTN4 PB13, BTN5 PB12.
ButtonPin button_pin(ButtonId id);

class Button {
 public:
  static constexpr Cycle kBounceWindow = 3 * (kCoreClockHz / 1000);  // 3 ms
  static constexpr Cycle kMinBounceGap = kCoreClockHz / 1'000'000;   // 1 us
  static constexpr int kMaxBounces = 100;
  static_assert(2 * kMaxBounces * kMinBounceGap < kBounceWindow);

  Button(std::string name, GpioPort& port, int pin, Scheduler& scheduler, EventLog& log, std::uint32_t seed);

  // Power-on: released (the board holds the pin low), nothing scheduled from before, the bounce
  // generator back at its seed.
  void reset();

  // Scheduling, in time order. Each call must come after the last edge already scheduled (so
  // after its bounce) and must change the state (no press while pressed); otherwise it throws
  // std::invalid_argument naming the button and the times, and schedules nothing.
  // `at` is an absolute cycle, not before now; `duration` > 0; 0 <= bounces <= kMaxBounces.
  void press(Cycle at, Cycle duration, int bounces = 0);  // press, then release `duration` later
  void hold(Cycle at, int bounces = 0);                   // press and keep pressed
  void release(Cycle at, int bounces = 0);

  // Whether the contact is closed now (from the press edge to the release edge, bounces aside).
  bool pressed() const { return pressed_; }
  const std::string& name() const { return name_; }

 private:
  struct Edge {
    Cycle at;
    bool level;
    bool main;  // the press or release itself, not a bounce
  };
  void check(Cycle at, int bounces, bool to_pressed, const char* what) const;
  void plan(Cycle at, int bounces, bool to_pressed, const char* what, std::vector<Edge>& edges);
  void apply(const std::function<void(std::vector<Edge>&)>& make);
  void schedule(const std::vector<Edge>& edges);
  std::vector<Cycle> bounce_offsets(int bounces);
  std::uint32_t next_random();

  std::string name_;
  GpioPort& port_;
  int pin_;
  Scheduler& scheduler_;
  EventLog& log_;
  std::uint32_t seed_;
  std::uint32_t generation_ = 0;  // actions scheduled before a reset are dropped
  std::uint64_t rng_state_ = 0;
  bool pressed_ = false;
  // State after everything scheduled, and the time of the last scheduled edge.
  bool will_be_pressed_ = false;
  Cycle last_edge_ = 0;
  bool any_scheduled_ = false;
};

}  // namespace sim
