// Helpers of the whole-firmware scenarios: the board's timing figures worked out by hand, queries
// on the event stream, and actions timed by the main loop's own passes (run in the child, from a
// listener), so that a press lands in a pass's pause whatever the exact pass length.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "firmware_run.h"

namespace fwtest {

using sim::ButtonId;
using sim::Cycle;

// --- Figures of the design, worked out by hand ----------------------------------------------

// Settling timer: prescaler 16000 and auto-reload 50 at the 16 MHz timer clock, so the counter
// advances every 16001 clocks and passes 51 values per period.
inline constexpr Cycle kSettlingCycles = (50 + 1) * (16000 + 1);
static_assert(kSettlingCycles == 816'051);

// One frame on the bus at 100 kHz: per page three command transactions of 3 bytes (address,
// control, command) and one data transaction of 130 bytes (address, control, 128 display bytes);
// each byte takes 9 SCL periods (8 bits and the acknowledge), each transaction half an SCL period
// for its start condition and half for its stop condition.
inline constexpr Cycle kSclPeriod = sim::us(10);
inline constexpr Cycle kStartCondition = kSclPeriod / 2;
inline constexpr int kTransactionsPerFrame = 8 * 4;
inline constexpr int kBytesPerFrame = 8 * (3 * 3 + 130);
static_assert(kBytesPerFrame == 1112);
inline constexpr Cycle kFrameWireCycles =
    static_cast<Cycle>(kBytesPerFrame) * 9 * kSclPeriod + kTransactionsPerFrame * kSclPeriod;
static_assert(kFrameWireCycles == 1'606'400);  // 100.4 ms
// What the I2C driver may add to a frame between the bus phases with its register accesses
// (2 cycles each): at most 2 us per transaction.
inline constexpr Cycle kDriverSlackPerFrame = kTransactionsPerFrame * sim::us(2);

// On the image core the instructions take time (docs/timing.md), on the host core none. Where a
// test bounds a time from above, it adds the image's share from here: measured on the image core,
// bounded with a margin that still tells a missed tick or a lost frame apart. On the host core every share is 0,
// so the host's figures stay exact.
inline bool on_image() { return fw::core() == fw::Core::kImage; }
inline Cycle image_share(Cycle bound) { return on_image() ? bound : 0; }
// The I2C driver's instructions between the bus phases of one frame: measured 7,973 cycles (about
// 250 per transaction) at one cycle per instruction, about 2,300 more with the Cortex-M4's timing.
inline constexpr Cycle kImageDriverPerFrame = kTransactionsPerFrame * 400;
// A main-loop pass's instructions away from the bus (drawing the frame, measuring): measured
// 97,624 cycles (6.1 ms) on a start-screen pass at one cycle per instruction, 9 ms with the
// Cortex-M4's timing (docs/timing.md), somewhat more with the 16 conversions.
inline constexpr Cycle kImagePass = sim::ms(11);
// The press hook's instructions from its entry to the timer's start: measured 61 cycles at one
// cycle per instruction, 83 with the Cortex-M4's timing.
inline constexpr Cycle kImagePressHook = sim::us(5);
// The settling evaluation's instructions from the timer's update to its stop: measured 195 cycles.
inline constexpr Cycle kImageEvaluation = sim::us(20);
// The pause's polling of the tick on the image core: a pass begins within this of a tick.
inline constexpr Cycle kImageTickPolling = 32;

// An interrupt is entered at its event's cycle on the host core, and on the image core at the first
// instruction boundary at or after it: the instruction under way completes first, then the tail the
// next one's start adds (a load's second cycle or a refill). The bound, by the timing table: the
// firmware's longest instructions (a VDIV, a POP of ten registers with PC) and the longest refill.
Cycle image_boundary();
// Whether `entry` is an entry into the handler of the event at `event` (exactly, on the host core).
::testing::AssertionResult entered_for(Cycle entry, Cycle event);

// HAL_Delay(n) waits at least n ms and, counting one tick more, at most n + 1 ms.
inline constexpr Cycle kTick = sim::ms(1);

// Handler names as the vector table gives them.
inline constexpr std::string_view kSysTick = "SysTick_Handler";
inline constexpr std::string_view kHardFault = "HardFault_Handler";
inline constexpr std::string_view kExti9_5 = "EXTI9_5_IRQHandler";      // BTN1
inline constexpr std::string_view kExti15_10 = "EXTI15_10_IRQHandler";  // BTN2 ... BTN5
inline constexpr std::string_view kTim1Update = "TIM1_UP_TIM10_IRQHandler";

// The EXTI15_10 line in the NVIC (device interrupt 40); EXTI9_5 is 23.
inline constexpr int kExti15_10Irq = 40;
inline constexpr int kExti9_5Irq = 23;

// The first start screen completes about 310 ms after power-on (display set-up with its 100 ms
// wait, the cleared frame, the start frame), and every later pass of the main loop lasts about
// 601 ms (the start-screen timing test pins this down). On the image core the instructions take
// time as well: the first start screen completes about 320 ms after power-on and a pass lasts
// about 610 ms (see kImagePass). Budget that comfortably covers frame n.
inline Cycle until_frame(int n) {
  if (fw::core() == fw::Core::kImage) return sim::ms(340) + static_cast<Cycle>(n - 1) * sim::ms(613);
  return sim::ms(320) + static_cast<Cycle>(n - 1) * sim::ms(602);
}

// --- The event stream ------------------------------------------------------------------------

inline constexpr Cycle kForever = std::numeric_limits<Cycle>::max();

// Entries into one handler, by name, within [from, to).
std::vector<Cycle> entries(const sim::RunResult& run, std::string_view handler, Cycle from = 0, Cycle to = kForever);
// Cycles of the "tim" events of one kind ("start", "stop", "update").
std::vector<Cycle> timer(const sim::RunResult& run, std::string_view what);
// Events of one type within [from, to).
std::vector<sim::RecordedEvent> events(const sim::RunResult& run, sim::EventType type, Cycle from = 0,
                                       Cycle to = kForever);
// The test's own "sample" probes, in time order.
std::vector<sim::RecordedEvent> samples(const sim::RunResult& run);

// A screen as fw::describe writes it: "\"Temp:\" / \"25.0\" / celsius".
std::string screen(const std::string& line1, const std::string& line2, const std::string& unit);
inline const std::string kStartScreen = screen("Start", "screen", "none");
std::vector<std::string> screens(const sim::RunResult& run);

// The bus side of one frame: the transactions since the frame before.
struct Transfer {
  Cycle begin = 0;  // the first start condition begins
  Cycle end = 0;    // the last stop condition completes (the frame event)
  int transactions = 0;
  int wire_bytes = 0;          // address bytes included
  bool all_to_display = true;  // every transaction addressed 0x3C and acknowledged
};
std::vector<Transfer> transfers(const sim::RunResult& run);

// --- Actions in the child --------------------------------------------------------------------

// Calls `action(n)` as frame n completes (0: the cleared frame of the display set-up, 1: the
// first start screen, then one per pass): the main loop is then about to begin its pause.
void on_frame(sim::Board& board, std::function<void(int frame)> action);
// Presses the buttons together at `at` and releases them `duration` later.
void press(sim::Board& board, const std::vector<ButtonId>& buttons, Cycle at, Cycle duration);

// A button script: step k's buttons are pressed together 50 ms after frame k completes (frame 1
// is the first start screen) and held 100 ms, so that the evaluation falls in the pass's pause and
// frame k + 1 shows its outcome.
struct Step {
  std::vector<ButtonId> held;
  std::string shows;  // frame k + 1, as screen() writes it
};
sim::RunResult run_steps(const std::vector<Step>& steps, const std::function<void(sim::Board&)>& setup);
// Each step's outcome, and one evaluation per step.
void expect_steps(const sim::RunResult& run, const std::vector<Step>& steps);

}  // namespace fwtest
