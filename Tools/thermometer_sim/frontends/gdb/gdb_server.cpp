#include "frontends/gdb/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Sim/cpu/image/image_memory.h"

namespace thermosim {

namespace {

using sim::Halt;
using sim::Resume;
namespace reg = sim::debug_reg;

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::string_view kSupported =
    "PacketSize=4000;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+";
static_assert(GdbServer::kPacketSize == 0x4000, "qSupported announces PacketSize=4000 (hex)");
// A client that stops reading our replies is given up after this long rather than holding the
// simulator forever.
constexpr int kSendTimeoutSeconds = 10;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A whole field of hex digits that fits 32 bits.
bool parse_hex(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    int d = hex_value(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint64_t>(d);
    if (v > 0xFFFF'FFFFu) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

bool parse_hex_bytes(std::string_view text, std::string& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>((hi << 4) | lo));
  }
  return true;
}

void append_hex(std::string& out, std::uint8_t byte) {
  out.push_back(kHexDigits[byte >> 4]);
  out.push_back(kHexDigits[byte & 0xF]);
}

void append_hex(std::string& out, const void* bytes, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < size; ++i) append_hex(out, p[i]);
}

void append_register(std::string& out, std::uint32_t value) {  // target order: little-endian
  for (int i = 0; i < 4; ++i) append_hex(out, static_cast<std::uint8_t>(value >> (8 * i)));
}

bool parse_register(std::string_view hex, std::uint32_t& value) {
  std::string bytes;
  if (hex.size() != 8 || !parse_hex_bytes(hex, bytes)) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
  return true;
}

// "addr,len" (the rest after `len`, from `stop` on, is returned in `rest`).
bool parse_address_length(std::string_view args, std::uint32_t& address, std::uint32_t& length, char stop,
                          std::string_view* rest) {
  std::size_t comma = args.find(',');
  if (comma == std::string_view::npos) return false;
  std::size_t end = stop != '\0' ? args.find(stop, comma + 1) : args.size();
  if (end == std::string_view::npos) return false;
  if (!parse_hex(args.substr(0, comma), address) || !parse_hex(args.substr(comma + 1, end - comma - 1), length))
    return false;
  if (rest != nullptr) *rest = end < args.size() ? args.substr(end + 1) : std::string_view{};
  return true;
}

// The data of a binary packet (X): `}` escapes the next byte (xor 0x20), `*` repeats the byte
// before it (the count byte minus 29 more times).
std::string decode_binary(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '}' && i + 1 < raw.size()) {
      out.push_back(static_cast<char>(raw[++i] ^ 0x20));
    } else if (c == '*' && !out.empty() && i + 1 < raw.size()) {
      int count = static_cast<std::uint8_t>(raw[++i]) - 29;
      if (count > 0) out.append(static_cast<std::size_t>(count), out.back());
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void append_escaped(std::string& out, std::string_view bytes) {
  for (char c : bytes) {
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      out.push_back('}');
      out.push_back(static_cast<char>(c ^ 0x20));
    } else {
      out.push_back(c);
    }
  }
}

// A part of an XML document for qXfer: "m" and more to come, or "l" and the last of it.
std::string xfer_chunk(std::string_view document, std::string_view args) {
  std::uint32_t offset = 0, length = 0;
  if (!parse_address_length(args, offset, length, '\0', nullptr)) return "E01";
  if (offset >= document.size()) return "l";
  // Escaping may double a byte; keep the reply inside a packet.
  std::size_t take = std::min<std::size_t>({length, document.size() - offset, GdbServer::kPacketSize / 2 - 1});
  std::string reply(offset + take < document.size() ? "m" : "l");
  append_escaped(reply, document.substr(offset, take));
  return reply;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

std::string build_target_xml() {
  std::string x =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n"
      "<architecture>arm</architecture>\n"
      "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  auto add = [&x](std::string_view name, int number, std::string_view type, std::string_view group) {
    x += "<reg name=\"" + std::string(name) + "\" bitsize=\"32\" regnum=\"" + std::to_string(number) + "\" type=\"" +
         std::string(type) + "\"";
    if (!group.empty()) x += " group=\"" + std::string(group) + "\"";
    x += "/>\n";
  };
  for (int i = 0; i <= 12; ++i) add("r" + std::to_string(i), reg::kR0 + i, "uint32", "general");
  add("sp", reg::kSp, "data_ptr", "general");
  add("lr", reg::kLr, "int", "general");
  add("pc", reg::kPc, "code_ptr", "general");
  add("xpsr", reg::kXpsr, "int", "general");
  x += "</feature>\n<feature name=\"org.gnu.gdb.arm.m-system\">\n";
  add("msp", reg::kMsp, "data_ptr", "system");
  add("psp", reg::kPsp, "data_ptr", "system");
  add("primask", reg::kPrimask, "uint32", "system");
  add("basepri", reg::kBasepri, "uint32", "system");
  add("faultmask", reg::kFaultmask, "uint32", "system");
  add("control", reg::kControl, "uint32", "system");
  // gdb's own VFP feature wants the double registers d0-d15; the FPv4-SP unit is single
  // precision and the register packet carries s0-s31, so they come in a feature of their own
  // (gdb shows them as they are, as floats).
  x += "</feature>\n<feature name=\"thermometer.sim.fpv4-sp\">\n";
  for (int i = 0; i < 32; ++i) add("s" + std::to_string(i), reg::kS0 + i, "ieee_single", "float");
  add("fpscr", reg::kFpscr, "int", "float");
  x += "</feature>\n</target>\n";
  return x;
}

// The STM32F405's flash (RM0090 table "Flash module organization"): 1 MiB from 0x08000000 in
// sectors of 16, 64 and 128 KiB, aliased at 0 (booting from flash). gdb's `load` erases whole
// sectors, so each run of equal sectors is a region of its own in the memory map.
constexpr std::uint32_t kFlashBase = sim::kFlashMemory.base;
constexpr std::uint32_t kFlashSize = sim::kFlashMemory.size;
constexpr std::uint32_t kFlashViews[] = {sim::kFlashAliasMemory.base, kFlashBase};
struct FlashSectors {
  std::uint32_t offset, count, size;
};
constexpr FlashSectors kFlashSectors[] = {
    {0x0'0000u, 4, 0x4000u}, {0x1'0000u, 1, 0x1'0000u}, {0x2'0000u, 7, 0x2'0000u}};
static_assert(4 * 0x4000u + 0x1'0000u + 7 * 0x2'0000u == kFlashSize, "sectors 0-11 fill the 1 MiB");

// Where `address` .. `address + size` lies in one view of the flash: its offset from the view's
// start, or nothing.
std::optional<std::uint32_t> flash_offset(std::uint32_t address, std::uint32_t size) {
  for (const std::uint32_t view : kFlashViews) {
    const std::uint32_t offset = address - view;
    if (address >= view && offset < kFlashSize && size <= kFlashSize - offset) return offset;
  }
  return std::nullopt;
}

bool sector_boundary(std::uint32_t offset) {
  if (offset == kFlashSize) return true;
  for (const FlashSectors& run : kFlashSectors) {
    if (offset >= run.offset && offset < run.offset + run.count * run.size)
      return (offset - run.offset) % run.size == 0;
  }
  return false;
}

std::string hex_word(std::uint32_t v) {
  std::string s = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) s.push_back(kHexDigits[(v >> shift) & 0xF]);
  return s;
}

std::string build_memory_map_xml() {
  struct Region {
    const char* type;
    std::uint32_t start, length;
  };
  static constexpr Region kRam[] = {
      {"ram", sim::kCcmMemory.base, sim::kCcmMemory.size},
      {"ram", sim::kSramMemory.base, sim::kSramMemory.size},
      {"ram", 0x4000'0000u, 0x2000'0000u},  // peripherals
      {"ram", 0xE000'0000u, 0x0010'0000u},  // system control space
  };
  std::string x = "<?xml version=\"1.0\"?>\n<memory-map>\n";
  for (const std::uint32_t view : kFlashViews) {
    for (const FlashSectors& run : kFlashSectors) {
      x += "<memory type=\"flash\" start=\"" + hex_word(view + run.offset) + "\" length=\"" +
           hex_word(run.count * run.size) + "\"><property name=\"blocksize\">" + hex_word(run.size) +
           "</property></memory>\n";
    }
  }
  for (const Region& r : kRam) {
    x += "<memory type=\"" + std::string(r.type) + "\" start=\"" + hex_word(r.start) + "\" length=\"" +
         hex_word(r.length) + "\"/>\n";
  }
  x += "</memory-map>\n";
  return x;
}

}  // namespace

std::string_view gdb_target_xml() {
  static const std::string xml = build_target_xml();
  return xml;
}

std::string_view gdb_memory_map_xml() {
  static const std::string xml = build_memory_map_xml();
  return xml;
}

GdbServer::GdbServer(std::uint16_t port, std::function<std::string(std::string_view command)> monitor)
    : monitor_(std::move(monitor)), listen_fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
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
    no_ack_ = false;
    awaiting_stop_ = false;
    interrupted_ = false;
    free_running_ = false;
    run_after_reset_ = false;
    last_sent_.clear();
    events_.clear();
    read_state_ = ReadState::kIdle;
    return true;
  }
}

