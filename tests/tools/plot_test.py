#!/usr/bin/env python3
"""The plot of a shipped scenario, as a user makes it: thermometer-sim SCENARIO --plot FILE.png
writes a PNG that decodes, of the figure's size; and the series that scripts/plot-run.py draws
(its --csv) are what the run's trace holds, at full resolution and aggregated into a few bins.

Usage: plot_test.py --sim PROGRAM --script plot-run.py --scenario FILE.scn --work DIR

The expected series are worked out here from the trace's events and, for the injected faults,
from the scenario file's own times; the picture's chunks are read here (zlib), its pixels by
matplotlib's reader.
"""

import argparse
import csv
import json
import math
import os
import shutil
import stat
import struct
import subprocess
import sys
import zlib

CYCLES_PER_SECOND = 16_000_000
FIGURE = (1300, 900)  # 13 x 9 inches at 100 dots per inch
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
    return condition


def cycles(text):
    """A scenario time ("2.2s", "300ms", "0") in cycles."""
    for unit, scale in (("ms", CYCLES_PER_SECOND // 1000), ("us", CYCLES_PER_SECOND // 1_000_000),
                        ("s", CYCLES_PER_SECOND), ("c", 1)):
        if text.endswith(unit):
            return round(float(text[:-len(unit)]) * scale)
    return round(float(text))


# ---- The picture ------------------------------------------------------------------------------

def decode_png(path):
    """Width and height, the chunks' CRCs and the pixel data's length, read from the file."""
    data = open(path, "rb").read()
    if not check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: no PNG signature"):
        return None
    pos, chunks = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        check(zlib.crc32(kind + body) == crc, f"{path}: bad CRC of the {kind!r} chunk")
        chunks.append((kind, body))
        pos += 12 + length
    check(chunks[0][0] == b"IHDR" and chunks[-1][0] == b"IEND", f"{path}: chunks out of order")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    check(depth == 8 and colour in (2, 6) and interlace == 0, f"{path}: unexpected format {depth}/{colour}")
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = 1 + width * channels
    check(len(raw) == height * stride, f"{path}: {len(raw)} bytes of pixels for {width} x {height}")
    check(all(raw[y * stride] <= 4 for y in range(height)), f"{path}: a row with an unknown filter")
    return width, height


def colours_of(path):
    """The colours of the picture's pixels (decoded by matplotlib's reader, every fourth row)."""
    import matplotlib.image
    pixels = matplotlib.image.imread(path)
    rows = (pixels[::4, :, :3] * 255).round().astype("uint8").reshape(-1, 3)
    return {bytes(p) for p in rows}


# ---- The trace --------------------------------------------------------------------------------

def read_trace(path):
    events = []
    with open(path) as handle:
        for line in handle:
            events.append(json.loads(line))
    return events


def expected_from(events):
    """The series as the trace gives them, worked out independently of the script."""
    frames = [e for e in events if e["type"] == "frame"]
    end = max(e["cycle"] for e in events)
    adc = [e for e in events if e["type"] == "adc"]
    hangs = [e["cycle"] for e in events if e["type"] == "adc-hang"]

    true_c = sorted((e["started"], e["true_c"]) for e in adc if e["true_c"] is not None)

    # A pass's 16 conversions follow each other within microseconds, passes some 600 ms apart: the
    # conversions of a pass are those less than 50 ms after the one before, and without a hang
    # among them they give its average, their sum divided by 16 with the remainder dropped.
    counts = []
    starts = sorted([(e["started"], e) for e in adc] + [(h, None) for h in hangs], key=lambda p: p[0])
    passes = []
    for start, e in starts:
        if not passes or start - passes[-1][-1][0] >= CYCLES_PER_SECOND // 20:
            passes.append([])
        passes[-1].append((start, e))
    for conversions in passes:
        if len(conversions) == 16 and all(e is not None for _, e in conversions):
            counts.append((conversions[-1][1]["cycle"], sum(e["count"] for _, e in conversions) // 16))

    def levels(first_line):
        out = []
        for i, f in enumerate(frames):
            until = frames[i + 1]["cycle"] if i + 1 < len(frames) else end
            if f["lines"] is None or f["lines"][0] != first_line:
                continue
            value = float(f["lines"][1])
            if out and out[-1][2] == value and out[-1][1] == f["cycle"]:
                out[-1][1] = until
            else:
                out.append([f["cycle"], until, value])
        return [tuple(x) for x in out]

    names = {"Start": "start", "Temp:": "Temp", "Diff:": "Diff", "ADC:": "ADC", "Error:": "Error"}
    screens = []
    for i, f in enumerate(frames):
        until = frames[i + 1]["cycle"] if i + 1 < len(frames) else end
        lines = f["lines"]
        label = "unreadable" if lines is None else "blank" if lines == ["", ""] else names.get(lines[0], lines[0])
        if screens and screens[-1][2] == label:
            screens[-1][1] = until
        else:
            screens.append([f["cycle"], until, label])

    return {
        "end": end,
        "true_c": true_c,
        "count": counts,
        "shown_c": levels("Temp:"),
        "shown_count": levels("ADC:"),
        "shown_offset": levels("Diff:"),
        "screen": [tuple(s) for s in screens],
        "press": [e["cycle"] for e in events
                  if e["type"] == "scenario" and e["command"] in ("press", "hold")],
        "evaluation": [e["cycle"] for e in events
                       if e["type"] == "irq" and e["exception"] == 41 and e["phase"] == "enter"],
        "expect": [(e["cycle"], 1 if e["held"] else 0) for e in events if e["type"] == "expect"],
        "hangs": hangs,
    }


def injected_from(scenario):
    """(start, end or None, kind) of the faults the scenario file injects, by its own times."""
    marks, count_from = [], None
    for line in open(scenario):
        words = line.split("#")[0].split()
        if len(words) < 3 or words[0] != "at":
            continue
        at, command = cycles(words[1]), words[2]
        if command == "adc-timeout":
            marks.append((at, None, command))
        elif command in ("display-nack", "sda-low"):
            marks.append((at, at + cycles(words[3]), command))
        elif command in ("count", "temperature") and count_from is not None:
            marks.append((count_from, at, "count"))
            count_from = None
        if command == "count":
            count_from = at
    return marks


# ---- The series drawn -------------------------------------------------------------------------

def read_series(path):
    series = {}
    with open(path, newline="") as handle:
        rows = csv.DictReader(handle)
        check(rows.fieldnames == ["series", "cycle", "end_cycle", "value", "low", "high", "label"],
              f"{path}: header {rows.fieldnames}")
        for row in rows:
            series.setdefault(row["series"], []).append(row)
    return series


def num(text):
    return None if text == "" else float(text)


def compare_full(series, expected, where):
    """Every value as the trace has it."""
    drawn = [(int(r["cycle"]), num(r["value"])) for r in series.get("true_c", [])]
    check(drawn == expected["true_c"], f"{where}: true_c: {len(drawn)} drawn, {len(expected['true_c'])} in the trace")
    drawn = [(int(r["cycle"]), int(num(r["value"]))) for r in series.get("count", [])]
    check(drawn == expected["count"], f"{where}: count: drawn {drawn[:5]}..., expected {expected['count'][:5]}...")
    for name in ("shown_c", "shown_count", "shown_offset"):
        drawn = [(int(r["cycle"]), int(r["end_cycle"]), num(r["value"])) for r in series.get(name, [])]
        check(drawn == expected[name], f"{where}: {name}: drawn {drawn}, expected {expected[name]}")


def compare_common(series, expected, where):
    """What does not depend on the resolution: the screens and the marks."""
    drawn = [(int(r["cycle"]), int(r["end_cycle"]), r["label"]) for r in series.get("screen", [])]
    check(drawn == expected["screen"], f"{where}: screens: drawn {drawn}, expected {expected['screen']}")
    for name in ("press", "evaluation"):
        drawn = [int(r["cycle"]) for r in series.get(name, [])]
        check(drawn == expected[name], f"{where}: {name}: drawn {drawn}, expected {expected[name]}")
    drawn = [(int(r["cycle"]), int(num(r["value"]))) for r in series.get("expect", [])]
    check(drawn == expected["expect"], f"{where}: expect: drawn {drawn}, expected {expected['expect']}")


def compare_binned(series, expected, bins, where):
    """Dense series in at most `bins` bins of equal time, each the minimum, mean and maximum of
    the values whose cycle it covers; together they cover every value once."""
    for name in ("true_c", "count"):
        values = expected[name]
        rows = series.get(name, [])
        if len(values) <= bins:  # few enough to be drawn as they are
            drawn = [(int(r["cycle"]), num(r["value"])) for r in rows]
            check(drawn == values, f"{where}: {name}: drawn {drawn}, expected {values}")
            continue
        if not check(0 < len(rows) <= bins and all(r["end_cycle"] for r in rows),
                     f"{where}: {name}: {len(rows)} rows for {len(values)} values in at most {bins} bins"):
            continue
        covered = 0
        for r in rows:
            a, b = int(r["cycle"]), int(r["end_cycle"])
            inside = [v for c, v in values if a <= c < b]
            covered += len(inside)
            if not check(inside and r["label"] == f"n={len(inside)}", f"{where}: {name} bin {a}..{b}: "
                         f"{r['label']}, {len(inside)} values in the trace"):
                continue
            check(num(r["low"]) == min(inside) and num(r["high"]) == max(inside),
                  f"{where}: {name} bin {a}..{b}: range {r['low']}..{r['high']}")
            check(math.isclose(num(r["value"]), sum(inside) / len(inside), rel_tol=1e-12),
                  f"{where}: {name} bin {a}..{b}: mean {r['value']}")
        check(covered == len(values), f"{where}: {name}: the bins cover {covered} of {len(values)} values")


def compare_faults(series, expected, scenario, where):
    drawn = sorted((int(r["cycle"]), None if r["end_cycle"] == "" else int(r["end_cycle"]),
                    r["label"].split(":")[0]) for r in series.get("fault", []))
    wanted = sorted(injected_from(scenario) + [(c, None, "adc-timeout") for c in expected["hangs"]])
    check(drawn == wanted, f"{where}: faults: drawn {drawn}, expected {wanted}")


def compare_offset(series, expected, where):
    """The offset is 0.0 from power-on; every "Diff:" screen reads it to a tenth."""
    stretches = [(int(r["cycle"]), int(r["end_cycle"]), num(r["low"]), num(r["high"]), num(r["value"]))
                 for r in series.get("offset", [])]
    if not check(stretches and stretches[0][0] == 0 and stretches[0][2] == stretches[0][3] == 0.0,
                 f"{where}: offset: {stretches[:1]} does not start at 0.0 at power-on"):
        return
    for a, b, low, high, value in stretches:
        check(low <= value <= high and high - low <= 0.1 + 0.003, f"{where}: offset {a}..{b}: {low} .. {high}")
    for a, b, shown in expected["shown_offset"]:
        at = [s for s in stretches if s[0] <= a < s[1]]
        check(at and abs(at[0][4] - shown) <= 0.05 + 0.002,
              f"{where}: offset at {a}: drawn {at[:1]}, the screen showed {shown}")


# ---- The test ---------------------------------------------------------------------------------

def run(command, env=None):
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    return result.returncode, result.stdout, result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    work = lambda name: os.path.join(args.work, name)  # noqa: E731
    name = os.path.basename(args.scenario)

    # The program draws the plot at the end of the run, with the interpreter THERMO_PYTHON names.
    env = dict(os.environ, THERMO_PYTHON=sys.executable)
    status, out, err = run([args.sim, args.scenario, "--no-glass", "--trace", work("trace.jsonl"),
                            "--plot", work("pictures/plot.png")], env)
    check(status == 0, f"{name}: thermometer-sim exited {status}: {err}")
    check(err == "", f"{name}: thermometer-sim said on standard error: {err}")
    check(f"  plot          {work('pictures/plot.png')}\n" in out, f"{name}: the summary names no plot:\n{out}")
    picture = decode_png(work("pictures/plot.png"))
    if picture:
        width, height = picture
        check((width, height) == FIGURE, f"{name}: the picture is {width} x {height}, not {FIGURE}")
        colours = colours_of(work("pictures/plot.png"))
        # Drawn, not blank: the true temperature's green and the screen band's blue are there.
        check(len(colours) > 20, f"{name}: only {len(colours)} colours in the picture")
        for rgb in (b"\x2c\xa0\x2c", b"\x1f\x77\xb4"):
            check(rgb in colours, f"{name}: no pixel of #{rgb.hex()} in the picture")

    events = read_trace(work("trace.jsonl"))
    expected = expected_from(events)
    check(len(expected["true_c"]) > 100 and expected["count"], f"{name}: a trace without conversions")

    # The series drawn, as the trace gives them.
    status, _, err = run([sys.executable, args.script, work("trace.jsonl"), "-o", work("full.png"),
                          "--csv", work("full.csv")])
    if check(status == 0, f"{name}: plot-run.py exited {status}: {err}"):
        series = read_series(work("full.csv"))
        compare_full(series, expected, f"{name} (full)")
        compare_common(series, expected, f"{name} (full)")
        compare_faults(series, expected, args.scenario, f"{name} (full)")
        compare_offset(series, expected, f"{name} (full)")

    # Aggregated: what an hour of a run looks like, here in 20 bins.
    status, _, err = run([sys.executable, args.script, work("trace.jsonl"), "-o", work("binned.png"),
                          "--csv", work("binned.csv"), "--max-points", "20"])
    if check(status == 0, f"{name}: plot-run.py --max-points 20 exited {status}: {err}"):
        series = read_series(work("binned.csv"))
        compare_binned(series, expected, 20, f"{name} (20 bins)")
        compare_common(series, expected, f"{name} (20 bins)")

    # A trace that is not one: an error naming the line, and nothing written.
    with open(work("bad.jsonl"), "w") as bad:
        bad.write(open(work("trace.jsonl")).readline())
        bad.write('{"cycle":12,"type":"adc","count":\n')
    status, _, err = run([sys.executable, args.script, work("bad.jsonl"), "-o", work("bad.png"),
                          "--csv", work("bad.csv")])
    check(status == 2 and err.startswith(f"plot-run.py: {work('bad.jsonl')}:2: not a JSON object"),
          f"{name}: a bad trace: exit {status}, {err!r}")
    check(not os.path.exists(work("bad.png")) and not os.path.exists(work("bad.csv")),
          f"{name}: a bad trace left a picture or series behind")
    check(not any(n.startswith(".plot-") for n in os.listdir(args.work)), f"{name}: temporary files left behind")

    # A link is followed to the file it names, which is replaced; the link stays. A pipe (or a
    # device) is never replaced: the script refuses it, and so does the program, before it runs.
    with open(work("linked.png"), "wb") as old:
        old.write(b"old")
    os.symlink("linked.png", work("link.png"))
    os.mkfifo(work("pipe.png"))
    status, _, err = run([sys.executable, args.script, work("trace.jsonl"), "-o", work("link.png")])
    check(status == 0, f"{name}: plot-run.py -o a link exited {status}: {err}")
    check(os.path.islink(work("link.png")), f"{name}: plot-run.py replaced the link itself")
    decode_png(work("linked.png"))
    status, _, err = run([sys.executable, args.script, work("trace.jsonl"), "-o", work("pipe.png")])
    check(status == 2 and f"'{work('pipe.png')}' exists and is not a regular file (a pipe)" in err,
          f"{name}: plot-run.py -o a pipe: exit {status}, {err!r}")
    status, _, err = run([args.sim, "--quiet", "--for", "100ms", "--plot", work("link.png")], env)
    check(status == 0 and err == "", f"{name}: thermometer-sim --plot a link: exit {status}, {err!r}")
    check(os.path.islink(work("link.png")), f"{name}: thermometer-sim replaced the link itself")
    status, _, err = run([args.sim, "--quiet", "--for", "100ms", "--plot", work("pipe.png")], env)
    check(status == 2 and "exists and is not a regular file (a pipe)" in err,
          f"{name}: thermometer-sim --plot a pipe: exit {status}, {err!r}")
    check(stat.S_ISFIFO(os.lstat(work("pipe.png")).st_mode), f"{name}: the pipe was replaced")
    check(not any(n.startswith(".plot-") for n in os.listdir(args.work)), f"{name}: temporary files left behind")

    for failure in FAILURES:
        print("FAILED:", failure)
    if not FAILURES:
        shutil.rmtree(args.work, ignore_errors=True)
        print(f"{name}: the plot and its series hold")
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
