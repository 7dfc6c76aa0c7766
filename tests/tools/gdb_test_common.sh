# What the gdb tests share (sourced, after setting `work` to their scratch folder): the simulators
# they start are killed and the folder removed at exit; fail() says what failed with gdb's and the
# simulator's output; start_simulator starts one with a GDB server on a free port.

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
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

# The port the simulator whose output is FILE says it waits on.
port_of() {
  local port=
  for _ in $(seq 100); do
    port=$(sed -n 's/.*waiting for gdb on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1")
    [[ -n $port ]] && break
    sleep 0.1
  done
  [[ -n $port ]] || fail "the simulator did not say where it waits for gdb"
  echo "$port"
}