// A second client is answered when it first speaks (gdb drops what comes before its first
// packet), with an error that gdb shows, and closed; what does not speak as gdb is only closed.
void GdbServer::refuse(int fd) const {
  char first = 0;
  if (::recv(fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) == 1 && gdb_begins_with(first)) {
    std::string message = "E.busy: a debugger is already attached to the simulator on port " + std::to_string(port_);
    std::uint8_t sum = 0;
    for (char c : message) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    std::string packet = "+$" + message + "#";
    append_hex(packet, sum);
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
  free_running_ = false;
  if (!points_.empty()) points_orphaned_ = true;
  events_.clear();
  read_state_ = ReadState::kIdle;
}

void GdbServer::drop_stranger() {
  // Not a client: nothing it sent is kept, and the server goes on as if it had never connected
  // (a connection refused meanwhile is not waiting: while nobody has spoken, newcomers take
  // the place instead).
  ::close(client_fd_);
  client_fd_ = -1;
  new_client_ = false;
  events_.clear();
  read_state_ = ReadState::kIdle;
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
    if (got > 0) feed(buffer, static_cast<std::size_t>(got));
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

void GdbServer::feed(const char* bytes, std::size_t size) {
  auto add = [this](char c) {
    sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
    if (packet_.size() < kPacketSize)
      packet_.push_back(c);
    else
      packet_too_long_ = true;
  };
  auto start = [this] {
    packet_.clear();
    packet_too_long_ = false;
    sum_ = 0;
    sent_sum_ = 0;
    sum_bad_digit_ = false;
    read_state_ = ReadState::kData;
  };
  for (std::size_t i = 0; i < size; ++i) {
    char c = bytes[i];
    switch (read_state_) {
      case ReadState::kIdle:
        if (c == '$')
          start();
        else if (c == '\x03')
          events_.push_back({Event::Kind::kInterrupt, {}});
        else if (c == '-')
          events_.push_back({Event::Kind::kNack, {}});
        break;  // acknowledgements and anything else between packets are ignored
      case ReadState::kData:
        if (c == '#') {
          read_state_ = ReadState::kChecksum1;
        } else if (c == '$') {
          start();  // the end of the last packet was lost: this one starts afresh
        } else {
          add(c);
          if (c == '}') read_state_ = ReadState::kEscape;
        }
        break;
      case ReadState::kEscape:
        add(c);
        read_state_ = ReadState::kData;
        break;
      case ReadState::kChecksum1:
      case ReadState::kChecksum2: {
        int d = hex_value(c);
        if (d < 0) sum_bad_digit_ = true;
        sent_sum_ = static_cast<std::uint8_t>((sent_sum_ << 4) | (d & 0xF));
        if (read_state_ == ReadState::kChecksum1) {
          read_state_ = ReadState::kChecksum2;
          break;
        }
        read_state_ = ReadState::kIdle;
        if (packet_too_long_)
          events_.push_back({Event::Kind::kTooLong, {}});
        else if (sum_bad_digit_ || sent_sum_ != sum_)
          events_.push_back({Event::Kind::kBadChecksum, {}});
        else
          events_.push_back({Event::Kind::kPacket, std::move(packet_)});
        packet_.clear();
        if (c == '$') start();
        break;
      }
    }
  }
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
  std::uint8_t sum = 0;
  for (char c : data) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  std::string packet;
  packet.reserve(data.size() + 4);
  packet.push_back('$');
  packet.append(data);
  packet.push_back('#');
  append_hex(packet, sum);
  send_raw(packet);
  last_sent_ = std::move(packet);
}

void GdbServer::send_console(std::string_view text) {
  constexpr std::size_t kChunk = 1024;  // bytes of text per O packet
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    std::string packet = "O";
    std::string_view part = text.substr(at, kChunk);
    append_hex(packet, part.data(), part.size());
    send_packet(packet);
  }
}

// ---- the core ----------------------------------------------------------------------------------

std::string GdbServer::stop_reply(const Halt& halt, bool after_resume) const {
  std::string reply;
  switch (halt.reason) {
    case Halt::Reason::kEnd: return "W00";
    case Halt::Reason::kFault:
      reply = "T0b";  // SIGSEGV
      break;
    case Halt::Reason::kInterrupt:
      reply = after_resume && interrupted_ ? "T02" : "T05";  // SIGINT for the client's Ctrl-C
      break;
    case Halt::Reason::kWatchpoint: {
      reply = "T05";
      reply += halt.watch == sim::WatchKind::kRead     ? "rwatch:"
               : halt.watch == sim::WatchKind::kAccess ? "awatch:"
                                                       : "watch:";
      std::uint32_t a = halt.data_address;
      for (int shift = 28; shift >= 0; shift -= 4) reply.push_back(kHexDigits[(a >> shift) & 0xF]);
      reply += ';';
      break;
    }
    case Halt::Reason::kReset:
    case Halt::Reason::kBreakpoint:
    case Halt::Reason::kStep: reply = "T05"; break;
  }
  reply += "thread:1;";
  return reply;
}

void GdbServer::remove_points(sim::DebugAccess& core) {
  for (const auto& [type, address, kind] : points_) {
    if (type <= 1)
      core.remove_breakpoint(address, type == 1);
    else
      core.remove_watchpoint(type == 2   ? sim::WatchKind::kWrite
                             : type == 3 ? sim::WatchKind::kRead
                                         : sim::WatchKind::kAccess,
                             address, kind);
  }
  points_.clear();
  points_orphaned_ = false;
}

Resume GdbServer::halted(const Halt& halt, sim::DebugAccess& core) {
  if (points_orphaned_) remove_points(core);
  if (run_after_reset_ && halt.reason == Halt::Reason::kReset) {
    run_after_reset_ = false;
    free_running_ = true;
    return Resume::kContinue;
  }
  // Running on by `monitor resume`, the core stops for gdb's packets (an interrupt); for anything
  // else it stays halted, as it would on the board.
  if (free_running_ && halt.reason != Halt::Reason::kInterrupt) free_running_ = false;
  new_client_ = false;
  for (;;) {
    if (client_fd_ < 0) {
      // Once a client has gone, the core runs on without one until another connects (it then
      // interrupts the run); only the first halt waits for the first client.
      if (client_gone_) {
        remove_points(core);
        return Resume::kDetach;
      }
      accept_client(/*blocking=*/true);
      new_client_ = false;
      continue;
    }
    if (awaiting_stop_ && greeted_) {
      awaiting_stop_ = false;
      if (halt.reason == Halt::Reason::kFault && !halt.fault.empty()) {
        std::string text = halt.fault;
        if (text.back() != '\n') text += '\n';
        send_console(text);
      }
      send_packet(stop_reply(halt, true));
      interrupted_ = false;
      continue;  // the client may have gone meanwhile
    }
    if (events_.empty()) {
      if (!free_running_) {
        receive(-1);
        continue;
      }
      // Running on: served while gdb keeps talking, then on again.
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServingMs);
      while (events_.empty() && client_fd_ >= 0 && free_running_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return Resume::kContinue;
        receive(static_cast<int>(left));
      }
      continue;
    }
    Event event = std::move(events_.front());
    events_.pop_front();
    switch (event.kind) {
      case Event::Kind::kInterrupt: break;  // the core already stands still
      case Event::Kind::kNack:
        if (!no_ack_ && !last_sent_.empty()) send_raw(last_sent_);
        break;
      case Event::Kind::kBadChecksum:
        if (!no_ack_) send_raw("-");
        break;
      case Event::Kind::kTooLong:
        if (!no_ack_) send_raw("+");
        send_packet("E01");
        break;
      case Event::Kind::kPacket: {
        if (!no_ack_) send_raw("+");
        Resume resume = Resume::kContinue;
        if (serve(event.data, halt, core, resume)) return resume;
        break;
      }
    }
  }
}

