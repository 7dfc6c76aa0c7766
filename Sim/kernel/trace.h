// The trace: events as JSON Lines, one event a line in the order they happened, written straight
// from the typed fields. Every line starts with "cycle" and "type"; the other fields follow in
// the order of their names (a frame's text before its RAM, for the reader's eye). The same text
// carries a run's events from a child process to the test that forked it (Sim/kernel/run.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "Sim/kernel/events.h"

namespace sim {

// Appends `event` as one line of JSON, newline included.
void append_trace_line(std::string& out, const Event& event);

// Which events a trace keeps: types, and for "irq" optionally only some handlers.
class TraceFilter {
 public:
  TraceFilter() : types_(EventMask::all()) {}

  // A comma-separated list of type names, where "irq:NAME" keeps the entries and exits of the
  // handler NAME only ("i2c,frame,adc,irq:EXTI9_5_IRQHandler"). On a bad list returns false and
  // says why in `error`, naming the item and its position.
  static bool parse(std::string_view list, TraceFilter& filter, std::string& error);

  EventMask types() const { return types_; }
  // The exceptions whose "irq" events the trace keeps (all of them unless narrowed), for a
  // subscription that wants no more than that.
  IrqSet irqs() const;
  bool accepts(const Event& event) const;

 private:
  EventMask types_;
  std::vector<int> irq_exceptions_;  // empty: every handler
};

// Writes accepted events to a file through a buffer of its own; allocation-free once the buffer
// has grown to its working size.
class TraceWriter {
 public:
  explicit TraceWriter(std::FILE* out, TraceFilter filter = {});
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  const TraceFilter& filter() const { return filter_; }
  void write(const Event& event);
  // Writes what is buffered; false when the file refused it (now or before).
  bool flush();
  bool failed() const { return failed_; }
  std::uint64_t events() const { return events_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  static constexpr std::size_t kFlushAt = 1u << 16;
  std::FILE* out_;
  TraceFilter filter_;
  std::string buffer_;
  bool failed_ = false;
  std::uint64_t events_ = 0, bytes_ = 0;
};

}  // namespace sim
