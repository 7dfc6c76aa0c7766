#include "frontends/web/web_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "outputs/glass_picture.h"
#include "web_assets.h"
#include "frontends/web/web_ui.h"
#include "run/actions.h"

namespace thermosim {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a request may be (web_server.h). Each limit is checked as the bytes arrive.
constexpr std::size_t kMaxRequestLine = 8192;  // 414 beyond
constexpr std::size_t kMaxHeaderLine = 8192;   // without its line end; 431 beyond
constexpr std::size_t kMaxHeaderLines = 100;   // 431 beyond
constexpr std::size_t kMaxHead = 32768;        // request line, header lines, line ends and the empty line; 431 beyond
constexpr std::size_t kMaxPayload = 4096;      // a body declared longer is refused unread (413)
constexpr std::size_t kMaxControl = 1024;      // a control is a few dozen bytes
constexpr std::size_t kMaxCommand = 200;       // a board action's text
constexpr std::size_t kMaxClientName = 32;     // the page's name for itself
static_assert(kMaxRequestLine <= kMaxHead && kMaxHeaderLine <= kMaxHead);

// What time a connection may take, and how many there may be.
constexpr auto kRequestTime = 5s;    // a whole request, from its first byte; bytes do not extend it
constexpr auto kIdleTime = 2s;       // a kept connection waiting for its next request
constexpr auto kResponseTime = 10s;  // a response, plus a second per kResponseRate bytes
constexpr double kResponseRate = 1 << 20;
constexpr auto kStreamStall = 10s;            // an update of a stream that cannot leave for so long closes it
constexpr auto kKeepAliveEvery = 2s;          // a comment on a quiet stream finds a closed one
constexpr auto kDrainTime = 1s;               // after a refusal, what still comes is read and dropped so long ...
constexpr std::size_t kDrainBytes = 1 << 20;  // ... or so much, then the connection closes
constexpr std::size_t kMaxConnections = 256;  // besides the streams
constexpr int kAcceptsPerTurn = 64;
constexpr auto kAcceptPause = 100ms;  // out of file descriptors: accepting waits so long
constexpr auto kLongestWait = 1s;     // the loop looks at the clock at least this often

constexpr int kScreenScale = 4;  // the PNG of the screen, as --png-scale's default

// What every response carries: nothing may frame the page, load anything from elsewhere into it,
// or take a response for another type than it says.
constexpr std::string_view kSafetyHeaders =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cache-Control: no-store\r\n";

// Requests a second, with a burst: a page makes a few a second (a slider moved sends ten).
class RateLimit {
 public:
  RateLimit(double per_second, double burst) : rate_(per_second), burst_(burst), tokens_(burst) {}
  bool take() {
    const Clock::time_point now = Clock::now();
    tokens_ = std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
    last_ = now;
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }

 private:
  double rate_, burst_, tokens_;
  Clock::time_point last_ = Clock::now();
};

// ---- text ----

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A token character of a method or a header name (RFC 9110, 5.6.2).
bool token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), token_char); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX decoded (a % without two hex digits stays as it is); in a query, + is a space.
std::string decoded(std::string_view text, bool query) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += query && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// A whole number of decimal digits only, that fits.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// A media type is JSON when it is application/json, whatever its parameters say.
bool is_json(std::string_view content_type) {
  return same_letters(trimmed(content_type.substr(0, content_type.find(';'))), "application/json");
}

std::string host_with_port(const std::string& host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool is_wildcard(const std::string& host) { return host == "0.0.0.0" || host == "::"; }

// The family of an address literal (the options checked that it is one).
int address_family(const std::string& host) { return host.find(':') != std::string::npos ? AF_INET6 : AF_INET; }

// The literal of an address (an IPv4 address mapped into IPv6 as the IPv4 one); empty for another family.
std::string address_text(const sockaddr* address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) != nullptr ? text.data() : "";
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      return inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text.data(), text.size()) != nullptr ? text.data() : "";
    }
    return inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size()) != nullptr ? text.data() : "";
  }
  return "";
}

// ---- requests ----

struct Request {
  std::string method, path, query, version;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, values trimmed
  std::size_t content_length = 0;
  bool keep_alive = true;
  std::string body;

  const std::string* header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return &value;
    }
    return nullptr;
  }
  std::string header_value(std::string_view name) const {
    const std::string* value = header(name);
    return value != nullptr ? *value : std::string();
  }
  // The first query parameter of that name, decoded; empty when there is none.
  std::string param(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
      const std::size_t eq = pair.find('=');
      if (decoded(pair.substr(0, eq), true) == name) {
        return eq == std::string_view::npos ? std::string() : decoded(pair.substr(eq + 1), true);
      }
    }
    return {};
  }
};

// A refusal of a request, before or after its head is complete.
struct Refusal {
  int status;
  std::string why;
};

// Where the reading of a head stands, line by line as its bytes come.
struct HeadScan {
  std::size_t line_start = 0;  // of the line not yet ended
  std::size_t header_lines = 0;
  bool request_line = false;  // seen
  std::size_t end = 0;        // the head's length, once complete
};

