// The waveform file of a run: a Value Change Dump (IEEE 1364) for GTKWave, PulseView or sigrok,
// written as the run goes, from the event stream.
//
// Time: the timescale is 100 ps, so that a 16 MHz core cycle is a whole number of units (625):
// every change is at the exact cycle of what made it. (The standard allows 1, 10 or 100 of a
// unit only, so 62.5 ns itself cannot be the unit.)
//
// The signals (names as --vcd-signals takes them; in the file each under a scope of its room):
//   thermometer.i2c1     SCL, SDA            the bus lines, bit by bit as the modelled bus drives
//                                            them: start, address and data bits, acknowledges,
//                                            stop; and the pins' own levels (a data line held
//                                            low, the driver's recovery clocks)
//   thermometer.buttons  BTN1 ... BTN5       the button pins, bounces included
//   thermometer.irq      EXTI9_5, EXTI15_10, TIM1_UP_TIM10, SysTick
//                                            1 while the handler runs (SysTick only when asked:
//                                            it is 2000 changes a second)
//   thermometer.adc1     adc_conversion      1 from the sampling of a conversion to its end; x
//                                            from a conversion that never ends (a fault) until
//                                            the next one starts
//   thermometer.display  frame               a 1 us pulse when the display completed a frame
//   thermometer.sensor   temperature, SEN    real: the sensor's temperature in degrees Celsius
//                                            and the divider's node voltage (PA1) in volts, at
//                                            every change and each millisecond of a ramp
//
// SCL and SDA are what the master (and the device it addresses) drives, wired-AND with the pins
// PB6 and PB7 (a line held low from outside, the pins as GPIO outputs during a recovery). The
// "i2c" event of a transaction comes when it ends and carries its bytes as clocked (Sim/chip/i2c.h);
// the lines are drawn from it:
//   - start: SDA falls half a start condition (a quarter SCL period) before the start completes,
//     SCL falls at the start's cycle (the event's `start`);
//   - each bit: SCL low for the period's low time, SDA set half way through the low time, SCL
//     high for the rest; the acknowledge slot low for an acknowledge; SCL low after the ninth bit
//     until the next byte (a stretch);
//   - stop (from its beginning at b, half an SCL period h long): SDA low at b + h/4, SCL high at
//     b + h/2, SDA high at b + h (the event's `end`, or later while the line is held low);
//   - a repeated start: SDA high h/8 and SCL high h/4 after the event's end;
//   - a transaction cut short (arbitration lost, reset, disabled): the bits up to its end, both
//     lines released then.
// At 100 kHz (h = 80 cycles) every edge drawn is at least 20 cycles from the next one (10 in a
// repeated start).
//
// The stream is in time order, but some events report the past: an "i2c" event its whole
// transaction, an "adc" event its sampling. Changes wait, in a queue per source, until nothing
// earlier can come: until the present event's cycle, and no later than the bus activity and the
// conversion that no event has reported yet (the log's `unreported()` at each event, Sim/kernel/events.h). The
// sensor has no events of its own: its values come from the scenario's temperature and count
// actions, applied to a copy of the sensor model (outputs/sensor_follower.h), for the cycles of
// those actions (after the action: taken once a later event has come) and each millisecond of a
// ramp.
//
// Everything after the start comes from the events alone, so the file is the same wherever the
// writer stands among the log's listeners. Not thread safe; the writer is a listener of one run's
// event log.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Sim/board/board.h"
#include "Sim/kernel/events.h"
#include "outputs/sensor_follower.h"
#include "outputs/vcd_signals.h"

namespace thermosim {

// One change of an I2C line as the master and its device drive it.
enum class I2cLine : std::uint8_t { kScl, kSda };
struct I2cLineChange {
  sim::Cycle cycle = 0;
  I2cLine line = I2cLine::kScl;
  bool level = true;
  friend bool operator==(const I2cLineChange&, const I2cLineChange&) = default;
};
// The lines during the transaction of `event`, as described above: the changes in time order,
// appended to `out`. Before and after the transaction both lines
// are released (high).
void draw_i2c_lines(const sim::I2cEvent& event, std::vector<I2cLineChange>& out);

class VcdWriter {
 public:
  // One core cycle in the file's time units (100 ps).
  static constexpr std::uint64_t kUnitsPerCycle = 625;
  static constexpr sim::Cycle kFrameStrobeCycles = sim::kCoreClockHz / 1'000'000;  // 1 us

