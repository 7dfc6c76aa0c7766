/*
 * Turns events into lines of JSON and writes the selected ones to a stream. TraceWriter::write
 * asks its TraceFilter first, then append_trace_line writes cycle and type and hands the event's
 * data to the Fields visitor, which adds the remaining fields through Line. Lines gather in a
 * buffer that goes out when it reaches kFlushAt, on flush() and on destruction. The filter comes
 * from a comma-separated list read by TraceFilter::parse, and an empty exception list in it means
 * that interrupts are not restricted.
 */
#include "Sim/trace.h"

#include <charconv>

#include "Sim/exception_names.h"

namespace sim {

namespace {

// One JSON object being appended to a line: fields go in the order they are added.
class Line {
 public:
  explicit Line(std::string& out) : out_(out) {}

  // Starts with a comma, so something must already stand in the object; append_trace_line sees to
  // that with cycle and type. The name is copied without escaping and must not need any.
  void key(std::string_view name) {
    out_ += ",\"";
    out_ += name;
    out_ += "\":";
  }
  void number(std::string_view name, std::uint64_t value) {
    key(name);
    integer(value);
  }
  void signed_number(std::string_view name, std::int64_t value) {
    key(name);
    if (value < 0) {
      out_ += '-';
      // Negating the lowest int64 directly would overflow. Adding 1 first keeps it in range, and
      // the 1 is given back in unsigned arithmetic: -5 becomes 4, then 5.
      integer(static_cast<std::uint64_t>(-(value + 1)) + 1u);
    } else {
      integer(static_cast<std::uint64_t>(value));
    }
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
  }
  void null(std::string_view name) {
    key(name);
    out_ += "null";
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    string(value);
  }
  void real(std::string_view name, double value) {
    key(name);
    out_ += nlohmann::json(value).dump();  // the shortest text that reads back the same double
  }
  void pair(std::string_view name, std::string_view a, std::string_view b) {
    key(name);
    out_ += '[';
    string(a);
    out_ += ',';
    string(b);
    out_ += ']';
  }

  void integer(std::uint64_t value) {
    // A 64-bit value has at most 20 digits, so to_chars cannot run out of room. It writes no
    // terminator; the end pointer marks the length.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
  }
  void string(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : value) {
      // Where char is signed, bytes from 0x80 up would be negative and pass for control
      // characters. As unsigned they are copied through, which keeps UTF-8 text intact.
      const auto u = static_cast<unsigned char>(c);
      switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (u < 0x20) {
            out_ += "\\u00";
            out_ += kHex[u >> 4];
            out_ += kHex[u & 0xF];
          } else {
            out_ += c;
          }
      }
    }
    out_ += '"';
  }
  // For values written piecewise: call key() first, then append the value's text here.
  std::string& out() { return out_; }

 private:
  std::string& out_;
};

std::string_view unit_name(UnitSign unit) { return to_string(unit); }

// The fields of a scenario action, merged in name order with an expectation's own.
void action_fields(Line& l, const ActionFields& a, const ExpectEvent* expect) {
  if (a.bounce) l.signed_number("bounce", *a.bounce);
  if (!a.button.empty()) l.text("button", a.button);
  if (a.celsius) l.real("celsius", *a.celsius);
  l.text("command", a.command);
  if (a.conversions) l.signed_number("conversions", *a.conversions);
  if (a.count) l.number("count", *a.count);
  if (a.duration) l.number("for", *a.duration);
  // These two sort between "for" and "line", which is why the expectation's fields are split over
  // two places.
  if (expect != nullptr) {
    if (expect->frame_cycle) l.number("frame_cycle", *expect->frame_cycle);
    l.boolean("held", expect->held);
  }
  l.signed_number("line", a.line);
  if (a.lines) l.pair("lines", (*a.lines)[0], (*a.lines)[1]);
  if (!a.name.empty()) l.text("name", a.name);
  if (a.ramp) l.number("ramp", *a.ramp);
  if (expect != nullptr) {
    // An expectation without a shown text says so with an explicit null, whereas an unset
    // frame_cycle is left out.
    if (expect->shown != nullptr) {
      l.pair("shown", expect->shown->line1, expect->shown->line2);
      l.text("shown_unit", unit_name(expect->shown->unit));
    } else {
      l.null("shown");
    }
  }
  l.text("source", a.source);
  if (a.lines) l.text("unit", a.unit);
}

// Visitor for std::visit: an event alternative without a matching overload here does not compile.
// The operators can be const because they write through the reference.
struct Fields {
  Line& l;

