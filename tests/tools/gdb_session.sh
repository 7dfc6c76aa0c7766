#!/usr/bin/env bash
# A debugging session as a firmware engineer runs it: the simulator with the target image on the
# emulated core and its GDB server, and gdb-multiarch in batch mode against it.
#   gdb_session.sh PROGRAM IMAGE GDB
set -euo pipefail
program=$(readlink -f "$1")
image=$2
gdb=$3
work=$(mktemp -d)
sim_pid=
# shellcheck source=gdb_test_common.sh
source "$(dirname "$0")/gdb_test_common.sh"

"$program" --core image --elf "$image" --gdb 0 --temperature 21.7 --no-glass >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
pids+=("$sim_pid")
port=$(port_of "$work/sim.out")

# ---- A web page's POST to the port, before gdb: closed unread, nothing in it runs ----------------
# (A page on any site may send one; browsers do not block the port.) Its body holds a memory write
# and a press, which the session below would see: the word stays as it was, and BTN1 is free.
packet() {
  local data=$1 sum=0 i c
  for ((i = 0; i < ${#data}; i++)); do
    printf -v c '%d' "'${data:i:1}"
    sum=$(((sum + c) % 256))
  done
  printf '$%s#%02x' "$data" "$sum"
}
body="+$(packet 'M2001fff0,4:efbeadde')$(packet "qRcmd,$(printf 'press BTN1' | od -An -tx1 | tr -d ' \n')")"
printf -v request 'POST / HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s' \
  "$port" "${#body}" "$body"
exec 3<>"/dev/tcp/127.0.0.1/$port"
# The server may close before the last byte is written (that is the point): no SIGPIPE for it.
(
  trap '' PIPE
  printf '%s' "$request" >&3
) 2>/dev/null || true
answer=$(timeout 5 cat <&3 2>/dev/null || true)  # the close may come as a reset
exec 3<&-
[[ -z $answer ]] || fail "the server answered a web page's POST: $answer"

cat >"$work/session.gdb" <<EOF
set pagination off
set confirm off
target extended-remote :$port
monitor time
x/wx 0x2001fff0
tbreak OLED_Init
continue
set \$psp = 0x2000f000
maintenance flush register-cache
printf "stacks: sp %#x msp %#x psp %#x\\n", \$sp, \$msp, \$psp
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
grep -q '^0x2001fff0:.*0xdeadbeef' "$out" && fail "the memory write in a web page's POST was carried out"
grep -q "Breakpoint 2, .*HAL_TIM_PeriodElapsedCallback" "$out" || fail "the evaluation breakpoint was not hit"
# In thread mode on the main stack: msp is sp, and psp (written, then read back from the core)
# another; each name reads its own register.
grep -qE '^stacks: sp (0x[0-9a-f]+) msp \1 psp 0x2000f000$' "$out" ||
  fail "msp and psp were not the main stack (sp) and the process stack written: $(grep '^stacks:' "$out")"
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

# ---- Continuing past a write watchpoint, again and again ------------------------------------------
# gdb takes its watchpoints out at every stop, steps over the store and puts them back: the
# reporter's sequence (the averaged count watched on the measurement screen), continued with a new
# temperature each time, then two thousand stops at the tick's store that gdb resumes by itself
# (ignore). The simulator survives every one, and its memory stays where it was.
"$program" --core image --elf "$image" --gdb 0 --no-glass >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
pids+=("$watch_pid")
watch_port=$(port_of "$work/watch.out")
{
  printf 'set pagination off\nset confirm off\ntarget extended-remote :%s\n' "$watch_port"
  printf 'break main.cpp:47\ncontinue\ndelete\nmonitor press BTN1\ntbreak ConvertAndDisplay\ncontinue\n'
  printf 'watch adc_result\ncontinue\n'
  for t in 30 10 40 0 25 60 -10 35 15 50; do printf 'monitor temperature %s\ncontinue\n' "$t"; done
  printf 'shell ps -o rss= -p %s\n' "$watch_pid"
  printf 'delete\nwatch uwTick\nignore $bpnum 2000\ncontinue\nprint uwTick\n'
  printf 'shell ps -o rss= -p %s\n' "$watch_pid"
  printf 'kill\n'
} >"$work/watch.gdb"
timeout --kill-after=5 120 "$gdb" -batch -nx -x "$work/watch.gdb" "$image" >"$work/watch-gdb.out" 2>&1 ||
  { cp "$work/watch-gdb.out" "$work/gdb.out"; fail "gdb did not finish continuing past the watchpoints"; }
out=$work/watch-gdb.out
changes=$(grep -c '^New value = ' "$out" || true)
((changes == 12)) || { cp "$out" "$work/gdb.out"; fail "the watchpoints stopped $changes times with a new value, not 12"; }
grep -q 'Hardware watchpoint 4: uwTick' "$out" || { cp "$out" "$work/gdb.out"; fail "the tick's watchpoint was not hit"; }
mapfile -t rss < <(grep -E '^ *[0-9]+$' "$out")
((${#rss[@]} == 2)) || { cp "$out" "$work/gdb.out"; fail "the simulator's memory was not read twice"; }
echo "watchpoints: ok (11 stops at the averaged count, 2,000 resumed stops at the tick; resident ${rss[0]// /} KiB, then ${rss[1]// /} KiB)"

# ---- What an IDE's launch configuration for OpenOCD sends, and a rebuilt image loaded ------------
# A simulator of its own, started from another folder without --elf and with a scenario: the
# command it prints names the image by a path that exists from there, and gdb is started with it.
# Refused monitor commands say "monitor:" (the list of commands is help's), reset halt (then gdb's
# registers flushed: the reset vector), load of a rebuilt image (its start screen says "Ready"),
# resume and halt, and a reset after which the scenario runs again and the summary counts from
# zero.
mkdir "$work/elsewhere"
printf 'at 1s press BTN1\n' >"$work/elsewhere/press.scn"
(cd "$work/elsewhere" && exec "$program" --core image --gdb 0 --no-glass press.scn >"$work/ide.out" 2>"$work/ide.err") &
ide_pid=$!
pids+=("$ide_pid")
ide_port=$(port_of "$work/ide.out")
named=$(sed -n "s/.*(gdb-multiarch \(.*\) -ex 'target extended-remote :$ide_port')$/\1/p" "$work/ide.out")
[[ $named == /* && -f $named ]] || fail "the simulator named the image '$named', which is not there from elsewhere"

offset=$(grep -obUaP '\x00Start\x00' "$image" | head -1 | cut -d: -f1)
[[ -n $offset ]] || fail "the start screen's text is not in the image"
cp "$image" "$work/rebuilt.elf"
printf 'Ready' | dd of="$work/rebuilt.elf" bs=1 seek=$((offset + 1)) conv=notrunc status=none

cat >"$work/ide.gdb" <<EOF
set pagination off
set confirm off
target extended-remote :$ide_port
tbreak OLED_Init
continue
monitor help
monitor frobnicate
monitor press BTN9
monitor press BTN2
monitor press BTN2
monitor reset halt
maintenance flush register-cache
info registers pc
monitor screen
load $work/rebuilt.elf
tbreak DisplayText
continue
finish
monitor screen
monitor resume
shell sleep 0.3
monitor time
shell sleep 0.3
monitor time
monitor halt
monitor time
shell sleep 0.3
monitor time
monitor reset run
shell sleep 0.2
monitor reset
tbreak HAL_TIM_PeriodElapsedCallback
continue
monitor screen
kill
EOF
timeout --kill-after=5 120 "$gdb" -batch -nx -x "$work/ide.gdb" "$named" >"$work/ide-gdb.out" 2>&1 ||
  fail "gdb did not finish the IDE's session"
sleep 0.5
out=$work/ide-gdb.out
cat "$work/ide.out" >>"$work/sim.out"
cp "$out" "$work/gdb.out"
helped=$(sed -n '/^monitor commands/,/^  help /p' "$out" | sed -n 's/^  \([a-z-]*\) .*/\1/p' | paste -sd' ')
listed=$(sed -n "s/^monitor: expected a command (\(.*\)), found 'frobnicate'\$/\1/p" "$out" | sed 's/, / /g; s/ or / /')
[[ -n $listed && $listed == "$helped" ]] || fail "the commands of a word that is none ($listed) are not help's ($helped)"
grep -q "^monitor: expected a button, BTN1 to BTN5, found 'BTN9'" "$out" || fail "a bad button was not refused by the monitor"
# The second press is refused at the first's time, the halt at OLED_Init (where the image core's
# instruction timing puts it; no figure of its own here).
pressed=$(sed -n 's/^at  *\([0-9.]*\) ms: press BTN2$/\1/p' "$out")
[[ $(wc -l <<<"$pressed") == 1 && -n $pressed ]] || fail "the monitor did not take the first press of BTN2 once: $pressed"
refusal="monitor: the board refused 'press BTN2 (monitor)' at ${pressed}ms: "
grep -qF "$refusal" "$out" || fail "the board's refusal of a press did not reach gdb, or not from the monitor"
[[ $(cat "$work/ide.err") == "$refusal"* && $(wc -l <"$work/ide.err") == 1 ]] ||
  fail "the simulator said something else than the monitor's refusal: $(cat "$work/ide.err")"
grep -qE '^pc +0x[0-9a-f]+ +0x[0-9a-f]+ <Reset_Handler' "$out" || fail "after reset halt and a flush, gdb did not show the reset vector"
grep -q '^no frame yet' "$out" || fail "the frame counter did not start again at the reset"
grep -q '^Start address 0x' "$out" || fail "load did not write the rebuilt image"
grep -q '"Ready" "screen" none' "$out" || fail "the rebuilt image's start screen was not shown"
(($(grep -c '"Ready" "screen" none' "$out") == 2)) || fail "after a reset the loaded image did not run again"
mapfile -t ran < <(sed -n 's/.*virtual time .* (cycle \([0-9]*\)).*/\1/p' "$out")
((${#ran[@]} == 4)) || fail "monitor time did not answer four times"
((ran[1] > ran[0])) || fail "after monitor resume the core did not run on (cycle ${ran[0]}, then ${ran[1]})"
((ran[2] == ran[3])) || fail "after monitor halt the core ran on (cycle ${ran[2]}, then ${ran[3]})"
grep -q "Temporary breakpoint .*HAL_TIM_PeriodElapsedCallback" "$out" ||
  fail "after the reset the scenario's press was not evaluated"
# The summary of the run since the last reset: the scenario's one press, evaluated once, 51 ms after.
summary=$(sed -n '/^summary/,$p' "$work/ide.out")
grep -qE '^  buttons +1 press, 1 evaluation ' <<<"$summary" || fail "the summary did not start again at the reset"
grep -qE '^  simulated +1\.05[0-9]+ s' <<<"$summary" || fail "the summary's time did not start again at the reset"
echo "IDE session: ok (image $named; resumed, it ran from cycle ${ran[0]} to ${ran[1]})"
