/*
 * Runs the firmware on the simulated board through one scenario and turns what happens into
 * console lines, traces, pictures, a plot, a summary and an exit status. run() opens the frontends
 * and outputs, subscribes to the event log, attaches a core, powers the board on and lets the
 * scheduler drive it to the end time. Scenario lines and actions by hand (keys, the page, the gdb
 * monitor) meet in apply(). Code deep inside the run ends it by throwing UserQuit or OutputFailed,
 * which run() catches. Afterwards the order matters: the frontends go first, the files are closed
 * before the plot reads them, and the core is detached before it is destroyed.
 */
#include "run/simulation.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "run/actions.h"
#include "run/board_control.h"
#include "scenario/duration.h"
#include "firmware/firmware.h"
#include "outputs/glass_picture.h"
#include "frontends/interactive/interactive.h"
#include "outputs/outputs.h"
#include "scenario/visible.h"
#include "Sim/kernel/trace.h"

namespace thermosim {

namespace {

// An external interrupt's exception number is its interrupt number plus 16, so interrupt 25 is
// exception 41. IrqEvent and IrqSet are matched against this number.
constexpr int kTim1UpException = 16 + 25;  // TIM1_UP_TIM10: the firmware's button evaluation
// Limits both the fault samples and the samples of unseen presses. The counters go on counting
// beyond it.
constexpr std::size_t kFaultSamples = 5;
constexpr double kInteractiveStep = 0.5;  // degrees per + or - key

// Thrown out of the run when the user quits the interactive terminal.
struct UserQuit {};
// Thrown out of the run when an output cannot be written: nothing after it would reach the file.
struct OutputFailed {};

// Puts a backslash before quotes and backslashes, so the end of the text stays recognisable: a"b
// becomes "a\"b".
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A fault event as the summary samples it: its type and its trace fields.
std::string fault_sample(const sim::Event& event) {
  // The fields are cut out of the finished trace line, so a sample reads as the trace does.
  // Whatever stands before the type, such as the time, is dropped; this is what lets on_event()
  // recognise the same fault at another moment as a duplicate. The closing brace comes from the
  // trace line itself, which is why only the opening one is added at the end.
  std::string line;
  sim::append_trace_line(line, event);
  const std::string type(sim::type_name(event.type()));
  const std::string head = "\"type\":\"" + type + "\"";
  const std::size_t at = line.find(head);
  std::string fields = line.substr(at + head.size());  // ",...}\n" or "}\n"
  if (!fields.empty() && fields.back() == '\n') fields.pop_back();
  if (!fields.empty() && fields.front() == ',') fields.erase(0, 1);
  return type + " {" + fields;
}

// Decides whether a frame is worth showing again. Brightness and pixels count only while the
// display is powered, so a change made in the dark does not show up as a new picture.
bool same_picture(const sim::Ssd1306::Glass& a, const sim::Ssd1306::Glass& b) {
  if (a.powered != b.powered) return false;
  if (!a.powered) return true;  // dark is dark
  return a.brightness == b.brightness && a.pixels == b.pixels;
}

// The constructor calls this while it initializes the members, so it reads nothing but the options
// passed in.
sim::BoardConfig board_config(const RunOptions& options) {
  sim::BoardConfig config;
  config.seed = options.seed;
  config.font = options.font;
  return config;
}

// The monitor's commands beside the server's own (GdbServer::own_monitor_commands()): the board
// actions of the scenario language, now, and what the board shows. `monitor help` and the
// message for a word that is no command list the same commands, from these two tables.
constexpr MonitorCommand kBoardActions[] = {
    {"press BTNn [for D] [bounce N]", "presses a button (for 100ms unless D is given)"},
    {"hold BTNn [bounce N]", "presses a button and keeps it down"},
    {"release BTNn [bounce N]", "lets go of a held button"},
    {"temperature C [ramp D]", "the sensor's temperature, at once or over D"},
    {"count N", "the converter reads N (0 to 4095) instead of the sensor"},
    {"adc-timeout N", "the next N conversions never end"},
    {"display-nack D", "the display acknowledges nothing for D"},
    {"sda-low D", "the bus's data line is held low for D"},
};
// Unlike the board actions, which go through the scenario parser, each of these has its own branch
// in monitor(). A new entry needs one too, or monitor() answers it as an unknown command.
constexpr MonitorCommand kViews[] = {
    {"screen", "the lines read off the glass, and the glass"},
    {"time", "virtual time and the cycle count"},
    {"faults", "the refused, unclaimed and clock-off accesses so far"},
};
constexpr MonitorCommand kHelp = {"help", "this list"};

// The name is the first word of the form: "press BTNn [for D] [bounce N]" gives "press". A form
// without a space, such as "help", is taken whole, because find() then returns npos.
std::string_view command_name(const MonitorCommand& c) { return c.form.substr(0, c.form.find(' ')); }

// Every monitor command, in the order help lists them.
std::vector<MonitorCommand> monitor_commands() {
  // The result holds copies of the entries, so callers may keep it; the texts of the tables above
  // are string literals and outlive it.
  std::vector<MonitorCommand> all(std::begin(kBoardActions), std::end(kBoardActions));
  all.insert(all.end(), std::begin(kViews), std::end(kViews));
  const auto own = GdbServer::own_monitor_commands();
  all.insert(all.end(), own.begin(), own.end());
  all.push_back(kHelp);
  return all;
}

// The gate between the monitor and the scenario parser: a word that is not in kBoardActions does
// not reach parse_scenario(), even where the scenario language knows it.
bool is_board_action(std::string_view name) {
  return std::any_of(std::begin(kBoardActions), std::end(kBoardActions),
                     [name](const MonitorCommand& c) { return command_name(c) == name; });
}

// "press, hold, ... resume or help"
std::string monitor_command_names() {
  const std::vector<MonitorCommand> all = monitor_commands();
  std::string names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // The last name is joined with "or" and the ones before it with commas; the first gets
    // neither.
    if (i > 0) names += i + 1 == all.size() ? " or " : ", ";
    names += command_name(all[i]);
  }
  return names;
}

// The descriptions line up two columns after the longest form. With a longest form of 29
// characters, "help" is followed by 29 + 2 - 4 = 27 spaces. As width is the maximum over the same
// list, the subtraction cannot go below 2.
std::string monitor_help() {
  const std::vector<MonitorCommand> all = monitor_commands();
  std::size_t width = 0;
  for (const MonitorCommand& c : all) width = std::max(width, c.form.size());
  std::string out = "monitor commands (a board action acts now, as the same line of a scenario would):\n";
  for (const MonitorCommand& c : all) {
    out += "  " + std::string(c.form) + std::string(width + 2 - c.form.size(), ' ') + std::string(c.what) + "\n";
  }
  return out;
}

// %g drops trailing zeros, so 21.5 gives "21.5" and 22.0 gives "22", short enough to stand in the
// source text of an action.
std::string celsius_text(double celsius) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", celsius);
  return text;
}

}  // namespace

