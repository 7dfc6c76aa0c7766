/*
 * Turns HTTP requests into calls on a web::Session, and the session's state into responses. The
 * constructor configures the httplib server, binds the address, records the accepted Host values
 * and only then starts the listening thread. A request passes admit(), which answers refusals
 * itself, and goes on to get() or post(); a POST body must become a web::Control in parse_control
 * before the session sees it. Handlers run on several pool threads at once: the rate limiters they
 * share lock themselves, and the host set is only read once listening has begun.
 */
#include "web_server.h"

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "glass_picture.h"
#include "web_assets.h"
#include "web_ui.h"

namespace thermosim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPayload = 4096;   // a body longer than this is refused unread (413)
// A body of 1025 to 4096 bytes passes httplib's limit and is refused in post() instead.
constexpr std::size_t kMaxControl = 1024;   // a control is a few dozen bytes
constexpr std::size_t kMaxCommand = 200;    // a board action's text
constexpr std::size_t kMaxClientName = 32;  // the page's name for itself
constexpr std::size_t kThreads = 16;        // streams (at most Session::kMaxStreams) and requests
constexpr int kScreenScale = 4;             // the PNG of the screen, as --png-scale's default
// The timeout of one wait for news. With nothing to send, a stream goes round about eight times
// before its two-second keep-alive is due.
constexpr auto kStreamWait = std::chrono::milliseconds(250);
constexpr auto kKeepAliveEvery = std::chrono::seconds(2);  // a comment on a quiet stream finds a closed one
// An open stream occupies its pool thread until it ends, so with as many streams as threads no
// control or page request would be served.
static_assert(web::Session::kMaxStreams < kThreads, "requests need threads besides the streams");

// What every response carries: nothing may frame the page, load anything from elsewhere into it,
// or take a response for another type than it says.
const httplib::Headers kSafetyHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
     "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cache-Control", "no-store"},
};

// Requests a second, with a burst: a page makes a few a second (a slider moved sends ten).
class RateLimit {
 public:
  // The bucket starts full, so a page's first load can use the whole burst at once.
  RateLimit(double per_second, double burst) : rate_(per_second), burst_(burst), tokens_(burst) {}
  bool take() {
    const std::lock_guard lock(mutex_);
    // Read under the lock: a time taken before it could be older than last_ and would subtract
    // tokens.
    const Clock::time_point now = Clock::now();
    // Credits the time since the last call, fractions included, up to the burst. At 40 a second,
    // an empty bucket holds 2 tokens after 50 ms.
    tokens_ = std::min(burst_, tokens_ + rate_ * std::chrono::duration<double>(now - last_).count());
    // Moves on even when the call is then refused, since the time up to now is already credited
    // and must not count twice.
    last_ = now;
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }

 private:
  std::mutex mutex_;
  double rate_, burst_, tokens_;
  Clock::time_point last_ = Clock::now();
};

// Listening on every interface leaves no single address to compare a Host header with, so admit()
// skips that comparison for these.
bool is_wildcard(const std::string& host) { return host == "0.0.0.0" || host == "::"; }

std::string host_with_port(const std::string& host, std::uint16_t port) {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Asks for the connection to be closed because admit() refuses before the body is read, and unread
// bytes must not be taken for a next request. Building the body as JSON escapes quotes that `why`
// may have taken from the request.
void refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_header("Connection", "close");
  res.set_content(nlohmann::json{{"error", why}}.dump(), "application/json");
}

// An empty name is not valid. events() lets a missing one through before asking here, while a
// "client" present but empty in a control is refused.
bool valid_client(const std::string& name) {
  return !name.empty() && name.size() <= kMaxClientName && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
  });
}

