/*
 * Turns the events of a served run into what the page shows and carries the page's controls back
 * into the simulation. on_event() gathers JSON rows, the newest frame and trace text in members,
 * and publish() hands them to the session in batches. Between steps of virtual time, tick()
 * applies queued controls, sits out a pause, sleeps until the wall clock has caught up, and then
 * publishes. When the run is over, serve_until_stopped() takes the place of tick(). The rows of
 * all lists take their ids from one counter, and pacing rests on a wall time and a cycle that must
 * be moved together.
 */
#include "frontends/web/web_ui.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "scenario/duration.h"
#include "run/simulation.h"
#include "frontends/web/web_server.h"

namespace thermosim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPublishEvery = std::chrono::milliseconds(40);  // the page is redrawn at most 25 times a second
constexpr auto kBehind = std::chrono::milliseconds(250);       // further behind the wall clock is not caught up
constexpr auto kIdleWait = std::chrono::milliseconds(100);     // paused or over: how often the stop is looked for
constexpr int kSysTickException = 15;

volatile std::sig_atomic_t g_stop = 0;

// Sets the flag and nothing else, since little more is allowed in a signal handler; the loops poll
// the flag, so a stop takes effect at their next look.
extern "C" void on_stop_signal(int) { g_stop = 1; }

bool stop_requested() { return g_stop != 0; }

// Two lowercase digits a byte, the high half first: 0x3c becomes "3c".
std::string hex_of(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// The glass packed as the display RAM is: byte x + 128 * (y / 8), bit y % 8.
std::string glass_hex(const sim::Ssd1306::Glass& glass) {
  // Has to start as zeros, because the loop only sets bits.
  std::array<std::uint8_t, sim::Ssd1306::kRamBytes> packed{};
  for (int y = 0; y < sim::Ssd1306::Glass::kHeight; ++y) {
    for (int x = 0; x < sim::Ssd1306::Glass::kWidth; ++x) {
      if (glass.lit(x, y)) {
        // The pixel x = 5, y = 10 lands in byte 5 + 128 * 1 = 133, as bit 2 (0x04).
        packed[static_cast<std::size_t>(x + sim::Ssd1306::Glass::kWidth * (y / 8))] |=
            static_cast<std::uint8_t>(1u << (y % 8));
      }
    }
  }
  return hex_of(packed);
}

// The text as a JSON string, with its quotes and escapes. dump() throws when the text is not valid
// UTF-8.
std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// A row of the bus or interrupt list: {"id":N,"event":LINE}, LINE the event as the trace writes it.
std::string event_row(std::uint64_t id, const sim::Event& event) {
  std::string row = "{\"id\":" + std::to_string(id) + ",\"event\":";
  sim::append_trace_line(row, event);
  row.back() = '}';  // in place of the line's newline
  return row;
}

// A wildcard address is one to listen on, not one to open, so loopback is shown in its place. A
// colon marks an IPv6 address, which a URL needs in brackets.
std::string host_url(const std::string& host, std::uint16_t port) {
  std::string shown = host == "0.0.0.0" ? "127.0.0.1" : host == "::" ? "::1" : host;
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  return "http://" + shown + ":" + std::to_string(port) + "/";
}

}  // namespace

void WebUi::install_signal_handlers() {
  // The braces also zero sa_flags, so SA_RESTART is off and a blocking system call may return
  // early with EINTR when a signal comes.
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a page closed mid-write is the write's error, not the end of the program
}

// Lists the scenario's expectations as pending before any event arrives; on_event() later finds
// each by its line and fills in the outcome.
WebUi::WebUi(Simulation& simulation, const ServeOptions& options)
    : simulation_(simulation),
      options_(options),
      trace_filter_(simulation.options().trace_filter),
      trace_all_irqs_(simulation.options().trace_events_given),
      sensor_(simulation.board().sensor()) {
  for (const Action& action : simulation.options().scenario.actions) {
    if (const auto* expect = std::get_if<Expect>(&action.command)) {
      expectations_.push_back(
          {action.line, action.at,
           quoted(expect->line1) + " " + quoted(expect->line2) + (expect->celsius ? " celsius" : " none"), "pending",
           ""});
    }
  }
  server_ = std::make_unique<WebServer>(session_, options_);
  // Port 0 asks for any free port, so the one in use is copied back for url().
  options_.port = server_->port();
  anchor_wall_ = last_publish_ = Clock::now();
}

