/*
 * Turns the bytes of gdb's connection into packets and replies into bytes. feed() runs a state
 * machine over whatever has arrived and queues events; next() takes them in order, puts
 * acknowledgements and resends into `out`, and returns a packet or interrupt to act on.
 * take_interrupts() picks Ctrl-C out from among packets still waiting. write() frames a reply and
 * keeps it in last_sent_ in case gdb asks for it again. The hex and binary helpers serve the
 * packet contents.
 */
#include "frontends/gdb/gdb_packet.h"

#include <utility>

namespace thermosim::gdb {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

// The sum wraps modulo 256: "OK" is 0x4F + 0x4B = 0x9A, framed as "$OK#9a".
std::uint8_t checksum(std::string_view data) {
  std::uint8_t sum = 0;
  for (char c : data) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return sum;
}

// Nothing is escaped here: data that may hold '$', '#', '}' or '*' must have gone through
// append_escaped() first.
std::string frame(std::string_view data) {
  std::string packet;
  packet.reserve(data.size() + 4);
  packet.push_back('$');
  packet.append(data);
  packet.push_back('#');
  append_hex(packet, checksum(data));
  return packet;
}

// A full chunk becomes 'O' and 2048 digits, well inside a packet. Empty text gives no packets.
std::vector<std::string> console_packets(std::string_view text) {
  constexpr std::size_t kChunk = 1024;  // bytes of text per O packet
  std::vector<std::string> packets;
  for (std::size_t at = 0; at < text.size(); at += kChunk) {
    std::string packet = "O";
    append_hex(packet, text.substr(at, kChunk));
    packets.push_back(std::move(packet));
  }
  return packets;
}

// ---- hex ----------------------------------------------------------------------------------------

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes 1 to 8 significant digits in either case, with leading zeros allowed. The range is checked
// after each digit, so the 64-bit sum cannot overflow; "100000000" is refused and `value` left
// alone.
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

// Empty text succeeds with no bytes. After a bad digit `bytes` holds what was decoded so far, so
// callers must not use it on failure.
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

void append_hex(std::string& out, std::string_view bytes) {
  for (char c : bytes) append_hex(out, static_cast<std::uint8_t>(c));
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  append_hex(out, bytes);
  return out;
}

// Always eight digits, highest first, as the protocol writes addresses.
void append_hex_word(std::string& out, std::uint32_t value) {
  for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHexDigits[(value >> shift) & 0xF]);
}

std::string hex_literal(std::uint32_t value) {
  std::string s = "0x";
  append_hex_word(s, value);
  return s;
}

// ---- binary data --------------------------------------------------------------------------------

std::string decode_binary(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    // '}' marks an escaped byte: "}" and 0x03 give '#' (0x23). A '}' at the very end has nothing
    // to escape and is kept.
    if (c == '}' && i + 1 < raw.size()) {
      out.push_back(static_cast<char>(raw[++i] ^ 0x20));
    } else if (c == '*' && !out.empty() && i + 1 < raw.size()) {
      // A run length: the character after '*' less 29 is the number of further copies. "0* " has a
      // space (32), so three more follow and the result is "0000".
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
    // '$' and '#' would break the framing, '}' would read as an escape and '*' as a run length.
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      out.push_back('}');
      out.push_back(static_cast<char>(c ^ 0x20));
    } else {
      out.push_back(c);
    }
  }
}

// ---- the stream ---------------------------------------------------------------------------------

void PacketStream::start_packet() {
  packet_.clear();
  packet_too_long_ = false;
  sent_sum_ = 0;
  sum_bad_digit_ = false;
  read_state_ = ReadState::kData;
}

// The state outlives the call, so a packet may arrive split at any byte, and one call may complete
// several.
void PacketStream::feed(const char* bytes, std::size_t size) {
  auto add = [this](char c) {
    // Beyond the limit bytes are dropped and only the flag remembers them, which bounds the memory
    // a long packet takes.
    if (packet_.size() < kPacketSize)
      packet_.push_back(c);
    else
      packet_too_long_ = true;
  };
  for (std::size_t i = 0; i < size; ++i) {
    char c = bytes[i];
    switch (read_state_) {
      case ReadState::kIdle:
        // 0x03 is an interrupt only between packets; inside one it is data, such as an escaped
        // '#'.
        if (c == '$')
          start_packet();
        else if (c == '\x03')
          events_.push_back({Event::Kind::kInterrupt, {}});
        else if (c == '-')
          events_.push_back({Event::Kind::kNack, {}});
        break;  // acknowledgements and anything else between packets are ignored
      case ReadState::kData:
        if (c == '#') {
          read_state_ = ReadState::kChecksum1;
        } else if (c == '$') {
          start_packet();  // the end of the last packet was lost: this one starts afresh
        } else {
          // The '}' and the byte after it are stored still escaped, because the checksum covers
          // them in that form. The escape state keeps that byte from being taken for '#' or '$'.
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
        // Two digits shift in, so '9' then 'a' give 0x9A. A bad digit puts a meaningless value
        // here, and sum_bad_digit_ refuses the packet.
        sent_sum_ = static_cast<std::uint8_t>((sent_sum_ << 4) | (d & 0xF));
        if (read_state_ == ReadState::kChecksum1) {
          read_state_ = ReadState::kChecksum2;
          break;
        }
        read_state_ = ReadState::kIdle;
        // A packet too long is refused whatever its checksum: what was kept of it is not all of it.
        if (packet_too_long_)
          events_.push_back({Event::Kind::kTooLong, {}});
        else if (sum_bad_digit_ || sent_sum_ != checksum(packet_))
          events_.push_back({Event::Kind::kBadChecksum, {}});
        else
          events_.push_back({Event::Kind::kPacket, std::move(packet_)});
        packet_.clear();
        // A '$' in place of the second digit means the checksum was cut short and the next packet
        // has begun. The event is queued before this, since start_packet() wipes the state.
        if (c == '$') start_packet();
        break;
      }
    }
  }
}

// Several Ctrl-Cs merge into one, and the other events keep their order.
bool PacketStream::take_interrupts() {
  bool interrupt = false;
  for (auto it = events_.begin(); it != events_.end();) {
    if (it->kind == Event::Kind::kInterrupt) {
      interrupt = true;
      it = events_.erase(it);
    } else {
      ++it;
    }
  }
  return interrupt;
}

// `out` can gain bytes even when this returns false, so the caller has to send it in both cases.
bool PacketStream::next(Input& input, std::string& out) {
  while (!events_.empty()) {
    Event event = std::move(events_.front());
    events_.pop_front();
    switch (event.kind) {
      case Event::Kind::kInterrupt: input = {Input::Kind::kInterrupt, {}}; return true;
      case Event::Kind::kNack:
        if (acks_) out += last_sent_;
        break;
      case Event::Kind::kBadChecksum:
        if (acks_) out += '-';
        break;
      case Event::Kind::kTooLong:
        // Acknowledged although refused: a '-' would make gdb send the same long packet again.
        if (acks_) out += '+';
        write("E01", out);
        break;
      case Event::Kind::kPacket:
        if (acks_) out += '+';
        input = {Input::Kind::kPacket, std::move(event.data)};
        return true;
    }
  }
  return false;
}

void PacketStream::write(std::string_view data, std::string& out) {
  last_sent_ = frame(data);
  out += last_sent_;
}

void PacketStream::reset() {
  events_.clear();
  acks_ = true;
  last_sent_.clear();
  // What is left of a half-read packet does no harm, as start_packet() clears it at the next '$'.
  read_state_ = ReadState::kIdle;
}

}  // namespace thermosim::gdb