// Looks at the bytes of `in` not yet looked at: the head complete (true), not yet (false), or
// refused as soon as a limit is passed.
std::optional<Refusal> scan_head(std::string_view in, HeadScan& scan, bool& complete) {
  complete = false;
  for (std::size_t nl; (nl = in.find('\n', scan.line_start)) != std::string_view::npos;) {
    std::size_t length = nl - scan.line_start;
    if (length > 0 && in[nl - 1] == '\r') --length;
    if (nl + 1 > kMaxHead) return Refusal{431, "the request's header lines are over 32 KiB"};
    if (!scan.request_line) {
      // Empty lines before a request line are passed over (RFC 9112, 2.2).
      if (length > kMaxRequestLine) return Refusal{414, "the request line is over 8 KiB"};
      scan.request_line = length > 0;
    } else if (length == 0) {
      scan.end = nl + 1;
      complete = true;
      return std::nullopt;
    } else if (length > kMaxHeaderLine) {
      return Refusal{431, "a header line is over 8 KiB"};
    } else if (++scan.header_lines > kMaxHeaderLines) {
      return Refusal{431, "the request has more than 100 header lines"};
    }
    scan.line_start = nl + 1;
  }
  const std::size_t pending = in.size() - scan.line_start;  // a line end may still be on its way
  if (!scan.request_line && pending > kMaxRequestLine + 1) return Refusal{414, "the request line is over 8 KiB"};
  if (scan.request_line && pending > kMaxHeaderLine + 1) return Refusal{431, "a header line is over 8 KiB"};
  if (in.size() > kMaxHead) return Refusal{431, "the request's header lines are over 32 KiB"};
  return std::nullopt;
}

// The head (complete, within the limits) as a request, or why it is none.
std::optional<Refusal> parse_head(std::string_view head, Request& req) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0, nl; (nl = head.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    std::string_view line = head.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (lines.empty() && line.empty()) continue;  // before the request line
    if (line.empty()) break;                      // the end of the head
    lines.push_back(line);
  }
  const std::string_view line = lines.front();
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return Refusal{400, "the request line is not METHOD PATH HTTP/1.1"};
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method)) return Refusal{400, "the request's method is not a name"};
  if (target.empty() || target.front() != '/' ||
      !std::all_of(target.begin(), target.end(), [](char c) { return c > ' ' && c < 0x7f; })) {
    return Refusal{400, "the request's target is not a path"};
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    if (version.rfind("HTTP/", 0) == 0) return Refusal{505, "this server speaks HTTP/1.1 and HTTP/1.0"};
    return Refusal{400, "the request line is not METHOD PATH HTTP/1.1"};
  }
  req.method = method;
  req.version = version;
  const std::size_t question = target.find('?');
  req.path = decoded(target.substr(0, question), false);
  req.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view header = lines[i];
    if (header.front() == ' ' || header.front() == '\t') {
      return Refusal{400, "a header line cannot continue the one before"};
    }
    const std::size_t colon = header.find(':');
    if (colon == std::string_view::npos || !is_token(header.substr(0, colon))) {
      return Refusal{400, "a header line is not NAME: VALUE"};
    }
    const std::string_view value = trimmed(header.substr(colon + 1));
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return (c >= 0 && c < ' ' && c != '\t') || c == 0x7f; })) {
      return Refusal{400, "a header value holds a control character"};
    }
    req.headers.emplace_back(lowered(header.substr(0, colon)), value);
  }

  std::size_t hosts = 0;
  std::optional<std::uint64_t> length;
  std::string connection;
  for (const auto& [name, value] : req.headers) {
    if (name == "host") ++hosts;
    if (name == "transfer-encoding") return Refusal{411, "a body is sent with a Content-Length"};
    if (name == "content-length") {
      const std::optional<std::uint64_t> n = decimal(value);
      if (!n || (length && *length != *n)) return Refusal{400, "Content-Length: expected one length in digits"};
      length = n;
    }
    if (name == "connection") connection += "," + lowered(value);
  }
  if (hosts > 1) return Refusal{400, "the request names more than one Host"};
  req.content_length = length.value_or(0);
  bool close = false, keep = false;
  for (std::size_t start = 0; start < connection.size();) {
    const std::size_t comma = std::min(connection.find(',', start), connection.size());
    const std::string_view option = trimmed(std::string_view(connection).substr(start, comma - start));
    close = close || option == "close";
    keep = keep || option == "keep-alive";
    start = comma + 1;
  }
  req.keep_alive = !close && (req.version == "HTTP/1.1" || keep);
  return std::nullopt;
}

