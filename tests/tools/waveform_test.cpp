// The program's waveform file (--vcd), read by the tools people open it with: sigrok's I2C
// decoder reads from the drawn lines exactly the transactions of the run's trace, on both cores;
// GTKWave's converter takes the file without a word and keeps every change; and each signal
// changes at the cycles of the events it shows.
//
// The tools come with scripts/setup.sh; where one is missing its test is skipped, saying so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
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
using json = nlohmann::json;
using Cycle = std::uint64_t;

constexpr Cycle kMs = 16'000;
constexpr std::uint64_t kUnitsPerCycle = 625;  // 62.5 ns in units of 100 ps
// sigrok turns the file into samples at 1 / timescale, 10 GHz; 2500 of them make one sample of
// 250 ns, four cycles: the lines' closest edges are 20 cycles apart.
constexpr int kDownsample = 2500;
constexpr Cycle kCyclesPerSample = 4;
// Half an SCL period at 100 kHz: the start condition's length.
constexpr Cycle kHalfPeriod = 80;

// The bus scenario: the display's set-up and frames, a display that acknowledges nothing for a
// while (its set-up comes again), and the data line held low from the pause before a frame until
// after it: every transfer of that frame waits for the bus in vain and the driver clocks the line
// (nine clocks and a stop) each time. Then a press and a few more frames.
//
// Held low while SCL is high, the line is a start condition to any decoder, and the recovery's
// clocks give it bits of 0. sigrok's decoder (0.7.2) looks for a start or a stop only between
// bytes, so after such an episode it may be mid-byte when the line is released and miss what
// follows: the file is decoded again from the release on (cut there, its values at that cycle as
// the initial ones).
constexpr const char* kBusScenario =
    "at 0      temperature 25\n"
    "at 1.35s  display-nack 150ms\n"
    "at 1.9s   sda-low 1850ms\n"
    "at 4.4s   press BTN1\n"
    "end 5s\n";
constexpr Cycle kHoldFrom = 1900 * kMs, kHoldUntil = 3750 * kMs;

std::vector<json> read_trace(const fs::path& path) {
  std::vector<json> events;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) events.push_back(json::parse(line));
  return events;
}

// ---- the file as a reader sees it ----

struct Vcd {
  std::string timescale;
  std::map<std::string, std::string> names;  // identifier -> reference name
  std::map<std::string, std::string> kinds;  // reference name -> "wire" or "real"
  std::vector<std::string> scopes;           // in the order opened
  // Every value of a variable: (time in units, value), the initial one at time 0 first.
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::string>>> values;
  std::uint64_t last_time = 0;
};

Vcd parse_vcd(const std::string& text) {
  Vcd vcd;
  std::istringstream in(text);
  std::string word;
  std::uint64_t time = 0;
  bool body = false;
  while (in >> word) {
    if (!body) {
      if (word == "$timescale") in >> vcd.timescale;
      if (word == "$scope") {
        std::string kind, name;
        in >> kind >> name;
        vcd.scopes.push_back(name);
      }
      if (word == "$var") {
        std::string kind, width, id, name;
        in >> kind >> width >> id >> name;
        vcd.names[id] = name;
        vcd.kinds[name] = kind;
      }
      if (word == "$enddefinitions") body = true;
      continue;
    }
    if (word == "$dumpvars" || word == "$end") continue;
    if (word[0] == '#') {
      time = std::stoull(word.substr(1));
      vcd.last_time = time;
    } else if (word[0] == 'r') {
      std::string id;
      in >> id;
      vcd.values[vcd.names.at(id)].emplace_back(time, word.substr(1));
    } else {
      vcd.values[vcd.names.at(word.substr(1))].emplace_back(time, word.substr(0, 1));
    }
  }
  return vcd;
}

// The file from `cycle` on: the same declarations, the values at that cycle as the initial ones,
// the changes after it with their times less `cycle`.
std::string cut_at(const std::string& text, Cycle cycle) {
  const std::string end_of_header = "$enddefinitions $end\n";
  const std::size_t body = text.find(end_of_header) + end_of_header.size();
  std::string out = text.substr(0, body);
  std::map<std::string, std::string> now;  // identifier -> its last value line
  std::istringstream in(text.substr(body));
  bool started = false;
  const std::uint64_t from = cycle * kUnitsPerCycle;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '$') continue;
    if (line[0] == '#') {
      const std::uint64_t time = std::stoull(line.substr(1));
      if (time > from && !started) {
        out += "#0\n$dumpvars\n";
        for (const auto& [id, value] : now) out += value + "\n";
        out += "$end\n";
        started = true;
      }
      if (started) out += "#" + std::to_string(time - from) + "\n";
      continue;
    }
    if (started) {
      out += line + "\n";
    } else {
      now[line[0] == 'r' ? line.substr(line.find(' ') + 1) : line.substr(1)] = line;
    }
  }
  return out;
}