// Closes the session while the server still exists, then destroys the server before the session it
// was built on goes away.
WebUi::~WebUi() {
  session_.close();
  server_.reset();
}

std::string WebUi::url() const { return host_url(options_.host, options_.port); }

// All types are needed, not just those that on_event() has a case for, because the trace takes
// whatever its filter accepts.
sim::EventMask WebUi::wanted() { return sim::EventMask::all(); }

// Keeps the newest `limit` rows: with a limit of 3, a fourth row pushes out the first. publish()
// empties the lists, so the limit applies to what gathers between two publications.
void WebUi::add_row(std::vector<web::Row>& rows, std::size_t limit, web::Row row) {
  rows.push_back(std::move(row));
  if (rows.size() > limit) rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() - limit));
}

void WebUi::on_event(const sim::Event& event) {
  switch (event.type()) {
    case sim::EventType::kFrame: {
      const auto& e = *event.as<sim::FrameEvent>();
      // Numbers start at 1, so 0 means that no frame has come yet.
      frame_.number = ++frames_;
      frame_.cycle = event.cycle;
      std::copy(e.ram.begin(), e.ram.end(), frame_.ram.begin());
      // An event without a glass leaves the picture before it in place, whereas missing text
      // clears the old text.
      if (e.glass != nullptr) frame_.glass = *e.glass;
      frame_.text = e.text != nullptr ? *e.text : std::nullopt;
      // A frame's point has the value shown (null when the screen shows no temperature).
      nlohmann::json point{{"id", next_id_++},
                           {"t", event.cycle},
                           {"celsius", sensor_.sensor().celsius_at(event.cycle)},
                           {"shown", nullptr}};
      if (frame_.text) {
        if (const auto shown = sim::reading_of(*frame_.text).shown_c) point["shown"] = *shown;
      }
      // The id is read back from the point, because next_id_ moved on when the point was built.
      add_row(points_, web::Session::kChartPoints, {point["id"].get<std::uint64_t>(), point.dump()});
      break;
    }
    case sim::EventType::kI2c: {
      // The row is the trace's own line of the event, under the row's id.
      const std::uint64_t id = next_id_++;
      add_row(i2c_, web::Session::kListRows, {id, event_row(id, event)});
      break;
    }
    case sim::EventType::kIrq: {
      const auto& irq = *event.as<sim::IrqEvent>();
      // Exits make no row in the page's list, but they still reach the trace code after the
      // switch.
      if (!irq.enter) break;
      // Entries of one handler in succession share a row: three in a row give a count of 3, and
      // the entry of another handler then opens a new row with its own id.
      if (irq.exception == irq_exception_) {
        ++irq_count_;
        irq_last_ = event.cycle;
      } else {
        // Queues the finished row before its fields are overwritten; otherwise the entries since
        // the last publication would be lost.
        flush_irq_row();
        irq_exception_ = irq.exception;
        irq_last_ = event.cycle;
        irq_count_ = 1;
        irq_id_ = next_id_++;
        irq_first_.clear();
        sim::append_trace_line(irq_first_, event);
        irq_first_.pop_back();  // the newline
      }
      irq_dirty_ = true;
      break;
    }
    case sim::EventType::kButton: {
      const auto& b = *event.as<sim::ButtonEvent>();
      // The last character picks the slot, '3' setting pressed_[2]. The range test keeps the index
      // within the five slots.
      if (b.button.size() == 4 && b.button[3] >= '1' && b.button[3] <= '5') {
        pressed_[static_cast<std::size_t>(b.button[3] - '1')] = b.pressed;
      }
      break;
    }
    case sim::EventType::kScenario: {
      const sim::ActionFields& f = event.as<sim::ScenarioEvent>()->action;
      // The override stays until a temperature action clears it.
      if (f.command == "count") count_override_ = f.count;
      if (f.command == "temperature") {
        count_override_.reset();
        // The chart's sensor line steps where the temperature steps (the event comes before the
        // change): the value before, and after a step the new one.
        add_sensor_point(event.cycle, sensor_.sensor().celsius_at(event.cycle));
        // A step puts two points at the same cycle, for instance 21 and then 30, which draws an
        // upright edge. A ramp gets just the first, as it has no sudden new value.
        if (!f.ramp && f.celsius) add_sensor_point(event.cycle, *f.celsius);
      }
      // Has to follow the chart points above, which need the temperature from before this action.
      sensor_.apply(f, event.cycle);
      const bool press = f.command == "press" || f.command == "hold";
      const bool fault = f.command == "display-nack" || f.command == "sda-low" || f.command == "adc-timeout";
      if (press || fault) {
        const std::uint64_t id = next_id_++;
        const nlohmann::json mark{{"id", id},
                                  {"t", event.cycle},
                                  {"kind", press ? "press" : "fault"},
                                  {"label", press ? std::string(f.button) : std::string(f.command)}};
        add_row(marks_, web::Session::kMarks, {id, mark.dump()});
      }
      break;
    }
    case sim::EventType::kExpect: {
      const auto& e = *event.as<sim::ExpectEvent>();
      for (Expectation& x : expectations_) {
        if (x.line != e.action.line) continue;
        x.state = e.held ? "held" : "failed";
        // Without shown text, the frame cycle tells the two causes apart: a frame that could not
        // be read, or no frame at all.
        x.shown = e.shown != nullptr ? describe(*e.shown) : e.frame_cycle ? "no readable text" : "no frame yet";
        expectations_changed_ = true;
        break;
      }
      break;
    }
    default: break;
  }
  // Once full, the trace takes no further line, not even a short one that would fit, so what it
  // holds has no gap before its end.
  if (trace_full_ || !trace_filter_.accepts(event)) return;
  if (!trace_all_irqs_ && event.type() == sim::EventType::kIrq &&
      event.as<sim::IrqEvent>()->exception == kSysTickException) {
    return;  // the 1 ms tick is most of a trace; --trace-events asks for it by name
  }
  const std::size_t before = trace_pending_.size();
  sim::append_trace_line(trace_pending_, event);
  const std::size_t line = trace_pending_.size() - before;
  // The line is written first and measured afterwards, and cut off again if it goes over, so the
  // trace ends with a whole line. With a limit of 100 and 95 bytes kept, a line of 5 stays and one
  // of 6 is removed.
  if (trace_bytes_ + line > web::Session::kTraceBytes) {
    trace_pending_.resize(before);
    trace_full_ = true;
    return;
  }
  trace_bytes_ += line;
  ++trace_events_;
}

