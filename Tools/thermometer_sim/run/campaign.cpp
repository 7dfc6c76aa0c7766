/*
 * Runs several scenarios, each in a forked child process, with a limited number at a time, and
 * sums up their results. A child sends its printed text through one pipe and a small fixed-size
 * report through another; the parent polls the text pipes, and the end of a child's text is its
 * cue to read the report and reap the process. A run that dies therefore becomes a "crashed"
 * result instead of ending the campaign. The check functions come before the runs: they derive the
 * output names per scenario and look for clashes and unusable folders.
 */
#include "run/campaign.h"

#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "scenario/duration.h"
#include "outputs/outputs.h"
#include "scenario/visible.h"

namespace thermosim {

namespace {

namespace fs = std::filesystem;

// How a run ended: the run-end outcomes in the order of sim::RunOutcome::Reason, then two of the
// campaign's own.
constexpr const char* kEnds[] = {"budget", "failed", "reset-requested", "main-returned", "not run", "crashed"};
// These two are positions in kEnds and must move with its entries: 4 is "not run", 5 is "crashed".
constexpr int kEndNotRun = 4;
constexpr int kEndCrashed = 5;
constexpr const char* kNotRun = kEnds[kEndNotRun];
// A reason is cast straight to an index into kEnds, so kMainReturned must be 3, the entry just
// before "not run". A reason added after it needs its word inserted there and both indices above
// raised.
static_assert(static_cast<int>(sim::RunOutcome::Reason::kMainReturned) == 3, "kEnds follows the reasons");

// Only the last extension is removed: "dir/buttons.scn" gives "buttons", and "a.v2.scn" gives
// "a.v2".
std::string stem_of(const std::string& scenario_path) { return fs::path(scenario_path).stem().string(); }

// The name of a run's PNG folder: the scenario's stem, or its whole file name where the stem would
// name the PNG folder itself or the one above it ("..scn" and "...scn" have the stems "." and "..").
std::string folder_name(const std::string& scenario_path) {
  const fs::path file = fs::path(scenario_path).filename();
  const std::string stem = file.stem().string();
  return stem == "." || stem == ".." ? file.string() : stem;
}

// What a run came to, as its child reports it (or as the parent finds it when the child died).
struct Result {
  // The defaults describe a run that failed without starting, so a result that is never filled in
  // cannot pass for a success.
  int status = kExitFailed;
  std::string end = kNotRun;  // the run-end outcome, "crashed" or "not run"
  std::size_t held = 0, failed = 0;
  std::optional<sim::Cycle> simulated;  // nothing when the run did not start
  double wall = 0;                      // seconds, the child's construction and run of the board
  std::string messages;                 // what the child printed (failures, output errors)
};

// Any status other than these two is shown as an error.
std::string result_word(int status) {
  if (status == kExitOk) return "passed";
  if (status == kExitFailed) return "FAILED";
  return "ERROR";
}

// A write may take only part of the data or be interrupted, so it is repeated until everything is
// out. A real failure ends it silently; for a report the parent then finds too few bytes and takes
// the run as crashed.
void write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads to the end of the pipe, which comes only once no process holds its write end open any
// more. A read error also ends it, with what was read so far.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// What the child sends back when its run is over. Both ends of the pipe are the same program, so
// the bytes of a plain struct will do; it is smaller than PIPE_BUF, so it is written at once.
struct Report {
  int status = kExitFailed;
  int end = kEndNotRun;  // index into kEnds
  std::uint64_t held = 0, failed = 0;
  bool started = false;
  sim::Cycle cycle = 0;  // when the run ended, if it started
  double wall = 0;       // seconds
};
// The parent copies the bytes back with memcpy, which needs a trivially copyable type, so a string
// member would not do. The size limit also means that the write fits into the empty pipe without
// blocking, which lets the parent leave the report unread until the child's messages have ended.
static_assert(std::is_trivially_copyable_v<Report> && sizeof(Report) <= PIPE_BUF);

// The child: its standard output and error go to `messages`, its report to `report`.
[[noreturn]] void run_child(CampaignRun& run, int messages, int report) {
  ::dup2(messages, STDOUT_FILENO);
  ::dup2(messages, STDERR_FILENO);
  ::close(messages);
  Report out;
  const auto start = std::chrono::steady_clock::now();
  try {
    // The options can be moved from because the child works on its own copy of memory after the
    // fork; the parent's entry stays whole.
    Simulation simulation(std::move(run.options));
    out.status = simulation.run();
    out.held = simulation.expectations_held();
    out.failed = simulation.expectations_failed();
    // Without an outcome the run never started: the end stays "not run", and no simulated time is
    // reported.
    if (const auto& outcome = simulation.outcome()) {
      out.end = static_cast<int>(outcome->reason);
      out.started = true;
      out.cycle = outcome->cycle;
    }
  } catch (const std::exception& error) {
    // Standard error is the message pipe by now, so this text reaches the user through the parent,
    // together with the run's other messages.
    std::fprintf(stderr, "thermometer-sim: %s\n", visible(run.path + ": " + error.what()).c_str());
    out.status = kExitFailed;
    out.end = kEndCrashed;
  }
  out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // _exit does not flush stdio buffers, so text still in them would be lost without these calls.
  // It is used because a plain exit would also run the exit handlers inherited from the parent.
  std::fflush(stdout);
  std::fflush(stderr);
  // The report goes out while the message pipe is still open. That order is what lets the parent
  // take the end of the messages as the sign that the report is complete.
  write_all(report, &out, sizeof out);
  ::_exit(out.status);
}

// Builds the result from the report's bytes, or from the process's wait status when there is no
// usable report.
Result read_report(const std::string& path, const std::string& bytes, int wait_status) {
  Result result;
  // A child that died early leaves an empty report. The simulated time then stays unset, and the
  // table shows "-" for it.
  if (bytes.size() != sizeof(Report)) {
    result.status = kExitFailed;
    result.end = kEnds[kEndCrashed];
    result.messages = "thermometer-sim: " + visible(path) + ": the run's process " +
                      (WIFSIGNALED(wait_status)
                           ? "was killed by signal " + std::to_string(WTERMSIG(wait_status)) + " (" +
                                 strsignal(WTERMSIG(wait_status)) + ")"
                           : "exited with status " + std::to_string(WEXITSTATUS(wait_status)) + " without a report");
    return result;
  }
  Report report;
  std::memcpy(&report, bytes.data(), sizeof report);
  result.status = report.status;
  // The clamp keeps the index inside kEnds whatever number arrived; an end of 1 gives "failed".
  result.end = kEnds[std::clamp(report.end, 0, kEndCrashed)];
  result.held = report.held;
  result.failed = report.failed;
  // The cycle means something only for a run that started; copying its default 0 would look like a
  // run of zero length.
  if (report.started) result.simulated = report.cycle;
  result.wall = report.wall;
  return result;
}

// The singular is for exactly one: 0 gives "0 runs", 1 gives "1 run".
std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string wall_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3fs", seconds);
  return text;
}

// [ 3/20] scenarios/buttons.scn: passed, 4 expectations held, 0 failed, 12s simulated in 0.412s
std::string run_line(std::size_t number, std::size_t total, const std::string& path, const Result& r) {
  // The number is padded to the digits of the total, so the lines align: with 20 runs the width is
  // 2 and the third line starts "[ 3/20]".
  const int width = static_cast<int>(std::to_string(total).size());
  char head[64];
  std::snprintf(head, sizeof head, "[%*zu/%zu] ", width, number, total);
  std::string line = head + visible(path) + ": " + result_word(r.status);
  // Reaching the budget is taken as the ordinary end, so only other ends are named.
  if (r.end != "budget") line += " (" + r.end + ")";
  line +=
      ", " + counted(r.held, "expectation held", "expectations held") + ", " + std::to_string(r.failed) + " failed";
  if (r.simulated) line += ", " + format_duration(*r.simulated) + " simulated in " + wall_text(r.wall);
  return line + "\n";
}

// Text already at or over the width comes back uncut. The check also keeps the unsigned
// subtraction below from wrapping round.
std::string pad(const std::string& text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  const std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

// The table of all runs, in the order given. Every column but the last (the wall time) is the
// same however many ran at once.
std::string table(const std::vector<CampaignRun>& runs, const std::vector<Result>& results, std::size_t jobs,
                  double wall) {
  struct Row {
    std::string cells[7];
  };
  std::vector<Row> rows;
  // The headings are an ordinary first row, so they count towards the column widths and are padded
  // like the rest.
  rows.push_back({{"scenario", "result", "end", "held", "failed", "simulated", "wall"}});
  std::size_t counts[3] = {0, 0, 0};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Result& r = results[i];
    // The status itself is the index: 0 is counted as passed, 1 as failed, 2 and above as errors.
    // This agrees with result_word only while kExitOk is 0 and kExitFailed is 1.
    ++counts[std::clamp(r.status, 0, 2)];
    rows.push_back(
        {{visible(runs[i].path), result_word(r.status), r.end, std::to_string(r.held), std::to_string(r.failed),
          r.simulated ? format_duration(*r.simulated) : "-", r.simulated ? wall_text(r.wall) : "-"}});
  }
  // Words are aligned left and numbers right, one entry per column of Row.
  constexpr bool kRight[7] = {false, false, false, true, true, true, true};
  std::size_t widths[7] = {};
  for (const Row& row : rows) {
    for (std::size_t c = 0; c < 7; ++c) widths[c] = std::max(widths[c], row.cells[c].size());
  }
  std::string out = "\nsummary of " + counted(runs.size(), "run", "runs") + ": " + std::to_string(counts[0]) +
                    " passed, " + std::to_string(counts[1]) + " failed, " + counted(counts[2], "error", "errors") +
                    "\n";
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < 7; ++c) line += "  " + pad(row.cells[c], widths[c], kRight[c]);
    out += line + "\n";
  }
  // No more runs can overlap than there are: 8 jobs for 3 runs are shown as "3 runs at a time".
  out +=
      "  wall time " + wall_text(wall) + ", " + counted(std::min(jobs, runs.size()), "run", "runs") + " at a time\n";
  return out;
}

