// Storm campaign: every combination of held buttons (32) on every screen and readout (4), first
// pressed cleanly and then inside bounce storms of up to 1000 edges on several buttons within
// one settling period. Each evaluation must carry out exactly the action that the pin levels at
// that moment select, by the table of campaign_expect.h, and arm the press handling again.
//
// One run per storm size walks through the 128 cases: each step sets up the held buttons for the
// state the walk is in (a step whose state has no case left moves towards one that has), reads
// the state and the pins at the evaluation's entry and the state at its exit, and reports them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "campaign_expect.h"
#include "campaign_run.h"
#include "main.h"

namespace {

using campaign::ButtonState;
using campaign::Cycle;
using sim::ButtonId;

using campaign::kButtons;
using campaign::kTim1Update;

// A step: its edges from `t0` on, the evaluation 51 ms after the first, the held buttons let go
// (without bounce, so no rising edge) at 60 ms, the next step at 65 ms.
constexpr Cycle kStormSpan = sim::ms(46);  // the last action starts by then; its bounce ends 3 ms later
constexpr Cycle kReleaseAt = sim::ms(60);
constexpr Cycle kStepEvery = sim::ms(65);
constexpr Cycle kActionGap = sim::Button::kBounceWindow + sim::us(200);
constexpr Cycle kFirstStep = sim::ms(400);  // after the start-up, in the first start screen's pause
constexpr int kMaxSteps = 200;

int held_mask(sim::Board& board) {
  int mask = 0;
  for (int b = 0; b < sim::kButtonCount; ++b) {
    const sim::ButtonPin pin = sim::button_pin(kButtons[b]);
    if (board.gpio(pin.port).input(pin.pin)) mask |= 1 << b;
  }
  return mask;
}

ButtonState firmware_state() { return ButtonState{static_cast<int>(current_screen), static_cast<int>(display_mode)}; }

std::uint32_t bits_of(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The walk: the next combination to try from the state the table says we are in.
class Walk {
 public:
  bool done() const { return remaining_ == 0; }

  // An untested combination of this state, else the first step of the shortest way (by the
  // table) to a state that has one.
  int next(const ButtonState& s) const {
    const int v = campaign::visible(s);
    for (int c = 0; c < campaign::kCombinations; ++c) {
      if (!tested_[v][c]) return c;
    }
    // Breadth first over the six states (screen x readout, the readout kept on the start screen).
    std::array<int, 6> first{};
    first.fill(-1);
    std::deque<ButtonState> queue{s};
    std::array<bool, 6> seen{};
    seen[index(s)] = true;
    while (!queue.empty()) {
      const ButtonState at = queue.front();
      queue.pop_front();
      for (int c = 0; c < campaign::kCombinations; ++c) {
        const ButtonState to = campaign::after(at, campaign::action_of(at, c));
        if (seen[index(to)]) continue;
        seen[index(to)] = true;
        first[index(to)] = at == s ? c : first[index(at)];
        if (has_untested(to)) return first[index(to)];
        queue.push_back(to);
      }
    }
    return 0;
  }
  void tested(const ButtonState& s, int c) {
    bool& t = tested_[campaign::visible(s)][c];
    if (!t) --remaining_;
    t = true;
  }

 private:
  static int index(const ButtonState& s) { return s.screen * 3 + s.readout; }
  bool has_untested(const ButtonState& s) const {
    const int v = campaign::visible(s);
    for (bool t : tested_[v]) {
      if (!t) return true;
    }
    return false;
  }
  std::array<std::array<bool, campaign::kCombinations>, 4> tested_{};
  int remaining_ = 4 * campaign::kCombinations;
};

// One step's buttons: the held ones end pressed, the others of the storm end released. With
// `edges` 0 the held buttons are simply pressed (and for no held button one is tapped for 10 ms,
// released before the evaluation); otherwise every button of the storm presses and lets go
// with bounces, one action every 3.2 ms, until about `edges` edges are planned (never more).
// Returns the number of edges before the evaluation.
int plan_step(sim::Board& board, std::mt19937& rng, Cycle t0, int held, int edges) {
  if (edges == 0) {
    if (held == 0) {
      board.button(kButtons[rng() % sim::kButtonCount]).press(t0, sim::ms(10));
      return 2;
    }
    for (int b = 0; b < sim::kButtonCount; ++b) {
      if (held & (1 << b)) board.button(kButtons[b]).press(t0, kReleaseAt);
    }
    return __builtin_popcount(static_cast<unsigned>(held));  // their let-go follows the evaluation
  }
  // The storm's buttons: the held ones and at least one more (all five when all are held).
  constexpr int kAll = (1 << sim::kButtonCount) - 1;
  int storm = held;
  while (storm != kAll && (__builtin_popcount(static_cast<unsigned>(storm)) < 2 || storm == held)) {
    storm |= 1 << (rng() % sim::kButtonCount);
  }
  const int members = __builtin_popcount(static_cast<unsigned>(storm));
  // Actions per button: alternately press and let go, the last a press for a held button (an
  // odd count) and a let-go for the others (even). Big storms use more of the span.
  const int max_actions = static_cast<int>(kStormSpan / kActionGap);
  std::vector<int> actions(sim::kButtonCount, 0);
  int total_actions = 0;
  for (int b = 0; b < sim::kButtonCount; ++b) {
    if (!(storm & (1 << b))) continue;
    const int parity = (held & (1 << b)) != 0 ? 1 : 0;
    int n = std::clamp(edges / (members * 50), 1, max_actions);
    if (n % 2 != parity) n = n + 1 <= max_actions ? n + 1 : n - 1;
    actions[b] = n;
    total_actions += n;
  }
  // Bounces share out the rest of the edges: each action is 1 + 2 x bounces edges.
  const int spare = std::max(0, edges - total_actions);
  const int per_action = std::min(sim::Button::kMaxBounces, spare / (2 * total_actions));
  int extra = std::max(0, spare / 2 - per_action * total_actions);
  int planned = 0;
  bool first = true;
  for (int b = 0; b < sim::kButtonCount; ++b) {
    if (actions[b] == 0) continue;
    sim::Button& button = board.button(kButtons[b]);
    // The first button's first press at t0 starts the period; the others within 2 ms.
    Cycle at = t0 + (first ? 0 : 1 + rng() % sim::ms(2));
    first = false;
    for (int k = 0; k < actions[b]; ++k) {
      int bounces = per_action;
      if (extra > 0 && bounces < sim::Button::kMaxBounces) {
        const int more = std::min(extra, sim::Button::kMaxBounces - bounces);
        bounces += more;
        extra -= more;
      }
      if (k % 2 == 0) {
        button.hold(at, bounces);
      } else {
        button.release(at, bounces);
      }
      planned += 1 + 2 * bounces;
      at += kActionGap;
    }
    if (held & (1 << b)) button.release(t0 + kReleaseAt);
  }
  return planned;
}

sim::RunResult walk(int edges, std::uint32_t seed) {
  const Cycle end = kFirstStep + static_cast<Cycle>(kMaxSteps) * kStepEvery;
  return campaign::run(end, {sim::EventType::kProbe}, [edges, seed](sim::Board& board, sim::EventLog& out) {
    // 21.7 degrees Celsius, so that a calibration has a temperature to take once measured.
    board.sensor().set_celsius(21.7);
    struct Live {
      std::mt19937 rng{0};  // NOLINT(cert-msc51-cpp): seeded below with the case's seed
      Walk walk;
      ButtonState expected;  // by the table
      int steps = 0;
      int held = 0;
      int planned = 0;
      Cycle t0 = 0;
      int pin_edges = 0;
      int timer_starts = 0;
      int evaluations = 0;
      nlohmann::json entry;
    };
    auto live = std::make_shared<Live>();
    live->rng.seed(seed);
    auto step = std::make_shared<std::function<void(Cycle)>>();
    *step = [&board, live, edges](Cycle t0) {
      Live& l = *live;
      l.held = l.walk.next(l.expected);
      l.t0 = t0;
      l.pin_edges = l.timer_starts = l.evaluations = 0;
      l.planned = plan_step(board, l.rng, t0, l.held, edges);
    };
    board.log().subscribe({sim::EventType::kPin}, [live](const sim::Event& e) {
      const auto& p = *e.as<sim::PinEvent>();
      if (e.cycle < live->t0) return;  // the let-go of the step before
      for (ButtonId b : kButtons) {
        const sim::ButtonPin pin = sim::button_pin(b);
        if (pin.port == p.port && pin.pin == p.pin) ++live->pin_edges;
      }
    });
    board.log().subscribe({sim::EventType::kTim}, [live](const sim::Event& e) {
      if (e.as<sim::TimEvent>()->what == "start") ++live->timer_starts;
    });
    board.log().subscribe({sim::EventType::kIrq}, [&board, &out, live, step](const sim::Event& e) {
      const auto& irq = *e.as<sim::IrqEvent>();
      if (irq.name != kTim1Update) return;
      Live& l = *live;
      if (irq.enter) {
        ++l.evaluations;
        const ButtonState s = firmware_state();
        l.entry = {{"screen", s.screen},
                   {"readout", s.readout},
                   {"offset", bits_of(temperature_correction)},
                   {"temperature", bits_of(temperature_calculated)},
                   {"pins", held_mask(board)},
                   {"planned", l.held},
                   {"edges", l.pin_edges},
                   {"planned_edges", l.planned},
                   {"starts", l.timer_starts},
                   {"evaluations", l.evaluations},
                   {"since_t0", e.cycle - l.t0}};
        return;
      }
      const ButtonState s = firmware_state();
      nlohmann::json fields = l.entry;
      fields["after_screen"] = s.screen;
      fields["after_readout"] = s.readout;
      fields["after_offset"] = bits_of(temperature_correction);
      fields["armed"] = static_cast<bool>(button_state);
      out.probe(e.cycle, "evaluation", fields);
      // The walk goes on from the table's state, so that coverage follows the rules, not the
      // firmware; the parent checks each step against the state the firmware really had.
      l.walk.tested(l.expected, l.held);
      l.expected = campaign::after(l.expected, campaign::action_of(l.expected, l.held));
      ++l.steps;
      if (!l.walk.done() && l.steps < kMaxSteps) (*step)(l.t0 + kStepEvery);
    });
    (*step)(kFirstStep);
  });
}

void check_walk(int edges, std::uint32_t seed, const char* name) {
  const auto r = walk(edges, seed);
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto evaluations = r.probes("evaluation");
  std::array<std::array<bool, campaign::kCombinations>, 4> covered{};
  long edges_seen = 0;
  int most_edges = 0;
  for (std::size_t i = 0; i < evaluations.size(); ++i) {
    const auto& f = evaluations[i].fields;
    SCOPED_TRACE("step " + std::to_string(i) + ": " + f.dump());
    const ButtonState before{f["screen"].get<int>(), f["readout"].get<int>()};
    const int held = f["planned"].get<int>();
    // One period, started by the step's first edge and evaluated on the levels it planned; every
    // other edge of the storm ignored.
    EXPECT_EQ(f["pins"].get<int>(), held) << "the pins at the evaluation";
    EXPECT_EQ(f["starts"].get<int>(), 1) << "timer starts in the step";
    EXPECT_EQ(f["evaluations"].get<int>(), 1) << "evaluations in the step";
    EXPECT_EQ(f["edges"].get<int>(), f["planned_edges"].get<int>()) << "edges on the button pins";
    EXPECT_GE(f["since_t0"].get<Cycle>(), sim::ms(51) - sim::us(100));
    EXPECT_LE(f["since_t0"].get<Cycle>(), sim::ms(51) + sim::us(10));
    EXPECT_TRUE(f["armed"].get<bool>()) << "the press handling armed again";
    edges_seen += f["edges"].get<int>();
    most_edges = std::max(most_edges, f["edges"].get<int>());

    const campaign::Action action = campaign::action_of(before, held);
    const ButtonState expected = campaign::after(before, action);
    EXPECT_EQ(f["after_screen"].get<int>(), expected.screen) << campaign::kActions[held].held;
    EXPECT_EQ(f["after_readout"].get<int>(), expected.readout) << campaign::kActions[held].held;
    std::uint32_t offset = f["offset"].get<std::uint32_t>();
    if (action == campaign::Action::kCalibration && before.readout == 0) {
      float temperature;
      const std::uint32_t t = f["temperature"].get<std::uint32_t>();
      std::memcpy(&temperature, &t, sizeof temperature);
      offset = bits_of(0.0f - temperature);
    } else if (action == campaign::Action::kCalibration && before.readout == 1) {
      offset = bits_of(0.0f);
    }
    EXPECT_EQ(f["after_offset"].get<std::uint32_t>(), offset) << "the offset";
    covered[static_cast<std::size_t>(campaign::visible(before))][static_cast<std::size_t>(held)] = true;
  }
  int missing = 0;
  for (int v = 0; v < 4; ++v) {
    for (int c = 0; c < campaign::kCombinations; ++c) {
      if (!covered[v][c]) {
        ++missing;
        ADD_FAILURE() << "not covered: " << campaign::kActions[c].held << " on "
                      << (v == 0   ? "the start screen"
                          : v == 1 ? "Temp:"
                          : v == 2 ? "Diff:"
                                   : "ADC:");
      }
    }
  }
  campaign::Figures figures(name);
  figures.cases = static_cast<long>(evaluations.size());
  figures.notes = "button edges " + std::to_string(edges_seen) + ", most in one period " + std::to_string(most_edges) +
                  ", cases not covered " + std::to_string(missing);
  campaign::report(figures);
}

TEST(CampaignStorms, every_held_combination_on_every_screen_and_readout_gives_the_action_of_the_table) {
  check_walk(0, 1, "storms clean presses");
}

TEST(CampaignStorms, storms_of_10_edges_give_the_action_of_the_levels_at_the_evaluation) {
  check_walk(10, 2, "storms 10 edges");
}

TEST(CampaignStorms, storms_of_100_edges_give_the_action_of_the_levels_at_the_evaluation) {
  check_walk(100, 3, "storms 100 edges");
}

TEST(CampaignStorms, storms_of_1000_edges_give_the_action_of_the_levels_at_the_evaluation) {
  check_walk(1000, 4, "storms 1000 edges");
}

}  // namespace