bool GdbServer::interrupt_requested() {
  if (client_fd_ < 0 && !accept_client(/*blocking=*/false)) return false;
  if (!receive(0)) return false;  // hung up, or no gdb: the core runs on
  if (!greeted_) return false;    // a new connection has not spoken yet
  bool interrupt = std::exchange(new_client_, false);
  for (auto it = events_.begin(); it != events_.end();) {
    if (it->kind == Event::Kind::kInterrupt) {
      interrupt = true;
      interrupted_ = true;
      it = events_.erase(it);
    } else {
      ++it;
    }
  }
  // Running on by `monitor resume`: a packet halts the core while it is served.
  return interrupt || (free_running_ && !events_.empty());
}

// ---- the packets -------------------------------------------------------------------------------

std::string GdbServer::read_registers(sim::DebugAccess& core) {
  std::string out;
  out.reserve(reg::kCount * 8);
  for (int n = 0; n < reg::kCount; ++n) append_register(out, core.reg(n));
  return out;
}

std::string GdbServer::read_memory(std::string_view args, sim::DebugAccess& core) {
  std::uint32_t address = 0, length = 0;
  if (!parse_address_length(args, address, length, '\0', nullptr)) return "E01";
  length = std::min<std::uint32_t>(length, (kPacketSize - 1) / 2);
  length = std::min<std::uint64_t>(length, 0x1'0000'0000ull - address);
  std::string bytes(length, '\0');
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  if (!core.read_memory(address, data, length)) {
    // The read crosses into nothing: what comes before it (gdb asks again for the rest).
    std::uint32_t readable = 0;
    while (readable < length && core.read_memory(address + readable, data + readable, 1)) ++readable;
    if (readable == 0) return "E01";
    bytes.resize(readable);
  }
  std::string out;
  append_hex(out, bytes.data(), bytes.size());
  return out;
}

