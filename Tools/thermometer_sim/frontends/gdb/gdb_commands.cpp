/*
 * Answers gdb's remote protocol while the core is halted. serve() dispatches on a packet's first
 * character; helpers parse the arguments, act on the core and return the reply, and an empty one
 * tells gdb the packet is not supported. A continue or step sends no reply at once: it sets
 * awaiting_stop_, and report_stop() answers when the core halts again. `monitor resume` instead
 * sets free_running_, since gdb then believes the core is still halted. on_halt() comes before
 * serving, because it first clears the points a departed client left behind.
 */
#include "frontends/gdb/gdb_commands.h"

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "frontends/gdb/gdb_packet.h"
#include "frontends/gdb/gdb_target.h"

namespace thermosim::gdb {

namespace {

using sim::Halt;
using sim::Resume;
namespace reg = sim::debug_reg;

// Each feature announced here has its branch in serve(). Announcing one without a handler would
// make gdb send packets that get the empty reply.
constexpr std::string_view kSupported =
    "PacketSize=4000;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+";
static_assert(kPacketSize == 0x4000, "qSupported announces PacketSize=4000 (hex)");

// The lowest byte goes first: 0x08000123 comes out as "23010008".
void append_register(std::string& out, std::uint32_t value) {  // target order: little-endian
  for (int i = 0; i < 4; ++i) append_hex(out, static_cast<std::uint8_t>(value >> (8 * i)));
}

// The inverse of append_register: "23010008" gives 0x08000123. Anything but exactly eight hex
// digits is refused with `value` untouched.
bool parse_register(std::string_view hex, std::uint32_t& value) {
  std::string bytes;
  if (hex.size() != 8 || !parse_hex_bytes(hex, bytes)) return false;
  value = 0;
  // The cast to an unsigned byte comes first: where char is signed, a byte from 0x80 up would
  // otherwise extend its sign over the higher bits.
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
  return true;
}

// "addr,len" (the rest after `len`, from `stop` on, is returned in `rest`).
bool parse_address_length(std::string_view args, std::uint32_t& address, std::uint32_t& length, char stop,
                          std::string_view* rest) {
  // Both numbers are hex. With stop ':' the text "20000000,4:01020304" gives address 0x20000000,
  // length 4 and rest "01020304".
  std::size_t comma = args.find(',');
  if (comma == std::string_view::npos) return false;
  // With '\0' the length runs to the end of the text; any other stop character must be present, or
  // the packet is refused.
  std::size_t end = stop != '\0' ? args.find(stop, comma + 1) : args.size();
  if (end == std::string_view::npos) return false;
  if (!parse_hex(args.substr(0, comma), address) || !parse_hex(args.substr(comma + 1, end - comma - 1), length))
    return false;
  if (rest != nullptr) *rest = end < args.size() ? args.substr(end + 1) : std::string_view{};
  return true;
}

// A part of an XML document for qXfer: "m" and more to come, or "l" and the last of it.
std::string xfer_chunk(std::string_view document, std::string_view args) {
  std::uint32_t offset = 0, length = 0;
  if (!parse_address_length(args, offset, length, '\0', nullptr)) return "E01";
  // An offset at or past the end is no error: "l" with nothing after it tells gdb the document is
  // complete.
  if (offset >= document.size()) return "l";
  // Escaping may double a byte; keep the reply inside a packet.
  std::size_t take = std::min<std::size_t>({length, document.size() - offset, kPacketSize / 2 - 1});
  // For a document of 5000 bytes, "0,1000" returns 4096 of them after "m", and "1000,1000" the
  // last 904 after "l". Offsets count bytes before escaping, as gdb does after decoding. At the
  // cap of 8191 bytes the reply is at most 1 + 2 * 8191 = 16383 characters.
  std::string reply(offset + take < document.size() ? "m" : "l");
  append_escaped(reply, document.substr(offset, take));
  return reply;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The result is a view into the caller's text, which must outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

void send_console(Link& link, std::string_view text) {
  for (const std::string& packet : console_packets(text)) link.send_packet(packet);
}

// Registers go out in number order, eight digits each, the same layout that serve() takes back in
// a 'G' packet.
std::string read_registers(sim::DebugAccess& core) {
  std::string out;
  out.reserve(reg::kCount * 8);
  for (int n = 0; n < reg::kCount; ++n) append_register(out, core.reg(n));
  return out;
}

std::string read_memory(std::string_view args, sim::DebugAccess& core) {
  std::uint32_t address = 0, length = 0;
  if (!parse_address_length(args, address, length, '\0', nullptr)) return "E01";
  // Each byte takes two digits, so a reply carries at most 8191 bytes (16382 digits). gdb accepts
  // a short answer to 'm'.
  length = std::min<std::uint32_t>(length, (kPacketSize - 1) / 2);
  // Ends the read at the top of the address space: 0x20 bytes from 0xFFFFFFF0 become 0x10. The sum
  // is done in 64 bits because for address 0 the room left, 2^32, does not fit in 32.
  length = std::min<std::uint64_t>(length, 0x1'0000'0000ull - address);
  std::string bytes(length, '\0');
  auto* data = reinterpret_cast<std::uint8_t*>(bytes.data());
  if (!core.read_memory(address, data, length)) {
    // The read crosses into nothing: what comes before it (gdb asks again for the rest).
    std::uint32_t readable = 0;
    while (readable < length && core.read_memory(address + readable, data + readable, 1)) ++readable;
    // An error is reported when not even the first byte can be read; with 6 of 16 readable, the
    // reply is those 6 as 12 digits.
    if (readable == 0) return "E01";
    bytes.resize(readable);
  }
  return to_hex(bytes);
}

// Serves 'M' (hex digits) and 'X' (escaped binary), which differ only in how the data is decoded.
std::string write_memory(std::string_view args, bool binary, sim::DebugAccess& core) {
  std::uint32_t address = 0, length = 0;
  std::string_view data;
  if (!parse_address_length(args, address, length, ':', &data)) return "E01";
  std::string bytes;
  if (binary)
    bytes = decode_binary(data);
  else if (!parse_hex_bytes(data, bytes))
    return "E01";
  // The announced length must match the decoded bytes, not the characters received. The check
  // comes before the core is touched, so a mismatched packet writes nothing.
  if (bytes.size() != length) return "E01";
  // gdb probes for 'X' support with a write of no bytes; OK makes it use binary from then on.
  if (length == 0) return "OK";
  return core.write_memory(address, reinterpret_cast<const std::uint8_t*>(bytes.data()), length) ? "OK" : "E01";
}

// vFlashErase, vFlashWrite, vFlashDone (gdb's `load` into the flash regions of the memory map).
std::string flash(std::string_view packet, sim::DebugAccess& core) {
  if (packet == "vFlashDone") return "OK";  // every erase and write took effect as it came
  if (starts_with(packet, "vFlashErase:")) {
    // Whole sectors only, as the memory map's block sizes say; erased flash reads 0xFF.
    std::uint32_t address = 0, length = 0;
    if (!parse_address_length(packet.substr(12), address, length, '\0', nullptr)) return "E01";
    const std::optional<std::uint32_t> offset = flash_offset(address, length);
    // E.memtype is the protocol's answer for an address that is not flash, which gdb reports
    // differently from a failed erase.
    if (!offset || length == 0) return "E.memtype";
    // Both ends must fall on sector boundaries, so that no sector is erased in part.
    if (!sector_boundary(*offset) || !sector_boundary(*offset + length)) return "E02";
    // An erase is a write of 0xFF bytes. This one block is filled on first use and serves for each
    // part.
    static const std::array<std::uint8_t, 0x1000> kErased = [] {
      std::array<std::uint8_t, 0x1000> bytes{};
      bytes.fill(0xFF);
      return bytes;
    }();
    // Works through the range in blocks of 0x1000: a length of 0x4000 takes four writes. If one
    // fails, the blocks before it stay erased.
    for (std::uint32_t done = 0; done < length; done += kErased.size()) {
      const std::uint32_t part = std::min<std::uint32_t>(kErased.size(), length - done);
      if (!core.write_memory(address + done, kErased.data(), part)) return "E01";
    }
    return "OK";
  }
  if (starts_with(packet, "vFlashWrite:")) {
    const std::string_view args = packet.substr(12);
    // The first colon ends the address; later ones belong to the binary data and must not split
    // it.
    const std::size_t colon = args.find(':');
    std::uint32_t address = 0;
    if (colon == std::string_view::npos || !parse_hex(args.substr(0, colon), address)) return "E01";
    const std::string bytes = decode_binary(args.substr(colon + 1));
    // The packet carries no length, so the size is counted after unescaping.
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (!flash_offset(address, size)) return "E.memtype";
    if (size == 0) return "OK";
    return core.write_memory(address, reinterpret_cast<const std::uint8_t*>(bytes.data()), size) ? "OK" : "E01";
  }
  return "";
}

// Types other than 2 and 3 come out as kAccess, so callers must have ruled out 0, 1 and anything
// above 4.
sim::WatchKind watch_kind(int type) {  // Z2, Z3, Z4
  return type == 2 ? sim::WatchKind::kWrite : type == 3 ? sim::WatchKind::kRead : sim::WatchKind::kAccess;
}

}  // namespace

// ---- the session -------------------------------------------------------------------------------

void Commands::begin_session() {
  // points_ is left alone: the last client's points may still be in the core, and on_halt() needs
  // the list to take them out.
  awaiting_stop_ = false;
  interrupted_ = false;
  free_running_ = false;
  run_after_reset_ = false;
}

void Commands::end_session() {
  free_running_ = false;
  // There is no core at hand here, so the points are only marked for on_halt(). After a 'D' packet
  // the set is already empty and nothing is marked.
  if (!points_.empty()) points_orphaned_ = true;
}

std::optional<Resume> Commands::on_halt(const Halt& halt, sim::DebugAccess& core) {
  // Must happen before the new client is served: remove_points() empties the whole set, and would
  // take the new client's points with the old ones.
  if (points_orphaned_) remove_points(core);
  // The flag set by `monitor reset run` is used up by the halt at the reset; a halt for another
  // reason leaves it waiting.
  if (run_after_reset_ && halt.reason == Halt::Reason::kReset) {
    run_after_reset_ = false;
    free_running_ = true;
    return Resume::kContinue;
  }
  // Running on by `monitor resume`, the core stops for gdb's packets (an interrupt); for anything
  // else it stays halted, as it would on the board.
  if (free_running_ && halt.reason != Halt::Reason::kInterrupt) free_running_ = false;
  return std::nullopt;
}

void Commands::report_stop(const Halt& halt, Link& link) {
  awaiting_stop_ = false;
  if (halt.reason == Halt::Reason::kFault && !halt.fault.empty()) {
    // The text must precede the stop reply: gdb takes console packets while it waits for the stop,
    // and the stop reply ends that wait.
    std::string text = halt.fault;
    if (text.back() != '\n') text += '\n';
    send_console(link, text);
  }
  link.send_packet(stop_reply(halt, true));
  // Cleared after the reply is built, since stop_reply() reads it to tell Ctrl-C (T02) from
  // another interrupt (T05).
  interrupted_ = false;
}

// `after_resume` is false for the '?' query, which therefore reports an interrupt as T05 even if
// Ctrl-C was sent.
std::string Commands::stop_reply(const Halt& halt, bool after_resume) const {
  std::string reply;
  switch (halt.reason) {
    // Reported as a process that exited with status 0, so no thread is named.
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
      // The address is a plain number, highest digit first, unlike register values. A write caught
      // at 0x20000010 gives "T05watch:20000010;thread:1;".
      append_hex_word(reply, halt.data_address);
      reply += ';';
      break;
    }
    case Halt::Reason::kReset:
    case Halt::Reason::kBreakpoint:
    case Halt::Reason::kStep: reply = "T05"; break;
  }
  // Thread 1 is the one that qC and qfThreadInfo name too; the three answers must agree.
  reply += "thread:1;";
  return reply;
}

// The core is still halted when this runs. Each point is removed with the type, address and kind
// it was set with.
void Commands::remove_points(sim::DebugAccess& core) {
  for (const auto& [type, address, kind] : points_) {
    if (type <= 1)
      core.remove_breakpoint(address, type == 1);
    else
      core.remove_watchpoint(watch_kind(type), address, kind);
  }
  points_.clear();
  points_orphaned_ = false;
}

// ---- the packets -------------------------------------------------------------------------------

std::string Commands::breakpoint(std::string_view packet, sim::DebugAccess& core) {
  // Z<type>,<addr>,<kind>[;conditions...] or z<type>,<addr>,<kind>
  bool insert = packet[0] == 'Z';
  std::string_view args = packet.substr(1);
  // Conditions after the semicolon are dropped, so the point stops the core each time; they were
  // not announced in qSupported.
  args = args.substr(0, args.find(';'));
  std::size_t comma = args.find(',');
  std::uint32_t type = 0, address = 0, kind = 0;
  if (comma == std::string_view::npos || !parse_hex(args.substr(0, comma), type)) return "E01";
  if (type > 4) return "";  // not supported
  if (!parse_address_length(args.substr(comma + 1), address, kind, '\0', nullptr)) return "E01";
  // For types 0 and 1 the last field is gdb's breakpoint kind, which is recorded but not passed to
  // the core. For watchpoints it is the length: "Z2,20000010,4" watches writes to four bytes.
  Point point{static_cast<int>(type), address, kind};
  bool ok = false;
  if (type <= 1) {
    ok = insert ? core.add_breakpoint(address, type == 1) : core.remove_breakpoint(address, type == 1);
  } else {
    const sim::WatchKind watch = watch_kind(static_cast<int>(type));
    ok = insert ? core.add_watchpoint(watch, address, kind) : core.remove_watchpoint(watch, address, kind);
  }
  // The set follows what the core accepted, so that remove_points() undoes just that. A refused
  // removal keeps its entry.
  if (ok) {
    if (insert)
      points_.insert(point);
    else
      points_.erase(point);
  }
  return ok ? "OK" : "E01";
}

std::span<const MonitorCommand> Commands::own_monitor_commands() {
  // Static storage keeps the returned span valid after the call. The names must stay in step with
  // the ones monitor() handles.
  static constexpr MonitorCommand kOwn[] = {
      {"reset [halt|init|run]", "the core and the board from power-on, halted at the reset vector (run: running)"},
      {"halt", "stops the core where it is (after resume or reset run)"},
      {"resume", "the core runs on while gdb stays at its prompt (gdb's next command halts it)"},
  };
  return kOwn;
}

// The text goes to gdb's console and the returned string is the packet's own reply. A misused
// command is still answered OK, since the console has explained it; E01 is left for bad hex.
std::string Commands::monitor(std::string_view hex, sim::DebugAccess& core, Link& link, Resume& resume,
                              bool& resumes) {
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
  const std::string where = "pc " + hex_literal(core.reg(reg::kPc)) + " (cycle " + std::to_string(core.cycle()) + ")";
  // gdb caches registers and cannot tell that a monitor command changed them, so the user is told
  // how to refresh.
  constexpr std::string_view kStale =
      "(gdb shows the registers it read before until: maintenance flush register-cache)\n";
  const std::string_view name = words.empty() ? std::string_view{} : words.front();
  std::string rest;  // what follows the name
  for (std::size_t i = 1; i < words.size(); ++i) rest += std::string(i > 1 ? " " : "") + std::string(words[i]);
  if (name == "reset") {
    const std::string_view how = words.size() > 1 ? words[1] : "halt";
    if (words.size() > 2 || (how != "halt" && how != "init" && how != "run")) {
      send_console(link, "monitor: reset: expected halt, init, run or nothing more, found '" + rest + "'\n");
      return "OK";
    }
    // The reset happens after serve() returns, so the wish to run is kept for on_halt(). A plain
    // reset also cancels an earlier `reset run` still pending.
    run_after_reset_ = how == "run";
    free_running_ = false;
    send_console(link, run_after_reset_
                           ? "Resetting the core and the board from power-on; the core runs from the reset vector "
                             "(monitor halt stops it).\n"
                           : "Resetting the core and the board from power-on; the core halts at the reset vector.\n" +
                                 std::string(kStale));
    // awaiting_stop_ is not set: gdb gets its OK for the monitor command and expects no stop
    // reply.
    resume = Resume::kReset;
    resumes = true;
    return "OK";
  }
  if ((name == "halt" || name == "resume") && words.size() > 1) {
    send_console(link, "monitor: " + std::string(name) + ": expected nothing more, found '" + rest + "'\n");
    return "OK";
  }
  if (name == "halt") {
    // The core is already halted while packets are served, so stopping it means no more than
    // dropping the flag that lets it run on.
    if (free_running_) {
      free_running_ = false;
      send_console(link, "Halted at " + where + ".\n" + std::string(kStale));
    } else {
      send_console(link, "The core is halted at " + where + ".\n");
    }
    return "OK";
  }
  if (name == "resume") {
    // The message depends on the old flag, so it is chosen before the flag is set. `resumes` stays
    // false: gdb is not waiting for a stop, and the caller learns of the run from free_running().
    send_console(link, free_running_ ? "The core runs already (monitor halt stops it).\n"
                                     : "The core runs on from " + where +
                                           "; gdb's commands halt it while they are served, monitor halt stops it.\n");
    free_running_ = true;
    return "OK";
  }
  std::string text;
  try {
    // Other names, and an empty command, go to the program's own handler. Calling an empty
    // std::function would throw, hence the test.
    text = monitor_ ? monitor_(trim(command)) : "monitor: no commands here\n";
  } catch (const std::exception& error) {
    // A command that throws becomes a line on the console, and the session goes on.
    text = std::string("monitor: ") + std::string(trim(command)) + ": " + error.what();
  }
  if (!text.empty() && text.back() != '\n') text += '\n';
  send_console(link, text);
  return "OK";
}

// Returning true hands `resume` to the caller; on false the core stays halted and `resume` means
// nothing. Branches that return early have sent whatever reply is due, the others leave it to the
// end.
bool Commands::serve(std::string_view packet, const Halt& halt, sim::DebugAccess& core, Link& link, Resume& resume) {
  // Answered here because the dispatch below reads packet[0].
  if (packet.empty()) {
    link.send_packet("");
    return false;
  }
  // A resume: c/s [addr], C/S sig[;addr]; the client then waits for the stop reply.
  auto resume_at = [&](Resume how, std::string_view address_text) {
    std::uint32_t address = 0;
    if (!address_text.empty()) {
      if (!parse_hex(address_text, address)) {
        link.send_packet("E01");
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
      // All values are parsed before the first is set, so a malformed packet leaves the registers
      // as they were.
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
      // The register number is hex, too: "pa" names register 10.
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
      // "Pa=01000000" puts 1 into register 10: the number reads highest digit first, the value in
      // target byte order.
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
      // The OK has to go out before hang_up() closes the connection, and the points come out while
      // the core is still halted.
      link.send_packet("OK");
      remove_points(core);
      link.hang_up();
      resume = Resume::kDetach;
      return true;
    // The protocol has no reply to 'k' or 'R', so neither sends one nor marks a stop as awaited.
    case 'k': resume = Resume::kKill; return true;
    case 'R': resume = Resume::kReset; return true;
    // With a single thread, selecting one (H) or asking whether it is alive (T) succeeds whatever
    // the id.
    case '!':
    case 'H':
    case 'T': reply = "OK"; break;
    case 'q':
      // A prefix match, since gdb appends its own feature list to the query.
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
        // The annex between the two colons is empty for the memory map; a named one fails the
        // match and gets the empty reply.
        reply = xfer_chunk(gdb_memory_map_xml(), packet.substr(23));
      } else if (starts_with(packet, "qAttached")) {
        // "1" says that gdb attached to something already running, so on quitting it detaches
        // instead of killing it.
        reply = "1";
      } else if (packet == "qC") {
        reply = "QC1";
      } else if (packet == "qfThreadInfo") {
        // The whole list in one answer; gdb then asks qsThreadInfo, whose "l" ends it.
        reply = "m1";
      } else if (packet == "qsThreadInfo") {
        reply = "l";
      } else if (starts_with(packet, "qRcmd,")) {
        bool resumes = false;
        reply = monitor(packet.substr(6), core, link, resume, resumes);
        link.send_packet(reply);
        // The reply is sent first because gdb waits for it. If the client turns out to be gone by
        // then, the reset is not carried out.
        return resumes && link.connected();
      }
      break;
    case 'Q':
      if (packet == "QStartNoAckMode") {
        // This OK still belongs to the acknowledged exchange; stop_acks() takes effect from the
        // packet after it.
        link.send_packet("OK");
        link.stop_acks();
        return false;
      }
      break;
    case 'v':
      if (packet == "vCont?") {
        // gdb uses vCont only if all of c, C, s and S are listed, though the signal is ignored
        // here.
        reply = "vCont;c;C;s;S";
      } else if (starts_with(packet, "vCont;")) {
        // The first action is ours (there is one thread): c, C sig, s, S sig [:thread].
        std::string_view action = packet.substr(6);
        // Later actions are for other threads and are dropped: "vCont;s:1;c" steps.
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
        // Unlike 'k', vKill is answered before the core goes.
        link.send_packet("OK");
        resume = Resume::kKill;
        return true;
      } else if (starts_with(packet, "vFlash")) {
        reply = flash(packet, core);
      } else if (starts_with(packet, "vRun")) {
        // Run again from the start: the reply is the stop at the reset.
        resume = Resume::kReset;
        awaiting_stop_ = true;
        // Clearing both flags lets the halt at the reset reach gdb as a stop instead of running
        // on.
        free_running_ = run_after_reset_ = false;
        return true;
      }
      break;
    default: break;
  }
  link.send_packet(reply);  // empty: not supported
  return false;
}

}  // namespace thermosim::gdb
