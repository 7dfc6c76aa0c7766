#!/usr/bin/env bash
# A debugging session as a firmware engineer runs it: the simulator with the target image on the
# emulated core and its GDB server, and gdb-multiarch in batch mode against it.
#   gdb_session.sh PROGRAM IMAGE GDB
set -euo pipefail
program=$1
image=$2
gdb=$3
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [[ -n $sim_pid ]]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $1" >&2
  echo "---- gdb ----" >&2
  cat "$work/gdb.out" >&2 2>/dev/null || true
  echo "---- simulator ----" >&2
  cat "$work/sim.out" "$work/sim.err" >&2 2>/dev/null || true
  exit 1
}

"$program" --core image --elf "$image" --gdb 0 --temperature 21.7 --no-glass >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*waiting for gdb on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/sim.out")
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n $port ]] || fail "the simulator did not say where it waits for gdb"

cat >"$work/session.gdb" <<EOF
set pagination off
set confirm off
target extended-remote :$port
monitor time
tbreak OLED_Init
continue
monitor time
break HAL_TIM_PeriodElapsedCallback
monitor press BTN1
continue
monitor time
print current_screen
delete
rwatch *(unsigned int *)0x40005414
continue
x/4wx 0x40005414
x/4wx 0x40005414
delete
break ConvertAndDisplay
continue
finish
monitor screen
info registers
print \$s0
print \$fpscr
delete
watch temperature_correction
monitor press BTN3
continue
print temperature_correction
monitor reset
monitor time
detach
EOF
timeout --kill-after=5 120 "$gdb" -batch -nx -x "$work/session.gdb" "$image" >"$work/gdb.out" 2>&1 ||
  fail "gdb did not finish the session"

out=$work/gdb.out
# Halted at reset: virtual time 0. With the buttons set up (at OLED_Init), BTN1 is pressed: the
# evaluation breakpoint is hit after the settling period of 51 x 16001 cycles from the press
# (the edge starts it at once), and within a millisecond more.
mapfile -t cycles < <(sed -n 's/.*virtual time .* (cycle \([0-9]*\)).*/\1/p' "$out")
((${#cycles[@]} >= 3)) || fail "monitor time did not answer three times"
((cycles[0] == 0)) || fail "the core was not halted at reset (cycle ${cycles[0]})"
grep -q "Breakpoint 2, .*HAL_TIM_PeriodElapsedCallback" "$out" || fail "the evaluation breakpoint was not hit"
settled=$((cycles[2] - cycles[1]))
((settled >= 816051 && settled <= 816051 + 16000)) ||
  fail "the evaluation came $settled cycles after the press, not after the settling period"
grep -q '^\$1 = 0$' "$out" || fail "current_screen was not the start screen (0) before the evaluation"

# SR1 and SR2 read twice by gdb: the same words (a debugger's read clears nothing).
mapfile -t words < <(grep '^0x40005414' "$out")
((${#words[@]} == 2)) || fail "x/4wx did not print the I2C registers twice"
[[ ${words[0]} == "${words[1]}" ]] || fail "reading SR1/SR2 from gdb changed them: ${words[0]} / ${words[1]}"
grep -q "Hardware read watchpoint" "$out" || fail "the read watchpoint on SR1 was not hit"

# After the first measurement: the screen, the core and FPU registers.
grep -q '"Temp:" "21.7" celsius' "$out" || fail "monitor screen did not show the measurement"
grep -qE '^pc +0x[0-9a-f]+' "$out" || fail "info registers did not show pc"
grep -qE '^xpsr +0x[0-9a-f]+' "$out" || fail "info registers did not show xpsr"
grep -qE '^\$[0-9]+ = -?[0-9.e+-]+$' "$out" || fail "the FPU registers could not be read"

# The calibration press writes the correction: the watchpoint stops there.
grep -q "Hardware watchpoint .*temperature_correction" "$out" || fail "the watchpoint on temperature_correction was not set"
grep -q "New value = " "$out" || fail "the BTN3 press did not hit the watchpoint on temperature_correction"

# monitor reset: the core and the board from power-on; after detach the simulator runs on.
((${#cycles[@]} == 4 && cycles[3] == 0)) || fail "monitor reset did not bring the board back to cycle 0"
grep -q "detached\]" "$out" || fail "gdb did not detach"
sleep 0.3
kill -0 "$sim_pid" 2>/dev/null || fail "the simulator did not run on after the detach"
echo "gdb session: ok (evaluation $settled cycles after the press, SR1/SR2 ${words[0]#*:})"
