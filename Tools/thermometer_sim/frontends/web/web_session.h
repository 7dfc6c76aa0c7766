// The board as the served page sees it, between the board's thread and the server's thread:
// what the board publishes (the state of the run, the last frame, the newest rows of the bus and
// interrupt lists, the chart's points and marks, the expectations, the trace so far) and the
// controls the pages send.
//
// The board never waits here for a browser. It publishes under a short lock a few dozen times a
// second of wall time, whatever its speed, and goes on; every stream takes what is newer than
// what it has sent when it is ready to send again. A stream that lags gets the newest frame and
// the newest rows only: frames in between are dropped, never queued. Every list is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sim/parts/ssd1306.h"
#include "scenario/scenario.h"

namespace thermosim::web {

enum class Speed : std::uint8_t { kRealTime, kTenTimes, kFastest };
const char* speed_name(Speed speed);  // "1x", "10x", "max"

// What a page asks for, already checked by the server.
struct Control {
  enum class Kind : std::uint8_t {
    kHold,        // press `button` and keep it pressed
    kRelease,     // let `button` go
    kAction,      // `action`, a board action of the scenario language, now
    kSpeed,       // run at `speed`
    kPause,       // stop virtual time
    kRun,         // go on
    kStep,        // run one main-loop pass (to the next frame), then pause
    kClientGone,  // the page `client` closed its stream: let go what it holds
  };
  Kind kind = Kind::kRun;
  std::string client;  // the page that sent it (its own random name)
  int button = 0;      // 1 ... 5
  Action action;
  Speed speed = Speed::kRealTime;
};

// A row of one of the page's lists: `id` names it (a row published again with the id of the
// newest one replaces it), `json` is the object the page gets.
struct Row {
  std::uint64_t id = 0;
  std::string json;
};

// One publication of the board: everything but the rows is replaced whole.
struct Publication {
  std::string state;                         // JSON object: time, speed, counters, ...
  std::optional<std::string> frame;          // JSON object of a new frame
  std::uint64_t frame_number = 0;            // with `frame`
  std::optional<sim::Ssd1306::Glass> glass;  // with `frame`: for the screen's PNG
  std::optional<std::string> expectations;   // JSON array, when it changed
  std::vector<Row> i2c, irq, points, marks;  // new rows, oldest first
};

// Where a stream stands: what it has sent.
struct Cursor {
  std::uint64_t publication = 0;
  std::uint64_t frame = 0;
  std::uint64_t expectations = 0;
  std::uint64_t i2c = 0, irq = 0, points = 0, marks = 0;  // sequence numbers of rows sent
};

class Session {
 public:
  static constexpr std::size_t kListRows = 64;      // rows of the bus and interrupt lists kept
  static constexpr std::size_t kChartPoints = 600;  // points of the chart kept
  static constexpr std::size_t kMarks = 100;        // presses and faults marked on the chart
  static constexpr std::size_t kPendingControls = 64;
  static constexpr std::size_t kMaxStreams = 8;                       // open event streams (every tab has one)
  static constexpr std::size_t kTraceBytes = std::size_t{256} << 20;  // the trace kept at most

  // ---- the server's thread ----
  // Queues a control for the board; false, saying why, when the run has ended or too many wait.
  bool post(Control control, std::string& why);
  // `notify` is called after every publication and when the session closes, under the session's
  // lock and on whichever thread did it, so it only signals (the server's loop wakes and sends
  // what is new); an empty function tells nobody.
  void on_change(std::function<void()> notify);
  // The server-sent event for a stream at `cursor` (which it advances): what changed since, or
  // an empty string when nothing did.
  std::string update(Cursor& cursor);
  // The trace so far, as its chunks (whole lines each).
  std::vector<std::shared_ptr<const std::string>> trace() const;
  // The glass of the newest frame published; none before the first.
  std::optional<sim::Ssd1306::Glass> glass() const;
  // A stream opens (false when kMaxStreams are open) and closes.
  bool open_stream();
  void close_stream(const std::string& client);
  // The server stops: every wait ends.
  void close();
  bool closed() const;

  // ---- the board's thread ----
  std::vector<Control> take_controls();
  // Waits up to `timeout` for a control (while the run is paused or over).
  void wait_for_controls(std::chrono::milliseconds timeout);
  void publish(Publication publication);
  void append_trace(std::string chunk);
  // From now on, controls are refused: the run is over.
  void end_run(std::string why);

 private:
  struct Kept {
    std::uint64_t seq = 0;
    Row row;
  };
  static void keep(std::deque<Kept>& list, std::uint64_t& seq, std::vector<Row>& rows, std::size_t limit);
  static void append_rows(std::string& out, const char* name, const std::deque<Kept>& list, std::uint64_t& sent);

  mutable std::mutex mutex_;
  std::function<void()> notify_;
  std::condition_variable controls_ready_;
  bool closed_ = false;
  std::optional<std::string> ended_;  // why controls are refused
  std::deque<Control> controls_;
  std::size_t streams_ = 0;

  std::uint64_t publication_ = 0;
  std::string state_ = "{}";
  std::string frame_;
  std::uint64_t frame_number_ = 0;
  std::optional<sim::Ssd1306::Glass> glass_;
  std::string expectations_ = "[]";
  std::uint64_t expectations_version_ = 0;
  std::deque<Kept> i2c_, irq_, points_, marks_;
  std::uint64_t i2c_seq_ = 0, irq_seq_ = 0, points_seq_ = 0, marks_seq_ = 0;
  std::vector<std::shared_ptr<const std::string>> trace_;
};

}  // namespace thermosim::web
