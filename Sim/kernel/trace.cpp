/*
 * Turns events into JSON lines, one per event, and writes those a filter lets through.
 * TraceWriter::write asks the filter first, then append_trace_line builds the line: a Line gathers
 * characters in a small fixed buffer, and Fields, visited with the event's data, adds the fields
 * of that event type. The finished line lands in the writer's own string, which goes to the file
 * once it holds kFlushAt bytes, on flush() and on destruction. TraceFilter::parse builds a filter
 * from a comma-separated list and leaves the caller's filter alone if an item is bad.
 */
#include "Sim/kernel/trace.h"

#include <charconv>
#include <cstring>
#include <span>

#include <nlohmann/json.hpp>

#include "Sim/kernel/exception_names.h"

namespace sim {

namespace {

// One line of JSON being appended to `out`: fields go in the order they are added. The characters
// gather in a small buffer of the line's own and go to `out` a buffer at a time (the trace's hot
// path: one append per line for most lines). The small writers are inlined, so that a field's
// name, a literal, is copied with its size known at compile time.
// Whether one of the eight bytes of `w` is below 0x20, a quote or a backslash (the characters
// that a JSON string escapes): the zero-byte tests of "Bit Twiddling Hacks", exact as a whole.
bool word_needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101'0101'0101'0101u, kHighs = 0x8080'8080'8080'8080u;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  // Subtracting 0x20 from a smaller byte sets its high bit: 0x0A becomes 0xEA, while 'A' (0x41)
  // becomes 0x21. The ~w term drops bytes of 0x80 and above, whose high bit was set already. A
  // borrow can mark a neighbour wrongly, but only above a byte that really matched, so the yes or
  // no for the word holds.
  const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHighs;
  // XOR with a repeated quote or backslash turns exactly the matching bytes into zero, which
  // has_zero then finds.
  return (below_space | has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes))) != 0;
}

// True when no character of `text` needs an escape; false may also mean "look character by
// character" (texts shorter than eight characters).
bool needs_no_escape(std::string_view text) {
  if (text.size() < 8) return false;
  std::uint64_t w = 0;
  for (std::size_t i = 0; i + 8 <= text.size(); i += 8) {
    std::memcpy(&w, text.data() + i, 8);
    if (word_needs_escape(w)) return false;
  }
  // With 11 characters the loop checks 0 to 7 and this word checks 3 to 10. With a multiple of
  // eight it repeats the last word, which does no harm.
  std::memcpy(&w, text.data() + text.size() - 8, 8);  // the last eight, overlapping
  return !word_needs_escape(w);
}