// The part of a body of `size` bytes that a Range header asks for.
enum class RangeAsked : std::uint8_t { kWhole, kPart, kOutside };
RangeAsked range_of(std::string_view value, std::size_t size, std::size_t& first, std::size_t& last) {
  value = trimmed(value);
  const std::size_t eq = value.find('=');
  // Another unit, or several parts, are answered with the whole (RFC 9110, 14.2 lets a server).
  if (eq == std::string_view::npos || !same_letters(trimmed(value.substr(0, eq)), "bytes")) return RangeAsked::kWhole;
  const std::string_view bounds = trimmed(value.substr(eq + 1));
  if (bounds.find(',') != std::string_view::npos) return RangeAsked::kWhole;
  const std::size_t dash = bounds.find('-');
  if (dash == std::string_view::npos) return RangeAsked::kOutside;
  const std::string_view from = trimmed(bounds.substr(0, dash));
  const std::string_view to = trimmed(bounds.substr(dash + 1));
  if (from.empty()) {  // the last N bytes
    const std::optional<std::uint64_t> n = decimal(to);
    if (!n || *n == 0 || size == 0) return RangeAsked::kOutside;
    first = size - static_cast<std::size_t>(std::min<std::uint64_t>(*n, size));
    last = size - 1;
    return RangeAsked::kPart;
  }
  const std::optional<std::uint64_t> a = decimal(from);
  const std::optional<std::uint64_t> b = to.empty() ? std::optional<std::uint64_t>(size) : decimal(to);
  if (!a || !b || *b < *a || *a >= size) return RangeAsked::kOutside;
  first = static_cast<std::size_t>(*a);
  last = static_cast<std::size_t>(std::min<std::uint64_t>(*b, size - 1));
  return RangeAsked::kPart;
}

// ---- responses ----

// A response's bytes: pieces in order, and what keeps those that are not the program's own alive.
struct Body {
  std::vector<std::string_view> pieces;
  std::vector<std::shared_ptr<const void>> owners;
  std::size_t size = 0;

  void add(std::string_view piece) {
    if (piece.empty()) return;
    pieces.push_back(piece);
    size += piece.size();
  }
  void add(std::shared_ptr<const std::string> owned) {
    add(std::string_view(*owned));
    owners.push_back(std::move(owned));
  }
  // Bytes [first, first + count) of it.
  Body part(std::size_t first, std::size_t count) const {
    Body out;
    out.owners = owners;
    std::size_t at = 0;
    for (const std::string_view piece : pieces) {
      const std::size_t from = std::max(first, at);
      const std::size_t to = std::min(first + count, at + piece.size());
      if (from < to) out.add(piece.substr(from - at, to - from));
      at += piece.size();
    }
    return out;
  }
};

struct Response {
  int status = 200;
  std::string type;                                          // Content-Type
  std::vector<std::pair<std::string, std::string>> headers;  // besides the safety headers and the framing
  Body body;
  bool close = false;   // the connection closes after it
  bool ranges = false;  // a Range may ask for part of the body
  bool stream = false;  // the event stream: a body without a length, for as long as the connection lasts
  std::string client;   // with `stream`: the page's name
};

const char* reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Internal Server Error";
  }
}

