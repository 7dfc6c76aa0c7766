// Fault campaign: a conversion that never ends at each of the 16 positions of a measurement pass,
// and the data line held low at each phase of a display transaction (start, address, data,
// acknowledge, stop). Each case ends with what the firmware does about it and a right screen
// within two passes after the fault ends. (A missed acknowledge at each of the 28 set-up
// transactions and the 32 of a frame: display_recovery_test.cpp.)
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "bus_common.h"
#include "campaign_run.h"

namespace {

using campaign::Cycle;
using display_board::Transaction;

constexpr std::size_t kSetUpCount = 28;
constexpr std::size_t kFrame = display_board::kUpdateTransactions;  // 32

// True when transactions [at, at + 28) are the set-up commands (control byte 0, then the
// command; the first is display off, the last display on).
bool set_up_at(const std::vector<Transaction>& all, std::size_t at) {
  if (at + kSetUpCount > all.size()) return false;
  return all[at].bytes == display_board::Bytes{0x00, 0xAE} &&
         all[at + kSetUpCount - 1].bytes == display_board::Bytes{0x00, 0xAF};
}

// ---- A conversion that never ends ---------------------------------------------------------------

// 25 degrees Celsius: the converter reads 2048, shown as 25.0.
constexpr double kCelsius = 25.0;
constexpr Cycle kPress = sim::ms(400);  // BTN1: the measurement screen from the pass after

class ConversionHangs : public ::testing::TestWithParam<int> {};

TEST_P(ConversionHangs, the_pass_shows_error_3_for_1_5_s_and_the_next_pass_measures_again) {
  const int position = GetParam();  // conversions of the pass that end before the one that hangs
  const auto r =
      campaign::run(sim::ms(4000), {sim::EventType::kAdc, sim::EventType::kAdcHang, sim::EventType::kProbe},
                    [position](sim::Board& board, sim::EventLog& out) {
                      campaign::probe_screens(board, out);
                      board.sensor().set_celsius(kCelsius);
                      board.button(sim::ButtonId::BTN1).press(kPress, sim::ms(100));
                      // The first measurement pass: its conversion `position` never ends.
                      auto ended = std::make_shared<int>(0);
                      board.scheduler().at(kPress + sim::ms(100), [&board, position] {
                        if (position == 0) board.adc().hang_next(1);
                      });
                      board.log().subscribe({sim::EventType::kAdc}, [&board, ended, position](const sim::Event&) {
                        if (++*ended == position) board.adc().hang_next(1);
                      });
                    });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;

  const auto hangs = r.of_type(sim::EventType::kAdcHang);
  ASSERT_EQ(hangs.size(), 1u);
  const Cycle hang = hangs[0].cycle;
  const auto conversions = r.of_type(sim::EventType::kAdc);
  std::size_t before = 0;
  while (before < conversions.size() && conversions[before].cycle < hang) ++before;
  EXPECT_EQ(before, static_cast<std::size_t>(position)) << "the conversions of the pass before the one that hangs";

  const auto screens = campaign::screens(r);
  std::size_t error = 0;
  while (error < screens.size() && screens[error].cycle < hang) {
    EXPECT_TRUE(screens[error].shows(error == 0 ? "" : "Start", error == 0 ? "" : "screen", "none"))
        << screens[error].describe();
    ++error;
  }
  ASSERT_LT(error + 2, screens.size());
  // The pass waits 100 ms for the conversion, shows the status (3, a time-out) and pauses 1 s,
  // then the loop's 500 ms: no conversion is tried again in that pass.
  EXPECT_TRUE(screens[error].shows("Error:", "3", "none")) << screens[error].describe();
  EXPECT_GE(screens[error].cycle - hang, sim::ms(100));
  EXPECT_LT(screens[error].cycle - hang, sim::ms(100) + sim::ms(110));
  EXPECT_GE(screens[error + 1].cycle - screens[error].cycle, sim::ms(1500));
  EXPECT_LT(screens[error + 1].cycle - screens[error].cycle, sim::ms(1500) + sim::ms(110));
  std::size_t after = before;
  while (after < conversions.size() && conversions[after].cycle < screens[error].cycle) ++after;
  EXPECT_EQ(after, before) << "no conversion between the hang and the error screen";
  // The next pass: 16 conversions and the temperature, from then on every pass.
  for (std::size_t k = error + 1; k < screens.size(); ++k) {
    EXPECT_TRUE(screens[k].shows("Temp:", "25.0", "celsius")) << "screen " << k << ": " << screens[k].describe();
  }
  EXPECT_EQ(conversions.size() - before, 16u * (screens.size() - error - 1));

  campaign::Figures figures("adc-hang position " + std::to_string(position));
  figures.cases = 1;
  figures.faults = 1;
  // The fault ends when the pass gives the conversion up (100 ms after it started); the screen
  // is right again with the next pass's readout. The error screen in between is the behaviour.
  const Cycle fault_end = hang + sim::ms(100);
  const Cycle back = screens[error + 1].cycle;
  EXPECT_LE(back - fault_end, sim::ms(2 * 1700)) << "two passes";
  figures.recovered(sim::to_ms(back - fault_end));
  campaign::report(figures);
}

INSTANTIATE_TEST_SUITE_P(CampaignFaults, ConversionHangs, ::testing::Range(0, 16));

// ---- The data line held low ---------------------------------------------------------------------

// The transaction the faults hit: in the second start screen's frame (after the set-up, the
// cleared frame and the first start screen), page 1's start address right after page 0's data:
// START, 0x78, 0x00, 0xB1, STOP. Its times come from a run without the fault, which the faulty run follows cycle for
// cycle until the fault begins.
constexpr std::size_t kTarget = kSetUpCount + 2 * kFrame + 4;
constexpr Cycle kRunEnd = sim::ms(2400);

struct Reference {
  Cycle previous_end = 0;  // the stop of the transaction before
  Cycle start = 0;         // SB: the start condition complete
  Cycle end = 0;           // the stop condition complete
};

const Reference& reference() {
  static const Reference ref = [] {
    const auto r = campaign::run(sim::ms(1000), {sim::EventType::kI2c}, {});
    const auto all = display_board::transactions(r);
    Reference out;
    if (!r.ok() || all.size() <= kTarget) {
      ADD_FAILURE() << "the run without a fault: " << r.outcome << ", " << all.size() << " transactions";
      return out;
    }
    out.previous_end = all[kTarget - 1].end;
    out.start = all[kTarget].start;
    out.end = all[kTarget].end;
    return out;
  }();
  return ref;
}

// Bus timing at 100 kHz: one SCL period of 160 core cycles, SCL low for the first half of each;
// a byte with its acknowledge is 9 periods and follows the one before within a few cycles.
constexpr Cycle kPeriod = 160;
constexpr Cycle kByte = 9 * kPeriod;

enum class Phase { kStart, kAddress, kData, kAcknowledge, kStop };

struct HoldCase {
  const char* name;
  Phase phase;
  Cycle from;  // after the reference point of the phase (see below)
  Cycle duration;
  bool refusing;      // the display also refuses this transaction
  bool fails;         // the transfer fails: the set-up goes again before the next frame
  const char* ended;  // how the target transaction ends on the bus ("" when it never starts)
  bool waits;         // the target (or the transaction in its place) ends only after the release
  const char* why;
};

// Reference points: kStart the stop of the transaction before; kAddress, kData, kAcknowledge the
// start condition of the target (bytes follow from there, the address first); kStop its stop.
const HoldCase kHoldCases[] = {
    {"start_1ms", Phase::kStart, 0, sim::ms(1), false, false, "stop", true,
     "the bus is busy for 1 ms: the start waits for it, well within the driver's 25 ms"},
    {"start_50ms", Phase::kStart, 0, sim::ms(50), false, true, "", true,
     "busy beyond 25 ms: the driver gives the transfer up without a start and recovers"},
    {"address_50ms", Phase::kAddress, kPeriod + kPeriod / 4, sim::ms(50), false, true, "arbitration-lost", false,
     "bit 1 of the address 0x78 is a 1 the line does not take: arbitration lost"},
    {"data_bit", Phase::kData, 2 * kByte + 2 * kPeriod + kPeriod / 4, kPeriod / 2, false, true, "arbitration-lost",
     false, "bit 2 of the command 0xB1 is a 1 read low: arbitration lost, though the line is free at once"},
    {"acknowledge_of_the_command", Phase::kAcknowledge, 2 * kByte + 8 * kPeriod + kPeriod / 4, kPeriod, false, false,
     "stop", true, "a low line in the acknowledge slot of an acknowledged byte changes nothing"},
    {"acknowledge_of_a_refused_address", Phase::kAcknowledge, 8 * kPeriod + kPeriod / 4, kPeriod, true, true, "stop",
     true, "the display refuses the address but the low line reads as its acknowledge: the control byte is refused"},
    {"stop_1ms", Phase::kStop, 0, sim::ms(1), false, false, "stop", true,
     "the stop condition waits 1 ms for the line, within the driver's bound"},
    {"stop_50ms", Phase::kStop, 0, sim::ms(50), false, true, "reset", false,
     "the stop cannot be made within 25 ms: the driver resets the controller and frees the bus"},
};

// gtest names the case by its name.
void PrintTo(const HoldCase& c, std::ostream* out) { *out << c.name; }

class DataLineHeld : public ::testing::TestWithParam<HoldCase> {};

TEST_P(DataLineHeld, the_transfer_ends_as_the_bus_gives_and_the_screen_is_right_within_two_passes) {
  const HoldCase c = GetParam();
  const Reference ref = reference();
  ASSERT_GT(ref.end, 0u);
  Cycle from = 0;
  switch (c.phase) {
    case Phase::kStart: from = ref.previous_end; break;
    case Phase::kAddress:
    case Phase::kData:
    case Phase::kAcknowledge: from = ref.start + c.from; break;
    case Phase::kStop: from = ref.end - kPeriod / 4; break;  // in the stop condition's half period
  }
  const Cycle until = from + c.duration;
  const auto r = campaign::run(
      kRunEnd, {sim::EventType::kI2c, sim::EventType::kProbe, sim::EventType::kRefused, sim::EventType::kUnclaimed},
      [&c, from, until](sim::Board& board, sim::EventLog& out) {
        campaign::probe_screens(board, out);
        if (c.phase == Phase::kStart) {
          // At the very stop of the transaction before, before the driver looks at the bus again.
          auto ended = std::make_shared<std::size_t>(0);
          board.log().subscribe({sim::EventType::kI2c}, [&board, ended](const sim::Event&) {
            if (++*ended == kTarget) board.i2c().hold_sda_low(true);
          });
        } else {
          board.scheduler().at(from, [&board] { board.i2c().hold_sda_low(true); });
        }
        board.scheduler().at(until, [&board] { board.i2c().hold_sda_low(false); });
        if (c.refusing) {
          board.scheduler().at(from - 8 * kPeriod, [&board] { board.display().set_responding(false); });
          board.scheduler().at(until, [&board] { board.display().set_responding(true); });
        }
      });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  SCOPED_TRACE(c.why);
  const auto all = display_board::transactions(r);
  ASSERT_GT(all.size(), kTarget + kFrame);
  for (std::size_t i = 0; i < kTarget; ++i) EXPECT_TRUE(all[i].ack) << "before the fault: transaction " << i;

  // The target: how it ended on the bus.
  const Transaction& target = all[kTarget];
  if (std::string(c.ended).empty()) {
    EXPECT_NE(target.bytes, (display_board::Bytes{0x00, 0xB1})) << "the target transaction did not go out";
  } else {
    EXPECT_EQ(target.ended, c.ended);
    // Refused at the control byte: the address went for acknowledged.
    EXPECT_EQ(target.nack_at, c.refusing ? 1 : -1);
  }
  EXPECT_EQ(target.end >= until, c.waits) << "the target ends at " << target.end << ", the line is free at " << until;
  for (const auto& e : r.of_type(sim::EventType::kUnclaimed)) ADD_FAILURE() << e.fields.dump();
  for (const auto& e : r.of_type(sim::EventType::kRefused)) ADD_FAILURE() << "refused: " << e.fields.dump();

  // The next frame: with the set-up first exactly when a transfer failed. It is the first
  // transaction more than 400 ms after the fault's transfer (the pass's pause lies between).
  std::size_t next = kTarget;
  while (next < all.size() && all[next].start < until + sim::ms(400)) ++next;
  ASSERT_LT(next, all.size());
  EXPECT_EQ(set_up_at(all, next), c.fails) << "transaction " << next;
  const std::size_t frames_from = next + (c.fails ? kSetUpCount : 0);
  for (std::size_t i = frames_from; i < all.size(); ++i) EXPECT_TRUE(all[i].ack) << "transaction " << i;
  EXPECT_EQ((all.size() - frames_from) % kFrame, 0u) << "frames alone";

  // Screens: right before the fault, right from the next pass on; the frame the fault hit may be
  // wrong only when a transfer failed.
  const auto screens = campaign::screens(r);
  campaign::Figures figures("sda-low " + std::string(c.name));
  figures.cases = 1;
  figures.faults = 1;
  std::size_t first_right_after = screens.size();
  for (std::size_t k = 0; k < screens.size(); ++k) {
    const bool right = screens[k].shows(k == 0 ? "" : "Start", k == 0 ? "" : "screen", "none");
    const bool hit = screens[k].cycle >= from && screens[k].cycle < all[next].start;
    if (!hit || !c.fails) {
      EXPECT_TRUE(right) << "screen " << k << ": " << screens[k].describe();
    }
    if (right && screens[k].cycle >= until && first_right_after == screens.size()) first_right_after = k;
  }
  ASSERT_LT(first_right_after, screens.size());
  const Cycle back = screens[first_right_after].cycle - until;
  EXPECT_LE(back, sim::ms(2 * 602 + 10)) << "two passes";
  figures.recovered(sim::to_ms(back));
  campaign::report(figures);
}

INSTANTIATE_TEST_SUITE_P(CampaignFaults, DataLineHeld, ::testing::ValuesIn(kHoldCases),
                         [](const ::testing::TestParamInfo<HoldCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
