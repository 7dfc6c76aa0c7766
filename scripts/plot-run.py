#!/usr/bin/env python3
"""Plots a run of the thermometer on the simulated board from its trace (thermometer-sim --trace):
over the run's time, the sensor's true temperature against the temperature the display shows,
the averaged converter count of each measurement pass, the calibration offset, the screen and
readout shown as bands, the button presses and evaluations, the scenario's expectations, the
error screens and the injected faults.

Usage: plot-run.py TRACE -o FILE.png [--csv FILE] [--title TEXT] [--max-points N]

What is drawn, and where it comes from in the trace:
- true temperature: "true_c" of each "adc" event, at the cycle its sampling began;
- shown temperature, offset and count: "shown_c", "offset_c" and "shown_count" of each "frame"
  (the numbers of the "Temp:", "Diff:" and "ADC:" screens, as the trace reads them off the glass);
- averaged count: each pass's conversions (a burst of "adc" events; one that ran into an
  "adc-hang" has none), their sum divided by their number with the remainder dropped;
- calibration offset: what the screens tell of it. It is 0.0 after power-on and can change only
  when BTN3 is evaluated pressed; between two such evaluations every "Diff:" screen bounds it
  (its "offset_c", within the one-decimal rounding). The bounds are intersected, and drawn as a
  band with the middle as the line; a screen that contradicts them starts a new stretch. (A
  "Temp:" screen tells the offset only through the firmware's own conversion of the count, which
  the trace does not hold: it bounds nothing here.)
- screens: the first line of each frame, from the frame until the next;
- presses, faults: the "scenario" events (press, hold; adc-timeout, display-nack, sda-low, count),
  evaluations: the TIM1 update interrupt entered, expectations: the "expect" events; faults of the
  emulated core and a failed run: "fault", "stack-overflow", "run-end".

Dense series (more than --max-points values, default 1500) are aggregated into that many time
bins of equal length: each bin is drawn as its minimum-to-maximum range around its mean, so that
an hour of a run reads as well as ten seconds.

--csv FILE writes the series as drawn, one row per point, bin, span or mark:
  series,cycle,end_cycle,value,low,high,label
where cycle (and end_cycle, for a bin or a span) are core cycles at 16 MHz since power-on; a bin
has its mean as value, its minimum and maximum as low and high and "n=COUNT" as label. Series:
true_c, shown_c, count, shown_count, offset, shown_offset, screen, press, evaluation, expect,
fault.

Exit status: 0 done, 2 a trace that cannot be read (nothing is written then).
"""

import argparse
import csv
import json
import math
import os
import stat
import sys
import tempfile

CYCLES_PER_SECOND = 16_000_000
TIM1_UP_EXCEPTION = 16 + 25  # TIM1_UP_TIM10: the firmware's button evaluation
BURST_GAP = CYCLES_PER_SECOND // 1000  # conversions of one pass follow within microseconds
DEFAULT_MAX_POINTS = 1500
SERIES_GAP = 2 * CYCLES_PER_SECOND  # longer than a pass with its error pause: nothing measured
ROUNDING = 0.05  # a one-decimal reading is the value within half a tenth
SLACK = 1e-3  # the firmware's single-precision rounding of what it shows, well above its error

# The types the plot reads; the simulator narrows the trace it writes for a plot to these.
TYPES = {"adc", "adc-hang", "frame", "scenario", "expect", "button", "irq", "run-end", "fault",
         "stack-overflow"}

SCREENS = {  # first line of a frame -> (label in the band, colour)
    "Start": ("start", "#9e9e9e"),
    "Temp:": ("Temp", "#1f77b4"),
    "Diff:": ("Diff", "#9467bd"),
    "ADC:": ("ADC", "#ff7f0e"),
    "Error:": ("Error", "#d62728"),
}
# The reading screens' numbers, as a frame's fields: first line -> field.
READINGS = {"Temp:": "shown_c", "Diff:": "offset_c", "ADC:": "shown_count"}
BLANK = ("blank", "#e0e0e0")
UNREADABLE = ("unreadable", "#000000")
OTHER_COLOUR = "#8c564b"
FAULT_COLOURS = {"adc-timeout": "#d62728", "display-nack": "#e377c2", "sda-low": "#bcbd22",
                 "count": "#17becf", "core": "#000000"}


class TraceError(Exception):
    pass


