// The measurement pass on the whole firmware: the temperature shown for a count, the truncating
// average, and a conversion that never ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>

#include "firmware_run.h"
#include "main.h"
#include "firmware_scenario.h"

namespace {

using namespace fwtest;

// Counts and their one-decimal readings from the thermistor table.
struct Reading {
  std::uint32_t count;
  const char* text;
  const char* why;
};
constexpr Reading kReadings[] = {
    {0, "-261.7", "open sensor: the resistance saturates at FLT_MAX"},
    {1000, "1.0", "a cold reading"},
    {2047, "25.0", "just above 10 kOhm, 24.989"},
    {3500, "70.9", "a hot reading"},
    {4094, "471.0", "the highest temperature of the 12-bit range"},
    {4095, "-273.1", "shorted sensor: log(+0) is -inf, -273.15 truncates"},
};
constexpr int kReadingCount = static_cast<int>(std::size(kReadings));

// Fifteen conversions of 1001 and one of 1000: the mean 1000.9375 shows as 1000, not 1001.
constexpr std::uint32_t kTruncatedMean = 1000;
std::vector<std::uint32_t> samples_averaging_1000_9375() {
  std::vector<std::uint32_t> counts(15, 1001);
  counts.push_back(1000);
  return counts;
}

// Conversions fed one by one: once `counts` is filled, the next conversion reads its first
// entry, the one after the second, and so on (the sensor is sampled at a conversion's start;
// each "adc" event ends one). Listeners are subscribed before the run, never from a listener.
class ConversionFeed {
 public:
  explicit ConversionFeed(sim::Board& board) : board_(board) {
    board.log().subscribe({sim::EventType::kAdc}, [this](const sim::Event&) { next(); });
  }
  void feed(const std::vector<std::uint32_t>& counts) {
    left_.assign(counts.rbegin(), counts.rend());
    next();
  }

