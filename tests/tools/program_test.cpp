// The simulator program as a user runs it: the shipped scenarios hold their expectations, a
// failing expectation and bad input give their exit statuses and messages, the trace has its
// schema, the pictures are written, the same run gives the same trace, and several scenarios
// run in parallel with their own outputs, a line each and a table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using program_run::Outcome;
using program_run::quoted;
using program_run::read_file;

// An empty string passes, because find_first_not_of finds nothing in it, so callers that need
// characters must check the length themselves, as the two name checks below do.
bool all_of_chars(const std::string& s, const char* allowed) {
  return s.find_first_not_of(allowed) == std::string::npos;
}

// frame-000123.456ms.png
bool frame_file_name(const std::string& name) {
  // The 22 characters are 6 for "frame-", 6 digits, a dot, 3 digits and 6 for "ms.png". The length
  // is tested first because substr throws when its start lies past the end; a snapshot such as
  // start.png fails here at once.
  return name.size() == 22 && name.compare(0, 6, "frame-") == 0 && all_of_chars(name.substr(6, 6), "0123456789") &&
         name[12] == '.' && all_of_chars(name.substr(13, 3), "0123456789") && name.compare(16, 6, "ms.png") == 0;
}

// PB14, PD8
bool pin_name(const std::string& name) {
  // The length test comes first so that the two indexed characters exist and substr(2) holds one
  // or two characters; without it a bare "PB" would pass, since all_of_chars accepts an empty
  // string.
  return (name.size() == 3 || name.size() == 4) && name[0] == 'P' && name[1] >= 'A' && name[1] <= 'I' &&
         all_of_chars(name.substr(2), "0123456789");
}

