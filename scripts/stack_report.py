#!/usr/bin/env python3
"""Stack report of the firmware image: the worst call chain from the reset sequence, from main and
from every exception handler, from GCC's per-object call graphs with stack use
(-fcallgraph-info=su writes <object>.ci beside each object).

Functions of the C library and the compiler's run-time library come without figures; a chain that
calls them is marked, and the calls are listed. The report is written to --output; a summary goes
to standard output.

Usage: stack_report.py --output FILE OBJECT...
"""

import argparse
import pathlib
import re
import sys

NODE = re.compile(r'node: \{ title: "(?P<title>[^"]+)" label: "(?P<label>(?:[^"\\]|\\.)*)"')
EDGE = re.compile(r'edge: \{ sourcename: "(?P<src>[^"]+)" targetname: "(?P<dst>[^"]+)"')
BYTES = re.compile(r"\\n(?P<bytes>\d+) bytes \((?P<kind>[a-z,]+)\)")

INDIRECT = "__indirect_call"
# Exception entry stacks 8 words, or 26 with the floating-point context (lazy stacking reserves
# the room even when the registers are not yet saved).
EXCEPTION_FRAME_BYTES = 26 * 4


class Function:
    def __init__(self, name):
        self.name = name
        self.display = name
        self.bytes = None  # None: no figure (defined outside the firmware's objects)
        self.dynamic = False
        self.callees = set()


def ci_path(obj):
    """GCC names the call-graph file after the object, its last suffix replaced by .ci."""
    path = pathlib.Path(obj)
    return path.with_suffix(".ci")


def plain(title):
    """GCC prefixes the titles of some nodes (weak definitions) with their source file."""
    return title.rsplit(":", 1)[-1]


def load(objects):
    functions = {}

    def get(name):
        if name not in functions:
            functions[name] = Function(name)
        return functions[name]

    missing = []
    for obj in objects:
        path = ci_path(obj)
        if not path.exists():
            missing.append(str(path))
            continue
        text = path.read_text(errors="replace")
        for m in NODE.finditer(text):
            fn = get(plain(m["title"]))
            b = BYTES.search(m["label"])
            if b:
                fn.bytes = int(b["bytes"])
                fn.dynamic = b["kind"] != "static"
                fn.display = m["label"].split("\\n", 1)[0] or fn.name
        for m in EDGE.finditer(text):
            get(plain(m["src"])).callees.add(plain(m["dst"]))
    return functions, missing


def worst_chains(functions):
    """Worst stack depth of every function: its own frame plus that of its deepest callee.
    Returns {name: (bytes, chain, unmeasured calls on any path, recursive)}."""
    memo = {}
    active = set()

    def visit(name):
        if name in memo:
            return memo[name]
        fn = functions.get(name)
        if fn is None or fn.bytes is None:
            result = (0, [], {name}, False)
            memo[name] = result
            return result
        if name in active:
            return (0, [name + " (recursion)"], set(), True)
        active.add(name)
        best = (0, [], set(), False)
        unmeasured = set()
        recursive = False
        for callee in sorted(fn.callees):
            depth, chain, unknown, rec = visit(callee)
            unmeasured |= unknown
            recursive |= rec
            if depth > best[0] or (chain and not best[1]):
                best = (depth, chain, unknown, rec)
        active.discard(name)
        result = (fn.bytes + best[0], [name] + best[1], unmeasured, recursive)
        memo[name] = result
        return result

    return visit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("objects", nargs="*")
    args = parser.parse_args()

    objects = [o for o in args.objects if o]
    functions, missing = load(objects)
    if missing:
        print("stack_report: no call graph for: " + ", ".join(missing), file=sys.stderr)
        return 1
    visit = worst_chains(functions)

    measured = {n: f for n, f in functions.items() if f.bytes is not None}
    # The vector table's handlers by their names; the platform's dispatch functions
    # (HAL_..._IRQHandler) are called by them, not by the processor.
    handlers = sorted(n for n in measured
                      if n.endswith("Handler") and not n.startswith("HAL_"))
    roots = [n for n in ("startup_run", "main") if n in measured] + handlers

    def describe(chain):
        parts = []
        for name in chain:
            fn = functions[name]
            unmeasured = any(functions.get(c) is None or functions[c].bytes is None
                             for c in fn.callees)
            parts.append(f"{name} {fn.bytes}{' (dynamic)' if fn.dynamic else ''}"
                         f"{' *' if unmeasured else ''}")
        return " > ".join(parts)

    lines = [
        "Stack use in bytes, from the compiler's figures (-fstack-usage) for the firmware's own",
        "code and the platform drivers. A function marked * also calls into the C library or the",
        "compiler's run-time library, which come without figures: their own use comes on top.",
        "",
    ]
    summary = []
    thread_worst = 0
    handler_worst = 0
    for root in roots:
        depth, chain, unknown, recursive = visit(root)
        flags = []
        if recursive:
            flags.append("recursive: no bound")
        if any(functions[n].dynamic for n in chain if n in measured):
            flags.append("dynamic frame")
        lines.append(f"{root}: {depth}{' (' + ', '.join(flags) + ')' if flags else ''}")
        lines.append(f"  worst chain: {describe(chain)}")
        reached = sorted(u for u in unknown if u != INDIRECT)
        if INDIRECT in unknown:
            lines.append("  calls through a function pointer: not followed")
        if reached:
            lines.append("  calls without a figure: " + ", ".join(reached))
        lines.append("")
        if root in ("startup_run", "main"):
            thread_worst = max(thread_worst, depth)
        else:
            handler_worst = max(handler_worst, depth)
        summary.append((root, depth, bool(reached)))

    total = thread_worst + EXCEPTION_FRAME_BYTES + handler_worst
    tail = [
        "The handlers run on the same main stack one at a time (one preemption level), so the",
        f"worst case is the thread's {thread_worst} + one exception frame of "
        f"{EXCEPTION_FRAME_BYTES} + the deepest handler's {handler_worst} = {total} bytes,",
        "plus the library's own use (the target test 'formatting' measures that of snprintf",
        "with %.1f, log and pow under QEMU), against the 1024 bytes that the memory layout reserves.",
    ]
    lines += tail
    pathlib.Path(args.output).write_text("\n".join(lines) + "\n")
    # The build log shows the thread's entries and the three deepest handlers.
    threads = [row for row in summary if row[0] in ("startup_run", "main")]
    deepest = sorted((row for row in summary if row not in threads), key=lambda r: -r[1])[:3]
    print(f"Stack use (bytes, worst chain; full report in {args.output}):")
    for root, depth, library in threads + deepest:
        print(f"  {root:32} {depth:5}{'  + library *' if library else ''}")
    print(f"  worst case: thread {thread_worst} + frame {EXCEPTION_FRAME_BYTES} + handler "
          f"{handler_worst} = {total} + library")
    return 0


if __name__ == "__main__":
    sys.exit(main())
