#!/usr/bin/env bash
# The interactive terminal as a user drives it: the program in a detached tmux session (its own
# server socket), the pane captured while keys are typed.
#   interactive_tmux.sh PROGRAM
set -euo pipefail
program=$1
work=$(mktemp -d)
socket=$work/tmux.sock
tmux_() { tmux -S "$socket" "$@"; }
cleanup() {
  tmux_ kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $1" >&2
  echo "---- pane ----" >&2
  tmux_ capture-pane -p -t sim 2>/dev/null >&2 || true
  echo "---- stderr ----" >&2
  cat "$work/stderr" >&2 2>/dev/null || true
  exit 1
}

# Waits until the pane shows the fixed string $1 (up to $2 seconds).
wait_for() {
  local deadline=$((SECONDS + $2))
  while ((SECONDS < deadline)); do
    if tmux_ capture-pane -p -t sim 2>/dev/null | grep -qF -- "$1"; then return 0; fi
    sleep 0.2
  done
  fail "the pane never showed: $1"
}

tmux_ new-session -d -s sim -x 140 -y 45 \
  "env TERM=xterm-256color LANG=C.UTF-8 LC_ALL=C.UTF-8 '$program' --interactive --for 120s >'$work/stdout' 2>'$work/stderr'; echo \$? >'$work/status'; sleep 30"

wait_for 'screen: "Start" "screen" none' 30
wait_for 'keys: 1-5 press BTN1-BTN5' 5
# Two presses of 1 at once: the second comes while BTN1 is still pressed and is ignored.
tmux_ send-keys -t sim 11
wait_for 'screen: "Temp:" "25.0" celsius' 30
tmux_ send-keys -t sim +
wait_for 'temperature 25.5 C' 10
wait_for 'screen: "Temp:" "25.5" celsius' 30
tmux_ send-keys -t sim q

deadline=$((SECONDS + 30))
until [[ -s $work/status ]]; do
  ((SECONDS < deadline)) || fail "the program did not end after q"
  sleep 0.2
done
status=$(cat "$work/status")
[[ $status == 0 ]] || fail "exit status $status after q, expected 0"
grep -q 'stopped by the user' "$work/stdout" || fail "the summary does not say the user stopped the run"
grep -Eq 'buttons +1 press, 1 evaluation ' "$work/stdout" || fail "the summary does not count one press and its evaluation: $(grep buttons "$work/stdout")"
grep -Eq 'faults +none' "$work/stdout" || fail "a key for a button still pressed was not ignored: $(grep -A2 faults "$work/stdout")"
[[ ! -s $work/stderr ]] || fail "the run reported something on standard error"
echo "interactive terminal: start screen, BTN1 (twice at once: one press), +0.5 C and q all seen"
