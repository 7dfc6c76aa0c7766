// thermometer-sim: runs the thermometer's firmware on the simulated board, shows its screens,
// follows a scenario, checks its expectations, writes pictures and a trace.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "firmware/firmware.h"
#include "Sim/cpu/image/image_memory.h"
#include "run/campaign.h"
#include "scenario/duration.h"
#include "frontends/interactive/interactive.h"
#include "options.h"
#include "outputs/outputs.h"
#include "outputs/plot.h"
#include "scenario/scenario.h"
#include "run/simulation.h"
#include "scenario/visible.h"

namespace {

using thermosim::kExitOk;
using thermosim::kExitUsage;

// Used when neither --for nor the scenario sets an end and no option keeps the run open.
constexpr sim::Cycle kDefaultRun = sim::seconds(10);

// Hands back the exit code, so that a caller can report and leave in one statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "thermometer-sim: %s\nRun with --help for more information.\n",
               thermosim::visible(message).c_str());
  return kExitUsage;
}

void print_scenario_errors(const std::vector<thermosim::ScenarioError>& errors) {
  for (const auto& error : errors) {
    if (error.line == 0) {
      std::fprintf(stderr, "thermometer-sim: %s\n", thermosim::visible(error.file + ": " + error.message).c_str());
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
    // A file with errors ends the preparation here, before the presses and the end are looked at.
    // So in_file and in_run are never both above zero for one run.
    if (!parsed.ok()) {
      print_scenario_errors(parsed.errors);
      problems.in_file = parsed.errors.size();
      return problems;
    }
    options.scenario = std::move(parsed.scenario);
  }
  // Added only now, because the assignment above replaces the whole scenario and would drop them.
  for (const thermosim::Action& press : presses) thermosim::add_action(options.scenario, press);

  // The first source with an end wins: --for, then the scenario, then the default. With 5 s from
  // --for and 20 s in the scenario, the run ends at 5 s.
  if (run_for) {
    options.end = *run_for;
  } else if (options.scenario.end) {
    options.end = *options.scenario.end;
  } else {
    // Interactive, served and debugged runs last until the user ends them.
    options.end = options.interactive || options.gdb_port || options.serve ? thermosim::kMaxCycles : kDefaultRun;
  }
  // Needs the end fixed above and the presses already added, since it judges the actions against
  // both.
  const auto found = thermosim::check_run(options.scenario, options.end);
  for (const auto& problem : found) {
    if (problem.line == 0) {
      std::fprintf(stderr, "thermometer-sim: --press: %s\n", thermosim::visible(problem.message).c_str());
    } else {
      // The hint is added because an end given by --for may be what makes a line of the scenario
      // fail.
      std::fprintf(stderr, "%s%s\n", problem.to_string().c_str(), run_for ? " (see --for)" : "");
    }
  }
  problems.in_run = found.size();
  return problems;
}

// Goes to standard output, unlike the problems. The number of actions includes the command line's
// presses, which prepare_run() has put into the scenario.
void print_check(const std::string& path, const thermosim::RunOptions& options) {
  std::printf("thermometer-sim: %s: %zu actions, the run ends at %s\n",
              path.empty() ? "no scenario" : thermosim::visible(path).c_str(), options.scenario.actions.size(),
              thermosim::format_duration(options.end).c_str());
}

}  // namespace