// The target string is complete only after the Line is destroyed, because the tail stays in
// buffer_ until then. The string must outlive the Line, and text appended to it directly in the
// meantime would land ahead of the buffered characters. Copying is disabled since two copies would
// each flush the same bytes.
class Line {
 public:
  explicit Line(std::string& out) : out_(out) {}
  ~Line() { flush(); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  [[gnu::always_inline]] void put(char c) {
    if (n_ == kBuffer) flush();
    buffer_[n_++] = c;
  }
  [[gnu::always_inline]] void put(std::string_view text) {
    // Flushing before a direct append keeps the characters in order. With 250 bytes held, a
    // 10-byte text sends out the 250 and is then buffered, while a 300-byte text goes straight to
    // the string after them.
    if (text.size() > kBuffer - n_) {
      flush();
      if (text.size() > kBuffer) {
        out_.append(text);
        return;
      }
    }
    std::memcpy(buffer_ + n_, text.data(), text.size());
    n_ += text.size();
  }

  // Leads with a comma, so the object must already hold a field; append_trace_line provides that
  // by writing cycle and type first. The name is put as it is, without escaping.
  [[gnu::always_inline]] void key(std::string_view name) {
    put(',');
    put('"');
    put(name);
    put('"');
    put(':');
  }
  [[gnu::always_inline]] void number(std::string_view name, std::uint64_t value) {
    key(name);
    integer(value);
  }
  [[gnu::always_inline]] void signed_number(std::string_view name, std::int64_t value) {
    key(name);
    if (value < 0) {
      put('-');
      // Adding one before negating keeps the smallest 64-bit value from overflowing. For -5 this
      // is -(-4) = 4, plus 1 gives 5 after the minus sign.
      integer(static_cast<std::uint64_t>(-(value + 1)) + 1u);
    } else {
      integer(static_cast<std::uint64_t>(value));
    }
  }
  [[gnu::always_inline]] void boolean(std::string_view name, bool value) {
    key(name);
    put(value ? std::string_view("true") : std::string_view("false"));
  }
  [[gnu::always_inline]] void null(std::string_view name) {
    key(name);
    put("null");
  }
  [[gnu::always_inline]] void text(std::string_view name, std::string_view value) {
    key(name);
    string(value);
  }
  // A string field whose value is a literal of this file that needs no escape.
  [[gnu::always_inline]] void literal(std::string_view name, std::string_view value) {
    key(name);
    put('"');
    put(value);
    put('"');
  }
  void real(std::string_view name, double value) {
    key(name);
    put(nlohmann::json(value).dump());  // the shortest text that reads back the same double
  }
  // A finite double as the shortest text that reads back the same double, without allocating
  // (for fields of frequent events): "0.4", "25", "-261.68", "1e-05".
  void shortest(std::string_view name, double value) {
    key(name);
    // The longest shortest form of a double has 24 characters, as in "-1.7976931348623157e+308",
    // so to_chars cannot run out of room and its error code needs no check.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    put(std::string_view(text, static_cast<std::size_t>(end - text)));
  }
  void pair(std::string_view name, std::string_view a, std::string_view b) {
    key(name);
    put('[');
    string(a);
    put(',');
    string(b);
    put(']');
  }

  void integer(std::uint64_t value) {
    constexpr std::size_t kDigits = 20;  // of the largest 64-bit value
    // Room for the longest number is made first, so to_chars always succeeds: with 240 bytes held
    // only 16 are left, and the buffer is flushed. kBuffer must therefore never be less than
    // kDigits.
    if (kBuffer - n_ < kDigits) flush();
    n_ = static_cast<std::size_t>(std::to_chars(buffer_ + n_, buffer_ + kBuffer, value).ptr - buffer_);
  }
  // A JSON string: the runs that need no escape are put whole (most strings are one such run,
  // which the check eight characters at a time finds at once).
  void string(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    put('"');
    if (needs_no_escape(value)) {
      put(value);
      put('"');
      return;
    }
    std::size_t run = 0;  // start of the run not yet put
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      const auto u = static_cast<unsigned char>(c);
      // The unsigned copy matters where char is signed: bytes of 0x80 and above would compare as
      // negative and be escaped. This way UTF-8 text passes through unchanged.
      if (u >= 0x20 && c != '"' && c != '\\') continue;
      // For a, newline, b this puts "a", then the escape, and the run restarts at index 2; the put
      // after the loop adds "b". Two escapes in a row give an empty run here.
      put(value.substr(run, i - run));
      run = i + 1;
      switch (c) {
        case '"': put("\\\""); break;
        case '\\': put("\\\\"); break;
        case '\b': put("\\b"); break;
        case '\f': put("\\f"); break;
        case '\n': put("\\n"); break;
        case '\r': put("\\r"); break;
        case '\t': put("\\t"); break;
        default:
          put("\\u00");
          put(kHex[u >> 4]);
          put(kHex[u & 0xF]);
      }
    }
    put(value.substr(run));
    put('"');
  }
  // Bytes as two lowercase hex digits each, in a string.
  void hex_string(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    put('"');
    for (const std::uint8_t byte : bytes) {
      // High half first: 0xA5 becomes "a5".
      put(kDigits[byte >> 4]);
      put(kDigits[byte & 0xF]);
    }
    put('"');
  }

 private:
  void flush() {
    if (n_ == 0) return;
    out_.append(buffer_, n_);
    n_ = 0;
  }

  static constexpr std::size_t kBuffer = 256;
  std::string& out_;
  char buffer_[kBuffer] = {};  // zeroed only so that no compiler sees a read of an unset byte
  std::size_t n_ = 0;
};

std::string_view unit_name(UnitSign unit) { return to_string(unit); }

// The fields of a scenario action, merged in name order with an expectation's own.
void action_fields(Line& l, const ActionFields& a, const ExpectEvent* expect) {
  // The name order is that of the JSON keys, not of the members: duration is written as "for" and
  // so stands between "count" and "frame_cycle". A new field has to be slotted in by its key, and
  // the expectation's own fields are interleaved for the same reason.
  if (a.bounce) l.signed_number("bounce", *a.bounce);
  if (!a.button.empty()) l.text("button", a.button);
  if (a.celsius) l.real("celsius", *a.celsius);
  l.text("command", a.command);
  if (a.conversions) l.signed_number("conversions", *a.conversions);
  if (a.count) l.number("count", *a.count);
  if (a.duration) l.number("for", *a.duration);
  if (expect != nullptr) {
    if (expect->frame_cycle) l.number("frame_cycle", *expect->frame_cycle);
    l.boolean("held", expect->held);
  }
  l.signed_number("line", a.line);
  if (a.lines) l.pair("lines", (*a.lines)[0], (*a.lines)[1]);
  if (!a.name.empty()) l.text("name", a.name);
  if (a.ramp) l.number("ramp", *a.ramp);
  if (expect != nullptr) {
    if (expect->shown != nullptr) {
      l.pair("shown", expect->shown->line1, expect->shown->line2);
      l.text("shown_unit", unit_name(expect->shown->unit));
    } else {
      // An expectation without a screen to show still writes the key, as null, and leaves out
      // "shown_unit".
      l.null("shown");
    }
  }
  l.text("source", a.source);
  // The unit goes with "lines" and is written only when those are present; it stands apart from
  // them to keep the name order.
  if (a.lines) l.text("unit", a.unit);
}

