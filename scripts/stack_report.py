#!/usr/bin/env python3
"""Stack report of the firmware image: the worst call chain from the reset sequence, from main and
from every exception handler, from GCC's per-object call graphs with stack use
(-fcallgraph-info=su writes <object>.ci beside each object).

The C library and the compiler's run-time library come without figures. For every entry the report
gives the deepest chain of measured frames, and for every library function the deepest stack at
which it is called; its own use comes on top. The report goes to --output, a summary to standard
output.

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
THREAD_ROOTS = ("startup_run", "main")
# Exception entry stacks 8 words, or 26 with the floating-point context (lazy stacking reserves
# the room even when the registers are not yet saved).
EXCEPTION_FRAME_BYTES = 26 * 4
STACK_RESERVE_BYTES = 1024


class Function:
    def __init__(self, name):
        self.name = name
        self.short = name
        self.bytes = None  # None: no figure (outside the firmware's objects)
        self.dynamic = False
        self.callees = set()

    @property
    def measured(self):
        return self.bytes is not None


def plain(title):
    """GCC prefixes the titles of some nodes (weak definitions) with their source file."""
    return title.rsplit(":", 1)[-1]


def short_name(signature, mangled):
    """'void {anonymous}::WriteLine(const char*)' -> '{anonymous}::WriteLine'. GCC labels some
    functions (variadic ones) with a bare ')'; their plain mangled names give the name."""
    head = signature.split("(", 1)[0].strip()
    if re.search(r"\w", head):
        return head.split()[-1]
    m = re.match(r"_Z(\d+)", mangled)
    if m:
        start = m.end()
        return mangled[start:start + int(m[1])]
    return mangled


def load(objects):
    functions = {}

    def get(name):
        if name not in functions:
            functions[name] = Function(name)
        return functions[name]

    missing = []
    for obj in objects:
        path = pathlib.Path(obj).with_suffix(".ci")  # foo.cpp.obj -> foo.cpp.ci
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
                fn.short = short_name(m["label"].split("\\n", 1)[0], fn.name)
        for m in EDGE.finditer(text):
            get(plain(m["src"])).callees.add(plain(m["dst"]))
    return functions, missing


class Analysis:
    def __init__(self, functions):
        self.functions = functions
        self.memo = {}
        self.library_memo = {}
        self.active = set()
        self.recursive = set()

    def unmeasured(self, name):
        fn = self.functions.get(name)
        return fn is None or not fn.measured

    def worst(self, name):
        """(bytes, chain) of the deepest chain of measured frames from name."""
        if name in self.memo:
            return self.memo[name]
        if self.unmeasured(name):
            return (0, [])
        if name in self.active:
            self.recursive.add(name)
            return (0, [])
        self.active.add(name)
        fn = self.functions[name]
        best = (0, [])
        for callee in sorted(fn.callees):
            depth, chain = self.worst(callee)
            if depth > best[0] or (chain and not best[1]):
                best = (depth, chain)
        self.active.discard(name)
        result = (fn.bytes + best[0], [name] + best[1])
        self.memo[name] = result
        return result

    def library(self, name):
        """{library function: bytes} for every function without a figure reachable from name:
        the deepest stack of measured frames at which it is called."""
        if name in self.library_memo:
            return self.library_memo[name]
        if self.unmeasured(name) or name in self.active:
            return {}
        self.active.add(name)
        fn = self.functions[name]
        depths = {}
        for callee in fn.callees:
            below = {callee: 0} if self.unmeasured(callee) else self.library(callee)
            for library_function, depth in below.items():
                depths[library_function] = max(depths.get(library_function, 0), fn.bytes + depth)
        self.active.discard(name)
        self.library_memo[name] = depths
        return depths

    def describe(self, chain):
        parts = []
        for name in chain:
            fn = self.functions.get(name)
            if fn is None or not fn.measured:
                parts.append(f"{name} *")
            else:
                parts.append(f"{fn.short} {fn.bytes}{' (dynamic)' if fn.dynamic else ''}")
        return " > ".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--output", required=True)
    parser.add_argument("objects", nargs="*")
    args = parser.parse_args()

    functions, missing = load([o for o in args.objects if o])
    if missing:
        print("stack_report: no call graph for: " + ", ".join(missing), file=sys.stderr)
        return 1
    analysis = Analysis(functions)

    # The vector table's handlers by their names; the platform's dispatch functions
    # (HAL_..._IRQHandler) are called by them, not by the processor.
    handlers = sorted(n for n, f in functions.items()
                      if f.measured and n.endswith("Handler") and not n.startswith("HAL_"))
    roots = [n for n in THREAD_ROOTS if n in functions and functions[n].measured] + handlers

    lines = [
        "Stack use in bytes, from the compiler's figures (-fstack-usage) for the firmware's own",
        "code and the platform drivers. Functions marked * (the C library, the compiler's run-time",
        "library) have no figure; where a chain calls them, their own use comes on top.",
        "",
    ]
    def calls(depths):
        ordered = sorted(depths.items(), key=lambda item: (-item[1], item[0]))
        return ", ".join(f"{name} at {depth}" for name, depth in ordered if name != INDIRECT)

    rows = []
    for root in roots:
        depth, chain = analysis.worst(root)
        depths = analysis.library(root)
        lines.append(f"{root}: {depth}")
        lines.append(f"  deepest measured chain: {analysis.describe(chain)}")
        if depths:
            lines.append(f"  calls into the libraries, at the deepest: {calls(depths)}")
        if INDIRECT in depths:
            lines.append("  calls through a function pointer: not followed")
        if any(functions[n].dynamic for n in chain):
            lines.append("  a frame on the chain has a dynamic size")
        lines.append("")
        rows.append((root, depth, depths))
    if analysis.recursive:
        lines.append("Recursion, no bound: " + ", ".join(sorted(analysis.recursive)))
        lines.append("")

    thread_rows = [r for r in rows if r[0] in THREAD_ROOTS]
    thread = max((r[1] for r in thread_rows), default=0)
    thread_calls = {}
    for _, _, depths in thread_rows:
        for name, depth in depths.items():
            thread_calls[name] = max(thread_calls.get(name, 0), depth)
    handler = max((r[1] for r in rows if r[0] not in THREAD_ROOTS), default=0)
    lines += [
        "The handlers share the main stack and run one at a time (one preemption level), so the",
        "worst case is the thread's deepest point + one exception frame of "
        f"{EXCEPTION_FRAME_BYTES} + the deepest handler's {handler} bytes.",
        f"The thread's deepest point: {thread} in measured frames, or a library call's depth",
        "above plus that function's own use, whichever is more.",
        "The target test 'formatting' measures the C library's own use for snprintf with %.1f",
        "and for log and pow under QEMU (ctest --preset target -R formatting -V).",
        f"The memory layout reserves {STACK_RESERVE_BYTES} bytes below the stack top.",
    ]
    pathlib.Path(args.output).write_text("\n".join(lines) + "\n")

    # The build log shows the thread's entries and the three deepest handlers.
    deepest = sorted((r for r in rows if r[0] not in THREAD_ROOTS), key=lambda r: -r[1])[:3]
    print(f"Stack use in bytes (full report: {args.output}):")
    for root, depth, _ in thread_rows + deepest:
        print(f"  {root:30} {depth:5}")
    formatted = {n: d for n, d in thread_calls.items() if "printf" in n}
    if formatted:
        print(f"  the thread calls {calls(formatted)}, whose own use comes on top")
    return 0


if __name__ == "__main__":
    sys.exit(main())
