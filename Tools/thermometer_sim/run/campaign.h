// Several scenarios in one call of the simulator program: each run in a forked child process (the
// firmware's globals start fresh only in a fresh process), up to N of them at once. A run prints
// no frames (it is quiet, as with -q); when it ends, the parent prints what it reported on
// standard error (failed expectations, output errors) and one line on standard output: the
// scenario, its result, the expectations held and failed, the virtual time simulated and the
// wall time. After the last run, a table of all runs in the order they were given. The exit
// status is the worst of the runs' (2 over 1 over 0).
//
// Outputs of several runs never collide: each trace file, waveform file and picture gets the
// scenario's stem inserted before its extension, and each run's PNG files go to a folder of the
// scenario's stem (the whole file name where the stem is "." or ".."); two runs' outputs that are
// one file all the same (through links, or names that meet) are refused before anything runs.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "run/simulation.h"

namespace thermosim {

struct CampaignRun {
  std::string path;    // the scenario file as named on the command line
  RunOptions options;  // complete: scenario, end, and this run's own outputs
};

struct CampaignSettings {
  std::size_t jobs = 1;  // runs at once, at least 1
  bool quiet = false;    // no per-run lines and no table: only failures and errors
};

// out/trace.jsonl and scenarios/buttons.scn give out/trace-buttons.jsonl (no extension:
// out/trace-buttons); a waveform file's and a picture's name is made the same way.
std::string campaign_trace_path(const std::string& trace_path, const std::string& scenario_path);

// png and scenarios/buttons.scn give png/buttons; a stem of "." or ".." (of "..scn", "...scn")
// would name png itself or the folder above it, so the whole file name is taken: png/...scn.
std::string campaign_png_dir(const std::string& png_dir, const std::string& scenario_path);

// What is wrong with the outputs of several runs, found before anything runs and without creating
// or truncating anything: a trace or waveform file that names a directory, folders of the outputs
// that cannot be created or written into (outputs.h), two scenarios of the same stem when --trace,
// --png or --vcd is given, and then what the runs' own outputs would refuse. Complete messages.
std::vector<std::string> check_campaign_outputs(const std::vector<std::string>& scenario_paths,
                                                const std::string& trace_path, const std::string& png_dir,
                                                const std::string& vcd_path = "");

// The same for --plot (empty: none): a picture path that names a directory, its folder, two
// scenarios of the same stem, and each run's own picture (out/plot.png gives out/plot-buttons.png,
// as campaign_trace_path names it) against its trace and PNG folder.
std::vector<std::string> check_campaign_plots(const std::vector<std::string>& scenario_paths,
                                              const std::string& plot_path, const std::string& trace_path,
                                              const std::string& png_dir);

// The outputs of different runs apart (outputs.h, check_apart): no two runs write one file or
// folder, whether their names meet (a-b.scn's --trace out/t.jsonl and b.scn's --vcd out/t-a.jsonl
// are both out/t-a-b.jsonl) or links make them one, and no run's PNG folder is inside another's
// file. For when each run's own outputs will do (check_campaign_outputs, check_campaign_plots).
std::vector<std::string> check_campaign_apart(const std::vector<std::string>& scenario_paths,
                                              const std::string& trace_path, const std::string& png_dir,
                                              const std::string& vcd_path, const std::string& plot_path);

// The cores this process may run on (its CPU affinity), at least 1: the default of -j.
std::size_t available_cores();

// Runs every scenario, each in its own child process, at most settings.jobs at once, and
// prints as above. Returns the worst exit status.
int run_campaign(std::vector<CampaignRun> runs, const CampaignSettings& settings);

}  // namespace thermosim