# ---- Reading the trace ------------------------------------------------------------------------

class Run:
    def __init__(self):
        self.conversions = []  # (started, cycle, count, true_c or None)
        self.hangs = []  # cycles
        self.frames = []  # (cycle, lines or None, {screen's first line: the number it shows})
        self.actions = []  # (cycle, fields) of "scenario" events
        self.expects = []  # (cycle, fields)
        self.evaluations = []  # cycles
        self.buttons = []  # (cycle, button, pressed)
        self.core_faults = []  # (cycle, label)
        self.end = 0
        self.events = 0


def read_trace(path):
    run = Run()
    try:
        handle = open(path, "rb")
    except OSError as error:
        raise TraceError(f"{path}: cannot read it ({error.strerror})")
    last = 0
    with handle:
        for number, raw in enumerate(handle, 1):
            where = f"{path}:{number}"
            # Every line starts {"cycle":N,"type":"NAME" (the trace writes them in that order).
            if not raw.startswith(b'{"cycle":'):
                raise TraceError(f"{where}: expected a trace line starting with {{\"cycle\":, found "
                                 f"{raw[:40]!r}")
            comma = raw.find(b',"type":"', 9)
            quote = raw.find(b'"', comma + 9) if comma > 0 else -1
            if comma < 0 or quote < 0 or not raw[9:comma].isdigit():
                raise TraceError(f"{where}: expected the cycle and the type of an event, found "
                                 f"{raw[:60]!r}")
            cycle = int(raw[9:comma])
            kind = raw[comma + 9:quote].decode("ascii", "replace")
            run.events += 1
            last = max(last, cycle)
            if kind not in TYPES:
                continue
            if kind == "irq":
                # Only the evaluations; the tick is most of a full trace, so look before parsing.
                if b'"exception":41,' not in raw or b'"phase":"enter"' not in raw:
                    continue
                run.evaluations.append(cycle)
                continue
            text = raw
            if kind == "frame":
                ram = text.find(b',"ram":"')
                if ram > 0:
                    text = text[:ram] + b"}"
            try:
                event = json.loads(text)
            except (ValueError, UnicodeDecodeError) as error:
                raise TraceError(f"{where}: not a JSON object ({error})")
            if not isinstance(event, dict):
                raise TraceError(f"{where}: not a JSON object")
            try:
                take(run, kind, cycle, event)
            except (KeyError, TypeError, ValueError) as error:
                raise TraceError(f"{where}: a {kind} event without the fields it needs ({error!r})")
    if run.events == 0:
        raise TraceError(f"{path}: holds no events")
    run.end = max(run.end, last)
    return run


def take(run, kind, cycle, e):
    if kind == "adc":
        true_c = e.get("true_c")
        run.conversions.append((int(e["started"]), cycle, int(e["count"]),
                                None if true_c is None else float(true_c)))
    elif kind == "adc-hang":
        run.hangs.append(cycle)
    elif kind == "frame":
        lines = e["lines"]
        values = {first: float(e[field]) for first, field in READINGS.items() if e.get(field) is not None}
        run.frames.append((cycle, None if lines is None else (str(lines[0]), str(lines[1])), values))
    elif kind == "scenario":
        run.actions.append((cycle, e))
    elif kind == "expect":
        run.expects.append((cycle, e))
    elif kind == "button":
        run.buttons.append((cycle, str(e["button"]), bool(e["pressed"])))
    elif kind == "run-end":
        run.end = cycle
        if e.get("outcome") not in ("budget", "stopped"):
            run.core_faults.append((cycle, f"run {e.get('outcome')}: {e.get('failure', '')}"))
    elif kind in ("fault", "stack-overflow"):
        what = e.get("cause") or kind
        run.core_faults.append((cycle, f"{kind} {what}"))


# ---- What the trace tells ---------------------------------------------------------------------

class Burst:
    """One measurement pass's conversions."""

    def __init__(self, start):
        self.start = start
        self.end = start
        self.n = 0
        self.total = 0
        self.hung = False

    def averaged(self):
        return None if self.hung or self.n == 0 else self.total // self.n


