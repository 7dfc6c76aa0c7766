// The two cores on every shipped scenario, compared through the simulator program's traces: the
// firmware compiled for the host (instructions take no time) and the target image on the emulated
// core (one cycle per instruction). What a user sees and what goes over the bus must be the same;
// times may differ only by the image's instruction time. And the image core's fast-forward of
// busy waits changes nothing in a trace.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using program_run::quoted;
using program_run::read_file;
using json = nlohmann::json;
using Cycle = std::uint64_t;

// The settling timer's period: auto-reload 50 and prescaler 16000 at 16 MHz.
constexpr Cycle kSettlingCycles = (50 + 1) * (16000 + 1);

// The image's instruction time per main-loop pass, as it shows in the frames' times: measured
// 94,000 ... 115,472 cycles (5.9 ... 7.2 ms) per pass on demo, buttons and ramp, and up to
// 149,350 cycles (9.3 ms) per pass on faults, whose display that acknowledges nothing makes the
// driver run through its failure paths for each of 240 refused transactions. A lost or extra pass
// would be 601 ms.
constexpr Cycle kImageTimePerPass = 240'000;  // 15 ms (10 ms at one cycle per instruction)

// The ramp scenario's warm-up: from 3 s for 10 s, and one pass after it for the reading to settle.
// During the ramp the shown value depends on the exact moment of the pass's conversions, which the
// image's instruction time moves by 7 ms and more per pass (up to 150 ms by the end of the ramp,
// 0.15 degrees): no timing of the scenario makes a linear ramp read the same on both cores, so the
// ramp's frames are compared outside this window only.
constexpr Cycle kRampFrom = 3 * 16'000'000ull;
constexpr Cycle kRampUntil = 13 * 16'000'000ull + 620 * 16'000ull;

// The faults scenario's data line held low (from 9.8 s for 300 ms) stops the frame being sent on
// each core; each transaction that waits for the bus in vain is dropped after its time-out. The
// frame's transfer begins about 100 ms later on the image core (the instruction time of the 16
// passes before), so the line is released after fewer time-outs there: one transaction fewer is
// lost (31 sent instead of 30). Any timing of the fault that cuts a transfer meets this, so the
// bus is compared outside the fault: from its start to the frame after the display's new set-up.
constexpr Cycle kSdaLowFrom = 9800 * 16'000ull;
constexpr Cycle kSdaLowUntil = 11'000 * 16'000ull;

struct Trace {
  int status = -1;
  std::string err;
  std::string trace_text;
  std::vector<json> events;
};

class Cores : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    dir_ = fs::temp_directory_path() / ("thermometer-cores-test-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The program on `scenario` with `--trace`, and `extra` options; `label` names the outputs.
  Trace run(const std::string& scenario, const std::string& label, const std::vector<std::string>& extra) {
    const fs::path trace = dir_ / (label + ".jsonl");
    std::string command = quoted(THERMOMETER_SIM) + " --quiet --trace " + quoted(trace.string());
    for (const auto& a : extra) command += " " + quoted(a);
    command += " " + quoted(std::string(SCENARIOS_DIR) + "/" + scenario + ".scn");
    command += " >/dev/null 2>" + quoted((dir_ / (label + ".err")).string()) + " </dev/null";
    const int raw = std::system(command.c_str());  // NOLINT(cert-env33-c): the program as a user runs it
    Trace r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.err = read_file(dir_ / (label + ".err"));
    r.trace_text = read_file(trace);
    std::istringstream lines(r.trace_text);
    for (std::string line; std::getline(lines, line);) r.events.push_back(json::parse(line));
    return r;
  }

  fs::path dir_;
};

// Distinct frames: a frame whose RAM repeats the one before is left out.
struct Frame {
  Cycle cycle;
  std::string ram;
  std::size_t passes;  // frames before it (the set-up's cleared frame counts one)
  std::string text;
};
std::vector<Frame> distinct_frames(const Trace& r) {
  std::vector<Frame> out;
  std::size_t index = 0;
  for (const auto& e : r.events) {
    if (e["type"] != "frame") continue;
    const std::string ram = e["ram"];
    if (out.empty() || out.back().ram != ram) out.push_back({e["cycle"], ram, index, e.value("lines", json()).dump()});
    ++index;
  }
  return out;
}

// The I2C transactions of each frame (those since the frame before, ending with its own), with
// equal groups in a row collapsed into one; `cycle` is the frame's. The transactions after the
// last frame are left out: the run's end cuts that transfer at a different point on each core.
using Transaction = std::tuple<int, bool, std::vector<int>, bool, json>;  // addr, write, bytes, ack, nack_at
struct Group {
  Cycle cycle;
  std::vector<Transaction> transactions;
};
std::vector<Group> bus_groups(const Trace& r) {
  std::vector<Group> out;
  std::vector<Transaction> current;
  auto close = [&](Cycle cycle) {
    if (out.empty() || out.back().transactions != current) out.push_back({cycle, current});
    current.clear();
  };
  for (const auto& e : r.events) {
    if (e["type"] == "i2c") {
      current.emplace_back(e["addr"], e["write"], e["bytes"].get<std::vector<int>>(), e["ack"], e["nack_at"]);
    } else if (e["type"] == "frame") {
      close(e["cycle"]);
    }
  }
  return out;
}

