// Scenario files: what happens to the thermometer during a run, one command per line at an
// absolute time from power-on.
//
//   # a comment (anything after '#' outside a quoted text)
//   at 0      temperature 0.4
//   at 1s     press BTN1
//   at 3s     press BTN3 for 300ms bounce 8
//   at 4s     hold BTN4                 (hold and release also take "bounce N")
//   at 4.4s   release BTN4
//   at 5s     temperature 25 ramp 10s
//   at 6s     count 2048
//   at 7s     adc-timeout 1
//   at 8s     display-nack 2s
//   at 9s     sda-low 50ms
//   at 10s    expect "Temp:" "0.0" celsius
//   at 10s    snapshot calibrated
//   end 12s
//
// Lines may come in any order: actions run in time order, those at the same time in file order.
// The whole file is parsed before anything runs; every bad line gives one error with its
// file:line:column and what was expected there. Columns count bytes from 1 (a tab is one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Sim/parts/buttons.h"
#include "Sim/kernel/time.h"

namespace thermosim {

inline constexpr int kButtonCount = sim::kButtonCount;  // BTN1 ... BTN5
inline constexpr sim::Cycle kDefaultPress = sim::ms(100);
inline constexpr int kMaxBounces = sim::Button::kMaxBounces;
inline constexpr sim::Cycle kBounceWindow = sim::Button::kBounceWindow;  // bounces end within it
inline constexpr std::uint32_t kMaxCount = 4095;                         // 12-bit converter
inline constexpr int kMaxAdcTimeouts = 1'000'000;
inline constexpr std::size_t kLineCells = 11;  // characters a screen line holds
inline constexpr std::size_t kMaxSnapshotName = 64;
inline constexpr double kAbsoluteZero = -273.15;
inline constexpr double kMaxCelsius = 1000.0;
// The largest scenario file read: far more than any scenario written by hand or generated for a
// campaign (some 100,000 lines), and a bound on what a wrong file name can make the program read.
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{4} << 20;

// Changes the sensor's temperature, at once or linearly from the present value over `ramp`.
// Ends a raw count given by `count` and a ramp still running.
struct SetTemperature {
  double celsius = 0;
  std::optional<sim::Cycle> ramp;
};
// Presses button `button` (1 ... 5) for `duration`, with `bounces` seeded contact bounces.
struct Press {
  int button = 1;
  sim::Cycle duration = kDefaultPress;
  int bounces = 0;
};
// Holds a button down until a release (with `bounces` contact bounces after each edge).
struct Hold {
  int button = 1;
  int bounces = 0;
};
struct Release {
  int button = 1;
  int bounces = 0;
};
// The converter reads `count` from now on instead of the sensor.
struct SetCount {
  std::uint32_t count = 0;
};
// The next `conversions` conversions never end.
struct AdcTimeout {
  int conversions = 1;
};
// The display acknowledges nothing for `duration`.
struct DisplayNack {
  sim::Cycle duration = 0;
};
// Something holds the bus's data line low for `duration`.
struct SdaLow {
  sim::Cycle duration = 0;
};
// The screen shown (the last frame completed by then) reads `line1` over `line2`, with the
// degree-Celsius sign when `celsius`.
struct Expect {
  std::string line1;
  std::string line2;
  bool celsius = false;
};
// Writes the screen shown as NAME.png (with --png).
struct Snapshot {
  std::string name;
};

using Command =
    std::variant<SetTemperature, Press, Hold, Release, SetCount, AdcTimeout, DisplayNack, SdaLow, Expect, Snapshot>;

// Where an action came from, for the messages about it: a scenario (its file's line, or the
// command line's --press at line 0), a key of the interactive terminal, the served page, or a
// debugger's `monitor` command.
enum class Origin : std::uint8_t { kScenario, kKey, kPage, kMonitor };

struct Action {
  sim::Cycle at = 0;
  Origin origin = Origin::kScenario;
  int line = 0;         // 1-based line in the file, 0 for actions from the command line
  int time_column = 0;  // where its time and its command start on the line
  int command_column = 0;
  std::string source;  // the command as written, for messages and the trace
  Command command;
};

struct Scenario {
  std::string file;             // as named to the user
  std::vector<Action> actions;  // sorted by time, stable
  std::optional<sim::Cycle> end;
  int end_line = 0;
};

struct ScenarioError {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;
  // "file:line:column: message", what a terminal would not show escaped (visible.h)
  std::string to_string() const;
};

struct ParseResult {
  Scenario scenario;
  std::vector<ScenarioError> errors;  // at most one per line, in line order
  bool ok() const { return errors.empty(); }
};

// Parses a whole scenario. `file` names it in errors. A text that is not UTF-8 text of printable
// characters, tabs and line ends gives one error only, at its first bad byte, and no actions.
ParseResult parse_scenario(std::string_view text, const std::string& file);

// Reads and parses a regular file of at most kMaxScenarioBytes. An error at line 0 when it cannot
// be read: missing or unreadable, a directory, a device, pipe or socket, too large.
ParseResult read_scenario(const std::string& path);

// Checks of the whole run, once its end is known: every action before the end, and holds,
// releases and presses that make sense together: no release of a button that is not held, no
// press or hold of a button still pressed or still bouncing (a bounce lasts up to 3 ms after its
// edge), and a press with bounces longer than the bounce window. Errors point at the offending
// line.
std::vector<ScenarioError> check_run(const Scenario& scenario, sim::Cycle end);

// Inserts an action keeping the time order (after the actions of the same time).
void add_action(Scenario& scenario, Action action);

// 1 ... 5 to "BTN1" ... "BTN5".
std::string_view button_name(int button);
// "BTN1" ... "BTN5" to 1 ... 5.
std::optional<int> parse_button(std::string_view text);

// The command's name as written in a scenario ("press", "adc-timeout", ...).
std::string_view command_name(const Command& command);

}  // namespace thermosim