// ---- the decoder ----

struct Decoded {
  Cycle start = 0;            // the start condition (SDA falling while SCL is high)
  std::optional<Cycle> stop;  // the stop condition
  std::vector<std::string> items;
  std::vector<Cycle> item_cycles;
};

// sigrok's I2C decoder over `file`, its sample numbers as cycles from `offset`.
std::vector<Decoded> decode(const fs::path& file, Cycle offset) {
  const fs::path out = file.string() + ".i2c", err = file.string() + ".err";
  const std::string command = std::string(SIGROK_CLI) + " -I vcd:downsample=" + std::to_string(kDownsample) + " -i " +
                              quoted(file.string()) +
                              " -P i2c:scl=SCL:sda=SDA -A "
                              "i2c=start:repeat-start:stop:address-read:address-write:data-read:data-write:ack:nack "
                              "--protocol-decoder-samplenum >" +
                              quoted(out.string()) + " 2>" + quoted(err.string());
  const int raw = std::system(command.c_str());  // NOLINT(cert-env33-c): the tool, as a user runs it
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << command << "\n" << read_file(err);
  EXPECT_EQ(read_file(err), "") << "sigrok-cli said something about " << file;
  std::vector<Decoded> found;
  std::istringstream in(read_file(out));
  const std::regex line_form(R"((\d+)-(\d+) i2c-1: (.*))");
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, line_form)) {
      ADD_FAILURE() << "a line sigrok-cli is not known to write: " << line;
      continue;
    }
    const Cycle at = offset + std::stoull(m[1]) * kCyclesPerSample;
    const std::string what = m[3];
    if (what == "Write" || what == "Read") continue;  // the R/W bit, also in "Address write/read"
    if (what == "Start" || what == "Start repeat") {
      found.push_back(Decoded{at, std::nullopt, {}, {}});
    } else if (found.empty()) {
      ADD_FAILURE() << "decoded before any start: " << line;
    } else if (what == "Stop") {
      found.back().stop = at;
    } else {
      found.back().items.push_back(what);
      found.back().item_cycles.push_back(at);
    }
  }
  return found;
}

// What the decoder must read of an "i2c" event of the trace: the address with the R/W bit and
// each byte, each with its acknowledge.
std::vector<std::string> expected_items(const json& e) {
  std::vector<std::string> items;
  if (e["addr"].is_null()) return items;
  const std::string rw = e["write"].get<bool>() ? "write" : "read";
  const std::size_t count = e["bytes"].size();
  const int nack_at = e["nack_at"].is_null() ? -1 : e["nack_at"].get<int>();
  char text[32];
  std::snprintf(text, sizeof text, "Address %s: %02X", rw.c_str(), e["addr"].get<unsigned>());
  items.emplace_back(text);
  items.emplace_back(nack_at == 0 ? "NACK" : "ACK");
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(text, sizeof text, "Data %s: %02X", rw.c_str(), e["bytes"][i].get<unsigned>());
    items.emplace_back(text);
    items.emplace_back(nack_at == static_cast<int>(i) + 1 ? "NACK" : "ACK");
  }
  return items;
}

class Waveforms : public program_run::ProgramTest {};