void WebUi::add_sensor_point(sim::Cycle cycle, double celsius) {
  const std::uint64_t id = next_id_++;
  const nlohmann::json point{{"id", id}, {"t", cycle}, {"celsius", celsius}};
  add_row(points_, web::Session::kChartPoints, {id, point.dump()});
}

// Queues the interrupt row as it stands, both when another handler takes over and before each
// publication. A row that goes on growing is therefore sent again under the same id with a higher
// count, and the dirty flag keeps an unchanged one from being repeated.
void WebUi::flush_irq_row() {
  if (!irq_dirty_) return;
  std::string row = "{\"id\":" + std::to_string(irq_id_) + ",\"event\":" + irq_first_ +
                    ",\"count\":" + std::to_string(irq_count_) + ",\"last\":" + std::to_string(irq_last_) + "}";
  add_row(irq_, web::Session::kListRows, {irq_id_, std::move(row)});
  irq_dirty_ = false;
}

// Recorded only if the simulation takes the hold; release() needs the start cycle, and the
// departure of a page needs the client.
void WebUi::hold(int button, const std::string& client) {
  if (simulation_.user_hold(button)) held_[button] = {simulation_.now(), client};
}

void WebUi::release(int button) {
  // Any page may let go of a button: every page shows the same board.
  const auto it = held_.find(button);
  // A button with no record here is still passed on, and the simulation deals with it.
  if (it == held_.end()) {
    simulation_.user_release(button);
    return;
  }
  // A click is a press of at least the length a key gives (100 ms of virtual time): a release that
  // comes sooner waits, so that the firmware's evaluation, 51 ms after the edge, finds it pressed.
  const sim::Cycle due = it->second.since + kDefaultPress;
  // The record goes at once even if the release is put off, so a page that closes in the meantime
  // does not release the button again.
  held_.erase(it);
  if (simulation_.now() >= due) {
    simulation_.user_release(button);
  } else {
    // The callback keeps `this`, so this object must live as long as the scheduler can still call
    // it.
    simulation_.board().scheduler().at(due, [this, button] { simulation_.user_release(button); });
  }
}