 private:
  void next() {
    if (left_.empty()) return;
    board_.sensor().set_count(left_.back());
    left_.pop_back();
  }
  sim::Board& board_;
  std::vector<std::uint32_t> left_;
};

TEST(Measurement, temp_shows_the_table_reading_of_each_count_and_adc_the_truncated_mean) {
  const auto r = fw::run(until_frame(kReadingCount + 3), [](sim::Board& board) {
    auto conversions = std::make_shared<ConversionFeed>(board);
    on_frame(board, [&board, conversions](int frame) {
      // Frame 1 is the start screen; frame 1 + k shows reading k - 1.
      if (frame == 1) board.button(ButtonId::BTN1).press(board.now() + sim::ms(50), sim::ms(100));
      if (frame >= 1 && frame <= kReadingCount) board.sensor().set_count(kReadings[frame - 1].count);
      if (frame == kReadingCount + 1) {
        board.button(ButtonId::BTN2).press(board.now() + sim::ms(50), sim::ms(100));  // Temp -> ADC
        conversions->feed(samples_averaging_1000_9375());
      }
    });
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto shown = screens(r);
  ASSERT_GE(shown.size(), static_cast<std::size_t>(kReadingCount + 3));
  for (int k = 0; k < kReadingCount; ++k) {
    EXPECT_EQ(shown[static_cast<std::size_t>(k + 2)], screen("Temp:", kReadings[k].text, "celsius"))
        << "count " << kReadings[k].count << ": " << kReadings[k].why;
  }
  EXPECT_EQ(shown[kReadingCount + 2], screen("ADC:", std::to_string(kTruncatedMean), "none"));
}

// Count 1500 reads 12.930 and count 3000 49.660 degrees Celsius (the thermistor table).
TEST(Measurement, a_conversion_that_never_ends_shows_error_3_and_leaves_the_state_as_it_was) {
  const auto r = fw::run(sim::ms(3300), [](sim::Board& board) {
    board.sensor().set_count(1500);
    // Once armed, the conversion after the fourth "adc" event never ends.
    auto until_hang = std::make_shared<int>(-1);
    board.log().subscribe({sim::EventType::kAdc}, [&board, until_hang](const sim::Event&) {
      if (*until_hang > 0 && --*until_hang == 0) board.adc().hang_next(1);
    });
    on_frame(board, [&board, until_hang](int frame) {
      if (frame == 1) board.button(ButtonId::BTN1).press(board.now() + sim::ms(50), sim::ms(100));
      if (frame == 2) {
        // The next pass reads 3000, and its fifth conversion never ends.
        board.sensor().set_count(3000);
        *until_hang = 4;
      }
      if (frame == 3) {
        // During the error screen: calibrate, then look at what the failed pass left.
        board.button(ButtonId::BTN3).press(board.now() + sim::ms(200), sim::ms(100));
        board.scheduler().after(sim::ms(300), [&board] {
          board.log().probe(board.now(), "sample",
                            {{"adc_result", fw::global(adc_result, "adc_result")},
                             {"temperature_calculated",
                              static_cast<double>(fw::global(temperature_calculated, "temperature_calculated"))}});
        });
      }
    });
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto frames = fw::frames(r);
  const auto t = transfers(r);
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(fw::describe(frames[2]), screen("Temp:", "12.9", "celsius"));
  EXPECT_EQ(fw::describe(frames[3]), screen("Error:", "3", "none"));

  // Four conversions, the fifth hangs; the wait gives up after its 100 ms.
  const auto converted = events(r, sim::EventType::kAdc, frames[2].cycle, frames[3].cycle);
  const auto hung = events(r, sim::EventType::kAdcHang, frames[2].cycle, frames[3].cycle);
  EXPECT_EQ(converted.size(), 4u);
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_GE(t[3].begin - hung[0].cycle, sim::ms(100));
  EXPECT_LE(t[3].begin - hung[0].cycle, sim::ms(100) + 2 * kTick + image_share(kImagePass));

  // The error screen stays for the 1000 ms pause and the main loop's 500 ms.
  const Cycle shown_for = t[4].begin - t[3].end;
  EXPECT_GE(shown_for, sim::ms(1500));
  EXPECT_LE(shown_for, sim::ms(1500) + 2 * kTick + sim::us(2) + image_share(kImagePass));

  // The failed pass changed nothing: the last good count and temperature are kept, and the
  // calibration made during the error screen uses that temperature.
  const auto samples = fwtest::samples(r);
  ASSERT_EQ(samples.size(), 1u);
  EXPECT_EQ(samples[0].fields["adc_result"], 1500);
  EXPECT_NEAR(samples[0].fields["temperature_calculated"].get<double>(), 12.930, 0.0005);

  // The next pass measures again, 16 fresh conversions: 49.660 - 12.930 = 36.730.
  const auto fresh = events(r, sim::EventType::kAdc, frames[3].cycle, frames[4].cycle);
  EXPECT_EQ(fresh.size(), 16u);
  for (const auto& e : fresh) EXPECT_EQ(e.fields["count"], 3000);
  EXPECT_EQ(fw::describe(frames[4]), screen("Temp:", "36.7", "celsius"));
}

// Each conversion carries the sensor's true temperature at its sampling (the trace's "true_c"),
// here during a ramp from 20 to 30 degrees over 2 s, the value worked out from the ramp itself;
// while a raw count stands in for the sensor it carries none.
TEST(Measurement, every_conversion_carries_the_sensor_temperature_at_its_sampling_and_none_for_a_raw_count) {
  constexpr Cycle kRampStart = sim::ms(500), kRampLength = sim::seconds(2);
  constexpr Cycle kRawFrom = sim::ms(3200);
  const auto r = fw::run(sim::ms(4400), [](sim::Board& board) {
    board.sensor().set_celsius(20.0);
    board.sensor().ramp_to(30.0, kRampStart, kRampLength);
    board.button(ButtonId::BTN1).press(sim::ms(400), sim::ms(100));
    board.scheduler().at(kRawFrom, [&board] { board.sensor().set_count(1000); });
  });
  ASSERT_TRUE(r.ok()) << r.outcome << ": " << r.failure;
  const auto conversions = events(r, sim::EventType::kAdc);
  std::size_t ramped = 0, raw = 0;
  for (const auto& e : conversions) {
    const Cycle started = e.fields["started"];
    if (started >= kRawFrom) {
      EXPECT_TRUE(e.fields["true_c"].is_null()) << "at " << started;
      EXPECT_EQ(e.fields["count"], 1000);
      ++raw;
      continue;
    }
    const double along =
        started <= kRampStart
            ? 0.0
            : std::min(1.0, static_cast<double>(started - kRampStart) / static_cast<double>(kRampLength));
    ASSERT_TRUE(e.fields["true_c"].is_number()) << "at " << started;
    EXPECT_NEAR(e.fields["true_c"].get<double>(), 20.0 + 10.0 * along, 1e-9) << "at " << started;
    if (along > 0.0 && along < 1.0) ++ramped;
  }
  EXPECT_GE(ramped, 3u * 16u) << "passes measured during the ramp";
  EXPECT_GE(raw, 16u);
}

}  // namespace
