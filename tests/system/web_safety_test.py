#!/usr/bin/env python3
"""What the server of `thermometer-sim --serve` refuses, through a plain HTTP client.

    web_safety_test.py PROGRAM

Requests from another site's page (a foreign Origin), for another host name (DNS rebinding),
for any path but the page's own, too large or too many, and controls that are not controls,
are refused, and the board shows no effect of them; the page's own requests work; several
streams see the same board and one closing with a button held lets go of it; another address
is served only when asked for, with a warning; a port in use is an error before anything runs;
an action the board refuses is reported as the page's.
"""

import http.client
import json
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

PROGRAM = None


class Served:
    def __init__(self, *args):
        self.process = subprocess.Popen([PROGRAM, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        line = self.process.stdout.readline()
        found = re.search(r"http://([0-9.]+):(\d+)/", line)
        if not found:
            self.process.kill()
            raise AssertionError("no address printed: " + line + self.process.stderr.read())
        self.host, self.port = found.group(1), int(found.group(2))
        self.origin = "http://%s:%d" % (self.host, self.port)

    def connection(self):
        return http.client.HTTPConnection(self.host, self.port, timeout=10)

    def request(self, method, path, body=None, headers=None, host=None):
        """One request on its own connection: (status, headers, body)."""
        conn = self.connection()
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", host or "%s:%d" % (self.host, self.port))
        for name, value in (headers or {}).items():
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

    def stream(self, client=None):
        """An open event stream: a socket and the first update read from it."""
        conn = self.connection()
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
            self.assertLessEqual(virtual, 10 * wall + 0.5, "10x: at most ten times the wall clock")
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
            press = {"do": "action", "command": "press BTN4"}
            # Queued together, the second comes while the first still holds the button down.
            self.assertEqual([served.control(press), served.control(press)], [200, 200])
            wait_for_state(served, lambda state: state["counters"]["presses"] >= 1, "the first press")
        finally:
            status, _, err = served.stop()
        self.assertEqual(status, 0)
        self.assertRegex(err, r"(?m)^page: the board refused 'press BTN4 \(page\)' at ")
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


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