void WebUi::handle(web::Control& control) {
  using Kind = web::Control::Kind;
  switch (control.kind) {
    case Kind::kHold: hold(control.button, control.client); break;
    case Kind::kRelease: release(control.button); break;
    case Kind::kAction:
      control.action.origin = Origin::kPage;  // its refusal says "page:"
      simulation_.user_action(std::move(control.action));
      break;
    case Kind::kSpeed:
      speed_ = control.speed;
      // The new speed counts from now. With the old anchors, 10 s of virtual time run in 1 s at
      // 10x would be due after 10 s at 1x, and pace() would sleep for 9 s.
      anchor_wall_ = Clock::now();
      anchor_cycle_ = simulation_.now();
      break;
    case Kind::kPause:
      paused_ = true;
      stepping_ = false;
      break;
    case Kind::kRun:
      paused_ = false;
      stepping_ = false;
      break;
    case Kind::kStep:
      paused_ = false;
      stepping_ = true;
      // The step lasts until a frame with a higher number arrives; tick() then pauses again.
      step_after_frame_ = frame_.number;
      break;
    case Kind::kClientGone: {
      // Collected first, because release() erases from held_ and would invalidate the iterator of
      // a loop over it.
      std::vector<int> released;
      for (const auto& [button, held] : held_) {
        if (held.client == control.client) released.push_back(button);
      }
      for (const int button : released) release(button);
      break;
    }
  }
}

bool WebUi::tick() {
  if (stop_requested()) return false;
  for (web::Control& control : session_.take_controls()) handle(control);
  if (stepping_ && frame_.number > step_after_frame_) {
    stepping_ = false;
    paused_ = true;
  }
  if (paused_) {
    // The board's thread stays in this loop, so virtual time stands still while controls are still
    // carried out and their effects published.
    while (paused_) {
      publish(true);
      if (stop_requested()) return false;
      session_.wait_for_controls(kIdleWait);
      for (web::Control& control : session_.take_controls()) handle(control);
    }
    // The pause used wall time but no virtual time; with the old anchors the board would seem late
    // by the length of the pause.
    anchor_wall_ = Clock::now();
    anchor_cycle_ = simulation_.now();
  }
  pace();
  publish(false);
  return true;
}

void WebUi::pace() {
  if (stepping_ || speed_ == web::Speed::kFastest) return;
  // 62.5 is written as 125 / 2 to stay in integers, and the speed goes into the divisor:
  // 16,000,000 cycles are 1,000,000,000 ns at 1x and 100,000,000 ns at 10x.
  const std::int64_t factor = speed_ == web::Speed::kTenTimes ? 10 : 1;
  // One cycle is 62.5 ns of real time.
  const Clock::time_point due =
      anchor_wall_ +
      std::chrono::nanoseconds(static_cast<std::int64_t>(simulation_.now() - anchor_cycle_) * 125 / (2 * factor));
  const Clock::time_point now = Clock::now();
  if (now > due + kBehind) {
    // The board cannot keep up: go on from here rather than race to catch up.
    anchor_wall_ = now;
    anchor_cycle_ = simulation_.now();
    return;
  }
  // After a lag of up to kBehind, `due` has already passed and this returns at once, which is how
  // a small delay is made up.
  std::this_thread::sleep_until(due);
}

void WebUi::serve_until_stopped(const std::string& outcome) {
  // state_json() reports this text as "ended"; while it is empty, the page gets null.
  ended_ = outcome;
  paused_ = false;
  stepping_ = false;
  session_.end_run("the run has ended (" + outcome + ") at " + format_ms(simulation_.now()));
  while (!stop_requested()) {
    // Controls are still taken out, so that they do not pile up while pages stay open.
    for (web::Control& control : session_.take_controls()) {
      (void)control;  // nothing moves any more; a closed page holds nothing that matters
    }
    publish(true);
    session_.wait_for_controls(kIdleWait);
  }
}