// A control request's body as a control, or why it is none.
std::optional<web::Control> parse_control(const std::string& body, std::string& why) {
  // The last argument turns exceptions off: malformed JSON comes back as a discarded value and
  // gets a 400 with a reason, not the exception handler's 500.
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
    // The type is tested first because get() throws on a mismatch. The range is tested as long
    // long because narrowing first could turn 4294967297 into 1. A 1.0 is not an integer here and
    // is refused.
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
    // The text becomes one line of a scenario below; a line end in it would start a second line
    // with a command of its own.
    if (text.find_first_of("\r\n") != std::string::npos) {
      why = "command: one action, without line ends";
      return std::nullopt;
    }
    // The scenario language says what an action is and checks its values.
    ParseResult parsed = parse_scenario("at 0 " + text + "\n", "page");
    // Only the message is passed on: the parser's column would count the "at 0 " put in front,
    // which the page never sent.
    if (!parsed.ok()) {
      why = "command: " + parsed.errors.front().message;
      return std::nullopt;
    }
    // Must come before front(), which needs at least one action.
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
    action.source = text + " (page)";
    control.kind = Kind::kAction;
    control.action = std::move(action);
  } else if (kind == "speed") {
    const auto speed = j.find("speed");
    // A missing or non-string speed ends in the same refusal as an unknown one.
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

}  // namespace

// Holds all that needs httplib, so that web_server.h does not include it. The session is only
// referenced and must outlive the server, whose handlers use it until the destructor has joined
// the thread.
struct WebServer::Impl {
  Impl(web::Session& s, const ServeOptions& options) : session(s), any_host(is_wildcard(options.host)) {}

  web::Session& session;
  httplib::Server server;
  std::thread thread;
  bool any_host;
  std::set<std::string> hosts;  // the Host headers of this server
  // One bucket for all clients together: 400 requests at once, then 200 a second. A control takes
  // a token here and another from `controls`.
  RateLimit requests{200.0, 400.0};
  RateLimit controls{40.0, 80.0};

  httplib::Server::HandlerResponse admit(const httplib::Request& req, httplib::Response& res);
  void get(const httplib::Request& req, httplib::Response& res);
  void post(const httplib::Request& req, httplib::Response& res);
  void events(const httplib::Request& req, httplib::Response& res);
  void trace(httplib::Response& res) const;
  void screen_png(httplib::Response& res) const;
};

// Every request passes here first; what it refuses is not read further (its body included).
httplib::Server::HandlerResponse WebServer::Impl::admit(const httplib::Request& req, httplib::Response& res) {
  using R = httplib::Server::HandlerResponse;
  // Checked first, so that requests refused further down use up tokens too.
  if (!requests.take()) {
    res.set_header("Retry-After", "1");
    refuse(res, 429, "too many requests");
    return R::Handled;
  }
  const std::string host = req.get_header_value("Host");
  // An exact comparison, port included: on port 8080 "localhost:8080" is accepted and "localhost"
  // is not.
  if (!any_host && hosts.count(host) == 0) {
    refuse(res, 421, "this server does not serve the host '" + host.substr(0, 80) + "'");
    return R::Handled;
  }
  const bool has_origin = req.has_header("Origin");
  // A missing Origin passes at this point because browsers commonly leave it out of same-origin
  // GET requests; for a POST it is required below.
  if (has_origin && req.get_header_value("Origin") != "http://" + host) {
    refuse(res, 403, "requests from another site's page are refused");
    return R::Handled;
  }
  if (req.method == "POST") {
    // The path is checked before controls.take(), so a POST to a wrong path does not use up the
    // page's control tokens.
    if (req.path != "/control") {
      refuse(res, 404, "no such control");
      return R::Handled;
    }
    // A browser names the origin of every POST; a request without one is not the page's.
    if (!has_origin) {
      refuse(res, 403, "a control needs the page's own Origin");
      return R::Handled;
    }
    if (!controls.take()) {
      res.set_header("Retry-After", "1");
      refuse(res, 429, "too many controls");
      return R::Handled;
    }
    return R::Unhandled;
  }
  // HEAD is let through because httplib hands it to the GET handlers.
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, HEAD, POST");
    refuse(res, 405, "method not allowed");
    return R::Handled;
  }
  return R::Unhandled;
}

