// The summary at the end of a run: what it counted and wrote, in words, as the program prints it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sim/chip/cpu.h"
#include "Sim/cpu/image/image_core.h"

namespace thermosim {

// What a run counts as it goes (the page shows them too).
struct RunCounters {
  std::size_t frames = 0;
  std::size_t frames_shown = 0;
  std::size_t presses = 0;
  std::size_t evaluations = 0;  // TIM1 update interrupts entered: the firmware evaluating buttons
  std::size_t unseen = 0;       // presses whose EXTI line never became pending while the button was down
  std::size_t transactions = 0;
  std::size_t bus_bytes = 0;  // address bytes included
  std::size_t not_acknowledged = 0;
  std::size_t refused = 0, unclaimed = 0, clock_off = 0;
  std::size_t expectations_held = 0, expectations_failed = 0;
  std::size_t pngs = 0, snapshots = 0, snapshots_skipped = 0;
};

// Everything the summary says.
struct SummaryFacts {
  const RunCounters& counts;
  const sim::RunOutcome& outcome;
  double wall_seconds = 0;
  bool quit = false;                          // the user quit
  bool stopped = false;                       // an output could not be written
  bool all_frames = false;                    // every frame shown, also those that repeat the picture
  std::size_t unseen = 0;                     // presses the firmware never saw, those still down at the end included
  std::vector<std::string> unseen_samples{};  // the first few of them, in words
  std::vector<std::string> fault_samples{};   // the first few faults, in words
  std::optional<sim::ImageFigures> image{};   // after a run on the image core
  std::string png_dir{};                      // empty: no --png
  // A file written: the waveform file (its signals and changes) or the trace (its events).
  struct Output {
    std::string path;
    bool failed = false;
    std::size_t signals = 0;
    std::uint64_t count = 0;
  };
  std::optional<Output> vcd{}, trace{};
  std::string plot_path{};  // empty: no plot drawn
};

// The summary, from its blank line on.
std::string summary_text(const SummaryFacts& facts);

// "1 frame", "3 frames", "2 presses"
std::string counted(std::size_t n, const std::string& noun);

}  // namespace thermosim
