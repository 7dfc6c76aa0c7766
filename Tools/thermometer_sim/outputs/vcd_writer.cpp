#include "outputs/vcd_writer.h"

#include <algorithm>
#include <charconv>

#include "Sim/parts/buttons.h"
#include "Sim/kernel/exception_names.h"
#include "Sim/chip/i2c.h"

namespace thermosim {

namespace {

constexpr std::size_t index(VcdSignal s) { return static_cast<std::size_t>(s); }
constexpr VcdSignal kButtons[] = {VcdSignal::kBtn1, VcdSignal::kBtn2, VcdSignal::kBtn3, VcdSignal::kBtn4,
                                  VcdSignal::kBtn5};
constexpr sim::Cycle kSensorStep = sim::kCoreClockHz / 1000;  // a ramp is read each millisecond
constexpr int kBitsPerByte = 9;                               // eight bits and the acknowledge
// The variables' identifiers: printable characters that are neither digits nor letters (values)
// nor '#' and '$' (times and keywords), so that no reader can take one for something else.
constexpr std::string_view kIdentifiers = "!\"%&'()*+,-./:;<=>?@[]^_`{|}~";
static_assert(kIdentifiers.size() >= kVcdSignalCount);

// The exception whose handler is `name`, or -1.
int exception_of(std::string_view name) {
  for (int e = 1; e < 128; ++e) {
    if (sim::exception_name(e) == name) return e;
  }
  return -1;
}

}  // namespace

// ---- the bus lines of one transaction ----

void draw_i2c_lines(const sim::I2cEvent& e, std::vector<I2cLineChange>& out) {
  const sim::Cycle h = e.half_period;
  const sim::Cycle end = e.end;
  // Nothing of the transaction itself is drawn after its end.
  const auto put = [&out, end](sim::Cycle at, I2cLine line, bool level) {
    if (at <= end) out.push_back({at, line, level});
  };
  // Start: SDA falls while SCL is high; SCL follows when the condition is complete.
  put(e.start - h / 2, I2cLine::kSda, false);
  put(e.start, I2cLine::kScl, false);
  for (const sim::I2cClockedByte& b : e.clocked) {
    for (int k = 0; k < kBitsPerByte; ++k) {
      const sim::Cycle t = b.start + static_cast<sim::Cycle>(k) * b.period;
      const bool level = k < 8 ? ((b.value >> (7 - k)) & 1u) != 0 : !b.ack;
      // A byte cut short ends at the transaction's end: its edges from then on never happened.
      if (!b.complete && t >= end) break;
      put(t, I2cLine::kScl, false);
      if (!b.complete && t + b.low / 2 >= end) break;
      put(t + b.low / 2, I2cLine::kSda, level);
      if (!b.complete && t + b.low >= end) break;
      put(t + b.low, I2cLine::kScl, true);
    }
    // After the acknowledge the master holds SCL low until the next byte, stop or repeated start.
    if (b.complete) put(b.start + kBitsPerByte * b.period, I2cLine::kScl, false);
  }
  if (e.stop_began) {
    // Stop: SDA low while SCL is low, SCL high, then SDA rises while SCL is high (the master lets
    // go at b + h; a line held low from outside rises only when it is released, the event's end).
    const sim::Cycle b = *e.stop_began;
    put(b + h / 4, I2cLine::kSda, false);
    put(b + h / 2, I2cLine::kScl, true);
    put(std::min(b + h, end), I2cLine::kSda, true);
  }
  if (e.ended == "restart") {
    // Both lines rise for the repeated start that the next transaction's event begins with.
    out.push_back({end + h / 8, I2cLine::kSda, true});
    out.push_back({end + h / 4, I2cLine::kScl, true});
    return;
  }
  // Released (after a stop they are already).
  out.push_back({end, I2cLine::kScl, true});
  out.push_back({end, I2cLine::kSda, true});
}

// ---- the writer ----

VcdWriter::VcdWriter(std::FILE* out, VcdSignals signals, sim::Board& board)
    : out_(out),
      signals_(signals),
      sensor_(signals.has(VcdSignal::kTemperature) || signals.has(VcdSignal::kSen)),
      sensor_model_(board.sensor()),
      log_(board.log()) {
  log_.track_unreported();
  for (std::size_t i = 0; i < kVcdSignalCount; ++i) {
    if (kVcdSignals[i].handler.empty() || !signals_.has(static_cast<VcdSignal>(i))) continue;
    const int e = exception_of(kVcdSignals[i].handler);
    if (e >= 0) irq_signal_[static_cast<std::size_t>(e)] = static_cast<int>(i) + 1;
  }

  // The levels at the start: the lines released by the master, the pins as they are.
  bits_.fill('0');
  bits_[index(VcdSignal::kScl)] = '1';
  bits_[index(VcdSignal::kSda)] = '1';
  sim::GpioPort& gpiob = board.gpio('B');
  bits_[kSclPin] = gpiob.level(sim::I2cMaster::kSclPin) ? '1' : '0';
  bits_[kSdaPin] = gpiob.level(sim::I2cMaster::kSdaPin) ? '1' : '0';
  for (std::size_t b = 0; b < std::size(kButtons); ++b) {
    const sim::ButtonPin pin = sim::button_pin(static_cast<sim::ButtonId>(b));
    bits_[index(kButtons[b])] = board.gpio(pin.port).level(pin.pin) ? '1' : '0';
  }
  if (sensor_) sensor_moments_.push_back(0);

  emit(
      "$comment\n  thermometer-sim: the thermometer's board. One core cycle (16 MHz) is 625 units of 100 ps.\n"
      "$end\n$version thermometer-sim $end\n$timescale 100ps $end\n$scope module thermometer $end\n");
  std::string_view scope;
  std::size_t id = 0;
  for (std::size_t i = 0; i < kVcdSignalCount; ++i) {
    if (!signals_.has(static_cast<VcdSignal>(i))) continue;
    const VcdSignalInfo& info = kVcdSignals[i];
    if (info.scope != scope) {
      if (!scope.empty()) emit("$upscope $end\n");
      scope = info.scope;
      emit("$scope module ");
      emit(scope);
      emit(" $end\n");
    }
    ids_[i] = std::string(1, kIdentifiers[id++]);
    emit(info.real ? "$var real 64 " : "$var wire 1 ");
    emit(ids_[i]);
    emit(" ");
    emit(info.name);
    emit(" $end\n");
  }
  if (!scope.empty()) emit("$upscope $end\n");
  emit("$upscope $end\n$enddefinitions $end\n");
}

VcdWriter::~VcdWriter() = default;

sim::EventMask VcdWriter::types() const {
  sim::EventMask mask;
  if (signals_.has(VcdSignal::kScl) || signals_.has(VcdSignal::kSda)) {
    mask.add(sim::EventType::kI2c);
    mask.add(sim::EventType::kPin);
  }
  for (const VcdSignal b : kButtons) {
    if (signals_.has(b)) mask.add(sim::EventType::kPin);
  }
  if (!(irqs() == sim::IrqSet{})) mask.add(sim::EventType::kIrq);
  if (signals_.has(VcdSignal::kAdcConversion)) {
    mask.add(sim::EventType::kAdc);
    mask.add(sim::EventType::kAdcHang);
  }
  if (signals_.has(VcdSignal::kFrame)) mask.add(sim::EventType::kFrame);
  if (sensor_) mask.add(sim::EventType::kScenario);
  return mask;
}

sim::IrqSet VcdWriter::irqs() const {
  sim::IrqSet set;
  for (std::size_t e = 0; e < irq_signal_.size(); ++e) {
    if (irq_signal_[e] != 0) set.add(static_cast<int>(e));
  }
  return set;
}

std::size_t VcdWriter::source_of(std::size_t part) {
  if (part == kSclPin || part == kSdaPin) return 1;
  switch (static_cast<VcdSignal>(part)) {
    case VcdSignal::kScl:
    case VcdSignal::kSda: return 0;
    case VcdSignal::kBtn1:
    case VcdSignal::kBtn2:
    case VcdSignal::kBtn3:
    case VcdSignal::kBtn4:
    case VcdSignal::kBtn5: return 1;
    case VcdSignal::kExti9_5:
    case VcdSignal::kExti15_10:
    case VcdSignal::kTim1Up:
    case VcdSignal::kSysTick: return 2;
    case VcdSignal::kAdcConversion: return 3;
    case VcdSignal::kFrame: return 4;
    case VcdSignal::kTemperature:
    case VcdSignal::kSen: return 5;
  }
  return 0;
}

void VcdWriter::push(const Change& change) {
  Queue& q = queues_[source_of(change.part)];
  if (q.empty()) {
    q.items.clear();
    q.head = 0;
  } else if (q.head > kCompactAt && 2 * q.head > q.items.size()) {
    // A source that never runs dry (changes ahead of the horizon) is compacted now and then.
    q.items.erase(q.items.begin(), q.items.begin() + static_cast<std::ptrdiff_t>(q.head));
    q.head = 0;
  }
  if (q.empty() || q.items.back().cycle <= change.cycle) [[likely]] {
    q.items.push_back(change);
    return;
  }
  const auto at = std::upper_bound(q.items.begin() + static_cast<std::ptrdiff_t>(q.head), q.items.end(), change.cycle,
                                   [](sim::Cycle c, const Change& x) { return c < x.cycle; });
  q.items.insert(at, change);
}

void VcdWriter::put(sim::Cycle cycle, std::size_t part, char bit) {
  push(Change{cycle, 0.0, static_cast<std::uint8_t>(part), bit});
}

void VcdWriter::put_real(sim::Cycle cycle, std::size_t part, double value) {
  push(Change{cycle, value, static_cast<std::uint8_t>(part), 0});
}

std::optional<sim::Cycle> VcdWriter::earliest() const {
  std::optional<sim::Cycle> first;
  for (const Queue& q : queues_) {
    if (!q.empty() && (!first || q.items[q.head].cycle < *first)) first = q.items[q.head].cycle;
  }
  return first;
}

void VcdWriter::write(const sim::Event& event) {
  const sim::Cycle now = event.cycle;
  // The sensor's past is settled until the next scenario action changes it (this one, perhaps).
  if (sensor_) sample_sensor(now, false);
  switch (event.type()) {
    case sim::EventType::kI2c: {
      lines_.clear();
      draw_i2c_lines(*event.as<sim::I2cEvent>(), lines_);
      for (const I2cLineChange& c : lines_) {
        put(c.cycle, index(c.line == I2cLine::kScl ? VcdSignal::kScl : VcdSignal::kSda), c.level ? '1' : '0');
      }
      break;
    }
    case sim::EventType::kPin: on_pin(*event.as<sim::PinEvent>(), now); break;
    case sim::EventType::kIrq: {
      const auto& irq = *event.as<sim::IrqEvent>();
      const int signal =
          irq.exception >= 0 && irq.exception < 128 ? irq_signal_[static_cast<std::size_t>(irq.exception)] : 0;
      if (signal != 0) put(now, static_cast<std::size_t>(signal - 1), irq.enter ? '1' : '0');
      break;
    }
    case sim::EventType::kAdc:
      put(event.as<sim::AdcEvent>()->started, index(VcdSignal::kAdcConversion), '1');
      put(now, index(VcdSignal::kAdcConversion), '0');
      break;
    case sim::EventType::kAdcHang: put(now, index(VcdSignal::kAdcConversion), 'x'); break;
    case sim::EventType::kFrame:
      put(now, index(VcdSignal::kFrame), '1');
      put(now + kFrameStrobeCycles, index(VcdSignal::kFrame), '0');
      break;
    case sim::EventType::kScenario: on_scenario(*event.as<sim::ScenarioEvent>(), now); break;
    default: break;
  }
  // What no event has reported yet began no earlier than this.
  sim::Cycle horizon = now;
  if (signals_.has(VcdSignal::kScl) || signals_.has(VcdSignal::kSda)) {
    if (const auto since = log_.unreported().i2c) horizon = std::min(horizon, *since);
  }
  if (signals_.has(VcdSignal::kAdcConversion)) {
    if (const auto since = log_.unreported().adc) horizon = std::min(horizon, *since);
  }
  write_before(horizon);
}

void VcdWriter::on_pin(const sim::PinEvent& pin, sim::Cycle cycle) {
  const char bit = pin.level != 0 ? '1' : '0';
  if (pin.port == 'B' && pin.pin == sim::I2cMaster::kSclPin) {
    put(cycle, kSclPin, bit);
    return;
  }
  if (pin.port == 'B' && pin.pin == sim::I2cMaster::kSdaPin) {
    put(cycle, kSdaPin, bit);
    return;
  }
  for (std::size_t b = 0; b < std::size(kButtons); ++b) {
    const sim::ButtonPin p = sim::button_pin(static_cast<sim::ButtonId>(b));
    if (p.port == pin.port && p.pin == pin.pin) put(cycle, index(kButtons[b]), bit);
  }
}

void VcdWriter::on_scenario(const sim::ScenarioEvent& event, sim::Cycle cycle) {
  const sim::ActionFields& a = event.action;
  if (!sensor_model_.apply(a, cycle)) return;
  // The action applies after its event: its value is read once a later event has come.
  if (sensor_moments_.empty() || sensor_moments_.back() != cycle) sensor_moments_.push_back(cycle);
  if (a.command == "count") return;  // the temperature goes on as it was (a ramp included)
  ramping_ = a.ramp && *a.ramp > 0;
  if (ramping_) {
    ramp_end_ = cycle + *a.ramp;
    ramp_next_ = std::min(cycle + kSensorStep, ramp_end_);
  }
}

void VcdWriter::sample_sensor(sim::Cycle limit, bool inclusive) {
  std::size_t taken = 0;
  for (;;) {
    // The next moment: the earliest single one or the ramp's next millisecond.
    std::optional<sim::Cycle> next;
    if (taken < sensor_moments_.size()) next = sensor_moments_[taken];
    if (ramping_ && (!next || ramp_next_ < *next)) next = ramp_next_;
    if (!next || (inclusive ? *next > limit : *next >= limit)) break;
    const sim::Cycle at = *next;
    while (taken < sensor_moments_.size() && sensor_moments_[taken] == at) ++taken;
    if (ramping_ && ramp_next_ == at) {
      ramping_ = at < ramp_end_;
      ramp_next_ = std::min(at + kSensorStep, ramp_end_);
    }
    const sim::Thermistor& sensor = sensor_model_.sensor();
    put_real(at, index(VcdSignal::kTemperature), sensor.celsius_at(at));
    put_real(at, index(VcdSignal::kSen), sensor.volts_at(at));
  }
  sensor_moments_.erase(sensor_moments_.begin(), sensor_moments_.begin() + static_cast<std::ptrdiff_t>(taken));
}

char VcdWriter::bit_of(std::size_t signal) const {
  const char own = bits_[signal];
  if (signal != index(VcdSignal::kScl) && signal != index(VcdSignal::kSda)) return own;
  // Open drain: the line is low while the master, the device or the pin pulls it low.
  const char pin = bits_[signal == index(VcdSignal::kScl) ? kSclPin : kSdaPin];
  return own == '1' && pin == '1' ? '1' : '0';
}

void VcdWriter::append_time(sim::Cycle cycle) {
  char text[32];
  text[0] = '#';
  const auto [end, ec] = std::to_chars(text + 1, text + sizeof text - 1, cycle * kUnitsPerCycle);
  static_cast<void>(ec);
  *end = '\n';
  emit(std::string_view(text, static_cast<std::size_t>(end + 1 - text)));
  last_time_ = cycle;
}

void VcdWriter::append_value(std::size_t signal) {
  if (kVcdSignals[signal].real) {
    char text[40];
    text[0] = 'r';
    const auto [end, ec] = std::to_chars(text + 1, text + sizeof text, reals_[signal]);
    static_cast<void>(ec);
    emit(std::string_view(text, static_cast<std::size_t>(end - text)));
    emit(" ");
    written_reals_[signal] = reals_[signal];
  } else {
    const char bit = bit_of(signal);
    emit(std::string_view(&bit, 1));
    written_bits_[signal] = bit;
  }
  emit(ids_[signal]);
  emit("\n");
}

void VcdWriter::write_cycle(sim::Cycle cycle) {
  if (!dumped_ && cycle > 0) dump_initial();  // nothing changed at cycle 0
  std::uint32_t touched = 0;                  // the signals whose parts changed
  for (Queue& q : queues_) {
    for (; !q.empty() && q.items[q.head].cycle == cycle; ++q.head) {
      const Change& c = q.items[q.head];
      if (c.bit == 0) {
        reals_[c.part] = c.real;
      } else {
        bits_[c.part] = c.bit;
      }
      const std::size_t signal = c.part == kSclPin   ? index(VcdSignal::kScl)
                                 : c.part == kSdaPin ? index(VcdSignal::kSda)
                                                     : c.part;
      touched |= 1u << signal;
    }
  }
  if (!dumped_) {
    dump_initial();  // with what changed at cycle 0
    return;
  }
  bool timed = false;
  for (std::size_t i = 0; touched >> i != 0; ++i) {
    if (((touched >> i) & 1u) == 0 || !signals_.has(static_cast<VcdSignal>(i))) continue;
    const bool changed = kVcdSignals[i].real ? reals_[i] != written_reals_[i] : bit_of(i) != written_bits_[i];
    if (!changed) continue;
    if (!timed) append_time(cycle);
    timed = true;
    append_value(i);
    ++changes_;
  }
}

void VcdWriter::dump_initial() {
  emit("#0\n$dumpvars\n");
  for (std::size_t i = 0; i < kVcdSignalCount; ++i) {
    if (signals_.has(static_cast<VcdSignal>(i))) append_value(i);
  }
  emit("$end\n");
  dumped_ = true;
}

void VcdWriter::write_before(sim::Cycle horizon) {
  for (auto next = earliest(); next && *next < horizon; next = earliest()) write_cycle(*next);
}

void VcdWriter::finish(sim::Cycle end) {
  if (sensor_) sample_sensor(end, true);
  for (auto next = earliest(); next && *next <= end; next = earliest()) write_cycle(*next);
  for (Queue& q : queues_) q.head = q.items.size();  // what would come after the end
  if (!dumped_) dump_initial();
  if (end > last_time_) append_time(end);  // the file covers the whole run
  flush();
}

void VcdWriter::emit(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kFlushAt) flush();
}

bool VcdWriter::flush() {
  if (failed_) return false;
  if (!buffer_.empty()) {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) failed_ = true;
    buffer_.clear();
  }
  if (!failed_ && std::fflush(out_) != 0) failed_ = true;
  return !failed_;
}

}  // namespace thermosim