Response json_response(int status, const nlohmann::json& j) {
  Response res;
  res.status = status;
  res.type = "application/json";
  // Text from a request (a host name, a kind of control) may be any bytes: replaced, not thrown on.
  res.body.add(std::make_shared<const std::string>(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  return res;
}

// A refusal: what is wrong, and the connection closes.
Response refused(int status, const std::string& why) {
  Response res = json_response(status, nlohmann::json{{"error", why}});
  res.close = true;
  return res;
}

// A stream's text as the response frames it: in chunks (HTTP/1.1), or as it is up to the close.
std::string framed(std::string text, bool chunked) {
  if (!chunked || text.empty()) return text;
  std::array<char, 20> size{};
  std::snprintf(size.data(), size.size(), "%zx\r\n", text.size());
  return size.data() + std::move(text) + "\r\n";
}

// The status line and the headers. A stream is chunked for HTTP/1.1, so that the client keeps
// the connection as its own, and ends with the connection for HTTP/1.0.
std::string head_of(const Response& res, const Request* req, bool close) {
  const bool chunked = res.stream && req != nullptr && req->version == "HTTP/1.1";
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
  out += kSafetyHeaders;
  for (const auto& [name, value] : res.headers) out.append(name).append(": ").append(value).append("\r\n");
  if (!res.type.empty()) out += "Content-Type: " + res.type + "\r\n";
  if (chunked) {
    out += "Transfer-Encoding: chunked\r\n";
    close = false;  // the stream's end is its last chunk, and then the connection closes
  } else if (!res.stream) {
    out += "Content-Length: " + std::to_string(res.body.size) + "\r\n";
  }
  if (close) {
    out += "Connection: close\r\n";
  } else if (req != nullptr && req->version == "HTTP/1.0") {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  return out;
}

bool valid_client(const std::string& name) {
  return !name.empty() && name.size() <= kMaxClientName && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// A control request's body as a control, or why it is none.
std::optional<web::Control> parse_control(const std::string& body, std::string& why) {
  const nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    why = "the body is not a JSON object";
    return std::nullopt;
  }
  web::Control control;
  if (const auto client = j.find("client"); client != j.end()) {
    if (!client->is_string() || !valid_client(client->get<std::string>())) {
      why = "client: expected a name of 1 to 32 letters, digits, '-' or '_'";
      return std::nullopt;
    }
    control.client = client->get<std::string>();
  }
  const auto what = j.find("do");
  if (what == j.end() || !what->is_string()) {
    why = "do: expected hold, release, action, speed, pause, run or step";
    return std::nullopt;
  }
  const std::string kind = what->get<std::string>();
  using Kind = web::Control::Kind;
  if (kind == "hold" || kind == "release") {
    const auto button = j.find("button");
    if (button == j.end() || !button->is_number_integer() || button->get<long long>() < 1 ||
        button->get<long long>() > kButtonCount) {
      why = "button: expected 1 to 5";
      return std::nullopt;
    }
    control.kind = kind == "hold" ? Kind::kHold : Kind::kRelease;
    control.button = button->get<int>();
  } else if (kind == "action") {
    const auto command = j.find("command");
    if (command == j.end() || !command->is_string() || command->get<std::string>().empty() ||
        command->get<std::string>().size() > kMaxCommand) {
      why = "command: expected a board action of a scenario line (such as 'display-nack 2s'), at most 200 bytes";
      return std::nullopt;
    }
    const std::string text = command->get<std::string>();
    if (text.find_first_of("\r\n") != std::string::npos) {
      why = "command: one action, without line ends";
      return std::nullopt;
    }
    // The scenario language says what an action is and checks its values.
    ParseResult parsed = parse_scenario("at 0 " + text + "\n", "page");
    if (!parsed.ok()) {
      why = "command: " + parsed.errors.front().message;
      return std::nullopt;
    }
    if (parsed.scenario.actions.size() != 1 || parsed.scenario.end) {
      why = "command: expected one board action";
      return std::nullopt;
    }
    Action& action = parsed.scenario.actions.front();
    if (std::holds_alternative<Expect>(action.command) || std::holds_alternative<Snapshot>(action.command)) {
      why = "command: expect and snapshot belong in a scenario file";
      return std::nullopt;
    }
    action.line = 0;
    action.source = by_hand(text, Origin::kPage);
    control.kind = Kind::kAction;
    control.action = std::move(action);
  } else if (kind == "speed") {
    const auto speed = j.find("speed");
    const std::string value = speed != j.end() && speed->is_string() ? speed->get<std::string>() : "";
    if (value == "1x") {
      control.speed = web::Speed::kRealTime;
    } else if (value == "10x") {
      control.speed = web::Speed::kTenTimes;
    } else if (value == "max") {
      control.speed = web::Speed::kFastest;
    } else {
      why = "speed: expected 1x, 10x or max";
      return std::nullopt;
    }
    control.kind = Kind::kSpeed;
  } else if (kind == "pause") {
    control.kind = Kind::kPause;
  } else if (kind == "run") {
    control.kind = Kind::kRun;
  } else if (kind == "step") {
    control.kind = Kind::kStep;
  } else {
    why = "do: expected hold, release, action, speed, pause, run or step, found '" + kind.substr(0, 40) + "'";
    return std::nullopt;
  }
  return control;
}

// A file descriptor of the server's own, closed with it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What a connection sends: a head (or a stream's text) and a body, each from where it stands.
struct Outgoing {
  std::string text;
  std::size_t text_sent = 0;
  Body body;
  std::size_t piece = 0, piece_sent = 0;

  bool done() const { return text_sent == text.size() && piece == body.pieces.size(); }
  void start(std::string head, Body rest) {
    text = std::move(head);
    text_sent = 0;
    body = std::move(rest);
    piece = piece_sent = 0;
  }
  // What is left, in at most parts.size() buffers: how many.
  std::size_t gather(std::array<iovec, 16>& parts) {
    std::size_t count = 0;
    if (text_sent < text.size()) parts[count++] = {text.data() + text_sent, text.size() - text_sent};
    for (std::size_t p = piece, offset = piece_sent; p < body.pieces.size() && count < parts.size(); ++p, offset = 0) {
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): sendmsg only reads what it is given
      parts[count++] = {const_cast<char*>(body.pieces[p].data() + offset), body.pieces[p].size() - offset};
    }
    return count;
  }
  void sent(std::size_t n) {
    const std::size_t of_text = std::min(n, text.size() - text_sent);
    text_sent += of_text;
    n -= of_text;
    while (n > 0) {
      const std::size_t of_piece = std::min(n, body.pieces[piece].size() - piece_sent);
      piece_sent += of_piece;
      n -= of_piece;
      if (piece_sent == body.pieces[piece].size()) {
        ++piece;
        piece_sent = 0;
      }
    }
  }
};

}  // namespace

// A client's connection, from its opening to its close.
struct Connection {
  enum class State : std::uint8_t {
    kIdle,       // kept, waiting for the first byte of a request
    kHead,       // reading a request's head
    kBody,       // reading its body
    kWriting,    // sending a response
    kStreaming,  // the event stream
    kDraining,   // refused: what the client still sends is read and dropped, then it closes
    kClosed,
  };
  int fd = -1;
  State state = State::kHead;
  Clock::time_point since;     // when what it waits for began: the one that has waited longest goes first
  Clock::time_point deadline;  // when it closes unless it moves on (a stream: only while an update waits)
  std::string local;           // the address it came to

  // What it sent that is not yet used (at most kMaxHead + kMaxPayload bytes), how far the head
  // has been looked at, and the head read while its body comes.
  std::string in;
  HeadScan scan;
  Request request;
  std::size_t drained = 0;

  Outgoing out;
  bool close_after = false;  // once the response has left
  bool drain_after = false;  // ... and the client may still be sending what was refused

  struct Stream {
    std::string client;  // the page's name
    bool chunked = false;
    web::Cursor cursor;
    Clock::time_point last_write;
  } stream;

  bool is_stream() const { return state == State::kStreaming; }
  bool waits_for_time() const { return !is_stream() || !out.done(); }
};

struct WebServer::Impl {
  Impl(web::Session& s, const ServeOptions& options);
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  web::Session& session;
  bool any_host;
  std::set<std::string> hosts;  // the Host headers of this server
  std::uint16_t port = 0;
  Descriptor wake;  // an eventfd: the board published, or the server stops
  Descriptor listener;
  std::atomic<bool> stopping{false};
  std::thread thread;
  RateLimit requests{200.0, 400.0};
  RateLimit controls{40.0, 80.0};
  std::vector<std::unique_ptr<Connection>> connections;
  Clock::time_point accept_again;  // out of file descriptors: accepting waits until then

  void listen_on(const ServeOptions& options);
  void run();

  // The connections, as the loop finds them ready or late.
  void accept_new(Clock::time_point now);
  void make_room();
  void read_input(Connection& c, Clock::time_point now);
  void advance(Connection& c, Clock::time_point now);
  void answer(Connection& c, Response res, bool has_request, Clock::time_point now);
  void send_output(Connection& c, Clock::time_point now);
  void fill_stream(Connection& c, Clock::time_point now);
  void on_deadline(Connection& c, Clock::time_point now);
  void close(Connection& c);

  // The requests: what is refused, and the answers.
  bool serves_host(const std::string& host, const Connection& c) const;
  std::optional<Response> admit(const Request& req, const Connection& c);
  Response respond(const Request& req);
  Response events(const Request& req, bool head);
  Response trace() const;
  Response screen_png() const;
  Response post(const Request& req);
};

WebServer::Impl::Impl(web::Session& s, const ServeOptions& options)
    : session(s),
      any_host(is_wildcard(options.host)),
      wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      listener(socket(address_family(options.host), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  if (wake.get() < 0) throw std::runtime_error(std::string("cannot make an event (") + std::strerror(errno) + ")");
  listen_on(options);
}

WebServer::Impl::~Impl() {
  for (const auto& c : connections) close(*c);
}

void WebServer::Impl::listen_on(const ServeOptions& options) {
  const auto fail = [&](int error) {
    throw std::runtime_error("cannot listen on " + host_with_port(options.host, options.port) +
                             (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string()));
  };
  if (listener.get() < 0) fail(errno);
  addrinfo hints{};
  hints.ai_family = address_family(options.host);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(options.host.c_str(), std::to_string(options.port).c_str(), &hints, &found) != 0 ||
      found == nullptr) {
    fail(0);
  }
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);
  const int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a restart finds its port free
  if (bind(listener.get(), found->ai_addr, found->ai_addrlen) != 0 || ::listen(listener.get(), SOMAXCONN) != 0) {
    fail(errno);
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) fail(errno);
  port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                           : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);

  std::vector<std::string> names{"127.0.0.1", "localhost"};
  if (any_host) {
    // Every address: this machine's own, as they are when it starts (and the one each connection
    // came to, in serves_host). No name but localhost is this machine's.
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0) {
      for (const ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        if (std::string text = address_text(i->ifa_addr); !text.empty()) names.push_back(std::move(text));
      }
      freeifaddrs(interfaces);
    }
  } else {
    names.push_back(options.host);
  }
  for (const std::string& name : names) {
    hosts.insert(host_with_port(name, port));
    if (port == 80) hosts.insert(name.find(':') != std::string::npos ? "[" + name + "]" : name);
  }
}

