/*
 * Turns a run's recorded events into values a test can compare, and scripts button presses against
 * the frames the board draws. The queries walk the event list once, in recorded order, and leave
 * the run unchanged. A scenario goes through run_steps, which schedules each press from a frame
 * listener, and its result then goes to expect_steps, which pairs steps with frames by position.
 * Both rely on the same numbering: frame 0 is the cleared display, frame 1 the start screen, and
 * step k shows on frame k + 1.
 */
#include "firmware_scenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Sim/cpu/image/thumb/timing.h"

namespace fwtest {

namespace {

const char* name_of(ButtonId id) { return sim::button_pin(id).name; }

std::string names_of(const std::vector<ButtonId>& buttons) {
  std::string out;
  for (ButtonId b : buttons) out += (out.empty() ? "" : "+") + std::string(name_of(b));
  return out;
}

}  // namespace

Cycle image_boundary() {
  if (!on_image()) return 0;
  namespace thumb = sim::thumb;
  const unsigned vdiv = thumb::timing(0xEE87, 0x7A86).cycles;       // vdiv.f32 s14, s15, s12
  const unsigned pop = thumb::timing(0xE8BD, 0x8FF8).cycles;        // pop.w {r3-r11, pc}
  const thumb::Timing computed = thumb::timing(0x4770, 0);          // bx lr
  const unsigned refill = thumb::refill_cycles(computed, 2, 4, 0);  // to a 32-bit one off a word
  return std::max(vdiv, pop) + refill;
}

::testing::AssertionResult entered_for(Cycle entry, Cycle event) {
  // The order test comes first so that the subtraction never runs with an entry before its event.
  // On the host core the bound is 0, so only equality passes.
  if (entry >= event && entry - event <= image_boundary()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "entered at " << entry << " for the event at " << event << ": "
                                       << (entry < event ? "before it" : "later than the first boundary after it")
                                       << " (at most " << image_boundary() << " cycles after)";
}

std::vector<sim::RecordedEvent> events(const sim::RunResult& run, sim::EventType type, Cycle from, Cycle to) {
  std::vector<sim::RecordedEvent> out;
  for (const auto& e : run.events) {
    if (e.type == type && e.cycle >= from && e.cycle < to) out.push_back(e);
  }
  return out;
}

std::vector<sim::RecordedEvent> samples(const sim::RunResult& run) { return run.probes("sample"); }

std::vector<Cycle> entries(const sim::RunResult& run, std::string_view handler, Cycle from, Cycle to) {
  std::vector<Cycle> out;
  for (const auto& e : run.events) {
    if (e.type != sim::EventType::kIrq || e.cycle < from || e.cycle >= to) continue;
    if (e.fields.value("phase", "") == "enter" && e.fields.value("name", "") == handler) out.push_back(e.cycle);
  }
  return out;
}

std::vector<Cycle> timer(const sim::RunResult& run, std::string_view what) {
  std::vector<Cycle> out;
  for (const auto& e : run.events) {
    if (e.type == sim::EventType::kTim && e.fields.value("what", "") == what) out.push_back(e.cycle);
  }
  return out;
}

std::string screen(const std::string& line1, const std::string& line2, const std::string& unit) {
  fw::Frame f;
  // Expected text goes through the same fw::describe as recorded frames, so a change of format
  // cannot make the two disagree.
  f.readable = true;
  f.line1 = line1;
  f.line2 = line2;
  f.unit = unit;
  return fw::describe(f);
}

std::vector<std::string> screens(const sim::RunResult& run) {
  std::vector<std::string> out;
  for (const auto& f : fw::frames(run)) out.push_back(fw::describe(f));
  return out;
}

std::vector<Transfer> transfers(const sim::RunResult& run) {
  std::vector<Transfer> out;
  Transfer current;
  for (const auto& e : run.events) {
    if (e.type == sim::EventType::kI2c) {
      // Only the first transaction since the last frame sets begin. Half an SCL period, 80 cycles
      // at 16 MHz, is taken off to reach the beginning of the start condition.
      if (current.transactions == 0) current.begin = e.fields.at("start").get<Cycle>() - kStartCondition;
      current.transactions += 1;
      // The 1 is the address byte: a command transaction with 2 recorded bytes counts 3 on the
      // wire.
      current.wire_bytes += 1 + static_cast<int>(e.fields.at("bytes").size());
      current.all_to_display = current.all_to_display && e.fields.at("addr") == 0x3C && e.fields.at("ack") == true;
    } else if (e.type == sim::EventType::kFrame) {
      current.end = e.cycle;
      // A transfer is stored only when its frame event arrives, so transactions after the last
      // frame are dropped.
      out.push_back(current);
      current = Transfer{};
    }
  }
  return out;
}

void on_frame(sim::Board& board, std::function<void(int frame)> action) {
  // Copies of the listener share this one counter; it counts from the subscription, so subscribe
  // before the first frame to keep the numbering.
  auto count = std::make_shared<int>(0);
  board.log().subscribe({sim::EventType::kFrame},
                        [count, action = std::move(action)](const sim::Event&) { action((*count)++); });
}

void press(sim::Board& board, const std::vector<ButtonId>& buttons, Cycle at, Cycle duration) {
  for (ButtonId b : buttons) board.button(b).press(at, duration);
}

sim::RunResult run_steps(const std::vector<Step>& steps, const std::function<void(sim::Board&)>& setup) {
  return fw::run(until_frame(static_cast<int>(steps.size()) + 1), [&steps, &setup](sim::Board& board) {
    if (setup) setup(board);
    on_frame(board, [&board, &steps](int frame) {
      if (frame < 1 || frame > static_cast<int>(steps.size())) return;
      // The settling period is about 51 ms, so the evaluation comes some 101 ms after the frame,
      // while the buttons are still held (until 150 ms).
      press(board, steps[static_cast<std::size_t>(frame - 1)].held, board.now() + sim::ms(50), sim::ms(100));
    });
  });
}

void expect_steps(const sim::RunResult& run, const std::vector<Step>& steps) {
  ASSERT_TRUE(run.ok()) << run.outcome << ": " << run.failure;
  const auto shown = screens(run);
  // Two steps need four frames: cleared, start screen and one per step. This also keeps the
  // indexing below in range.
  ASSERT_GE(shown.size(), steps.size() + 2) << "too few frames";
  EXPECT_EQ(shown[1], kStartScreen);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    EXPECT_EQ(shown[k + 2], steps[k].shows) << "after step " << k + 1 << " (" << names_of(steps[k].held) << ")";
  }
  EXPECT_EQ(entries(run, kTim1Update).size(), steps.size()) << "one evaluation per step";
}

}  // namespace fwtest
