// A GDB remote serial protocol server for the emulated core: gdb (`target extended-remote :PORT`)
// reads and writes the core's registers and the board's memory, sets breakpoints and
// watchpoints, steps, continues, interrupts, resets, programs the flash (`load`) and detaches.
//
// It runs in the core's thread, from inside the core's calls: halted() serves the client while
// the core stands still, interrupt_requested() looks at the sockets without waiting while the
// core runs. One client at a time; another one is told that a debugger is attached and closed.
// A client that detaches or hangs up is closed and the core runs on without a debugger: the
// breakpoints and watchpoints a vanished client left behind are removed at the next halt, and
// halts are not waited on until another client connects and speaks (which interrupts the run).
// Only the first halt waits for the first client.
//
// Every byte is the peer's, and the peer may be anything that reaches 127.0.0.1, a web browser
// too (a page on any site may send a POST to this port). A connection is a client only once its
// first byte is one gdb begins with (`+`, `$`, or Ctrl-C's 0x03): any other is closed at once,
// before anything it sent is read as a packet, as is one that closes before it says anything;
// neither counts as a client that came and went. A connection that has not spoken yet gives its
// place to the next one that connects.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Sim/cpu/image/debug.h"
#include "frontends/gdb/gdb_commands.h"
#include "frontends/gdb/gdb_packet.h"
#include "frontends/gdb/gdb_target.h"

namespace thermosim {

// The connection here; the packets' framing in gdb_packet.h, what they ask in gdb_commands.h, the
// target description and memory map in gdb_target.h.
class GdbServer final : public sim::Debugger, private gdb::Link {
 public:
  // Listens on 127.0.0.1 only, on `port` (0: any free port). Throws std::runtime_error naming the
  // port and the reason when it cannot listen. `monitor` runs a `monitor ...` command (qRcmd)
  // while the core is halted and returns the text to show (an unknown command's text says so);
  // the commands of own_monitor_commands() are the server's and never reach it.
  GdbServer(std::uint16_t port, std::function<std::string(std::string_view command)> monitor);
  ~GdbServer() override;
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  std::uint16_t port() const { return port_; }

  sim::Resume halted(const sim::Halt& halt, sim::DebugAccess& core) override;
  bool interrupt_requested() override;

  // The largest packet (its data, between `$` and `#`) accepted and sent: what qSupported
  // announces as PacketSize (there in hex).
  static constexpr std::size_t kPacketSize = gdb::kPacketSize;

  // The monitor commands the server carries out itself, as OpenOCD's users type them:
  //   reset [halt|init]  the core and the board from power-on, halted at the reset vector;
  //   reset run          the same, then the core runs on while gdb stays at its prompt;
  //   resume             the core runs on while gdb stays at its prompt;
  //   halt               the core stops where it is (after resume or reset run).
  // While the core runs on so, every packet from gdb halts it for as long as gdb keeps talking
  // (kServingMs without a packet ends that), so what gdb reads is what the core has then; a
  // continue or step from gdb is taken as ever, and gdb then waits for its stop.
  static std::span<const MonitorCommand> own_monitor_commands() { return gdb::Commands::own_monitor_commands(); }
  static constexpr int kServingMs = 200;

 private:
  bool accept_client(bool blocking);  // true when a connection was accepted
  static bool gdb_begins_with(char first) { return first == '+' || first == '$' || first == '\x03'; }
  void refuse(int fd) const;
  void refuse_pending();
  void answer_refused(const pollfd* ready, std::size_t count);
  void close_client();
  // Closes a connection that never spoke as gdb: it was never a client.
  void drop_stranger();
  // Reads what the client sent: waits up to `timeout_ms` (-1: until something comes). False when
  // the connection is closed (the client hung up, or it was no gdb).
  bool receive(int timeout_ms);
  void send_raw(std::string_view bytes);

  // gdb::Link: what the commands answer through.
  void send_packet(std::string_view data) override;
  void stop_acks() override { stream_.stop_acks(); }
  void hang_up() override { close_client(); }
  bool connected() const override { return client_fd_ >= 0; }

  gdb::Commands commands_;
  gdb::PacketStream stream_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;

  int client_fd_ = -1;
  bool greeted_ = false;     // the connection began as gdb does: it is a client
  bool new_client_ = false;  // a client that connected while the core ran, and has not halted it yet
  static constexpr std::size_t kRefusedAtOnce = 8;
  std::vector<int> refused_;  // second clients, answered when they first speak
  bool client_gone_ = false;  // a client was here and has gone (detached or hung up)
};

}  // namespace thermosim