bool WebServer::Impl::serves_host(const std::string& host, const Connection& c) const {
  if (hosts.count(host) != 0) return true;
  if (!any_host || c.local.empty()) return false;
  const std::string local = host_with_port(c.local, port);
  return host == local || (port == 80 && host == local.substr(0, local.rfind(':')));
}

// Every request passes here as soon as its head is read; what it refuses is not read further
// (its body included).
std::optional<Response> WebServer::Impl::admit(const Request& req, const Connection& c) {
  if (!requests.take()) {
    Response res = refused(429, "too many requests");
    res.headers.emplace_back("Retry-After", "1");
    return res;
  }
  const std::string host = req.header_value("host");
  if (!serves_host(host, c)) return refused(421, "this server does not serve the host '" + host.substr(0, 80) + "'");
  const std::string* origin = req.header("origin");
  if (origin != nullptr && *origin != "http://" + host) {
    return refused(403, "requests from another site's page are refused");
  }
  if (req.method == "POST") {
    if (req.path != "/control") return refused(404, "no such control");
    // A browser names the origin of every POST; a request without one is not the page's.
    if (origin == nullptr) return refused(403, "a control needs the page's own Origin");
    if (!controls.take()) {
      Response res = refused(429, "too many controls");
      res.headers.emplace_back("Retry-After", "1");
      return res;
    }
    return std::nullopt;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    Response res = refused(405, "method not allowed");
    res.headers.emplace_back("Allow", "GET, HEAD, POST");
    return res;
  }
  return std::nullopt;
}