// A value that does not exist is written as null, so the keys are the same in every state. That
// includes "end" when the run's end is kMaxCycles or more.
std::string WebUi::state_json() const {
  const Simulation::Counters& c = simulation_.counters();
  const sim::Cycle now = simulation_.now();
  const RunOptions& options = simulation_.options();
  nlohmann::json j{
      {"cycle", now},
      {"core", options.core == Core::kImage ? "image" : "host"},
      {"speed", web::speed_name(speed_)},
      {"paused", paused_},
      {"stepping", stepping_},
      {"ended", ended_.empty() ? nlohmann::json(nullptr) : nlohmann::json(ended_)},
      {"ratio", ratio_},
      {"celsius", sensor_.sensor().celsius_at(now)},
      {"count", sensor_.sensor().count_at(now)},
      {"count_override", count_override_ ? nlohmann::json(*count_override_) : nlohmann::json(nullptr)},
      {"buttons", pressed_},
      {"message", simulation_.last_message()},
      {"scenario", options.scenario.file.empty() ? nlohmann::json(nullptr) : nlohmann::json(options.scenario.file)},
      {"end", options.end >= kMaxCycles ? nlohmann::json(nullptr) : nlohmann::json(options.end)},
      {"counters",
       {{"frames", c.frames},
        {"frames_shown", c.frames_shown},
        {"presses", c.presses},
        {"evaluations", c.evaluations},
        {"transactions", c.transactions},
        {"bus_bytes", c.bus_bytes},
        {"not_acknowledged", c.not_acknowledged},
        {"refused", c.refused},
        {"unclaimed", c.unclaimed},
        {"clock_off", c.clock_off},
        {"expectations_held", c.expectations_held},
        {"expectations_failed", c.expectations_failed}}},
      {"trace", {{"events", trace_events_}, {"bytes", trace_bytes_}, {"full", trace_full_}}},
  };
  return j.dump();
}

std::string WebUi::frame_json() const {
  nlohmann::json j{{"number", frame_.number},
                   {"cycle", frame_.cycle},
                   {"powered", frame_.glass.powered},
                   {"brightness", frame_.glass.brightness},
                   {"glass", glass_hex(frame_.glass)},
                   {"ram", hex_of(frame_.ram)},
                   {"lines", nullptr},
                   {"unit", nullptr}};
  if (frame_.text) {
    j["lines"] = {frame_.text->line1, frame_.text->line2};
    j["unit"] = std::string(sim::to_string(frame_.text->unit));
  }
  return j.dump();
}

std::string WebUi::expectations_json() const {
  // Made an array explicitly, so that a scenario without expectations gives [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const Expectation& x : expectations_) {
    list.push_back({{"line", x.line}, {"t", x.at}, {"wanted", x.wanted}, {"state", x.state}, {"shown", x.shown}});
  }
  return list.dump();
}

void WebUi::publish(bool force) {
  const Clock::time_point now = Clock::now();
  // A forced call skips the rate limit; the pause and the ended run use it, as their own waits set
  // the rhythm.
  if (!force && now - last_publish_ < kPublishEvery) return;
  const double wall = std::chrono::duration<double>(now - last_publish_).count();
  // Without wall time between two calls the old ratio stays, which avoids a division by zero. One
  // second of virtual time in half a second of wall time gives 2.
  if (wall > 0) {
    ratio_ =
        static_cast<double>(simulation_.now() - last_publish_cycle_) / static_cast<double>(sim::kCoreClockHz) / wall;
  }
  last_publish_ = now;
  last_publish_cycle_ = simulation_.now();

  web::Publication p;
  p.state = state_json();
  // Only the newest frame is sent, and only once; frames that came and went since the last
  // publication are skipped.
  if (frame_.number != frame_published_) {
    p.frame = frame_json();
    p.frame_number = frame_.number;
    p.glass = frame_.glass;
    frame_published_ = frame_.number;
  }
  if (expectations_changed_) {
    p.expectations = expectations_json();
    expectations_changed_ = false;
  }
  // Must come before irq_ is moved out, so that the row still growing goes along.
  flush_irq_row();
  p.i2c = std::move(i2c_);
  p.irq = std::move(irq_);
  p.points = std::move(points_);
  p.marks = std::move(marks_);
  // A moved-from vector has unspecified contents, so each is cleared before it is used again.
  i2c_.clear();
  irq_.clear();
  points_.clear();
  marks_.clear();
  session_.publish(std::move(p));
  if (!trace_pending_.empty()) {
    session_.append_trace(std::move(trace_pending_));
    trace_pending_ = std::string();
  }
}

}  // namespace thermosim
