// --plot FILE.png: a picture of the run over its time (the sensor's true temperature against the
// temperature shown, the averaged count, the calibration offset, the screens, presses,
// evaluations, expectations and faults), drawn from the run's trace by scripts/plot-run.py with
// Python's matplotlib.
//
// The interpreter and the script are found before the run, so that a run whose plot cannot be
// drawn does not start; the script runs once the run has ended, on the run's trace: the user's
// own when it holds what the plot reads, else a temporary one narrowed to that (a full trace is
// mostly the 1 ms tick, about 700 MB per simulated hour).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Sim/kernel/trace.h"

namespace thermosim {

// What draws the plot: an interpreter that imports matplotlib, and the script.
struct Plotter {
  std::string python;
  std::string script;
};

// The interpreters tried, in this order: $THERMO_PYTHON when set, python3 on the PATH, and
// /usr/bin/python3 (Debian's, with its packages, where python3 on the PATH may be another).
std::vector<std::string> python_candidates();

// The first candidate that runs and imports matplotlib, or none.
std::optional<std::string> find_python(const std::vector<std::string>& candidates);

// The places the script is looked for, in order: beside an installed program
// (PREFIX/bin/thermometer-sim, PREFIX/share/thermometer-sim/plot-run.py), then the source tree
// the program was built from.
std::vector<std::string> plot_script_candidates();

// The interpreter and the script, or in `error` what is missing and how to get it ("--plot: ...").
std::optional<Plotter> find_plotter(std::string& error);
// The same among the scripts and interpreters given.
std::optional<Plotter> find_plotter(const std::vector<std::string>& scripts, const std::vector<std::string>& pythons,
                                    std::string& error);

// The events the plot reads: conversions and hangs, frames, scenario actions and expectations,
// button edges, the button evaluations (the TIM1 update interrupt), the end of the run and the
// faults of the emulated core.
const sim::TraceFilter& plot_trace_filter();
// Whether a trace narrowed by `filter` holds all of those.
bool holds_what_the_plot_reads(const sim::TraceFilter& filter);

// Draws `png` from `trace` (the title's first line `title`) and waits for it. The script's own
// messages go to standard error. Returns what went wrong, or empty.
std::string draw_plot(const Plotter& plotter, const std::string& trace, const std::string& png,
                      const std::string& title);

}  // namespace thermosim
