// The simulator program's command line: every option read, checked and turned into the program's
// terms, or what is wrong with it in the program's own words. Nothing is read from files here and
// nothing runs, so the parsing can be tested and fuzzed alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sim/kernel/time.h"
#include "Sim/kernel/trace.h"
#include "scenario/scenario.h"
#include "outputs/vcd_signals.h"

namespace thermosim {

// Which CPU runs the firmware: natively compiled for the host, or the target image on the
// emulated Cortex-M4F.
enum class Core : std::uint8_t { kHost, kImage };

inline constexpr std::uint16_t kDefaultServePort = 8080;

struct CommandLine {
  std::vector<std::string> scenario_paths;
  std::optional<sim::Cycle> run_for;  // --for
  std::optional<double> celsius;      // --temperature
  std::vector<Action> presses;        // --press, as scenario actions without a line
  std::string trace_path;             // empty: no trace
  sim::TraceFilter trace_filter;      // --trace-events
  bool trace_events_given = false;
  std::string png_dir;                              // empty: no PNG files
  std::string plot_path;                            // --plot; empty: no plot
  std::string vcd_path;                             // empty: no waveform file
  VcdSignals vcd_signals = VcdSignals::standard();  // --vcd-signals
  std::optional<int> png_scale;
  std::optional<std::uint32_t> seed;
  std::size_t jobs = 0;  // 0: every core
  bool quiet = false;
  bool no_glass = false;
  bool all_frames = false;
  bool realtime = false;
  bool interactive = false;
  bool check_only = false;
  Core core = Core::kHost;                  // --core
  std::string elf_path;                     // --elf; empty: the target preset's image
  bool no_fast_forward = false;             // --no-fast-forward
  std::optional<std::uint16_t> gdb_port;    // --gdb PORT
  bool fast_forward = true;                 // not no_fast_forward
  std::optional<std::uint16_t> serve_port;  // --serve [PORT]
  std::string serve_host;                   // --serve-host ADDR; empty: 127.0.0.1
};

struct ParsedCommandLine {
  enum class Outcome { kRun, kHelp, kError };
  Outcome outcome = Outcome::kError;
  CommandLine line;  // with kRun
  std::string text;  // kHelp: the help text; kError: what is wrong (one line, naming the option)
};

// `args` are the program's arguments without its own name.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

}  // namespace thermosim
