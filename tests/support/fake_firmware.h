// A stand-in firmware for testing the simulated core: its reset handler runs a program that the
// test sets, and every exception handler records itself and runs an action the test may set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Sim/kernel/run.h"
#include "Sim/chip/soc.h"
#include "Sim/cpu/host/host_core.h"

namespace sim {
class Board;
}

namespace fake {

inline constexpr std::uint32_t kIser0 = 0xE000E100u, kIcer0 = 0xE000E180u, kIspr0 = 0xE000E200u, kIpr0 = 0xE000E400u,
                               kStir = 0xE000EF00u;
inline constexpr std::uint32_t kIcsr = 0xE000ED04u, kVtor = 0xE000ED08u, kAircr = 0xE000ED0Cu, kShpr3 = 0xE000ED20u;
inline constexpr std::uint32_t kSysTickCtrl = 0xE000E010u, kSysTickLoad = 0xE000E014u, kSysTickVal = 0xE000E018u;

// What the reset handler runs (then it idles for ever), and what handler of exception e runs.
extern std::function<void()> program;
extern std::array<std::function<void()>, 98> on_exception;
// A global with a non-zero initial value, to show each run starts from fresh globals.
extern int counter;

// Records a "mark" event with a label at the current cycle.
void mark(const std::string& label);

std::uint32_t read(std::uint32_t address);
void write(std::uint32_t address, std::uint32_t value);
void idle();

// Runs `program` on a fresh SoC in a child process until `budget` cycles. `setup` may schedule
// board actions before the run starts.
sim::RunResult run(std::function<void()> main_program, sim::Cycle budget, std::function<void(sim::Soc&)> setup = {});

// The same with models of the test's own on the bus: `Fixture` is constructed in the child as
// `Fixture fixture(soc)` (it maps its models and registers their power-on resets), before
// power-on; `setup` then sees both.
// The stand-in firmware plugged into `soc` as its host core.
std::unique_ptr<sim::HostCore> host_core(sim::Soc& soc);
template <typename Fixture>
sim::RunResult run_with(std::function<void()> main_program, sim::Cycle budget,
                        std::function<void(sim::Soc&, Fixture&)> setup = {}) {
  program = std::move(main_program);
  return sim::run_in_child([&](sim::EventLog& log) {
    sim::Soc soc(log);
    Fixture fixture(soc);
    const auto core = host_core(soc);
    soc.power_on();
    if (setup) setup(soc, fixture);
    soc.run_until(budget);
  });
}

// The same on the thermometer's board (every model and device of Sim/board/board.h), for programs that
// drive the platform and parts of the firmware against the board's devices. `setup` runs after
// power-on and may wire or schedule things on the board (the board lives in the child only).
sim::RunResult run_on_board(std::function<void()> main_program, sim::Cycle budget,
                            std::function<void(sim::Board&)> setup = {});

// The sequence of "enter:N"/"exit:N"/mark labels of a run, for order checks.
std::vector<std::string> trace(const sim::RunResult& result, bool with_systick = false);

}  // namespace fake
