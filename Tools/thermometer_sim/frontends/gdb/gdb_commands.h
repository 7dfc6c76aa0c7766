// What gdb's packets ask of the halted core, and the answers: registers and memory through
// sim::DebugAccess, breakpoints and watchpoints, resumes and their stop replies, monitor commands
// (the server's own, then the program's), gdb's `load` into the flash (vFlash), the target
// description and memory map (qXfer), and the queries gdb makes on the way in. Nothing here
// reads or frames bytes: the answers go out through a Link, the server's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "Sim/cpu/image/debug.h"

namespace thermosim {

// A monitor command as `monitor help` lists it: its form and what it does.
struct MonitorCommand {
  std::string_view form;  // "reset [halt|init|run]": the name, then its arguments
  std::string_view what;
};

namespace gdb {

// The connection the commands answer on.
class Link {
 public:
  virtual void send_packet(std::string_view data) = 0;
  // From the next packet on, no acknowledgements (QStartNoAckMode).
  virtual void stop_acks() = 0;
  // The client detaches: its connection is closed.
  virtual void hang_up() = 0;
  virtual bool connected() const = 0;

 protected:
  Link() = default;
  Link(const Link&) = default;
  Link(Link&&) = default;
  Link& operator=(const Link&) = default;
  Link& operator=(Link&&) = default;
  ~Link() = default;
};

// One client's session with the core: what it set (breakpoints, watchpoints) and what it
// resumed (a continue that waits for its stop reply, a core run on by `monitor resume`).
class Commands {
 public:
  using Monitor = std::function<std::string(std::string_view command)>;
  explicit Commands(Monitor monitor) : monitor_(std::move(monitor)) {}

  // See GdbServer::own_monitor_commands().
  static std::span<const MonitorCommand> own_monitor_commands();

  // A client connected: a session of its own (what the last one set is removed at the next halt).
  void begin_session();
  // The client detached or hung up: the core is no longer run on for it, and what it set is left
  // to remove at the next halt.
  void end_session();

  // The core halted: what it does next without the client (`monitor reset run` runs on after the
  // reset), or nothing when the client is to be served.
  std::optional<sim::Resume> on_halt(const sim::Halt& halt, sim::DebugAccess& core);
  // The client resumed the core and waits for the stop reply.
  bool stop_awaited() const { return awaiting_stop_; }
  // The stop reply (after a fault, its words on gdb's console first).
  void report_stop(const sim::Halt& halt, Link& link);
  // Run on by `monitor resume` or `monitor reset run`: gdb believes the core halted.
  bool free_running() const { return free_running_; }
  // The client sent Ctrl-C while the core ran: the stop it causes is reported as SIGINT.
  void interrupted() { interrupted_ = true; }

  // Serves one packet; true (with `resume` set) when it resumes the core.
  bool serve(std::string_view packet, const sim::Halt& halt, sim::DebugAccess& core, Link& link, sim::Resume& resume);
  // Takes every breakpoint and watchpoint the client set out of the core.
  void remove_points(sim::DebugAccess& core);

 private:
  // A breakpoint or watchpoint the client set: type as in Z (0..4), address, kind/length.
  using Point = std::tuple<int, std::uint32_t, std::uint32_t>;

  std::string stop_reply(const sim::Halt& halt, bool after_resume) const;
  std::string breakpoint(std::string_view packet, sim::DebugAccess& core);
  std::string monitor(std::string_view hex, sim::DebugAccess& core, Link& link, sim::Resume& resume, bool& resumes);

  Monitor monitor_;
  bool awaiting_stop_ = false;    // the client resumed the core and waits for the stop reply
  bool interrupted_ = false;      // the client sent Ctrl-C while the core ran
  bool free_running_ = false;     // resumed by `monitor resume` or `reset run`: gdb believes it halted
  bool run_after_reset_ = false;  // `monitor reset run`: the halt at the reset resumes at once
  std::set<Point> points_;
  bool points_orphaned_ = false;  // points_ were set by a client that is gone
};

}  // namespace gdb

}  // namespace thermosim
