#include "firmware_run.h"

#include "OLED_fonts.h"
#include "Sim/screen_reader.h"
#include "startup_stm32f405vgtx.h"

namespace fw {

sim::RunResult run(sim::Cycle end, const std::function<void(sim::Board&)>& scenario, sim::BoardConfig config) {
  return sim::run_in_child([&](sim::EventLog& log) {
    config.font = sim::FontTable{Font_11x18.data, Font_11x18.FontWidth, Font_11x18.FontHeight};
    sim::Board board(log, config);
    board.load_firmware(g_pfnVectors.handler, static_cast<int>(kVectorTableWords - 1));
    board.power_on();
    if (scenario) scenario(board);
    board.run_until(end);
  });
}

std::vector<Frame> frames(const sim::RunResult& run) {
  std::vector<Frame> out;
  for (const auto& e : run.of_type(sim::EventType::kFrame)) {
    Frame f;
    f.cycle = e.cycle;
    f.ram_hex = e.fields.value("ram", "");
    const auto& lines = e.fields["lines"];
    if (lines.is_array() && lines.size() == 2 && e.fields["unit"].is_string()) {
      f.readable = true;
      f.line1 = lines[0];
      f.line2 = lines[1];
      f.unit = e.fields["unit"];
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<Frame> screen_at(const sim::RunResult& run, sim::Cycle cycle) {
  std::optional<Frame> last;
  for (auto& f : frames(run)) {
    if (f.cycle > cycle) break;
    last = std::move(f);
  }
  return last;
}

std::string describe(const Frame& frame) {
  if (!frame.readable) return "(not a text screen)";
  return "\"" + frame.line1 + "\" / \"" + frame.line2 + "\" / " + frame.unit;
}

}  // namespace fw