Response WebServer::Impl::respond(const Request& req) {
  if (req.method == "POST") return post(req);
  if (req.path == "/events") return events(req, req.method == "HEAD");
  if (req.path == "/trace.jsonl") return trace();
  if (req.path == "/screen.png") return screen_png();
  // The page's own files, by their exact names; nothing else exists.
  for (const web_assets::Asset& asset : web_assets::kAssets) {
    if (asset.path == req.path) {
      Response res;
      res.type = std::string(asset.type) + "; charset=utf-8";  // every file of the page is text
      res.body.add(std::string_view(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()));
      res.ranges = true;
      return res;
    }
  }
  return refused(404, "not found");
}

Response WebServer::Impl::events(const Request& req, bool head) {
  const std::string client = req.param("client");
  if (!client.empty() && !valid_client(client)) return refused(400, "client: expected a name of 1 to 32 letters");
  Response res;
  res.type = "text/event-stream";
  res.headers.emplace_back("X-Accel-Buffering", "no");
  res.stream = true;
  res.close = true;
  if (head) return res;
  if (!session.open_stream()) return refused(503, "too many pages are open");
  res.client = client;
  return res;
}

Response WebServer::Impl::trace() const {
  Response res;
  res.type = "application/x-ndjson";
  res.headers.emplace_back("Content-Disposition", "attachment; filename=\"thermometer-trace.jsonl\"");
  for (std::shared_ptr<const std::string>& chunk : session.trace()) res.body.add(std::move(chunk));
  res.ranges = true;
  return res;
}

Response WebServer::Impl::screen_png() const {
  const sim::Ssd1306::Glass glass = session.glass().value_or(sim::Ssd1306::Glass{});
  std::string error;
  const std::vector<std::uint8_t> png = glass_png(glass, kScreenScale, error);
  if (png.empty()) return refused(500, error);
  Response res;
  res.type = "image/png";
  res.headers.emplace_back("Content-Disposition", "attachment; filename=\"thermometer-screen.png\"");
  res.body.add(std::make_shared<const std::string>(png.begin(), png.end()));
  res.ranges = true;
  return res;
}

Response WebServer::Impl::post(const Request& req) {
  if (!is_json(req.header_value("content-type"))) return refused(415, "a control is sent as application/json");
  if (req.body.size() > kMaxControl) return refused(413, "a control is at most 1024 bytes");
  std::string why;
  std::optional<web::Control> control = parse_control(req.body, why);
  if (!control) return refused(400, why);
  if (!session.post(std::move(*control), why)) return refused(409, why);
  return json_response(200, nlohmann::json{{"ok", true}});
}

void WebServer::Impl::close(Connection& c) {
  if (c.state == Connection::State::kClosed) return;
  if (c.is_stream()) session.close_stream(c.stream.client);
  ::close(c.fd);
  c.state = Connection::State::kClosed;
  c.in = {};
  c.out = {};
}

// A new connection beyond kMaxConnections closes the one that has waited longest for a request
// (with none such, the one that has waited longest for its response to leave); never a stream.
void WebServer::Impl::make_room() {
  Connection* oldest = nullptr;
  std::size_t open = 0;
  const auto reading = [](const Connection* c) { return c->state != Connection::State::kWriting; };
  for (const auto& c : connections) {
    if (c->state == Connection::State::kClosed || c->is_stream()) continue;
    ++open;
    if (oldest == nullptr || (reading(c.get()) && !reading(oldest)) ||
        (reading(c.get()) == reading(oldest) && c->since < oldest->since)) {
      oldest = c.get();
    }
  }
  if (open >= kMaxConnections && oldest != nullptr) close(*oldest);
}

void WebServer::Impl::accept_new(Clock::time_point now) {
  for (int i = 0; i < kAcceptsPerTurn; ++i) {
    const int fd = accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) accept_again = now + kAcceptPause;
      return;  // nothing more waiting (or one that went away before it was taken)
    }
    make_room();
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // small writes go out at once
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->since = now;
    c->deadline = now + kRequestTime;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
      c->local = address_text(reinterpret_cast<const sockaddr*>(&local));
    }
    connections.push_back(std::move(c));
  }
}

