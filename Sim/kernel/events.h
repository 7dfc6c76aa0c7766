// The event stream of the simulated board: everything observable (I2C transactions, interrupt
// entry and exit, pin edges, conversions, frames, refused or unclaimed accesses, scenario
// actions) as a typed value with its cycle. The trace writer, the simulator program and the
// tests are listeners of the same stream.
//
// An event is a small struct per type (the payloads below), carried by `Event` as a variant. A
// payload only views what it describes (the I2C bytes, the display RAM, the text read off the
// glass): it is built on the emitter's stack, handed to the listeners and gone, so the stream
// allocates nothing. An event is built only when some listener subscribed to its type.
//
// Every type has its name in the trace ("irq", "i2c", ...) in kEventTypeNames; code names a type
// by its EventType, so a type that does not exist does not compile.
//
// Listeners must not keep views past their call. Tests that look at a run afterwards keep
// RecordedEvent copies: the event's trace fields as JSON (Sim/kernel/recorded_event.h, the one
// event header that needs the whole JSON library; the models that only emit compile without it).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Sim/kernel/glass.h"
#include "Sim/kernel/time.h"

namespace sim {

enum class EventType : std::uint8_t {
  kIrq,            // the processor entering or leaving an exception handler
  kI2c,            // one transaction on I2C1, recorded when it ended
  kPin,            // an input level of a GPIO pin changed
  kAdc,            // a conversion of ADC1 ended
  kAdcHang,        // a conversion started that never ends (an injected fault)
  kFrame,          // the display completed a frame
  kDisplay,        // a display setting changed (on, charge pump, contrast, inverse, entire on)
  kTim,            // TIM1 started, stopped or updated
  kExti,           // an EXTI line raised an event or became pending
  kButton,         // a button's contact closed or opened (the main edge, not its bounces)
  kRefused,        // a model refused what the chip would not do
  kUnclaimed,      // an access where no model is, or misaligned
  kClockOff,       // an access to a peripheral whose bus clock is off
  kRunEnd,         // the run ended
  kScenario,       // a scenario action ran
  kExpect,         // a scenario expectation was checked
  kSnapshot,       // a scenario snapshot was written
  kMark,           // a labelled point in time, set by a test program or a tool
  kProbe,          // a test's own observation, with free-form fields
  kFault,          // the emulated core raised a fault (the image's own vector takes it; the run fails)
  kStackOverflow,  // the emulated core's stack pointer went below the stack reserve
};
inline constexpr std::size_t kEventTypeCount = 21;

// The names the trace uses, by EventType.
inline constexpr std::array<std::string_view, kEventTypeCount> kEventTypeNames = {
    "irq",      "i2c",    "pin",      "adc",     "adc-hang",  "frame",     "display",
    "tim",      "exti",   "button",   "refused", "unclaimed", "clock-off", "run-end",
    "scenario", "expect", "snapshot", "mark",    "probe",     "fault",     "stack-overflow",
};
constexpr std::string_view type_name(EventType type) { return kEventTypeNames[static_cast<std::size_t>(type)]; }
std::optional<EventType> type_from_name(std::string_view name);

// A set of event types.
class EventMask {
 public:
  constexpr EventMask() = default;
  constexpr EventMask(std::initializer_list<EventType> types) {
    for (const EventType t : types) bits_ |= bit(t);
  }
  static constexpr EventMask all() {
    EventMask m;
    m.bits_ = (1u << kEventTypeCount) - 1u;
    return m;
  }
  constexpr bool has(EventType t) const { return (bits_ & bit(t)) != 0; }
  constexpr void add(EventType t) { bits_ |= bit(t); }
  constexpr EventMask& operator|=(EventMask other) {
    bits_ |= other.bits_;
    return *this;
  }
  constexpr bool empty() const { return bits_ == 0; }
  friend constexpr bool operator==(EventMask, EventMask) = default;

 private:
  static constexpr std::uint32_t bit(EventType t) { return 1u << static_cast<unsigned>(t); }
  std::uint32_t bits_ = 0;
};

// A set of exception numbers 0 ... 127: the "irq" events (by the exception entered or left) that a
// listener wants.
class IrqSet {
 public:
  constexpr IrqSet() = default;  // none
  constexpr IrqSet(std::initializer_list<int> exceptions) {
    for (const int e : exceptions) add(e);
  }
  static constexpr IrqSet all() {
    IrqSet s;
    s.words_[0] = s.words_[1] = ~std::uint64_t{0};
    return s;
  }
  constexpr bool has(int e) const {
    return e >= 0 && e < 128 && ((words_[static_cast<std::size_t>(e) >> 6] >> (e & 63)) & 1u) != 0;
  }
  constexpr void add(int e) {
    if (e >= 0 && e < 128) words_[static_cast<std::size_t>(e) >> 6] |= std::uint64_t{1} << (e & 63);
  }
  constexpr IrqSet& operator|=(IrqSet other) {
    words_[0] |= other.words_[0];
    words_[1] |= other.words_[1];
    return *this;
  }
  friend constexpr bool operator==(IrqSet, IrqSet) = default;

