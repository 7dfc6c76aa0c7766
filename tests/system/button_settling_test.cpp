// The settling period of the buttons on the whole firmware: when an edge is acted on, what the
// pins decide, and which edges leave no trace.
#include <gtest/gtest.h>

#include <memory>

#include "firmware_run.h"
#include "main.h"
#include "firmware_scenario.h"

namespace {

using namespace fwtest;

// Count 2048 reads 25.011 degrees Celsius, "25.0" with one decimal (the thermistor table).
const std::string kTemp25 = screen("Temp:", "25.0", "celsius");

void sensor_at_2048(sim::Board& board) { board.sensor().set_count(2048); }

// A "sample" event with `current_screen` at each entry into and exit from the TIM1 handler.
void sample_screen_around_evaluations(sim::Board& board) {
  board.log().subscribe({sim::EventType::kIrq}, [&board](const sim::Event& e) {
    const auto& irq = *e.as<sim::IrqEvent>();
    if (irq.name != kTim1Update) return;
    board.log().probe(e.cycle, "sample",
                      {{"phase", irq.enter ? "enter" : "exit"},
                       {"current_screen", static_cast<int>(fw::global(current_screen, "current_screen"))}});
  });
}

// The first screen after `cycle`.
std::string first_screen_after(const sim::RunResult& r, Cycle cycle) {
  for (const auto& f : fw::frames(r)) {
    if (f.cycle > cycle) return fw::describe(f);
  }
  return "(no frame)";
}

TEST(Settling, btn1_acts_one_full_settling_period_after_the_timer_start_and_the_next_pass_shows_the_temperature) {
  const Cycle edge = sim::ms(400);  // in the pause after the first start screen
  const auto r = fw::run(until_frame(2), [](sim::Board& board) {
    sensor_at_2048(board);
    sample_screen_around_evaluations(board);
    board.button(ButtonId::BTN1).press(edge, sim::ms(100));
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;

  // The edge enters the press hook at once and starts the timer: the first start after reset.
  const auto exti = entries(r, kExti9_5);
  ASSERT_EQ(exti.size(), 1u);
  EXPECT_TRUE(entered_for(exti[0], edge));
  const auto starts = timer(r, "start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_GT(starts[0], edge);
  EXPECT_LT(starts[0], edge + sim::us(5) + image_share(kImagePressHook));

  // One full period later, to the cycle, the evaluation changes the screen.
  const auto updates = timer(r, "update");  // the first is the forced update of the set-up
  const auto evaluations = entries(r, kTim1Update);
  ASSERT_EQ(updates.size(), 2u);
  ASSERT_EQ(evaluations.size(), 1u);
  EXPECT_EQ(updates[1] - starts[0], kSettlingCycles);
  EXPECT_TRUE(entered_for(evaluations[0], updates[1]));
  const auto samples = fwtest::samples(r);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0].cycle, evaluations[0]);
  EXPECT_EQ(samples[0].fields["current_screen"], SCRN_Start);
  EXPECT_EQ(samples[1].fields["current_screen"], SCRN_ADC);
  EXPECT_EQ(timer(r, "stop").size(), 1u);

  // Until then only start screens; the next pass measures and shows the temperature.
  const auto frames = fw::frames(r);
  for (std::size_t k = 1; k < frames.size() && frames[k].cycle < evaluations[0]; ++k) {
    EXPECT_EQ(fw::describe(frames[k]), kStartScreen) << "frame " << k;
  }
  const auto conversions = events(r, sim::EventType::kAdc);
  ASSERT_EQ(conversions.size(), 16u);
  EXPECT_GT(conversions[0].cycle, evaluations[0]);
  EXPECT_EQ(first_screen_after(r, evaluations[0]), kTemp25);

  // The press and its evaluation fell in the pause after the first start screen, which kept its
  // full length.
  const auto t = transfers(r);
  ASSERT_GE(t.size(), 3u);
  EXPECT_LT(t[1].end, edge);
  EXPECT_GT(t[2].begin, evaluations[0]);
  EXPECT_GE(t[2].begin - t[1].end, sim::ms(500));
}

TEST(Settling, release_before_the_evaluation_has_no_effect_and_the_handling_arms_again) {
  const auto r = fw::run(until_frame(3), [](sim::Board& board) {
    sensor_at_2048(board);
    board.button(ButtonId::BTN1).press(sim::ms(400), sim::ms(30));    // released 21 ms early
    board.button(ButtonId::BTN1).press(sim::ms(1000), sim::ms(100));  // in the next pause
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto shown = screens(r);
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[2], kStartScreen) << "the released press changed the screen";
  EXPECT_EQ(shown[3], kTemp25) << "the handling did not arm again";

  // The early release still ends its period: one evaluation per start, the timer stopped.
  const auto starts = timer(r, "start");
  const auto updates = timer(r, "update");  // the first is the forced update of the set-up
  const auto stops = timer(r, "stop");
  const auto evaluations = entries(r, kTim1Update);
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(evaluations.size(), 2u);
  ASSERT_EQ(stops.size(), 2u);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[1] - starts[0], kSettlingCycles);
  EXPECT_TRUE(entered_for(evaluations[0], updates[1]));
  // Stopping keeps the prescaler's count: the second period is short by the time from the first
  // period's update to its stop (the run time of the evaluation), and by nothing else.
  EXPECT_EQ(updates[2] - starts[1], kSettlingCycles - (stops[0] - updates[1]));
  EXPECT_TRUE(entered_for(evaluations[1], updates[2]));
  EXPECT_LT(stops[0] - updates[1], sim::us(10) + image_share(kImageEvaluation));
}

TEST(Settling, bouncing_and_other_edges_during_a_settling_period_leave_no_trace) {
  const auto r = fw::run(until_frame(3), [](sim::Board& board) {
    sensor_at_2048(board);
    auto& btn1 = board.button(ButtonId::BTN1);
    btn1.hold(sim::ms(400), /*bounces=*/10);
    btn1.release(sim::ms(600));
    // BTN4 pressed during BTN1's period and still held after its evaluation: were its edge kept
    // for later, a second evaluation would step the readout to "Diff:".
    auto& btn4 = board.button(ButtonId::BTN4);
    btn4.hold(sim::ms(420), /*bounces=*/5);
    btn4.release(sim::ms(700));
    // In the next pause: the handling is armed again.
    btn4.press(sim::ms(1000), sim::ms(100));
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto starts = timer(r, "start");
  ASSERT_EQ(starts.size(), 2u);
  const Cycle period_end = starts[0] + kSettlingCycles;
  // The bounces and BTN4 reached the press hook during the period ...
  EXPECT_GE(entries(r, kExti9_5, starts[0], period_end).size(), 2u);
  EXPECT_GE(entries(r, kExti15_10, starts[0], period_end).size(), 1u);
  // ... and left one evaluation, which only BTN1 decided.
  EXPECT_EQ(entries(r, kTim1Update, 0, starts[1]).size(), 1u);
  const auto shown = screens(r);
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[2], kTemp25);
  EXPECT_EQ(shown[3], screen("Diff:", "0.0", "celsius"));
}

TEST(Settling, holding_a_button_gives_one_action) {
  const auto r = fw::run(until_frame(4), [](sim::Board& board) {
    sensor_at_2048(board);
    board.button(ButtonId::BTN1).hold(sim::ms(400));
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto shown = screens(r);
  ASSERT_GE(shown.size(), 5u);
  for (std::size_t k = 2; k < shown.size(); ++k) EXPECT_EQ(shown[k], kTemp25) << "frame " << k;
  EXPECT_EQ(timer(r, "start").size(), 1u);
  EXPECT_EQ(entries(r, kTim1Update).size(), 1u);
}

// Calls `step` at every cycle from the next on, until it returns true or `end` is reached.
void each_cycle(sim::Board& board, Cycle end, const std::shared_ptr<std::function<bool()>>& step) {
  board.scheduler().after(1, [&board, end, step] {
    if (!(*step)() && board.now() < end) each_cycle(board, end, step);
  });
}

// The button lines are live from MX_GPIO_Init, the timer is set up only by MX_TIM1_Init: an
// edge in between must not disarm the handling.
TEST(Settling, a_button_edge_during_set_up_never_disarms_the_handling) {
  const auto r = fw::run(until_frame(2), [](sim::Board& board) {
    sensor_at_2048(board);
    auto pressed1 = std::make_shared<bool>(false);
    each_cycle(board, sim::ms(1), std::make_shared<std::function<bool()>>([&board, pressed1] {
                 auto& nvic = board.soc().nvic();
                 // The moment each button line is enabled, a press on it: the edge reaches the press hook
                 // before the timer is configured.
                 if (!*pressed1 && nvic.is_enabled_irq(kExti9_5Irq)) {
                   *pressed1 = true;
                   board.button(ButtonId::BTN1).hold(board.now());
                   board.button(ButtonId::BTN1).release(sim::ms(100));
                   board.button(ButtonId::BTN1).press(sim::ms(400), sim::ms(100));  // a later press
                 }
                 if (nvic.is_enabled_irq(kExti15_10Irq)) {
                   board.button(ButtonId::BTN5).hold(board.now());
                   board.button(ButtonId::BTN5).release(sim::ms(100));
                   return true;
                 }
                 return false;
               }));
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto updates = timer(r, "update");
  ASSERT_FALSE(updates.empty());
  const Cycle timer_set_up = updates[0];  // the forced update of HAL_TIM_Base_Init
  const auto early1 = entries(r, kExti9_5, 0, timer_set_up);
  const auto early5 = entries(r, kExti15_10, 0, timer_set_up);
  EXPECT_EQ(early1.size(), 1u) << "the BTN1 edge did not arrive before the timer set-up";
  EXPECT_EQ(early5.size(), 1u) << "the BTN5 edge did not arrive before the timer set-up";

  // The early edges started nothing; the later press runs a full period and acts.
  const auto starts = timer(r, "start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_GE(starts[0], sim::ms(400));
  const auto evaluations = entries(r, kTim1Update);
  ASSERT_EQ(updates.size(), 2u);
  ASSERT_EQ(evaluations.size(), 1u);
  EXPECT_EQ(updates[1] - starts[0], kSettlingCycles);
  EXPECT_TRUE(entered_for(evaluations[0], updates[1]));
  EXPECT_EQ(first_screen_after(r, evaluations[0]), kTemp25);
}

}  // namespace
