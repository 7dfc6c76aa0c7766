/*
 * Runs a simulated board in a child process and turns what comes back into decoded screens and
 * figures. A scenario that calls probe_screens sends one "screen" probe per frame through the
 * child's outgoing log, with settings_differ filling one of its fields; screens() later rebuilds
 * these in the parent, so the two must agree on field names and on null meaning no text. The
 * campaign's length and its optional figures file come from environment variables.
 */
#include "campaign_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "OLED_fonts.h"
#include "Sim/cpu/host/host_core.h"
#include "startup_stm32f405vgtx.h"

// GCC says it builds with AddressSanitizer by __SANITIZE_ADDRESS__, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define CAMPAIGN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAMPAIGN_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(CAMPAIGN_ADDRESS_SANITIZER)
// The AddressSanitizer runtime's count of the bytes allocated and not yet freed (its interface
// header comes with Clang only).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace campaign {

sim::RunResult run(Cycle end, sim::EventMask forward,
                   const std::function<void(sim::Board& board, sim::EventLog& out)>& scenario) {
  return sim::run_in_child([&](sim::EventLog& out) {
    // The board reports on a log of its own; only the chosen types go on to the parent's.
    sim::EventLog log;
    log.set_keeping(false);
    sim::EventMask sent = forward;
    sent.add(sim::EventType::kRunEnd);
    log.subscribe(sent, [&out](const sim::Event& e) {
      // emit takes the concrete payload, so the variant is unwrapped first; the event keeps the
      // cycle it had on the board's log.
      std::visit([&](const auto& payload) { out.emit(e.cycle, payload); }, e.data);
    });
    sim::BoardConfig config;
    config.font = sim::FontTable{Font_11x18.data, Font_11x18.FontWidth, Font_11x18.FontHeight};
    sim::Board board(log, config);
    // The first word of a Cortex-M vector table is the initial stack pointer, so there is one
    // handler fewer than there are words.
    sim::HostCore host_core(board.soc(), g_pfnVectors.handler, static_cast<int>(kVectorTableWords - 1));
    board.power_on();
    // Calling an empty std::function would throw, so a run without a scenario passes none. The
    // call comes before run_until so that what it schedules and subscribes is in place for the
    // run.
    if (scenario) scenario(board, out);
    board.run_until(end);
  });
}

int long_hours() {
  const char* value = std::getenv("THERMO_CAMPAIGN_LONG");
  if (value == nullptr || *value == '\0') return 0;
  char* end = nullptr;
  const long hours = std::strtol(value, &end, 10);
  // "12h" stops at the h and "abc" at its first letter, so both fail the first test; a number too
  // big for long comes back as LONG_MAX and fails the upper bound.
  if (*end != '\0' || hours < 0 || hours > 1000) {
    // ADD_FAILURE does not stop the test: it goes on with the short campaign but ends as failed.
    ADD_FAILURE()
        << "THERMO_CAMPAIGN_LONG=" << value
        << ": give the hours of soak per seed, a whole number from 0 to 1000 (unset, empty or 0: the short campaigns)";
    return 0;
  }
  return static_cast<int>(hours);
}

void report(const Figures& f) {
  char line[512];
  // The separator is printed only when there are notes; text beyond 511 characters is cut.
  std::snprintf(line, sizeof line,
                "campaign %s: cases %ld, faults %ld, recoveries %ld, longest recovery %.1f ms%s%s\n", f.name.c_str(),
                f.cases, f.faults, f.recoveries, f.longest_recovery_ms, f.notes.empty() ? "" : ", ", f.notes.c_str());
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (const char* path = std::getenv("THERMO_CAMPAIGN_FIGURES"); path != nullptr && *path != '\0') {
    // One short write in append mode: lines of tests running in parallel do not mix.
    if (std::FILE* file = std::fopen(path, "a")) {
      std::fputs(line, file);
      std::fclose(file);
    }
  }
}

std::string settings_differ(const sim::Ssd1306& display) {
  using Mode = sim::Ssd1306::AddressingMode;
  const sim::Ssd1306::Registers& r = display.registers();
  std::string out;
  auto expect = [&out](bool holds, const char* what) {
    if (!holds) out += (out.empty() ? "" : ", ") + std::string(what);
  };
  expect(r.display_on, "display off");
  expect(r.charge_pump_on, "charge pump off");
  expect(r.contrast == 0xFF, "contrast not 255");
  expect(r.addressing_mode == Mode::Horizontal, "not horizontal addressing");
  expect(r.segment_remap, "mirrored (column 0 on SEG0)");
  expect(r.com_scan_reversed, "upside down (COM scan from COM0)");
  expect(r.multiplex_ratio == 64, "multiplex ratio not 64");
  expect(r.display_offset == 0, "display offset not 0");
  expect(r.start_line == 0, "start line not 0");
  expect(r.com_pins == 0x12, "COM pins not alternative");
  expect(r.clock == 0xF0, "clock not F0");
  expect(r.precharge == 0x22, "pre-charge not 22");
  expect(r.vcomh == 0x20, "VCOMH not 20");
  expect(!r.entire_display_on, "entire display on");
  expect(!r.inverse, "inverted");
  expect(!r.scroll_active, "scrolling");
  return out;
}

void probe_screens(sim::Board& board, sim::EventLog& out) {
  // The listener holds references, so board and out must outlive the last frame event.
  board.log().subscribe({sim::EventType::kFrame}, [&board, &out](const sim::Event& e) {
    const sim::FrameEvent& frame = *e.as<sim::FrameEvent>();
    const sim::Ssd1306& display = board.display();
    nlohmann::json fields = nlohmann::json::object();
    // A null pointer and an empty optional both mean that no text was recognised.
    if (frame.text != nullptr && frame.text->has_value()) {
      const sim::ScreenText& text = **frame.text;
      fields["lines"] = {text.line1, text.line2};
      fields["unit"] = std::string(sim::to_string(text.unit));
    } else {
      fields["lines"] = nullptr;
      fields["unit"] = nullptr;
    }
    fields["lit"] = display.display_on() && display.charge_pump_on() && display.contrast() == 0xFF;
    fields["settings"] = settings_differ(display);
    out.probe(e.cycle, "screen", fields);
  });
}

std::string Screen::describe() const {
  std::string text = readable ? "\"" + line1 + "\" / \"" + line2 + "\" / " + unit : "(not a text screen)";
  if (!lit) text += " (not lit)";
  if (!settings.empty()) text += " (" + settings + ")";
  return text;
}

std::vector<Screen> screens(const sim::RunResult& run) {
  std::vector<Screen> out;
  for (const auto& e : run.probes("screen")) {
    Screen s;
    s.cycle = e.cycle;
    const auto& lines = e.fields["lines"];
    // Null lines leave readable false, so shows() cannot match this screen, even against empty
    // strings.
    if (lines.is_array() && lines.size() == 2) {
      s.readable = true;
      s.line1 = lines[0];
      s.line2 = lines[1];
      s.unit = e.fields["unit"];
    }
    s.lit = e.fields.value("lit", false);
    s.settings = e.fields.value("settings", "");
    out.push_back(std::move(s));
  }
  return out;
}

std::size_t heap_in_use() {
#if defined(CAMPAIGN_ADDRESS_SANITIZER)
  return __sanitizer_get_current_allocated_bytes();
#else
  // Blocks that glibc maps separately because of their size are counted in another field, not
  // here.
  return mallinfo2().uordblks;
#endif
}

}  // namespace campaign