// Reads what has arrived, as far as the state needs: never more input than the limits keep.
void WebServer::Impl::read_input(Connection& c, Clock::time_point now) {
  using State = Connection::State;
  std::array<char, 16384> buffer{};
  while (true) {
    std::size_t want = buffer.size();
    switch (c.state) {
      case State::kIdle:
      case State::kHead: want = std::min(want, kMaxHead + 1 - std::min(c.in.size(), kMaxHead)); break;
      case State::kBody: {
        const std::size_t whole = c.scan.end + c.request.content_length;
        want = std::min(want, whole - std::min(c.in.size(), whole));
        break;
      }
      case State::kDraining: want = std::min(want, kDrainBytes - std::min(c.drained, kDrainBytes)); break;
      case State::kStreaming: break;  // a page sends nothing on its stream: dropped
      case State::kWriting:
      case State::kClosed: return;
    }
    if (want == 0) return close(c);  // drained as much as it may be
    const ssize_t n = recv(c.fd, buffer.data(), want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return close(c);  // the client has gone, or ended before its request was whole
    const auto got = static_cast<std::size_t>(n);
    if (c.state == State::kDraining) {
      c.drained += got;
      continue;
    }
    if (c.state == State::kStreaming) return;  // one read a turn, whatever it sends
    if (c.state == State::kIdle) {
      // The next request's first byte: its time starts now.
      c.state = State::kHead;
      c.since = now;
      c.deadline = now + kRequestTime;
    }
    c.in.append(buffer.data(), got);
    advance(c, now);
  }
}

// Goes on with the input read: a head, a body, a request to answer (and the next one after it).
void WebServer::Impl::advance(Connection& c, Clock::time_point now) {
  using State = Connection::State;
  while (true) {
    if (c.state == State::kHead) {
      bool complete = false;
      if (std::optional<Refusal> refusal = scan_head(c.in, c.scan, complete)) {
        c.drain_after = true;
        return answer(c, refused(refusal->status, refusal->why), false, now);
      }
      if (!complete) return;
      c.request = Request{};
      if (std::optional<Refusal> refusal = parse_head(std::string_view(c.in).substr(0, c.scan.end), c.request)) {
        c.drain_after = true;
        return answer(c, refused(refusal->status, refusal->why), false, now);
      }
      if (std::optional<Response> refusal = admit(c.request, c)) {
        c.drain_after = c.request.content_length > 0;
        return answer(c, std::move(*refusal), true, now);
      }
      if (c.request.content_length > kMaxPayload) {
        c.drain_after = true;
        return answer(c, refused(413, "a body is at most 4096 bytes"), true, now);
      }
      c.state = State::kBody;
      if (const std::string* expect = c.request.header("expect")) {
        if (!same_letters(*expect, "100-continue")) {
          c.drain_after = c.request.content_length > 0;
          return answer(c, refused(417, "the only expectation met is 100-continue"), true, now);
        }
        if (c.in.size() < c.scan.end + c.request.content_length) {
          // It fits: nothing is sent on a connection while a request is read.
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          (void)!send(c.fd, kContinue.data(), kContinue.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
      }
    }
    if (c.state != State::kBody) return;
    const std::size_t whole = c.scan.end + c.request.content_length;
    if (c.in.size() < whole) return;
    c.request.body = c.in.substr(c.scan.end, c.request.content_length);
    c.in.erase(0, whole);
    Response res;
    try {
      res = respond(c.request);
    } catch (const std::exception&) {
      res = refused(500, "the request could not be served");
    }
    answer(c, std::move(res), true, now);
    if (c.state != State::kHead) return;  // the response has not left whole yet, or it closed
  }
}

// Starts the response to c.request (to a request not read, without `has_request`) and sends
// what the socket takes.
void WebServer::Impl::answer(Connection& c, Response res, bool has_request, Clock::time_point now) {
  const Request* req = has_request ? &c.request : nullptr;
  if (req != nullptr && res.ranges && res.status == 200) {
    res.headers.emplace_back("Accept-Ranges", "bytes");
    if (const std::string* range = req->header("range")) {
      std::size_t first = 0, last = 0;
      const std::size_t size = res.body.size;
      switch (range_of(*range, size, first, last)) {
        case RangeAsked::kWhole: break;
        case RangeAsked::kPart:
          res.status = 206;
          res.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                        "/" + std::to_string(size));
          res.body = res.body.part(first, last - first + 1);
          break;
        case RangeAsked::kOutside:
          res = refused(416, "the range asked for is not within the " + std::to_string(size) + " bytes there are");
          res.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
          break;
      }
    }
  }
  c.close_after = res.close || req == nullptr || !req->keep_alive;
  std::string head = head_of(res, req, c.close_after);
  const bool head_only = req != nullptr && req->method == "HEAD";
  if (res.stream && !head_only) {
    c.state = Connection::State::kStreaming;
    c.stream.client = res.client;
    c.stream.chunked = req->version == "HTTP/1.1";
    c.stream.last_write = now;
    c.deadline = now + kStreamStall;
    c.out.start(head + framed("retry: 1000\n\n" + session.update(c.stream.cursor), c.stream.chunked), {});
    return send_output(c, now);
  }
  c.out.start(std::move(head), head_only ? Body{} : std::move(res.body));
  c.state = Connection::State::kWriting;
  c.deadline = now + kResponseTime +
               std::chrono::duration_cast<Clock::duration>(
                   std::chrono::duration<double>(static_cast<double>(c.out.body.size) / kResponseRate));
  send_output(c, now);
}

// Sends what the socket takes now. A response that has left whole ends the connection or keeps
// it for the next request (with the caller to go on when that came with this one).
void WebServer::Impl::send_output(Connection& c, Clock::time_point now) {
  while (!c.out.done()) {
    std::array<iovec, 16> parts{};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = c.out.gather(parts);
    const ssize_t n = sendmsg(c.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) return close(c);
    c.out.sent(static_cast<std::size_t>(n));
  }
  if (c.is_stream()) return;
  c.out = {};
  if (c.close_after) {
    if (!c.drain_after) return close(c);
    // What the client is still sending is read and dropped a while, so that closing does not
    // reset the connection under the refusal before the client has read it.
    shutdown(c.fd, SHUT_WR);
    c.state = Connection::State::kDraining;
    c.deadline = now + kDrainTime;
    return;
  }
  c.scan = HeadScan{};
  c.since = now;
  if (c.in.empty()) {
    c.state = Connection::State::kIdle;
    c.deadline = now + kIdleTime;
  } else {
    c.state = Connection::State::kHead;  // the next request came with this one
    c.deadline = now + kRequestTime;
  }
}

// A stream sends the newest of the board once what it sent before has left: a stream that lags
// misses updates rather than queueing them.
void WebServer::Impl::fill_stream(Connection& c, Clock::time_point now) {
  if (c.out.done()) {
    std::string update = session.update(c.stream.cursor);
    if (update.empty() && now - c.stream.last_write < kKeepAliveEvery) return;
    c.out.start(framed(update.empty() ? std::string(": still here\n\n") : std::move(update), c.stream.chunked), {});
    c.stream.last_write = now;
    c.deadline = now + kStreamStall;
  }
  send_output(c, now);
}

void WebServer::Impl::on_deadline(Connection& c, Clock::time_point now) {
  using State = Connection::State;
  if ((c.state == State::kHead && !c.in.empty()) || c.state == State::kBody) {
    c.drain_after = false;
    c.in.clear();
    return answer(c, refused(408, "a request has 5 s to arrive"), false, now);
  }
  close(c);  // nothing asked for in time, a response or an update not taken, a refusal drained long enough
}

void WebServer::Impl::run() {
  using State = Connection::State;
  std::vector<pollfd> polled;
  while (!stopping.load()) {
    const Clock::time_point before = Clock::now();
    // The streams first: what the board published since.
    const bool ended = session.closed();
    for (const auto& c : connections) {
      if (!c->is_stream()) continue;
      if (!ended) {
        fill_stream(*c, before);
        continue;
      }
      if (c->stream.chunked && c->out.done()) {  // the last chunk, when it fits: the stream ended, not broken
        static constexpr std::string_view kLast = "0\r\n\r\n";
        (void)!send(c->fd, kLast.data(), kLast.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      }
      close(*c);
    }
    std::erase_if(connections, [](const auto& c) { return c->state == State::kClosed; });

    Clock::time_point next = before + kLongestWait;
    polled.clear();
    polled.push_back({wake.get(), POLLIN, 0});
    const bool accepting = before >= accept_again;
    polled.push_back({accepting ? listener.get() : -1, POLLIN, 0});
    if (!accepting) next = std::min(next, accept_again);
    for (const auto& c : connections) {
      short events = POLLIN;
      if (c->state == State::kWriting) events = POLLOUT;
      if (c->is_stream() && !c->out.done()) events = POLLIN | POLLOUT;
      if (c->is_stream() && c->out.done()) next = std::min(next, c->stream.last_write + kKeepAliveEvery);
      if (c->waits_for_time()) next = std::min(next, c->deadline);
      polled.push_back({c->fd, events, 0});
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next - before, Clock::duration::zero()));
    if (poll(polled.data(), polled.size(), static_cast<int>(wait.count())) < 0 && errno != EINTR) break;

    const Clock::time_point now = Clock::now();
    if ((polled[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!read(wake.get(), &count, sizeof count);
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = *connections[i];
      const short got = polled[i + 2].revents;
      if (got == 0 || c.state == State::kClosed) continue;
      if ((got & POLLOUT) != 0 || ((got & (POLLERR | POLLHUP)) != 0 && c.state == State::kWriting)) {
        send_output(c, now);  // a connection gone fails here
        if (c.state == State::kHead) advance(c, now);
      }
      if ((got & (POLLIN | POLLHUP | POLLERR)) != 0) read_input(c, now);
    }
    if ((polled[1].revents & POLLIN) != 0) accept_new(now);
    for (const auto& c : connections) {
      if (c->state != State::kClosed && c->waits_for_time() && now >= c->deadline) on_deadline(*c, now);
    }
  }
}

WebServer::WebServer(web::Session& session, const ServeOptions& options)
    : impl_(std::make_unique<Impl>(session, options)), port_(impl_->port) {
  impl_->thread = std::thread([this] { impl_->run(); });
  session.on_change([fd = impl_->wake.get()] {
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
  });
}

WebServer::~WebServer() {
  impl_->session.on_change(nullptr);
  impl_->stopping.store(true);
  const std::uint64_t one = 1;
  (void)!write(impl_->wake.get(), &one, sizeof one);
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace thermosim
