/*
 * Holds the table of waveform signals and the operations on sets of them that need it. A signal's
 * number is at once its VcdSignal value, its row in the table and its bit in a set, and the loops
 * here cast freely between these. parse turns a user's list into such a set, and standard builds
 * the one marked in the table.
 */
#include "outputs/vcd_signals.h"

#include <algorithm>

namespace thermosim {

// Rows must stay in the order of VcdSignal. Signals of one scope stand together, since the writer
// opens a new scope whenever the name changes from one row to the next.
const std::array<VcdSignalInfo, kVcdSignalCount> kVcdSignals = {{
    {"SCL", "i2c1", false, true, {}},
    {"SDA", "i2c1", false, true, {}},
    {"BTN1", "buttons", false, true, {}},
    {"BTN2", "buttons", false, true, {}},
    {"BTN3", "buttons", false, true, {}},
    {"BTN4", "buttons", false, true, {}},
    {"BTN5", "buttons", false, true, {}},
    {"EXTI9_5", "irq", false, true, "EXTI9_5_IRQHandler"},
    {"EXTI15_10", "irq", false, true, "EXTI15_10_IRQHandler"},
    {"TIM1_UP_TIM10", "irq", false, true, "TIM1_UP_TIM10_IRQHandler"},
    {"SysTick", "irq", false, false, "SysTick_Handler"},
    {"adc_conversion", "adc1", false, true, {}},
    {"frame", "display", false, true, {}},
    {"temperature", "sensor", true, true, {}},
    {"SEN", "sensor", true, true, {}},
}};

VcdSignals VcdSignals::standard() {
  VcdSignals s;
  for (std::size_t i = 0; i < kVcdSignalCount; ++i) {
    if (kVcdSignals[i].standard) s.add(static_cast<VcdSignal>(i));
  }
  return s;
}

std::size_t VcdSignals::count() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < kVcdSignalCount; ++i) n += has(static_cast<VcdSignal>(i)) ? 1 : 0;
  return n;
}

std::string VcdSignals::all_names() {
  std::string names;
  for (const VcdSignalInfo& s : kVcdSignals) names += (names.empty() ? "" : ", ") + std::string(s.name);
  return names;
}

bool VcdSignals::parse(std::string_view list, VcdSignals& signals, std::string& error) {
  // Collected apart, so that a bad list leaves the caller's set as it was.
  VcdSignals s;
  std::size_t position = 0;
  for (int item = 1;; ++item) {
    const std::size_t comma = list.find(',', position);
    const std::string_view entry =
        list.substr(position, comma == std::string_view::npos ? std::string_view::npos : comma - position);
    // An empty list fails as item 1, and "SCL," or "SCL,,SDA" as item 2.
    if (entry.empty()) {
      error = "item " + std::to_string(item) + " is empty";
      return false;
    }
    // The whole name must match, case included.
    const auto found = std::find_if(kVcdSignals.begin(), kVcdSignals.end(),
                                    [entry](const VcdSignalInfo& info) { return info.name == entry; });
    if (found == kVcdSignals.end()) {
      error = "item " + std::to_string(item) + " ('" + std::string(entry) +
              "'): no signal of that name (the signals: " + all_names() + ")";
      return false;
    }
    // The row found is the signal's number; naming a signal twice sets the same bit again.
    s.add(static_cast<VcdSignal>(found - kVcdSignals.begin()));
    if (comma == std::string_view::npos) break;
    position = comma + 1;
  }
  signals = s;
  return true;
}

}  // namespace thermosim