class WaveformDecoding : public Waveforms, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaveformDecoding, sigrok_reads_from_the_lines_every_transaction_of_the_trace_at_its_time) {
  if (std::string(SIGROK_CLI).empty()) GTEST_SKIP() << "sigrok-cli is not installed (scripts/setup.sh installs it)";
  write("bus.scn", kBusScenario);
  const Outcome r = run({"--quiet", "--core", GetParam(), "bus.scn", "--trace", "t.jsonl", "--vcd", "w.vcd"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<json> expected;
  for (const json& e : read_trace(dir_ / "t.jsonl")) {
    if (e["type"] == "i2c") expected.push_back(e);
  }
  ASSERT_GT(expected.size(), 200u) << "set-up and frames";
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const json& e) { return !e["ack"].get<bool>(); }))
      << "the display acknowledges nothing for a while";

  // Each transaction as the decoder reads it, with its start and stop at the trace's cycles: the
  // start condition within half an SCL period before the event's start, the stop at its end.
  std::size_t next = 0;
  const auto compare = [&](const std::vector<Decoded>& decoded, Cycle from, Cycle until) {
    for (const Decoded& d : decoded) {
      if (d.start < from || d.start >= until) continue;
      ASSERT_LT(next, expected.size()) << "decoded at cycle " << d.start << " beyond the trace's transactions";
      const json& e = expected[next++];
      const Cycle start = e["start"], end = e["end"];
      SCOPED_TRACE("the transaction of the trace from cycle " + std::to_string(start));
      EXPECT_EQ(d.items, expected_items(e));
      EXPECT_GE(d.start + kHalfPeriod, start);
      EXPECT_LE(d.start, start);
      ASSERT_TRUE(d.stop.has_value());
      EXPECT_LE(*d.stop, end);
      EXPECT_GE(*d.stop + kCyclesPerSample, end);
    }
  };
  const std::vector<Decoded> whole = decode(dir_ / "w.vcd", 0);
  compare(whole, 0, kHoldFrom);
  const std::size_t before_hold = next;
  EXPECT_GT(before_hold, 28u) << "the set-up and the first frames";

  // The held line: a start where it falls (SCL high, the bus idle), then only the recovery's
  // clocks, bits of 0 with the line low at every acknowledge.
  const auto episode = std::find_if(whole.begin(), whole.end(), [](const Decoded& d) { return d.start >= kHoldFrom; });
  ASSERT_NE(episode, whole.end());
  EXPECT_EQ(episode->start, kHoldFrom);
  std::size_t clocked = 0;
  for (std::size_t i = 0; i < episode->items.size(); ++i) {
    if (episode->item_cycles[i] >= kHoldUntil) break;
    EXPECT_TRUE(episode->items[i] == "ACK" || episode->items[i] == "Address write: 00" ||
                episode->items[i] == "Data write: 00")
        << episode->items[i];
    ++clocked;
  }
  EXPECT_GT(clocked, 20u) << "a frame's transfers each clock the line";

  fs::path after = dir_ / "after-release.vcd";
  std::ofstream(after, std::ios::binary) << cut_at(read_file(dir_ / "w.vcd"), kHoldUntil);
  compare(decode(after, kHoldUntil), kHoldUntil, ~Cycle{0});
  EXPECT_EQ(next, expected.size()) << "every transaction decoded, none while the line was held";
  EXPECT_GT(next - before_hold, 28u) << "the set-up again and the frames after the release";
}

std::string core_name(const ::testing::TestParamInfo<const char*>& param) { return param.param; }
INSTANTIATE_TEST_SUITE_P(Cores, WaveformDecoding, ::testing::Values("host", "image"), core_name);

TEST_F(Waveforms, gtkwave_converts_the_file_without_a_word_and_keeps_every_change) {
  if (std::string(VCD2FST).empty() || std::string(FST2VCD).empty()) {
    GTEST_SKIP() << "vcd2fst and fst2vcd (GTKWave) are not installed (scripts/setup.sh installs gtkwave)";
  }
  write("bus.scn", kBusScenario);
  const std::string every_signal =
      "SCL,SDA,BTN1,BTN2,BTN3,BTN4,BTN5,EXTI9_5,EXTI15_10,TIM1_UP_TIM10,SysTick,adc_conversion,frame,temperature,SEN";
  const Outcome r = run({"--quiet", "bus.scn", "--vcd", "w.vcd", "--vcd-signals", every_signal});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string convert = "cd " + quoted(dir_.string()) + " && " + VCD2FST + " w.vcd w.fst >conv.txt 2>&1 && " +
                              FST2VCD + " w.fst >back.vcd 2>back.err";
  const int raw = std::system(convert.c_str());  // NOLINT(cert-env33-c): the tools, as a user runs them
  ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << read_file(dir_ / "conv.txt");
  EXPECT_EQ(read_file(dir_ / "conv.txt"), "") << "vcd2fst warned";
  EXPECT_EQ(read_file(dir_ / "back.err"), "");

  // The converted file holds the same signals with the same values at the same times (the
  // converter writes the changes of one time in an order of its own).
  const Vcd original = parse_vcd(read_file(dir_ / "w.vcd"));
  const Vcd back = parse_vcd(read_file(dir_ / "back.vcd"));
  EXPECT_EQ(back.timescale, "100ps");
  EXPECT_EQ(back.kinds, original.kinds);
  EXPECT_EQ(original.kinds.size(), 15u);
  for (const auto& [name, values] : original.values) {
    ASSERT_TRUE(back.values.count(name)) << name;
    std::vector<std::pair<std::uint64_t, std::string>> was = values, is = back.values.at(name);
    if (original.kinds.at(name) == "real") {
      // Reals come back in a notation of the converter's own: compared as numbers.
      ASSERT_EQ(is.size(), was.size()) << name;
      for (std::size_t i = 0; i < was.size(); ++i) {
        EXPECT_EQ(is[i].first, was[i].first) << name;
        EXPECT_DOUBLE_EQ(std::stod(is[i].second), std::stod(was[i].second)) << name;
      }
    } else {
      EXPECT_EQ(is, was) << name;
    }
  }
  EXPECT_EQ(back.last_time, 5000 * kMs * kUnitsPerCycle) << "the file covers the whole run";
}

