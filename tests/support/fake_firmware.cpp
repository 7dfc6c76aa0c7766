/*
 * Runs test programs as firmware on the simulated core. A run stores its main program in a global,
 * enters a child process, builds a SoC or board there with a core fed from kVectors, and powers it
 * on. The reset handler calls the stored program, and the other handlers call what on_exception
 * holds. The RunResult that comes back can be flattened into labels by trace.
 */
#include "fake_firmware.h"

#include <utility>

#include "Sim/board/board.h"
#include "platform_port.h"

namespace fake {

std::function<void()> program;
std::array<std::function<void()>, 98> on_exception;
int counter = 41;

void mark(const std::string& label) {
  sim::Soc* soc = sim::Soc::current();
  soc->log().mark(soc->now(), label);
}

std::uint32_t read(std::uint32_t address) { return platform::bus_read(address); }
void write(std::uint32_t address, std::uint32_t value) { platform::bus_write(address, value); }
void idle() { platform::idle_hint(); }

namespace {
template <int E>
void handler() {
  // An unset action is an empty std::function, and calling one would throw, so an exception
  // without an action just returns.
  if (on_exception[E]) on_exception[E]();
}

void reset_handler() {
  if (program) program();
  for (;;) platform::idle_hint();
}

template <std::size_t... I>
constexpr std::array<sim::HostCore::Handler, 97> make_vectors(std::index_sequence<I...>) {
  return {(I == 0 ? &reset_handler : &handler<static_cast<int>(I) + 1>)...};
}
const std::array<sim::HostCore::Handler, 97> kVectors = make_vectors(std::make_index_sequence<97>{});
}  // namespace

std::unique_ptr<sim::HostCore> host_core(sim::Soc& soc) {
  return std::make_unique<sim::HostCore>(soc, kVectors.data(), static_cast<int>(kVectors.size()));
}

sim::RunResult run(std::function<void()> main_program, sim::Cycle budget, std::function<void(sim::Soc&)> setup) {
  // Set before the child starts, so that the child's copy of the globals already holds it.
  program = std::move(main_program);
  return sim::run_in_child([&](sim::EventLog& log) {
    sim::Soc soc(log);
    const auto core = host_core(soc);
    soc.power_on();
    if (setup) setup(soc);
    soc.run_until(budget);
  });
}

sim::RunResult run_on_board(std::function<void()> main_program, sim::Cycle budget,
                            std::function<void(sim::Board&)> setup) {
  program = std::move(main_program);
  return sim::run_in_child([&](sim::EventLog& log) {
    sim::Board board(log);
    const auto core = host_core(board.soc());
    board.power_on();
    if (setup) setup(board);
    board.run_until(budget);
  });
}

std::vector<std::string> trace(const sim::RunResult& result, bool with_systick) {
  std::vector<std::string> out;
  for (const auto& e : result.events) {
    if (e.type == sim::EventType::kIrq) {
      const int ex = e.fields["exception"];
      // Exception 15 is SysTick, whose periodic entries would crowd an order check.
      if (ex == 15 && !with_systick) continue;
      // Compared as a string: comparing the JSON value with a literal builds a temporary JSON
      // string, in which GCC 12 at -O3 sees an out-of-bounds read that cannot happen.
      const std::string& phase = e.fields["phase"].get_ref<const std::string&>();
      out.push_back((phase == "enter" ? "enter:" : "exit:") + std::to_string(ex));
    } else if (e.type == sim::EventType::kMark) {
      out.push_back(e.fields["label"]);
    }
  }
  return out;
}

}  // namespace fake