// Gathers the options, then loads the target image if one is needed, then prepares the scenarios;
// a problem found on the way returns kExitUsage before a simulation starts. One scenario or none
// goes on to the Simulation at the end, while several finish inside their own branch with
// run_campaign().
int main(int argc, char** argv) {
  const thermosim::ParsedCommandLine parsed = thermosim::parse_command_line({argv + 1, argv + argc});
  if (parsed.outcome == thermosim::ParsedCommandLine::Outcome::kHelp) {
    std::fputs(parsed.text.c_str(), stdout);
    return kExitOk;
  }
  if (parsed.outcome == thermosim::ParsedCommandLine::Outcome::kError) return usage_error(parsed.text);
  const thermosim::CommandLine& line = parsed.line;
  const std::vector<std::string>& scenario_paths = line.scenario_paths;
  const std::vector<thermosim::Action>& press_actions = line.presses;
  const std::optional<sim::Cycle>& run_for = line.run_for;
  const bool check_only = line.check_only;

  thermosim::RunOptions options;
  options.trace_path = line.trace_path;
  options.trace_filter = line.trace_filter;
  options.trace_events_given = line.trace_events_given;
  options.png_dir = line.png_dir;
  options.plot_path = line.plot_path;
  options.vcd_path = line.vcd_path;
  options.vcd_signals = line.vcd_signals;
  // Copied only when given, so that the defaults in RunOptions hold otherwise.
  if (line.png_scale) options.png_scale = *line.png_scale;
  if (line.seed) options.seed = *line.seed;
  if (line.celsius) options.celsius = *line.celsius;
  options.quiet = line.quiet;
  options.show_glass = !line.no_glass;
  options.all_frames = line.all_frames;
  options.realtime = line.realtime;
  options.interactive = line.interactive;
  options.font = thermosim::firmware_font();
  options.core = line.core;
  options.gdb_port = line.gdb_port;
  options.fast_forward = line.fast_forward;
  // The port is what turns serving on; a host is looked at only when there is a port.
  if (line.serve_port) {
    thermosim::ServeOptions serve;
    serve.port = *line.serve_port;
    if (!line.serve_host.empty()) {
      serve.host = line.serve_host;
      // Set only for a host that the user named, which is what brings up the warning before the
      // run.
      serve.host_given = true;
    }
    options.serve = serve;
  }
  if (line.core == thermosim::Core::kImage) {
    // Also decides which option the messages below blame: --elf for a file the user named, --core
    // image for the default one.
    const bool given = !line.elf_path.empty();
    const std::string elf = given ? line.elf_path : std::string(THERMO_DEFAULT_IMAGE);
    // Named in messages as the user named it, or by the absolute path of the target preset's
    // image: a name that holds from where the user stands.
    options.elf_name = given ? elf : std::filesystem::absolute(elf).string();
    std::error_code ec;
    // With an error code this does not throw, and a path that cannot be examined counts as one
    // that does not exist.
    if (!std::filesystem::exists(elf, ec)) {
      if (given) return usage_error("--elf: '" + thermosim::visible(elf) + "' does not exist");
      return usage_error("--core image: the target image '" + thermosim::visible(elf) +
                         "' does not exist; build it first: cmake --preset target && cmake --build --preset target "
                         "(or name another with --elf FILE)");
    }
    try {
      // Loaded once and held by a shared pointer to const, so the copies of the options made for
      // several scenarios share one image.
      auto image = std::make_shared<const sim::ElfImage>(sim::ElfImage::load(elf));
      sim::check_fits_memory(*image);  // refused here, for --check as for a run, before any run starts
      options.image = std::move(image);
    } catch (const sim::ElfError& error) {
      return usage_error(std::string(given ? "--elf: " : "--core image: ") + thermosim::visible(error.what()));
    }
  }

  // No scenario is treated as one run with an empty path, for which prepare_run() reads no file.
  if (scenario_paths.size() <= 1) {
    const std::string path = scenario_paths.empty() ? std::string() : scenario_paths.front();
    const Problems problems = prepare_run(path, press_actions, run_for, options);
    // The errors themselves were printed by prepare_run(); this adds the total.
    if (problems.in_file > 0) {
      std::fprintf(stderr, "thermometer-sim: %zu error%s in %s; nothing was run\n", problems.in_file,
                   problems.in_file == 1 ? "" : "s", thermosim::visible(path).c_str());
      return kExitUsage;
    }
    // These problems have been printed too, so only the exit code is left to give.
    if (problems.in_run > 0) return kExitUsage;
    if (check_only) {
      // What the run would refuse before it starts, found without touching anything (the run
      // itself looks for the plot's interpreter once its outputs will do).
      std::vector<std::string> refused =
          thermosim::check_outputs(options.trace_path, options.png_dir, options.vcd_path);
      for (std::string& problem :
           thermosim::check_plot_output(options.plot_path, options.trace_path, options.png_dir, options.vcd_path))
        refused.push_back(std::move(problem));
      if (refused.empty() && !options.plot_path.empty()) {
        std::string error;
        if (!thermosim::find_plotter(error)) refused.push_back(std::move(error));
      }
      if (options.interactive) {
        // Put in front of the others, so that the terminal's problem is printed first.
        if (std::string problem = thermosim::InteractiveUi::terminal_problem(); !problem.empty()) {
          refused.insert(refused.begin(), std::move(problem));
        }
      }
      // All problems are printed before leaving, so that one check shows everything there is to
      // correct.
      for (const std::string& problem : refused) {
        std::fprintf(stderr, "thermometer-sim: %s\n", thermosim::visible(problem).c_str());
      }
      if (!refused.empty()) return kExitUsage;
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
      // Each run has its own copy of the options, because its scenario, its end and its output
      // paths are set separately below.
      thermosim::CampaignRun run{path, options};
      // Silences the single runs; what the user chose with --quiet stays in `options` and goes
      // into the campaign's settings.
      run.options.quiet = true;
      const Problems problems = prepare_run(path, press_actions, run_for, run.options);
      // A bad file does not end the loop, so the rest are still checked. Two errors in one file
      // and three in another of four give "5 errors in 2 of 4 scenarios".
      if (problems.total() > 0) {
        errors += problems.total();
        ++bad_files;
        continue;
      }
      // The path the user gave serves as a pattern from which each scenario gets its own; an
      // output that was not asked for keeps its empty path.
      if (!options.trace_path.empty())
        run.options.trace_path = thermosim::campaign_trace_path(options.trace_path, path);
      if (!options.png_dir.empty()) run.options.png_dir = thermosim::campaign_png_dir(options.png_dir, path);
      if (!options.plot_path.empty()) run.options.plot_path = thermosim::campaign_trace_path(options.plot_path, path);
      if (!options.vcd_path.empty()) run.options.vcd_path = thermosim::campaign_trace_path(options.vcd_path, path);
      runs.push_back(std::move(run));
    }
    // Does not return yet: clashes between the outputs are looked for as well, so that both kinds
    // are reported together.
    if (errors > 0) {
      std::fprintf(stderr, "thermometer-sim: %zu error%s in %zu of %zu scenarios; nothing was run\n", errors,
                   errors == 1 ? "" : "s", bad_files, scenario_paths.size());
    }
    // Works on all the scenario paths, including those whose files had errors, and not on the runs
    // collected above.
    auto clashes =
        thermosim::check_campaign_outputs(scenario_paths, options.trace_path, options.png_dir, options.vcd_path);
    for (std::string& clash :
         thermosim::check_campaign_plots(scenario_paths, options.plot_path, options.trace_path, options.png_dir))
      clashes.push_back(std::move(clash));
    // Made only when everything before it has passed; its result then replaces the empty list.
    if (errors == 0 && clashes.empty()) {
      clashes = thermosim::check_campaign_apart(scenario_paths, options.trace_path, options.png_dir, options.vcd_path,
                                                options.plot_path);
    }
    for (const std::string& clash : clashes)
      std::fprintf(stderr, "thermometer-sim: %s\n", thermosim::visible(clash).c_str());
    if (errors > 0 || !clashes.empty()) return kExitUsage;
    // Looked for once and shared by all runs. It comes before the end of --check, so a check also
    // finds out that the plotter is missing.
    if (!options.plot_path.empty()) {
      std::string error;
      const auto plotter = thermosim::find_plotter(error);
      if (!plotter) return usage_error(error);
      for (auto& run : runs) run.options.plotter = plotter;
    }
    // The check ends here, before any folder is made.
    if (check_only) {
      for (const auto& run : runs) print_check(run.path, run.options);
      return kExitOk;
    }
    // The runs create their own files and folders in these, at the same time.
    thermosim::MadeFolders made;
    if (!options.png_dir.empty()) {
      if (const std::string error = made.make("--png", options.png_dir); !error.empty()) return usage_error(error);
    }
    // An empty path or a bare file name has no parent folder, so nothing is made for it. The same
    // goes for the plot and the VCD file below.
    if (const auto folder = std::filesystem::path(options.trace_path).parent_path(); !folder.empty()) {
      if (const std::string error = made.make("--trace", folder); !error.empty()) return usage_error(error);
    }
    if (const auto folder = std::filesystem::path(options.plot_path).parent_path(); !folder.empty()) {
      if (const std::string error = made.make("--plot", folder); !error.empty()) return usage_error(error);
    }
    if (const auto folder = std::filesystem::path(options.vcd_path).parent_path(); !folder.empty()) {
      if (const std::string error = made.make("--vcd", folder); !error.empty()) return usage_error(error);
    }
    // Reached only when every folder needed could be made; the returns above leave without it.
    made.keep();
    thermosim::CampaignSettings settings;
    // A job count that is not positive means as many jobs as there are cores available.
    settings.jobs = line.jobs > 0 ? line.jobs : thermosim::available_cores();
    settings.quiet = options.quiet;
    return thermosim::run_campaign(std::move(runs), settings);
  }

  if (options.serve && options.serve->host_given) {
    // The Host check keeps out web pages (of a site whose name is made to resolve here), not machines.
    const std::string& host = options.serve->host;
    // A wildcard address names no single host, so the warning describes the accepted names
    // differently for it.
    const bool every = host == "0.0.0.0" || host == "::";
    std::fprintf(stderr,
                 "thermometer-sim: warning: --serve-host %s: the page listens on that address, so every machine that "
                 "reaches it can press the buttons, inject faults and read the trace; only %s and localhost are "
                 "accepted as the host a request names, which keeps out web pages that have another site's name "
                 "resolve here, not those machines\n",
                 thermosim::visible(host).c_str(), every ? "this machine's own addresses" : "that address, 127.0.0.1");
  }
  // The options are moved away here, so whatever reads them, like the warning above, has to come
  // first.
  thermosim::Simulation simulation(std::move(options));
  return simulation.run();
}
