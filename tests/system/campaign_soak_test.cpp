// Soak campaign: seeded random presses (with bounce, several buttons at once now and then),
// temperature steps and ramps with sensor noise, conversions that never end, a display that
// stops answering and a data line held low, for a minute of simulated time per seed in the test
// command and N hours per seed with THERMO_CAMPAIGN_LONG=N. A checker in the child follows the
// run and, from its own expectations (the button table and the Steinhart-Hart equation of
// campaign_expect.h, fed with the pin levels and the converter's counts), checks:
// - every evaluation carries out the table's action and arms the press handling again, one
//   settling period after the timer started;
// - every pass ends with a frame: each frame transfer not hit by a display fault completes one
//   frame, each measurement burst is followed by its transfer, passes 0.5 s to 1.75 s apart;
// - every frame not hit by a fault shows what the state and the sensor imply: the start screen,
//   the temperature (computed here) plus the offset, the offset, the averaged count, or "Error:"
//   with 3 after a conversion that never ended; upright, lit, with the set-up's settings;
// - after each fault a right screen within two passes;
// - no access to an unmodelled address, to an unclocked peripheral, and nothing refused;
// - the heap in use flat after a warm-up (its steady level in the run's second half no higher
//   than in its first).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "campaign_expect.h"
#include "campaign_run.h"
#include "main.h"

