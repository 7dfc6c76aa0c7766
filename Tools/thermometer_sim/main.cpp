// thermometer-sim: runs the thermometer's firmware on the simulated board, shows its screens,
// follows a scenario, checks its expectations, writes pictures and a trace.
#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <optional>
#include <string>
#include <vector>

#include "OLED_fonts.h"
#include "campaign.h"
#include "duration.h"
#include "scenario.h"
#include "simulation.h"

namespace {

using thermosim::kExitOk;
using thermosim::kExitUsage;

constexpr sim::Cycle kDefaultRun = sim::seconds(10);

constexpr const char* kDescription =
    "Runs the thermometer's firmware on the simulated board (STM32F405, five buttons, the thermistor\n"
    "on PA1, the SSD1306 display) in virtual time, from power-on. Prints each new frame the display\n"
    "shows: its time, the two lines read off the glass (with the degree-Celsius sign) and the glass\n"
    "itself; then a summary. Several scenario files run in parallel, each in its own process, with\n"
    "one line per run and a table at the end.";

constexpr const char* kFooter = R"(
Durations and times: a number and a unit, s, ms, us or c (core cycles at 16 MHz), decimals
allowed: 4.4s, 300ms, 2500us, 1600c. Zero needs no unit.

Scenario file: one command per line, '#' starts a comment, times from power-on:
  at TIME temperature C [ramp DURATION]    set the sensor (linearly from the present value)
  at TIME press BTNn [for D] [bounce N]    press a button (100ms), with N contact bounces
  at TIME hold BTNn | release BTNn         hold a button down, let it go
  at TIME count N                          the converter reads N (0 to 4095) instead
  at TIME adc-timeout N                    the next N conversions never end
  at TIME display-nack D                   the display acknowledges nothing for D
  at TIME sda-low D                        the bus's data line is held low for D
  at TIME expect "L1" "L2" celsius|none    the screen shown then reads so (exit 1 if not)
  at TIME snapshot NAME                    write the screen shown as NAME.png (with --png)
  end TIME                                 the run ends then (--for overrides it)
Lines may come in any order; actions run in time order, the same time in file order.

Several scenarios (thermometer-sim a.scn b.scn c.scn -j 4): every file is read and checked
first, and nothing runs if one is bad. Each run is quiet (no frames); when it ends its failures
and one line follow (scenario, result, expectations held and failed, simulated and wall time),
then a table of all runs in the order given (-q leaves out the lines and the table). Options
apply to every run. Outputs are kept apart by the scenario's stem: --trace out/trace.jsonl
writes out/trace-buttons.jsonl for buttons.scn, --png DIR writes into DIR/buttons/. Two
scenarios of the same stem with --trace or --png, --interactive and --realtime are refused.

Exit status: 0 every expectation held, 1 one did not (or the run failed), 2 bad options,
a bad scenario, or an output that cannot be written; with several scenarios the worst of them.)";

int usage_error(const std::string& message) {
  std::fprintf(stderr, "thermometer-sim: %s\nRun with --help for more information.\n", message.c_str());
  return kExitUsage;
}

// "BTN3@1.5s"
std::optional<thermosim::Action> parse_press(const std::string& text, std::string& error) {
  const std::size_t at = text.find('@');
  if (at == std::string::npos) {
    error = "expected BTNn@TIME (such as BTN3@1.5s), found '" + text + "'";
    return std::nullopt;
  }
  const auto button = thermosim::parse_button(text.substr(0, at));
  if (!button) {
    error = "expected a button BTN1 to BTN5 before '@', found '" + text.substr(0, at) + "'";
    return std::nullopt;
  }
  std::string why;
  const auto time = thermosim::parse_duration(text.substr(at + 1), why);
  if (!time) {
    error = "expected a time after '@' (such as 1.5s or 300ms), found '" + text.substr(at + 1) + "': " + why;
    return std::nullopt;
  }
  thermosim::Action action;
  action.at = *time;
  action.source = "press " + text.substr(0, at) + " (--press " + text + ")";
  action.command = thermosim::Press{*button, thermosim::kDefaultPress, 0};
  return action;
}

void print_scenario_errors(const std::vector<thermosim::ScenarioError>& errors) {
  for (const auto& error : errors) {
    if (error.line == 0) {
      std::fprintf(stderr, "thermometer-sim: %s: %s\n", error.file.c_str(), error.message.c_str());
    } else {
      std::fprintf(stderr, "%s\n", error.to_string().c_str());
    }
  }
}

// What went wrong preparing one run.
struct Problems {
  std::size_t in_file = 0;  // errors of the scenario file itself
  std::size_t in_run = 0;   // of the run as a whole (an action after the end, a press that collides, ...)
  std::size_t total() const { return in_file + in_run; }
};