  // Writes the header at once. `board` is the run's board before the run, read here only: the
  // pins' levels at the start and the sensor model's settings.
  VcdWriter(std::FILE* out, VcdSignals signals, sim::Board& board);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  // What the writer listens to.
  sim::EventMask types() const;
  sim::IrqSet irqs() const;
  void write(const sim::Event& event);
  // The run ended at `end`: every change up to it is written (none after it), and the file's
  // last time is `end`. Then flush().
  void finish(sim::Cycle end);
  // Writes what is buffered; false when the file refused it (now or before).
  bool flush();
  bool failed() const { return failed_; }
  std::uint64_t changes() const { return changes_; }  // value changes written, the initial values aside
  std::size_t signals() const { return signals_.count(); }

 private:
  // What a signal is made of: one part per signal, and for SCL and SDA a second, the pin's level
  // (the first being the master's drive).
  static constexpr std::size_t kSclPin = kVcdSignalCount;
  static constexpr std::size_t kSdaPin = kVcdSignalCount + 1;
  static constexpr std::size_t kParts = kVcdSignalCount + 2;

  struct Change {
    sim::Cycle cycle;
    double real;
    std::uint8_t part;
    char bit;  // '0', '1' or 'x'; 0 for a real
  };
  // The changes still to write of one source (the bus drawing, the pins, the handlers, the
  // converter, the frames, the sensor), by cycle and in the order made within a cycle. Each
  // source makes its changes in time order but for rare overlaps (a frame within 1 us of the
  // last), which are sorted in.
  struct Queue {
    std::vector<Change> items;  // from `head` on (kept: no allocation in steady state)
    std::size_t head = 0;
    bool empty() const { return head == items.size(); }
  };
  static constexpr std::size_t kSources = 6;
  static constexpr std::size_t kCompactAt = 4096;  // changes written before a queue is compacted
  static std::size_t source_of(std::size_t part);

  void put(sim::Cycle cycle, std::size_t part, char bit);
  void put_real(sim::Cycle cycle, std::size_t part, double value);
  void on_pin(const sim::PinEvent& pin, sim::Cycle cycle);
  void on_scenario(const sim::ScenarioEvent& event, sim::Cycle cycle);
  // Reads the sensor at the moments due before `limit` (up to it with `inclusive`).
  void sample_sensor(sim::Cycle limit, bool inclusive);
  // Writes the buffered changes of the cycles before `horizon`.
  void write_before(sim::Cycle horizon);
  void push(const Change& change);
  std::optional<sim::Cycle> earliest() const;  // of the changes still to write
  void write_cycle(sim::Cycle cycle);          // the changes of `cycle`, the earliest
  void dump_initial();                         // the values at cycle 0 as they stand
  char bit_of(std::size_t signal) const;
  void append_value(std::size_t signal);
  void append_time(sim::Cycle cycle);
  void emit(std::string_view text);

  std::FILE* out_;
  VcdSignals signals_;
  bool sensor_ = false;  // temperature or SEN
  SensorFollower sensor_model_;
  sim::EventLog& log_;
  std::array<int, 128> irq_signal_{};  // exception -> signal + 1, 0 for none

  std::array<Queue, kSources> queues_;
  std::vector<I2cLineChange> lines_;  // scratch for one transaction

  std::array<char, kParts> bits_{};
  std::array<double, kParts> reals_{};
  std::array<char, kVcdSignalCount> written_bits_{};
  std::array<double, kVcdSignalCount> written_reals_{};
  std::array<std::string, kVcdSignalCount> ids_;
  bool dumped_ = false;  // the initial values are written
  sim::Cycle last_time_ = 0;

  // The sensor's moments still to read: single ones, and a ramp's milliseconds.
  std::vector<sim::Cycle> sensor_moments_;
  bool ramping_ = false;
  sim::Cycle ramp_next_ = 0, ramp_end_ = 0;

  static constexpr std::size_t kFlushAt = 1u << 16;
  std::string buffer_;
  bool failed_ = false;
  std::uint64_t changes_ = 0;
};

}  // namespace thermosim