// The visitor for an event's data, with one overload for each kind of event. std::visit needs an
// overload for each alternative, so a new event kind does not compile until it is given one here.
// It holds only a reference to the Line, which append_trace_line owns.
struct Fields {
  Line& l;

  void operator()(const IrqEvent& e) const {
    l.signed_number("exception", e.exception);
    l.text("name", e.name);
    l.literal("phase", e.enter ? "enter" : "exit");
  }
  void operator()(const I2cEvent& e) const {
    l.boolean("ack", e.ack);
    if (e.addr) {
      l.number("addr", *e.addr);
    } else {
      l.null("addr");
    }
    l.key("bytes");
    l.put('[');
    for (std::size_t i = 0; i < e.bytes.size(); ++i) {
      if (i != 0) l.put(',');
      l.integer(e.bytes[i]);
    }
    l.put(']');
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
    l.key("pin");
    // The pin's name is assembled in place, without a temporary string: port 'A' and pin 5 give
    // "PA5".
    l.put('"');
    l.put('P');
    l.put(e.port);
    l.integer(static_cast<std::uint64_t>(e.pin));
    l.put('"');
  }
  void operator()(const AdcEvent& e) const {
    l.signed_number("channel", e.channel);
    l.number("count", e.count);
    // Written only when true, so a reader must take a missing "overrun" as false.
    if (e.overrun) l.boolean("overrun", true);
    l.number("started", e.started);
    if (e.true_c) {
      l.shortest("true_c", *e.true_c);
    } else {
      l.null("true_c");
    }
  }
  void operator()(const AdcHangEvent& e) const { l.signed_number("channel", e.channel); }
  void operator()(const FrameEvent& e) const {
    const std::optional<ScreenText>* text = e.text;
    // A null pointer and an empty optional both come out as null lines and a null unit.
    if (text != nullptr && text->has_value()) {
      l.pair("lines", (*text)->line1, (*text)->line2);
      // What a reading screen shows, as a number (only on the screen that shows it).
      const ScreenReading reading = reading_of(**text);
      if (reading.offset_c) l.shortest("offset_c", *reading.offset_c);
      if (reading.shown_c) l.shortest("shown_c", *reading.shown_c);
      if (reading.shown_count) l.number("shown_count", *reading.shown_count);
      l.text("unit", unit_name((*text)->unit));
    } else {
      l.null("lines");
      l.null("unit");
    }
    l.key("ram");
    // A full display RAM of 1024 bytes makes 2048 digits, so the Line's buffer is flushed several
    // times within this one field.
    l.hex_string(e.ram);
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
  void operator()(const FaultEvent& e) const {
    if (e.address) l.text("address", hex32(*e.address));
    if (e.bfar) l.text("bfar", hex32(*e.bfar));
    l.text("cause", e.cause);
    l.text("cfsr", hex32(e.cfsr));
    l.text("exception", e.exception);
    l.key("frame");
    // The nested object is punctuated by hand because key() would put a comma before its first
    // entry too.
    l.put("{");
    // The names pair with e.frame by index, in the order in which a Cortex-M core stacks these
    // registers on exception entry. The frame must not hold more words than there are names.
    static constexpr const char* kNames[] = {"r0", "r1", "r2", "r3", "r12", "lr", "pc", "xpsr"};
    for (std::size_t i = 0; i < e.frame.size(); ++i) {
      if (i > 0) l.put(",");
      l.put("\"");
      l.put(kNames[i]);
      l.put("\":\"");
      l.put(hex32(e.frame[i]));
      l.put("\"");
    }
    l.put("}");
    l.text("hfsr", hex32(e.hfsr));
    if (e.mmfar) l.text("mmfar", hex32(*e.mmfar));
    l.text("pc", hex32(e.pc));
    l.text("shcsr", hex32(e.shcsr));
    l.text("what", e.what);
  }
  void operator()(const StackOverflowEvent& e) const {
    l.text("limit", hex32(e.limit));
    l.text("pc", hex32(e.pc));
    l.text("sp", hex32(e.sp));
  }
  void operator()(const ProbeEvent& e) const {
    l.text("kind", e.kind);
    if (e.fields == nullptr) return;
    for (const auto& [key, value] : e.fields->items()) {
      l.key(key);
      // dump() already gives complete JSON, with strings quoted and escaped, so the value must not
      // go through string() again.
      l.put(value.dump());
    }
  }
};

}  // namespace