def bursts_of(run):
    items = [(started, cycle, count) for started, cycle, count, _ in run.conversions]
    items += [(cycle, cycle, None) for cycle in run.hangs]
    items.sort()
    bursts = []
    for start, cycle, count in items:
        if not bursts or start - bursts[-1].end > BURST_GAP:
            bursts.append(Burst(start))
        burst = bursts[-1]
        burst.end = max(burst.end, cycle)
        if count is None:
            burst.hung = True
        else:
            burst.n += 1
            burst.total += count
    return bursts


def screen_of(lines):
    if lines is None:
        return UNREADABLE
    if lines == ("", ""):
        return BLANK
    if lines[0] in SCREENS:
        return SCREENS[lines[0]]
    return (lines[0] or "other", OTHER_COLOUR)


def screen_spans(run):
    """(start, end, label, colour) of each stretch of frames of one screen."""
    spans = []
    for i, (cycle, lines, _) in enumerate(run.frames):
        label, colour = screen_of(lines)
        end = run.frames[i + 1][0] if i + 1 < len(run.frames) else max(run.end, cycle)
        if spans and spans[-1][2] == label:
            spans[-1][1] = end
        else:
            spans.append([cycle, end, label, colour])
    return [tuple(s) for s in spans]


def frames_with_passes(run, bursts):
    """Each frame with the pass it shows: the last burst that ended after the frame before."""
    out = []
    k = -1
    previous = -1
    for cycle, lines, values in run.frames:
        while k + 1 < len(bursts) and bursts[k + 1].end <= cycle:
            k += 1
        burst = bursts[k] if k >= 0 and bursts[k].end > previous else None
        out.append((cycle, lines, values, burst))
        previous = cycle
    return out


def offset_stretches(run, shown):
    """(start, end, low, high) of the calibration offset: see the module's description."""
    btn3 = False
    changes = []  # evaluations at which BTN3 read pressed
    presses = sorted(run.buttons)
    p = 0
    for cycle in run.evaluations:
        while p < len(presses) and presses[p][0] <= cycle:
            if presses[p][1] == "BTN3":
                btn3 = presses[p][2]
            p += 1
        if btn3:
            changes.append(cycle)

    observations = []  # (cycle, low, high)
    for cycle, lines, values, burst in shown:
        value = values.get("Diff:")
        if value is None or burst is None:
            continue
        at = burst.end  # the pass's computation, which read the offset
        observations.append((at, value - ROUNDING - SLACK, value + ROUNDING + SLACK))
    observations.sort()

    stretches = []  # [start, end, low, high]; low/high None while nothing is known
    current = [0, None, 0.0, 0.0]  # the offset after power-on
    c = 0
    for at, low, high in observations:
        while c < len(changes) and changes[c] <= at:
            current[1] = changes[c]
            stretches.append(current)
            current = [changes[c], None, None, None]
            c += 1
        if current[2] is None:
            current[2], current[3] = low, high
        elif max(current[2], low) <= min(current[3], high):
            current[2], current[3] = max(current[2], low), min(current[3], high)
        else:  # the offset changed where the evaluations said it could not
            current[1] = at
            stretches.append(current)
            current = [at, None, low, high]
    while c < len(changes):
        current[1] = changes[c]
        stretches.append(current)
        current = [changes[c], None, None, None]
        c += 1
    current[1] = max(run.end, current[0])
    stretches.append(current)
    return [tuple(s) for s in stretches if s[2] is not None and s[1] > s[0]]


def fault_marks(run):
    """(start, end or None, kind, label) of the injected faults and the core's own."""
    marks = []
    count_from = None
    for cycle, e in run.actions:
        command = e.get("command")
        source = e.get("source", command)
        if command == "adc-timeout":
            marks.append((cycle, None, "adc-timeout", source))
        elif command in ("display-nack", "sda-low"):
            marks.append((cycle, cycle + int(e.get("for", 0)), command, source))
        elif command == "count":
            if count_from is not None:
                marks.append((count_from[0], cycle, "count", count_from[1]))
            count_from = (cycle, source)
        elif command == "temperature" and count_from is not None:
            marks.append((count_from[0], cycle, "count", count_from[1]))
            count_from = None
    if count_from is not None:
        marks.append((count_from[0], max(run.end, count_from[0]), "count", count_from[1]))
    for cycle in run.hangs:
        marks.append((cycle, None, "adc-timeout", "conversion never ends"))
    for cycle, label in run.core_faults:
        marks.append((cycle, None, "core", label))
    marks.sort(key=lambda m: (m[0], m[2]))
    return marks


