// The waveform file is the same wherever its writer stands among the event log's listeners, also
// when a listener before it acts on the board at the events it gets (as a test's harness does):
// the writer reads the run from the events alone, never from the board in the middle of a call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "Sim/board/board.h"
#include "firmware_run.h"
#include "outputs/vcd_writer.h"

namespace {

using sim::Cycle;

constexpr Cycle kEnd = sim::ms(3000);

// A waveform file in memory.
struct MemoryVcd {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&data, &size);
  std::unique_ptr<thermosim::VcdWriter> writer;
  std::string text() const { return std::string(data, size); }
};

void subscribe(sim::EventLog& log, const std::shared_ptr<MemoryVcd>& vcd, const std::shared_ptr<bool>& over) {
  log.subscribe(
      vcd->writer->types(),
      [vcd, over](const sim::Event& e) {
        if (!*over) vcd->writer->write(e);
      },
      vcd->writer->irqs());
}

TEST(ListenerOrder, the_waveform_file_is_the_same_with_its_writer_subscribed_before_or_after_a_listener_that_acts) {
  const sim::RunResult run = fw::run(kEnd, [](sim::Board& board) {
    sim::EventLog& log = board.log();
    auto first = std::make_shared<MemoryVcd>(), last = std::make_shared<MemoryVcd>();
    for (const auto& vcd : {first, last}) {
      vcd->writer = std::make_unique<thermosim::VcdWriter>(vcd->file, thermosim::VcdSignals::standard(), board);
    }
    auto over = std::make_shared<bool>(false);
    board.sensor().set_celsius(25.0);
    // To the measurement screen: conversions every pass.
    board.button(sim::ButtonId::BTN1).press(sim::ms(300), sim::ms(100), 2);

    subscribe(log, first, over);
    // Acts at what it sees: at a frame, a ramp of the sensor (announced by its scenario event
    // first, as the program's actions are); at a conversion during the ramp, the sensor set
    // without an event, which no follower of the events sees (on the board the ramp's
    // milliseconds since the event before are past), and a conversion that never ends.
    auto acted = std::make_shared<int>(0);
    log.subscribe(sim::EventMask{sim::EventType::kFrame, sim::EventType::kAdc}, [&board, acted](const sim::Event& e) {
      if (*acted == 0 && e.type() == sim::EventType::kFrame && e.cycle > sim::ms(800)) {
        sim::ActionFields ramp;
        ramp.command = "temperature";
        ramp.source = "temperature 30 ramp 1s";
        ramp.celsius = 30.0;
        ramp.ramp = sim::ms(1000);
        board.log().emit(e.cycle, sim::ScenarioEvent{ramp});
        board.sensor().ramp_to(30.0, e.cycle, sim::ms(1000));
        *acted = 1;
      } else if (*acted == 1 && e.type() == sim::EventType::kAdc && e.cycle > sim::ms(1200)) {
        board.sensor().set_celsius(40.0);
        board.adc_timeout(e.cycle, 1);
        *acted = 2;
      }
    });
    subscribe(log, last, over);

    // The scheduled action keeps a view; the listeners keep the files alive.
    struct Ending {
      std::shared_ptr<MemoryVcd> first, last;
      std::shared_ptr<bool> over;
      std::shared_ptr<int> acted;
    };
    auto ending = std::make_shared<Ending>(Ending{first, last, over, acted});
    log.subscribe(sim::EventMask{sim::EventType::kMark}, [ending](const sim::Event&) {});
    board.scheduler().at(kEnd - 1, [&board, e = ending.get()] {
      *e->over = true;
      e->first->writer->finish(board.now());
      e->last->writer->finish(board.now());
      const std::string a = e->first->text(), b = e->last->text();
      board.log().probe(board.now(), "vcd",
                        {{"same", a == b},
                         {"bytes", a.size()},
                         {"acted", *e->acted},
                         {"ramped", a.find("\nr30 ") != std::string::npos},
                         {"hang", a.find("\nx") != std::string::npos}});
      for (MemoryVcd* vcd : {e->first.get(), e->last.get()}) {
        std::fclose(vcd->file);
        std::free(vcd->data);
        vcd->file = nullptr;
        vcd->data = nullptr;
      }
    });
  });
  ASSERT_EQ(run.outcome, "budget") << run.failure;
  const auto probes = run.probes("vcd");
  ASSERT_EQ(probes.size(), 1u);
  const nlohmann::json& p = probes[0].fields;
  EXPECT_EQ(p["acted"], 2) << "the listener acted at a frame and at a conversion: " << p.dump();
  EXPECT_GT(p["bytes"].get<std::size_t>(), 10'000u);
  EXPECT_TRUE(p["ramped"]) << "the announced ramp reached its end in the file";
  EXPECT_TRUE(p["hang"]) << "the conversion that never ends is in the file";
  EXPECT_TRUE(p["same"]) << "the writer subscribed first and the one subscribed last wrote different files";
}

}  // namespace
