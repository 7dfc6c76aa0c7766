#include "frontends/gdb/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace thermosim {

namespace {

using sim::Halt;
using sim::Resume;

// A client that stops reading our replies is given up after this long rather than holding the
// simulator forever.
constexpr int kSendTimeoutSeconds = 10;

}  // namespace

GdbServer::GdbServer(std::uint16_t port, std::function<std::string(std::string_view command)> monitor)
    : commands_(std::move(monitor)), listen_fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
  auto fail = [port](int error) {
    return std::runtime_error("gdb server: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                              std::generic_category().message(error));
  };
  if (listen_fd_ < 0) throw fail(errno);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 4) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    int error = errno;
    ::close(listen_fd_);
    throw fail(error);
  }
  port_ = ntohs(address.sin_port);
}

GdbServer::~GdbServer() {
  if (client_fd_ >= 0) ::close(client_fd_);
  for (int fd : refused_) ::close(fd);
  ::close(listen_fd_);
}

// ---- the connection ----------------------------------------------------------------------------

bool GdbServer::accept_client(bool blocking) {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, blocking ? -1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
        if (blocking) continue;
        return false;
      }
      return false;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    client_fd_ = fd;
    greeted_ = false;
    new_client_ = true;
    stream_.reset();
    commands_.begin_session();
    return true;
  }
}

// A second client is answered when it first speaks (gdb drops what comes before its first
// packet), with an error that gdb shows, and closed; what does not speak as gdb is only closed.
void GdbServer::refuse(int fd) const {
  char first = 0;
  if (::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && gdb_begins_with(first)) {
    std::string message = "E.busy: a debugger is already attached to the simulator on port " + std::to_string(port_);
    std::string packet(1, '+');  // the acknowledgement of what it sent, then the refusal
    packet += gdb::frame(message);
    (void)::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // Closing with unread bytes would reset the connection and could lose the message: say that
    // nothing more comes, and take what the client already sent.
    ::shutdown(fd, SHUT_WR);
    char scratch[512];
    while (::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
  }
  ::close(fd);
}

void GdbServer::refuse_pending() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (refused_.size() < kRefusedAtOnce)
      refused_.push_back(fd);
    else
      refuse(fd);
  }
}

void GdbServer::answer_refused(const pollfd* ready, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (ready[i].revents == 0) continue;
    refuse(ready[i].fd);
    refused_.erase(std::find(refused_.begin(), refused_.end(), ready[i].fd));
  }
}

void GdbServer::close_client() {
  if (client_fd_ < 0) return;
  ::close(client_fd_);
  client_fd_ = -1;
  for (int fd : refused_) refuse(fd);  // the next one to connect is served
  refused_.clear();
  client_gone_ = true;
  commands_.end_session();
  stream_.reset();
}

void GdbServer::drop_stranger() {
  // Not a client: nothing it sent is kept, and the server goes on as if it had never connected
  // (a connection refused meanwhile is not waiting: while nobody has spoken, newcomers take
  // the place instead).
  ::close(client_fd_);
  client_fd_ = -1;
  new_client_ = false;
  stream_.reset();
}

bool GdbServer::receive(int timeout_ms) {
  if (client_fd_ < 0) return false;
  pollfd p[2 + kRefusedAtOnce] = {{client_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
  std::size_t count = 2;
  for (int fd : refused_) p[count++] = {fd, POLLIN, 0};
  int ready = ::poll(p, count, timeout_ms);
  if (ready <= 0) return true;  // nothing yet (or a signal)
  answer_refused(p + 2, count - 2);
  // The client first: when it has hung up, a client waiting to connect is its successor, not a
  // second one.
  if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
    char buffer[4096];
    ssize_t got = ::recv(client_fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      if (greeted_)
        close_client();
      else
        drop_stranger();
      return false;
    }
    if (got > 0 && !greeted_) {
      // A browser's request, a port scanner, anything but gdb: closed before a byte of it is read
      // as the protocol.
      if (!gdb_begins_with(buffer[0])) {
        drop_stranger();
        return false;
      }
      greeted_ = true;
    }
    if (got > 0) stream_.feed(buffer, static_cast<std::size_t>(got));
  }
  if ((p[1].revents & POLLIN) != 0) {
    if (greeted_) {
      refuse_pending();
    } else {
      // A connection that has said nothing yet holds no place: the newcomer takes it.
      drop_stranger();
      accept_client(/*blocking=*/false);
    }
  }
  return true;
}

void GdbServer::send_raw(std::string_view bytes) {
  while (client_fd_ >= 0 && !bytes.empty()) {
    ssize_t sent = ::send(client_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      close_client();
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void GdbServer::send_packet(std::string_view data) {
  std::string bytes;
  stream_.write(data, bytes);
  send_raw(bytes);
}

// ---- the core ----------------------------------------------------------------------------------

Resume GdbServer::halted(const Halt& halt, sim::DebugAccess& core) {
  if (const std::optional<Resume> own = commands_.on_halt(halt, core)) return *own;
  new_client_ = false;
  for (;;) {
    if (client_fd_ < 0) {
      // Once a client has gone, the core runs on without one until another connects (it then
      // interrupts the run); only the first halt waits for the first client.
      if (client_gone_) {
        commands_.remove_points(core);
        return Resume::kDetach;
      }
      accept_client(/*blocking=*/true);
      new_client_ = false;
      continue;
    }
    if (commands_.stop_awaited() && greeted_) {
      commands_.report_stop(halt, *this);
      continue;  // the client may have gone meanwhile
    }
    std::string answers;  // what the stream answers on its own, and a packet's acknowledgement
    gdb::PacketStream::Input input;
    const bool got = stream_.next(input, answers);
    send_raw(answers);
    if (!got) {
      if (!commands_.free_running()) {
        receive(-1);
        continue;
      }
      // Running on: served while gdb keeps talking, then on again.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServingMs);
      while (!stream_.pending() && client_fd_ >= 0 && commands_.free_running()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return Resume::kContinue;
        receive(static_cast<int>(left));
      }
      continue;
    }
    if (input.kind == gdb::PacketStream::Input::Kind::kInterrupt) continue;  // the core already stands still
    Resume resume = Resume::kContinue;
    if (commands_.serve(input.data, halt, core, *this, resume)) return resume;
  }
}

bool GdbServer::interrupt_requested() {
  if (client_fd_ < 0 && !accept_client(/*blocking=*/false)) return false;
  if (!receive(0)) return false;  // hung up, or no gdb: the core runs on
  if (!greeted_) return false;    // a new connection has not spoken yet
  bool interrupt = std::exchange(new_client_, false);
  if (stream_.take_interrupts()) {
    interrupt = true;
    commands_.interrupted();
  }
  // Running on by `monitor resume`: a packet halts the core while it is served.
  return interrupt || (commands_.free_running() && stream_.pending());
}

}  // namespace thermosim