namespace {

using campaign::ButtonState;
using campaign::Cycle;

using campaign::kButtons;
using campaign::kTim1Update;
constexpr Cycle kSettlingCycles = (50 + 1) * (16000 + 1);
// Faults and presses begin once the start-up's cleared frame and the first start screen are out.
constexpr Cycle kQuietStart = sim::ms(1000);
// The heap reaches its steady level once the containers have met their largest load (many
// bounce edges pending at once): after the first 20 s, or the first tenth of a long run.
constexpr Cycle kHeapWarmUpAtLeast = sim::seconds(20);
constexpr Cycle kHeapEvery = sim::seconds(10);
constexpr long kViolationsReported = 20;

// A pass: the frame (about 0.1 s) and the 500 ms pause; after a failed conversion 100 ms of
// waiting and another 1000 ms of pause. Two passes after a fault, with room for the set-up.
constexpr Cycle kLongestPass = sim::ms(1750);
constexpr Cycle kTwoPasses = 2 * kLongestPass;

struct Window {
  Cycle from, to;
};

// One measurement burst: up to 16 conversions microseconds apart, or fewer and a hang.
struct Burst {
  Cycle first = 0;  // the first conversion's start
  Cycle last = 0;   // the last conversion's end (or the hang's start)
  int conversions = 0;
  std::uint32_t sum = 0;
  bool hung = false;
  bool transfer_after = false;  // a frame transfer began after it
};

// The state as expected, from a moment on. Calibrations near the end of a burst may take either
// of two temperatures, so the offset is a small set.
struct Expected {
  Cycle since = 0;
  ButtonState buttons;
  std::vector<double> offsets{0.0};
};

int held_mask(sim::Board& board) {
  int mask = 0;
  for (int b = 0; b < sim::kButtonCount; ++b) {
    const sim::ButtonPin pin = sim::button_pin(kButtons[b]);
    if (board.gpio(pin.port).input(pin.pin)) mask |= 1 << b;
  }
  return mask;
}

std::string fixed1(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

class Checker {
 public:
  Checker(sim::Board& board, sim::EventLog& out, Cycle end) : board_(board), out_(out), end_(end) {}

  void fault_window(Cycle from, Cycle to) {
    display_faults_.push_back({from, to});
    ++faults_;
  }
  void press() { ++presses_; }

  void subscribe() {
    sim::EventLog& log = board_.log();
    log.subscribe({sim::EventType::kAdc, sim::EventType::kAdcHang}, [this](const sim::Event& e) { conversion(e); });
    log.subscribe({sim::EventType::kIrq}, [this](const sim::Event& e) {
      const auto& irq = *e.as<sim::IrqEvent>();
      if (irq.name != kTim1Update) return;
      if (irq.enter) {
        evaluation_enter(e.cycle);
      } else {
        evaluation_exit(e.cycle);
      }
    });
    log.subscribe({sim::EventType::kTim}, [this](const sim::Event& e) {
      if (e.as<sim::TimEvent>()->what == "start") timer_start_ = e.cycle;
    });
    log.subscribe({sim::EventType::kI2c}, [this](const sim::Event& e) { transaction(*e.as<sim::I2cEvent>()); });
    log.subscribe({sim::EventType::kFrame}, [this](const sim::Event& e) { frame(e); });
    log.subscribe({sim::EventType::kRefused, sim::EventType::kUnclaimed, sim::EventType::kClockOff},
                  [this](const sim::Event& e) {
                    const auto record = sim::RecordedEvent::from(e);
                    violation(e.cycle, std::string(sim::type_name(e.type())) + ": " + record.fields.dump());
                  });
    log.subscribe({sim::EventType::kRunEnd}, [this](const sim::Event& e) { finish(e.cycle); });
    sample_heap();
  }

 private:
  // ---- Conversions ----
  void conversion(const sim::Event& e) {
    const sim::AdcEvent* converted = e.as<sim::AdcEvent>();  // none: an "adc-hang"
    const bool hang = converted == nullptr;
    const Cycle started = hang ? e.cycle : converted->started;
    if (bursts_.empty() || bursts_.back().hung || bursts_.back().conversions == 16 ||
        started - bursts_.back().last > sim::ms(1)) {
      begin_burst(started);
    }
    Burst& b = bursts_.back();
    b.last = e.cycle;
    if (hang) {
      b.hung = true;
      if (!hang_) ++faults_;  // a hang in the next pass again continues the fault
      hang_ = e.cycle;
      return;
    }
    ++b.conversions;
    b.sum += e.as<sim::AdcEvent>()->count;
    if (b.conversions == 16) {
      previous_good_ = last_good_;
      last_good_ = campaign::celsius_of_count(b.sum / 16);
      good_at_ = e.cycle;
      ++measured_;
    }
  }
  void begin_burst(Cycle started) {
    if (!bursts_.empty() && !bursts_.back().transfer_after && !touches_fault(bursts_.back().first, started)) {
      violation(started, "a measurement pass without a frame transfer before the next one");
    }
    bursts_.push_back(Burst{started, started, 0, 0, false, false});
    while (bursts_.size() > 4) bursts_.pop_front();
  }

  // ---- Evaluations ----
  void evaluation_enter(Cycle at) {
    ++evaluations_;
    const Cycle since_start = at - timer_start_;
    if (since_start > kSettlingCycles || since_start + sim::us(125) < kSettlingCycles) {
      violation(at, "evaluation " + std::to_string(since_start) + " cycles after the timer start");
    }
    before_ = expected_.back();
    held_at_entry_ = held_mask(board_);
    expected_.push_back(evaluated(before_, held_at_entry_, at));
    while (expected_.size() > 8) expected_.pop_front();
  }
  // The state after an evaluation that found `held`, by the table.
  Expected evaluated(const Expected& from, int held, Cycle at) const {
    Expected next = from;
    next.since = at;
    const campaign::Action action = campaign::action_of(next.buttons, held);
    if (action == campaign::Action::kCalibration && next.buttons.readout == 0) {
      // The last temperature stored; at the very end of a burst the one just computed may be.
      next.offsets = {0.0 - last_good_};
      if (at - good_at_ < sim::ms(1)) next.offsets.push_back(0.0 - previous_good_);
    } else if (action == campaign::Action::kCalibration && next.buttons.readout == 1) {
      next.offsets = {0.0};
    }
    next.buttons = campaign::after(next.buttons, action);
    return next;
  }
  static bool holds(const Expected& e, const ButtonState& buttons, double offset) {
    return e.buttons == buttons && std::any_of(e.offsets.begin(), e.offsets.end(),
                                               [offset](double o) { return std::fabs(o - offset) <= 0.002; });
  }
  void evaluation_exit(Cycle at) {
    const ButtonState firmware{static_cast<int>(current_screen), static_cast<int>(display_mode)};
    const double offset = static_cast<double>(temperature_correction);
    Expected& e = expected_.back();
    // A bounce edge in the few cycles between the handler's entry and its pin reads: the levels
    // at its exit may be the ones it read.
    const int held_at_exit = held_mask(board_);
    if (!holds(e, firmware, offset) && held_at_exit != held_at_entry_) {
      const Expected other = evaluated(before_, held_at_exit, e.since);
      if (holds(other, firmware, offset)) e = other;
    }
    if (!(firmware == e.buttons)) {
      violation(at, "after the evaluation the firmware is on screen " + std::to_string(firmware.screen) + " readout " +
                        std::to_string(firmware.readout) + ", the table says " + std::to_string(e.buttons.screen) +
                        " / " + std::to_string(e.buttons.readout));
      // Follow the firmware from here, so that one fault is reported once.
      e.buttons = firmware;
    }
    if (!holds(e, firmware, offset)) {
      violation(at, "the offset is " + std::to_string(offset) + ", expected " + std::to_string(e.offsets[0]));
    }
    if (!button_state) violation(at, "the press handling is not armed again after the evaluation");
  }

  // ---- The display ----
  void transaction(const sim::I2cEvent& t) {
    // A transfer ends with its frame, or (its frame lost) at the pass's pause.
    if (!in_transfer_ || transfer_frames_ > 0 || t.start - last_transaction_end_ > sim::ms(300)) {
      begin_transfer(t.start);
    }
    last_transaction_end_ = t.end;
  }
  void begin_transfer(Cycle start) {
    end_transfer(start);
    in_transfer_ = true;
    transfer_begin_ = start;
    transfer_frames_ = 0;
    if (!bursts_.empty() && bursts_.back().first <= start) bursts_.back().transfer_after = true;
    ++transfers_;
    // The pace from the first pass on (the start-up's cleared frame is followed at once by it).
    if (transfers_ > 2 && !touches_fault(previous_transfer_, start)) {
      const Cycle apart = start - previous_transfer_;
      if (apart < sim::ms(500) || apart > kLongestPass) {
        violation(start, "frame transfers " + std::to_string(sim::to_ms(apart)) + " ms apart");
      }
    }
    previous_transfer_ = start;
  }
  void end_transfer(Cycle now) {
    if (!in_transfer_) return;
    if (transfer_frames_ != 1 && !touches_fault(transfer_begin_, now)) {
      violation(transfer_begin_, "a frame transfer completed " + std::to_string(transfer_frames_) + " frames");
    }
  }

  bool touches_fault(Cycle from, Cycle to) const {
    for (const Window& w : display_faults_) {
      if (w.from <= to && from <= w.to) return true;
    }
    return false;
  }

  void frame(const sim::Event& e) {
    const sim::FrameEvent& f = *e.as<sim::FrameEvent>();
    ++transfer_frames_;
    ++frames_;
    const Cycle at = e.cycle;
    if (touches_fault(transfer_begin_, at)) {
      ++frames_hit_;
      return;
    }
    std::string l1, l2, unit;
    const bool readable = f.text != nullptr && f.text->has_value();
    if (readable) {
      l1 = (*f.text)->line1;
      l2 = (*f.text)->line2;
      unit = std::string(sim::to_string((*f.text)->unit));
    }
    const std::string settings = campaign::settings_differ(board_.display());
    std::string expected;
    bool error_screen = false;
    const bool right = readable && settings.empty() && matches(l1, l2, unit, expected, error_screen);
    if (!right) {
      violation(at, "the screen shows " + (readable ? "\"" + l1 + "\" / \"" + l2 + "\" / " + unit : "no text") +
                        (settings.empty() ? "" : " (" + settings + ")") + ", expected " + expected);
    }
    ++frames_checked_;
    if (right) recovered_until(at, error_screen);
  }

  // Whether the screen is one the state and the sensor imply for the pass of this transfer.
  bool matches(const std::string& l1, const std::string& l2, const std::string& unit, std::string& expected,
               bool& error_screen) {
    if (frames_ == 1) {
      expected = "the cleared frame";
      return l1.empty() && l2.empty() && unit == "none";
    }
    // The pass's burst, if it measured: begun at most 250 ms before the transfer (a conversion
    // that never ends takes 100 ms of it).
    const Burst* burst = nullptr;
    for (const Burst& b : bursts_) {
      if (b.first <= transfer_begin_ && transfer_begin_ - b.first < sim::ms(250)) burst = &b;
    }
    const Cycle pass_begin = (burst != nullptr ? burst->first : transfer_begin_) - sim::us(200);
    // The states in force from the pass's start to its transfer.
    std::vector<const Expected*> states;
    for (const Expected& s : expected_) {
      if (s.since <= pass_begin) {
        states.assign(1, &s);
      } else if (s.since <= transfer_begin_) {
        states.push_back(&s);
      }
    }
    if (burst == nullptr) {
      expected = "\"Start\" / \"screen\" / none";
      for (const Expected* s : states) {
        if (s->buttons.screen == 0) return l1 == "Start" && l2 == "screen" && unit == "none";
      }
      expected = "a measurement (the screen was not the start screen), found no conversions";
      return false;
    }
    if (burst->hung) {
      error_screen = true;
      expected = "\"Error:\" / \"3\" / none";
      return l1 == "Error:" && l2 == "3" && unit == "none";
    }
    if (burst->conversions != 16) {
      expected = "16 conversions in the pass, found " + std::to_string(burst->conversions);
      return false;
    }
    const std::uint32_t average = burst->sum / 16;
    const double celsius = campaign::celsius_of_count(average);
    expected.clear();
    for (const Expected* s : states) {
      if (s->buttons.screen == 0) continue;  // the pass measured: the screen it read was the other one
      for (const double offset : s->offsets) {
        switch (s->buttons.readout) {
          case 0:
            expected += (expected.empty() ? "" : " or ") + std::string("Temp: ") + fixed1(celsius + offset);
            if (l1 == "Temp:" && unit == "celsius" && campaign::one_decimal_matches(l2, celsius + offset)) return true;
            break;
          case 1:
            expected += (expected.empty() ? "" : " or ") + std::string("Diff: ") + fixed1(offset);
            if (l1 == "Diff:" && unit == "celsius" && campaign::one_decimal_matches(l2, offset)) return true;
            break;
          default:
            expected += (expected.empty() ? "" : " or ") + std::string("ADC: ") + std::to_string(average);
            if (l1 == "ADC:" && unit == "none" && l2 == std::to_string(average)) return true;
            break;
        }
      }
    }
    if (expected.empty()) expected = "the start screen, found conversions";
    return false;
  }

  // A right screen at `at`: the faults that ended before it are over. A fault's recovery counts
  // from the end of the last fault that overlapped it (its screens could not be right before).
  void recovered_until(Cycle at, bool error_screen) {
    Cycle over = 0;
    for (const Window& w : display_faults_) {
      if (w.from <= at) over = std::max(over, w.to);
    }
    for (std::size_t i = recovered_windows_; i < display_faults_.size(); ++i) {
      if (display_faults_[i].to > at) break;
      note_recovery(at, at - over, "a display fault");
      recovered_windows_ = i + 1;
    }
    // A conversion that never ends is over when the pass gives it up (100 ms); its own error
    // screen is the behaviour, the next readout the recovery.
    if (hang_ && !error_screen && *hang_ + sim::ms(100) <= at) {
      note_recovery(at, at - std::max(over, *hang_ + sim::ms(100)), "a conversion that never ended");
      hang_.reset();
    }
    // Forget windows long over (the heap stays flat).
    while (recovered_windows_ > 0 && display_faults_.front().to + sim::seconds(10) < at) {
      display_faults_.pop_front();
      --recovered_windows_;
    }
  }
  void note_recovery(Cycle at, Cycle after, const char* what) {
    if (after > kTwoPasses) {
      violation(at, std::string("no right screen for ") + std::to_string(sim::to_ms(after)) + " ms after " + what);
    }
    ++recoveries_;
    longest_recovery_ = std::max(longest_recovery_, after);
  }

  // ---- The rest ----
  void violation(Cycle at, const std::string& what) {
    ++violations_;
    if (violations_ <= kViolationsReported) out_.probe(at, "violation", {{"what", what}});
  }
  // The heap's lowest level in each half of the run after the warm-up: its steady level between
  // the short-lived allocations (a press's edges, a report). A leak raises the second.
  void sample_heap() {
    const std::size_t bytes = campaign::heap_in_use();
    const Cycle now = board_.now();
    const Cycle warm_up = std::max(kHeapWarmUpAtLeast, end_ / 10);
    if (now >= warm_up) {
      const bool second_half = now - warm_up >= (end_ - warm_up) / 2;
      std::size_t& low = second_half ? heap_low_second_ : heap_low_first_;
      low = low == 0 ? bytes : std::min(low, bytes);
      heap_highest_ = std::max(heap_highest_, bytes);
    }
    if (now + kHeapEvery < end_) board_.scheduler().at(now + kHeapEvery, [this] { sample_heap(); });
  }
  void finish(Cycle at) {
    // The last transfer may be cut by the end of the run: it is not checked.
    // A fault less than two passes before the end may not have a right screen yet.
    long open = 0;
    for (std::size_t i = recovered_windows_; i < display_faults_.size(); ++i) {
      if (display_faults_[i].to + kTwoPasses < at) {
        violation(at,
                  "a fault ending at " + std::to_string(sim::to_ms(display_faults_[i].to)) + " ms never recovered");
      } else {
        ++open;
      }
    }
    if (hang_) {
      if (*hang_ + sim::ms(100) + kTwoPasses < at) violation(at, "no readout after the last conversion that hung");
      ++open;
    }
    out_.probe(at, "soak",
               {{"violations", violations_},
                {"presses", presses_},
                {"evaluations", evaluations_},
                {"passes_measured", measured_},
                {"frames", frames_},
                {"frames_checked", frames_checked_},
                {"frames_hit_by_faults", frames_hit_},
                {"faults", faults_},
                {"recoveries", recoveries_},
                {"still_open", open},
                {"longest_recovery_ms", sim::to_ms(longest_recovery_)},
                {"heap_low_first_half", heap_low_first_},
                {"heap_low_second_half", heap_low_second_},
                {"heap_highest", heap_highest_}});
  }

  sim::Board& board_;
  sim::EventLog& out_;
  Cycle end_;

  std::deque<Burst> bursts_;
  double last_good_ = 0.0, previous_good_ = 0.0;  // the firmware stores 0.0 before any measurement
  Cycle good_at_ = 0;
  std::deque<Expected> expected_{Expected{}};
  Expected before_;  // the state the evaluation in progress found
  int held_at_entry_ = 0;
  Cycle timer_start_ = 0;

  bool in_transfer_ = false;
  Cycle transfer_begin_ = 0, last_transaction_end_ = 0, previous_transfer_ = 0;
  int transfer_frames_ = 0;
  long transfers_ = 0;

  std::deque<Window> display_faults_;
  std::size_t recovered_windows_ = 0;
  std::optional<Cycle> hang_;  // a conversion that never ended, until the readout is back

  long violations_ = 0, presses_ = 0, evaluations_ = 0, measured_ = 0, frames_ = 0, frames_checked_ = 0,
       frames_hit_ = 0, faults_ = 0, recoveries_ = 0;
  Cycle longest_recovery_ = 0;
  std::size_t heap_low_first_ = 0, heap_low_second_ = 0, heap_highest_ = 0;
};

// The seeded scenario: every simulated second it draws what happens in the next one.
class Scenario {
 public:
  Scenario(sim::Board& board, Checker& checker, std::uint32_t seed, Cycle end)
      : board_(board), checker_(checker), rng_(seed), end_(end) {}

  void start() {
    board_.scheduler().at(kQuietStart, [this] { second(); });
  }

 private:
  double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
  Cycle cycles(Cycle lo, Cycle hi) { return std::uniform_int_distribution<Cycle>(lo, hi)(rng_); }
  bool chance(double p) { return uniform(0.0, 1.0) < p; }

  void second() {
    const Cycle now = board_.now();
    if (now + sim::seconds(5) >= end_) return;  // the last seconds quiet: the faults' screens recover
    if (chance(0.6)) press(now + cycles(0, sim::ms(999)));
    if (chance(0.1)) {
      // A step clears the profile's history; a ramp adds to it until the next step.
      const double to = uniform(-20.0, 60.0);
      if (chance(0.5)) {
        board_.sensor().set_celsius(to);
      } else {
        board_.sensor().ramp_to(to, now, cycles(sim::seconds(1), sim::seconds(30)));
      }
    }
    if (chance(0.03)) board_.sensor().set_noise(chance(0.5) ? 0.0 : uniform(0.1, 3.0));
    if (chance(0.04)) {
      // Counted as a fault when a conversion hangs (on the start screen none is made).
      board_.adc_timeout(now + cycles(0, sim::ms(999)), chance(0.8) ? 1 : 2);
    }
    if (chance(0.08)) {
      const Cycle from = now + cycles(0, sim::ms(999));
      const Cycle span = chance(0.5) ? cycles(sim::us(50), sim::ms(5)) : cycles(sim::ms(5), sim::ms(900));
      board_.display_nack(from, span);
      checker_.fault_window(from, from + span);
    }
    if (chance(0.06)) {
      const Cycle from = now + cycles(0, sim::ms(999));
      const Cycle span = chance(0.5) ? cycles(sim::us(5), sim::ms(2)) : cycles(sim::ms(2), sim::ms(60));
      board_.sda_low(from, span);
      checker_.fault_window(from, from + span);
    }
    board_.scheduler().at(now + sim::seconds(1), [this] { second(); });
  }

  void press(Cycle at) {
    // Mostly one button, now and then two or three together.
    int mask = 1 << (rng_() % sim::kButtonCount);
    if (chance(0.2)) mask |= 1 << (rng_() % sim::kButtonCount);
    if (chance(0.05)) mask |= 1 << (rng_() % sim::kButtonCount);
    const Cycle duration = chance(0.1) ? cycles(sim::ms(5), sim::ms(45)) : cycles(sim::ms(60), sim::ms(600));
    const int bounces = chance(0.3) ? 0 : static_cast<int>(rng_() % 31);
    for (int b = 0; b < sim::kButtonCount; ++b) {
      if (!(mask & (1 << b))) continue;
      if (at < free_[b]) continue;  // still busy with an earlier press
      board_.button(kButtons[b]).press(at, duration, bounces);
      free_[b] = at + duration + sim::Button::kBounceWindow + sim::ms(1);
      checker_.press();
    }
  }

  sim::Board& board_;
  Checker& checker_;
  std::mt19937 rng_;
  Cycle end_;
  Cycle free_[sim::kButtonCount] = {};
};

void soak(std::uint32_t seed) {
  const int hours = campaign::long_hours();
  const Cycle length = hours > 0 ? static_cast<Cycle>(hours) * sim::seconds(3600) : sim::seconds(60);
  const auto r =
      campaign::run(length, {sim::EventType::kProbe}, [seed, length](sim::Board& board, sim::EventLog& out) {
        auto checker = std::make_shared<Checker>(board, out, length);
        auto scenario = std::make_shared<Scenario>(board, *checker, seed, length);
        checker->subscribe();
        scenario->start();
        // Both live as long as the board's listeners and scheduled actions that use them.
        board.log().subscribe({sim::EventType::kRunEnd}, [checker, scenario](const sim::Event&) {});
      });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  for (const auto& v : r.probes("violation")) {
    ADD_FAILURE() << "at " << sim::to_ms(v.cycle) << " ms: " << v.fields.value("what", "");
  }
  const auto summary = r.probes("soak");
  ASSERT_EQ(summary.size(), 1u);
  const auto& s = summary[0].fields;
  EXPECT_EQ(s["violations"].get<long>(), 0);
  EXPECT_GT(s["evaluations"].get<long>(), 0);
  EXPECT_GT(s["passes_measured"].get<long>(), 0);
  EXPECT_GT(s["faults"].get<long>(), 0);
  EXPECT_EQ(s["recoveries"].get<long>() + s["still_open"].get<long>(), s["faults"].get<long>())
      << "every fault recovered, but those ending in the run's last two passes";
  EXPECT_GT(s["frames_checked"].get<long>(), s["frames"].get<long>() / 2);
  // Flat: the heap's steady level in the second half of the run no higher than in the first
  // (a block of a container more at most), over a minute as over an hour.
  const auto first_half = s["heap_low_first_half"].get<std::size_t>();
  const auto second_half = s["heap_low_second_half"].get<std::size_t>();
  EXPECT_GT(first_half, 0u);
  EXPECT_LE(second_half, first_half + 8 * 1024) << s.dump();

  campaign::Figures figures("soak seed " + std::to_string(seed));
  figures.cases = s["frames_checked"].get<long>() + s["evaluations"].get<long>();
  figures.faults = s["faults"].get<long>();
  figures.recoveries = s["recoveries"].get<long>();
  figures.longest_recovery_ms = s["longest_recovery_ms"].get<double>();
  figures.notes = "simulated " + std::to_string(length / sim::seconds(1)) + " s, presses " +
                  std::to_string(s["presses"].get<long>()) + ", evaluations " +
                  std::to_string(s["evaluations"].get<long>()) + ", frames checked " +
                  std::to_string(s["frames_checked"].get<long>()) + ", frames hit by faults " +
                  std::to_string(s["frames_hit_by_faults"].get<long>()) + ", heap " + std::to_string(first_half) +
                  " then " + std::to_string(second_half) + " bytes";
  campaign::report(figures);
}

TEST(CampaignSoak, seed_1) { soak(1); }
TEST(CampaignSoak, seed_2) { soak(2); }
TEST(CampaignSoak, seed_3) { soak(3); }
TEST(CampaignSoak, seed_4) { soak(4); }

}  // namespace
