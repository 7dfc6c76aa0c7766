// The HTTP server of `--serve` (cpp-httplib, on threads of its own): the page and its assets,
// embedded in the program at build time; the board's updates as server-sent events
// (GET /events); the page's controls as small JSON POST requests (POST /control); the trace of
// the session so far (GET /trace.jsonl) and the screen as PNG (GET /screen.png).
//
// What it refuses, before anything else is done with a request:
// - a Host header that is not this server's address (127.0.0.1, localhost, or the --serve-host
//   address, with the port): a foreign name that resolves here (DNS rebinding) reaches nothing;
// - an Origin header that is not the page's own (http:// and the Host), and a control request
//   without one: another site open in the same browser can neither press the buttons nor open
//   streams;
// - any path but the page's own: no path from a request ever reaches the file system;
// - bodies over a few KiB, request lines and headers over httplib's 8 KiB, more requests than
//   a page makes (a rate limit for all requests and a lower one for controls), more than
//   web::Session::kMaxStreams streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "web_session.h"

namespace thermosim {

struct ServeOptions;

class WebServer {
 public:
  // Binds the address and starts serving; throws std::runtime_error when it cannot listen there.
  WebServer(web::Session& session, const ServeOptions& options);
  // Stops serving (the session must be closed first, so that the streams end).
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace thermosim
