/*
 * Finds what can draw the plot and runs it as a child process. find_plotter settles on a script
 * that exists, then on an interpreter that passes a trial import, and draw_plot starts that pair
 * on a trace. The trial and the drawing both go through run_program, which blocks until the child
 * has ended. The trace filter here is the yardstick for whether a given trace holds enough to draw
 * from.
 */
#include "outputs/plot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace thermosim {

namespace {

namespace fs = std::filesystem;

// A Cortex-M numbers its external interrupts after 16 system exceptions, so interrupt 25 is
// exception 41.
constexpr int kTim1UpException = 16 + 25;  // TIM1_UP_TIM10: the button evaluation
// The irq entry names the same handler as kTim1UpException; the two must change together, as
// holds_what_the_plot_reads tests the number and not this text.
constexpr const char* kPlotTypes =
    "adc,adc-hang,frame,scenario,expect,button,irq:TIM1_UP_TIM10_IRQHandler,run-end,fault,stack-overflow";
// Python 3 with matplotlib (the script needs 3.7 or later).
constexpr const char* kCheck = "import sys, matplotlib; sys.exit(0 if sys.version_info >= (3, 7) else 1)";

// Runs `argv` to its end, its input from /dev/null, its output to /dev/null when `silent`.
// Returns its exit status, or -1 with the reason in `why` when it did not start or was killed.
int run_program(std::vector<std::string> argv, bool silent, std::string& why) {
  // The pointers lead into argv, this function's own copy, which must stay unchanged until the
  // spawn.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (silent) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Standard error copies what standard output is by then, so this must follow the open above.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t pid = 0;
  // A name without a slash is searched for on the PATH, one with a slash is taken as it is. The
  // error is the return value, not errno.
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    why = std::strerror(spawned);
    return -1;
  }
  int status = 0;
  // A signal to this process can interrupt the wait; the child still runs then, so the wait is
  // repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      why = std::strerror(errno);
      return -1;
    }
  }
  // An exit status lies in 0 to 255, so it can't be mistaken for the -1 of a failure.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  why = WIFSIGNALED(status) ? std::string("killed by signal ") + std::to_string(WTERMSIG(status)) : "did not exit";
  return -1;
}

fs::path program_path() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self;
}

}  // namespace

std::vector<std::string> python_candidates() {
  std::vector<std::string> candidates;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
  if (const char* chosen = std::getenv("THERMO_PYTHON"); chosen != nullptr && *chosen != '\0') {
    // A set but empty variable counts as unset. The chosen interpreter comes first but doesn't
    // shut out the others, which are still tried when it fails the check.
    candidates.emplace_back(chosen);
  }
  candidates.emplace_back("python3");
  candidates.emplace_back("/usr/bin/python3");
  return candidates;
}

std::optional<std::string> find_python(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    std::string why;
    // Not starting (-1), a failed import and a Python that is too old all just lead to the next
    // candidate; the reason is dropped.
    if (run_program({candidate, "-c", kCheck}, true, why) == 0) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> plot_script_candidates() {
  std::vector<std::string> candidates;
  if (const fs::path self = program_path(); !self.empty()) {
    // Two steps up from the program: /opt/sim/bin/thermometer-sim gives
    // /opt/sim/share/thermometer-sim/plot-run.py.
    candidates.push_back((self.parent_path().parent_path() / "share" / "thermometer-sim" / "plot-run.py").string());
  }
  candidates.emplace_back(THERMO_PLOT_SCRIPT);
  return candidates;
}

std::optional<Plotter> find_plotter(std::string& error) {
  return find_plotter(plot_script_candidates(), python_candidates(), error);
}

std::optional<Plotter> find_plotter(const std::vector<std::string>& scripts, const std::vector<std::string>& pythons,
                                    std::string& error) {
  Plotter plotter;
  std::string looked;
  for (const std::string& candidate : scripts) {
    std::error_code ec;
    // With the error code, a path that is missing or can't be examined counts as not found instead
    // of throwing.
    if (fs::is_regular_file(candidate, ec)) {
      plotter.script = candidate;
      break;
    }
    looked += std::string(looked.empty() ? "" : ", ") + candidate;
  }
  if (plotter.script.empty()) {
    error = "--plot: cannot find the plot script plot-run.py (looked for " + looked + ")";
    return std::nullopt;
  }
  // Interpreters come after the script because each check starts a process, while looking for a
  // file is cheap.
  if (auto python = find_python(pythons)) {
    plotter.python = std::move(*python);
    return plotter;
  }
  std::string tried;
  for (const std::string& python : pythons) tried += std::string(tried.empty() ? "" : ", ") + python;
  error = "--plot: draws with Python 3 and matplotlib, and none of the interpreters tried (" + tried +
          ") imports matplotlib; install them with scripts/setup.sh, or the Debian package python3-matplotlib "
          "(apt-get install python3-matplotlib), or name an interpreter that has it in THERMO_PYTHON";
  return std::nullopt;
}

const sim::TraceFilter& plot_trace_filter() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const sim::TraceFilter filter = [] {
    sim::TraceFilter f;
    std::string why;
    sim::TraceFilter::parse(kPlotTypes, f, why);
    return f;
  }();
  return filter;
}

bool holds_what_the_plot_reads(const sim::TraceFilter& filter) {
  const sim::TraceFilter& needed = plot_trace_filter();
  // Types beyond those needed do no harm; a single needed one that is absent rules the trace out.
  for (std::size_t t = 0; t < sim::kEventTypeCount; ++t) {
    const auto type = static_cast<sim::EventType>(t);
    if (needed.types().has(type) && !filter.types().has(type)) return false;
  }
  // Having the irq type isn't enough: the filter may let through other handlers only.
  return filter.irqs().has(kTim1UpException);
}

std::string draw_plot(const Plotter& plotter, const std::string& trace, const std::string& png,
                      const std::string& title) {
  std::string why;
  // No shell is involved, so spaces and quotes in the title or the paths need no escaping.
  const int status = run_program({plotter.python, plotter.script, trace, "-o", png, "--title", title}, false, why);
  if (status == 0) return {};
  if (status < 0) return "--plot: " + plotter.python + " " + plotter.script + ": " + why;
  return "--plot: the plot script " + plotter.script + " failed (exit status " + std::to_string(status) + ")";
}

}  // namespace thermosim