// A change of `name` to `value` at `cycle`.
bool changes_at(const Vcd& vcd, const std::string& name, Cycle cycle, const std::string& value) {
  if (!vcd.values.count(name)) return false;
  const auto& v = vcd.values.at(name);
  return std::find(v.begin(), v.end(), std::make_pair(cycle * kUnitsPerCycle, value)) != v.end();
}

// The value of `name` at `cycle` (its last change at or before it).
std::string value_at(const Vcd& vcd, const std::string& name, Cycle cycle) {
  std::string value;
  for (const auto& [time, v] : vcd.values.at(name)) {
    if (time > cycle * kUnitsPerCycle) break;
    value = v;
  }
  return value;
}

TEST_F(Waveforms, each_signal_changes_at_the_cycles_of_the_events_it_shows) {
  write("signals.scn",
        "at 0      temperature 25\n"
        "at 0.5s   press BTN1 bounce 3\n"  // to the measurement screen: conversions
        "at 1.5s   temperature 30 ramp 500ms\n"
        "at 2.2s   count 4095\n"
        "at 2.6s   adc-timeout 1\n"
        "end 3.5s\n");
  const Outcome r = run({"--quiet", "signals.scn", "--trace", "t.jsonl", "--vcd", "w.vcd"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Vcd vcd = parse_vcd(read_file(dir_ / "w.vcd"));
  const std::vector<json> trace = read_trace(dir_ / "t.jsonl");

  EXPECT_EQ(vcd.timescale, "100ps");
  EXPECT_EQ(vcd.scopes,
            (std::vector<std::string>{"thermometer", "i2c1", "buttons", "irq", "adc1", "display", "sensor"}));
  EXPECT_EQ(vcd.kinds.count("SysTick"), 0u) << "only when asked for";
  EXPECT_EQ(vcd.kinds.at("SEN"), "real");
  EXPECT_EQ(vcd.last_time, 3500 * kMs * kUnitsPerCycle);

  // Every change of a button's pin, bounces included, and nothing else.
  std::size_t btn1_edges = 0;
  std::map<std::string, std::size_t> irq_changes, adc_changes, frame_changes;
  for (const json& e : trace) {
    const Cycle at = e["cycle"];
    if (e["type"] == "pin" && e["pin"] == "PD8") {
      ++btn1_edges;
      EXPECT_TRUE(changes_at(vcd, "BTN1", at, std::to_string(e["level"].get<int>()))) << at;
    }
    if (e["type"] == "irq") {
      const std::string name = e["name"];
      const std::string signal = name.substr(0, name.rfind('_'));  // EXTI9_5_IRQHandler: EXTI9_5
      if (signal == "SysTick") continue;
      EXPECT_TRUE(changes_at(vcd, signal, at, e["phase"] == "enter" ? "1" : "0")) << name << " at " << at;
      ++irq_changes[signal];
    }
    if (e["type"] == "adc") {
      EXPECT_TRUE(changes_at(vcd, "adc_conversion", e["started"], "1")) << at;
      EXPECT_TRUE(changes_at(vcd, "adc_conversion", at, "0")) << at;
      adc_changes["adc_conversion"] += 2;
    }
    if (e["type"] == "adc-hang") {
      EXPECT_TRUE(changes_at(vcd, "adc_conversion", at, "x")) << at;
      ++adc_changes["adc_conversion"];
      ++adc_changes["hang"];
    }
    if (e["type"] == "frame") {
      EXPECT_TRUE(changes_at(vcd, "frame", at, "1")) << at;
      EXPECT_TRUE(changes_at(vcd, "frame", at + 16, "0")) << "a pulse of 1 us at " << at;
      frame_changes["frame"] += 2;
    }
  }
  // bounce 3: two more edges for each bounce after the press and after the release.
  EXPECT_EQ(btn1_edges, 14u);
  EXPECT_EQ(vcd.values.at("BTN1").size(), 1 + btn1_edges);
  EXPECT_GE(irq_changes["EXTI9_5"], 2 * 4u) << "BTN1's rising edges, bounces included, each enter the handler";
  EXPECT_EQ(vcd.values.at("EXTI9_5").size(), 1 + irq_changes["EXTI9_5"]);
  EXPECT_EQ(vcd.values.at("TIM1_UP_TIM10").size(), 1 + irq_changes["TIM1_UP_TIM10"]);
  EXPECT_GT(adc_changes["adc_conversion"], 64u);
  EXPECT_EQ(adc_changes["hang"], 1u) << "the conversion that never ends";
  EXPECT_EQ(vcd.values.at("adc_conversion").size(), 1 + adc_changes["adc_conversion"]);
  EXPECT_EQ(vcd.values.at("frame").size(), 1 + frame_changes["frame"]);

  // The sensor: 25 degrees, where the thermistor has the reference's 10 kOhm and the node half the
  // supply; a ramp read each millisecond, linear (half way 27.5); the raw count 4095 the supply.
  EXPECT_EQ(value_at(vcd, "temperature", 0), "25");
  EXPECT_NEAR(std::stod(value_at(vcd, "SEN", 0)), 1.65, 0.0005);
  EXPECT_EQ(value_at(vcd, "temperature", 1750 * kMs), "27.5");
  EXPECT_EQ(value_at(vcd, "temperature", 2000 * kMs), "30");
  std::size_t in_ramp = 0;
  for (const auto& [time, value] : vcd.values.at("temperature")) {
    if (time > 1500 * kMs * kUnitsPerCycle && time <= 2000 * kMs * kUnitsPerCycle) {
      ++in_ramp;
      EXPECT_EQ(time % (kMs * kUnitsPerCycle), 0u) << "on the millisecond";
    }
  }
  EXPECT_EQ(in_ramp, 500u);
  EXPECT_NEAR(std::stod(value_at(vcd, "SEN", 2200 * kMs)), 3.3, 1e-12);
  EXPECT_EQ(value_at(vcd, "temperature", 2200 * kMs), "30") << "a raw count leaves the temperature";
}

TEST_F(Waveforms, a_file_that_cannot_be_written_stops_the_run_at_the_first_failed_write) {
  const Outcome r = run({"--no-glass", "--vcd", "/dev/full"});
  EXPECT_EQ(r.status, 2);
  const std::string says =
      "thermometer-sim: --vcd: writing '/dev/full' failed (No space left on device); the run stopped at ";
  ASSERT_EQ(r.err.find(says), 0u) << r.err;
  EXPECT_LT(std::stod(r.err.substr(says.size())), 1000.0) << "stopped at the first failed write, not at the end";
  EXPECT_NE(r.out.find("  waveforms     not written whole: writing /dev/full failed\n"), std::string::npos) << r.out;

  // A run too short to fill the buffer finds the failure when the file is closed.
  const Outcome short_run = run({"--quiet", "--for", "1ms", "--vcd", "/dev/full"});
  EXPECT_EQ(short_run.status, 2);
  EXPECT_EQ(short_run.err, "thermometer-sim: --vcd: writing '/dev/full' failed (No space left on device)\n");
}

TEST_F(Waveforms, a_narrowed_file_holds_the_signals_asked_for_and_several_scenarios_write_one_each) {
  const Outcome r = run(
      {"--quiet", "--for", "20ms", "--vcd", "out/w.vcd", "--vcd-signals", "SysTick,BTN2", "--trace", "out/t.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Vcd vcd = parse_vcd(read_file(dir_ / "out/w.vcd"));
  EXPECT_EQ(vcd.kinds, (std::map<std::string, std::string>{{"BTN2", "wire"}, {"SysTick", "wire"}}));
  std::size_t ticks = 0;
  for (const json& e : read_trace(dir_ / "out/t.jsonl")) {
    if (e["type"] != "irq" || e["name"] != "SysTick_Handler") continue;
    EXPECT_TRUE(changes_at(vcd, "SysTick", e["cycle"], e["phase"] == "enter" ? "1" : "0"));
    ++ticks;
  }
  EXPECT_GE(ticks, 2u * 19u) << "the tick runs every millisecond";
  EXPECT_EQ(vcd.values.at("SysTick").size(), 1 + ticks);

  write("a.scn", "end 10ms\n");
  write("b.scn", "end 20ms\n");
  const Outcome several = run({"--quiet", "a.scn", "b.scn", "--vcd", "runs/w.vcd"});
  ASSERT_EQ(several.status, 0) << several.err;
  EXPECT_EQ(parse_vcd(read_file(dir_ / "runs/w-a.vcd")).last_time, 10 * kMs * kUnitsPerCycle);
  EXPECT_EQ(parse_vcd(read_file(dir_ / "runs/w-b.vcd")).last_time, 20 * kMs * kUnitsPerCycle);
}

}  // namespace