// An empty optional means that the glass could not be read as text, which is different from a
// screen read as two empty lines: that one gives two pairs of quotes and the unit.
std::string describe(const std::optional<sim::ScreenText>& reading) {
  if (!reading) return "no readable text";
  return quoted(reading->line1) + " " + quoted(reading->line2) + " " + std::string(sim::to_string(reading->unit));
}

// Members are built in the order the class declares them, whatever this list says: options_ and
// log_ must be declared before board_, and options_ before reader_. The initializers read options_
// because the parameter has been moved from.
Simulation::Simulation(RunOptions options)
    : options_(std::move(options)), board_(log_, board_config(options_)), reader_(options_.font) {}

// Closes what run() left open, for example when it returned early on a usage error. run() sets its
// file pointers to null once it has closed them, so no file is closed twice. The writers go before
// the files they write to.
Simulation::~Simulation() {
  trace_.reset();
  if (trace_file_ != nullptr) std::fclose(trace_file_);
  vcd_.reset();
  if (vcd_file_ != nullptr) std::fclose(vcd_file_);
  remove_plot_trace();
}

// May be called repeatedly: run() calls it after the plot and the destructor calls it again.
// Clearing the pointer and the path makes the second call do nothing. Only the temporary trace is
// deleted here, since plot_trace_path_ is not set for the user's own --trace file.
void Simulation::remove_plot_trace() {
  plot_trace_.reset();
  if (plot_trace_file_ != nullptr) std::fclose(plot_trace_file_);
  plot_trace_file_ = nullptr;
  if (!plot_trace_path_.empty()) std::remove(plot_trace_path_.c_str());
  plot_trace_path_.clear();
}

// Progress lines for standard output. They are dropped with -q, and also while the interactive
// terminal or the page is up, so something that must be seen then has to be printed another way,
// as run() does with the page's address.
void Simulation::say(const std::string& text) {
  if (options_.quiet || ui_ || web_) return;
  std::fputs(text.c_str(), stdout);
}

