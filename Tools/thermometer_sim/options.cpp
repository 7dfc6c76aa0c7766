/*
 * Turns the argument list into a CommandLine, a help text or one error message. CLI11 splits the
 * arguments, but values that need converting are bound to strings and converted afterwards, so
 * that the errors can quote what was typed. The steps run in a fixed order: the optional port is
 * joined to --serve, CLI11 parses, repeated and empty values are refused, then the values are
 * converted and checked against each other. The first problem ends the work through failed().
 * Since empty values are refused early, an empty string in the later steps means that the option
 * was not given.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

#include "scenario/duration.h"

namespace thermosim {

namespace {

constexpr const char* kDescription =
    "Runs the thermometer's firmware on the simulated board (STM32F405, five buttons, the thermistor\n"
    "on PA1, the SSD1306 display) in virtual time, from power-on. Prints each new frame the display\n"
    "shows: its time, the two lines read off the glass (with the degree-Celsius sign) and the glass\n"
    "itself; then a summary. Several scenario files run in parallel, each in its own process, with\n"
    "one line per run and a table at the end.";

// Defaults and limits are typed out by hand in this text and again in the option help. The port
// 8080, for one, comes from kDefaultServePort when parsing, so a change of that constant has to be
// repeated here.
constexpr const char* kFooter = R"(
Durations and times: a number and a unit, s, ms, us or c (core cycles at 16 MHz), decimals
allowed: 4.4s, 300ms, 2500us, 1600c. Zero needs no unit.

Scenario file (UTF-8 text, at most 4 MiB): one command per line, '#' starts a comment, times
from power-on:
  at TIME temperature C [ramp DURATION]    set the sensor (linearly from the present value)
  at TIME press BTNn [for D] [bounce N]    press a button (100ms), with N contact bounces
  at TIME hold BTNn | release BTNn         hold a button down, let it go
  at TIME count N                          the converter reads N (0 to 4095) instead
  at TIME adc-timeout N                    the next N conversions never end
  at TIME display-nack D                   the display acknowledges nothing for D
  at TIME sda-low D                        the bus's data line is held low for D
  at TIME expect "L1" "L2" celsius|none    the screen shown then reads so (exit 1 if not)
  at TIME snapshot NAME                    write the screen shown as NAME.png (with --png)
  end TIME                                 the run ends then (--for overrides it)
Lines may come in any order; actions run in time order, the same time in file order.

Several scenarios (thermometer-sim a.scn b.scn c.scn -j 4): every file is read and checked
first, and nothing runs if one is bad. Each run is quiet (no frames); when it ends its failures
and one line follow (scenario, result, expectations held and failed, simulated and wall time),
then a table of all runs in the order given (-q leaves out the lines and the table). Options
apply to every run. Outputs are kept apart by the scenario's stem: --trace out/trace.jsonl
writes out/trace-buttons.jsonl for buttons.scn, --png DIR writes into DIR/buttons/. Two
scenarios of the same stem with --trace or --png, --interactive and --realtime are refused.

--serve [PORT] (default 8080; 0: any free port) serves the board as a page on 127.0.0.1: the
display, the buttons, the sensor, the faults, a chart, the bus and the interrupts, at 1x, 10x or
full speed, paused or a pass at a time; the trace of the session and the screen as PNG to
download. A scenario may run with it. Ctrl-C ends the run. --serve-host ADDR listens on ADDR
instead (with a warning: every machine that reaches it can use the page).

Exit status: 0 every expectation held, 1 one did not (or the run failed), 2 bad options,
a bad scenario, or an output that cannot be written; with several scenarios the worst of them.)";

// `--serve` takes an optional port: a following argument that is a number is its port, anything
// else (a scenario file, an option) is not. The option library wants one form, so the port is
// joined to the option here (`--serve=PORT`, the default port when none follows).
std::vector<std::string> with_serve_port(const std::vector<std::string>& args) {
  // For example {"--serve", "9000", "a.scn"} becomes {"--serve=9000", "a.scn"}, and {"--serve",
  // "a.scn"} becomes {"--serve=8080", "a.scn"}. An argument already written as --serve=9000 is not
  // equal to "--serve" and passes through unchanged.
  std::vector<std::string> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--serve") {
      out.push_back(args[i]);
      continue;
    }
    // The test for an empty argument is needed because find_first_not_of also returns npos for an
    // empty string, which would then count as a number. Only the form is tested here, not the
    // range: 99999 is joined to the option and refused later by parse_whole.
    const bool number = i + 1 < args.size() && !args[i + 1].empty() &&
                        args[i + 1].find_first_not_of("0123456789") == std::string::npos;
    // The ++i consumes the port, so that the loop does not pass it on a second time as a scenario
    // file.
    out.push_back("--serve=" + (number ? args[++i] : std::to_string(kDefaultServePort)));
  }
  return out;
}

// "BTN3@1.5s"
std::optional<Action> parse_press(const std::string& text, std::string& error) {
  const std::size_t at = text.find('@');
  if (at == std::string::npos) {
    error = "expected BTNn@TIME (such as BTN3@1.5s), found '" + text + "'";
    return std::nullopt;
  }
  const auto button = parse_button(text.substr(0, at));
  if (!button) {
    error = "expected a button BTN1 to BTN5 before '@', found '" + text.substr(0, at) + "'";
    return std::nullopt;
  }
  std::string why;
  const auto time = parse_duration(text.substr(at + 1), why);
  if (!time) {
    error = "expected a time after '@' (such as 1.5s or 300ms), found '" + text.substr(at + 1) + "': " + why;
    return std::nullopt;
  }
  Action action;
  action.at = *time;
  action.source = "press " + text.substr(0, at) + " (--press " + text + ")";
  action.command = Press{*button, kDefaultPress, 0};
  return action;
}

// What each option's value must be, for messages.
struct Expected {
  const char* option;
  const char* value;
};
// The names must be spelled as the options are registered in parse_command_line, since
// expected_value looks for an exact match. The ranges are only words for the messages; the checks
// hold their own limits, so both have to be changed together.
constexpr Expected kExpected[] = {
    {"--for", "a duration (such as 20s or 1500ms)"},
    {"--temperature", "degrees Celsius above -273.15 and at most 1000 (such as 21.7)"},
    {"--press", "BTNn@TIME (such as BTN3@1.5s)"},
    {"--trace", "the name of the trace file (such as out/trace.jsonl)"},
    {"--trace-events", "event types, comma-separated (such as i2c,frame,irq:EXTI9_5_IRQHandler)"},
    {"--png", "the name of a folder for the PNG files (such as out/png)"},
    {"--vcd", "the name of the waveform file (such as out/run.vcd)"},
    {"--vcd-signals", "signal names, comma-separated (such as SCL,SDA,BTN3)"},
    {"--png-scale", "a whole number from 1 to 32"},
    {"--plot", "the name of the picture of the run (such as out/plot.png)"},
    {"--seed", "a whole number from 0 to 4294967295"},
    {"--jobs", "a whole number from 1 to 4096"},
    {"--core", "host or image"},
    {"--gdb", "a TCP port number from 0 to 65535 (such as 3333; 0: any free port)"},
    {"--elf", "the name of the target image (such as build/target/thermometer.elf)"},
    {"--serve", "a TCP port number from 0 to 65535 (such as 8080; 0: any free port)"},
    {"--serve-host", "an IPv4 or IPv6 address of this machine (such as 0.0.0.0 or ::1)"},
};

std::string expected_value(const std::string& option) {
  for (const Expected& e : kExpected) {
    if (option == e.option) return e.value;
  }
  // An option without an entry in the table still gets a usable message, only a less precise one.
  return "a value";
}

// The option library's report of a command line it could not take, in the program's words.
std::string own_message(const CLI::ParseError& e) {
  // The cases below recognise CLI11's messages by their English wording as well as by the
  // exception's type. Where the expected words are not found, the library's own text is returned
  // at the end, so a changed wording costs clarity but does not lose the error.
  std::string what = e.what();
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    // "The following argument was not expected: --nope" (or "arguments were", several)
    const std::size_t colon = what.find(": ");
    // Only the first argument named is reported. From "The following arguments were not expected:
    // --nope --other" the part after the colon is "--nope --other", and the cut at the first space
    // leaves "--nope".
    std::string first = colon == std::string::npos ? what : what.substr(colon + 2);
    first = first.substr(0, first.find(' '));
    if (!first.empty() && first[0] == '-') return "unknown option '" + first + "' (--help lists the options)";
    return "unexpected argument '" + first + "'";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    // "--for: 1 required DURATION missing", "quiet was given a disallowed flag override"
    const std::size_t colon = what.find(": ");
    // The option's name is whatever stands before the colon. "--for: 1 required DURATION missing"
    // thus becomes "--for: expected a duration (such as 20s or 1500ms) after it, found none".
    if (colon != std::string::npos && what.find(" required ", colon) != std::string::npos) {
      const std::string option = what.substr(0, colon);
      return option + ": expected " + expected_value(option) + " after it, found none";
    }
    const std::size_t flag = what.find(" was given a disallowed flag override");
    if (flag != std::string::npos) {
      std::string option = what.substr(0, flag);
      // This message names the flag without its dashes, so "quiet" is turned back into "--quiet".
      // A name of one letter is left as the library gives it.
      if (option.size() > 1) option = "--" + option;
      return option + ": is a flag and takes no value";
    }
  }
  return what;
}

// A whole number written in decimal (a leading zero is no octal prefix), from `low` to `high`.
std::optional<std::uint64_t> parse_whole(const std::string& text, std::uint64_t low, std::uint64_t high) {
  // from_chars skips no spaces and accepts no sign for an unsigned type, so " 5", "+5" and "-1"
  // all fail here.
  std::uint64_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, value, 10);
  // The number has to fill the whole text: "12x" stops at the x, so end differs from last. A value
  // too large for 64 bits is reported through ec. "007" passes as 7.
  if (ec != std::errc() || end != last || value < low || value > high) return std::nullopt;
  return value;
}

// The result's line keeps its defaults, which mean nothing with this outcome; callers have to look
// at outcome before they use line.
ParsedCommandLine failed(std::string message) {
  ParsedCommandLine result;
  result.outcome = ParsedCommandLine::Outcome::kError;
  result.text = std::move(message);
  return result;
}

}  // namespace

// Neither prints nor exits: the exceptions with which CLI11 reports help and bad arguments are
// caught here and returned as an outcome, which leaves the caller to choose the stream and the
// exit status.
ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  CLI::App app(kDescription, "thermometer-sim");
  app.footer(kFooter);
  app.get_formatter()->column_width(30);

  CommandLine line;
  // CLI11 keeps references to these variables and fills them during app.parse, so they have to
  // live until then. As strings they also show whether an option was given, which a number with a
  // default could not.
  std::string for_text;
  std::string celsius_text;
  std::string trace_events;
  std::string vcd_signals;
  std::vector<std::string> presses;
  std::string png_scale_text;
  std::string seed_text;
  std::string jobs_text;
  std::string core_text;
  std::string gdb_text;
  std::string serve_text;

  app.add_option("scenario", line.scenario_paths,
                 "Scenario file: what happens during the run, and what the screen must show; several run "
                 "in parallel (see below)")
      ->type_name("FILE");
  app.add_option("--for", for_text,
                 "How long to run, in virtual time (default: the scenario's 'end', else 10s; "
                 "interactive: until q)")
      ->type_name("DURATION");
  app.add_option("--temperature", celsius_text,
                 "The sensor's temperature at power-on, degrees Celsius, above -273.15 and at most 1000 "
                 "(default 25)")
      ->type_name("C");
  app.add_option("--press", presses, "Press a button (100ms) at a time, such as BTN1@1s; repeatable")
      ->type_name("BTNn@TIME")
      ->allow_extra_args(false);  // one value each: --press BTN1@1s a.scn runs a.scn
  app.add_option("--trace", line.trace_path,
                 "Write every event as JSON Lines to FILE (I2C transactions, interrupts, pin edges, "
                 "conversions, frames with their RAM and text, scenario actions; its folders are created if "
                 "missing); with several scenarios "
                 "one file each, the scenario's stem inserted: out/trace-buttons.jsonl")
      ->type_name("FILE");
  app.add_option("--trace-events", trace_events,
                 "Narrow the trace to these event types, comma-separated; irq:NAME keeps one handler's "
                 "entries and exits (such as i2c,frame,adc,irq:EXTI9_5_IRQHandler)")
      ->type_name("LIST");
  app.add_option("--png", line.png_dir,
                 "Write every new frame as DIR/frame-<time>ms.png, and each snapshot as DIR/NAME.png "
                 "(DIR is created if missing); with several scenarios in DIR/<stem>/")
      ->type_name("DIR");
  app.add_option("--vcd", line.vcd_path,
                 "Write a waveform file (Value Change Dump, for GTKWave or PulseView) to FILE: the I2C lines bit "
                 "by bit, the button pins, the interrupt handlers, the conversions, the frames, the sensor; its "
                 "folders are created if missing; with several scenarios one file each, as for --trace")
      ->type_name("FILE");
  // The list of names is taken from VcdSignals, so the help follows when a signal is added there.
  app.add_option("--vcd-signals", vcd_signals,
                 "Only these signals in the waveform file, comma-separated (" + VcdSignals::all_names() +
                     "; all but SysTick unless narrowed)")
      ->type_name("LIST");
  app.add_option("--png-scale", png_scale_text, "Pixels per glass pixel in the PNG files, 1 to 32 (default 4)")
      ->type_name("N");
  app.add_option("--plot", line.plot_path,
                 "At the end, draw the run as a PNG picture FILE: over its time the true and the shown "
                 "temperature, the averaged count, the calibration offset, the screens, presses, evaluations, "
                 "expectations and faults (scripts/plot-run.py, with Python 3 and matplotlib); with several "
                 "scenarios one file each, the scenario's stem inserted: out/plot-buttons.png")
      ->type_name("FILE");
  app.add_flag("-q,--quiet", line.quiet, "Print no frames and no summary; only failures and errors");
  app.add_flag("--no-glass", line.no_glass, "Print each frame's time and text, without the picture of the glass");
  app.add_flag("--all-frames", line.all_frames,
               "Print (and write) every frame transferred, also those that repeat the picture before");
  app.add_flag("--realtime", line.realtime, "Pace virtual time to the wall clock");
  app.add_flag("--interactive", line.interactive,
               "Run in real time in the terminal: keys 1-5 press BTN1-BTN5, + and - change the "
               "temperature by 0.5 C, q quits");
  app.add_option("--seed", seed_text,
                 "Seed of contact bounces and sensor noise, a whole number from 0 to 4294967295 in decimal "
                 "(default 1)")
      ->type_name("N");
  app.add_option("-j,--jobs", jobs_text,
                 "With several scenarios: how many run at once, 1 to 4096 (default: every core; 1: one after "
                 "the other)")
      ->type_name("N");
  app.add_option("--core", core_text,
                 "The CPU that runs the firmware: host (the firmware compiled for this machine, the default) or "
                 "image (the target image itself on an emulated Cortex-M4F)")
      ->type_name("CORE");
  app.add_option("--elf", line.elf_path,
                 "With --core image: the image to run (default: the target preset's "
                 "build/target/thermometer.elf)")
      ->type_name("FILE");
  // Stored in the negative form that the flag has; fast_forward is derived from it once the core
  // is known.
  app.add_flag("--no-fast-forward", line.no_fast_forward,
               "With --core image: run the image's busy waits instruction by instruction (the same events at "
               "the same cycles, only slower)");
  app.add_option("--gdb", gdb_text,
                 "With --core image: serve the GDB remote protocol on 127.0.0.1:PORT (0: any free port, printed) "
                 "and wait for gdb before the first instruction (gdb-multiarch build/target/thermometer.elf -ex "
                 "'target extended-remote :PORT')")
      ->type_name("PORT");
  // To the library the value is a required one. with_serve_port has already given every bare
  // --serve its port, which is why the optional form shows only in the type name.
  app.add_option("--serve", serve_text,
                 "Serve the board as a page on 127.0.0.1:PORT (default 8080; 0: any free port), run in real "
                 "time or faster as the page chooses, until Ctrl-C")
      ->type_name("[PORT]");
  app.add_option("--serve-host", line.serve_host,
                 "With --serve: listen on this address instead of 127.0.0.1 (every machine that reaches it can "
                 "press the buttons)")
      ->type_name("ADDR");
  app.add_flag("--check", line.check_only,
               "Only read the scenario and the options and check the outputs, report errors, run nothing (and "
               "create nothing)");

  // Options given twice are found below, with the values given; a flag takes no value.
  std::vector<CLI::Option*> single;
  // Flags lose the --quiet=false form, and --press may be repeated. The other named options get
  // TakeLast, so that CLI11 does not stop at a repetition with a message of its own. The policy
  // only affects the value stored in the variable: count() and results() still hold everything
  // given, and the check after parsing depends on that.
  for (CLI::Option* option : app.get_options()) {
    if (option == app.get_help_ptr() || option->get_positional()) continue;
    if (option->get_expected_min() == 0) {
      option->disable_flag_override();
    } else if (option->get_name() != "--press") {
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      single.push_back(option);
    }
  }

  try {
    const std::vector<std::string> joined = with_serve_port(args);
    std::vector<std::string> reversed(joined.rbegin(), joined.rend());  // the order CLI11 takes them in
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CLI11 reports --help with an exception that derives from ParseError. The help handlers
    // therefore have to stand before the general one, or a request for help would come back as an
    // error.
    ParsedCommandLine help;
    help.outcome = ParsedCommandLine::Outcome::kHelp;
    help.text = app.help();
    return help;
  } catch (const CLI::CallForAllHelp&) {
    ParsedCommandLine help;
    help.outcome = ParsedCommandLine::Outcome::kHelp;
    help.text = app.help("", CLI::AppFormatMode::All);
    return help;
  } catch (const CLI::ParseError& e) {
    return failed(own_message(e));
  }
  // With "--seed 1 --seed 2" the message reads "--seed: given 2 times ('1', '2'); give it once".
  // Equal values are refused too, because the number of times counts and not the values.
  for (const CLI::Option* option : single) {
    if (option->count() < 2) continue;
    std::string values;
    for (const std::string& value : option->results())
      values += std::string(values.empty() ? "" : ", ") + "'" + value + "'";
    return failed(option->get_name() + ": given " + std::to_string(option->count()) + " times (" + values +
                  "); give it once");
  }
  // An empty value is a mistake (an unset shell variable, say), never a way to leave an option out.
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_expected_min() == 0) continue;  // a flag
    // This has to come before the conversions, which take an empty string for an option that was
    // not given. Without it, --seed "" would quietly run with the default seed. The values of
    // --press are covered as well.
    for (const std::string& value : option->results()) {
      if (!value.empty()) continue;
      // The scenario argument has no dashed name to quote, so the message calls it FILE, as the
      // help does.
      if (option->get_positional()) return failed("FILE: a scenario file name is empty ('')");
      return failed(option->get_name() + ": the value is empty (''); expected " + expected_value(option->get_name()));
    }
  }
  // The text is held by reference to the variables above, so the table must be built after
  // app.parse has filled them.
  struct Whole {
    const char* option;
    const std::string& text;
    std::uint64_t low, high;
  };
  // The position in this table is the index into wholes: 0 is the scale, 1 the seed, 2 the jobs. A
  // new row needs the array size, the loop's bound and the assignments below changed along with
  // it.
  const Whole kWholes[] = {
      {"--png-scale", png_scale_text, 1, 32}, {"--seed", seed_text, 0, UINT32_MAX}, {"--jobs", jobs_text, 1, 4096}};
  std::optional<std::uint64_t> wholes[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const Whole& w = kWholes[i];
    // An option not given leaves its entry empty, and the field in line then keeps its default: no
    // value for scale and seed, 0 for jobs.
    if (w.text.empty()) continue;
    wholes[i] = parse_whole(w.text, w.low, w.high);
    if (!wholes[i])
      return failed(std::string(w.option) + ": expected " + expected_value(w.option) + ", found '" + w.text + "'");
  }
  // The casts lose nothing, because parse_whole has already held the values to 32, UINT32_MAX and
  // 4096.
  if (wholes[0]) line.png_scale = static_cast<int>(*wholes[0]);
  if (wholes[1]) line.seed = static_cast<std::uint32_t>(*wholes[1]);
  if (wholes[2]) line.jobs = static_cast<std::size_t>(*wholes[2]);

  if (!celsius_text.empty()) {
    double value = 0;
    const char* first = celsius_text.data();
    const char* last = first + celsius_text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    // The range is written as a negated "inside" test on purpose: from_chars also reads "nan", for
    // which every comparison is false, so this form refuses it, whereas a test for "below or
    // above" would let it through. "inf" fails at the upper limit, and "21.7C" fails because end
    // stops before the C.
    if (ec != std::errc() || end != last || !(value > kAbsoluteZero && value <= kMaxCelsius)) {
      return failed("--temperature: expected degrees Celsius above -273.15 and at most 1000, found '" + celsius_text +
                    "'");
    }
    line.celsius = value;
  }

  // Without --core the field keeps kHost from its declaration.
  if (!core_text.empty()) {
    if (core_text == "host") {
      line.core = Core::kHost;
    } else if (core_text == "image") {
      line.core = Core::kImage;
    } else {
      return failed("--core: expected host or image, found '" + core_text + "'");
    }
  }
  // Options that would have no effect on the host core are refused rather than ignored. The test
  // needs the final value of line.core, so it has to follow the block above.
  if (line.core != Core::kImage) {
    if (!line.elf_path.empty()) return failed("--elf: names the image for --core image, but the core is host");
    if (line.no_fast_forward) return failed("--no-fast-forward: is for --core image, but the core is host");
  }
  line.fast_forward = !line.no_fast_forward;
  if (!gdb_text.empty()) {
    const auto port = parse_whole(gdb_text, 0, 65535);
    if (!port) return failed("--gdb: expected " + expected_value("--gdb") + ", found '" + gdb_text + "'");
    // The form of the port is checked before the combination with other options, so "--gdb x"
    // without --core image is reported as a bad port first.
    if (line.core != Core::kImage) return failed("--gdb: debugs the image on the emulated core; add --core image");
    if (line.scenario_paths.size() > 1) return failed("--gdb: debugs one run, and several scenarios were given");
    // Port 0 is a valid request for any free port. Whether --gdb was given is therefore told by
    // the optional holding a value, never by comparing the port with 0.
    line.gdb_port = static_cast<std::uint16_t>(*port);
  }

  if (!serve_text.empty()) {
    const auto port = parse_whole(serve_text, 0, 65535);
    if (!port) return failed("--serve: expected " + expected_value("--serve") + ", found '" + serve_text + "'");
    line.serve_port = static_cast<std::uint16_t>(*port);
    if (line.scenario_paths.size() > 1) return failed("--serve: serves one run, and several scenarios were given");
    if (line.interactive) return failed("--serve: the page runs the board; leave out --interactive");
    if (line.realtime) return failed("--serve: the page chooses the speed; leave out --realtime");
    // Tests whether the optional holds a value, so --gdb 0 is refused here too. It depends on the
    // --gdb block having run before this one.
    if (line.gdb_port) return failed("--serve: the debugger holds the board while it is halted; leave out --gdb");
  }
  if (!line.serve_host.empty()) {
    // serve_port is set by the block above, so this check must stay below it. Port 0 counts as
    // given here as well.
    if (!line.serve_port) return failed("--serve-host: is the address of --serve, which is not given");
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. The converted bytes are not
    // used afterwards; only the success of inet_pton matters. It takes numeric addresses only, so
    // a host name such as "localhost" is refused.
    unsigned char address[16];
    if (inet_pton(AF_INET, line.serve_host.c_str(), address) != 1 &&
        inet_pton(AF_INET6, line.serve_host.c_str(), address) != 1) {
      return failed("--serve-host: expected " + expected_value("--serve-host") + ", found '" + line.serve_host + "'");
    }
  }

  if (!trace_events.empty()) {
    std::string why;
    // The list itself is checked before the need for a trace, so a wrong event name is reported
    // even when --trace is missing as well.
    if (!sim::TraceFilter::parse(trace_events, line.trace_filter, why)) return failed("--trace-events: " + why);
    if (line.trace_path.empty() && !line.serve_port) {
      return failed("--trace-events: narrows a trace, but no --trace FILE is given (nor --serve, whose page has one)");
    }
    // Recorded apart from the filter, so that later code can tell a narrowed trace from the
    // default without inspecting the filter.
    line.trace_events_given = true;
  }

  if (!vcd_signals.empty()) {
    std::string why;
    if (!VcdSignals::parse(vcd_signals, line.vcd_signals, why)) return failed("--vcd-signals: " + why);
    // Unlike --trace-events, this option is not satisfied by --serve: a waveform FILE has to be
    // named.
    if (line.vcd_path.empty()) return failed("--vcd-signals: narrows a waveform file, but no --vcd FILE is given");
  }

  if (!for_text.empty()) {
    std::string why;
    line.run_for = parse_duration(for_text, why);
    if (!line.run_for) {
      return failed("--for: expected a duration (such as 20s or 1500ms), found '" + for_text + "': " + why);
    }
    // Zero is a well-formed duration, which parse_duration can return without an error, so it
    // needs a refusal of its own. A press at time zero is not refused in this way.
    if (*line.run_for == 0) return failed("--for: the run needs a duration longer than zero");
  }

  // The presses keep the order in which they were typed; they are not sorted by time here. The
  // first bad one ends the parsing.
  for (const std::string& press : presses) {
    std::string error;
    auto action = parse_press(press, error);
    if (!action) return failed("--press: " + error);
    line.presses.push_back(std::move(*action));
  }

  ParsedCommandLine result;
  // The one place that sets kRun, reached only after every check above has passed.
  result.outcome = ParsedCommandLine::Outcome::kRun;
  result.line = std::move(line);
  return result;
}

}  // namespace thermosim
