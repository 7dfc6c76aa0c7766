/*
 * Passes data both ways between the board's thread and the server's under one mutex. Controls
 * queue up in post and close_stream until take_controls empties the queue; publications overwrite
 * the state and append numbered rows to bounded lists. Each stream brings its own Cursor to
 * update, which compares it with the session's counters and builds one event from whatever is
 * newer, so streams share the data without affecting each other's progress.
 */
#include "frontends/web/web_session.h"

#include <utility>

namespace thermosim::web {

const char* speed_name(Speed speed) {
  switch (speed) {
    case Speed::kRealTime: return "1x";
    case Speed::kTenTimes: return "10x";
    case Speed::kFastest: return "max";
  }
  return "1x";
}

// A kClientGone control passes even after the run has ended, but not when the queue is full.
bool Session::post(Control control, std::string& why) {
  {
    const std::lock_guard lock(mutex_);
    if (ended_ && control.kind != Control::Kind::kClientGone) {
      why = *ended_;
      return false;
    }
    if (controls_.size() >= kPendingControls) {
      why = "the board has not yet taken the controls sent before";
      return false;
    }
    controls_.push_back(std::move(control));
  }
  controls_ready_.notify_one();
  return true;
}

// The swap happens under the lock that also covers the calls, so once this returns the former
// function is neither running nor called again. The function must not call back into the session:
// the mutex is not recursive.
void Session::on_change(std::function<void()> notify) {
  const std::lock_guard lock(mutex_);
  notify_ = std::move(notify);
}

// With rows 5, 6, 7 kept and `sent` at 5, this adds `,"i2c":[` row 6, row 7 `]` and sets `sent` to
// 7. With nothing newer it adds no key at all. The leading comma relies on "state" being written
// first.
void Session::append_rows(std::string& out, const char* name, const std::deque<Kept>& list, std::uint64_t& sent) {
  bool first = true;
  for (const Kept& kept : list) {
    if (kept.seq <= sent) continue;
    out += first ? std::string(",\"") + name + "\":[" : std::string(",");
    out += kept.row.json;
    first = false;
  }
  if (!first) out += ']';
  if (!list.empty()) sent = list.back().seq;
}

std::string Session::update(Cursor& cursor) {
  const std::lock_guard lock(mutex_);
  if (publication_ <= cursor.publication) return {};
  cursor.publication = publication_;
  std::string out = "event: update\ndata: {\"state\":" + state_;
  if (frame_number_ > cursor.frame) {
    out += ",\"frame\":" + frame_;
    cursor.frame = frame_number_;
  }
  if (expectations_version_ > cursor.expectations) {
    out += ",\"expectations\":" + expectations_;
    cursor.expectations = expectations_version_;
  }
  append_rows(out, "i2c", i2c_, cursor.i2c);
  append_rows(out, "irq", irq_, cursor.irq);
  append_rows(out, "points", points_, cursor.points);
  append_rows(out, "marks", marks_, cursor.marks);
  // The blank line ends the event, so the published JSON must hold no raw line breaks.
  out += "}\n\n";
  return out;
}

std::vector<std::shared_ptr<const std::string>> Session::trace() const {
  const std::lock_guard lock(mutex_);
  return trace_;
}

std::optional<sim::Ssd1306::Glass> Session::glass() const {
  const std::lock_guard lock(mutex_);
  return glass_;
}

bool Session::open_stream() {
  const std::lock_guard lock(mutex_);
  if (streams_ >= kMaxStreams) return false;
  ++streams_;
  return true;
}

// Call once per successful open_stream, as the count is unsigned. The queue limit here is 64 + 8 =
// 72, leaving room for departures when post already refuses.
void Session::close_stream(const std::string& client) {
  {
    const std::lock_guard lock(mutex_);
    --streams_;
    // What that page holds is let go, so that a tab closed with a button down leaves none held.
    if (!closed_ && !client.empty() && controls_.size() < kPendingControls + kMaxStreams) {
      Control gone;
      gone.kind = Control::Kind::kClientGone;
      gone.client = client;
      controls_.push_back(std::move(gone));
    }
  }
  controls_ready_.notify_one();
}

void Session::close() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    if (notify_) notify_();
  }
  controls_ready_.notify_all();
}

bool Session::closed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

std::vector<Control> Session::take_controls() {
  const std::lock_guard lock(mutex_);
  std::vector<Control> taken(std::make_move_iterator(controls_.begin()), std::make_move_iterator(controls_.end()));
  controls_.clear();
  return taken;
}

void Session::wait_for_controls(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  controls_ready_.wait_for(lock, timeout, [&] { return closed_ || !controls_.empty(); });
}

void Session::keep(std::deque<Kept>& list, std::uint64_t& seq, std::vector<Row>& rows, std::size_t limit) {
  for (Row& row : rows) {
    // The grown row gets a fresh number: if id 7 was sent as 12, it returns as 13 and streams past
    // 12 receive it again.
    if (!list.empty() && list.back().row.id == row.id) list.pop_back();  // the newest row, grown
    list.push_back({++seq, std::move(row)});
  }
  while (list.size() > limit) list.pop_front();
}

void Session::publish(Publication p) {
  {
    const std::lock_guard lock(mutex_);
    ++publication_;
    state_ = std::move(p.state);
    if (p.frame) {
      frame_ = std::move(*p.frame);
      frame_number_ = p.frame_number;
      glass_ = p.glass;
    }
    if (p.expectations) {
      expectations_ = std::move(*p.expectations);
      ++expectations_version_;
    }
    keep(i2c_, i2c_seq_, p.i2c, kListRows);
    keep(irq_, irq_seq_, p.irq, kListRows);
    keep(points_, points_seq_, p.points, kChartPoints);
    keep(marks_, marks_seq_, p.marks, kMarks);
    if (notify_) notify_();
  }
}

void Session::append_trace(std::string chunk) {
  if (chunk.empty()) return;
  // Chunks are immutable and shared, so trace() copies only pointers under the lock.
  auto kept = std::make_shared<const std::string>(std::move(chunk));
  const std::lock_guard lock(mutex_);
  trace_.push_back(std::move(kept));
}

void Session::end_run(std::string why) {
  const std::lock_guard lock(mutex_);
  ended_ = std::move(why);
}

}  // namespace thermosim::web
