// One run of the thermometer on the simulated board, as the simulator program makes it: the
// board built on an event log, the firmware's vector table loaded, the scenario's actions
// scheduled at their times, the run to its end; meanwhile every new frame printed (time, the
// two lines read off the glass, the glass itself), written as PNG, expectations checked against
// the screen shown, every event written to the trace; at the end a summary.
//
// One run per process: the firmware's globals start fresh only in a fresh process.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/summary.h"
#include "Sim/board/board.h"
#include "Sim/cpu/host/host_core.h"
#include "Sim/cpu/image/elf/elf_image.h"
#include "Sim/cpu/image/image_core.h"
#include "Sim/parts/screen_reader.h"
#include "Sim/kernel/trace.h"
#include "frontends/gdb/gdb_server.h"
#include "options.h"
#include "outputs/plot.h"
#include "scenario/scenario.h"
#include "outputs/vcd_writer.h"
#include "frontends/web/web_ui.h"

namespace thermosim {

inline constexpr double kDefaultCelsius = 25.0;
inline constexpr sim::Cycle kPaceStep = sim::ms(10);  // real-time pacing checks the wall clock this often

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // an expectation did not hold, or the run failed
inline constexpr int kExitUsage = 2;   // bad options or scenario, or an output that cannot be written

struct RunOptions {
  Scenario scenario;  // with the command line's presses merged in
  sim::Cycle end = 0;
  double celsius = kDefaultCelsius;
  std::uint32_t seed = 1;
  std::string trace_path;         // empty: no trace
  sim::TraceFilter trace_filter;  // what the trace keeps (--trace-events)
  bool trace_events_given = false;
  std::string png_dir;  // empty: no PNG files
  int png_scale = 4;
  std::string plot_path;           // empty: no plot
  std::optional<Plotter> plotter;  // with plot_path: what draws it (found by the run when not given)
  std::string vcd_path;            // empty: no waveform file
  VcdSignals vcd_signals = VcdSignals::standard();
  bool quiet = false;
  bool show_glass = true;
  bool all_frames = false;
  bool realtime = false;
  bool interactive = false;
  sim::FontTable font;
  Core core = Core::kHost;
  std::shared_ptr<const sim::ElfImage> image;  // with Core::kImage
  bool fast_forward = true;                    // the image core's, of busy waits
  std::optional<std::uint16_t> gdb_port;       // a GDB server for the image core
  std::string elf_name;                        // the image as the user named it, or its absolute path: for messages
  std::optional<ServeOptions> serve;           // --serve: the board in the browser
};

// A frame that the display has completed, as the glass shows it then.
struct Frame {
  std::size_t number = 0;  // 1 for the first frame of the run
  sim::Cycle cycle = 0;
  sim::Ssd1306::Glass glass;
  std::optional<sim::ScreenText> reading;
};

// `"Temp:" "23.9" celsius`, the way a scenario's expect writes it, or "no readable text".
std::string describe(const std::optional<sim::ScreenText>& reading);

class InteractiveUi;

class Simulation {
 public:
  using Counters = RunCounters;

  explicit Simulation(RunOptions options);
  ~Simulation();
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // The whole run; returns the exit status.
  int run();

  // ---- for the interactive terminal, at the present cycle ----
  sim::Cycle now() const { return board_.now(); }
  void user_press(int button);
  void user_temperature_step(double delta);
  double celsius();
  const Frame* last_frame() const { return last_frame_ ? &*last_frame_ : nullptr; }
  const std::string& last_message() const { return last_message_; }
  const RunOptions& options() const { return options_; }

  // ---- for the served page, at the present cycle ----
  // Holds or releases a button; false when the button model refuses (the message says why).
  bool user_hold(int button);
  bool user_release(int button);
  // A board action of the scenario language (not expect or snapshot), now.
  void user_action(Action action);
  sim::Board& board() { return board_; }
  const Counters& counters() const { return counters_; }

  // ---- once run() has returned (for the table of several runs) ----
  // How the run ended; nothing when it did not start (its outputs could not be prepared).
  const std::optional<sim::RunOutcome>& outcome() const { return outcome_; }
  std::size_t expectations_held() const { return counters_.expectations_held; }
  std::size_t expectations_failed() const { return counters_.expectations_failed; }