// A child that is still running, as the parent sees it. The parent owns both descriptors and
// closes them when the child's messages end; the text gathers until then, so the output of runs
// going on together is not mixed.
struct Active {
  std::size_t index = 0;
  pid_t pid = -1;
  int messages = -1;  // read ends
  int report = -1;
  std::string text;
};

}  // namespace

// Puts the scenario's stem between the stem and the extension: "out/trace.jsonl" with
// "scenarios/buttons.scn" gives "out/trace-buttons.jsonl". The waveform files and plots are named
// by this function too.
std::string campaign_trace_path(const std::string& trace_path, const std::string& scenario_path) {
  const fs::path trace(trace_path);
  const std::string name = trace.stem().string() + "-" + stem_of(scenario_path) + trace.extension().string();
  return (trace.parent_path() / name).string();
}

std::string campaign_png_dir(const std::string& png_dir, const std::string& scenario_path) {
  return (fs::path(png_dir) / folder_name(scenario_path)).string();
}

// Works in stages, from the shared folders through clashing scenario names to each run's own
// outputs. The last stage is reached only when the earlier ones found nothing, so one bad folder
// is not reported again for each scenario.
std::vector<std::string> check_campaign_outputs(const std::vector<std::string>& scenario_paths,
                                                const std::string& trace_path, const std::string& png_dir,
                                                const std::string& vcd_path) {
  std::vector<std::string> problems;
  std::error_code ec;
  struct File {
    const char* option;
    const std::string& path;
    const char* what;
    const char* example;
  };
  const File kFiles[] = {{"--trace", trace_path, "trace", "out/trace.jsonl for out/trace-buttons.jsonl"},
                         {"--vcd", vcd_path, "waveform file", "out/run.vcd for out/run-buttons.vcd"}};
  for (const File& f : kFiles) {
    if (f.path.empty()) continue;
    const fs::path file(f.path);
    // A path ending in a slash has no file name and counts as a directory even if it does not
    // exist. A bare name such as "run.vcd" has an empty parent path, so "." is checked in its
    // place.
    if (file.filename().empty() || fs::is_directory(file, ec)) {
      problems.push_back(std::string(f.option) + ": '" + f.path +
                         "' is a directory; with several scenarios it names the file that each run's " + f.what +
                         " is named after (such as " + f.example + ")");
    } else if (std::string problem =
                   check_folder(f.option, file.parent_path().empty() ? fs::path(".") : file.parent_path());
               !problem.empty()) {
      problems.push_back(std::move(problem));
    }
  }
  if (!png_dir.empty()) {
    if (std::string problem = check_folder("--png", png_dir); !problem.empty()) problems.push_back(std::move(problem));
  }
  // With no output files asked for, scenarios may share a stem.
  if (trace_path.empty() && png_dir.empty() && vcd_path.empty()) return problems;
  std::map<std::string, std::string> first;  // stem -> the first scenario of that stem
  for (const std::string& path : scenario_paths) {
    // emplace leaves an existing entry alone, so a third scenario of the same stem is also
    // reported against the first. The folder plays no part: "a/x.scn" and "b/x.scn" clash.
    const auto [it, fresh] = first.emplace(stem_of(path), path);
    if (fresh) continue;
    // One option is enough to show the clash, so the message names the first one given, in the
    // order trace, PNG, waveform.
    std::string output = !trace_path.empty() ? "--trace " + campaign_trace_path(trace_path, path)
                         : !png_dir.empty()  ? "--png " + campaign_png_dir(png_dir, path)
                                             : "--vcd " + campaign_trace_path(vcd_path, path);
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a message
    problems.push_back(path + " and " + it->second + " would write the same outputs (" + output +
                       "): give each scenario its own file name");
  }
  if (!problems.empty()) return problems;
  // Each run's own outputs, once the folders they go into will do.
  for (const std::string& path : scenario_paths) {
    // An option that was not given is passed on as an empty path, not as a name derived from
    // nothing.
    const auto own = check_outputs(trace_path.empty() ? "" : campaign_trace_path(trace_path, path),
                                   png_dir.empty() ? "" : campaign_png_dir(png_dir, path),
                                   vcd_path.empty() ? "" : campaign_trace_path(vcd_path, path));
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a message
    for (const std::string& problem : own) problems.push_back(problem + " (for " + path + ")");
  }
  return problems;
}

