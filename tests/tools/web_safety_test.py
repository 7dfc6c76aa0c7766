#!/usr/bin/env python3
"""What the server of `thermometer-sim --serve` refuses, through a plain HTTP client.

    web_safety_test.py PROGRAM

Requests from another site's page (a foreign Origin), for another host name (DNS rebinding),
for any path but the page's own, too large or too many, and controls that are not controls,
are refused, and the board shows no effect of them; the page's own requests work; several
streams see the same board and one closing with a button held lets go of it; another address
is served only when asked for, with a warning, and every address only under this machine's own
addresses; a port in use is an error before anything runs; an action the board refuses is
reported as the page's. Under hostile load (connections that send a byte a second, more
connections than it keeps, hundreds of held stream requests, a flood of header lines) the page
stays reachable and the memory flat: the figures are printed. All traffic goes to the loopback
interface.
"""

import fcntl
import http.client
import json
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

PROGRAM = None


class Served:
    def __init__(self, *args):
        self.process = subprocess.Popen([PROGRAM, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline()
        found = re.search(r"http://([0-9.]+|\[[0-9a-f:]+\]):(\d+)/", line)
        if not found:
            self.process.kill()
            raise AssertionError("no address printed: " + line + self.process.stderr.read())
        self.host, self.port = found.group(1), int(found.group(2))
        self.origin = "http://%s:%d" % (self.host, self.port)
        self.address = self.host.strip("[]")  # what to connect to: the loopback address printed

    def connection(self, timeout=10):
        return http.client.HTTPConnection(self.address, self.port, timeout=timeout)

    def socket(self, timeout=10):
        return socket.create_connection((self.address, self.port), timeout=timeout)

    def rss(self):
        """The program's resident memory now and at most so far, in bytes."""
        with open("/proc/%d/status" % self.process.pid) as status:
            fields = dict(line.split(":", 1) for line in status)
        return int(fields["VmRSS"].split()[0]) * 1024, int(fields["VmHWM"].split()[0]) * 1024

    def request(self, method, path, body=None, headers=None, host=None, timeout=10):
        """One request on its own connection: (status, headers, body)."""
        conn = self.connection(timeout)
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", "%s:%d" % (self.host, self.port) if host is None else host)
        for name, value in headers.items() if isinstance(headers, dict) else headers or []:
            conn.putheader(name, value)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        response = conn.getresponse()
        data = response.read()
        conn.close()
        return response.status, dict(response.getheaders()), data

    def control(self, control, origin=None, content_type="application/json", host=None):
        headers = {"Content-Type": content_type}
        if origin is not False:
            headers["Origin"] = origin or self.origin
        return self.request("POST", "/control", json.dumps(control).encode(), headers, host)[0]

    def stream(self, client=None, timeout=10):
        """An open event stream: its connection and its response."""
        conn = self.connection(timeout)
        conn.request("GET", "/events" + ("?client=" + client if client else ""))
        response = conn.getresponse()
        return conn, response

    def state(self):
        """The board's state, from a fresh stream's first update."""
        conn, response = self.stream()
        try:
            return next_update(response)["state"]
        finally:
            conn.close()

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        out, err = self.process.communicate(timeout=30)
        return self.process.returncode, out, err


def next_update(response, timeout=10):
    deadline = time.monotonic() + timeout
    data = None
    while time.monotonic() < deadline:
        line = response.fp.readline().decode()
        if line.startswith("data: "):
            data = line[len("data: "):]
        elif line in ("\n", "\r\n") and data:
            return json.loads(data)
        elif line == "":
            raise AssertionError("the stream ended")
    raise AssertionError("no update on the stream")


def wait_for_state(served, test, what, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        state = served.state()
        if test(state):
            return state
        time.sleep(0.1)
    raise AssertionError("the board never showed " + what)


def own_addresses():
    """This machine's own address literals, as a Host names them (IPv6 in brackets)."""
    found = []
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # an ioctl handle; it sends nothing
    try:
        for _, name in socket.if_nameindex():
            try:
                request = struct.pack("256s", name[:15].encode())
                found.append(socket.inet_ntoa(fcntl.ioctl(probe.fileno(), 0x8915, request)[20:24]))  # SIOCGIFADDR
            except OSError:
                pass  # an interface without an IPv4 address
    finally:
        probe.close()
    try:
        with open("/proc/net/if_inet6") as table:
            for line in table:
                found.append("[%s]" % socket.inet_ntop(socket.AF_INET6, bytes.fromhex(line.split()[0])))
    except OSError:
        pass  # no IPv6
    return found


class Refusals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.served = Served("--serve", "0")

    @classmethod
    def tearDownClass(cls):
        status, _, err = cls.served.stop()
        assert status == 0, err
        assert "AddressSanitizer" not in err and "runtime error" not in err, err

    def test_the_page_and_its_assets_are_served_with_their_types_and_safety_headers(self):
        for path, kind in [("/", "text/html"), ("/page.js", "text/javascript"), ("/page.css", "text/css"),
                           ("/chart.min.js", "text/javascript")]:
            status, headers, body = self.served.request("GET", path)
            self.assertEqual(status, 200, path)
            self.assertTrue(headers["Content-Type"].startswith(kind), path)
            self.assertIn("frame-ancestors 'none'", headers["Content-Security-Policy"])
            self.assertEqual(headers["X-Content-Type-Options"], "nosniff")
            self.assertGreater(len(body), 100, path)
        status, headers, body = self.served.request("GET", "/screen.png")
        self.assertEqual(status, 200)
        self.assertEqual(body[:8], b"\x89PNG\r\n\x1a\n")

    def test_no_path_outside_the_page_reaches_anything(self):
        for path in ["/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2fetc%2fpasswd",
                     "/index.html", "/web/page.js", "/page.js/", "//page.js", "/page.js%00.png",
                     "/usr/share/javascript/chart.js/chart.min.js", "/pageXjs", "/CMakeLists.txt"]:
            status, _, body = self.served.request("GET", path)
            self.assertEqual(status, 404, path)
            self.assertNotIn(b"root:", body)

    def test_a_control_from_a_foreign_origin_is_refused_and_presses_nothing(self):
        before = self.served.state()["counters"]["presses"]
        for origin in ["http://evil.example", "http://127.0.0.1:1", "https://" + self.served.origin[7:], "null"]:
            self.assertEqual(self.served.control({"do": "hold", "button": 1}, origin=origin), 403, origin)
        self.assertEqual(self.served.control({"do": "hold", "button": 1}, origin=False), 403, "no Origin")
        time.sleep(0.3)
        state = self.served.state()
        self.assertEqual(state["counters"]["presses"], before)
        self.assertFalse(state["buttons"][0])

    def test_a_request_naming_the_page_s_own_origin_is_served_and_any_other_origin_refused(self):
        own = self.served.origin
        other_port = "http://%s:%d" % (self.served.host, self.served.port + 1)
        foreign = ["http://evil.example", own + ".evil.example", other_port, "https://" + own[len("http://"):], "null"]
        for method, path in [("GET", "/"), ("GET", "/trace.jsonl"), ("GET", "/screen.png"), ("HEAD", "/events")]:
            what = method + " " + path
            self.assertEqual(self.served.request(method, path, headers={"Origin": own}, timeout=5)[0], 200, what)
            for origin in foreign:
                status = self.served.request(method, path, headers={"Origin": origin}, timeout=5)[0]
                self.assertEqual(status, 403, what + " from " + origin)
        self.assertEqual(self.served.control({"do": "run"}, origin=own), 200)
        for origin in foreign:
            self.assertEqual(self.served.control({"do": "run"}, origin=origin), 403, origin)

    def test_a_foreign_host_name_is_refused_whatever_it_asks_for(self):
        evil = "evil.example:%d" % self.served.port
        self.assertEqual(self.served.request("GET", "/", host=evil)[0], 421)
        self.assertEqual(self.served.request("GET", "/trace.jsonl", host=evil)[0], 421)
        self.assertEqual(self.served.control({"do": "pause"}, origin="http://" + evil, host=evil), 421)
        # The same address without its port is another origin too.
        self.assertEqual(self.served.request("GET", "/", host=self.served.host)[0], 421)

    def test_a_stream_for_a_foreign_page_is_refused(self):
        status, _, _ = self.served.request("GET", "/events", headers={"Origin": "http://evil.example"})
        self.assertEqual(status, 403)

    def test_huge_requests_are_refused(self):
        status, _, _ = self.served.request("POST", "/control", b"x" * 100_000,
                                           {"Origin": self.served.origin, "Content-Type": "application/json"})
        self.assertEqual(status, 413)
        padded = json.dumps({"do": "run", "pad": "x" * 2000}).encode()
        status, _, _ = self.served.request("POST", "/control", padded,
                                           {"Origin": self.served.origin, "Content-Type": "application/json"})
        self.assertEqual(status, 413)
        self.assertEqual(self.served.request("GET", "/" + "a" * 20_000)[0], 414)
        status, _, _ = self.served.request("GET", "/", headers={"X-Padding": "b" * 20_000})
        self.assertIn(status, (400, 431))
        # The server still serves.
        self.assertEqual(self.served.request("GET", "/")[0], 200)

    def test_controls_that_are_not_controls_are_refused_with_what_is_wrong(self):
        cases = [
            ("not json", b"{nope", 400, "not a JSON object"),
            ("unknown", {"do": "format-disk"}, 400, "do: expected"),
            ("button 9", {"do": "hold", "button": 9}, 400, "button: expected 1 to 5"),
            ("button text", {"do": "hold", "button": "1"}, 400, "button: expected 1 to 5"),
            ("two lines", {"do": "action", "command": "temperature 20\nat 0 press BTN1"}, 400, "line ends"),
            ("expect", {"do": "action", "command": 'expect "a" "b" none'}, 400, "belong in a scenario file"),
            ("bad value", {"do": "action", "command": "temperature -300"}, 400, "command: "),
            ("bad speed", {"do": "speed", "speed": "1000x"}, 400, "speed: expected"),
            ("bad client", {"do": "run", "client": "../../x"}, 400, "client: expected"),
        ]
        for name, control, status, message in cases:
            body = control if isinstance(control, bytes) else json.dumps(control).encode()
            got, _, text = self.served.request("POST", "/control", body,
                                               {"Origin": self.served.origin, "Content-Type": "application/json"})
            self.assertEqual(got, status, name)
            self.assertIn(message, json.loads(text)["error"], name)
        self.assertEqual(self.served.control({"do": "run"}, content_type="text/plain"), 415)
        self.assertEqual(self.served.request("PUT", "/control", b"{}", {"Origin": self.served.origin})[0], 405)
        self.assertEqual(self.served.request("POST", "/", b"{}", {"Origin": self.served.origin,
                                                                  "Content-Type": "application/json"})[0], 404)

    def test_header_lines_over_their_number_or_their_size_are_refused_with_431(self):
        long_line = [("X-Long", "l" * (8192 - len("X-Long: ")))]  # a line of 8 KiB, its line end aside
        cases = [
            ("100 lines with the Host", [("X-Line-%d" % i, "v") for i in range(99)], 200),
            ("101 lines with the Host", [("X-Line-%d" % i, "v") for i in range(100)], 431),
            ("a line of 8 KiB", long_line, 200),
            ("a line over 8 KiB", [("X-Long", "l" * 8200)], 431),
            ("28 KiB of lines", [("X-Part-%d" % i, "p" * 7000) for i in range(4)], 200),
            ("35 KiB of lines", [("X-Part-%d" % i, "p" * 7000) for i in range(5)], 431),
        ]
        for name, headers, status in cases:
            got, _, body = self.served.request("GET", "/", headers=headers)
            self.assertEqual(got, status, name)
            if status == 431:
                self.assertIn("header", json.loads(body)["error"], name)

    def test_a_range_of_the_trace_is_served_and_one_outside_it_refused_with_416(self):
        deadline = time.monotonic() + 10
        whole = b""
        while len(whole) < 1000 and time.monotonic() < deadline:
            whole = self.served.request("GET", "/trace.jsonl")[2]
            time.sleep(0.1)
        self.assertGreaterEqual(len(whole), 1000, "the trace holds the start")
        status, headers, part = self.served.request("GET", "/trace.jsonl", headers={"Range": "bytes=0-9"})
        self.assertEqual((status, part), (206, whole[:10]))
        self.assertRegex(headers["Content-Range"], r"^bytes 0-9/\d+$")
        status, headers, part = self.served.request("GET", "/trace.jsonl", headers={"Range": "bytes=-5"})
        first, last, size = map(int, re.match(r"^bytes (\d+)-(\d+)/(\d+)$", headers["Content-Range"]).groups())
        self.assertEqual((status, len(part), last, first), (206, 5, size - 1, size - 5))
        self.assertEqual(self.served.request("GET", "/trace.jsonl", headers={"Range": "bytes=5-"})[2][:10],
                         whole[5:15])
        for asked in ["bytes=%d-" % 10**12, "bytes=%d-%d" % (10**12, 10**12 + 9), "bytes=9-5", "bytes=-0",
                     "bytes=x-y"]:
            status, headers, body = self.served.request("GET", "/trace.jsonl", headers={"Range": asked})
            self.assertEqual(status, 416, asked)
            self.assertRegex(headers["Content-Range"], r"^bytes \*/\d+$", asked)
            self.assertIn("range", json.loads(body)["error"], asked)
        png = self.served.request("GET", "/screen.png")[2]
        self.assertEqual(self.served.request("GET", "/screen.png", headers={"Range": "bytes=%d-" % len(png)})[0],
                         416)

    def test_a_control_is_json_only_under_the_json_media_type(self):
        for content_type, status in [("application/json", 200), ("application/jsonx", 415),
                                     ("application/json-seq", 415), ("application/jsonp; charset=utf-8", 415),
                                     ("application/json; charset=utf-8", 200), ("Application/JSON ;charset=utf-8", 200),
                                     ("text/plain; x=application/json", 415), ("", 415)]:
            self.assertEqual(self.served.control({"do": "run"}, content_type=content_type), status, content_type)

    def test_too_many_controls_are_refused_then_accepted_again(self):
        conn = self.served.connection()
        statuses = []
        body = json.dumps({"do": "run"})
        for _ in range(300):
            conn.request("POST", "/control", body, {"Origin": self.served.origin,
                                                     "Content-Type": "application/json"})
            response = conn.getresponse()
            response.read()
            statuses.append(response.status)
            if response.getheader("Connection") == "close":
                conn.close()
                conn = self.served.connection()
        conn.close()
        self.assertEqual(statuses[0], 200)
        self.assertIn(429, statuses)
        self.assertTrue(set(statuses) <= {200, 409, 429}, set(statuses))
        time.sleep(2.5)
        self.assertEqual(self.served.control({"do": "run"}), 200)


class Streams(unittest.TestCase):
    def test_pages_see_the_same_board_and_one_closing_with_a_button_held_lets_it_go(self):
        served = Served("--serve", "0")
        try:
            first, first_response = served.stream("first")
            second, second_response = served.stream("second")
            next_update(first_response)
            next_update(second_response)
            self.assertEqual(served.control({"do": "hold", "button": 4, "client": "first"}), 200)
            wait_for_state(served, lambda s: s["buttons"][3], "BTN4 held")
            # The first page goes away: what it held is let go; the second page goes on.
            first.close()
            wait_for_state(served, lambda s: not s["buttons"][3], "BTN4 let go")
            update = next_update(second_response)
            self.assertIn("state", update)
            cycle = update["state"]["cycle"]
            later = next_update(second_response)
            self.assertGreater(later["state"]["cycle"], cycle)
            second.close()
            # The trace holds the hold and the release.
            status, _, body = served.request("GET", "/trace.jsonl")
            self.assertEqual(status, 200)
            events = [json.loads(line) for line in body.decode().splitlines()]
            commands = [(e["command"], e.get("button")) for e in events if e["type"] == "scenario"]
            self.assertIn(("hold", "BTN4"), commands)
            self.assertIn(("release", "BTN4"), commands)
        finally:
            status, out, err = served.stop()
        self.assertEqual(status, 0, err)

    def test_the_speed_chosen_paces_virtual_time(self):
        served = Served("--serve", "0")
        try:
            def advance(seconds):
                start_wall, start = time.monotonic(), served.state()["cycle"]
                time.sleep(seconds)
                return (served.state()["cycle"] - start) / 16e6, time.monotonic() - start_wall
            virtual, wall = advance(1.0)
            self.assertLessEqual(virtual, wall + 0.1, "1x: virtual time keeps to the wall clock")
            self.assertEqual(served.control({"do": "speed", "speed": "10x"}), 200)
            wait_for_state(served, lambda s: s["speed"] == "10x", "10x")
            virtual, wall = advance(1.0)
            # Each state read is up to a publishing interval (40 ms of wall time, 0.4 s of virtual
            # time at 10x) old, the first and the last each: full speed would be many times more.
            self.assertLessEqual(virtual, 10 * (wall + 0.08) + 0.2, "10x: at most ten times the wall clock")
            self.assertGreater(virtual, wall, "10x: faster than the wall clock")
            self.assertEqual(served.control({"do": "pause"}), 200)
            paused = wait_for_state(served, lambda s: s["paused"], "paused")["cycle"]
            time.sleep(0.3)
            self.assertEqual(served.state()["cycle"], paused, "paused: virtual time stands still")
        finally:
            status, _, err = served.stop()
        self.assertEqual(status, 0, err)

    def test_more_streams_than_pages_open_are_refused(self):
        served = Served("--serve", "0")
        try:
            open_streams = [served.stream() for _ in range(8)]
            for _, response in open_streams:
                next_update(response)
            self.assertEqual(served.request("GET", "/events")[0], 503)
            open_streams.pop()[0].close()
            deadline = time.monotonic() + 10
            while served.request("GET", "/")[0] == 200 and time.monotonic() < deadline:
                conn, response = served.stream()
                if response.status == 200:
                    conn.close()
                    break
                conn.close()
                time.sleep(0.2)
            else:
                self.fail("a stream closed did not free its place")
            for conn, _ in open_streams:
                conn.close()
        finally:
            served.stop()


class Messages(unittest.TestCase):
    def test_an_action_the_board_refuses_is_reported_as_the_page_s(self):
        served = Served("--serve", "0")
        try:
            press = {"do": "action", "command": "press BTN4 for 30s"}
            # The second comes while the first still holds the button down (for far longer than
            # the two requests take, however loaded the machine).
            self.assertEqual([served.control(press), served.control(press)], [200, 200])
            wait_for_state(served, lambda state: state["counters"]["presses"] >= 1, "the first press")
            # The second has been applied (and refused) once the page's message says so: only then
            # is its report on the program's error stream, whatever the machine's load.
            wait_for_state(served, lambda state: "refused" in (state["message"] or ""), "the refusal")
        finally:
            status, _, err = served.stop()
        self.assertEqual(status, 0)
        self.assertRegex(err, r"(?m)^page: the board refused 'press BTN4 for 30s \(page\)' at ")
        self.assertNotIn("command line", err)


class Addresses(unittest.TestCase):
    def test_another_address_is_served_only_when_asked_for_with_a_warning(self):
        served = Served("--serve", "0", "--serve-host", "127.0.0.2")
        try:
            self.assertEqual(served.host, "127.0.0.2")
            self.assertEqual(served.request("GET", "/")[0], 200)
            self.assertEqual(served.control({"do": "run"}), 200)
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", served.port), timeout=5).close()
        finally:
            status, _, err = served.stop()
        self.assertEqual(status, 0)
        self.assertIn("warning: --serve-host 127.0.0.2", err)

    def test_every_address_is_served_only_under_this_machines_own_addresses(self):
        own = own_addresses()
        foreign_v4 = next(a for a in ["198.51.100.7", "203.0.113.9", "192.0.2.254"] if a not in own)
        wildcards = ["0.0.0.0"] + (["::"] if "[::1]" in own else [])
        for wildcard in wildcards:
            served = Served("--serve", "0", "--serve-host", wildcard)
            try:
                port = served.port
                accepted = ["127.0.0.1", "localhost"] + own
                for host in accepted:
                    self.assertEqual(served.request("GET", "/", host="%s:%d" % (host, port))[0], 200,
                                     wildcard + " " + host)
                # The page under another of this machine's addresses controls the board as under its own.
                host = "%s:%d" % (accepted[-1], port)
                self.assertEqual(served.control({"do": "run"}, origin="http://" + host, host=host), 200)
                # A name is never this machine's own: a page of another site that had it resolve here
                # (DNS rebinding) reaches nothing; nor do addresses of other machines.
                for host in ["evil.example:%d" % port, "localhost.evil.example:%d" % port,
                             "%s:%d" % (foreign_v4, port), "[2001:db8::7]:%d" % port, "127.0.0.1", "",
                             "127.0.0.1:%d.evil.example" % port]:
                    self.assertEqual(served.request("GET", "/", host=host)[0], 421, wildcard + " " + host)
                    self.assertEqual(served.control({"do": "pause"}, origin="http://" + host, host=host), 421)
                self.assertFalse(served.state()["paused"])
            finally:
                status, _, err = served.stop()
            self.assertEqual(status, 0, err)
            self.assertIn("warning: --serve-host %s" % wildcard, err)
            self.assertIn("web pages", err)

    def test_a_port_in_use_is_an_error_before_anything_runs(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        try:
            port = taken.getsockname()[1]
            run = subprocess.run([PROGRAM, "--serve", str(port)], capture_output=True, text=True, timeout=30)
        finally:
            taken.close()
        self.assertEqual(run.returncode, 2)
        self.assertIn("--serve: cannot listen on 127.0.0.1:%d" % port, run.stderr)
        self.assertEqual(run.stdout, "")


class HostileLoad(unittest.TestCase):
    """Each case with a server of its own, the figures printed."""

    def setUp(self):
        self.served = Served("--serve", "0")
        self.head = b"Host: %s:%d\r\n" % (self.served.host.encode(), self.served.port)

    def tearDown(self):
        status, _, err = self.served.stop()
        self.assertEqual(status, 0, err)
        self.assertNotIn("AddressSanitizer", err)

    def timed(self, what):
        start = time.monotonic()
        what()
        return (time.monotonic() - start) * 1000

    def the_page_answers(self):
        status, _, body = self.served.request("GET", "/", timeout=3)
        self.assertEqual(status, 200)
        self.assertIn(b"<canvas", body)

    def a_stream_answers(self):
        conn, response = self.served.stream(timeout=3)
        try:
            self.assertEqual(response.status, 200)
            self.assertIn("state", next_update(response, timeout=3))
        finally:
            conn.close()

    def test_connections_sending_a_byte_a_second_hold_nothing_and_end_at_the_request_deadline(self):
        opened = time.monotonic()
        slow = []
        for _ in range(60):
            sock = self.served.socket()
            sock.sendall(b"GET / HTTP/1.1\r\n" + self.head + b"X-Slow: ")
            slow.append(sock)
        ended = {}  # socket index: seconds after opening when the server closed it, and what it said
        page_ms = stream_ms = None
        held_at_check = 0
        next_byte = opened + 1
        while len(ended) < len(slow) and time.monotonic() < opened + 9:
            now = time.monotonic()
            if now >= next_byte:
                for i, sock in enumerate(slow):
                    if i not in ended:
                        try:
                            sock.send(b"s")
                        except OSError:
                            pass  # closed: the read below says so
                next_byte += 1
            if page_ms is None and now > opened + 2.5:
                held_at_check = len(slow) - len(ended)
                page_ms = self.timed(self.the_page_answers)
                stream_ms = self.timed(self.a_stream_answers)
            waiting = [sock for i, sock in enumerate(slow) if i not in ended]
            for sock in select.select(waiting, [], [], 0.05)[0]:
                try:
                    said = sock.recv(4096)
                except ConnectionResetError:
                    said = b""
                ended[slow.index(sock)] = (time.monotonic() - opened, said[:12])
        for sock in slow:
            sock.close()
        self.assertEqual(held_at_check, 60, "every slow connection open while the page was asked for")
        self.assertEqual(len(ended), 60, "the server closed every slow connection")
        times = [t for t, _ in ended.values()]
        self.assertGreater(min(times), 4.5, "a request has 5 s")
        self.assertLess(max(times), 8, "bytes sent do not extend it (they go on to 9 s)")
        self.assertTrue(all(said == b"HTTP/1.1 408" for _, said in ended.values()), set(ended.values()))
        print("\nslow connections: %d sending a header byte a second, all %d held while the page answered in "
              "%.0f ms and a new stream's first update came in %.0f ms; the server closed them with 408 "
              "%.1f to %.1f s after they opened" % (len(slow), held_at_check, page_ms, stream_ms, min(times),
                                                    max(times)))

    def test_more_connections_than_the_server_keeps_leave_room_for_the_page(self):
        idle = [self.served.socket() for _ in range(300)]
        try:
            time.sleep(0.5)
            page_ms = self.timed(self.the_page_answers)
            closed = [i for i, sock in enumerate(idle) if select.select([sock], [], [], 0)[0] and
                      sock.recv(1) == b""]
        finally:
            for sock in idle:
                sock.close()
        self.assertGreaterEqual(len(closed), 300 - 256, "the server keeps 256 connections waiting for a request")
        self.assertLess(max(closed), 100, "the ones that waited longest go first")
        print("\nidle connections: 300 opened, the server dropped the %d oldest; the page answered in %.0f ms" %
              (len(closed), page_ms))

    def test_held_stream_requests_are_refused_at_once_and_the_page_stays_reachable(self):
        sent = time.monotonic()
        held = []
        for _ in range(300):
            sock = self.served.socket()
            sock.sendall(b"GET /events HTTP/1.1\r\n" + self.head + b"\r\n")
            held.append(sock)
        said = {i: b"" for i in range(len(held))}
        ended = {}  # index of a refused one: seconds after the requests went out when it was closed
        try:
            while time.monotonic() < sent + 10:
                waiting = [s for i, s in enumerate(held) if i not in ended and not said[i].startswith(b"HTTP/1.1 200")]
                if not waiting:
                    break
                for sock in select.select(waiting, [], [], 0.1)[0]:
                    i = held.index(sock)
                    data = sock.recv(65536)
                    said[i] += data
                    if not data:
                        ended[i] = time.monotonic() - sent
            page_ms = self.timed(self.the_page_answers)
            control_ms = self.timed(lambda: self.assertEqual(self.served.control({"do": "run"}), 200))
            streams = [i for i in said if said[i].startswith(b"HTTP/1.1 200")]
            refused = [i for i in said if said[i].startswith(b"HTTP/1.1 503")]
            for i in streams:  # the streams served go on
                self.assertNotIn(i, ended)
        finally:
            for sock in held:
                sock.close()
        self.assertEqual(len(streams), 8)
        self.assertEqual(len(refused), 292)
        self.assertEqual(sorted(ended), sorted(refused), "every refused stream closed by the server")
        self.assertLess(max(ended.values()), 2, "refusals closed at once")
        print("\nheld stream requests: 300; %d streams served and %d refused with 503, the last refusal closed "
              "%.0f ms after the requests went out; the page answered in %.0f ms and a control in %.0f ms while "
              "they were held" % (len(streams), len(refused), max(ended.values()) * 1000, page_ms, control_ms))

    def test_a_flood_of_header_lines_is_refused_with_431_and_the_memory_stays_flat(self):
        self.the_page_answers()
        rss_before, peak_before = self.served.rss()
        sock = self.served.socket()
        sock.sendall(b"GET / HTTP/1.1\r\n" + self.head)
        offered, taken, line = 60_000_000, 0, 0
        try:
            while taken < offered:  # short lines, each of its own name: the most a server could keep
                block = b"".join(b"X%07x: f\r\n" % n for n in range(line, line + 5000))
                sock.sendall(block)
                taken += len(block)
                line += 5000
        except OSError:
            pass  # the server closed it
        said = b""
        try:
            while True:
                data = sock.recv(65536)
                if not data:
                    break
                said += data
        except OSError:
            pass
        sock.close()
        rss_after, peak_after = self.served.rss()
        self.assertTrue(said.startswith(b"HTTP/1.1 431"), said[:100])
        self.assertLess(taken, 16_000_000, "the rest refused unread")
        self.assertLess(peak_after - peak_before, 16 << 20)
        self.the_page_answers()
        print("\nheader flood: %d MB of header lines offered, %.2f MB taken before the server refused them with 431 "
              "and closed; simulator RSS %.1f MB before, %.1f MB after, peak %.1f MB before and %.1f MB after" %
              (offered // 1_000_000, taken / 1e6, rss_before / 2**20, rss_after / 2**20, peak_before / 2**20,
               peak_after / 2**20))


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