void append_trace_line(std::string& out, const Event& event) {
  Line l(out);
  // The first field is written without key(), whose leading comma would spoil the start of the
  // object.
  l.put("{\"cycle\":");
  l.integer(event.cycle);
  l.put(",\"type\":\"");
  l.put(type_name(event.type()));
  l.put('"');
  std::visit(Fields{l}, event.data);
  l.put("}\n");
}

bool TraceFilter::parse(std::string_view list, TraceFilter& filter, std::string& error) {
  // Built in a local and moved out only at the end, so a failed parse changes nothing but error.
  TraceFilter f;
  f.types_ = EventMask{};
  bool all_irqs = false;
  std::size_t position = 0;
  int item = 0;
  // Runs at least once, so an empty list fails with "item 1 is empty". A trailing comma fails as
  // well: "irq:SysTick_Handler," has an empty item 2.
  while (true) {
    ++item;
    const std::size_t comma = list.find(',', position);
    const std::string_view entry =
        list.substr(position, comma == std::string_view::npos ? std::string_view::npos : comma - position);
    const std::string where = "item " + std::to_string(item) + " ('" + std::string(entry) + "')";
    if (entry.empty()) {
      error = "item " + std::to_string(item) + " is empty";
      return false;
    }
    if (entry.substr(0, 4) == "irq:") {
      const std::string_view handler = entry.substr(4);
      int found = -1;
      // Starts at 1 because position 0 of a Cortex-M vector table holds the initial stack pointer,
      // not a handler. "Reserved" is turned down since it names unused positions rather than one
      // handler.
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
      error = where;
      error += ": no event type of that name (the types: ";
      error += known;
      error += ")";
      return false;
    }
    if (comma == std::string_view::npos) break;
    position = comma + 1;
  }
  // An item for the whole interrupt type wins over "irq:" items wherever it stands in the list; an
  // empty list of exceptions means no restriction.
  if (all_irqs) f.irq_exceptions_.clear();
  filter = std::move(f);
  return true;
}

IrqSet TraceFilter::irqs() const {
  // This is also the answer when the filter does not take interrupt events at all, so the result
  // says nothing about whether the type itself is wanted.
  if (irq_exceptions_.empty()) return IrqSet::all();
  IrqSet set;
  for (const int e : irq_exceptions_) set.add(e);
  return set;
}

bool TraceFilter::accepts(const Event& event) const {
  if (!types_.has(event.type())) return false;
  if (irq_exceptions_.empty()) return true;
  const IrqEvent* irq = event.as<IrqEvent>();
  if (irq == nullptr) return true;
  // The handler list narrows interrupt events only. With "irq:SysTick_Handler" exception 15 passes
  // and other exceptions do not, while events of other listed types were accepted above.
  for (const int e : irq_exceptions_) {
    if (e == irq->exception) return true;
  }
  return false;
}

TraceWriter::TraceWriter(std::FILE* out, TraceFilter filter) : out_(out), filter_(std::move(filter)) {
  // write() flushes at kFlushAt, so each line starts with less than that in the buffer, and a line
  // of up to kFlushAt bytes fits without reallocation.
  buffer_.reserve(2 * kFlushAt);
}

// The result is dropped here, so a caller who must know about a failed write calls flush() first.
// The FILE must still be open at this point.
TraceWriter::~TraceWriter() { flush(); }

void TraceWriter::write(const Event& event) {
  if (!filter_.accepts(event)) return;
  const std::size_t before = buffer_.size();
  append_trace_line(buffer_, event);
  // Both counters cover lines formatted, not lines that reached the file: they go on rising after
  // a failed write or with a null out_.
  ++events_;
  bytes_ += buffer_.size() - before;
  if (buffer_.size() >= kFlushAt) flush();
}

// A failure is final: once failed_ is set nothing more is written and each later call returns
// false. With a null out_ the text is discarded and the call succeeds.
bool TraceWriter::flush() {
  if (!buffer_.empty() && out_ != nullptr && !failed_) {
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size()) failed_ = true;
  }
  // Cleared even after a failure, so that a long run does not pile up text that can no longer be
  // written.
  buffer_.clear();
  // fwrite may only have filled stdio's own buffer, so an error such as a full disk can first show
  // up here.
  if (out_ != nullptr && !failed_ && std::fflush(out_) != 0) failed_ = true;
  return !failed_;
}

}  // namespace sim