  void operator()(const IrqEvent& e) const {
    l.signed_number("exception", e.exception);
    l.text("name", e.name);
    l.text("phase", e.enter ? "enter" : "exit");
  }
  void operator()(const I2cEvent& e) const {
    l.boolean("ack", e.ack);
    if (e.addr) {
      l.number("addr", *e.addr);
    } else {
      l.null("addr");
    }
    l.key("bytes");
    std::string& out = l.out();
    out += '[';
    for (std::size_t i = 0; i < e.bytes.size(); ++i) {
      if (i != 0) out += ',';
      l.integer(e.bytes[i]);
    }
    out += ']';
    l.number("end", e.end);
    l.text("ended", e.ended);
    if (e.nack_at) {
      l.signed_number("nack_at", *e.nack_at);
    } else {
      l.null("nack_at");
    }
    l.number("start", e.start);
    l.boolean("write", e.write);
  }
  void operator()(const PinEvent& e) const {
    l.signed_number("level", e.level);
    // Two characters without a terminator, so the append below needs its length. Port 'A' with pin
    // 1 gives "PA1".
    const char name[] = {'P', e.port};
    l.key("pin");
    std::string& out = l.out();
    out += '"';
    out.append(name, 2);
    l.integer(static_cast<std::uint64_t>(e.pin));
    out += '"';
  }
  void operator()(const AdcEvent& e) const {
    l.signed_number("channel", e.channel);
    l.number("count", e.count);
    if (e.overrun) l.boolean("overrun", true);
    l.number("started", e.started);
  }
  void operator()(const AdcHangEvent& e) const { l.signed_number("channel", e.channel); }
  void operator()(const FrameEvent& e) const {
    // Both a null pointer and an empty optional mean there is no text, and give null for lines and
    // unit.
    const std::optional<ScreenText>* text = e.text;
    if (text != nullptr && text->has_value()) {
      l.pair("lines", (*text)->line1, (*text)->line2);
      l.text("unit", unit_name((*text)->unit));
    } else {
      l.null("lines");
      l.null("unit");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    l.key("ram");
    std::string& out = l.out();
    out += '"';
    // Grows the string once for two digits per byte, then fills it in place. The pointer must be
    // taken after the resize, which may move the storage.
    const std::size_t at = out.size();
    out.resize(at + 2 * e.ram.size());
    char* p = out.data() + at;
    for (const std::uint8_t byte : e.ram) {
      *p++ = kDigits[byte >> 4];
      *p++ = kDigits[byte & 0xF];
    }
    out += '"';
  }
  void operator()(const DisplayEvent& e) const {
    l.text("setting", e.setting);
    l.signed_number("value", e.value);
  }
  void operator()(const TimEvent& e) const {
    if (!e.cause.empty()) l.text("cause", e.cause);
    l.number("cnt", e.cnt);
    l.number("phase", e.phase);
    l.text("what", e.what);
  }
  void operator()(const ExtiEvent& e) const {
    l.text("cause", e.cause);
    l.text("kind", e.kind);
    l.signed_number("line", e.line);
  }
  void operator()(const ButtonEvent& e) const {
    l.text("button", e.button);
    l.boolean("pressed", e.pressed);
  }
  void operator()(const RefusedEvent& e) const {
    l.text("model", e.model);
    l.text("what", e.what);
  }
  void operator()(const UnclaimedEvent& e) const {
    l.text("address", hex32(e.address));
    l.number("value", e.value);
    l.text("why", e.why);
    l.boolean("write", e.write);
  }
  void operator()(const ClockOffEvent& e) const {
    l.text("address", hex32(e.address));
    l.text("peripheral", e.peripheral);
    l.boolean("write", e.write);
  }
  void operator()(const RunEndEvent& e) const {
    if (!e.failure.empty()) l.text("failure", e.failure);
    l.text("outcome", e.outcome);
    if (!e.why.empty()) l.text("why", e.why);
  }
  void operator()(const ScenarioEvent& e) const { action_fields(l, e.action, nullptr); }
  void operator()(const ExpectEvent& e) const { action_fields(l, e.action, &e); }
  void operator()(const SnapshotEvent& e) const {
    l.text("file", e.file);
    l.signed_number("line", e.line);
    l.text("name", e.name);
  }
  void operator()(const MarkEvent& e) const { l.text("label", e.label); }
  void operator()(const ProbeEvent& e) const {
    l.text("kind", e.kind);
    // Without extra fields the line ends after kind. Otherwise the values are JSON already and are
    // dumped as they are.
    if (e.fields == nullptr) return;
    for (const auto& [key, value] : e.fields->items()) {
      l.key(key);
      l.out() += value.dump();
    }
  }
};

}  // namespace