 private:
  std::array<std::uint64_t, 2> words_{};
};

// ---- Payloads, one per type ----

struct IrqEvent {
  static constexpr EventType kType = EventType::kIrq;
  int exception = 0;      // 15 SysTick, 16 + n device interrupt n
  std::string_view name;  // the handler's name, "TIM1_UP_TIM10_IRQHandler"
  bool enter = true;      // "phase": "enter" or "exit"
};

// One byte as the I2C master clocked it: nine SCL periods from `start`, the eight bits (most
// significant first) and the acknowledge, each `period` cycles long with SCL low for its first
// `low` cycles and high for the rest.
struct I2cClockedByte {
  Cycle start = 0;
  Cycle period = 0;
  Cycle low = 0;
  std::uint8_t value = 0xFF;  // the bits on SDA: as sent, or as received (a read cut short: 0xFF)
  bool ack = false;           // the acknowledge slot read low
  bool complete = false;      // false: the transaction ended during this byte, at its `end`
};

struct I2cEvent {
  static constexpr EventType kType = EventType::kI2c;
  std::optional<std::uint8_t> addr;  // 7-bit address; none when no address byte went out
  bool write = true;
  std::span<const std::uint8_t> bytes;  // after the address byte
  bool ack = true;                      // false if the address or a written byte was not acknowledged
  std::optional<int> nack_at;           // 0 the address byte, i + 1 for bytes[i]
  Cycle start = 0;                      // the start condition complete
  Cycle end = 0;                        // the stop, or whatever ended the transaction
  std::string_view ended;               // "stop", "restart", "arbitration-lost", "reset", "disabled"
  // The transaction on the bus bit by bit (not in the trace; the waveform file draws SCL and SDA
  // from it): every byte clocked, the address byte first, the last one possibly cut short; the
  // cycle the stop condition began (SCL still low), when one did; and half an SCL period, the
  // length of the start and stop conditions.
  std::span<const I2cClockedByte> clocked{};
  std::optional<Cycle> stop_began{};
  Cycle half_period = 0;
};

struct PinEvent {
  static constexpr EventType kType = EventType::kPin;
  char port = 'A';
  int pin = 0;
  int level = 0;
};

struct AdcEvent {
  static constexpr EventType kType = EventType::kAdc;
  std::uint32_t count = 0;  // the result at the configured resolution
  int channel = 0;
  Cycle started = 0;
  bool overrun = false;  // the previous result was not read: this one is lost
  // What the input stood for when it was sampled ("true_c"): the sensor's temperature in degrees
  // Celsius; none when the conversion read no temperature (a raw count, a pin not in analogue
  // mode, another channel).
  std::optional<double> true_c;
};

struct AdcHangEvent {
  static constexpr EventType kType = EventType::kAdcHang;
  int channel = 0;
};

struct FrameEvent {
  static constexpr EventType kType = EventType::kFrame;
  std::span<const std::uint8_t, kDisplayRamBytes> ram;  // byte x + 128 * page
  const Glass* glass = nullptr;                         // the glass as the frame left it
  const std::optional<ScreenText>* text = nullptr;      // read off the glass; none: no text screen
                                                        // (null pointer: the board has no font)
};

struct DisplayEvent {
  static constexpr EventType kType = EventType::kDisplay;
  std::string_view setting;  // "display-on", "charge-pump", "contrast", "inverse", "entire-display-on"
  int value = 0;
};

struct TimEvent {
  static constexpr EventType kType = EventType::kTim;
  std::string_view what;  // "start", "stop", "update"
  std::uint32_t cnt = 0;
  std::uint64_t phase = 0;  // timer-clock cycles into the present count
  std::string_view cause;   // for an update: "UG", "overflow", ...; empty otherwise
};

struct ExtiEvent {
  static constexpr EventType kType = EventType::kExti;
  int line = 0;
  std::string_view kind;   // "event" or "pending"
  std::string_view cause;  // "rising", "falling", "software"
};

struct ButtonEvent {
  static constexpr EventType kType = EventType::kButton;
  std::string_view button;  // "BTN1" ... "BTN5"
  bool pressed = false;
};

struct RefusedEvent {
  static constexpr EventType kType = EventType::kRefused;
  std::string_view model;  // "TIM1", "I2C1", "scenario", ...
  std::string_view what;
};

struct UnclaimedEvent {
  static constexpr EventType kType = EventType::kUnclaimed;
  std::uint32_t address = 0;
  bool write = false;
  std::uint32_t value = 0;
  std::string_view why;
};

struct ClockOffEvent {
  static constexpr EventType kType = EventType::kClockOff;
  std::string_view peripheral;
  std::uint32_t address = 0;
  bool write = false;
};

struct RunEndEvent {
  static constexpr EventType kType = EventType::kRunEnd;
  std::string_view outcome;  // "budget", "failed", "reset-requested", "main-returned", "stopped"
  std::string_view failure;  // why it failed; empty otherwise
  std::string_view why;      // why it stopped; empty otherwise
};

// A scenario action as the trace records it: its line, command and source, and the command's
// own values (only those the command has).
struct ActionFields {
  int line = 0;  // 0: from the command line or the keyboard
  std::string_view command;
  std::string_view source;
  std::optional<double> celsius;
  std::optional<Cycle> ramp;
  std::string_view button;
  std::optional<Cycle> duration;  // "for"
  std::optional<int> bounce;
  std::optional<std::uint32_t> count;
  std::optional<int> conversions;
  std::optional<std::array<std::string_view, 2>> lines;  // an expectation's two lines
  std::string_view unit;                                 // with `lines`
  std::string_view name;                                 // a snapshot's name
};

struct ScenarioEvent {
  static constexpr EventType kType = EventType::kScenario;
  ActionFields action;
};

struct ExpectEvent {
  static constexpr EventType kType = EventType::kExpect;
  ActionFields action;
  bool held = false;
  std::optional<Cycle> frame_cycle;  // the frame shown; none before the first frame
  // What that frame read (the trace's "shown" and "shown_unit"): no frame or no text gives null.
  const ScreenText* shown = nullptr;
};

struct SnapshotEvent {
  static constexpr EventType kType = EventType::kSnapshot;
  int line = 0;
  std::string_view name;
  std::string_view file;
};

struct MarkEvent {
  static constexpr EventType kType = EventType::kMark;
  std::string_view label;
};

struct ProbeEvent {
  static constexpr EventType kType = EventType::kProbe;
  std::string_view kind;                   // the test's own name for what it observed
  const nlohmann::json* fields = nullptr;  // an object, written after "kind"
};

// A fault of the emulated core: what the chip detected, where, and the frame it stacked.
struct FaultEvent {
  static constexpr EventType kType = EventType::kFault;
  std::string_view cause;                // "NOCP", "UNALIGNED", "UNDEFINSTR", "INVPC", "PRECISERR", ...
  std::string_view what;                 // in words
  std::string_view exception;            // the handler taken: "HardFault_Handler", "UsageFault_Handler", ...
  std::uint32_t pc = 0;                  // the faulting instruction
  std::optional<std::uint32_t> address;  // the data address, for bus faults and unaligned accesses
  std::array<std::uint32_t, 8> frame{};  // stacked r0, r1, r2, r3, r12, lr, pc, xpsr
  std::uint32_t cfsr = 0, hfsr = 0;      // the fault status registers after the fault
  std::uint32_t shcsr = 0;               // SCB.SHCSR after the fault: enables, the handlers active and pending
  // SCB.BFAR and SCB.MMFAR, present while CFSR.BFARVALID and CFSR.MMARVALID say they hold the address.
  std::optional<std::uint32_t> bfar, mmfar;
};

// The emulated core's stack pointer below the stack reserve (`_estack` - `_Min_Stack_Size`).
struct StackOverflowEvent {
  static constexpr EventType kType = EventType::kStackOverflow;
  std::uint32_t sp = 0;
  std::uint32_t limit = 0;
  std::uint32_t pc = 0;  // the instruction after the one that moved the stack pointer
};

using EventData =
    std::variant<IrqEvent, I2cEvent, PinEvent, AdcEvent, AdcHangEvent, FrameEvent, DisplayEvent, TimEvent, ExtiEvent,
                 ButtonEvent, RefusedEvent, UnclaimedEvent, ClockOffEvent, RunEndEvent, ScenarioEvent, ExpectEvent,
                 SnapshotEvent, MarkEvent, ProbeEvent, FaultEvent, StackOverflowEvent>;
static_assert(std::variant_size_v<EventData> == kEventTypeCount);
static_assert(std::variant_alternative_t<static_cast<std::size_t>(EventType::kStackOverflow), EventData>::kType ==
              EventType::kStackOverflow);

// What the stream has not reported yet at an event: the events of the I2C bus and of the
// converter come when a transaction or a conversion ends, so a listener that draws what happened
// in time order knows the bus and the converter only up to these cycles. The log takes them once
// per event, before any listener is called, so that every listener sees the same whatever the
// listeners before it did to the board (only once a listener asked: EventLog::track_unreported;
// otherwise they stay empty). Listeners read them from the log (EventLog::unreported()) while the
// event is dispatched. Not in the trace, and not in Event: an Event is built on the emitter's
// stack at every emit, and a member with a default would have the whole of it zeroed there.
struct Unreported {
  std::optional<Cycle> i2c;  // the start condition of the transaction under way
  std::optional<Cycle> adc;  // the sampling of the conversion under way
};

struct Event {
  Cycle cycle = 0;
  EventData data;

