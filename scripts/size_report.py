#!/usr/bin/env python3
"""Size report of the firmware image by module, from the linker's map file: what the font, the
firmware's own code, the platform drivers, the C library (float formatting, the rest of the
formatted output, the heap, what its abort path brings, the rest) and the maths cost in flash
and in RAM.

Usage: size_report.py --map FILE --output FILE
"""

import argparse
import pathlib
import re
import sys

# Output sections and where they live. .data occupies RAM and, for its initial values, flash.
FLASH_SECTIONS = {".isr_vector", ".text", ".rodata", ".ARM.extab", ".ARM.exidx",
                  ".preinit_array", ".init_array", ".fini_array"}
RAM_SECTIONS = {".bss"}
BOTH_SECTIONS = {".data"}

OUTPUT_SECTION = re.compile(r"^(?P<name>\.[\w.]+)(?:\s+0x[0-9a-f]+\s+0x[0-9a-f]+.*)?$")
INPUT_SECTION = re.compile(
    r"^ (?P<name>[\w.*]+)?\s+0x(?P<addr>[0-9a-f]+)\s+0x(?P<size>[0-9a-f]+)\s+(?P<file>\S.*)$")

# C library members (lib_a-<name>.o) by what they do.
FLOAT_FORMATTING = {"nano-vfprintf_float", "dtoa", "mprec", "localeconv", "s_isinf", "s_isinfd",
                    "s_isnan", "s_isnand", "sf_isinf", "sf_isinff", "sf_isnan", "sf_isnanf"}
FORMATTED_OUTPUT = {"snprintf", "nano-svfprintf", "nano-vfprintf_i", "memchr", "strlen", "locale",
                    "ctype_", "mbtowc_r", "wctomb_r"}
HEAP = {"malloc", "free", "nano-mallocr", "nano-freer", "nano-callocr", "nano-reallocr",
        "nano-msizer", "sbrkr", "mlock"}
# What dtoa's allocation check brings along: assert prints to stderr, then abort raises SIGABRT.
STREAMS_ABORT = {"fprintf", "nano-vfprintf", "fflush", "findfp", "fvwrite", "fwalk", "makebuf",
                 "stdio", "wbuf", "wsetup", "assert", "abort", "signal", "signalr", "closer",
                 "fstatr", "isattyr", "lseekr", "readr", "writer"}

MODULES = [
    "font (OLED_fonts)",
    "firmware (Core)",
    "start-up and system (Core)",
    "platform drivers",
    "C library: float formatting",
    "C library: other formatted output",
    "C library: heap",
    "C library: streams, assert and abort",
    "C library: other",
    "maths (libm)",
    "compiler run-time (libgcc: double arithmetic)",
    "C++ run-time",
    "linker fill",
]

STARTUP = re.compile(r"/(startup_\w+|system_stm32f4xx|sysmem\w*|syscalls)\.cpp\.obj$")


def module_of(path):
    if path == "*fill*":
        return "linker fill"
    if re.search(r"/OLED_fonts\.cpp\.obj$", path):
        return "font (OLED_fonts)"
    if STARTUP.search(path):
        return "start-up and system (Core)"
    if "/Core/" in path or path.startswith("Core/"):
        return "firmware (Core)"
    if "libplatform.a" in path or "/Platform/" in path or path.startswith("Platform/"):
        return "platform drivers"
    m = re.search(r"\(lib_a-(?P<member>[\w-]+)\.o\)$", path)
    member = m["member"] if m else ""
    if "libm.a" in path:
        return "maths (libm)"
    if "libgcc.a" in path:
        return "compiler run-time (libgcc: double arithmetic)"
    if "libstdc++" in path or "libsupc++" in path:
        return "C++ run-time"
    if "libc" in path:
        if member in FLOAT_FORMATTING:
            return "C library: float formatting"
        if member in FORMATTED_OUTPUT:
            return "C library: other formatted output"
        if member in HEAP:
            return "C library: heap"
        if member in STREAMS_ABORT:
            return "C library: streams, assert and abort"
        return "C library: other"
    return "firmware (Core)"


def parse(map_text):
    """Yields (output section, input section, size, file) for every allocated input section."""
    in_map = False
    output = None
    pending_name = None
    for raw in map_text.splitlines():
        if raw.startswith("Linker script and memory map"):
            in_map = True
            continue
        if not in_map:
            continue
        if raw.startswith("OUTPUT("):
            break
        m = OUTPUT_SECTION.match(raw)
        if m and not raw.startswith(" "):
            output = m["name"]
            pending_name = None
            continue
        if raw.startswith(" *fill*"):
            parts = raw.split()
            if len(parts) >= 3:
                yield output, "*fill*", int(parts[2], 16), "*fill*"
            continue
        # A long input section name stands on a line of its own, its address on the next.
        if re.match(r"^ \.[\w.]+$", raw):
            pending_name = raw.strip()
            continue
        m = INPUT_SECTION.match(raw)
        if m and not m["file"].startswith("0x") and "=" not in raw:
            name = m["name"] or pending_name
            pending_name = None
            if name is None or name.startswith("*("):
                continue
            yield output, name, int(m["size"], 16), m["file"].strip()
        else:
            pending_name = None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--map", required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()

    try:
        text = pathlib.Path(args.map).read_text(errors="replace")
    except OSError as error:
        print(f"size_report: cannot read the map file {args.map}: {error}", file=sys.stderr)
        return 1

    flash = {m: 0 for m in MODULES}
    ram = {m: 0 for m in MODULES}
    for output, _name, size, path in parse(text):
        module = module_of(path)
        if output in FLASH_SECTIONS:
            flash[module] += size
        elif output in RAM_SECTIONS:
            ram[module] += size
        elif output in BOTH_SECTIONS:
            flash[module] += size
            ram[module] += size

    lines = [f"{'module':48} {'flash':>8} {'RAM':>8}"]
    for m in MODULES:
        if flash[m] or ram[m]:
            lines.append(f"{m:48} {flash[m]:8} {ram[m]:8}")
    lines.append(f"{'total of the input sections (no reserves)':48} "
                 f"{sum(flash.values()):8} {sum(ram.values()):8}")
    report = "\n".join(lines) + "\n"
    pathlib.Path(args.output).write_text(report)
    print("Size by module (bytes):")
    print(report, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