// An ELF32 ARM executable of program headers alone: one LOAD header per segment, each with
// `file_size` zero bytes of content.
struct Load {
  // The fields go in this order into the program header's p_vaddr, p_paddr, p_filesz and p_memsz.
  // A memory_size above file_size describes memory that has no content in the file, as big-ram.elf
  // below uses it.
  std::uint32_t run_address, load_address, file_size, memory_size;
};
// Builds the file in memory: a block of zeros for the headers, fields written into it at their
// ELF32 offsets, then zeros appended as the segments' content. Fields that are not written stay
// zero.
std::string elf_of(const std::vector<Load>& loads) {
  // An ELF32 file header is 52 bytes and a program header 32, so two segments give 52 + 64 = 116
  // bytes before the first content.
  const std::size_t headers = 52 + 32 * loads.size();
  std::string b(headers, '\0');
  // Writes the low `bytes` bytes of `value`, lowest first: put(18, 40, 2) stores 0x28 and then
  // 0x00. There is no bounds check, so `b` must already reach past `at` + `bytes`; `bytes` may be
  // at most 4, the width of the value.
  auto put = [&b](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  // The literal is split after \x7F because a hex escape takes in every hex digit that follows,
  // and the E of "ELF" is one. The 7 bytes are the magic number, the class, the byte order and the
  // version.
  b.replace(0, 7,
            "\x7F"
            "ELF\x01\x01\x01");  // 32-bit, little-endian, version 1
  put(16, 2, 2);                 // e_type: executable
  put(18, 40, 2);                // e_machine: ARM
  put(20, 1, 4);                 // e_version
  // The low bit of an ARM entry address selects the Thumb state, so this names code at 0x08000008.
  put(24, 0x0800'0009, 4);       // e_entry
  put(28, 52, 4);                // e_phoff
  put(40, 52, 2);                // e_ehsize
  put(42, 32, 2);                // e_phentsize
  // e_phnum. It is 0 for an empty list, which still gives a well-formed header with no program
  // headers after it.
  put(44, static_cast<std::uint32_t>(loads.size()), 2);
  // The file offset of the next segment's content, which follows the headers without gaps. For
  // big-ram.elf the first segment is at 116 with 8 bytes, the second at 124 with none, and the
  // file ends at 124.
  std::size_t content = headers;
  for (std::size_t i = 0; i < loads.size(); ++i) {
    const std::size_t at = 52 + 32 * i;
    put(at, 1, 4);  // PT_LOAD
    // p_offset, taken before `content` is moved on by this segment's size at the end of the loop.
    put(at + 4, static_cast<std::uint32_t>(content), 4);
    put(at + 8, loads[i].run_address, 4);
    put(at + 12, loads[i].load_address, 4);
    put(at + 16, loads[i].file_size, 4);
    // p_memsz is the last field written; p_flags and p_align, at offsets 24 and 28 of the program
    // header, stay zero.
    put(at + 20, loads[i].memory_size, 4);
    content += loads[i].file_size;
  }
  // `content` is now the whole file's length, so growing the string to it adds the zero bytes that
  // the p_offset fields point at.
  b.resize(content, '\0');
  return b;
}

// The fixture of the tests below. Files they write and relative names they pass to the program
// both resolve in dir_, because run() changes into it first; so tests can reuse names such as
// trace.jsonl without meeting.
class Program : public program_run::ProgramTest {
 protected:
  // s01.scn ... sNN.scn in the test's directory: BTN1 to the measurement screen, its reading
  // expected at 2.5s, the end 10ms later for each next file (so that every row of the table
  // differs); `failing` expects a reading the screen does not show. Returns the names.
  std::vector<std::string> write_campaign(int count, int failing) {
    std::vector<std::string> names;
    // Counting starts at 1, so a `failing` of 0 matches no file and the whole campaign holds.
    for (int k = 1; k <= count; ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "s%02d.scn", k);
      // 25.0 is what the screen shows when a scenario sets no temperature, so 9.9 is sure to fail.
      const std::string reading = k == failing ? "9.9" : "25.0";
      // The end lies 10 ms times k after 2.5s, so it comes after the expectation in each file:
      // s07.scn ends at 2570 ms, which the program prints as 2.57s.
      write(name, "at 1.2s press BTN1\nat 2.5s expect \"Temp:\" \"" + reading + "\" celsius\nend " +
                      std::to_string(2500 + 10 * k) + "ms\n");
      names.push_back(name);
    }
    return names;
  }
};

// Runs the program once for each .scn file directly in SCENARIOS_DIR, so a scenario added there is
// tested without a change here. The order is whatever the directory gives.
TEST_F(Program, every_shipped_scenario_holds_its_expectations) {
  std::vector<fs::path> scenarios;
  for (const auto& entry : fs::directory_iterator(SCENARIOS_DIR)) {
    if (entry.path().extension() == ".scn") scenarios.push_back(entry.path());
  }
  // Without this floor an empty scenario folder would pass, because the loop below would check
  // nothing.
  ASSERT_GE(scenarios.size(), 4u);
  for (const fs::path& scenario : scenarios) {
    // With --quiet a run that holds writes nothing to stderr, so text there is a failure even when
    // the status is 0.
    const Outcome r = run({"--quiet", scenario.string()});
    EXPECT_EQ(r.status, 0) << scenario << "\n" << r.err;
    EXPECT_EQ(r.err, "") << scenario;
  }
}

// Checks pieces of the printed text rather than the whole of it, then the files in the picture
// folder. The counts (5 presses, 6 expectations, 5 snapshots) belong to demo.scn and must change
// with it.
TEST_F(Program, the_demo_prints_its_frames_expectations_and_summary) {
  const Outcome r = run({std::string(SCENARIOS_DIR) + "/demo.scn", "--png", "png"});
  ASSERT_EQ(r.status, 0) << r.err;
  // U+250C is the top left corner of the box drawn around a frame; right after the newline it
  // shows that the picture itself follows its heading.
  EXPECT_NE(r.out.find("] frame 2: \"Start\" \"screen\" none\n\u250C"), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("expect \"Temp:\" \"0.0\" celsius: held"), std::string::npos);
  EXPECT_NE(r.out.find("expect \"ADC:\" \"977\" none: held"), std::string::npos);
  EXPECT_NE(r.out.find("buttons       5 presses, 5 evaluations (TIM1 update interrupts)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("faults        none"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("expectations  6 held, 0 failed"), std::string::npos) << r.out;
  // The names the demo gives its snapshots; each becomes a PNG file of that name, beside the frame
  // files.
  for (const char* snapshot : {"start", "ice-water", "calibrated", "offset", "count"}) {
    const std::string png = read_file(dir_ / "png" / (std::string(snapshot) + ".png"));
    // The 8 bytes of the PNG signature. read_file gives an empty string for a file that is not
    // there, so a missing snapshot fails here too.
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n") << snapshot;
  }
  std::size_t frames = 0;
  for (const auto& entry : fs::directory_iterator(dir_ / "png")) {
    // The snapshots share this folder, so only names in the frame pattern are counted.
    if (frame_file_name(entry.path().filename().string())) ++frames;
  }
  EXPECT_GE(frames, 6u) << "the cleared frame, the start screen, and one for each readout change";
}

TEST_F(Program, a_failed_expectation_exits_1_saying_what_the_screen_showed) {
  write("wrong.scn",
        "at 0.5s press BTN1\n"
        "at 2s   expect \"Temp:\" \"9.9\" celsius\n"
        "at 2.5s expect \"Temp:\" \"25.0\" celsius\n");
  // The scenario has no end line; --for sets the end after both expectations.
  const Outcome r = run({"--quiet", "wrong.scn", "--for", "3s"});
  EXPECT_EQ(r.status, 1);
  // The searched text stops at "(frame " so that the test does not depend on the frame's number.
  EXPECT_NE(r.err.find("wrong.scn:2: expectation failed at 2s: expected \"Temp:\" \"9.9\" celsius, the screen showed "
                       "\"Temp:\" \"25.0\" celsius (frame "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("wrong.scn:3"), std::string::npos) << "the other expectation held";
}

TEST_F(Program, a_bad_scenario_exits_2_with_every_error_and_runs_nothing) {
  write("bad.scn",
        "at 1s press BTN7\n"
        "at 2s expect \"Temp:\" 0.0 celsius\n"
        "end 5s\n");
  // Both outputs are asked for so that their absence afterwards shows that the refusal came before
  // anything was created.
  const Outcome r = run({"bad.scn", "--trace", "trace.jsonl", "--png", "png"});
  EXPECT_EQ(r.status, 2);
  // The whole of stderr is compared. Positions are line and column, both counted from 1: in "at 1s
  // press BTN7" the button begins at column 13, and in the second line the unquoted 0.0 begins at
  // column 22.
  EXPECT_EQ(r.err,
            "bad.scn:1:13: expected a button, BTN1 to BTN5, found 'BTN7'\n"
            "bad.scn:2:22: expected the second line's text in double quotes, found '0.0'\n"
            "thermometer-sim: 2 errors in bad.scn; nothing was run\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "trace.jsonl"));
  EXPECT_FALSE(fs::exists(dir_ / "png"));
}

TEST_F(Program, bad_options_exit_2_with_what_was_wrong) {
  // The file is valid by itself, as 20s lies before its own end at 30s. Only the case that adds
  // --for 10s turns the press into an error, which is why that message ends in "(see --for)".
  write("late.scn", "at 20s press BTN1\nend 30s\n");
  std::ofstream(dir_ / "a-file") << "x";
  fs::create_directories(dir_ / "a-dir");
  // The length of 10 is given because the bytes end in zeros, at which a plain C string would
  // stop. The class byte is 2, a 64-bit ELF, where elf_of writes 1. The file serves both as a
  // scenario that is no text and as an image that is refused.
  write("program.elf", std::string("\x7F"
                                   "ELF\x02\x01\x01\0\0\0",
                                   10));  // a program given by mistake
  // `message` is looked for anywhere in stderr, so an entry may hold just the part that matters;
  // one that ends in a newline also pins the end of its line.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Some entries go in groups. Repeated options are counted across their spellings (--for 1s and
  // --for=2s, --jobs and -j). Control bytes in an argument come back as visible text such as \x1B,
  // so a message cannot drive the terminal. 4294967296 is one more than the largest 32-bit seed.
  // /dev/zero and /dev/urandom have no end, so they must be refused by their kind and not by
  // reading them.
  const Case kCases[] = {
      {{"--for", "5"},
       "thermometer-sim: --for: expected a duration (such as 20s or 1500ms), found '5': it has no unit (s, ms, us or "
       "c)\n"},
      {{"--press", "BTN9@1s"}, "thermometer-sim: --press: expected a button BTN1 to BTN5 before '@', found 'BTN9'\n"},
      {{"--press", "BTN1"}, "thermometer-sim: --press: expected BTNn@TIME (such as BTN3@1.5s), found 'BTN1'\n"},
      {{"--png", "a-file"}, "thermometer-sim: --png: 'a-file' exists and is not a directory\n"},
      {{"--temperature", "-300"}, "--temperature"},
      {{"--no-such-option"}, "thermometer-sim: unknown option '--no-such-option' (--help lists the options)\n"},
      {{"-x"}, "thermometer-sim: unknown option '-x' (--help lists the options)\n"},
      {{"--seed", "1", "--seed", "2"}, "thermometer-sim: --seed: given 2 times ('1', '2'); give it once\n"},
      {{"--for", "1s", "--for=2s", "--for", "3s"},
       "thermometer-sim: --for: given 3 times ('1s', '2s', '3s'); give it once\n"},
      {{"--jobs", "1", "-j", "2"}, "thermometer-sim: --jobs: given 2 times ('1', '2'); give it once\n"},
      {{"--for"}, "thermometer-sim: --for: expected a duration (such as 20s or 1500ms) after it, found none\n"},
      {{"--trace="},
       "thermometer-sim: --trace: expected the name of the trace file (such as out/trace.jsonl) after it, found "
       "none\n"},
      {{"--press", "BTN1\x1B[2J@1s"},
       "thermometer-sim: --press: expected a button BTN1 to BTN5 before '@', found 'BTN1\\x1B[2J'\n"},
      {{"no\x1B]0;title\x07.scn"}, "thermometer-sim: no\\x1B]0;title\\x07.scn: cannot read the scenario file"},
      {{"--quiet=abc"}, "thermometer-sim: --quiet: is a flag and takes no value\n"},
      {{"--temperature", "warm"},
       "thermometer-sim: --temperature: expected degrees Celsius above -273.15 and at most 1000, found 'warm'\n"},
      {{"--png-scale", "99"}, "thermometer-sim: --png-scale: expected a whole number from 1 to 32, found '99'\n"},
      {{"--seed", "4294967296"},
       "thermometer-sim: --seed: expected a whole number from 0 to 4294967295, found '4294967296'\n"},
      {{"--seed", "0x10"}, "thermometer-sim: --seed: expected a whole number from 0 to 4294967295, found '0x10'\n"},
      {{"--seed", "-1"}, "thermometer-sim: --seed: expected a whole number from 0 to 4294967295, found '-1'\n"},
      {{"missing.scn"}, "thermometer-sim: missing.scn: cannot read the scenario file (No such file or directory)\n"},
      {{"/dev/zero"}, "thermometer-sim: /dev/zero: is not a regular file (a device, a pipe or a socket)"},
      {{"/dev/urandom"}, "thermometer-sim: /dev/urandom: is not a regular file (a device, a pipe or a socket)"},
      {{"program.elf"},
       "program.elf:1:1: expected text, found the control byte 0x7F (a scenario is a text file; nothing "
       "after it was read)\nthermometer-sim: 1 error in program.elf; nothing was run\n"},
      {{"a-dir"}, "thermometer-sim: a-dir: is a directory; give a scenario file (such as scenarios/buttons.scn)\n"},
      {{"late.scn", "--for", "10s"},
       "late.scn:1:4: at 20s is after the end of the run at 10s (it would never happen) (see --for)\n"},
      {{"--core", "arm"}, "thermometer-sim: --core: expected host or image, found 'arm'\n"},
      {{"--elf", "x.elf"}, "thermometer-sim: --elf: names the image for --core image, but the core is host\n"},
      {{"--no-fast-forward"}, "thermometer-sim: --no-fast-forward: is for --core image, but the core is host\n"},
      {{"--core", "image", "--elf", "missing.elf"}, "thermometer-sim: --elf: 'missing.elf' does not exist\n"},
      {{"--core", "image", "--elf", "program.elf"}, "thermometer-sim: --elf: program.elf: "},
      {{"--core", "image", "--elf", "a-file"}, "thermometer-sim: --elf: a-file: not an ELF file"},
      {{"--serve=abc"},
       "thermometer-sim: --serve: expected a TCP port number from 0 to 65535 (such as 8080; 0: any free port), found "
       "'abc'\n"},
      {{"--serve", "70000"}, "thermometer-sim: --serve: expected a TCP port number from 0 to 65535"},
      {{"--serve="},
       "thermometer-sim: --serve: expected a TCP port number from 0 to 65535 (such as 8080; 0: any free "
       "port) after it, found none\n"},
      {{"--serve-host", "127.0.0.1"},
       "thermometer-sim: --serve-host: is the address of --serve, which is not given\n"},
      {{"--serve", "--serve-host", "localhost"},
       "thermometer-sim: --serve-host: expected an IPv4 or IPv6 address of this machine (such as 0.0.0.0 or ::1), "
       "found 'localhost'\n"},
      {{"--serve", "--interactive"}, "thermometer-sim: --serve: the page runs the board; leave out --interactive\n"},
      {{"--serve", "0", "--realtime"}, "thermometer-sim: --serve: the page chooses the speed; leave out --realtime\n"},
      {{"--serve", "late.scn", "late.scn"},
       "thermometer-sim: --serve: serves one run, and several scenarios were given\n"},
      {{"--serve", "--core", "image", "--gdb", "0"},
       "thermometer-sim: --serve: the debugger holds the board while it is halted; leave out --gdb\n"},
  };
  for (const Case& c : kCases) {
    // No time limit is passed, so a --serve case that the program came to accept would wait here
    // for a client instead of failing.
    const Outcome r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
    // An empty stdout shows that the refusal came before a run printed anything.
    EXPECT_EQ(r.out, "") << c.args[0];
  }
}

// Empty arguments reach the program because quoted("") gives '' to the shell; unquoted, they would
// vanish from the command line.
TEST_F(Program, an_empty_value_is_an_error_naming_the_option_and_nothing_is_written) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The texts are matched from the start of stderr, so an entry may stop early but may not leave
  // out its beginning. The short form -j is answered under its long name, --jobs.
  const Case kCases[] = {
      {{"--trace", ""}, "thermometer-sim: --trace: the value is empty (''); expected the name of the trace file"},
      {{"--png", ""}, "thermometer-sim: --png: the value is empty (''); expected the name of a folder"},
      {{"--for", ""},
       "thermometer-sim: --for: the value is empty (''); expected a duration (such as 20s or 1500ms)\n"},
      {{"--temperature", ""}, "thermometer-sim: --temperature: the value is empty (''); expected degrees Celsius"},
      {{""}, "thermometer-sim: FILE: a scenario file name is empty ('')\n"},
      {{"--trace-events", ""}, "thermometer-sim: --trace-events: the value is empty (''); expected event types"},
      {{"--vcd", ""}, "thermometer-sim: --vcd: the value is empty (''); expected the name of the waveform file"},
      {{"--vcd-signals", ""}, "thermometer-sim: --vcd-signals: the value is empty (''); expected signal names"},
      {{"--press", ""}, "thermometer-sim: --press: the value is empty (''); expected BTNn@TIME (such as BTN3@1.5s)\n"},
      {{"--seed", ""},
       "thermometer-sim: --seed: the value is empty (''); expected a whole number from 0 to 4294967295\n"},
      {{"--png-scale", ""},
       "thermometer-sim: --png-scale: the value is empty (''); expected a whole number from 1 to 32\n"},
      {{"-j", ""}, "thermometer-sim: --jobs: the value is empty (''); expected a whole number from 1 to 4096\n"},
  };
  for (const Case& c : kCases) {
    // A short run with both outputs, to which the case's empty value is added: if the program went
    // ahead, t.jsonl and png would be there to show it.
    std::vector<std::string> args = {"--for", "1ms", "--trace", "t.jsonl", "--png", "png"};
    // An option given twice is an error of its own, so a case about one of these three options
    // runs without the defaults; the message about the empty value would otherwise not be the one
    // tested.
    if (c.args[0] == "--for" || c.args[0] == "--trace" || c.args[0] == "--png") args.clear();
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    // Position 0 means that stderr begins with the message; a message further down does not count.
    EXPECT_EQ(r.err.find(c.message), 0u) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_FALSE(fs::exists(dir_ / "t.jsonl")) << c.args[0];
    EXPECT_FALSE(fs::exists(dir_ / "png")) << c.args[0];
  }
}

TEST_F(Program, a_trace_that_cannot_be_written_stops_the_run_at_the_first_failed_write) {
  // 10 s of the measurement screen make far more trace than one buffer: the first write fails
  // long before the end.
  const Outcome r = run({"--no-glass", "--trace", "/dev/full"});
  // On /dev/full a write fails with "no space left", which makes the failure certain without
  // filling a disk.
  EXPECT_EQ(r.status, 2);
  const std::string says =
      "thermometer-sim: --trace: writing '/dev/full' failed (No space left on device); the run stopped at ";
  // An ASSERT, because the number parsed next is read from the place just after this text.
  ASSERT_EQ(r.err.find(says), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one error: " << r.err;
  // stod reads the number and ignores what follows it, so the unit and the rest of the message
  // need not be known. It throws if no number is there, which also fails the test.
  const double stopped_ms = std::stod(r.err.substr(says.size()));
  EXPECT_LT(stopped_ms, 1000.0) << "stopped at the first failed write, not at the end";
  // The summary is still printed for a stopped run, and it has to say both that the run was cut
  // short and that the trace is incomplete.
  EXPECT_NE(r.out.find(", stopped: an output could not be written\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  trace         not written whole: writing /dev/full failed\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("events in /dev/full"), std::string::npos) << "no claim of events written";

  // A run too short to fill the buffer finds the failure when the trace is closed.
  const Outcome short_run = run({"--quiet", "--for", "1ms", "--trace", "/dev/full"});
  EXPECT_EQ(short_run.status, 2);
  // The same failure, found at the close, has no "the run stopped at" part, since the run itself
  // reached its end.
  EXPECT_EQ(short_run.err, "thermometer-sim: --trace: writing '/dev/full' failed (No space left on device)\n");
}

TEST_F(Program, check_refuses_every_output_the_run_refuses_and_neither_leaves_anything_behind) {
  // What the cases need is made once, before the first listing, and must be the same after each
  // run; so no case depends on an earlier one.
  write("a-file", "x");
  fs::create_directories(dir_ / "a-dir");
  // The same files and folders under other names, and a file that is not a regular one.
  fs::create_directories(dir_ / "real");
  // A link's target is resolved from the folder that holds the link, so "real" here means
  // dir_/real.
  fs::create_directory_symlink("real", dir_ / "link");
  fs::create_hard_link(dir_ / "a-file", dir_ / "hard-link");
  fs::create_symlink("a-file", dir_ / "file-link");
  // An ASSERT, because without the pipe the --plot case below would name a new file and be
  // accepted.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0644), 0);
  // The shared ending of the /proc messages. It closes the parenthesis that each of them opens.
  const std::string kKernel = "it is on proc, a file system of the kernel's, which takes no output)\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The cases cover one output that cannot be written, two outputs that are one path, and an
  // output that would lie inside another's file. Spelling must not matter: out/ and ./out are one
  // path, and so are out/./t and out/t. When two outputs are wrong, both messages are expected,
  // the trace's first.
  const Case kCases[] = {
      {{"--png", "a-file"}, "thermometer-sim: --png: 'a-file' exists and is not a directory\n"},
      {{"--png", "a-file/png"},
       "thermometer-sim: --png: cannot create the directory 'a-file/png': 'a-file' is not a directory\n"},
      {{"--trace", "a-dir"}, "thermometer-sim: --trace: 'a-dir' is a directory\n"},
      {{"--trace", "new/"}, "thermometer-sim: --trace: 'new/' is a directory\n"},
      {{"--trace", "a-file/t.jsonl"}, "thermometer-sim: --trace: 'a-file' exists and is not a directory\n"},
      {{"--trace", "out", "--png", "out"},
       "thermometer-sim: --trace and --png name the same path ('out' and 'out'): give the trace a file of its own, "
       "such "
       "as out/trace.jsonl\n"},
      {{"--trace", "out/", "--png", "./out"},
       "thermometer-sim: --trace and --png name the same path ('out/' and './out')"},
      {{"--trace", "out", "--png", "out/png"},
       "thermometer-sim: --png: 'out/png' would be inside the trace file 'out'\n"},
      {{"--png", "a-file", "--trace", "a-dir"},
       "thermometer-sim: --trace: 'a-dir' is a directory\nthermometer-sim: --png: 'a-file' exists and is not a "
       "directory\n"},
      {{"--plot", "a-dir"}, "thermometer-sim: --plot: 'a-dir' is a directory\n"},
      {{"--plot", "a-file/plot.png"}, "thermometer-sim: --plot: 'a-file' exists and is not a directory\n"},
      {{"--plot", "out/t.jsonl", "--trace", "out/t.jsonl"},
       "thermometer-sim: --trace and --plot name the same file ('out/t.jsonl' and 'out/t.jsonl'): give the picture a "
       "file of its own, such as out/plot.png\n"},
      {{"--plot", "out", "--png", "out"},
       "thermometer-sim: --png and --plot name the same path ('out'): give the picture a file of its own, such as "
       "out/plot.png\n"},
      {{"--plot", "out/p.png", "--png", "out/p.png/frames"},
       "thermometer-sim: --png: 'out/p.png/frames' would be inside the picture 'out/p.png'\n"},
      {{"--plot", "t.jsonl/p.png", "--trace", "t.jsonl"},
       "thermometer-sim: --plot: 't.jsonl/p.png' would be inside the trace file 't.jsonl'\n"},
      {{"--vcd", "a-dir"}, "thermometer-sim: --vcd: 'a-dir' is a directory\n"},
      {{"--vcd", "a-file/w.vcd"}, "thermometer-sim: --vcd: 'a-file' exists and is not a directory\n"},
      {{"--vcd", "out/t", "--trace", "out/./t"},
       "thermometer-sim: --trace and --vcd name the same file ('out/./t' and 'out/t'): give each a file of its own\n"},
      {{"--vcd", "out", "--png", "out/png"},
       "thermometer-sim: --png: 'out/png' would be inside the waveform file 'out'\n"},
      {{"--vcd", "out/w", "--plot", "out/w"},
       "thermometer-sim: --vcd and --plot name the same file ('out/w' and 'out/w'): give each a file of its own\n"},
      // One file, whatever its names: through a link to its folder, a hard link, a link to the file.
      {{"--trace", "real/t.jsonl", "--vcd", "link/t.jsonl"},
       "thermometer-sim: --trace and --vcd name the same file ('real/t.jsonl' and 'link/t.jsonl'): give each a file "
       "of its own\n"},
      {{"--trace", "a-file", "--vcd", "hard-link"},
       "thermometer-sim: --trace and --vcd name the same file ('a-file' and 'hard-link'): give each a file of its "
       "own\n"},
      {{"--trace", "file-link", "--plot", "a-file"},
       "thermometer-sim: --trace and --plot name the same file ('file-link' and 'a-file')"},
      {{"--trace", "link/out", "--png", "real/out"},
       "thermometer-sim: --trace and --png name the same path ('link/out' and 'real/out')"},
      // The picture is written beside its file and renamed over it: never over a pipe or a device.
      {{"--plot", "pipe"},
       "thermometer-sim: --plot: 'pipe' exists and is not a regular file (a pipe), and only a regular file is "
       "replaced\n"},
      // Where root may open anything and no write succeeds.
      {{"--trace", "/proc/thermometer-sim-test.jsonl"},
       "thermometer-sim: --trace: cannot write into '/proc' (" + kKernel},
      {{"--vcd", "/proc/version"}, "thermometer-sim: --vcd: cannot write '/proc/version' (" + kKernel},
      {{"--png", "/proc/png"},
       "thermometer-sim: --png: cannot create the directory '/proc/png': cannot write into '/proc' (" + kKernel},
      {{"--plot", "/proc/self/plot.png"}, "thermometer-sim: --plot: cannot write into '/proc/self' (" + kKernel},
  };
  // What is there, and what each thing is (a pipe replaced by a file keeps its name).
  auto listing = [&] {
    // A set, so that the order in which the directory is read does not matter when two listings
    // are compared.
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      // The link test must come first, because is_fifo and is_directory follow a link: `link`
      // would otherwise be listed as a folder like `real`. A regular file gets no mark.
      const char* kind = entry.is_symlink() ? "@" : entry.is_fifo() ? "|" : entry.is_directory() ? "/" : "";
      names.insert(entry.path().lexically_relative(dir_).string() + kind);
    }
    // run() redirects into these two files, so they are there after a run but not in the first
    // listing; left in, they would make the comparison fail.
    names.erase("out.txt");
    names.erase("err.txt");
    return names;
  };
  const std::set<std::string> before = listing();
  for (const Case& c : kCases) {
    // Each case runs twice, as a check and as a real run, and must give the same answer. 1 ms
    // keeps the run short should it be accepted.
    for (const char* mode : {"--check", "--for=1ms"}) {
      std::vector<std::string> args = c.args;
      args.push_back(mode);
      const Outcome r = run(args);
      // The label is the second argument, the path, because many cases share the first. Each case
      // must therefore have at least two arguments.
      EXPECT_EQ(r.status, 2) << mode << " " << c.args[1];
      // Compares the beginning of stderr; unlike a search, a failure then prints the two texts
      // side by side.
      EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << mode << " " << c.args[1];
      EXPECT_EQ(r.out, "") << mode << " " << c.args[1];
      EXPECT_EQ(listing(), before) << mode << " " << c.args[1] << ": nothing created or left behind";
    }
  }
  // What the run may create, --check only checks.
  const Outcome fine = run({"--check", "--trace", "new/deep/t.jsonl", "--png", "new/png"});
  EXPECT_EQ(fine.status, 0) << fine.err;
  EXPECT_EQ(listing(), before);
}

TEST_F(Program, every_output_follows_a_symbolic_link_to_the_file_it_names) {
  // Old content to be replaced: the trace must begin afresh and not be added after it.
  write("real.jsonl", "old\n");
  fs::create_symlink("real.jsonl", dir_ / "trace-link");
  fs::create_symlink("made/run.vcd", dir_ / "vcd-link");  // to a file in a folder not there yet
  // Like vcd-link, this link points to something that does not exist yet, and the program must
  // accept it and create the target.
  fs::create_symlink("pictures", dir_ / "png-link");
  // The check goes first, while two of the targets are still missing; after the run they would
  // exist and the check would prove less.
  for (const char* mode : {"--check", "--for=300ms"}) {
    const Outcome r = run({"--quiet", mode, "--trace", "trace-link", "--vcd", "vcd-link", "--png", "png-link"});
    EXPECT_EQ(r.status, 0) << mode << ": " << r.err;
    EXPECT_EQ(r.err, "") << mode;
  }
  // Writing a new file and renaming it over the given path would turn the link into a regular
  // file.
  for (const char* link : {"trace-link", "vcd-link", "png-link"}) EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
  // rfind with position 0 can match only at the start, so this tests the beginning of the file
  // without searching the rest of it.
  EXPECT_EQ(read_file(dir_ / "real.jsonl").rfind("{\"cycle\":", 0), 0u) << "the trace replaced the old content";
  EXPECT_EQ(read_file(dir_ / "made" / "run.vcd").rfind("$comment", 0), 0u) << "the waveforms where the link leads";
  EXPECT_FALSE(fs::is_empty(dir_ / "pictures")) << "the frames in the folder the link leads to";
}

TEST_F(Program, an_image_that_does_not_fit_the_chip_is_refused_by_check_and_by_every_kind_of_run) {
  // 8 bytes at an address outside the three memories that the message lists.
  write("outside.elf", elf_of({{0x3000'0000, 0x3000'0000, 8, 8}}));
  // The first segment fits flash, so the error must be the second's. It has no content, but
  // 0x30000 is 196608 bytes in memory; SRAM holds 128 KiB, or 131072, which leaves 65536 past the
  // end.
  write("big-ram.elf", elf_of({{0x0800'0000, 0x0800'0000, 8, 8}, {0x2000'0000, 0x0800'0008, 0, 0x3'0000}}));
  write("empty.elf", elf_of({}));
  // These two are valid, and are there for the mode that runs several scenarios.
  write("a.scn", "end 1s\n");
  write("b.scn", "end 1s\n");
  struct Image {
    const char* file;
    std::string message;
  };
  const Image kImages[] = {
      {"outside.elf",
       "segment at 0x30000000: lies outside flash (0x08000000, 1 MiB, aliased at 0), SRAM (0x20000000, 128 KiB) and "
       "CCM (0x10000000, 64 KiB): its 8 bytes of content are loaded there"},
      {"big-ram.elf",
       "segment at 0x20000000: lies outside SRAM (0x20000000, 128 KiB): its 196608 bytes in memory run 65536 bytes "
       "past its end at 0x20020000"},
      {"empty.elf", "has no loadable segment with content"},
  };
  // The ways to use an image: a check, a single run, several runs and a served board. Each has to
  // refuse it with the same message.
  const std::vector<std::string> kModes[] = {{"--check"}, {"--for=1ms"}, {"a.scn", "b.scn"}, {"--serve", "0"}};
  for (const Image& image : kImages) {
    for (const auto& mode : kModes) {
      std::vector<std::string> args = {"--core", "image", "--elf", image.file};
      args.insert(args.end(), mode.begin(), mode.end());
      // If the program served the image instead of refusing it, timeout would end it after 30
      // seconds with a status other than 2, and the test would fail rather than hang.
      const Outcome r = run(args, 30);  // a served board would wait for its page
      EXPECT_EQ(r.status, 2) << image.file << " " << mode[0] << ": " << r.err;
      EXPECT_EQ(r.err.rfind("thermometer-sim: --elf: " + std::string(image.file) + ": " + image.message, 0), 0u)
          << image.file << " " << mode[0] << ": " << r.err;
      EXPECT_EQ(r.out, "") << image.file << " " << mode[0];
    }
  }
}

TEST_F(Program, check_refuses_the_interactive_terminal_without_a_terminal) {
  // setsid: a session of its own, without a controlling terminal.
  // NOLINTNEXTLINE(cert-env33-c): run from a shell, as a user runs it
  const int raw = std::system(("cd " + quoted(dir_.string()) + " && setsid -w " + quoted(THERMOMETER_SIM) +
                               " --check --interactive >out.txt 2>err.txt </dev/null")
                                  .c_str());
  // A raw status holds an exit code only if the program exited by itself; an end by a signal
  // becomes -1, which matches no expected status.
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
  EXPECT_EQ(read_file(dir_ / "err.txt"), "thermometer-sim: --interactive needs a terminal (cannot open /dev/tty)\n");
}

TEST_F(Program, a_press_takes_one_value_so_a_scenario_may_follow_it) {
  write("one.scn", "at 1s press BTN2\nend 2s\n");
  // The file name stands between two --press options: if --press took in more than one value,
  // one.scn would be read as a second press and not as the scenario.
  const Outcome r = run({"--press", "BTN1@0.5s", "one.scn", "--press", "BTN3@1.5s", "--check"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The 3 actions are the press in the file and the two from the options; the end line is not
  // counted.
  EXPECT_EQ(r.out, "thermometer-sim: one.scn: 3 actions, the run ends at 2s\n");
}

// The trace of the demo, stored when it was made by the event machinery before the typed events
// (and stored again when the demo's BTN4 press moved, by code that still gave the old trace byte
// for byte, when the conversions gained "true_c" and when the frames of reading screens gained
// "shown_c", "offset_c" and "shown_count", the old trace being the new one without those fields):
// a change of the trace's content shows here first, with the first line that differs.
TEST_F(Program, the_demo_trace_is_the_stored_one_byte_for_byte) {
  // --quiet affects what is printed; the trace file is still written in full.
  const Outcome r = run({"--quiet", std::string(SCENARIOS_DIR) + "/demo.scn", "--trace", "demo.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string golden = std::string(GOLDEN_DIR) + "/demo.jsonl.xz";
  // NOLINTNEXTLINE(cert-env33-c): the stored trace is unpacked by xz
  ASSERT_EQ(std::system(("xz -dc " + quoted(golden) + " > " + quoted((dir_ / "golden.jsonl").string())).c_str()), 0);
  std::istringstream made(read_file(dir_ / "demo.jsonl")), stored(read_file(dir_ / "golden.jsonl"));
  std::string a, b;
  for (int line = 1;; ++line) {
    // Both streams are read before either result is looked at, so that they move on together and a
    // trace that ends early is noticed at the first line it lacks.
    const bool more_made = static_cast<bool>(std::getline(made, a));
    const bool more_stored = static_cast<bool>(std::getline(stored, b));
    if (!more_made && !more_stored) break;
    // An ASSERT, so that the first difference ends the test instead of being followed by one
    // failure for each later line. The lines are cut at 300 characters because a frame's line
    // carries the whole display memory.
    ASSERT_TRUE(more_made && more_stored && a == b)
        << "line " << line << "\n  made:   " << a.substr(0, 300) << "\n  stored: " << b.substr(0, 300);
  }
}

// --trace-events keeps exactly the lines of the full trace whose type (and handler) it names.
TEST_F(Program, a_narrowed_trace_is_the_full_trace_filtered) {
  const std::string scenario = std::string(SCENARIOS_DIR) + "/buttons.scn";
  // The unfiltered trace is the reference, which relies on two runs of the same scenario giving
  // the same events.
  ASSERT_EQ(run({"--quiet", scenario, "--trace", "full.jsonl"}).status, 0);
  const Outcome r = run({"--quiet", scenario, "--trace", "narrow.jsonl", "--trace-events",
                         "i2c,frame,irq:TIM1_UP_TIM10_IRQHandler,run-end"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expected;
  std::istringstream full(read_file(dir_ / "full.jsonl"));
  std::map<std::string, int> kept;
  for (std::string line; std::getline(full, line);) {
    const auto j = nlohmann::json::parse(line);
    const std::string type = j["type"];
    // An irq event is kept for the one handler named in the option; the other handlers' events
    // must be missing from the narrowed file.
    const bool keep = type == "i2c" || type == "frame" || type == "run-end" ||
                      (type == "irq" && j["name"] == "TIM1_UP_TIM10_IRQHandler");
    if (keep) {
      // The line is kept as it was read, not written out again from the parsed value, so that the
      // final comparison holds for each byte.
      expected += line + "\n";
      ++kept[type];
    }
  }
  // Without these counts the test could pass on a scenario that has no such events, as there would
  // be nothing to filter.
  EXPECT_GT(kept["irq"], 0) << "the scenario's presses are evaluated";
  EXPECT_GT(kept["frame"], 0);
  EXPECT_EQ(read_file(dir_ / "narrow.jsonl"), expected);
}

TEST_F(Program, a_bad_trace_event_or_waveform_signal_list_exits_2_naming_the_item) {
  // `says` is a part of the message, looked for anywhere in stderr, and also serves as the case's
  // label.
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Items are counted from 1 and an empty one counts, so "i2c,,adc" and "SCL," both fail at item
  // 2. Names must match in case: scl is not SCL. A list without the file it narrows is an error
  // too.
  const Case cases[] = {
      {{"--trace", "t.jsonl", "--trace-events", "i2c,irqs"}, "item 2 ('irqs'): no event type of that name"},
      {{"--trace", "t.jsonl", "--trace-events", "irq:TIM1_Handler"},
       "'TIM1_Handler' is not the name of an exception handler"},
      {{"--trace", "t.jsonl", "--trace-events", "i2c,,adc"}, "item 2 is empty"},
      {{"--trace-events", "i2c"}, "no --trace FILE is given"},
      // The waveform file's signals likewise.
      {{"--trace", "t.jsonl", "--vcd", "w.vcd", "--vcd-signals", "SCL,scl"},
       "--vcd-signals: item 2 ('scl'): no signal of that name (the signals: SCL, SDA, BTN1, BTN2, BTN3, BTN4, BTN5, "
       "EXTI9_5, EXTI15_10, TIM1_UP_TIM10, SysTick, adc_conversion, frame, temperature, SEN)"},
      {{"--trace", "t.jsonl", "--vcd", "w.vcd", "--vcd-signals", "SCL,"}, "--vcd-signals: item 2 is empty"},
      {{"--trace", "t.jsonl", "--vcd-signals", "SCL"},
       "--vcd-signals: narrows a waveform file, but no --vcd FILE is given"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--for", "1ms"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "t.jsonl")) << "nothing is written on a usage error";
    EXPECT_FALSE(fs::exists(dir_ / "w.vcd")) << "nothing is written on a usage error";
  }
}

// Reads the trace line by line, checks the fields of each event by its type, and collects the
// types and screens seen. The checks after the loop need both, since a trace without events would
// pass the loop.
TEST_F(Program, the_trace_has_its_schema) {
  const Outcome r = run({"--quiet", "--for", "2.5s", "--press", "BTN1@0.5s", "--trace", "trace.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(dir_ / "trace.jsonl");
  std::string line;
  std::map<std::string, int> types;
  // Each entry is the two lines and the unit of a frame that could be read as text; repeated
  // screens fall together.
  std::set<std::vector<std::string>> screens;
  std::uint64_t last_cycle = 0;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // With the last argument false, a line that is not JSON gives a discarded value instead of an
    // exception, so the next check can name the line.
    const auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << "line " << number << ": " << line;
    // nlohmann::json stores a whole number without a sign as unsigned, so this refuses negative
    // numbers and fractions.
    ASSERT_TRUE(j.contains("cycle") && j["cycle"].is_number_unsigned()) << line;
    ASSERT_TRUE(j.contains("type") && j["type"].is_string()) << line;
    // Equal cycles are allowed: one cycle may hold several events.
    EXPECT_GE(j["cycle"].get<std::uint64_t>(), last_cycle) << "events in time order: " << line;
    last_cycle = j["cycle"];
    const std::string type = j["type"];
    ++types[type];
    if (type == "i2c") {
      EXPECT_TRUE(j["addr"].is_number_unsigned()) << line;
      EXPECT_EQ(j["addr"], 0x3C) << "the display is the bus's only device";
      EXPECT_TRUE(j["write"].is_boolean()) << line;
      ASSERT_TRUE(j["bytes"].is_array()) << line;
      for (const auto& b : j["bytes"]) EXPECT_TRUE(b.is_number_unsigned() && b.get<int>() <= 255) << line;
      EXPECT_TRUE(j["ack"].is_boolean()) << line;
      // The transfer's end may not lie after the event's own cycle, so a transfer is reported no
      // earlier than it ends.
      EXPECT_TRUE(j["end"].is_number_unsigned() &&
                  j["end"].get<std::uint64_t>() <= j["cycle"].get<std::uint64_t>() + 0)
          << line;
    } else if (type == "irq") {
      EXPECT_TRUE(j["exception"].is_number_unsigned()) << line;
      EXPECT_TRUE(j["name"].is_string()) << line;
      EXPECT_TRUE(j["phase"] == "enter" || j["phase"] == "exit") << line;
    } else if (type == "pin") {
      EXPECT_TRUE(pin_name(j["pin"].get<std::string>())) << line;
      EXPECT_TRUE(j["level"] == 0 || j["level"] == 1) << line;
    } else if (type == "adc") {
      // 4095 is the largest value of a 12-bit conversion.
      EXPECT_TRUE(j["count"].is_number_unsigned() && j["count"].get<int>() <= 4095) << line;
    } else if (type == "frame") {
      const std::string ram = j["ram"];
      // 1024 bytes of display memory, as two hex digits each.
      EXPECT_EQ(ram.size(), 2048u);
      EXPECT_TRUE(all_of_chars(ram, "0123456789abcdef")) << "lower-case hex";
      ASSERT_TRUE(j.contains("lines")) << line.substr(0, 80);
      // `lines` has to be there but may be null; such a frame adds no screen.
      if (!j["lines"].is_null()) {
        ASSERT_TRUE(j["lines"].is_array() && j["lines"].size() == 2) << line.substr(0, 80);
        screens.insert(std::vector<std::string>{j["lines"][0].get<std::string>(), j["lines"][1].get<std::string>(),
                                                j["unit"].get<std::string>()});
      }
    }
  }
  for (const char* type : {"i2c", "irq", "pin", "adc", "frame", "scenario", "run-end"}) {
    // Reading a missing key of the map creates it with 0, so a type that did not occur fails here
    // by its name.
    EXPECT_GT(types[type], 0) << "no " << type << " event";
  }
  EXPECT_EQ(types["run-end"], 1);
  EXPECT_TRUE(screens.count({"Start", "screen", "none"}));
  EXPECT_TRUE(screens.count({"Temp:", "25.0", "celsius"}));
  EXPECT_TRUE(screens.count({"", "", "none"})) << "the cleared frame of the display set-up";
}

TEST_F(Program, the_same_run_gives_the_same_trace) {
  // The bounce is what depends on the seed; without it the run with seed 8 would have nothing to
  // make it differ.
  write("bounce.scn", "at 0.5s press BTN1 bounce 20\nat 1.5s temperature 30 ramp 1s\nend 3s\n");
  ASSERT_EQ(run({"--quiet", "bounce.scn", "--trace", "a.jsonl", "--seed", "7"}).status, 0);
  ASSERT_EQ(run({"--quiet", "bounce.scn", "--trace", "b.jsonl", "--seed", "7"}).status, 0);
  ASSERT_EQ(run({"--quiet", "bounce.scn", "--trace", "c.jsonl", "--seed", "8"}).status, 0);
  ASSERT_EQ(run({"--quiet", "bounce.scn", "--trace", "d.jsonl", "--seed", "07"}).status, 0);
  // Read as octal, 010 would be 8 and give the trace of c.jsonl, which is why the two are compared
  // at the end. 07 could not tell, being 7 in either base.
  ASSERT_EQ(run({"--quiet", "bounce.scn", "--trace", "e.jsonl", "--seed", "010"}).status, 0);
  const std::string a = read_file(dir_ / "a.jsonl");
  // Two missing files would both read as empty and count as equal, so the first trace has to have
  // content.
  EXPECT_FALSE(a.empty());
  // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would print both traces.
  EXPECT_TRUE(a == read_file(dir_ / "b.jsonl"));
  EXPECT_FALSE(a == read_file(dir_ / "c.jsonl")) << "another seed bounces otherwise";
  EXPECT_TRUE(a == read_file(dir_ / "d.jsonl")) << "07 is 7";
  EXPECT_FALSE(read_file(dir_ / "e.jsonl") == read_file(dir_ / "c.jsonl")) << "010 is ten, not octal 8";
}

// The table's rows after its heading, each without its last column (the wall time).
std::vector<std::string> table_rows(const std::string& out) {
  std::vector<std::string> rows;
  // The newline in front makes sure that the text begins a line. Without a table the result is
  // empty, so callers check the number of rows before they use them.
  const std::size_t start = out.find("\nsummary of ");
  if (start == std::string::npos) return rows;
  std::istringstream lines(out.substr(start + 1));
  std::string line;
  std::getline(lines, line);  // summary of N runs: ...
  // The 12 characters compared are exactly the length of "  wall time ", the line that closes the
  // table.
  while (std::getline(lines, line) && line.compare(0, 12, "  wall time ") != 0) {
    // Three cuts: the spaces at the end, the last word, and the spaces before that word. A row
    // ending in "2.51s  0.1s" then ends in "2.51s". The last column must be a single word, and a
    // row needs a space before it, or erase would throw.
    line.erase(line.find_last_not_of(' ') + 1);
    line.erase(line.find_last_of(' '));
    line.erase(line.find_last_not_of(' ') + 1);
    rows.push_back(line);
  }
  return rows;
}

TEST_F(Program, several_scenarios_run_in_parallel_with_their_own_traces_a_line_each_and_a_table) {
  // 20 scenarios for 4 jobs, so runs have to wait for a free place. The seventh fails.
  std::vector<std::string> args = write_campaign(20, 7);
  for (const char* option : {"--trace", "out/trace.jsonl", "--png", "png", "-j", "4"}) args.push_back(option);
  const Outcome r = run(args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("s07.scn:2: expectation failed at 2.5s: expected \"Temp:\" \"9.9\" celsius"), std::string::npos)
      << r.err;
  // The second search begins one character after the first match, so it finds a second failure if
  // there is one.
  EXPECT_EQ(r.err.find("expectation failed", r.err.find("expectation failed") + 1), std::string::npos)
      << "one failure only: " << r.err;
  EXPECT_EQ(r.out.find("\u250C"), std::string::npos) << "no frames are printed";
  // s07.scn ends at 2500 + 70 ms, hence 2.57s. The wording follows the number: 0 expectations, but
  // 1 expectation for s20.scn.
  EXPECT_NE(r.out.find("] s07.scn: FAILED, 0 expectations held, 1 failed, 2.57s simulated in "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("] s20.scn: passed, 1 expectation held, 0 failed, 2.7s simulated in "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("summary of 20 runs: 19 passed, 1 failed, 0 errors\n"), std::string::npos) << r.out;
  const std::vector<std::string> rows = table_rows(r.out);
  // The heading and 20 rows. An ASSERT, because rows are indexed next; with the heading at 0, row
  // k belongs to the k-th scenario given, whichever run finished first.
  ASSERT_EQ(rows.size(), 21u) << r.out;
  EXPECT_EQ(rows[0], "  scenario  result  end     held  failed  simulated") << "the heading";
  EXPECT_EQ(rows[1], "  s01.scn   passed  budget     1       0      2.51s");
  EXPECT_EQ(rows[7], "  s07.scn   FAILED  budget     0       1      2.57s");
  EXPECT_NE(r.out.find("  wall time "), std::string::npos);
  EXPECT_NE(r.out.find(", 4 runs at a time\n"), std::string::npos) << r.out;

  for (int k = 1; k <= 20; ++k) {
    char stem[8];
    std::snprintf(stem, sizeof stem, "s%02d", k);
    // The name given to --trace is a pattern here: the scenario's stem goes in before the
    // extension, so out/trace.jsonl becomes out/trace-s01.jsonl for s01.scn.
    std::ifstream in(dir_ / "out" / ("trace-" + std::string(stem) + ".jsonl"));
    ASSERT_TRUE(in) << stem;
    std::string line;
    std::vector<nlohmann::json> expects, ends;
    while (std::getline(in, line)) {  // parsed only where needed: the test code is unoptimised
      // The search relies on the trace being written without spaces and with "type" not the first
      // field; a change of that layout would leave both lists empty and fail the counts below.
      if (line.find(",\"type\":\"expect\"") != std::string::npos) expects.push_back(nlohmann::json::parse(line));
      if (line.find(",\"type\":\"run-end\"") != std::string::npos) ends.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(expects.size(), 1u) << stem << ": the trace holds its own run only";
    EXPECT_EQ(expects[0]["held"], k != 7) << stem;
    ASSERT_EQ(ends.size(), 1u) << stem;
    // 16,000 cycles make a millisecond, so s01.scn ends at 2510 * 16,000 = 40,160,000. The cycles
    // count from the start of each scenario's own run.
    EXPECT_EQ(ends[0]["cycle"], (2500 + 10 * k) * 16'000) << stem;
    EXPECT_TRUE(fs::is_directory(dir_ / "png" / stem)) << stem;
  }
  // The name as given is used for no run's trace, so no file may have it.
  EXPECT_FALSE(fs::exists(dir_ / "out" / "trace.jsonl"));
}

// Runs the same campaign with one job and with four, and compares what must not depend on timing:
// the table without its wall times, the messages and the exit status.
TEST_F(Program, one_after_another_or_in_parallel_the_table_is_the_same) {
  std::vector<std::string> names = write_campaign(8, 3);
  std::vector<std::string> sequential = names, parallel = names;
  sequential.insert(sequential.end(), {"-j", "1"});
  parallel.insert(parallel.end(), {"-j", "4"});
  const Outcome one = run(sequential);
  const Outcome four = run(parallel);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(four.status, 1);
  const std::vector<std::string> rows = table_rows(one.out);
  // 8 rows and the heading. Checked before the comparison, since two outputs without a table would
  // also be equal.
  EXPECT_EQ(rows.size(), 9u) << one.out;
  EXPECT_EQ(rows, table_rows(four.out)) << one.out << four.out;
  // One scenario in the campaign fails, so the order in which the parallel runs finish cannot
  // reorder its message.
  EXPECT_EQ(one.err, four.err);
  // One after another, the lines come in the order given.
  std::size_t at = 0;
  for (const std::string& name : names) {
    // Each search goes on from the previous match, so a line that came too early is not found
    // again and the position becomes npos.
    at = one.out.find("] " + name + ": ", at);
    ASSERT_NE(at, std::string::npos) << name << "\n" << one.out;
  }
}

TEST_F(Program, a_bad_file_among_several_scenarios_exits_2_with_every_error_and_runs_nothing) {
  std::vector<std::string> args = write_campaign(3, 0);
  write("bad.scn", "at 1s press BTN7\nat 2s expect \"Temp:\" 0.0 celsius\n");
  // The press lies after the file's own end, so the message has no "(see --for)", unlike the case
  // where the option sets the end.
  write("late.scn", "at 20s press BTN1\nend 5s\n");
  // The bad file goes second, between good ones. The full order is s01, bad, s02, s03, missing,
  // late, and the errors must follow it.
  args.insert(args.begin() + 1, "bad.scn");
  args.insert(args.end(), {"missing.scn", "late.scn", "--trace", "trace.jsonl", "--png", "png"});
  const Outcome r = run(args);
  EXPECT_EQ(r.status, 2);
  // Two errors in bad.scn and one each in missing.scn and late.scn make 4 errors in 3 of 6
  // scenarios. The unreadable file does not stop the check of the one after it.
  EXPECT_EQ(r.err,
            "bad.scn:1:13: expected a button, BTN1 to BTN5, found 'BTN7'\n"
            "bad.scn:2:22: expected the second line's text in double quotes, found '0.0'\n"
            "thermometer-sim: missing.scn: cannot read the scenario file (No such file or directory)\n"
            "late.scn:1:4: at 20s is after the end of the run at 5s (it would never happen)\n"
            "thermometer-sim: 4 errors in 3 of 6 scenarios; nothing was run\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "png"));
  // Looks for the extension and not for one name, because the traces of several runs would be
  // called trace-s01.jsonl and so on.
  for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_NE(entry.path().extension(), ".jsonl") << entry.path();
}

TEST_F(Program, a_scenario_whose_stem_is_dots_keeps_its_pictures_in_a_folder_of_its_own) {
  // The stems of "..scn" and "...scn" are "." and "..": png/. and png/.. would be the PNG folder
  // itself and the one above it.
  write("..scn", "end 300ms\n");
  write("...scn", "end 300ms\n");
  // The runs write into out/, so listing that folder shows their outputs apart from the scenarios.
  const Outcome r = run({"-q", "..scn", "...scn", "--png", "out/png", "--trace", "out/t.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) {
    // The frame files are left out because their times and number are not the subject here; the
    // folders and the traces remain.
    if (!frame_file_name(entry.path().filename().string()))
      names.insert(entry.path().lexically_relative(dir_).string());
  }
  // The folders take the whole file name, "..scn" and "...scn". The traces still take the stem:
  // "t-" with "." and ".jsonl" gives t-..jsonl, which is harmless inside a longer name.
  EXPECT_EQ(names,
            (std::set<std::string>{"out/png", "out/png/..scn", "out/png/...scn", "out/t-..jsonl", "out/t-...jsonl"}))
      << "the traces' names as before";
  for (const char* folder : {"..scn", "...scn"}) EXPECT_FALSE(fs::is_empty(dir_ / "out" / "png" / folder)) << folder;
}

TEST_F(Program, several_scenarios_refuse_what_makes_sense_for_one_run_only) {
  // s01.scn and s02.scn, put before each case's own arguments, so that there are several scenarios
  // in each run.
  const std::vector<std::string> two = write_campaign(2, 0);
  fs::create_directories(dir_ / "other");
  // The same file name in another folder. Outputs are named after the file's stem alone, so this
  // one and s01.scn would write to the same names.
  std::ofstream(dir_ / "other" / "s01.scn") << "end 1s\n";
  write("a-file", "x");
  fs::create_directories(dir_ / "png");
  // A regular file where the picture folder of s02.scn would have to be; s01.scn has no such
  // obstacle, so the message must name s02.scn.
  write("png/s02", "x");
  write("x-s01.scn", "end 1s\n");
  fs::create_directories(dir_ / "linked");
  // linked/s01 leads to linked/s02, so the picture folders of the two scenarios are one, though
  // their names differ and the target does not exist yet.
  fs::create_directory_symlink("s02", dir_ / "linked" / "s01");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Besides options meant for one run, these are outputs that clash once the stems are put into
  // their names: two scenarios with one stem, two options whose names meet, and two names joined
  // by a link. The --png cases are repeated with --check, which must find the same fault.
  const Case kCases[] = {
      {{"--interactive"}, "thermometer-sim: --interactive runs one scenario, and 2 scenarios were given\n"},
      {{"--realtime"}, "thermometer-sim: --realtime paces one run to the wall clock, and 2 scenarios were given\n"},
      {{"other/s01.scn", "--trace", "t.jsonl"},
       "thermometer-sim: other/s01.scn and s01.scn would write the same outputs (--trace t-s01.jsonl): give each "
       "scenario its own file name\n"},
      {{"--trace", "a-file/t.jsonl"}, "thermometer-sim: --trace: 'a-file' exists and is not a directory\n"},
      {{"--png", "png"}, "thermometer-sim: --png: 'png/s02' exists and is not a directory (for s02.scn)\n"},
      {{"--png", "png", "--check"}, "thermometer-sim: --png: 'png/s02' exists and is not a directory (for s02.scn)\n"},
      {{"--trace", "other"},
       "thermometer-sim: --trace: 'other' is a directory; with several scenarios it names the file"},
      {{"other/s01.scn", "--plot", "out/p.png"},
       "thermometer-sim: other/s01.scn and s01.scn would write the same outputs (--plot out/p-s01.png): give each "
       "scenario its own file name\n"},
      {{"--plot", "other"},
       "thermometer-sim: --plot: 'other' is a directory; with several scenarios it names the file that each run's "
       "picture is named after"},

      {{"other/s01.scn", "--vcd", "w.vcd"},
       "thermometer-sim: other/s01.scn and s01.scn would write the same outputs (--vcd w-s01.vcd): give each "
       "scenario its own file name\n"},
      {{"--vcd", "other"}, "thermometer-sim: --vcd: 'other' is a directory; with several scenarios it names the file"},
      // Names that meet: s01.scn's waveforms and x-s01.scn's trace are both t-x-s01.jsonl.
      {{"x-s01.scn", "--trace", "t.jsonl", "--vcd", "t-x.jsonl"},
       "thermometer-sim: --vcd for s01.scn and --trace for x-s01.scn name the same file ('t-x-s01.jsonl' and "
       "'t-x-s01.jsonl'): give each a file of its own\n"},
      {{"--png", "linked"},
       "thermometer-sim: --png for s01.scn and --png for s02.scn name the same path ('linked/s01' and 'linked/s02'): "
       "give each a path of its own\n"},
      {{"--png", "linked", "--check"}, "thermometer-sim: --png for s01.scn and --png for s02.scn name the same path"},
      {{"-j", "0"}, "thermometer-sim: --jobs: expected a whole number from 1 to 4096, found '0'\n"},
      {{"-j", "x"}, "thermometer-sim: --jobs: expected a whole number from 1 to 4096, found 'x'\n"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = two;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args[0];
    // The names that s01.scn's outputs would have had in the cases that use t.jsonl and w.vcd.
    EXPECT_FALSE(fs::exists(dir_ / "t-s01.jsonl")) << c.args[0];
    EXPECT_FALSE(fs::exists(dir_ / "w-s01.vcd")) << c.args[0];
  }
}

// A press the firmware never saw is named in the summary, on both cores: BTN1 pressed and released
// before the firmware enabled its button interrupts (it raises no EXTI interrupt), BTN3 held from
// then to the end. BTN2, pressed once the firmware runs, is seen (an evaluation), and not named.
TEST_F(Program, the_summary_names_the_presses_the_firmware_never_saw_on_both_cores) {
  // The first two buttons go down at time 0. A press without a length lasts 100 ms, so BTN1 is up
  // again at 100.000ms; BTN2 follows at 200 ms.
  write("early.scn", "at 0 press BTN1\nat 0 hold BTN3\nat 200ms press BTN2\nend 400ms\n");
  for (const char* core : {"host", "image"}) {
    // Adds the core's name to the failures inside the loop, which would otherwise look the same
    // for both.
    SCOPED_TRACE(core);
    const Outcome r = run({"early.scn", "--core", core, "--no-glass"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text is searched as one block up to the "bus" line, so a further press listed after BTN3
    // would break the match. The hold counts as a press: 3 in all, 1 evaluated and 2 not seen.
    EXPECT_NE(
        r.out.find("  buttons       3 presses, 1 evaluation (TIM1 update interrupts), 2 not seen by the firmware "
                   "(no EXTI interrupt while the button was down: its line not enabled yet, or masked)\n"
                   "                  BTN1 at 0.000ms, released at 100.000ms\n"
                   "                  BTN3 at 0.000ms, still down at the end\n"
                   "  bus "),
        std::string::npos)
        << r.out;
  }
}

}  // namespace