std::string GdbServer::write_memory(std::string_view args, bool binary, sim::DebugAccess& core) {
  std::uint32_t address = 0, length = 0;
  std::string_view data;
  if (!parse_address_length(args, address, length, ':', &data)) return "E01";
  std::string bytes;
  if (binary)
    bytes = decode_binary(data);
  else if (!parse_hex_bytes(data, bytes))
    return "E01";
  if (bytes.size() != length) return "E01";
  if (length == 0) return "OK";
  return core.write_memory(address, reinterpret_cast<const std::uint8_t*>(bytes.data()), length) ? "OK" : "E01";
}

std::string GdbServer::breakpoint(std::string_view packet, sim::DebugAccess& core) {
  // Z<type>,<addr>,<kind>[;conditions...] or z<type>,<addr>,<kind>
  bool insert = packet[0] == 'Z';
  std::string_view args = packet.substr(1);
  args = args.substr(0, args.find(';'));
  std::size_t comma = args.find(',');
  std::uint32_t type = 0, address = 0, kind = 0;
  if (comma == std::string_view::npos || !parse_hex(args.substr(0, comma), type)) return "E01";
  if (type > 4) return "";  // not supported
  if (!parse_address_length(args.substr(comma + 1), address, kind, '\0', nullptr)) return "E01";
  Point point{static_cast<int>(type), address, kind};
  bool ok = false;
  if (type <= 1) {
    ok = insert ? core.add_breakpoint(address, type == 1) : core.remove_breakpoint(address, type == 1);
  } else {
    sim::WatchKind watch = type == 2   ? sim::WatchKind::kWrite
                           : type == 3 ? sim::WatchKind::kRead
                                       : sim::WatchKind::kAccess;
    ok = insert ? core.add_watchpoint(watch, address, kind) : core.remove_watchpoint(watch, address, kind);
  }
  if (ok) {
    if (insert)
      points_.insert(point);
    else
      points_.erase(point);
  }
  return ok ? "OK" : "E01";
}

