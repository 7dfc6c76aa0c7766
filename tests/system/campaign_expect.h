// The campaigns' expectations, written independently of the firmware's code: what each set of
// held buttons does on each screen (from the button rules: BTN1 next screen, BTN5 previous
// screen, BTN4 next and BTN2 previous readout on the measurement screen only, BTN3 calibration,
// tested in that order), and the temperature a count stands for (the divider and the
// Steinhart-Hart equation in double precision).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace campaign {

// Held buttons as a mask: bit 0 BTN1, bit 1 BTN2, bit 2 BTN3, bit 3 BTN4, bit 4 BTN5 (the order
// of sim::ButtonId).
inline constexpr int kCombinations = 32;

// What the evaluation does.
enum class Action : char {
  kNothing = '-',
  kNextScreen = 'N',
  kPreviousScreen = 'P',
  kNextReadout = 'F',
  kPreviousReadout = 'B',
  kCalibration = 'C',  // the offset: minus the temperature in "Temp:", 0 in "Diff:", kept in "ADC:"
};

struct ActionRow {
  const char* held;
  Action on_start;        // the start screen
  Action on_measurement;  // the measurement screen, every readout
};

// Row = mask. BTN1 wins everywhere, then BTN5; BTN4 and BTN2 count on the measurement screen only;
// BTN3 comes last and does nothing on the start screen.
inline constexpr ActionRow kActions[kCombinations] = {
    {"none", Action::kNothing, Action::kNothing},
    {"BTN1", Action::kNextScreen, Action::kNextScreen},
    {"BTN2", Action::kNothing, Action::kPreviousReadout},
    {"BTN1 BTN2", Action::kNextScreen, Action::kNextScreen},
    {"BTN3", Action::kNothing, Action::kCalibration},
    {"BTN1 BTN3", Action::kNextScreen, Action::kNextScreen},
    {"BTN2 BTN3", Action::kNothing, Action::kPreviousReadout},
    {"BTN1 BTN2 BTN3", Action::kNextScreen, Action::kNextScreen},
    {"BTN4", Action::kNothing, Action::kNextReadout},
    {"BTN1 BTN4", Action::kNextScreen, Action::kNextScreen},
    {"BTN2 BTN4", Action::kNothing, Action::kNextReadout},
    {"BTN1 BTN2 BTN4", Action::kNextScreen, Action::kNextScreen},
    {"BTN3 BTN4", Action::kNothing, Action::kNextReadout},
    {"BTN1 BTN3 BTN4", Action::kNextScreen, Action::kNextScreen},
    {"BTN2 BTN3 BTN4", Action::kNothing, Action::kNextReadout},
    {"BTN1 BTN2 BTN3 BTN4", Action::kNextScreen, Action::kNextScreen},
    {"BTN5", Action::kPreviousScreen, Action::kPreviousScreen},
    {"BTN1 BTN5", Action::kNextScreen, Action::kNextScreen},
    {"BTN2 BTN5", Action::kPreviousScreen, Action::kPreviousScreen},
    {"BTN1 BTN2 BTN5", Action::kNextScreen, Action::kNextScreen},
    {"BTN3 BTN5", Action::kPreviousScreen, Action::kPreviousScreen},
    {"BTN1 BTN3 BTN5", Action::kNextScreen, Action::kNextScreen},
    {"BTN2 BTN3 BTN5", Action::kPreviousScreen, Action::kPreviousScreen},
    {"BTN1 BTN2 BTN3 BTN5", Action::kNextScreen, Action::kNextScreen},
    {"BTN4 BTN5", Action::kPreviousScreen, Action::kPreviousScreen},
    {"BTN1 BTN4 BTN5", Action::kNextScreen, Action::kNextScreen},
    {"BTN2 BTN4 BTN5", Action::kPreviousScreen, Action::kPreviousScreen},
    {"BTN1 BTN2 BTN4 BTN5", Action::kNextScreen, Action::kNextScreen},
    {"BTN3 BTN4 BTN5", Action::kPreviousScreen, Action::kPreviousScreen},
    {"BTN1 BTN3 BTN4 BTN5", Action::kNextScreen, Action::kNextScreen},
    {"BTN2 BTN3 BTN4 BTN5", Action::kPreviousScreen, Action::kPreviousScreen},
    {"BTN1 BTN2 BTN3 BTN4 BTN5", Action::kNextScreen, Action::kNextScreen},
};

// The operating state the buttons change: screen 0 start, 1 measurement; readout 0 "Temp:",
// 1 "Diff:", 2 "ADC:".
struct ButtonState {
  int screen = 0;
  int readout = 0;
  friend bool operator==(const ButtonState&, const ButtonState&) = default;
};

// The four things a user can be looking at: the start screen, or one of the three readouts.
inline int visible(const ButtonState& s) { return s.screen == 0 ? 0 : 1 + s.readout; }

inline Action action_of(const ButtonState& s, int held) {
  const ActionRow& row = kActions[held & (kCombinations - 1)];
  return s.screen == 0 ? row.on_start : row.on_measurement;
}

// The state after the action (the offset is the caller's: see Action::kCalibration).
inline ButtonState after(ButtonState s, Action a) {
  switch (a) {
    case Action::kNextScreen:
    case Action::kPreviousScreen: s.screen = 1 - s.screen; break;  // two screens: either way
    case Action::kNextReadout: s.readout = (s.readout + 1) % 3; break;
    case Action::kPreviousReadout: s.readout = (s.readout + 2) % 3; break;
    case Action::kNothing:
    case Action::kCalibration: break;
  }
  return s;
}

// ---- The sensor ----------------------------------------------------------------------------------

// The divider: the thermistor from the supply to PA1, 10 kOhm from PA1 to ground, a 12-bit
// count of the supply: R = 10 kOhm * (4095 / count - 1). An open sensor (count 0) is taken as the
// largest single-precision value, as the readout saturates it.
inline double thermistor_ohms(std::uint32_t count) {
  if (count == 0) return static_cast<double>(FLT_MAX);
  return 10000.0 * (4095.0 / static_cast<double>(count) - 1.0);
}

// Steinhart-Hart with the thermistor's coefficients: 1/T = A + B ln R + C (ln R)^3, T in kelvin.
inline double celsius_of_count(std::uint32_t count) {
  const double a = 0.001135825, b = 0.00023289052, c = 9.367586e-8;
  const double l = std::log(thermistor_ohms(count));  // -inf for a shorted sensor: T = 0 K
  return 1.0 / (a + b * l + c * l * l * l) - 273.15;
}

// Whether `text` is `value` with one decimal, allowing for the firmware's single precision: the
// value within half a step and a little more of the text, and the text of the form -?d+.d.
inline bool one_decimal_matches(const std::string& text, double value, double slack = 0.002) {
  if (text.size() < 3 || text[text.size() - 2] != '.') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const bool digit = ch >= '0' && ch <= '9';
    if (!(digit || (i == 0 && ch == '-') || i == text.size() - 2)) return false;
  }
  const double shown = std::strtod(text.c_str(), nullptr);
  return std::fabs(shown - value) <= 0.05 + slack;
}

}  // namespace campaign
