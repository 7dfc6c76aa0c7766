#!/usr/bin/env bash
# Speed and memory figures of the simulator, printed, never asserted: builds the optimised
# `release` preset and runs
#   - the whole firmware on the board (tests/bench/firmware_bench.cpp): simulated time over wall
#     time for the start and the measurement screen with the trace off, full and narrowed, heap
#     allocations (operator new; and malloc, the emulator library's own apart) and events per
#     simulated second in steady state, trace bytes per simulated hour;
#     the same on the emulated core with the target image, and the measurement screen to its
#     thousandth pass on both cores (the image's stack high-water mark, heap end, instructions
#     per pass);
#   - the simulator program itself on the measurement screen, as a user runs it (trace off, full,
#     narrowed, on the emulated core, and writing the waveform file);
#   - the micro benchmarks of the hot paths (tests/bench/sim_bench.cpp, Google Benchmark): a
#     register access, an NVIC decision, a scheduler action, an event with and without a listener.
# Usage: scripts/bench.sh [SIMULATED_SECONDS]   (default 120 per whole run)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh >/dev/null
seconds=${1:-120}
cmake --preset target >/dev/null
cmake --build --preset target >/dev/null  # the image the emulated core runs
cmake --preset release -DTHERMO_BENCH=ON >/dev/null
cmake --build --preset release --target firmware_bench sim_bench thermometer-sim >/dev/null

echo "== the whole firmware on the board (speed: median of 5 runs; the other figures are exact)"
runs=$(mktemp)
trace=$(mktemp)
trap 'rm -f "$runs" "$trace" "$trace.vcd"' EXIT
for _ in 1 2 3 4 5; do build/release/tests/bench/firmware_bench "$seconds" >>"$runs"; done
# One table: the rows of the first run, each with the median speed of its five runs.
# Rows are keyed by the core's section, the screen and the trace.
awk '/^(host|image) core$/ { core = $1 }
     NR == FNR { if ($2 ~ /^(off|full|narrow)$/) speeds[core $1 " " $2] = speeds[core $1 " " $2] " " $3; next }
     $2 ~ /^(off|full|narrow)$/ {
       if (done[core $1 " " $2]++) next
       n = split(substr(speeds[core $1 " " $2], 2), v, " ")
       for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
       $3 = v[int((n + 1) / 2)]
       printf "%-18s %-8s %14s %16s %14s %14s %12s %14s\n", $1, $2, $3, $4, $5, $6, $7, $8
       next
     }
     !seen[$0]++ { print }' "$runs" "$runs"

echo
echo "== the measurement screen to its thousandth pass, on both cores"
build/release/tests/bench/firmware_bench --passes

echo
echo "== thermometer-sim on the measurement screen (${seconds}s of virtual time, median of 5)"
sim=build/release/Tools/thermometer_sim/thermometer-sim
for mode in off full narrow image vcd; do
  speeds=()
  for _ in 1 2 3 4 5; do
    args=(--for "${seconds}s" --press BTN1@1s --no-glass)
    case $mode in
      full) args+=(--trace "$trace") ;;
      narrow) args+=(--trace "$trace" --trace-events i2c,frame,adc,irq:TIM1_UP_TIM10_IRQHandler) ;;
      image) args+=(--core image) ;;
      vcd) args+=(--vcd "$trace.vcd") ;;
    esac
    speeds+=("$("$sim" "${args[@]}" | sed -n 's/.*(\([0-9.]*\) x real time).*/\1/p')")
  done
  median=$(printf '%s\n' "${speeds[@]}" | sort -g | sed -n 3p)
  label="trace $mode"
  [[ $mode == vcd ]] && label="waveforms"
  printf '  %-13s %8s x real time\n' "$label" "$median"
done

echo
echo "== hot paths (Google Benchmark)"
build/release/tests/bench/sim_bench --benchmark_min_time=0.2
