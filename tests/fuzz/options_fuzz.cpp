// libFuzzer target: the program's command line, one argument per line of the input. Nothing may
// crash, hang, leak or trip a sanitizer; a command line is run, answered with the help, or refused
// with one line in the program's own words that names the option (or the scenario FILE) it is
// about, never with a generic text of the option library.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "options.h"

namespace {

[[noreturn]] void wrong(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "options_fuzz: %s: %s\n", what.c_str(), message.c_str());
  std::abort();
}

bool starts_with(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Phrasings of the option library (CLI11) that the program replaces with its own.
constexpr std::string_view kLibraryTexts[] = {
    "required",
    "Could not convert",
    "The following argument",
    "not in range",
    "disallowed flag",
    "At Most",
    "At Least",
    "Expected",
    "Value ",
    "argument was not expected",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  while (!text.empty() && args.size() < 64) {
    const std::size_t newline = text.find('\n');
    args.emplace_back(text.substr(0, newline));
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
  }
  const thermosim::ParsedCommandLine parsed = thermosim::parse_command_line(args);
  switch (parsed.outcome) {
    case thermosim::ParsedCommandLine::Outcome::kHelp:
      if (parsed.text.find("--trace-events") == std::string::npos) wrong("help without the options", parsed.text);
      break;
    case thermosim::ParsedCommandLine::Outcome::kError: {
      const std::string& m = parsed.text;
      if (m.empty()) wrong("an error without a message", m);
      if (m.find('\n') != std::string::npos) wrong("a message of more than one line", m);
      if (!starts_with(m, "-") && !starts_with(m, "FILE: ") && !starts_with(m, "unknown option '") &&
          !starts_with(m, "unexpected argument '")) {
        wrong("a message that names no option", m);
      }
      for (const std::string_view library : kLibraryTexts) {
        bool given = false;  // the arguments' own text, shown back
        for (const std::string& arg : args) given = given || arg.find(library) != std::string::npos;
        if (!given && m.find(library) != std::string::npos) wrong("the option library's own text", m);
      }
      break;
    }
    case thermosim::ParsedCommandLine::Outcome::kRun: {
      const thermosim::CommandLine& line = parsed.line;
      if (line.run_for && *line.run_for == 0) wrong("a run of no time", "--for");
      if (line.png_scale && (*line.png_scale < 1 || *line.png_scale > 32))
        wrong("a PNG scale out of range", "--png-scale");
      if (line.jobs > 4096) wrong("more jobs than allowed", "--jobs");
      for (const std::string& path : line.scenario_paths) {
        if (path.empty()) wrong("an empty scenario name accepted", "FILE");
      }
      break;
    }
  }
  return 0;
}