// Follows the same stages as check_campaign_outputs for the plot files, but returns at once when
// the plot path or its folder will not do.
std::vector<std::string> check_campaign_plots(const std::vector<std::string>& scenario_paths,
                                              const std::string& plot_path, const std::string& trace_path,
                                              const std::string& png_dir) {
  if (plot_path.empty()) return {};
  const fs::path plot(plot_path);
  std::error_code ec;
  if (plot.filename().empty() || fs::is_directory(plot, ec)) {
    return {"--plot: '" + plot_path +
            "' is a directory; with several scenarios it names the file that each run's picture is named after "
            "(such as out/plot.png for out/plot-buttons.png)"};
  }
  if (std::string problem = check_folder("--plot", plot.parent_path().empty() ? fs::path(".") : plot.parent_path());
      !problem.empty()) {
    return {std::move(problem)};
  }
  std::vector<std::string> problems;
  std::map<std::string, std::string> first;  // stem -> the first scenario of that stem
  for (const std::string& path : scenario_paths) {
    const auto [it, fresh] = first.emplace(stem_of(path), path);
    if (fresh) continue;
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a message
    problems.push_back(path + " and " + it->second + " would write the same outputs (--plot " +
                       campaign_trace_path(plot_path, path) + "): give each scenario its own file name");
  }
  if (!problems.empty()) return problems;
  for (const std::string& path : scenario_paths) {
    const auto own = check_plot_output(campaign_trace_path(plot_path, path),
                                       trace_path.empty() ? "" : campaign_trace_path(trace_path, path),
                                       png_dir.empty() ? "" : campaign_png_dir(png_dir, path));
    // NOLINTNEXTLINE(performance-inefficient-string-concatenation): a message
    for (const std::string& problem : own) problems.push_back(problem + " (for " + path + ")");
  }
  return problems;
}

