// TIM1 on the simulated SoC, as the board wires it: clocked by RCC APB2ENR TIM1EN, its four
// interrupt lines on the NVIC. Helpers read the timer's events in the parent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_firmware.h"
#include "Sim/chip/rcc.h"
#include "Sim/chip/tim1.h"

namespace timtest {

struct Tim1Fixture {
  sim::Rcc rcc;
  sim::Tim1 tim;
  explicit Tim1Fixture(sim::Soc& soc)
      : rcc(soc.scheduler(), soc.log()), tim(soc.nvic(), rcc, soc.scheduler(), soc.log()) {
    soc.bus().map(sim::Rcc::kBase, sim::Rcc::kSize, "RCC", rcc);
    soc.bus().map(sim::Tim1::kBase, sim::Tim1::kSize, "TIM1", tim, rcc.apb2_gate(sim::Tim1::kClockEnable));
    soc.on_power_on([this] {
      rcc.reset();
      tim.reset();
    });
  }
};

template <typename Program>
sim::RunResult run(Program program, sim::Cycle budget) {
  return fake::run_with<Tim1Fixture>(std::function<void()>(program), budget);
}

// Exception numbers of the TIM1 lines (16 + IRQ number).
inline constexpr int kBreakException = 16 + 24, kUpdateException = 16 + 25, kTriggerException = 16 + 26,
                     kCaptureException = 16 + 27;

// Idles until cycle `c` exactly (an empty action there gives the idle hint a place to stop).
inline void wait_until(sim::Cycle c) {
  sim::Soc* soc = sim::Soc::current();
  soc->scheduler().at(c, [] {});
  while (soc->now() < c) fake::idle();
}
inline sim::Cycle now() { return sim::Soc::current()->now(); }

inline std::string hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(v));
  return text;
}

// The "tim" events of one kind ("start", "stop", "update"), and the cycles of the entries into
// one exception.
inline std::vector<sim::RecordedEvent> tim_events(const sim::RunResult& r, const std::string& what) {
  std::vector<sim::RecordedEvent> out;
  for (const auto& e : r.of_type(sim::EventType::kTim)) {
    if (e.fields["what"] == what) out.push_back(e);
  }
  return out;
}
inline std::vector<sim::Cycle> cycles(const std::vector<sim::RecordedEvent>& events) {
  std::vector<sim::Cycle> out;
  out.reserve(events.size());
  for (const auto& e : events) out.push_back(e.cycle);
  return out;
}
inline std::vector<sim::Cycle> entries(const sim::RunResult& r, int exception) {
  std::vector<sim::Cycle> out;
  for (const auto& e : r.of_type(sim::EventType::kIrq)) {
    if (e.fields["exception"] == exception && e.fields["phase"] == "enter") out.push_back(e.cycle);
  }
  return out;
}
inline std::vector<std::string> refusals(const sim::RunResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.of_type(sim::EventType::kRefused)) out.push_back(e.fields["what"]);
  return out;
}

// Every test starts with no exception actions left over from another.
class TimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto& action : fake::on_exception) action = nullptr;
  }
};

}  // namespace timtest