// Reads the scenario at `path` (none when empty) into `options.scenario`, adds the command line's
// presses, fixes the end of the run and checks the run as a whole. Prints every problem on
// standard error.
Problems prepare_run(const std::string& path, const std::vector<thermosim::Action>& presses,
                     const std::optional<sim::Cycle>& run_for, thermosim::RunOptions& options) {
  Problems problems;
  if (!path.empty()) {
    thermosim::ParseResult parsed = thermosim::read_scenario(path);
    if (!parsed.ok()) {
      print_scenario_errors(parsed.errors);
      problems.in_file = parsed.errors.size();
      return problems;
    }
    options.scenario = std::move(parsed.scenario);
  }
  for (const thermosim::Action& press : presses) thermosim::add_action(options.scenario, press);

  if (run_for) {
    options.end = *run_for;
  } else if (options.scenario.end) {
    options.end = *options.scenario.end;
  } else {
    options.end = options.interactive ? thermosim::kMaxCycles : kDefaultRun;
  }
  const auto found = thermosim::check_run(options.scenario, options.end);
  for (const auto& problem : found) {
    if (problem.line == 0) {
      std::fprintf(stderr, "thermometer-sim: --press: %s\n", problem.message.c_str());
    } else {
      std::fprintf(stderr, "%s%s\n", problem.to_string().c_str(), run_for ? " (see --for)" : "");
    }
  }
  problems.in_run = found.size();
  return problems;
}