// Collects the derived outputs of all runs in one list, so that they are compared across options
// and runs. For example, --trace out/a.txt and --plot out/a.txt both lead to "out/a-buttons.txt"
// for buttons.scn.
std::vector<std::string> check_campaign_apart(const std::vector<std::string>& scenario_paths,
                                              const std::string& trace_path, const std::string& png_dir,
                                              const std::string& vcd_path, const std::string& plot_path) {
  std::vector<NamedOutput> outputs;
  for (const std::string& path : scenario_paths) {
    if (!trace_path.empty()) outputs.push_back({"--trace", campaign_trace_path(trace_path, path), path, false});
    if (!vcd_path.empty()) outputs.push_back({"--vcd", campaign_trace_path(vcd_path, path), path, false});
    if (!plot_path.empty()) outputs.push_back({"--plot", campaign_trace_path(plot_path, path), path, false});
    if (!png_dir.empty()) outputs.push_back({"--png", campaign_png_dir(png_dir, path), path, true});
  }
  return check_apart(outputs);
}

// Counts the cores this process may run on, not those of the machine: limited to 4 cores of 16, it
// gives 4.
std::size_t available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  // hardware_concurrency returns 0 when it cannot tell, hence the lower bound of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

int run_campaign(std::vector<CampaignRun> runs, const CampaignSettings& settings) {
  // With zero jobs the main loop would never launch anything and never end.
  const std::size_t jobs = std::max<std::size_t>(1, settings.jobs);
  // Indexed like the runs, so the table keeps the given order although children finish in any
  // order.
  std::vector<Result> results(runs.size());
  std::vector<Active> active;
  std::size_t next = 0, done = 0;
  const auto start = std::chrono::steady_clock::now();

  // Ends one run, whether its child finished or never started: prints its messages and its line,
  // and stores the result. The main loop ends on the count kept here, so each run must come
  // through exactly once.
  auto finish = [&](Active& a, Result result) {
    // The child's own text goes first, followed by what the parent adds, such as the signal that
    // killed it.
    result.messages = a.text + result.messages;
    if (!result.messages.empty() && result.messages.back() != '\n') result.messages += '\n';
    ++done;
    // Standard output is flushed before anything goes to standard error, so the two keep their
    // order when they lead to the same place.
    std::fflush(stdout);
    if (!result.messages.empty()) {
      std::fputs(result.messages.c_str(), stderr);
      std::fflush(stderr);
    }
    if (!settings.quiet) {
      std::fputs(run_line(done, runs.size(), runs[a.index].path, result).c_str(), stdout);
      std::fflush(stdout);
    }
    results[a.index] = std::move(result);
  };

  // Starts one run in a child. When a pipe or the fork fails, the run is finished as "not run" and
  // the campaign goes on with the next.
  auto launch = [&](std::size_t index) {
    Active a;
    a.index = index;
    int messages[2], report[2];
    if (::pipe(messages) != 0) {
      finish(a,
             Result{kExitFailed, kNotRun, 0, 0, {}, 0, "thermometer-sim: pipe: " + std::string(std::strerror(errno))});
      return;
    }
    if (::pipe(report) != 0) {
      ::close(messages[0]);
      ::close(messages[1]);
      finish(a,
             Result{kExitFailed, kNotRun, 0, 0, {}, 0, "thermometer-sim: pipe: " + std::string(std::strerror(errno))});
      return;
    }
    // Text still buffered at the fork would exist in both processes, and the child would send its
    // copy into the message pipe as well.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(messages[0]);
      ::close(report[0]);
      // The child inherits the parent's read ends for the other running children and has no use
      // for them. Left open, they would keep those pipes readable even after the parent is gone.
      for (const Active& other : active) {
        ::close(other.messages);
        ::close(other.report);
      }
      // This does not return, so the child never reaches the parent's code below.
      run_child(runs[index], messages[1], report[1]);
    }
    ::close(messages[1]);
    ::close(report[1]);
    // The parent has given up both write ends by this point. If it kept one, the pipe would never
    // report its end, and children forked later would inherit it.
    if (pid < 0) {
      // The text is made before the descriptors are closed, since close may change errno.
      const std::string why = "thermometer-sim: fork: " + std::string(std::strerror(errno));
      ::close(messages[0]);
      ::close(report[0]);
      finish(a, Result{kExitFailed, kNotRun, 0, 0, {}, 0, why});
      return;
    }
    a.pid = pid;
    a.messages = messages[0];
    a.report = report[0];
    active.push_back(std::move(a));
  };

  while (done < runs.size()) {
    while (active.size() < jobs && next < runs.size()) launch(next++);
    // Every launch of this round may have failed at once. Those runs are counted as done already,
    // and polling an empty list without a timeout would wait for ever.
    if (active.empty()) continue;
    // Drain every child's messages as they come, so that none blocks on a full pipe.
    std::vector<pollfd> fds;
    fds.reserve(active.size());
    // Entry i of fds belongs to entry i of active, which the loop below relies on.
    for (const Active& a : active) fds.push_back({a.messages, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("thermometer-sim: poll");
      return kExitFailed;
    }
    // Goes from the last to the first because erasing an entry shifts those after it. With
    // children 1 and 2 both finished, 2 is removed first and index 1 still fits; the other way
    // round, fds[2] would be matched with the wrong child.
    for (std::size_t i = fds.size(); i-- > 0;) {
      // Any event counts, not just POLLIN: a pipe closed with nothing left in it may report only a
      // hang-up, and the read then returns 0.
      if (fds[i].revents == 0) continue;
      Active& a = active[i];
      char buffer[4096];
      // One read for each poll result, since a second could block on this child while others wait
      // with full pipes. What is left is picked up in the next round.
      const ssize_t n = ::read(a.messages, buffer, sizeof buffer);
      if (n > 0) {
        a.text.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // The child has closed its output: it is done. Its report is whole by then.
      ::close(a.messages);
      const std::string report = read_all(a.report);
      ::close(a.report);
      int status = 0;
      // Reaps the child so that no zombie stays behind, and tries again when a signal interrupts
      // the wait.
      while (::waitpid(a.pid, &status, 0) < 0 && errno == EINTR) {
      }
      // Must come before the erase, because a refers to the entry that is removed.
      finish(a, read_report(runs[a.index].path, report, status));
      active.erase(active.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!settings.quiet) {
    std::fputs(table(runs, results, jobs, wall).c_str(), stdout);
    std::fflush(stdout);
  }
  int worst = kExitOk;
  // The highest status wins, so one run in error outweighs failed ones. An empty campaign returns
  // kExitOk.
  for (const Result& r : results) worst = std::max(worst, r.status);
  return worst;
}

}  // namespace thermosim