  EventType type() const { return static_cast<EventType>(data.index()); }
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&data);
  }
};

struct RecordedEvent;  // Sim/kernel/recorded_event.h

// An address or register value as events write it: "0x40010010".
std::string hex32(std::uint32_t value);

class EventLog {
 public:
  using Listener = std::function<void(const Event&)>;

  // Out of line: the kept events are complete only where they are made and read.
  EventLog();
  ~EventLog();

  // Whether some listener (or the keeping) wants events of this type: emitters may skip building
  // what nobody reads.
  bool wants(EventType type) const { return wanted_.has(type); }
  // Whether some listener (or the keeping) wants the "irq" events of `exception`.
  bool wants_irq(int exception) const { return wants(EventType::kIrq) && wanted_irqs_.has(exception); }

  // Hands the event to every listener of its type (and keeps it, when keeping is on).
  template <typename T>
  void emit(Cycle cycle, const T& payload) {
    ++emitted_;
    if (wants(T::kType)) dispatch(Event{cycle, payload});
  }
  // For payloads that cost something to build: `make` runs only when the type is wanted.
  template <typename T, typename Make>
  void emit_lazy(Cycle cycle, Make&& make) {
    ++emitted_;
    if (wants(T::kType)) dispatch(Event{cycle, T(make())});
  }
  // How many events were emitted so far, wanted or not: whether something observable happened
  // (the emulated core's busy-wait detection asks).
  std::uint64_t emitted() const { return emitted_; }

