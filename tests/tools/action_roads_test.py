#!/usr/bin/env python3
"""Every road by which an action reaches the board gives the same trace and the same counts.

    action_roads_test.py PROGRAM IMAGE

The same press of BTN1 comes by each road: a scenario file's line, a key of the interactive
terminal (in a detached tmux session), a control of the served page (its HTTP API) and a
debugger's `monitor` command (a raw remote-protocol client). Each road's run gives the press as
one "scenario" event with the same fields (only its source and line name the road) and counts it
once in the summary. A press the board refuses (the button still down) is, by every road that can
give one, traced the same way, followed by the board's "refused" event, counted once among the
faults and reported as that road's. All traffic goes to the loopback interface.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
IMAGE = None
CYCLES_PER_MS = 16_000
TIMEOUT = 60

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_safety_test  # noqa: E402  (its HTTP client of the served page)


def read_trace(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def actions_on(events, button):
    """The scenario events of `button` and, after each, whether the board refused it."""
    found = []
    for i, e in enumerate(events):
        if e["type"] == "scenario" and e.get("button") == button:
            refused = i + 1 < len(events) and events[i + 1]["type"] == "refused" and \
                events[i + 1]["cycle"] == e["cycle"]
            fields = {k: v for k, v in e.items() if k not in ("cycle", "source", "line")}
            found.append((fields, e["source"], e["line"], refused))
    return found


def summary_counts(out):
    presses = re.search(r"(?m)^  buttons +(\d+) press", out)
    faults = re.search(r"(?m)^  faults +(none|(\d+) refused)", out)
    if not presses or not faults:
        raise AssertionError("no summary in: " + out)
    return int(presses.group(1)), 0 if faults.group(1) == "none" else int(faults.group(2))


class Work:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="action-roads-")
        self.trace = os.path.join(self.folder, "trace.jsonl")

    def path(self, name):
        return os.path.join(self.folder, name)

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


# ---- the roads: each gives BTN1 a press (and, where it can, a second one the board refuses) and
# returns (trace, summary, standard error) ----

def by_scenario_file(work, refused):
    # A scenario alone cannot collide with itself: its checks refuse such a file before the run.
    assert not refused
    scenario = work.path("press.scn")
    with open(scenario, "w") as f:
        f.write("# BTN1 once\nat 500ms press BTN1\n")
    run = subprocess.run([PROGRAM, scenario, "--for", "1s", "--no-glass", "--trace", work.trace],
                         capture_output=True, text=True, timeout=TIMEOUT)
    return read_trace(work.trace), run.stdout, run.stderr


def by_key(work, refused):
    # The key refused is one whose button the scenario holds; a key for a button its own press
    # still holds down is ignored (the interactive test shows that).
    socket_path = work.path("tmux.sock")
    tmux = ["tmux", "-S", socket_path]
    scenario = work.path("hold.scn")
    with open(scenario, "w") as f:
        f.write("at 0 hold BTN1\nat 3s release BTN1\n" if refused else "at 3s temperature 25\n")
    command = ("env TERM=xterm-256color LANG=C.UTF-8 '%s' --interactive --for 60s '%s' --trace '%s' >'%s' 2>'%s'; "
               "echo $? >'%s'; sleep 30" % (PROGRAM, scenario, work.trace, work.path("out"), work.path("err"),
                                             work.path("status")))
    subprocess.run(tmux + ["new-session", "-d", "-s", "sim", "-x", "140", "-y", "45", command], check=True)
    try:
        def pane_shows(text, seconds):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                pane = subprocess.run(tmux + ["capture-pane", "-p", "-t", "sim"], capture_output=True, text=True)
                if text in pane.stdout:
                    return
                time.sleep(0.2)
            raise AssertionError("the pane never showed: " + text)
        pane_shows("keys: 1-5", 30)
        pane_shows('screen: "Start" "screen" none', 30)
        subprocess.run(tmux + ["send-keys", "-t", "sim", "1"], check=True)
        pane_shows("the board refused" if refused else "BTN1 pressed at", 10)
        subprocess.run(tmux + ["send-keys", "-t", "sim", "q"], check=True)
        deadline = time.monotonic() + 30
        while not (os.path.exists(work.path("status")) and os.path.getsize(work.path("status")) > 0):
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end after q")
            time.sleep(0.2)
    finally:
        subprocess.run(tmux + ["kill-server"], capture_output=True)
    with open(work.path("out")) as out, open(work.path("err")) as err:
        return [e for e in read_trace(work.trace)], out.read(), err.read()


def by_page(work, refused, control=None):
    web_safety_test.PROGRAM = PROGRAM
    served = web_safety_test.Served("--serve", "0", "--trace", work.trace)
    try:
        press = control or {"do": "action", "command": "press BTN1"}
        for _ in range(2 if refused else 1):
            assert served.control(press) == 200
        web_safety_test.wait_for_state(served, lambda s: s["counters"]["presses"] >= 1, "the press")
        if refused:
            web_safety_test.wait_for_state(served, lambda s: s["counters"]["refused"] >= 1, "the refusal")
    finally:
        status, out, err = served.stop()
    assert status == 0, err
    return read_trace(work.trace), out, err


def by_page_button(work, refused):
    # The page's own button: a hold (its release comes when the page lets go); a second page's
    # hold of the button held is the one the board refuses.
    return by_page(work, refused, {"do": "hold", "button": 1, "client": "first"})


class RemoteClient:
    """The remote serial protocol, the few packets a monitor command and a continue need."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.data = b""

    def send(self, payload):
        body = payload.encode()
        self.sock.sendall(b"$" + body + b"#%02x" % (sum(body) % 256))

    def packet(self):
        while True:
            start = self.data.find(b"$")
            end = self.data.find(b"#", start + 1) if start >= 0 else -1
            if start >= 0 and end >= 0 and len(self.data) >= end + 3:
                payload = self.data[start + 1:end].decode()
                self.data = self.data[end + 3:]
                self.sock.sendall(b"+")
                return payload
            chunk = self.sock.recv(4096)
            if not chunk:
                raise AssertionError("the server closed the connection")
            self.data += chunk

    def monitor(self, command):
        """What the command printed."""
        self.send("qRcmd," + command.encode().hex())
        said = ""
        while True:
            reply = self.packet()
            if reply.startswith("O") and reply != "OK":
                said += bytes.fromhex(reply[1:]).decode()
            else:
                return said

    def close(self):
        self.sock.close()


