// The remote serial protocol's packets, both ways, and nothing of sockets or of what a packet
// asks: a packet is `$data#xx`, xx the sum of the data's bytes modulo 256 in two hex digits; in
// ack mode each side answers a packet `+` (taken) or `-` (send it again). The data's own
// encodings are here too: hex, and the binary data of X and vFlashWrite (`}` escapes,
// `*` run-lengths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace thermosim::gdb {

// The largest packet (its data, between `$` and `#`) accepted and sent.
inline constexpr std::size_t kPacketSize = 0x4000;

// The sum of the data's bytes modulo 256: the only place the protocol's checksum is computed.
std::uint8_t checksum(std::string_view data);
// `$data#xx`: the data as it goes on the wire (already escaped where it needs to be).
std::string frame(std::string_view data);
// The data of the `O` packets that show `text` on gdb's console, in order.
std::vector<std::string> console_packets(std::string_view text);

// ---- hex --------------------------------------------------------------------------------------
int hex_value(char c);  // -1 when `c` is no hex digit
// A whole field of hex digits that fits 32 bits.
bool parse_hex(std::string_view text, std::uint32_t& value);
// Two hex digits a byte; false (and `bytes` unspecified) on an odd count or a non-digit.
bool parse_hex_bytes(std::string_view text, std::string& bytes);
void append_hex(std::string& out, std::uint8_t byte);
void append_hex(std::string& out, std::string_view bytes);
std::string to_hex(std::string_view bytes);
// Eight digits, most significant first (an address in a stop reply).
void append_hex_word(std::string& out, std::uint32_t value);
// "0x" and eight digits: an address as a person reads it (the memory map, the monitor's text).
std::string hex_literal(std::uint32_t value);

// ---- binary data ------------------------------------------------------------------------------
// `}` escapes the next byte (xor 0x20), `*` repeats the byte before it (the count byte minus 29
// more times).
std::string decode_binary(std::string_view raw);
// `bytes` with `$`, `#`, `}` and `*` escaped, as a binary reply carries them.
void append_escaped(std::string& out, std::string_view bytes);

// One connection's packets: what the client sent, parsed as it comes, and the replies framed and
// kept for a resend, with the acknowledgements of ack mode on both sides.
class PacketStream {
 public:
  // What the client sent that asks for more than an acknowledgement.
  struct Input {
    enum class Kind : std::uint8_t { kPacket, kInterrupt };
    Kind kind = Kind::kPacket;
    std::string data;  // kPacket: the bytes between `$` and `#`, escapes untouched
  };

  // Parses what came from the client (any split of the stream).
  void feed(const char* bytes, std::size_t size);
  // Whether anything came that is not handled yet.
  bool pending() const { return !events_.empty(); }
  // Takes the Ctrl-Cs that came, wherever they are among the packets: whether there was one.
  bool take_interrupts();
  // The next packet or interrupt, answering on the way what needs only the stream's own answer
  // (a bad checksum, a request for a resend, a packet too long): those answers and the
  // acknowledgement of a packet are added to `out`, to be sent in that order. False: nothing more.
  bool next(Input& input, std::string& out);
  // `data` framed, added to `out` and kept for a resend.
  void write(std::string_view data, std::string& out);
  // From now on neither side acknowledges (QStartNoAckMode).
  void stop_acks() { acks_ = false; }
  // A new connection: nothing read, nothing sent, ack mode.
  void reset();

 private:
  struct Event {
    enum class Kind : std::uint8_t { kPacket, kBadChecksum, kTooLong, kInterrupt, kNack };
    Kind kind;
    std::string data;
  };
  enum class ReadState : std::uint8_t { kIdle, kData, kEscape, kChecksum1, kChecksum2 };
  void start_packet();

  std::deque<Event> events_;
  bool acks_ = true;
  std::string last_sent_;  // for a resend when the client answers `-`
  ReadState read_state_ = ReadState::kIdle;
  std::string packet_;
  bool packet_too_long_ = false;
  std::uint8_t sent_sum_ = 0;
  bool sum_bad_digit_ = false;
};

}  // namespace thermosim::gdb