  // A model refusing what the chip would not do (or flagging what a chip would do silently
  // wrong): a "refused" event naming the model and what was refused.
  void refused(Cycle cycle, std::string_view model, std::string_view what) { emit(cycle, RefusedEvent{model, what}); }
  // A labelled point in time.
  void mark(Cycle cycle, std::string_view label) { emit(cycle, MarkEvent{label}); }
  // A test's own observation with its fields (an object).
  void probe(Cycle cycle, std::string_view kind, const nlohmann::json& fields) {
    emit(cycle, ProbeEvent{kind, &fields});
  }

  // Listeners see every event of their types as it happens, in the order they subscribed. `irqs`
  // narrows the "irq" events a listener sees to those exceptions (see wants_irq()).
  void subscribe(EventMask types, Listener listener, IrqSet irqs = IrqSet::all());
  void subscribe(Listener listener) { subscribe(EventMask::all(), std::move(listener)); }

  // What the board has not reported yet (see Unreported), asked once per event dispatched while
  // some listener asked for it (track_unreported); the board sets it, and clears it (an empty
  // function) when it goes.
  void set_unreported(std::function<Unreported()> source) { unreported_ = std::move(source); }
  void track_unreported() { track_unreported_ = true; }
  // While an event is dispatched: what was not reported yet when its dispatch began.
  const Unreported& unreported() const { return unreported_now_; }
  // (An event emitted by a listener has its own, and the outer one's comes back after it.)

  // Whether emitted events are also kept as RecordedEvent (on by default, for tests; programs
  // and long runs turn it off).
  void set_keeping(bool keep);

  const std::vector<RecordedEvent>& events() const { return events_; }
  std::vector<RecordedEvent> of_type(EventType type) const;
  void clear();

 private:
  void dispatch(const Event& event);
  void deliver(const Event& event);
  void update_wanted();

  struct Subscription {
    EventMask types;
    IrqSet irqs;
    Listener listener;
  };
  bool keep_ = true;
  std::uint64_t emitted_ = 0;
  std::function<Unreported()> unreported_;
  bool track_unreported_ = false;  // nobody reads unreported() unless asked: it costs a call an event
  Unreported unreported_now_{};
  EventMask wanted_ = EventMask::all();
  IrqSet wanted_irqs_ = IrqSet::all();
  std::vector<RecordedEvent> events_;
  std::vector<Subscription> listeners_;
  // The listeners of each type (indices into listeners_, in subscription order), so that an event
  // visits only its own.
  std::array<std::vector<std::uint32_t>, kEventTypeCount> by_type_;
};

}  // namespace sim