void WebServer::Impl::get(const httplib::Request& req, httplib::Response& res) {
  if (req.path == "/events") return events(req, res);
  if (req.path == "/trace.jsonl") return trace(res);
  if (req.path == "/screen.png") return screen_png(res);
  // The page's own files, by their exact names; nothing else exists.
  for (const web_assets::Asset& asset : web_assets::kAssets) {
    if (asset.path == req.path) {
      res.set_content(reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size(),
                      std::string(asset.type) + "; charset=utf-8");  // every file of the page is text
      return;
    }
  }
  refuse(res, 404, "not found");
}

void WebServer::Impl::events(const httplib::Request& req, httplib::Response& res) {
  const std::string client = req.get_param_value("client");
  // Every refusal has to come before open_stream(): the slot it takes is given back only by the
  // release callback of the content provider set below.
  if (!client.empty() && !valid_client(client)) return refuse(res, 400, "client: expected a name of 1 to 32 letters");
  if (!session.open_stream()) return refuse(res, 503, "too many pages are open");
  // What one stream remembers between provider calls. It is shared because the provider outlives
  // this function and is stored as a copyable callable.
  struct Stream {
    web::Cursor cursor;
    Clock::time_point last_write = Clock::now();
    bool started = false;
  };
  auto stream = std::make_shared<Stream>();
  // Asks a reverse proxy that knows this header to pass events on at once instead of buffering
  // them.
  res.set_header("X-Accel-Buffering", "no");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, stream](std::size_t, httplib::DataSink& sink) {
        std::string out;
        if (!stream->started) {
          // Tells the browser to reconnect one second after losing the stream. Sent once, with the
          // stream's first write.
          out = "retry: 1000\n\n";
          stream->started = true;
        }
        // closed() is asked only when the wait brought nothing, so a reported update is still sent
        // before the stream ends. Returning false ends it.
        if (!session.wait(stream->cursor, kStreamWait) && session.closed()) return false;
        out += session.update(stream->cursor);
        // A line that starts with a colon is a comment in server-sent events and the page's script
        // does not see it. Its use is the write: it fails once the browser has gone, which ends
        // the stream.
        if (out.empty() && Clock::now() - stream->last_write >= kKeepAliveEvery) out = ": still here\n\n";
        // Nothing written is no failure: httplib calls the provider again.
        if (out.empty()) return true;
        stream->last_write = Clock::now();
        return sink.write(out.data(), out.size());
      },
      [this, client](bool) { session.close_stream(client); });
}

void WebServer::Impl::trace(httplib::Response& res) const {
  // The copied list of shared pointers keeps these chunks alive, and the total fixed, while the
  // session goes on recording during a slow download.
  auto chunks = std::make_shared<std::vector<std::shared_ptr<const std::string>>>(session.trace());
  std::size_t total = 0;
  for (const auto& chunk : *chunks) total += chunk->size();
  res.set_header("Content-Disposition", "attachment; filename=\"thermometer-trace.jsonl\"");
  // With no bytes to send, the provider below would find no chunk for offset 0 and report failure.
  if (total == 0) {
    res.set_content("", "application/x-ndjson");
    return;
  }
  res.set_content_provider(total, "application/x-ndjson",
                           [chunks](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // The chunk that holds `offset`, and as much of it as is asked for.
                             std::size_t start = 0;
                             // Each call writes from one chunk only, and httplib asks again from
                             // the new offset. With chunks of 100 and 50 bytes, offset 120 skips
                             // the first and gives at = 20 in the second, so at most 30 bytes.
                             for (const auto& chunk : *chunks) {
                               if (offset < start + chunk->size()) {
                                 const std::size_t at = offset - start;
                                 const std::size_t n = std::min(length, chunk->size() - at);
                                 return sink.write(chunk->data() + at, n);
                               }
                               start += chunk->size();
                             }
                             return false;
                           });
}

