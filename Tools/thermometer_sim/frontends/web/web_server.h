// The HTTP server of `--serve`: the page and its assets, embedded in the program at build time;
// the board's updates as server-sent events (GET /events); the page's controls as small JSON
// POST requests (POST /control); the trace of the session so far (GET /trace.jsonl) and the
// screen as PNG (GET /screen.png).
//
// A small HTTP/1.1 server of our own on one thread: a loop over non-blocking sockets that reads
// every request whole (head and body) before anything is done with it and writes every response
// without waiting, so that no connection, however slow, holds a thread or keeps another waiting.
// What a connection may cost is bounded:
// - a request has 5 s from its first byte (from the connection's opening for its first request),
//   whatever arrives meanwhile; then 408 and the connection closes. A kept connection waits 2 s
//   for its next request;
// - a request line over 8 KiB is refused (414); more than 100 header lines, a header line over
//   8 KiB or a head over 32 KiB in all (431); a body over 4 KiB (413, unread): each as soon as its
//   bytes arrive, so no connection keeps more than 36 KiB of input;
// - a response has 10 s and a second per MiB to leave; a stream whose update cannot leave for 10 s
//   is closed;
// - 256 connections besides the streams: a new one beyond them closes the one that has waited
//   longest for a request (with none such, for its response to leave), so that a page's
//   request, which takes a few milliseconds, always finds a place;
// - a refusal closes its connection as soon as it is written (reading for at most 1 s what the
//   client still sends, so that it sees the refusal).
//
// What it refuses, before anything else is done with a request:
// - a Host header that is not this server's address (127.0.0.1, localhost, or the --serve-host
//   address, with the port): a foreign name that resolves here (DNS rebinding) reaches nothing.
//   Listening on every address (0.0.0.0, ::), only this machine's own address literals and
//   localhost are its addresses;
// - an Origin header that is not the page's own (http:// and the Host), and a control request
//   without one: another site open in the same browser can neither press the buttons nor open
//   streams;
// - any path but the page's own: no path from a request ever reaches the file system;
// - more requests than a page makes (a rate limit for all requests and a lower one for controls),
//   more than web::Session::kMaxStreams streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frontends/web/web_session.h"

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