std::span<const MonitorCommand> GdbServer::own_monitor_commands() {
  static constexpr MonitorCommand kOwn[] = {
      {"reset [halt|init|run]", "the core and the board from power-on, halted at the reset vector (run: running)"},
      {"halt", "stops the core where it is (after resume or reset run)"},
      {"resume", "the core runs on while gdb stays at its prompt (gdb's next command halts it)"},
  };
  return kOwn;
}

std::string GdbServer::monitor(std::string_view hex, sim::DebugAccess& core, Resume& resume, bool& resumes) {
  std::string command;
  if (!parse_hex_bytes(hex, command)) return "E01";
  std::vector<std::string_view> words;
  for (std::string_view rest = command;;) {
    rest = trim(rest);
    if (rest.empty()) break;
    const std::size_t end = std::min(rest.find_first_of(" \t\n"), rest.size());
    words.push_back(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  const std::string where = "pc " + hex_word(core.reg(reg::kPc)) + " (cycle " + std::to_string(core.cycle()) + ")";
  constexpr std::string_view kStale =
      "(gdb shows the registers it read before until: maintenance flush register-cache)\n";
  const std::string_view name = words.empty() ? std::string_view{} : words.front();
  std::string rest;  // what follows the name
  for (std::size_t i = 1; i < words.size(); ++i) rest += std::string(i > 1 ? " " : "") + std::string(words[i]);
  if (name == "reset") {
    const std::string_view how = words.size() > 1 ? words[1] : "halt";
    if (words.size() > 2 || (how != "halt" && how != "init" && how != "run")) {
      send_console("monitor: reset: expected halt, init, run or nothing more, found '" + rest + "'\n");
      return "OK";
    }
    run_after_reset_ = how == "run";
    free_running_ = false;
    send_console(run_after_reset_
                     ? "Resetting the core and the board from power-on; the core runs from the reset vector "
                       "(monitor halt stops it).\n"
                     : "Resetting the core and the board from power-on; the core halts at the reset vector.\n" +
                           std::string(kStale));
    resume = Resume::kReset;
    resumes = true;
    return "OK";
  }
  if ((name == "halt" || name == "resume") && words.size() > 1) {
    send_console("monitor: " + std::string(name) + ": expected nothing more, found '" + rest + "'\n");
    return "OK";
  }
  if (name == "halt") {
    if (free_running_) {
      free_running_ = false;
      send_console("Halted at " + where + ".\n" + std::string(kStale));
    } else {
      send_console("The core is halted at " + where + ".\n");
    }
    return "OK";
  }
  if (name == "resume") {
    send_console(free_running_ ? "The core runs already (monitor halt stops it).\n"
                               : "The core runs on from " + where +
                                     "; gdb's commands halt it while they are served, monitor halt stops it.\n");
    free_running_ = true;
    return "OK";
  }
  std::string text;
  try {
    text = monitor_ ? monitor_(trim(command)) : "monitor: no commands here\n";
  } catch (const std::exception& error) {
    text = std::string("monitor: ") + std::string(trim(command)) + ": " + error.what();
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  send_console(text);
  return "OK";
}

std::string GdbServer::flash(std::string_view packet, sim::DebugAccess& core) {
  if (packet == "vFlashDone") return "OK";  // every erase and write took effect as it came
  if (starts_with(packet, "vFlashErase:")) {
    // Whole sectors only, as the memory map's block sizes say; erased flash reads 0xFF.
    std::uint32_t address = 0, length = 0;
    if (!parse_address_length(packet.substr(12), address, length, '\0', nullptr)) return "E01";
    const std::optional<std::uint32_t> offset = flash_offset(address, length);
    if (!offset || length == 0) return "E.memtype";
    if (!sector_boundary(*offset) || !sector_boundary(*offset + length)) return "E02";
    static const std::array<std::uint8_t, 0x1000> kErased = [] {
      std::array<std::uint8_t, 0x1000> bytes{};
      bytes.fill(0xFF);
      return bytes;
    }();
    for (std::uint32_t done = 0; done < length; done += kErased.size()) {
      const std::uint32_t part = std::min<std::uint32_t>(kErased.size(), length - done);
      if (!core.write_memory(address + done, kErased.data(), part)) return "E01";
    }
    return "OK";
  }
  if (starts_with(packet, "vFlashWrite:")) {
    const std::string_view args = packet.substr(12);
    const std::size_t colon = args.find(':');
    std::uint32_t address = 0;
    if (colon == std::string_view::npos || !parse_hex(args.substr(0, colon), address)) return "E01";
    const std::string bytes = decode_binary(args.substr(colon + 1));
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (!flash_offset(address, size)) return "E.memtype";
    if (size == 0) return "OK";
    return core.write_memory(address, reinterpret_cast<const std::uint8_t*>(bytes.data()), size) ? "OK" : "E01";
  }
  return "";
}

bool GdbServer::serve(const std::string& data, const Halt& halt, sim::DebugAccess& core, Resume& resume) {
  std::string_view packet = data;
  if (packet.empty()) {
    send_packet("");
    return false;
  }
  // A resume: c/s [addr], C/S sig[;addr]; the client then waits for the stop reply.
  auto resume_at = [&](Resume how, std::string_view address_text) {
    std::uint32_t address = 0;
    if (!address_text.empty()) {
      if (!parse_hex(address_text, address)) {
        send_packet("E01");
        return false;
      }
      core.set_reg(reg::kPc, address);
    }
    resume = how;
    awaiting_stop_ = true;
    free_running_ = false;
    return true;
  };
  std::string reply;
  switch (packet[0]) {
    case '?': reply = stop_reply(halt, false); break;
    case 'g': reply = read_registers(core); break;
    case 'G': {
      std::string_view hex = packet.substr(1);
      std::uint32_t values[reg::kCount];
      bool ok = hex.size() == reg::kCount * 8;
      for (int n = 0; ok && n < reg::kCount; ++n)
        ok = parse_register(hex.substr(static_cast<std::size_t>(n) * 8, 8), values[n]);
      if (ok)
        for (int n = 0; n < reg::kCount; ++n) core.set_reg(n, values[n]);
      reply = ok ? "OK" : "E01";
      break;
    }
    case 'p': {
      std::uint32_t n = 0;
      if (parse_hex(packet.substr(1), n) && n < reg::kCount)
        append_register(reply, core.reg(static_cast<int>(n)));
      else
        reply = "E01";
      break;
    }
    case 'P': {
      std::size_t eq = packet.find('=');
      std::uint32_t n = 0, value = 0;
      bool ok = eq != std::string_view::npos && parse_hex(packet.substr(1, eq - 1), n) && n < reg::kCount &&
                parse_register(packet.substr(eq + 1), value);
      if (ok) core.set_reg(static_cast<int>(n), value);
      reply = ok ? "OK" : "E01";
      break;
    }
    case 'm': reply = read_memory(packet.substr(1), core); break;
    case 'M': reply = write_memory(packet.substr(1), false, core); break;
    case 'X': reply = write_memory(packet.substr(1), true, core); break;
    case 'Z':
    case 'z': reply = breakpoint(packet, core); break;
    case 'c':
    case 's': return resume_at(packet[0] == 'c' ? Resume::kContinue : Resume::kStep, packet.substr(1));
    case 'C':
    case 'S': {
      // The signal is not delivered (there is no process to deliver it to).
      std::size_t semicolon = packet.find(';');
      return resume_at(packet[0] == 'C' ? Resume::kContinue : Resume::kStep,
                       semicolon == std::string_view::npos ? std::string_view{} : packet.substr(semicolon + 1));
    }
    case 'D':
      send_packet("OK");
      remove_points(core);
      close_client();
      resume = Resume::kDetach;
      return true;
    case 'k': resume = Resume::kKill; return true;
    case 'R': resume = Resume::kReset; return true;
    case '!':
    case 'H':
    case 'T': reply = "OK"; break;
    case 'q':
      if (starts_with(packet, "qSupported")) {
        reply = kSupported;
      } else if (starts_with(packet, "qXfer:features:read:")) {
        std::string_view rest = packet.substr(20);
        std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos)
          reply = "E01";
        else if (rest.substr(0, colon) != "target.xml")
          reply = "E00";  // no such annex
        else
          reply = xfer_chunk(gdb_target_xml(), rest.substr(colon + 1));
      } else if (starts_with(packet, "qXfer:memory-map:read::")) {
        reply = xfer_chunk(gdb_memory_map_xml(), packet.substr(23));
      } else if (starts_with(packet, "qAttached")) {
        reply = "1";
      } else if (packet == "qC") {
        reply = "QC1";
      } else if (packet == "qfThreadInfo") {
        reply = "m1";
      } else if (packet == "qsThreadInfo") {
        reply = "l";
      } else if (starts_with(packet, "qRcmd,")) {
        bool resumes = false;
        reply = monitor(packet.substr(6), core, resume, resumes);
        send_packet(reply);
        return resumes && client_fd_ >= 0;
      }
      break;
    case 'Q':
      if (packet == "QStartNoAckMode") {
        send_packet("OK");
        no_ack_ = true;
        return false;
      }
      break;
    case 'v':
      if (packet == "vCont?") {
        reply = "vCont;c;C;s;S";
      } else if (starts_with(packet, "vCont;")) {
        // The first action is ours (there is one thread): c, C sig, s, S sig [:thread].
        std::string_view action = packet.substr(6);
        action = action.substr(0, action.find(';'));
        char what = action.empty() ? '\0' : action[0];
        if (what == 'c' || what == 'C' || what == 's' || what == 'S') {
          resume = what == 'c' || what == 'C' ? Resume::kContinue : Resume::kStep;
          awaiting_stop_ = true;
          free_running_ = false;
          return true;
        }
        reply = "E01";
      } else if (starts_with(packet, "vKill")) {
        send_packet("OK");
        resume = Resume::kKill;
        return true;
      } else if (starts_with(packet, "vFlash")) {
        reply = flash(packet, core);
      } else if (starts_with(packet, "vRun")) {
        // Run again from the start: the reply is the stop at the reset.
        resume = Resume::kReset;
        awaiting_stop_ = true;
        free_running_ = run_after_reset_ = false;
        return true;
      }
      break;
    default: break;
  }
  send_packet(reply);  // empty: not supported
  return false;
}

}  // namespace thermosim
