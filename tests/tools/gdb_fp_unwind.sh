#!/usr/bin/env bash
# gdb-multiarch unwinding through an exception frame taken during floating-point code, against the
# simulator's GDB server with the small image tests/target/core_fp_image.cpp (FP_KIND lazy) on the
# emulated core. gdb reads FPCCR and FPCAR to learn whether the frame's floating-point slots were
# written (lazy state preservation); the backtrace reaches the interrupted thread, before and
# after the handler's first floating-point instruction. The DWT's cycle counter is started from
# gdb and read back.
#   gdb_fp_unwind.sh PROGRAM IMAGE GDB
set -euo pipefail
program=$1
image=$2
gdb=$3
work=$(mktemp -d)
# shellcheck source=gdb_test_common.sh
source "$(dirname "$0")/gdb_test_common.sh"

"$program" --core image --elf "$image" --gdb 0 --no-glass >"$work/sim.out" 2>"$work/sim.err" &
pids+=("$!")
port=$(port_of "$work/sim.out")

# The two stops in the handler: at entry (the slots reserved, LSPACT set) and after its first
# floating-point instruction (the slots written, LSPACT clear).
cat >"$work/session.gdb" <<EOF
set pagination off
set confirm off
target extended-remote :$port
break fp_handler_entered
break fp_handler_used
continue
bt
printf "entry FPCCR=0x%08x FPCAR-frame=0x%x\n", *(unsigned *)0xE000EF34, *(unsigned *)0xE000EF38 - (unsigned)frame
set *(unsigned *)0xE000EDFC = 0x01000000
set *(unsigned *)0xE0001000 = 1
set *(unsigned *)0xE0001004 = 0
monitor time
continue
bt
printf "used FPCCR=0x%08x S0-slot=0x%08x\n", *(unsigned *)0xE000EF34, ((unsigned *)frame)[8]
monitor time
printf "CYCCNT=%u\n", *(unsigned *)0xE0001004
kill
EOF
timeout --kill-after=5 60 "$gdb" -batch -nx -x "$work/session.gdb" "$image" >"$work/gdb.out" 2>&1 ||
  fail "gdb did not finish the session"

out=$work/gdb.out
if grep -qE "Could not fetch|unwinding is impossible" "$out"; then fail "gdb could not read FPCCR or FPCAR"; fi
mapfile -t mains < <(grep -E '^#[0-9]+ .* in main \(\)' "$out")
((${#mains[@]} == 2)) || fail "the backtraces did not both reach main through the exception frame"
(($(grep -c '<signal handler called>' "$out") == 2)) || fail "gdb did not unwind through the exception frame"
# ASPEN, LSPEN, HFRDY, THREAD and LSPACT; FPCAR at the frame's S0 slot (its word 8).
grep -q '^entry FPCCR=0xc0000019 FPCAR-frame=0x20$' "$out" || fail "FPCCR/FPCAR at the handler's entry"
# LSPACT clear, the thread's S0 (1.0) in its slot.
grep -q '^used FPCCR=0xc0000018 S0-slot=0x3f800000$' "$out" || fail "FPCCR and the S0 slot after the first FP instruction"

mapfile -t cycles < <(sed -n 's/.*virtual time .* (cycle \([0-9]*\)).*/\1/p' "$out")
((${#cycles[@]} == 2)) || fail "monitor time did not answer twice"
counted=$(sed -n 's/^CYCCNT=\([0-9]*\)$/\1/p' "$out")
((counted == cycles[1] - cycles[0])) ||
  fail "CYCCNT counted $counted cycles between the stops, the board $((cycles[1] - cycles[0]))"
echo "gdb unwinding through an FP exception frame: ok (CYCCNT $counted cycles between the stops)"