 private:
  std::vector<std::string> prepare_outputs();  // the errors, or none
  void on_event(const sim::Event& event);
  void on_frame(const sim::Event& event);
  void on_waveform_event(const sim::Event& event);
  // Whether the firmware saw a press: its button's EXTI line became pending while it was down.
  void watch_press(const sim::Event& event);
  void schedule(const Action& action);
  // At power-on, the first and every reset by the debugger after it: the counts, the last frame
  // and the summary start again, and the scenario runs again from time 0.
  void start_from_power_on();
  // A `monitor` command of the debugger: a board action of the scenario language (press BTN1
  // for 200ms, release, temperature, count, adc-timeout, display-nack, sda-low), or screen,
  // time, faults, help (GdbServer carries out its own: reset, halt, resume). Returns what to show.
  std::string monitor(std::string_view command);
  // The one way in for every action, whatever its road (a scenario line, a key, the page, the
  // monitor): checked, traced as a "scenario" event, carried out on the board, counted. False
  // when its values are out of bounds or the board refused it (reported, and the message is
  // last_message_); nothing is traced or changed for values out of bounds.
  bool apply(const Action& action);
  // An action given by hand (its origin and source set by its road), now, at line 0.
  bool apply_by_hand(Action action);
  void check(const Action& action, const Expect& expect);
  void snapshot(const Action& action, const Snapshot& snapshot);
  void pace();
  void say(const std::string& text);       // progress on stdout (not when quiet or interactive)
  void fault(const std::string& message);  // failures on stderr (kept for the end in interactive mode)
  void output_error(const std::string& text);
  // Closes the plot's own trace (when it has one) and draws the plot.
  void draw_the_plot();
  void remove_plot_trace();
  // Reports an output that cannot be written and stops the run there (exit status 2).
  [[noreturn]] void stop_for_output(const std::string& text);
  std::string where(const Action& action) const;
  void print_summary(const sim::RunOutcome& outcome, bool quit, bool stopped, double wall_seconds);

  RunOptions options_;
  sim::EventLog log_;
  sim::Board board_;
  sim::ScreenReader reader_;
  std::unique_ptr<InteractiveUi> ui_;
  std::unique_ptr<WebUi> web_;

  std::FILE* trace_file_ = nullptr;
  std::optional<sim::TraceWriter> trace_;
  // The trace the plot reads when the user's holds too little (or there is none): a temporary
  // file, removed once the plot is drawn.
  std::string plot_trace_path_;
  std::FILE* plot_trace_file_ = nullptr;
  std::optional<sim::TraceWriter> plot_trace_;
  bool plotted_ = false;
  std::FILE* vcd_file_ = nullptr;
  std::unique_ptr<VcdWriter> vcd_;
  std::optional<Frame> last_frame_;
  std::optional<sim::Ssd1306::Glass> last_shown_;

  bool action_refused_ = false;

  std::chrono::steady_clock::time_point wall_start_;
  Counters counters_;
  std::optional<sim::ImageFigures> image_figures_;  // after a run on the image core
  std::unique_ptr<GdbServer> gdb_;
  Action initial_;  // the temperature of --temperature, at every power-on
  // Each button while it is down: since when, and whether its EXTI line became pending since.
  struct ButtonDown {
    bool down = false;
    bool seen = false;
    sim::Cycle since = 0;
  };
  std::array<ButtonDown, sim::kButtonCount> buttons_down_{};
  std::array<sim::Cycle, sim::kButtonCount> key_press_until_{};  // each key's last press ends then (0: none)
  std::vector<std::string> unseen_samples_;                      // the first few presses not seen, in words
  std::vector<std::string> fault_samples_;
  std::vector<std::string> deferred_;           // failures seen while the terminal belonged to the UI
  std::vector<std::size_t> expectations_done_;  // indexes of actions checked
  std::string last_message_;
  bool output_failed_ = false;
  std::optional<sim::RunOutcome> outcome_;
};

}  // namespace thermosim