void WebServer::Impl::screen_png(httplib::Response& res) const {
  // When the session has no glass yet, a default-constructed one is drawn, so the request still
  // gets a picture.
  const sim::Ssd1306::Glass glass = session.glass().value_or(sim::Ssd1306::Glass{});
  std::string error;
  const std::vector<std::uint8_t> png = glass_png(glass, kScreenScale, error);
  if (png.empty()) return refuse(res, 500, error);
  res.set_header("Content-Disposition", "attachment; filename=\"thermometer-screen.png\"");
  res.set_content(reinterpret_cast<const char*>(png.data()), png.size(), "image/png");
}

void WebServer::Impl::post(const httplib::Request& req, httplib::Response& res) {
  // Tests the start only, so that "application/json; charset=utf-8" passes too. An HTML form
  // cannot send this type.
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    return refuse(res, 415, "a control is sent as application/json");
  }
  if (req.body.size() > kMaxControl) return refuse(res, 413, "a control is at most 1024 bytes");
  std::string why;
  std::optional<web::Control> control = parse_control(req.body, why);
  if (!control) return refuse(res, 400, why);
  // 409 tells a well-formed control that the session turned down from a malformed one, which got
  // 400 above; `why` is filled by whichever refused.
  if (!session.post(std::move(*control), why)) return refuse(res, 409, why);
  res.set_content("{\"ok\":true}", "application/json");
}

WebServer::WebServer(web::Session& session, const ServeOptions& options)
    : impl_(std::make_unique<Impl>(session, options)) {
  httplib::Server& server = impl_->server;
  // httplib takes ownership of the pool.
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_default_headers(kSafetyHeaders);
  server.set_payload_max_length(kMaxPayload);
  // These timeouts keep a silent or stalled peer from holding one of the pool's threads for long.
  server.set_read_timeout(3, 0);
  server.set_write_timeout(5, 0);
  server.set_keep_alive_timeout(2);
  server.set_tcp_nodelay(true);  // the small writes of a stream and of a response go out at once
  server.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return impl_->admit(req, res); });
  server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { impl_->get(req, res); });
  server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) { impl_->post(req, res); });
  // An exception thrown while serving becomes a plain 500; its text is not sent to the client.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
    refuse(res, 500, "the request could not be served");
  });

  // Cleared so that a nonzero value after a failure stems from the bind. When it stays 0, the
  // message goes without a reason.
  errno = 0;
  // Port 0 lets the system choose a free port. Both ways end in the bound port, or a value of 0 or
  // less on failure.
  const int bound = options.port == 0 ? server.bind_to_any_port(options.host) : [&] {
    return server.bind_to_port(options.host, options.port) ? static_cast<int>(options.port) : -1;
  }();
  if (bound <= 0) {
    // Saved before the message is built, since the calls that build it may change errno.
    const int error = errno;
    throw std::runtime_error("cannot listen on " + host_with_port(options.host, options.port) +
                             (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string()));
  }
  port_ = static_cast<std::uint16_t>(bound);
  // Needs the port actually bound, and must be finished before the thread starts because admit()
  // reads the set without a lock.
  for (const std::string& name : {std::string("127.0.0.1"), std::string("localhost"), options.host}) {
    impl_->hosts.insert(host_with_port(name, port_));
    // Browsers leave the default port out of the Host header, so on port 80 the bare name has to
    // match as well.
    if (port_ == 80) impl_->hosts.insert(name.find(':') != std::string::npos ? "[" + name + "]" : name);
  }
  // listen_after_bind() blocks until stop(), hence the thread of its own. Started last, when
  // handlers, port and hosts are all in place.
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
}

// stop() makes the listening call return; the join then has to finish before impl_ goes, since the
// thread and its handlers still use it.
WebServer::~WebServer() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace thermosim