// The opening is written by hand because key() would put a comma right after the brace. Appends to
// out, keeping what it holds.
void append_trace_line(std::string& out, const Event& event) {
  Line l(out);
  out += "{\"cycle\":";
  l.integer(event.cycle);
  out += ",\"type\":\"";
  out += type_name(event.type());
  out += '"';
  std::visit(Fields{l}, event.data);
  out += "}\n";
}

// Works on a local filter and moves it out only on success, so a bad list leaves the caller's
// filter as it was. Items count from 1 in messages: "x,,y" fails at item 2 if x is valid, and an
// empty list at item 1.
bool TraceFilter::parse(std::string_view list, TraceFilter& filter, std::string& error) {
  TraceFilter f;
  f.types_ = EventMask{};
  bool all_irqs = false;
  std::size_t position = 0;
  int item = 0;
  while (true) {
    ++item;
    const std::size_t comma = list.find(',', position);
    const std::string_view entry = list.substr(position, comma == std::string_view::npos ? list.npos : comma - position);
    const std::string where = "item " + std::to_string(item) + " ('" + std::string(entry) + "')";
    if (entry.empty()) {
      error = "item " + std::to_string(item) + " is empty";
      return false;
    }
    if (entry.substr(0, 4) == "irq:") {
      const std::string_view handler = entry.substr(4);
      int found = -1;
      // Looks the handler up by trying exception numbers 1 to 97. "Reserved" is refused even if a
      // number bears that name.
      for (int e = 1; e < 98; ++e) {
        if (exception_name(e) == handler && handler != "Reserved") found = e;
      }
      if (found < 0) {
        error = where + ": '" + std::string(handler) + "' is not the name of an exception handler";
        return false;
      }
      f.types_.add(EventType::kIrq);
      f.irq_exceptions_.push_back(found);
    } else if (const auto type = type_from_name(entry)) {
      f.types_.add(*type);
      if (*type == EventType::kIrq) all_irqs = true;
    } else {
      std::string known;
      for (const std::string_view name : kEventTypeNames) known += (known.empty() ? "" : ", ") + std::string(name);
      error = where + ": no event type of that name (the types: " + known + ")";
      return false;
    }
    if (comma == std::string_view::npos) break;
    position = comma + 1;
  }
  // The plain interrupt type wins over single handlers wherever it stands in the list; clearing
  // the numbers lifts the restriction.
  if (all_irqs) f.irq_exceptions_.clear();
  filter = std::move(f);
  return true;
}

IrqSet TraceFilter::irqs() const {
  // Also the answer when interrupts are not selected at all; the type mask decides that.
  if (irq_exceptions_.empty()) return IrqSet::all();
  IrqSet set;
  for (const int e : irq_exceptions_) set.add(e);
  return set;
}

bool TraceFilter::accepts(const Event& event) const {
  if (!types_.has(event.type())) return false;
  if (irq_exceptions_.empty()) return true;
  const IrqEvent* irq = event.as<IrqEvent>();
  // The handler list restricts interrupt events only; other selected types pass.
  if (irq == nullptr) return true;
  for (const int e : irq_exceptions_) {
    if (e == irq->exception) return true;
  }
  return false;
}

TraceWriter::TraceWriter(std::FILE* out, TraceFilter filter) : out_(out), filter_(std::move(filter)) {
  // Before a write the buffer is below kFlushAt, so a line of up to kFlushAt bytes fits without
  // reallocation.
  buffer_.reserve(2 * kFlushAt);
}

// Writes out the remainder but does not close the stream, which must still be open at this point.
TraceWriter::~TraceWriter() { flush(); }

void TraceWriter::write(const Event& event) {
  if (!filter_.accepts(event)) return;
  // The buffer may hold earlier lines, so the line's size is the difference. It is counted when
  // formatted, before it reaches the stream.
  const std::size_t before = buffer_.size();
  append_trace_line(buffer_, event);
  ++events_;
  bytes_ += buffer_.size() - before;
  if (buffer_.size() >= kFlushAt) flush();
}

bool TraceWriter::flush() {
  if (!buffer_.empty() && out_ != nullptr && !failed_) {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) failed_ = true;
  }
  // Emptied even after a failure or without a stream, so the buffer cannot grow without end. A
  // failure is remembered: later calls write nothing more and return false.
  buffer_.clear();
  if (out_ != nullptr && !failed_ && std::fflush(out_) != 0) failed_ = true;
  return !failed_;
}

}  // namespace sim
