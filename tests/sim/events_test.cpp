// The event stream: events are built only for listeners of their type, listeners see only their
// types, and each type's trace line has its fields in their order and format.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Sim/kernel/events.h"
#include "Sim/kernel/recorded_event.h"
#include "Sim/kernel/trace.h"
#include "Sim/parts/ssd1306.h"

namespace {

using sim::EventType;

// Renders one event exactly as the trace would. The result ends with the newline that
// append_trace_line adds, so an expected string has to include it.
std::string line_of(const sim::Event& e) {
  std::string out;
  sim::append_trace_line(out, e);
  return out;
}

// The payload builder counts its own calls, so the test can tell a skipped build from a built
// event that merely reached nobody.
TEST(Events, a_payload_is_built_only_when_its_type_has_a_listener) {
  sim::EventLog log;
  // Keeping has to go off before anything is emitted: a log that keeps events wants all of them,
  // and the builder would then run with no listener.
  log.set_keeping(false);
  std::vector<sim::Cycle> seen;
  log.subscribe({EventType::kI2c}, [&seen](const sim::Event& e) { seen.push_back(e.cycle); });
  int built = 0;
  auto make = [&built] {
    ++built;
    return sim::RefusedEvent{"TIM1", "nobody reads this"};
  };
  // The event type comes from the template argument, so the log can look for a listener without
  // calling the builder first.
  log.emit_lazy<sim::RefusedEvent>(5, make);
  EXPECT_EQ(built, 0) << "no listener of refused events";
  EXPECT_FALSE(log.wants(EventType::kIrq));
  // Of these two events only the I2C one has a listener, so the list holds cycle 7 and not 6.
  log.emit(6, sim::IrqEvent{15, "SysTick_Handler", true});
  log.emit(7, sim::I2cEvent{});
  EXPECT_EQ(seen, std::vector<sim::Cycle>{7});
  // A listener that does nothing is enough: what counts is the subscription, and the same builder
  // now runs once.
  log.subscribe({EventType::kRefused}, [](const sim::Event&) {});
  log.emit_lazy<sim::RefusedEvent>(8, make);
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(log.events().empty()) << "keeping is off";
}

// The set of exceptions narrows only the irq events of a subscription; its other types arrive
// unfiltered. The order of the strings in the one shared vector also shows which listener was
// called first.
TEST(Events, a_listener_narrowed_to_some_exceptions_sees_only_their_irq_events) {
  sim::EventLog log;
  log.set_keeping(false);
  std::vector<std::string> seen;
  log.subscribe(
      {EventType::kIrq, EventType::kMark},
      [&seen](const sim::Event& e) {
        // as<>() gives null for an event of another type, which is how the listener tells an irq
        // from a mark.
        seen.push_back(e.as<sim::IrqEvent>() ? "narrow irq " + std::to_string(e.as<sim::IrqEvent>()->exception)
                                             : "narrow mark");
      },
      sim::IrqSet{41});
  EXPECT_TRUE(log.wants_irq(41));
  EXPECT_FALSE(log.wants_irq(15)) << "nobody wants the SysTick's: its events need not be built";
  // The SysTick entry is dropped for the narrowed listener, while exception 41 and the mark get
  // through.
  log.emit(1, sim::IrqEvent{15, "SysTick_Handler", true});
  log.emit(2, sim::IrqEvent{41, "TIM1_UP_TIM10_IRQHandler", true});
  log.mark(3, "m");
  // With no set given, this listener takes every exception. It subscribes to irq events alone, so
  // it can dereference as<>() without a null check.
  log.subscribe({EventType::kIrq}, [&seen](const sim::Event& e) {
    seen.push_back("all irq " + std::to_string(e.as<sim::IrqEvent>()->exception));
  });
  EXPECT_TRUE(log.wants_irq(15));
  log.emit(4, sim::IrqEvent{15, "SysTick_Handler", false});
  log.emit(5, sim::IrqEvent{41, "TIM1_UP_TIM10_IRQHandler", false});
  // The event at cycle 5 appears twice, the narrowed listener first because it subscribed first.
  // The one at cycle 4 appears only for the listener without a set.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"narrow irq 41", "narrow mark", "all irq 15", "narrow irq 41", "all irq 41"}));

  sim::EventLog keeping;  // keeping wants every event
  // The narrow listener must not narrow the log itself: exception 15 is still wanted because it
  // has to be kept.
  keeping.subscribe(
      {EventType::kIrq}, [](const sim::Event&) {}, sim::IrqSet{41});
  EXPECT_TRUE(keeping.wants_irq(15));
}

// A kept event can be read back by field name, and its JSON has the cycle and type ahead of the
// fields, as in a trace line.
TEST(Events, kept_events_carry_the_trace_fields) {
  sim::EventLog log;  // keeping is on by default
  log.refused(3, "ADC", "SWSTART with ADON clear");
  log.mark(4, "start");
  // Asserted rather than expected, since the next line indexes the first element.
  ASSERT_EQ(log.of_type(EventType::kRefused).size(), 1u);
  const sim::RecordedEvent r = log.of_type(EventType::kRefused)[0];
  EXPECT_EQ(r.cycle, 3u);
  EXPECT_EQ(r.fields["model"], "ADC");
  EXPECT_EQ(r.to_json().dump(), R"({"cycle":3,"type":"refused","model":"ADC","what":"SWSTART with ADON clear"})");
  EXPECT_EQ(log.of_type(EventType::kMark)[0].fields["label"], "start");
}

// Compares whole lines, so a change in field order, number format or the choice between null and
// leaving a field out fails here. After cycle and type the fields go by name, except that a
// frame's ram comes last and the stacked registers keep their stacking order.
TEST(Events, every_type_writes_its_fields_in_name_order) {
  const std::array<std::uint8_t, 2> bytes = {0x00, 0xAE};
  // Only the first and last bytes are set, so a dump that is shifted, cut short or has its hex
  // digits swapped cannot match.
  std::array<std::uint8_t, sim::Ssd1306::kRamBytes> ram{};
  ram[0] = 0x0F;
  ram[1023] = 0xA5;
  // This and the next text are handed to events by address, so both must outlive the table of
  // cases. The second line, 23.9 with a Celsius sign, is what yields shown_c.
  const std::optional<sim::ScreenText> text = sim::ScreenText{"Temp:", "23.9", sim::UnitSign::kCelsius};
  const sim::ScreenText shown{"Start", "screen", sim::UnitSign::kNone};
  // Fields left unset here are absent from the line, but a bounce of 0 is set and so is written.
  // The duration appears under the key "for".
  sim::ActionFields press;
  press.line = 10;
  press.command = "press";
  press.source = "press BTN1 \"now\"";
  press.button = "BTN1";
  press.duration = 1600000;
  press.bounce = 0;
  sim::ActionFields temperature;
  temperature.line = 0;
  temperature.command = "temperature";
  temperature.source = "temperature 25";
  // Written as 25.0 in a scenario line, while the same value as an ADC event's true_c is written
  // as 25. The cases hold both forms.
  temperature.celsius = 25.0;
  // In stacking order: r0 to r3, r12, lr, pc, xpsr. Element 4, the value 12, therefore comes out
  // as r12 0x0000000C.
  const std::array<std::uint32_t, 8> frame = {1, 2, 3, 4, 12, 0x0800'0201u, 0x0800'0100u, 0x0100'0000u};
  sim::ActionFields expect;
  expect.line = 7;
  expect.command = "expect";
  expect.source = "expect";
  expect.lines = std::array<std::string_view, 2>{"Start", "screen"};
  expect.unit = "none";

  struct Case {
    sim::Event event;
    std::string line;  // without the newline
  };
  // Two hex digits for each of the 1022 zero bytes between the first and the last.
  const std::string zeros_1022(2 * 1022, '0');
  // An absent value is written in one of two ways. The I2C addr and nack_at, the ADC true_c and a
  // frame's lines become null; the timer's empty cause, an unset overrun, frame_cycle and the
  // fault addresses disappear. The value 20.000000000000004 checks that a double keeps all the
  // digits it needs to read back the same.
  const Case cases[] = {
      {{16110, sim::IrqEvent{15, "SysTick_Handler", true}},
       R"({"cycle":16110,"type":"irq","exception":15,"name":"SysTick_Handler","phase":"enter"})"},
      {{9, sim::I2cEvent{0x3C, true, bytes, true, std::nullopt, 1, 9, "stop"}},
       R"({"cycle":9,"type":"i2c","ack":true,"addr":60,"bytes":[0,174],"end":9,"ended":"stop","nack_at":null,"start":1,"write":true})"},
      {{9, sim::I2cEvent{std::nullopt, true, {}, false, 0, 1, 9, "arbitration-lost"}},
       R"({"cycle":9,"type":"i2c","ack":false,"addr":null,"bytes":[],"end":9,"ended":"arbitration-lost","nack_at":0,"start":1,"write":true})"},
      {{346, sim::PinEvent{'B', 14, 1}}, R"({"cycle":346,"type":"pin","level":1,"pin":"PB14"})"},
      {{5, sim::AdcEvent{2048, 1, 2, true, 25.0}},
       R"({"cycle":5,"type":"adc","channel":1,"count":2048,"overrun":true,"started":2,"true_c":25})"},
      {{5, sim::AdcEvent{977, 1, 2, false, 0.4}},
       R"({"cycle":5,"type":"adc","channel":1,"count":977,"started":2,"true_c":0.4})"},
      {{5, sim::AdcEvent{1821, 1, 2, false, 20.000000000000004}},
       R"({"cycle":5,"type":"adc","channel":1,"count":1821,"started":2,"true_c":20.000000000000004})"},
      {{5, sim::AdcEvent{0, 1, 2, false, std::nullopt}},
       R"({"cycle":5,"type":"adc","channel":1,"count":0,"started":2,"true_c":null})"},
      {{7, sim::FrameEvent{ram, nullptr, &text}},
       R"({"cycle":7,"type":"frame","lines":["Temp:","23.9"],"shown_c":23.9,"unit":"celsius","ram":"0f)" + zeros_1022 +
           R"(a5"})"},
      {{7, sim::FrameEvent{ram, nullptr, nullptr}},
       R"({"cycle":7,"type":"frame","lines":null,"unit":null,"ram":"0f)" + zeros_1022 + R"(a5"})"},
      {{270, sim::TimEvent{"update", 0, 0, "UG"}},
       R"({"cycle":270,"type":"tim","cause":"UG","cnt":0,"phase":0,"what":"update"})"},
      {{271, sim::TimEvent{"stop", 3, 28, {}}}, R"({"cycle":271,"type":"tim","cnt":3,"phase":28,"what":"stop"})"},
      {{1, sim::UnclaimedEvent{0x40007800u, true, 5, "no model at this address"}},
       R"({"cycle":1,"type":"unclaimed","address":"0x40007800","value":5,"why":"no model at this address","write":true})"},
      {{1, sim::RunEndEvent{"failed", "a \"quoted\"\tfault\x01", {}}},
       R"({"cycle":1,"type":"run-end","failure":"a \"quoted\"\tfault\u0001","outcome":"failed"})"},
      {{0, sim::ScenarioEvent{temperature}},
       R"({"cycle":0,"type":"scenario","celsius":25.0,"command":"temperature","line":0,"source":"temperature 25"})"},
      {{1, sim::ScenarioEvent{press}},
       R"({"cycle":1,"type":"scenario","bounce":0,"button":"BTN1","command":"press","for":1600000,"line":10,"source":"press BTN1 \"now\""})"},
      {{2, sim::ExpectEvent{expect, true, 14567236, &shown}},
       R"({"cycle":2,"type":"expect","command":"expect","frame_cycle":14567236,"held":true,"line":7,"lines":["Start","screen"],"shown":["Start","screen"],"shown_unit":"none","source":"expect","unit":"none"})"},
      {{2, sim::ExpectEvent{expect, false, std::nullopt, nullptr}},
       R"({"cycle":2,"type":"expect","command":"expect","held":false,"line":7,"lines":["Start","screen"],"shown":null,"source":"expect","unit":"none"})"},
      // BFAR and MMFAR only while the fault status says they hold the address.
      {{3, sim::FaultEvent{"PRECISERR", "read", "BusFault_Handler", 0x0800'0100u, 0x6000'0000u, frame, 0x8200u, 0u,
                           0x2'0002u, 0x6000'0000u, 0x2000'0004u}},
       R"({"cycle":3,"type":"fault","address":"0x60000000","bfar":"0x60000000","cause":"PRECISERR","cfsr":"0x00008200","exception":"BusFault_Handler",)"
       R"("frame":{"r0":"0x00000001","r1":"0x00000002","r2":"0x00000003","r3":"0x00000004","r12":"0x0000000C","lr":"0x08000201","pc":"0x08000100","xpsr":"0x01000000"},)"
       R"("hfsr":"0x00000000","mmfar":"0x20000004","pc":"0x08000100","shcsr":"0x00020002","what":"read"})"},
      {{3, sim::FaultEvent{"UNDEFINSTR", "undefined", "HardFault_Handler", 0x0800'0100u, std::nullopt, frame,
                           0x1'0000u, 0x4000'0000u, 0u, std::nullopt, std::nullopt}},
       R"({"cycle":3,"type":"fault","cause":"UNDEFINSTR","cfsr":"0x00010000","exception":"HardFault_Handler",)"
       R"("frame":{"r0":"0x00000001","r1":"0x00000002","r2":"0x00000003","r3":"0x00000004","r12":"0x0000000C","lr":"0x08000201","pc":"0x08000100","xpsr":"0x01000000"},)"
       R"("hfsr":"0x40000000","pc":"0x08000100","shcsr":"0x00000000","what":"undefined"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_of(c.event), c.line + "\n");
}

// The trace checks strings eight characters at a time for what needs an escape: the escapes must
// come out wherever they sit, and whatever needs none must pass unchanged.
TEST(Events, strings_are_escaped_wherever_the_character_sits_and_nothing_else_is_touched) {
  struct Case {
    std::string what;
    std::string written;  // by hand, from the JSON escaping rules
  };
  // The lengths sit around the block size of eight: 7, 8 and 16 characters need no escape. The
  // escapes fall on the first character of a block, on its last, and, with the \x01 as 17th
  // character, just after two full blocks. 0x1f is the highest control character; DEL and the
  // UTF-8 bytes of the degree sign pass as they are.
  const Case cases[] = {
      {"", ""},
      {"seven!!", "seven!!"},
      {"eight ch", "eight ch"},
      {"\"ight ch", "\\\"ight ch"},
      {"eight c\\", "eight c\\\\"},
      {"nine char\n", "nine char\\n"},
      {"sixteen chars ok", "sixteen chars ok"},
      {"sixteen\x1f chars ok", "sixteen\\u001f chars ok"},
      {"seventeen chars!\x01", "seventeen chars!\\u0001"},
      {"space, tilde ~, DEL \x7f and \xc2\xb0 pass", "space, tilde ~, DEL \x7f and \xc2\xb0 pass"},
      {"quotes \"in\" the middle of a long text", "quotes \\\"in\\\" the middle of a long text"},
  };
  for (const Case& c : cases) {
    // The whole line is compared, so an escape that damaged the closing quote or brace would show
    // too.
    EXPECT_EQ(line_of({1, sim::RefusedEvent{"X", c.what}}),
              R"({"cycle":1,"type":"refused","model":"X","what":")" + c.written + "\"}\n")
        << c.written;
  }
}

// An entry is either a type name or irq with a handler name after a colon. Types that are not
// listed are rejected.
TEST(Events, a_trace_filter_keeps_the_named_types_and_handlers) {
  sim::TraceFilter filter;
  std::string error;
  ASSERT_TRUE(sim::TraceFilter::parse("i2c,irq:EXTI9_5_IRQHandler,frame", filter, error)) << error;
  EXPECT_TRUE(filter.accepts({1, sim::I2cEvent{}}));
  // Exception numbers start 16 above the device interrupts, so interrupt 23 is exception 39.
  EXPECT_TRUE(filter.accepts({1, sim::IrqEvent{16 + 23, "EXTI9_5_IRQHandler", true}}));
  EXPECT_FALSE(filter.accepts({1, sim::IrqEvent{15, "SysTick_Handler", true}}));
  EXPECT_FALSE(filter.accepts({1, sim::AdcEvent{}}));
  // Parses into the filter already in use. The bare irq stands after the narrowed one and still
  // widens it to every handler.
  ASSERT_TRUE(sim::TraceFilter::parse("irq:EXTI9_5_IRQHandler,irq", filter, error));
  EXPECT_TRUE(filter.accepts({1, sim::IrqEvent{15, "SysTick_Handler", true}})) << "a bare irq keeps every handler";

  struct Bad {
    const char* list;
    const char* says;
  };
  // Items count from 1, and a trailing comma makes an empty item: "adc," fails at item 2. Type
  // names are case-sensitive, so IRQ is unknown.
  for (const Bad& b : {Bad{"", "item 1 is empty"}, Bad{"adc,", "item 2 is empty"},
                       Bad{"i2c,IRQ", "item 2 ('IRQ'): no event type of that name"},
                       Bad{"irq:Reserved", "'Reserved' is not the name of an exception handler"}}) {
    EXPECT_FALSE(sim::TraceFilter::parse(b.list, filter, error)) << b.list;
    // Looks for the phrase inside the message, leaving the text around it free to change.
    EXPECT_NE(error.find(b.says), std::string::npos) << error;
  }
}

}  // namespace
