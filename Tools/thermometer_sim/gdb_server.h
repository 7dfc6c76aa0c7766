// A GDB remote serial protocol server for the emulated core: gdb (`target extended-remote :PORT`)
// reads and writes the core's registers and the board's memory, sets breakpoints and
// watchpoints, steps, continues, interrupts, resets and detaches.
//
// It runs in the core's thread, from inside the core's calls: halted() serves the client while
// the core stands still, interrupt_requested() looks at the sockets without waiting while the
// core runs. One client at a time; another one is told that a debugger is attached and closed.
// A client that detaches or hangs up is closed and the core runs on without a debugger: the
// breakpoints and watchpoints a vanished client left behind are removed at the next halt, and
// halts are not waited on until another client connects (which interrupts the run). Only the
// first halt waits for the first client.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Sim/debug.h"

namespace thermosim {

class GdbServer final : public sim::Debugger {
 public:
  // Listens on 127.0.0.1 only, on `port` (0: any free port). Throws std::runtime_error naming the
  // port and the reason when it cannot listen. `monitor` runs a `monitor ...` command (qRcmd)
  // while the core is halted and returns the text to show (an unknown command's text says so);
  // `monitor reset` is the server's own (the core resets and halts again).
  GdbServer(std::uint16_t port, std::function<std::string(std::string_view command)> monitor);
  ~GdbServer() override;
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  std::uint16_t port() const { return port_; }

  sim::Resume halted(const sim::Halt& halt, sim::DebugAccess& core) override;
  bool interrupt_requested() override;

  // The largest packet (its data, between `$` and `#`) accepted and sent: what qSupported
  // announces as PacketSize (there in hex).
  static constexpr std::size_t kPacketSize = 0x4000;

 private:
  // What the byte stream from the client holds, in order.
  struct Event {
    enum class Kind : std::uint8_t { kPacket, kBadChecksum, kTooLong, kInterrupt, kNack };
    Kind kind;
    std::string data;  // kPacket: the bytes between `$` and `#`, escapes untouched
  };
  // A breakpoint or watchpoint the client set: type as in Z (0..4), address, kind/length.
  using Point = std::tuple<int, std::uint32_t, std::uint32_t>;

  void feed(const char* bytes, std::size_t size);
  bool accept_client(bool blocking);  // true when a client was accepted
  void refuse(int fd) const;
  void refuse_pending();
  void answer_refused(const pollfd* ready, std::size_t count);
  void close_client();
  // Reads what the client sent: waits up to `timeout_ms` (-1: until something comes). False when
  // the client hung up (it is closed then).
  bool receive(int timeout_ms);
  void send_raw(std::string_view bytes);
  void send_packet(std::string_view data);
  void send_console(std::string_view text);
  std::string stop_reply(const sim::Halt& halt, bool after_resume) const;

  // Serves one packet; true (with `resume` set) when it resumes the core.
  bool serve(const std::string& data, const sim::Halt& halt, sim::DebugAccess& core, sim::Resume& resume);
  static std::string read_registers(sim::DebugAccess& core);
  static std::string read_memory(std::string_view args, sim::DebugAccess& core);
  static std::string write_memory(std::string_view args, bool binary, sim::DebugAccess& core);
  std::string breakpoint(std::string_view packet, sim::DebugAccess& core);
  std::string monitor(std::string_view hex, sim::Resume& resume, bool& resumes);
  void remove_points(sim::DebugAccess& core);

  std::function<std::string(std::string_view)> monitor_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;

  int client_fd_ = -1;
  static constexpr std::size_t kRefusedAtOnce = 8;
  std::vector<int> refused_;  // second clients, answered when they first speak
  bool client_gone_ = false;  // a client was here and has gone (detached or hung up)
  bool no_ack_ = false;
  bool awaiting_stop_ = false;  // the client resumed the core and waits for the stop reply
  bool interrupted_ = false;    // the client sent Ctrl-C while the core ran
  std::string last_sent_;       // for a resend when the client answers `-`
  std::deque<Event> events_;
  std::set<Point> points_;
  bool points_orphaned_ = false;  // points_ were set by a client that is gone

  // The packet reader's state across reads.
  enum class ReadState : std::uint8_t { kIdle, kData, kEscape, kChecksum1, kChecksum2 };
  ReadState read_state_ = ReadState::kIdle;
  std::string packet_;
  bool packet_too_long_ = false;
  std::uint8_t sum_ = 0;
  std::uint8_t sent_sum_ = 0;
  bool sum_bad_digit_ = false;
};

std::string_view gdb_target_xml();
std::string_view gdb_memory_map_xml();

}  // namespace thermosim