def press_marks(run):
    return [(cycle, e.get("source", e.get("command"))) for cycle, e in run.actions
            if e.get("command") in ("press", "hold")]


# ---- Dense series -----------------------------------------------------------------------------

def reduce(points, max_points, start, end):
    """Points (cycle, value) as they are, or aggregated into max_points bins of equal time:
    (cycle, end_cycle, mean, low, high, n). Returns (points, bins); one of them is empty."""
    if len(points) <= max_points:
        return points, []
    span = max(end - start, 1)
    bins = {}
    for cycle, value in points:
        k = min(max_points - 1, (cycle - start) * max_points // span)
        entry = bins.get(k)
        if entry is None:
            bins[k] = [value, value, value, 1]
        else:
            entry[0] = min(entry[0], value)
            entry[1] = max(entry[1], value)
            entry[2] += value
            entry[3] += 1
    out = []
    for k in sorted(bins):
        low, high, total, n = bins[k]
        first = start + -(-k * span // max_points)  # the first cycle of bin k
        last = start + -(-(k + 1) * span // max_points)
        out.append((first, last, total / n, low, high, n))
    return [], out


# ---- Drawing ----------------------------------------------------------------------------------

def time_unit(end):
    seconds = end / CYCLES_PER_SECOND
    if seconds <= 180:
        return CYCLES_PER_SECOND, "s"
    if seconds <= 3 * 3600:
        return 60 * CYCLES_PER_SECOND, "min"
    return 3600 * CYCLES_PER_SECOND, "h"


def broken(points, gap):
    """Points (x, value) with a break (NaN) wherever a value is None or the next point follows
    more than `gap` later: a line drawn through them does not bridge what was not measured."""
    xs, ys = [], []
    previous = None
    for x, value in points:
        if previous is not None and x - previous > gap:
            xs.append(previous)
            ys.append(math.nan)
        xs.append(x)
        ys.append(math.nan if value is None else value)
        previous = None if value is None else x
    return xs, ys


def draw_series(ax, unit, points, bins, colour, label, step=False):
    """A series as its points, or as its bins (the range shaded around the mean); a line breaks
    where nothing was measured for longer than SERIES_GAP (or two bins)."""
    style = "steps-post" if step else "default"
    if bins:
        width = bins[0][1] - bins[0][0]
        gap = max(SERIES_GAP, 2 * width)
        xs, means = broken([(b[0], b[2]) for b in bins], gap)
        _, lows = broken([(b[0], b[3]) for b in bins], gap)
        _, highs = broken([(b[0], b[4]) for b in bins], gap)
        xs = [x / unit for x in xs]
        ax.fill_between(xs, lows, highs, step="post" if step else None, color=colour, alpha=0.3, linewidth=0)
        ax.plot(xs, means, color=colour, linewidth=1.0, drawstyle=style, label=label + " (mean and range)")
    elif points:
        xs, ys = broken(points, SERIES_GAP)
        ax.plot([x / unit for x in xs], ys, color=colour, linewidth=1.2, drawstyle=style, label=label)


def shown_spans(shown, first_line, end):
    """[start, end, value] of each stretch over which the display showed `first_line` over the
    same number: from a frame to the frame after it, frames of the same value joined."""
    spans = []
    for i, (cycle, _, values, _) in enumerate(shown):
        until = shown[i + 1][0] if i + 1 < len(shown) else max(end, cycle)
        value = values.get(first_line)
        if value is None:
            continue
        if spans and spans[-1][2] == value and spans[-1][1] == cycle:
            spans[-1][1] = until
        else:
            spans.append([cycle, until, value])
    return spans


def draw_shown(ax, unit, spans, bins, frames, colour, marker, label):
    """What the display showed: a level per stretch (or bins of them), and a marker per frame
    while there are few."""
    if bins:
        draw_series(ax, unit, [], bins, colour, label, step=True)
        return
    xs, ys = [], []
    for a, b, value in spans:
        xs += [a / unit, b / unit, math.nan]
        ys += [value, value, math.nan]
    if not xs:
        return
    ax.plot(xs, ys, color=colour, linewidth=2.0, alpha=0.8, label=label, solid_capstyle="butt")
    if len(frames) <= 80:
        ax.plot([c / unit for c, _ in frames], [v for _, v in frames], linestyle="none", marker=marker,
                markersize=4, color=colour)


def plot(run, output, csv_path, title, max_points):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.lines import Line2D
    from matplotlib.patches import Patch

    end = max(run.end, 1)
    unit, unit_name = time_unit(end)
    bursts = bursts_of(run)
    shown = frames_with_passes(run, bursts)
    spans = screen_spans(run)

    # The series, reduced to at most max_points values each.
    true_points = [(s, t) for s, _, _, t in run.conversions if t is not None]
    true_pts, true_bins = reduce(true_points, max_points, 0, end)
    # Drawn with a break wherever a raw count stood in for the sensor.
    true_drawn = sorted(true_pts + [(s, None) for s, _, _, t in run.conversions if t is None],
                        key=lambda p: p[0]) if true_pts else []
    count_points = [(b.end, b.averaged()) for b in bursts if b.averaged() is not None]
    count_pts, count_bins = reduce(count_points, max_points, 0, end)
    shown_series = {}  # name -> (spans, bins, frames)
    for name, first_line in (("shown_c", "Temp:"), ("shown_count", "ADC:"), ("shown_offset", "Diff:")):
        levels = shown_spans(shown, first_line, end)
        frames = [(c, values[first_line]) for c, _, values, _ in shown if first_line in values]
        if len(levels) > max_points:
            _, bins = reduce([(a, v) for a, _, v in levels], max_points, 0, end)
            shown_series[name] = ([], bins, frames)
        else:
            shown_series[name] = (levels, [], frames)
    stretches = offset_stretches(run, shown)
    faults = fault_marks(run)
    presses = press_marks(run)

    rows = []  # the CSV: series, cycle, end_cycle, value, low, high, label
    for name, pts, bins in (("true_c", true_pts, true_bins), ("count", count_pts, count_bins)):
        rows += [(name, c, "", v, "", "", "") for c, v in pts]
        rows += [(name, a, b, m, lo, hi, f"n={n}") for a, b, m, lo, hi, n in bins]
    for name, (levels, bins, _) in shown_series.items():
        rows += [(name, a, b, v, "", "", "") for a, b, v in levels]
        rows += [(name, a, b, m, lo, hi, f"n={n}") for a, b, m, lo, hi, n in bins]
    rows += [("offset", a, b, (lo + hi) / 2, lo, hi, "") for a, b, lo, hi in stretches]
    rows += [("screen", a, b, "", "", "", label) for a, b, label, _ in spans]
    rows += [("press", c, "", "", "", "", label) for c, label in presses]
    rows += [("evaluation", c, "", "", "", "", "") for c in run.evaluations]
    rows += [("expect", c, "", 1 if e.get("held") else 0, "", "", e.get("source", ""))
             for c, e in run.expects]
    rows += [("fault", a, "" if b is None else b, "", "", "", f"{kind}: {label}")
             for a, b, kind, label in faults]

    fig, axes = plt.subplots(4, 1, sharex=True, figsize=(13, 9), dpi=100,
                             gridspec_kw={"height_ratios": [3.2, 1.8, 1.6, 1.7]})
    ax_t, ax_n, ax_o, ax_e = axes

    # Error screens shade the value panels.
    for a, b, label, colour in spans:
        if label == "Error":
            for ax in axes[:3]:
                ax.axvspan(a / unit, b / unit, color=colour, alpha=0.12, linewidth=0)

    draw_series(ax_t, unit, true_drawn, true_bins, "#2ca02c", "true (sensor model)")
    draw_shown(ax_t, unit, *shown_series["shown_c"], "#1f77b4", "o", "shown (Temp:)")
    ax_t.set_ylabel("temperature (°C)")

    draw_series(ax_n, unit, count_pts, count_bins, "#ff7f0e", "averaged count", step=True)
    draw_shown(ax_n, unit, *shown_series["shown_count"], "#8c2d04", "x", "shown (ADC:)")
    ax_n.set_ylabel("count")

    for a, b, lo, hi in stretches:
        ax_o.fill_between([a / unit, b / unit], [lo, lo], [hi, hi], color="#9467bd", alpha=0.25, linewidth=0)
        ax_o.plot([a / unit, b / unit], [(lo + hi) / 2] * 2, color="#9467bd", linewidth=1.2)
    if stretches:
        ax_o.plot([], [], color="#9467bd", linewidth=1.2, label="offset (as the screens bound it)")
    draw_shown(ax_o, unit, *shown_series["shown_offset"], "#3f1f5f", "x", "shown (Diff:)")
    ax_o.set_ylabel("offset (°C)")

    # Events: screens, faults, presses and evaluations, expectations.
    rows_y = {"screen": 3, "faults": 2, "buttons": 1, "expect": 0}
    seen = {}
    for a, b, label, colour in spans:
        # An edge keeps a short error screen visible at an hour's scale.
        ax_e.broken_barh([(a / unit, (b - a) / unit)], (rows_y["screen"] - 0.4, 0.8), facecolors=colour,
                         edgecolors=colour if label == "Error" else "none", linewidth=0.8)
        seen.setdefault(label, colour)
    for a, b, kind, label in faults:
        colour = FAULT_COLOURS.get(kind, "#000000")
        if b is None:
            ax_e.plot([a / unit], [rows_y["faults"]], marker="v", color=colour, markersize=7, linestyle="none")
        else:
            ax_e.broken_barh([(a / unit, max(b - a, 0) / unit)], (rows_y["faults"] - 0.3, 0.6),
                             facecolors=colour, alpha=0.7, edgecolors=colour, linewidth=0.8)
    if presses:
        ax_e.plot([c / unit for c, _ in presses], [rows_y["buttons"] + 0.2] * len(presses), marker="^",
                  color="#333333", markersize=6, linestyle="none")
    if run.evaluations:
        ax_e.plot([c / unit for c in run.evaluations], [rows_y["buttons"] - 0.2] * len(run.evaluations),
                  marker="|", color="#1f77b4", markersize=8, linestyle="none")
    held = [c for c, e in run.expects if e.get("held")]
    failed = [c for c, e in run.expects if not e.get("held")]
    if held:
        ax_e.plot([c / unit for c in held], [rows_y["expect"]] * len(held), marker="o", color="#2ca02c",
                  markersize=6, linestyle="none")
    if failed:
        ax_e.plot([c / unit for c in failed], [rows_y["expect"]] * len(failed), marker="X", color="#d62728",
                  markersize=8, linestyle="none")
    ax_e.set_yticks([rows_y[k] for k in ("screen", "faults", "buttons", "expect")])
    ax_e.set_yticklabels(["screen", "faults", "presses,\nevaluations", "expect"])
    ax_e.set_ylim(-0.7, 3.7)
    ax_e.set_xlabel(f"time since power-on ({unit_name})")

    # Presses as lines over the value panels, while there are few.
    if len(presses) <= 24:
        for c, label in presses:
            for ax in axes[:3]:
                ax.axvline(c / unit, color="#555555", linewidth=0.6, linestyle=":")
            ax_t.annotate(label.split(" (")[0].replace("press ", ""), (c / unit, 1.0),
                          xycoords=("data", "axes fraction"), xytext=(2, -10), textcoords="offset points",
                          fontsize=7, color="#555555")

    for ax in axes:
        ax.grid(True, alpha=0.3)
        ax.set_xlim(0, end / unit)
    for ax in axes[:3]:
        handles, _ = ax.get_legend_handles_labels()
        if handles:
            ax.legend(loc="upper left", bbox_to_anchor=(1.005, 1.0), fontsize=8, frameon=False)
    legend = [Patch(color=colour, label=label) for label, colour in seen.items()]
    legend += [Patch(color=FAULT_COLOURS[k], label=k) for k in FAULT_COLOURS if any(f[2] == k for f in faults)]
    legend += [Line2D([], [], marker="^", color="#333333", linestyle="none", label="press"),
               Line2D([], [], marker="|", color="#1f77b4", linestyle="none", markersize=8,
                      label="evaluation (TIM1)")]
    if held:
        legend.append(Line2D([], [], marker="o", color="#2ca02c", linestyle="none", label="expect held"))
    if failed:
        legend.append(Line2D([], [], marker="X", color="#d62728", linestyle="none", label="expect FAILED"))
    ax_e.legend(handles=legend, loc="upper center", bbox_to_anchor=(0.5, -0.42), ncol=min(len(legend), 8),
                fontsize=8, frameon=False)

    summary = (f"{end / CYCLES_PER_SECOND:.3f} s simulated, {counted(len(run.frames), 'frame')}, "
               f"{counted(len(presses), 'press')}, {counted(len(run.evaluations), 'evaluation')}, "
               f"{counted(len(held), 'expectation')} held, {len(failed)} failed")
    fig.suptitle(f"{title}\n{summary}" if title else summary, fontsize=11)
    fig.tight_layout()

    # Written beside the output and renamed, so that a failure leaves nothing half-written.
    try:
        write_atomically(output, lambda f: fig.savefig(f, format="png"))
        if csv_path:
            write_atomically(csv_path, lambda f: write_csv(f, rows), text=True)
    finally:
        plt.close(fig)


def counted(n, noun):
    return f"{n} {noun}" + ("" if n == 1 else "es" if noun.endswith("s") else "s")


def write_csv(handle, rows):
    out = csv.writer(handle, lineterminator="\n")
    out.writerow(["series", "cycle", "end_cycle", "value", "low", "high", "label"])
    for row in rows:
        out.writerow([repr(v) if isinstance(v, float) else v for v in row])


class NotAFile(Exception):
    """An output path that names something other than a regular file, which is never replaced."""


def not_a_file(path):
    """What `path` is when it exists and is not a regular file (links followed), else None."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        return None
    for test, kind in ((stat.S_ISREG, None), (stat.S_ISDIR, "a directory"), (stat.S_ISCHR, "a character device"),
                       (stat.S_ISBLK, "a block device"), (stat.S_ISFIFO, "a pipe"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind
    return "not a file"


def write_atomically(path, write, text=False):
    # A symbolic link is followed: the file it names is replaced, and the link stays.
    target = os.path.realpath(path)
    folder = os.path.dirname(target)
    fd, temporary = tempfile.mkstemp(prefix=".plot-", dir=folder)
    mask = os.umask(0)
    os.umask(mask)
    try:
        os.fchmod(fd, 0o666 & ~mask)  # as a file made the usual way, not mkstemp's private one
        with os.fdopen(fd, "w" if text else "wb", **({"newline": ""} if text else {})) as handle:
            write(handle)
        # Looked at again right before the rename: a device or a pipe there is never replaced.
        kind = not_a_file(target)
        if kind:
            raise NotAFile(f"'{path}' exists and is not a regular file ({kind}), and only a regular file is replaced")
        os.replace(temporary, target)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
    return path


def main(argv):
    parser = argparse.ArgumentParser(
        prog="plot-run.py", description="Plots a run of the thermometer from its trace (thermometer-sim --trace).")
    parser.add_argument("trace", metavar="TRACE", help="the trace, JSON Lines")
    parser.add_argument("-o", "--output", metavar="FILE.png", required=True, help="the picture to write")
    parser.add_argument("--csv", metavar="FILE", help="also write the series drawn, as CSV")
    parser.add_argument("--title", metavar="TEXT", default="", help="the first line of the title")
    parser.add_argument("--max-points", metavar="N", type=int, default=DEFAULT_MAX_POINTS,
                        help=f"aggregate a series of more values into N time bins (default {DEFAULT_MAX_POINTS})")
    args = parser.parse_args(argv)
    if args.max_points < 10:
        parser.error(f"--max-points: expected a whole number of at least 10, found {args.max_points}")
    for option, path in (("-o", args.output), ("--csv", args.csv)):
        if path is None:
            continue
        folder = os.path.dirname(os.path.realpath(path))
        if os.path.isdir(path):
            parser.error(f"{option}: '{path}' is a directory")
        kind = not_a_file(path)
        if kind:
            parser.error(f"{option}: '{path}' exists and is not a regular file ({kind}), and only a regular file is "
                         "replaced")
        if not os.path.isdir(folder):
            parser.error(f"{option}: the folder of '{path}' does not exist")
    if args.csv is not None and os.path.realpath(args.csv) == os.path.realpath(args.output):
        parser.error("--csv and -o name the same file")
    try:
        import matplotlib  # noqa: F401
    except ImportError as error:
        print(f"plot-run.py: needs matplotlib ({error}); on Debian: apt-get install python3-matplotlib, "
              "or run scripts/setup.sh", file=sys.stderr)
        return 2
    try:
        run = read_trace(args.trace)
        plot(run, args.output, args.csv, args.title, args.max_points)
    except (TraceError, NotAFile) as error:
        print(f"plot-run.py: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"plot-run.py: cannot write {error.filename or args.output}: {error.strerror}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