void print_check(const std::string& path, const thermosim::RunOptions& options) {
  std::printf("thermometer-sim: %s: %zu actions, the run ends at %s\n", path.empty() ? "no scenario" : path.c_str(),
              options.scenario.actions.size(), thermosim::format_duration(options.end).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(kDescription, "thermometer-sim");
  app.footer(kFooter);
  app.get_formatter()->column_width(30);

  std::vector<std::string> scenario_paths;
  std::size_t jobs = 0;
  std::string for_text;
  std::string celsius_text;
  std::vector<std::string> presses;
  thermosim::RunOptions options;
  bool check_only = false;
  bool no_glass = false;

  app.add_option("scenario", scenario_paths,
                 "Scenario file: what happens during the run, and what the screen must show; several run "
                 "in parallel (see below)")
      ->type_name("FILE...");
  app.add_option("--for", for_text,
                 "How long to run, in virtual time (default: the scenario's 'end', else 10s; "
                 "interactive: until q)")
      ->type_name("DURATION");
  app.add_option("--temperature", celsius_text,
                 "The sensor's temperature at power-on, degrees Celsius, above -273.15 and at most 1000 "
                 "(default 25)")
      ->type_name("C");
  app.add_option("--press", presses, "Press a button (100ms) at a time, such as BTN1@1s; repeatable")
      ->type_name("BTNn@TIME");
  app.add_option("--trace", options.trace_path,
                 "Write every event as JSON Lines to FILE (I2C transactions, interrupts, pin edges, "
                 "conversions, frames with their RAM and text, scenario actions; its folders are created if "
                 "missing); with several scenarios "
                 "one file each, the scenario's stem inserted: out/trace-buttons.jsonl")
      ->type_name("FILE");
  std::string trace_events;
  app.add_option("--trace-events", trace_events,
                 "Narrow the trace to these event types, comma-separated; irq:NAME keeps one handler's "
                 "entries and exits (such as i2c,frame,adc,irq:EXTI9_5_IRQHandler)")
      ->type_name("LIST");
  app.add_option("--png", options.png_dir,
                 "Write every new frame as DIR/frame-<time>ms.png, and each snapshot as DIR/NAME.png "
                 "(DIR is created if missing); with several scenarios in DIR/<stem>/")
      ->type_name("DIR");
  app.add_option("--png-scale", options.png_scale, "Pixels per glass pixel in the PNG files (default 4)")
      ->type_name("N")
      ->check(CLI::Range(1, 32));
  app.add_flag("-q,--quiet", options.quiet, "Print no frames and no summary; only failures and errors");
  app.add_flag("--no-glass", no_glass, "Print each frame's time and text, without the picture of the glass");
  app.add_flag("--all-frames", options.all_frames,
               "Print (and write) every frame transferred, also those that repeat the picture before");
  app.add_flag("--realtime", options.realtime, "Pace virtual time to the wall clock");
  app.add_flag("--interactive", options.interactive,
               "Run in real time in the terminal: keys 1-5 press BTN1-BTN5, + and - change the "
               "temperature by 0.5 C, q quits");
  app.add_option("--seed", options.seed, "Seed of contact bounces and sensor noise (default 1)")->type_name("N");
  app.add_option("-j,--jobs", jobs, "With several scenarios: how many run at once (default: every core; 1: one after the other)")
      ->type_name("N")
      ->check(CLI::Range(1, 4096));
  app.add_flag("--check", check_only, "Only read the scenario and the options, report errors, run nothing");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }

  std::optional<double> celsius;
  if (!celsius_text.empty()) {
    double value = 0;
    const char* first = celsius_text.data();
    const char* last = first + celsius_text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last || !(value > thermosim::kAbsoluteZero && value <= thermosim::kMaxCelsius)) {
      return usage_error("--temperature: expected degrees Celsius above -273.15 and at most 1000, found '" +
                         celsius_text + "'");
    }
    celsius = value;
  }

  if (!trace_events.empty()) {
    std::string why;
    if (!sim::TraceFilter::parse(trace_events, options.trace_filter, why)) {
      return usage_error("--trace-events: " + why);
    }
    if (options.trace_path.empty()) return usage_error("--trace-events: narrows a trace, but no --trace FILE is given");
  }

  std::optional<sim::Cycle> run_for;
  if (!for_text.empty()) {
    std::string why;
    run_for = thermosim::parse_duration(for_text, why);
    if (!run_for) return usage_error("--for: expected a duration (such as 20s or 1500ms), found '" + for_text + "': " + why);
    if (*run_for == 0) return usage_error("--for: the run needs a duration longer than zero");
  }

  std::vector<thermosim::Action> press_actions;
  for (const std::string& press : presses) {
    std::string error;
    auto action = parse_press(press, error);
    if (!action) return usage_error("--press: " + error);
    press_actions.push_back(std::move(*action));
  }

  if (celsius) options.celsius = *celsius;
  options.show_glass = !no_glass;
  options.font = sim::FontTable{Font_11x18.data, Font_11x18.FontWidth, Font_11x18.FontHeight};

  if (scenario_paths.size() <= 1) {
    const std::string path = scenario_paths.empty() ? std::string() : scenario_paths.front();
    const Problems problems = prepare_run(path, press_actions, run_for, options);
    if (problems.in_file > 0) {
      std::fprintf(stderr, "thermometer-sim: %zu error%s in %s; nothing was run\n", problems.in_file,
                   problems.in_file == 1 ? "" : "s", path.c_str());
      return kExitUsage;
    }
    if (problems.in_run > 0) return kExitUsage;
    if (check_only) {
      print_check(path, options);
      return kExitOk;
    }
  } else {
    // Several scenarios. What makes no sense for them is refused before any file is read; then
    // every file is read and checked, and the outputs, before anything runs.
    const std::string count = std::to_string(scenario_paths.size()) + " scenarios were given";
    if (options.interactive) return usage_error("--interactive runs one scenario, and " + count);
    if (options.realtime) return usage_error("--realtime paces one run to the wall clock, and " + count);
    std::vector<thermosim::CampaignRun> runs;
    std::size_t errors = 0, bad_files = 0;
    for (const std::string& path : scenario_paths) {
      thermosim::CampaignRun run{path, options};
      run.options.quiet = true;
      const Problems problems = prepare_run(path, press_actions, run_for, run.options);
      if (problems.total() > 0) {
        errors += problems.total();
        ++bad_files;
        continue;
      }
      if (!options.trace_path.empty()) run.options.trace_path = thermosim::campaign_trace_path(options.trace_path, path);
      if (!options.png_dir.empty()) run.options.png_dir = thermosim::campaign_png_dir(options.png_dir, path);
      runs.push_back(std::move(run));
    }
    if (errors > 0) {
      std::fprintf(stderr, "thermometer-sim: %zu error%s in %zu of %zu scenarios; nothing was run\n", errors,
                   errors == 1 ? "" : "s", bad_files, scenario_paths.size());
    }
    const auto clashes = thermosim::check_campaign_outputs(scenario_paths, options.trace_path, options.png_dir);
    for (const std::string& clash : clashes) std::fprintf(stderr, "thermometer-sim: %s\n", clash.c_str());
    if (errors > 0 || !clashes.empty()) return kExitUsage;
    if (check_only) {
      for (const auto& run : runs) print_check(run.path, run.options);
      return kExitOk;
    }
    // The runs create their own files and folders in these, at the same time.
    std::error_code ec;
    if (!options.png_dir.empty()) {
      std::filesystem::create_directories(options.png_dir, ec);
      if (ec) return usage_error("--png: cannot create the directory '" + options.png_dir + "': " + ec.message());
    }
    if (const auto folder = std::filesystem::path(options.trace_path).parent_path(); !folder.empty()) {
      std::filesystem::create_directories(folder, ec);
      if (ec) return usage_error("--trace: cannot create the directory '" + folder.string() + "': " + ec.message());
    }
    thermosim::CampaignSettings settings;
    settings.jobs = jobs > 0 ? jobs : thermosim::available_cores();
    settings.quiet = options.quiet;
    return thermosim::run_campaign(std::move(runs), settings);
  }

  thermosim::Simulation simulation(std::move(options));
  return simulation.run();
}