// Each settling period (the timer's start to its update, the event the evaluation is entered
// for), with what the period before left of the prescaler's count: stopping the timer keeps it,
// so a period is short by the time from the update before to that stop (the evaluation's own run
// time, longer on the image core). The entry's latency after the update is the image core's own
// test's (tests/system/image_core_test.cpp).
struct Settling {
  Cycle period;
  Cycle carried;
};
std::vector<Settling> settling_periods(const Trace& r) {
  std::vector<Settling> out;
  Cycle start = 0, update = 0, carried = 0;
  bool started = false;
  for (const auto& e : r.events) {
    if (e["type"] == "tim") {
      const std::string what = e["what"];
      if (what == "start") {
        start = e["cycle"];
        started = true;
      } else if (what == "update") {
        update = e["cycle"];
        if (started) out.push_back({update - start, carried});
        started = false;
      } else if (what == "stop") {
        carried = e["cycle"].get<Cycle>() - update;
      }
    }
  }
  return out;
}

std::vector<bool> expectations(const Trace& r) {
  std::vector<bool> held;
  for (const auto& e : r.events) {
    if (e["type"] == "expect") held.push_back(e["held"]);
  }
  return held;
}

bool in_window(const std::string& scenario, Cycle cycle, bool bus) {
  if (scenario == "ramp") return cycle > kRampFrom && cycle < kRampUntil;
  if (scenario == "faults" && bus) return cycle > kSdaLowFrom && cycle < kSdaLowUntil;
  return false;
}

TEST_P(Cores, the_image_core_shows_and_sends_what_the_host_core_does) {
  const std::string scenario = GetParam();
  const Trace host = run(scenario, "host", {});
  const Trace image = run(scenario, "image", {"--core", "image"});

  // (a) Every expectation holds on both.
  ASSERT_EQ(host.status, 0) << host.err;
  ASSERT_EQ(image.status, 0) << image.err;
  const auto held_host = expectations(host);
  EXPECT_FALSE(held_host.empty());
  EXPECT_EQ(held_host, std::vector<bool>(held_host.size(), true));
  EXPECT_EQ(expectations(image), held_host);

  // (b) The same distinct frames, (e) each later by at most the image's time per pass before it.
  std::vector<Frame> fh, fi;
  for (const auto& f : distinct_frames(host)) {
    if (!in_window(scenario, f.cycle, false)) fh.push_back(f);
  }
  for (const auto& f : distinct_frames(image)) {
    if (!in_window(scenario, f.cycle, false)) fi.push_back(f);
  }
  ASSERT_EQ(fh.size(), fi.size());
  ASSERT_GE(fh.size(), 3u);
  for (std::size_t k = 0; k < fh.size(); ++k) {
    EXPECT_EQ(fi[k].ram, fh[k].ram) << "distinct frame " << k << ": host " << fh[k].text << ", image " << fi[k].text;
    EXPECT_EQ(fi[k].passes, fh[k].passes) << "distinct frame " << k << " " << fh[k].text;
    EXPECT_GE(fi[k].cycle, fh[k].cycle) << "distinct frame " << k << " " << fh[k].text;
    const Cycle passes = fh[k].passes == 0 ? 1 : fh[k].passes;
    EXPECT_LE(fi[k].cycle - fh[k].cycle, passes * kImageTimePerPass)
        << "distinct frame " << k << " " << fh[k].text << " after " << passes << " passes";
  }

  // (c) The same transactions on the bus.
  std::vector<Group> gh, gi;
  for (auto& g : bus_groups(host)) {
    if (!in_window(scenario, g.cycle, true)) gh.push_back(std::move(g));
  }
  for (auto& g : bus_groups(image)) {
    if (!in_window(scenario, g.cycle, true)) gi.push_back(std::move(g));
  }
  // Groups that became neighbours by leaving a window out may now repeat: collapse again.
  auto collapse = [](std::vector<Group>& groups) {
    std::vector<Group> out;
    for (auto& g : groups) {
      if (out.empty() || out.back().transactions != g.transactions) out.push_back(std::move(g));
    }
    groups = std::move(out);
  };
  collapse(gh);
  collapse(gi);
  ASSERT_EQ(gh.size(), gi.size());
  for (std::size_t k = 0; k < gh.size(); ++k) {
    EXPECT_EQ(gi[k].transactions.size(), gh[k].transactions.size()) << "bus group " << k;
    EXPECT_TRUE(gi[k].transactions == gh[k].transactions)
        << "bus group " << k << " (frame at cycle " << gh[k].cycle << " on the host core)";
  }

  // (d) Every settling period is the timer's full period, to the cycle, on both.
  const auto sh = settling_periods(host);
  const auto si = settling_periods(image);
  ASSERT_FALSE(sh.empty());
  ASSERT_EQ(si.size(), sh.size());
  for (std::size_t k = 0; k < sh.size(); ++k) {
    EXPECT_EQ(sh[k].period + sh[k].carried, kSettlingCycles) << "press " << k << " on the host core";
    EXPECT_EQ(si[k].period + si[k].carried, kSettlingCycles) << "press " << k << " on the image core";
  }
  EXPECT_EQ(si[0].period, sh[0].period);
}

INSTANTIATE_TEST_SUITE_P(Shipped, Cores, ::testing::Values("demo", "buttons", "faults", "ramp"));

// The demo is the shortest shipped scenario with presses.
TEST_F(Cores, the_fast_forward_of_busy_waits_leaves_the_trace_byte_for_byte) {
  const Trace fast = run("demo", "fast", {"--core", "image"});
  const Trace slow = run("demo", "slow", {"--core", "image", "--no-fast-forward"});
  ASSERT_EQ(fast.status, 0) << fast.err;
  ASSERT_EQ(slow.status, 0) << slow.err;
  ASSERT_FALSE(fast.trace_text.empty());
  EXPECT_TRUE(fast.trace_text == slow.trace_text) << "the traces differ";
}

}  // namespace
