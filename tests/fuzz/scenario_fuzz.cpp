// libFuzzer target: the scenario parser and the checks of the whole run, on any bytes. Nothing
// may crash, hang, leak or trip a sanitizer, and every input refused is refused with errors that
// each name the file, a line and a column inside the input, and say what was wrong.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/duration.h"
#include "scenario/scenario.h"

namespace {

[[noreturn]] void wrong(const std::string& what, const thermosim::ScenarioError& error) {
  std::fprintf(stderr, "scenario_fuzz: %s: %s (line %d, column %d)\n", what.c_str(), error.to_string().c_str(),
               error.line, error.column);
  std::abort();
}

// Byte lengths of the input's lines, without their line feeds.
std::vector<std::size_t> line_lengths(std::string_view text) {
  std::vector<std::size_t> lengths;
  for (;;) {
    const std::size_t newline = text.find('\n');
    lengths.push_back(text.substr(0, newline).size());
    if (newline == std::string_view::npos) return lengths;
    text.remove_prefix(newline + 1);
  }
}

void check_errors(const std::vector<thermosim::ScenarioError>& errors, const std::vector<std::size_t>& lengths) {
  int previous = 0;
  for (const thermosim::ScenarioError& e : errors) {
    if (e.file != "fuzz.scn") wrong("the error names another file", e);
    if (e.line < 1 || static_cast<std::size_t>(e.line) > lengths.size()) wrong("the line is outside the input", e);
    const std::size_t length = lengths[static_cast<std::size_t>(e.line) - 1];
    if (e.column < 1 || static_cast<std::size_t>(e.column) > length + 1) wrong("the column is outside its line", e);
    if (e.line < previous) wrong("errors out of line order", e);
    previous = e.line;
    if (e.message.empty()) wrong("an error without a message", e);
    const std::string prefix = "fuzz.scn:" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": ";
    if (e.to_string().compare(0, prefix.size(), prefix) != 0) wrong("not file:line:column: message", e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const thermosim::ParseResult parsed = thermosim::parse_scenario(text, "fuzz.scn");
  const std::vector<std::size_t> lengths = line_lengths(text);
  check_errors(parsed.errors, lengths);
  if (!parsed.ok()) return 0;
  for (const thermosim::Action& a : parsed.scenario.actions) {
    const thermosim::ScenarioError where{"fuzz.scn", a.line, a.command_column, a.source};
    if (a.line < 1 || static_cast<std::size_t>(a.line) > lengths.size()) wrong("an action outside the input", where);
    if (a.at > thermosim::kMaxCycles) wrong("an action after the longest run", where);
  }
  // The run's checks at the scenario's own end, and with an end that comes before most actions.
  check_errors(thermosim::check_run(parsed.scenario, parsed.scenario.end.value_or(thermosim::kMaxCycles)), lengths);
  check_errors(thermosim::check_run(parsed.scenario, 1), lengths);
  return 0;
}
