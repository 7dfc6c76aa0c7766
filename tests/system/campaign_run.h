// What the campaigns share: the real firmware run in a fresh process with only chosen event
// types sent back (a whole trace is mostly the 1 ms tick, and streaming it would cost many times
// the run itself), the display's state checked in the child at each frame against the set-up's
// settings, the campaign's size (short in the test command, long by THERMO_CAMPAIGN_LONG=N) and
// its figures (printed, and appended to the file THERMO_CAMPAIGN_FIGURES names).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sim/board/board.h"
#include "Sim/kernel/run.h"

namespace campaign {

// The button evaluation's handler, and the buttons in the order of their numbers.
inline constexpr std::string_view kTim1Update = "TIM1_UP_TIM10_IRQHandler";
inline constexpr sim::ButtonId kButtons[sim::kButtonCount] = {
    sim::ButtonId::BTN1, sim::ButtonId::BTN2, sim::ButtonId::BTN3, sim::ButtonId::BTN4, sim::ButtonId::BTN5};

using sim::Cycle;

// From power-on to `end`, like fw::run, with only the types in `forward` (and the run's end)
// reaching the parent. `scenario` runs in the child after power-on: it schedules presses,
// temperatures and faults, may subscribe its own checks on board.log(), and reports to the
// parent through `out` (out.probe(...)).
sim::RunResult run(Cycle end, sim::EventMask forward,
                   const std::function<void(sim::Board& board, sim::EventLog& out)>& scenario);

// THERMO_CAMPAIGN_LONG=N: the long campaigns, N hours of soak per seed (unset, empty or 0: the
// short ones). Anything but a whole number is an error: the test fails saying so.
int long_hours();

// One campaign test's figures.
struct Figures {
  explicit Figures(std::string campaign) : name(std::move(campaign)) {}
  std::string name;
  long cases = 0;                  // positions, steps or runs checked
  long faults = 0;                 // faults injected
  long recoveries = 0;             // faults after which a correct screen came back
  double longest_recovery_ms = 0;  // from the end of a fault to the first correct screen after it
  std::string notes;               // further figures, "key value, key value"

  void recovered(double ms) {
    ++recoveries;
    if (ms > longest_recovery_ms) longest_recovery_ms = ms;
  }
};
// Prints the figures as one line, "campaign NAME: cases N, faults N, recoveries N, longest
// recovery X ms[, notes]", and appends it to the file THERMO_CAMPAIGN_FIGURES names, if set.
void report(const Figures& figures);

// The display's settings after the set-up, as its commands define them (display on, charge pump
// on, contrast 255, horizontal addressing, column 127 on SEG0, COM scan from the top, 64 rows,
// no offset, start line 0, alternative COM pins, clock F0, pre-charge 22, VCOMH 20, RAM shown,
// not inverted, no scrolling). Empty when the display has them all; otherwise what differs.
std::string settings_differ(const sim::Ssd1306& display);

// A "screen" probe at each frame (the frame event itself is not sent): its text ("lines" and
// "unit", null when the glass holds no text screen), "lit" (display on, charge pump on, contrast
// 255) and "settings" (settings_differ, empty when right).
void probe_screens(sim::Board& board, sim::EventLog& out);

struct Screen {
  Cycle cycle = 0;
  bool readable = false;
  std::string line1, line2, unit;
  bool lit = false;
  std::string settings;  // what differs from the set-up, empty when right

  // Readable, lit, with the set-up's settings and these lines.
  bool shows(const std::string& l1, const std::string& l2, const std::string& u) const {
    return readable && lit && settings.empty() && line1 == l1 && line2 == l2 && unit == u;
  }
  std::string describe() const;
};
std::vector<Screen> screens(const sim::RunResult& run);

// The child's heap in use, in bytes (the sanitizer's count under AddressSanitizer, else the C
// library's).
std::size_t heap_in_use();

}  // namespace campaign