def by_monitor(work, refused):
    # A debugger halts the image at the reset vector; the press comes there, the run goes on to
    # its end.
    process = subprocess.Popen([PROGRAM, "--core", "image", "--elf", IMAGE, "--gdb", "0", "--for", "1s", "--no-glass",
                                "--trace", work.trace], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline()
        found = re.search(r"127\.0\.0\.1:(\d+)", line)
        assert found, "no port printed: " + line
        client = RemoteClient(int(found.group(1)))
        try:
            said = client.monitor("press BTN1")
            assert said.startswith("at "), said
            if refused:
                said = client.monitor("press BTN1")
                assert said.startswith("monitor: the board refused 'press BTN1 (monitor)' at "), said
            client.send("c")
            assert client.packet() == "W00"
        finally:
            client.close()
        out, err = process.communicate(timeout=TIMEOUT)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return read_trace(work.trace), line + out, err


PRESS = {"type": "scenario", "command": "press", "button": "BTN1", "for": 100 * CYCLES_PER_MS, "bounce": 0}
HOLD = {"type": "scenario", "command": "hold", "button": "BTN1", "bounce": 0}

# road, its run, the action's fields, what its source says, its line, where its refusals are
# reported from
ROADS = [
    ("scenario file", by_scenario_file, PRESS, "press BTN1", 2, None),
    ("key", by_key, PRESS, "press BTN1 (key 1)", 0, "key"),
    ("page action", by_page, PRESS, "press BTN1 (page)", 0, "page"),
    ("page button", by_page_button, HOLD, "hold BTN1 (page)", 0, "page"),
    ("monitor", by_monitor, PRESS, "press BTN1 (monitor)", 0, "monitor"),
]


class Roads(unittest.TestCase):
    def test_a_press_is_traced_and_counted_the_same_by_every_road(self):
        for name, road, fields, source, line, _ in ROADS:
            with self.subTest(road=name):
                work = Work()
                try:
                    events, out, err = road(work, refused=False)
                finally:
                    work.close()
                self.assertEqual(actions_on(events, "BTN1"), [(fields, source, line, False)])
                self.assertEqual(summary_counts(out), (1, 0), out)
                self.assertEqual(err, "")

    def test_a_press_the_board_refuses_is_traced_counted_and_reported_the_same_by_every_road(self):
        for name, road, fields, source, _, where in ROADS:
            if where is None:
                continue
            with self.subTest(road=name):
                work = Work()
                try:
                    events, out, err = road(work, refused=True)
                finally:
                    work.close()
                mine = [a for a in actions_on(events, "BTN1") if a[1] == source]
                self.assertEqual([(f, refused) for f, _, _, refused in mine][-1], (fields, True))
                presses, faults = summary_counts(out)
                self.assertEqual(faults, 1, out)
                accepted = [a for a in actions_on(events, "BTN1") if a[0]["command"] in ("press", "hold") and not a[3]]
                self.assertEqual(presses, len(accepted), out)
                self.assertRegex(err, r"(?m)^%s: the board refused '%s' at " % (where, re.escape(source)))


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    IMAGE = sys.argv.pop(1)
    unittest.main(verbosity=2)
