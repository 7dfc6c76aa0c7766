/*
 * Builds the closing report of a run as one string, from top to bottom, and hands it back without
 * printing or changing anything; the caller decides where it goes. The simulated time, frames,
 * buttons, bus, faults and expectations get their lines in each report, while the image core, PNG,
 * waveform, trace and plot lines depend on what the facts carry. Numbers that need a unit word go
 * through the pluralising helper, and fixed layouts go through a shared line buffer.
 */
#include "run/summary.h"

#include <cstdio>

#include "scenario/visible.h"
#include "Sim/kernel/events.h"
#include "Sim/kernel/time.h"

namespace thermosim {

// Only a final "s" takes "es"; other nouns get a plain "s", so a new caller needs a noun whose
// plural works that way. Zero counts as plural ("0 frames"), and the empty check keeps back() from
// being called on an empty string.
std::string counted(std::size_t n, const std::string& noun) {
  const bool sibilant = !noun.empty() && noun.back() == 's';
  return std::to_string(n) + " " + noun + (n == 1 ? "" : sibilant ? "es" : "s");
}

std::string summary_text(const SummaryFacts& facts) {
  const sim::RunOutcome& outcome = facts.outcome;
  const bool quit = facts.quit, stopped = facts.stopped;
  const double wall = facts.wall_seconds;
  // Both operands are converted before dividing, since an integer division would drop the fraction
  // of a second.
  const double simulated = static_cast<double>(outcome.cycle) / static_cast<double>(sim::kCoreClockHz);
  // Reused by each snprintf below, so its text must be appended to out before the next one
  // overwrites it.
  char line[256];
  std::string out = "\nsummary\n";
  // 10 s simulated in 2 s of wall time gives 5.0 x; a wall time of zero prints 0.0 instead of
  // dividing by it. Quitting takes precedence when both flags are set.
  std::snprintf(line, sizeof line, "  simulated     %.6f s in %.3f s of wall time (%.1f x real time)%s\n", simulated,
                wall, wall > 0 ? simulated / wall : 0.0,
                quit      ? ", stopped by the user"
                : stopped ? ", stopped: an output could not be written"
                          : "");
  out += line;
  out += "  frames        " + std::to_string(facts.counts.frames) + " transferred, " +
         std::to_string(facts.counts.frames_shown) + " shown" +
         (facts.all_frames ? "" : " (a frame is shown when the picture changes)") + "\n";
  out += "  buttons       " + counted(facts.counts.presses, "press") + ", " +
         counted(facts.counts.evaluations, "evaluation") + " (TIM1 update interrupts)";
  // Not counts.unseen: this figure also includes presses still down when the run ended.
  const std::size_t unseen = facts.unseen;
  if (unseen > 0) {
    out += ", " + std::to_string(unseen) + " not seen by the firmware (no EXTI interrupt while the button was " +
           "down: its line not enabled yet, or masked)";
  }
  // The line is ended here because the clause about unseen presses may still extend it.
  out += "\n";
  for (const std::string& sample : facts.unseen_samples) out += "                  " + sample + "\n";
  out += "  bus           " + counted(facts.counts.transactions, "transaction") + ", " +
         counted(facts.counts.bus_bytes, "byte") + " (address bytes included), " +
         std::to_string(facts.counts.not_acknowledged) + " not acknowledged\n";
  // Using up the cycle budget is the normal end. Another reason counts as failure unless the user
  // quit or an output stopped the run.
  const bool failed = !quit && !stopped && outcome.reason != sim::RunOutcome::Reason::kBudget;
  // A failed run takes the other branch even with all three counts at zero, so its failure is
  // still reported.
  if (facts.counts.refused + facts.counts.unclaimed + facts.counts.clock_off == 0 && !failed) {
    out += "  faults        none\n";
  } else {
    std::snprintf(line, sizeof line, "  faults        %zu refused, %zu unclaimed, %zu clock-off, run %s\n",
                  facts.counts.refused, facts.counts.unclaimed, facts.counts.clock_off,
                  failed ? "failed" : "completed");
    out += line;
    for (const std::string& sample : facts.fault_samples) out += "                  " + sample + "\n";
  }
  if (facts.image) {
    const sim::ImageFigures& f = *facts.image;
    // Whole-number average, rounded down: 1000 instructions over 3 passes gives 333. A run without
    // passes or frames gives 0 instead of dividing by zero.
    const auto per = [](std::uint64_t n, std::uint64_t d) {
      return d == 0 ? 0ull : static_cast<unsigned long long>(n / d);
    };
    std::snprintf(line, sizeof line,
                  "  core          image: %llu instructions (%llu in skipped busy-wait iterations), %llu exceptions\n",
                  static_cast<unsigned long long>(f.instructions), static_cast<unsigned long long>(f.skipped),
                  static_cast<unsigned long long>(f.exceptions));
    out += line;
    std::snprintf(line, sizeof line, "                %llu passes, %llu instructions a pass, %llu a frame\n",
                  static_cast<unsigned long long>(f.passes), per(f.instructions, f.passes),
                  per(f.instructions, facts.counts.frames));
    out += line;
    // The reserved size is the distance from the stack's limit up to its top; a heap end of 0
    // means the heap was never used.
    std::snprintf(line, sizeof line, "                stack %u of %u bytes reserved at most, heap end %s\n",
                  static_cast<unsigned>(f.stack_high_water()), static_cast<unsigned>(f.stack_top - f.stack_limit),
                  f.heap_end == 0 ? "unused" : sim::hex32(f.heap_end).c_str());
    out += line;
  }
  std::snprintf(line, sizeof line, "  expectations  %zu held, %zu failed\n", facts.counts.expectations_held,
                facts.counts.expectations_failed);
  out += line;
  // Without a directory, the line appears only if the scenario asked for snapshots that had to be
  // skipped.
  if (!facts.png_dir.empty()) {
    out += "  png           " + counted(facts.counts.pngs, "frame") + " and " +
           counted(facts.counts.snapshots, "snapshot") + " in " + visible(facts.png_dir) + "\n";
  } else if (facts.counts.snapshots_skipped > 0) {
    out += "  png           " + counted(facts.counts.snapshots_skipped, "snapshot") + " not written (no --png DIR)\n";
  }
  // Failure is tested first, so an incomplete file is reported without its counts.
  if (facts.vcd && facts.vcd->failed) {
    out += "  waveforms     not written whole: writing " + visible(facts.vcd->path) + " failed\n";
  } else if (facts.vcd) {
    std::snprintf(line, sizeof line, "  waveforms     %zu signals, %llu changes in %s\n", facts.vcd->signals,
                  static_cast<unsigned long long>(facts.vcd->count), visible(facts.vcd->path).c_str());
    out += line;
  }
  if (facts.trace && facts.trace->failed) {
    out += "  trace         not written whole: writing " + visible(facts.trace->path) + " failed\n";
  } else if (facts.trace) {
    std::snprintf(line, sizeof line, "  trace         %llu events in %s\n",
                  static_cast<unsigned long long>(facts.trace->count), visible(facts.trace->path).c_str());
    out += line;
  }
  if (!facts.plot_path.empty()) out += "  plot          " + visible(facts.plot_path) + "\n";
  return out;
}

}  // namespace thermosim