// Reports on standard error and keeps the text in last_message_, from which monitor() takes its
// reply after a refusal. While the interactive terminal is up the text waits in deferred_, and
// run() prints it once the terminal is given back. Standard output is flushed first so that the
// two streams keep their order when they end in the same place.
void Simulation::fault(const std::string& message) {
  const std::string text = visible(message);
  last_message_ = text;
  if (ui_) {
    deferred_.push_back(text);
    return;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", text.c_str());
}

// Setting output_failed_ has lasting effects: run() returns kExitUsage, draws no plot, and does
// not report further errors on closing the trace or the waveform file.
void Simulation::output_error(const std::string& text) {
  output_failed_ = true;
  fault("thermometer-sim: " + text);
}

// Does not return. The first failure is reported with the time of the stop; a later one, such as a
// second output failing on the same full disk, throws without another message.
void Simulation::stop_for_output(const std::string& text) {
  if (!output_failed_) output_error(text + "; the run stopped at " + format_ms(board_.now()));
  throw OutputFailed{};
}

std::string Simulation::where(const Action& action) const {
  switch (action.origin) {
    case Origin::kKey: return "key";
    case Origin::kPage: return "page";
    case Origin::kMonitor: return "monitor";
    case Origin::kScenario: break;
  }
  if (action.line == 0) return "command line";
  return options_.scenario.file + ":" + std::to_string(action.line);
}

// Returns the problems found, or an empty list once the outputs are open. The checks at the top
// collect as many messages as they can, while the steps after them stop at the first failure. Must
// run before the subscriptions in run(), which ask the writers made here what they want.
std::vector<std::string> Simulation::prepare_outputs() {
  namespace fs = std::filesystem;
  // Everything that can be refused is refused before anything is created or truncated; should a
  // later step fail all the same, the folders made for it go again.
  std::vector<std::string> problems = check_outputs(options_.trace_path, options_.png_dir, options_.vcd_path);
  for (std::string& problem :
       check_plot_output(options_.plot_path, options_.trace_path, options_.png_dir, options_.vcd_path))
    problems.push_back(std::move(problem));
  // The plotter is looked for only when the checks found nothing, and still before any file is
  // touched, so a machine without one is told so before the run and not after it.
  if (problems.empty() && !options_.plot_path.empty() && !options_.plotter) {
    std::string error;
    options_.plotter = find_plotter(error);
    if (!options_.plotter) problems.push_back(error);
  }
  if (!problems.empty()) return problems;
  MadeFolders made;
  if (!options_.png_dir.empty()) {
    if (std::string error = made.make("--png", options_.png_dir); !error.empty()) return {error};
  }
  if (!options_.plot_path.empty()) {
    if (std::string error = made.make_for_file("--plot", options_.plot_path); !error.empty()) return {error};
  }
  if (!options_.trace_path.empty()) {
    if (std::string error = made.make_for_file("--trace", options_.trace_path); !error.empty()) return {error};
    // Opening with "wb" truncates an existing file, so this has to come after the checks.
    trace_file_ = std::fopen(options_.trace_path.c_str(), "wb");
    if (trace_file_ == nullptr) {
      return {"--trace: cannot write '" + options_.trace_path + "' (" + std::strerror(errno) + ")"};
    }
    trace_.emplace(trace_file_, options_.trace_filter);
  }
  // The user's trace serves the plot as well if its filter keeps what the plot reads. With a
  // narrower filter, or without --trace, a temporary trace is written beside it.
  if (!options_.plot_path.empty() && !(trace_ && holds_what_the_plot_reads(options_.trace_filter))) {
    // The plot's own trace, narrowed to what it reads.
    std::string name = (fs::temp_directory_path() / "thermometer-sim-plot-XXXXXX.jsonl").string();
    // mkstemps() replaces the X's in name itself, hence data(), and creates the file. The 6 is the
    // length of the suffix ".jsonl" that it has to leave alone; the two must change together.
    const int fd = ::mkstemps(name.data(), 6);
    // If fdopen() fails, the descriptor is still open and the file exists, so both are cleaned up
    // by hand. The reason is saved before that, because close() and remove() may change errno.
    if (fd < 0 || (plot_trace_file_ = ::fdopen(fd, "wb")) == nullptr) {
      const std::string why = std::strerror(errno);
      if (fd >= 0) {
        ::close(fd);
        std::remove(name.c_str());
      }
      return {"--plot: cannot write a trace for the plot in '" + fs::temp_directory_path().string() + "' (" + why +
              ")"};
    }
    // Set only now that the file is open: from here on remove_plot_trace() is in charge of
    // deleting it.
    plot_trace_path_ = name;
    plot_trace_.emplace(plot_trace_file_, plot_trace_filter());
  }
  if (!options_.vcd_path.empty()) {
    if (std::string error = made.make_for_file("--vcd", options_.vcd_path); !error.empty()) return {error};
    vcd_file_ = std::fopen(options_.vcd_path.c_str(), "wb");
    if (vcd_file_ == nullptr) {
      return {"--vcd: cannot write '" + options_.vcd_path + "' (" + std::strerror(errno) + ")"};
    }
    vcd_ = std::make_unique<VcdWriter>(vcd_file_, options_.vcd_signals, board_);
  }
  // Must stay the last step. A return before it destroys made without keep(), and the folders
  // created so far are removed again.
  made.keep();
  return {};
}

// Reads a finished trace from disk, so run() calls it after closing the --trace file; the
// temporary trace is flushed and closed here. After an early return the temporary file still
// exists, and the remove_plot_trace() that follows in run() deletes it.
void Simulation::draw_the_plot() {
  std::string trace = options_.trace_path;
  if (plot_trace_) {
    const bool flushed = plot_trace_->flush();
    // Saved at once, since destroying the writer and closing the file may overwrite errno. The
    // message uses this value if the flush failed, and the one left by fclose() otherwise.
    const int error = errno;
    plot_trace_.reset();
    const bool closed = std::fclose(plot_trace_file_) == 0;
    plot_trace_file_ = nullptr;
    if (!flushed || !closed) {
      output_error("--plot: writing the trace for the plot to '" + plot_trace_path_ + "' failed (" +
                   std::strerror(flushed ? errno : error) + ")");
      return;
    }
    trace = plot_trace_path_;
  }
  std::string title = options_.scenario.file.empty() ? std::string("no scenario") : options_.scenario.file;
  if (options_.core == Core::kImage) title += " (the image on the emulated core)";
  std::fflush(stdout);
  if (std::string error = draw_plot(*options_.plotter, trace, options_.plot_path, title); !error.empty()) {
    output_error(error);
    return;
  }
  plotted_ = true;
}

// The log calls this as things happen, in the middle of the run. Counting comes first, then the
// traces, then the page. An exception from here passes through the board's code up to run(). Once
// a writer has failed it is skipped, so the final run-end event does not throw for it again.
void Simulation::on_event(const sim::Event& event) {
  switch (event.type()) {
    case sim::EventType::kFrame: on_frame(event); break;
    case sim::EventType::kI2c: {
      const auto& t = *event.as<sim::I2cEvent>();
      ++counters_.transactions;
      // The address counts as one byte on the bus: a transaction with an address and three data
      // bytes adds 4.
      counters_.bus_bytes += (t.addr ? 1 : 0) + t.bytes.size();
      if (!t.ack) ++counters_.not_acknowledged;
      break;
    }
    case sim::EventType::kIrq: {
      const auto& irq = *event.as<sim::IrqEvent>();
      // The subscription may bring in other interrupts for the trace or the page, so the number is
      // compared here again. Counting entries only keeps an evaluation from counting twice, on
      // entry and on exit.
      if (irq.enter && irq.exception == kTim1UpException) ++counters_.evaluations;
      break;
    }
    case sim::EventType::kButton:
    case sim::EventType::kExti: watch_press(event); break;
    case sim::EventType::kRefused:
    case sim::EventType::kUnclaimed:
    case sim::EventType::kClockOff: {
      if (event.type() == sim::EventType::kRefused) ++counters_.refused;
      if (event.type() == sim::EventType::kUnclaimed) ++counters_.unclaimed;
      if (event.type() == sim::EventType::kClockOff) ++counters_.clock_off;
      // Keeps the first few different faults. One access repeated in a loop fills a single place,
      // and once the list is full the text is no longer built, which keeps a flood of faults
      // cheap.
      if (fault_samples_.size() < kFaultSamples) {
        std::string sample = fault_sample(event);
        if (std::find(fault_samples_.begin(), fault_samples_.end(), sample) == fault_samples_.end()) {
          fault_samples_.push_back(std::move(sample));
        }
      }
      break;
    }
    default: break;
  }
  if (trace_ && !trace_->failed()) {
    trace_->write(event);
    if (trace_->failed()) {
      const int error = errno;  // of the write that failed
      stop_for_output("--trace: writing '" + options_.trace_path + "' failed (" + std::strerror(error) + ")");
    }
  }
  if (plot_trace_ && !plot_trace_->failed()) {
    plot_trace_->write(event);
    if (plot_trace_->failed()) {
      const int error = errno;
      stop_for_output("--plot: writing the trace for the plot to '" + plot_trace_path_ + "' failed (" +
                      std::strerror(error) + ")");
    }
  }
  if (web_) web_->on_event(event);
}

// Finds presses that the firmware's interrupt line did not notice. A press opens a record with
// seen false, a pending edge on the button's line sets seen, and a release with seen still false
// counts the press as unseen. Buttons still down when the run ends have no release;
// print_summary() adds those.
void Simulation::watch_press(const sim::Event& event) {
  if (const auto* e = event.as<sim::ButtonEvent>()) {
    const std::optional<int> button = parse_button(e->button);
    if (!button) return;
    ButtonDown& b = buttons_down_[static_cast<std::size_t>(*button - 1)];
    if (e->pressed) {
      // A new press starts a fresh record, so an edge seen during an earlier press does not count
      // for this one.
      b = ButtonDown{true, false, event.cycle};
      return;
    }
    if (b.down && !b.seen) {
      ++counters_.unseen;
      if (unseen_samples_.size() < kFaultSamples) {
        unseen_samples_.push_back(std::string(e->button) + " at " + format_ms(b.since) + ", released at " +
                                  format_ms(event.cycle));
      }
    }
    b.down = false;
    return;
  }
  // A pin edge on the line (a software trigger is not the button). The buttons sit on pins of
  // different numbers, so the line names the button.
  const auto& exti = *event.as<sim::ExtiEvent>();
  if (exti.kind != "pending" || exti.cause == "software") return;
  for (int button = 1; button <= kButtonCount; ++button) {
    if (sim::button_pin(static_cast<sim::ButtonId>(button - 1)).pin != exti.line) continue;
    ButtonDown& b = buttons_down_[static_cast<std::size_t>(button - 1)];
    if (b.down) b.seen = true;
  }
}

// Separate from on_event() because the waveform file has its own subscription, with the types and
// interrupts that it asks for. The check at the top keeps a writer that has failed from throwing a
// second time on the run-end event.
void Simulation::on_waveform_event(const sim::Event& event) {
  if (vcd_->failed()) return;
  vcd_->write(event);
  if (vcd_->failed()) {
    const int error = errno;  // of the write that failed
    stop_for_output("--vcd: writing '" + options_.vcd_path + "' failed (" + std::strerror(error) + ")");
  }
}

// Records every completed frame but shows only those that differ from the last one shown, unless
// all frames are asked for. The return in the middle skips the console line, the PNG and the
// redraw of the terminal; last_frame_ is already up to date by then, so expectations and the
// monitor see the newest frame.
void Simulation::on_frame(const sim::Event& event) {
  const auto& e = *event.as<sim::FrameEvent>();
  ++counters_.frames;
  // Filled in place: the glass is copied once.
  if (!last_frame_) last_frame_.emplace();
  Frame& frame = *last_frame_;
  // The counter has just been raised, so frames are numbered from 1, and frames that are not shown
  // use up a number too.
  frame.number = counters_.frames;
  frame.cycle = event.cycle;
  frame.glass = *e.glass;
  frame.reading = e.text != nullptr ? *e.text : std::nullopt;
  if (!options_.all_frames && last_shown_ && same_picture(*last_shown_, frame.glass)) return;
  last_shown_ = frame.glass;
  ++counters_.frames_shown;
  std::string text = "[" + format_time_ms(frame.cycle) + "] frame " + std::to_string(frame.number) + ": " +
                     describe(frame.reading) + (frame.glass.powered ? "" : " (display dark)") + "\n";
  if (options_.show_glass) text += glass_as_text(frame.glass, true);
  say(text);
  if (!options_.png_dir.empty()) {
    const std::string path =
        (std::filesystem::path(options_.png_dir) / ("frame-" + file_time_ms(frame.cycle) + ".png")).string();
    std::string error;
    if (write_glass_png(frame.glass, path, options_.png_scale, error)) {
      ++counters_.pngs;
    } else {
      stop_for_output("--png: cannot write '" + path + "': " + error);
    }
  }
  if (ui_) ui_->frame_changed();
}

double Simulation::celsius() { return celsius_now(board_); }

// Compares pixels, not the text read off the glass: the expected lines are drawn with the same
// font and must match the last completed frame exactly. Brightness plays no part. The event is
// emitted whether the expectation held or not, so the trace has both outcomes.
void Simulation::check(const Action& action, const Expect& expect) {
  const sim::ScreenText expected{expect.line1, expect.line2,
                                 expect.celsius ? sim::UnitSign::kCelsius : sim::UnitSign::kNone};
  const std::string wanted =
      quoted(expect.line1) + " " + quoted(expect.line2) + (expect.celsius ? " celsius" : " none");
  // Starts as not held, so an expectation that comes before the first frame fails.
  sim::ExpectEvent event{trace_fields(action), false, std::nullopt, nullptr};
  std::string shown;
  if (last_frame_) {
    // What the user would see: the expected screen, drawn, is exactly the glass (a dark
    // display looks like an empty screen).
    event.held = reader_.draw(expected).pixels == last_frame_->glass.pixels;
    shown = describe(last_frame_->reading) + (last_frame_->glass.powered ? "" : " (display dark)") + " (frame " +
            std::to_string(last_frame_->number) + " at " + format_ms(last_frame_->cycle) + ")";
    event.frame_cycle = last_frame_->cycle;
    // Points into last_frame_ without copying, so the event must be emitted before another frame
    // replaces it.
    if (last_frame_->reading) event.shown = &*last_frame_->reading;
  } else {
    shown = "no frame yet";
  }
  const bool held = event.held;
  log_.emit(board_.now(), event);
  if (held) {
    ++counters_.expectations_held;
    last_message_ = "expectation held: " + wanted;
    say("[" + format_time_ms(board_.now()) + "] expect " + wanted + ": held (" + where(action) + ")\n");
  } else {
    ++counters_.expectations_failed;
    fault(where(action) + ": expectation failed at " + format_duration(board_.now()) + ": expected " + wanted +
          ", the screen showed " + shown);
  }
}

void Simulation::snapshot(const Action& action, const Snapshot& snap) {
  // Without a PNG folder a snapshot is counted as skipped and is no error, so the same scenario
  // runs with and without --png.
  if (options_.png_dir.empty()) {
    ++counters_.snapshots_skipped;
    return;
  }
  // The screen shown, as an expectation sees it: the last frame completed (the glass itself while
  // a frame is being transferred would show it torn).
  const sim::Ssd1306::Glass glass = last_frame_ ? last_frame_->glass : board_.display().glass();
  const std::string path = (std::filesystem::path(options_.png_dir) / (snap.name + ".png")).string();
  std::string error;
  if (write_glass_png(glass, path, options_.png_scale, error)) {
    ++counters_.snapshots;
    log_.emit(board_.now(), sim::SnapshotEvent{action.line, snap.name, path});
    say("[" + format_time_ms(board_.now()) + "] snapshot " + visible(path) + "\n");
  } else {
    stop_for_output("snapshot " + snap.name + " (" + where(action) + "): cannot write '" + path + "': " + error);
  }
}

// The single way for actions to reach the board. Values are checked first, then the action is
// logged, then it is carried out, so the trace shows an action before its effects, and also one
// that the board goes on to refuse. Returns false if the action was refused, with the reason in
// last_message_. OutputFailed is not caught here and ends the run.
bool Simulation::apply(const Action& action) {
  // Values out of the scenario language's bounds never reach the board, the trace or the counts
  // (a scenario's and the text roads' actions are parsed, so none of theirs is refused here).
  if (const std::optional<std::string> bad = invalid_action(action.command)) {
    fault(where(action) + ": '" + action.source + "' is not a board action: " + *bad);
    return false;
  }
  log_.emit_lazy<sim::ScenarioEvent>(board_.now(), [&] { return sim::ScenarioEvent{trace_fields(action)}; });
  try {
    if (const auto* expect = std::get_if<Expect>(&action.command)) {
      check(action, *expect);
    } else if (const auto* snap = std::get_if<Snapshot>(&action.command)) {
      snapshot(action, *snap);
    } else {
      act_on_board(board_, action.command);
    }
  } catch (const std::invalid_argument& refused) {
    // The scenario checks keep this from happening to a scenario alone; an action by hand (a key,
    // the page, the monitor) may still collide with it, or with another.
    log_.refused(board_.now(), "scenario", refused.what());
    // A refused scenario line makes the whole run fail. A refused key, page or monitor action is
    // only reported, since the user can try again.
    if (action.origin == Origin::kScenario && action.line != 0) action_refused_ = true;
    fault(where(action) + ": the board refused '" + action.source + "' at " + format_ms(board_.now()) + ": " +
          refused.what());
    return false;
  }
  // Reached only when the board accepted the action, so refused presses are not counted.
  if (counts_as_press(action.command)) ++counters_.presses;
  return true;
}

bool Simulation::apply_by_hand(Action action) {
  action.at = board_.now();
  action.line = 0;
  return apply(action);
}

// The callback keeps a reference, not a copy. The action must stay where it is until its time
// comes, so options_.scenario.actions must not be changed or moved once it has been scheduled.
void Simulation::schedule(const Action& action) {
  board_.scheduler().at(action.at, [this, &action] { apply(action); });
}

// Called by the board on power-on. Counts and records are cleared so that they cover the time
// since then. The starting temperature is applied directly, before anything is scheduled, so that
// a scenario line at time 0 can still override it. The interactive terminal is paced to real time
// even without the real-time option.
void Simulation::start_from_power_on() {
  counters_ = Counters{};
  last_frame_.reset();
  last_shown_.reset();
  fault_samples_.clear();
  buttons_down_ = {};
  key_press_until_ = {};
  unseen_samples_.clear();
  action_refused_ = false;
  wall_start_ = std::chrono::steady_clock::now();
  apply(initial_);
  for (const Action& action : options_.scenario.actions) schedule(action);
  if (options_.realtime || options_.interactive || web_) board_.scheduler().at(0, [this] { pace(); });
}

// Answers one command from gdb with the text to show there. The plain views are answered from the
// recorded state; a board action is turned into a line of the scenario language, parsed and
// applied at once. Errors come back as text and leave the run going.
std::string Simulation::monitor(std::string_view command) {
  while (!command.empty() && command.front() == ' ') command.remove_prefix(1);
  while (!command.empty() && (command.back() == ' ' || command.back() == '\n')) command.remove_suffix(1);
  const std::string_view name = command.substr(0, command.find(' '));
  if (command.empty() || command == "help") return monitor_help();
  if (command == "time") {
    return "virtual time " + format_time_ms(board_.now()) + " (cycle " + std::to_string(board_.now()) + ")\n";
  }
  if (command == "screen") {
    if (!last_frame_) return "no frame yet\n";
    return "[" + format_time_ms(last_frame_->cycle) + "] " + describe(last_frame_->reading) + "\n" +
           glass_as_text(last_frame_->glass, true);
  }
  if (command == "faults") {
    std::string out = std::to_string(counters_.refused) + " refused, " + std::to_string(counters_.unclaimed) +
                      " unclaimed, " + std::to_string(counters_.clock_off) + " clock-off\n";
    for (const std::string& sample : fault_samples_) out += "  " + sample + "\n";
    return out;
  }
  // The scenario parser would accept these two, so they get an explanation of their own instead of
  // the list of commands.
  if (name == "expect" || name == "snapshot") return "monitor: expect and snapshot belong in a scenario file\n";
  if (!is_board_action(name)) {
    return "monitor: expected a command (" + monitor_command_names() + "), found '" + visible(std::string(name)) +
           "'\n";
  }
  // A board action, now: parsed as a scenario line at this moment.
  const std::string text = "at " + std::to_string(board_.now()) + "c " + std::string(command) + "\n";
  ParseResult parsed = parse_scenario(text, "monitor");
  if (!parsed.ok()) {
    std::string message = parsed.errors.front().message;
    return "monitor: " + visible(message) + " (monitor help lists the commands)\n";
  }
  std::string out;
  for (Action& action : parsed.scenario.actions) {
    action.origin = Origin::kMonitor;
    // Kept for the reply, since source is replaced on the next line and the action is moved from
    // after that.
    const std::string written = action.source;
    action.source = by_hand(written, Origin::kMonitor);
    // fault() has just stored the reason in last_message_, so gdb shows the same text as standard
    // error.
    if (!apply_by_hand(std::move(action))) return last_message_ + "\n";
    out += "at " + format_time_ms(board_.now()) + ": " + visible(written) + "\n";
  }
  return out;
}

// The key's press runs from now to now + kDefaultPress. A further key up to and including that
// last cycle is ignored; from the next cycle on it reaches the board.
void Simulation::user_press(int button) {
  const std::string name(button_name(button));
  // A key for a button its own press still holds down is ignored (the key's press ends with its
  // release edge, which a new press may not meet); anything else reaches the board, which refuses
  // a collision with the scenario's use of the button like any other action's.
  sim::Cycle& until = key_press_until_[static_cast<std::size_t>(button - 1)];
  if (until != 0 && board_.now() <= until) {
    last_message_ = name + " is still pressed";
    return;
  }
  Action action;
  action.origin = Origin::kKey;
  action.source = by_hand("press " + name, Origin::kKey, std::to_string(button));
  action.command = Press{button, kDefaultPress, 0};
  if (!apply_by_hand(std::move(action))) return;
  // Set only after the board accepted the press, so a refused one does not block the key. until is
  // a reference into key_press_until_, where 0 stands for no press yet.
  until = board_.now() + kDefaultPress;
  last_message_ = name + " pressed at " + format_ms(board_.now());
}

// Returns whether the board took the hold. On false, last_message_ holds the reason, as it does
// for user_release().
bool Simulation::user_hold(int button) {
  const std::string name(button_name(button));
  Action action;
  action.origin = Origin::kPage;
  action.source = by_hand("hold " + name, Origin::kPage);
  action.command = Hold{button, 0};
  if (!apply_by_hand(std::move(action))) return false;
  last_message_ = name + " held at " + format_ms(board_.now());
  return true;
}

bool Simulation::user_release(int button) {
  const std::string name(button_name(button));
  Action action;
  action.origin = Origin::kPage;
  action.source = by_hand("release " + name, Origin::kPage);
  action.command = Release{button, 0};
  if (!apply_by_hand(std::move(action))) return false;
  last_message_ = name + " released at " + format_ms(board_.now());
  return true;
}

void Simulation::user_action(Action action) {
  // A refusal is reported, and the run goes on (as for the interactive keys).
  const std::string source = action.source;
  if (apply_by_hand(std::move(action))) last_message_ = visible(source) + " at " + format_ms(board_.now());
}

// Adds the step first and then rounds to a multiple of 0.5. From 21.3, one step of +0.5 gives
// 21.8, or 43.6 half degrees, rounded to 44, which is 22.0; one of -0.5 gives 20.8, or 41.6,
// rounded to 42, which is 21.0.
void Simulation::user_temperature_step(double delta) {
  // Steps land on the 0.5-degree grid, whatever ramp came before.
  const double next = std::round((celsius() + delta) / kInteractiveStep) * kInteractiveStep;
  Action action;
  action.origin = Origin::kKey;
  action.source = by_hand("temperature " + celsius_text(next), Origin::kKey, delta > 0 ? "+" : "-");
  action.command = SetTemperature{next, std::nullopt};
  if (apply_by_hand(std::move(action))) last_message_ = "temperature " + celsius_text(next) + " C";
}

// Runs as a scheduled event that schedules its own successor kPaceStep later, so the keys and the
// page are served in the middle of the run. With the page there is no sleep here, and tick() alone
// decides whether to go on.
void Simulation::pace() {
  if (web_) {
    if (!web_->tick()) throw UserQuit{};
    board_.scheduler().at(board_.now() + kPaceStep, [this] { pace(); });
    return;
  }
  // One cycle is 62.5 ns: wall time due = cycles * 125 / 2 ns.
  const auto due = wall_start_ + std::chrono::nanoseconds(board_.now() * 125 / 2);
  // The target is counted from the start, not from the last step, so small delays do not add up:
  // cycle 16000 is due 1 ms after wall_start_. A run that has fallen behind does not sleep until
  // it has caught up.
  std::this_thread::sleep_until(due);
  if (ui_ && !ui_->tick()) throw UserQuit{};
  board_.scheduler().at(board_.now() + kPaceStep, [this] { pace(); });
}

// Performs the whole run and returns the exit status. Usage errors return early with kExitUsage,
// before power-on. Meant for one call per object: the outputs, the subscriptions and the power-on
// callback are set up here.
int Simulation::run() {
  // The terminal first: without one, nothing is created or truncated.
  if (options_.interactive) {
    try {
      ui_ = std::make_unique<InteractiveUi>(*this);
    } catch (const std::runtime_error& error) {
      std::fprintf(stderr, "thermometer-sim: %s\n", error.what());
      return kExitUsage;
    }
  }
  // The address next: a port that is taken is known before anything is written.
  if (options_.serve) {
    WebUi::install_signal_handlers();
    try {
      web_ = std::make_unique<WebUi>(*this, *options_.serve);
    } catch (const std::runtime_error& error) {
      std::fprintf(stderr, "thermometer-sim: --serve: %s\n", visible(error.what()).c_str());
      return kExitUsage;
    }
  }
  // The frontends are closed before the messages are printed, so that they appear on a terminal
  // that is back to normal.
  if (const auto problems = prepare_outputs(); !problems.empty()) {
    ui_.reset();
    web_.reset();
    for (const std::string& problem : problems)
      std::fprintf(stderr, "thermometer-sim: %s\n", visible(problem).c_str());
    return kExitUsage;
  }
  // The readers take events through the subscriptions below as they are emitted, so nothing here
  // needs a stored history.
  log_.set_keeping(false);
  // What the program itself reads, and what the trace keeps.
  sim::EventMask wanted{sim::EventType::kFrame,   sim::EventType::kI2c,       sim::EventType::kIrq,
                        sim::EventType::kRefused, sim::EventType::kUnclaimed, sim::EventType::kClockOff,
                        sim::EventType::kButton,  sim::EventType::kExti};
  // The subscription is the union of what the counters, the traces and the page want. A trace adds
  // its interrupts only if it keeps interrupt events at all. Since on_event() gets the union, each
  // reader has to pick out its own.
  sim::IrqSet irqs{kTim1UpException};  // of the interrupts, the program counts the button evaluations
  for (const sim::TraceWriter* trace : {trace_ ? &*trace_ : nullptr, plot_trace_ ? &*plot_trace_ : nullptr}) {
    if (trace == nullptr) continue;
    wanted |= trace->filter().types();
    if (trace->filter().types().has(sim::EventType::kIrq)) irqs |= trace->filter().irqs();
  }
  if (web_) {
    wanted |= WebUi::wanted();
    irqs = sim::IrqSet::all();
  }
  log_.subscribe(
      wanted, [this](const sim::Event& e) { on_event(e); }, irqs);
  if (vcd_)
    log_.subscribe(
        vcd_->types(), [this](const sim::Event& e) { on_waveform_event(e); }, vcd_->irqs());

  std::unique_ptr<sim::ImageCore> image_core;
  std::unique_ptr<sim::HostCore> host_core;
  if (options_.core == Core::kImage) {
    sim::ImageCoreConfig config;
    config.fast_forward = options_.fast_forward;
    try {
      image_core = std::make_unique<sim::ImageCore>(board_.soc(), *options_.image, config);
    } catch (const std::exception& error) {
      ui_.reset();
      web_.reset();
      std::fprintf(stderr, "thermometer-sim: --core image: %s\n", visible(error.what()).c_str());
      return kExitUsage;
    }
    // The board gets a plain pointer while run() keeps the ownership, so the core is detached
    // again below before it is destroyed.
    board_.soc().use_cpu(image_core.get());
    if (options_.gdb_port) {
      try {
        gdb_ = std::make_unique<GdbServer>(*options_.gdb_port,
                                           [this](std::string_view command) { return monitor(command); });
      } catch (const std::runtime_error& error) {
        ui_.reset();
        std::fprintf(stderr, "thermometer-sim: --gdb: %s\n", visible(error.what()).c_str());
        return kExitUsage;
      }
      image_core->set_debugger(gdb_.get());
      say("thermometer-sim: waiting for gdb on 127.0.0.1:" + std::to_string(gdb_->port()) + " (gdb-multiarch " +
          visible(options_.elf_name) + " -ex 'target extended-remote :" + std::to_string(gdb_->port()) + "')\n");
      // The run now waits for gdb, and buffered text would leave the user without the port to
      // connect to.
      std::fflush(stdout);
    }
  } else {
    const FirmwareVectors vectors = firmware_vectors();
    host_core = std::make_unique<sim::HostCore>(board_.soc(), vectors.handlers, vectors.count);
  }
  initial_.source = "temperature " + celsius_text(options_.celsius) + " (--temperature)";
  initial_.command = SetTemperature{options_.celsius, std::nullopt};
  // The callback must be in place, and initial_ filled in, before power_on(), since
  // start_from_power_on() applies initial_ straight away.
  board_.soc().on_power_on([this] { start_from_power_on(); });
  board_.power_on();

  say("thermometer-sim: " +
      (options_.scenario.file.empty() ? std::string("no scenario") : visible(options_.scenario.file)) + ", " +
      format_duration(options_.end) + " of virtual time" + (options_.realtime ? ", in real time" : "") + "\n");
  if (web_) {
    // Printed directly because say() is silent while the page is up, and without the address
    // nobody could open it.
    std::printf("thermometer-sim: the board is served at %s (%s core; Ctrl-C ends the run)\n", web_->url().c_str(),
                options_.core == Core::kImage ? "image" : "host");
    std::fflush(stdout);
  }
  // Taken again after the setup, so that neither the wall time nor the pacing includes the
  // messages above.
  wall_start_ = std::chrono::steady_clock::now();
  sim::RunOutcome outcome;
  bool quit = false;
  bool stopped = false;  // by an output that could not be written
  try {
    outcome = board_.run_until(options_.end);
  } catch (const UserQuit&) {
    quit = true;
  } catch (const OutputFailed&) {
    stopped = true;
  }
  // run_until() was left by an exception and returned no outcome, so the end cycle is filled in
  // and the run-end event is emitted here. That event goes to the outputs too and may make one of
  // them fail, so a run that the user quit can still become a stopped one.
  if (quit || stopped) {
    outcome.cycle = board_.now();
    try {
      log_.emit(board_.now(),
                sim::RunEndEvent{"stopped", {}, quit ? "the user quit" : "an output could not be written"});
    } catch (const OutputFailed&) {
      stopped = true;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
  if (web_ && !quit && !stopped) {
    // The page keeps showing the end of the run, and its trace can still be downloaded.
    static constexpr const char* kOutcome[] = {"budget", "failed", "reset-requested", "main-returned"};
    // The table is indexed by the number of the reason, as is kWhy below, so both must follow the
    // order of RunOutcome::Reason.
    web_->serve_until_stopped(kOutcome[static_cast<int>(outcome.reason)]);
  }
  outcome_ = outcome;
  // Must come before the deferred messages are printed. With ui_ gone, fault() writes directly
  // again, so the messages that follow come after the deferred ones.
  ui_.reset();  // gives the terminal back
  web_.reset();
  for (const std::string& text : deferred_) std::fprintf(stderr, "%s\n", text.c_str());

  // Expectations the run did not reach did not hold (a run stopped for its outputs is an error
  // already, and says so).
  for (const Action& action : options_.scenario.actions) {
    if (!stopped && std::holds_alternative<Expect>(action.command) && action.at > outcome.cycle) {
      ++counters_.expectations_failed;
      fault(where(action) + ": expectation at " + format_duration(action.at) + " not reached: the run ended at " +
            format_ms(outcome.cycle));
    }
  }
  // Reaching the time budget is the normal end, and quitting is no failure in itself. Expectations
  // not yet reached when the user quits have been counted as failed above, though, and still
  // decide the exit status.
  const bool ended_early = !quit && !stopped && outcome.reason != sim::RunOutcome::Reason::kBudget;
  const bool run_failed = ended_early || action_refused_;
  if (ended_early) {
    static constexpr const char* kWhy[] = {"", "failed", "ended by a reset request", "ended: main returned"};
    fault("thermometer-sim: the run " + std::string(kWhy[static_cast<int>(outcome.reason)]) + " at " +
          format_ms(outcome.cycle) + (outcome.failure.empty() ? "" : ": " + outcome.failure));
  }
  // Buffered data may fail to reach the disk only now, so both the flush and the close are
  // checked. The file is closed even if the flush failed, and the error reported is that of the
  // first step to fail. trace_ itself stays, because the summary reads its counts.
  if (trace_) {
    const bool flushed = trace_->flush();
    int error = errno;
    const bool closed = std::fclose(trace_file_) == 0;
    if (flushed) error = errno;
    trace_file_ = nullptr;
    if (!(flushed && closed) && !output_failed_) {
      output_error("--trace: writing '" + options_.trace_path + "' failed (" + std::strerror(error) + ")");
    }
  }
  if (vcd_) {
    bool written = !vcd_->failed();
    if (written) {
      // Finishing the waveform writes to the file as well, so failed() is asked again afterwards.
      // A writer that failed during the run is not finished, and its error has been reported
      // already.
      vcd_->finish(outcome.cycle);
      written = !vcd_->failed();
    }
    int error = errno;
    const bool closed = std::fclose(vcd_file_) == 0;
    if (written) error = errno;
    vcd_file_ = nullptr;
    if (!(written && closed) && !output_failed_) {
      output_error("--vcd: writing '" + options_.vcd_path + "' failed (" + std::strerror(error) + ")");
    }
  }
  if (image_core) image_figures_ = image_core->figures();
  // The cores are local to run() while the board is a member and lives longer, so it must let go
  // of the core here. The figures for the summary were copied just before.
  board_.soc().use_cpu(nullptr);
  // Both files are closed by now, so a plot made from the --trace file sees all of it. A run that
  // failed or was quit still gets its plot; only an output failure prevents it.
  if (!options_.plot_path.empty() && !output_failed_) draw_the_plot();
  remove_plot_trace();
  print_summary(outcome, quit, stopped, wall);
  // An output failure outranks failed expectations, as the results cannot be relied on to be
  // complete.
  if (output_failed_) return kExitUsage;
  if (run_failed || counters_.expectations_failed > 0) return kExitFailed;
  return kExitOk;
}

// Gathers the facts and leaves the wording to summary_text(). Presses still down and unseen are
// added to the copies in facts, so the counters of the run stay as they were.
void Simulation::print_summary(const sim::RunOutcome& outcome, bool quit, bool stopped, double wall) {
  if (options_.quiet) return;
  SummaryFacts facts{counters_, outcome, wall};
  facts.quit = quit;
  facts.stopped = stopped;
  facts.all_frames = options_.all_frames;
  // A press the firmware never saw: its EXTI line raised no interrupt while the button was down
  // (released before the firmware enabled the line, or while it was masked).
  facts.unseen = counters_.unseen;
  facts.unseen_samples = unseen_samples_;
  for (std::size_t i = 0; i < buttons_down_.size(); ++i) {
    const ButtonDown& b = buttons_down_[i];
    if (!b.down || b.seen) continue;
    ++facts.unseen;
    if (facts.unseen_samples.size() < kFaultSamples) {
      facts.unseen_samples.push_back(std::string(button_name(static_cast<int>(i) + 1)) + " at " + format_ms(b.since) +
                                     ", still down at the end");
    }
  }
  facts.fault_samples = fault_samples_;
  facts.image = image_figures_;
  facts.png_dir = options_.png_dir;
  // The writers are asked for their state after their files have been closed, which is why run()
  // closes the files but does not reset the writers.
  if (vcd_) facts.vcd = SummaryFacts::Output{options_.vcd_path, vcd_->failed(), vcd_->signals(), vcd_->changes()};
  if (trace_) facts.trace = SummaryFacts::Output{options_.trace_path, trace_->failed(), 0, trace_->events()};
  // plotted_ is set only after the plot was drawn without an error, so the summary does not name a
  // picture that was not made.
  if (plotted_) facts.plot_path = options_.plot_path;
  std::fputs(summary_text(facts).c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace thermosim
