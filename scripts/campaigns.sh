#!/usr/bin/env bash
# Runs the campaign tests (faults at every position, bounce storms and every held combination,
# seeded soaks) and prints their figures: cases run, faults injected, recoveries and the longest
# recovery, by campaign and in all.
#
#   scripts/campaigns.sh [BUILD_DIR]        default build/host (configured and built if needed)
#   THERMO_CAMPAIGN_LONG=1 scripts/campaigns.sh   the long campaigns: an hour of soak per seed
#
# Exits with CTest's status: non-zero when a campaign test failed (the figures are printed all
# the same).
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/host}
jobs=$(nproc)
if (( jobs > 8 )); then jobs=8; fi

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  if [[ "$build" == build/host ]]; then
    cmake --preset host >/dev/null || exit 2
  else
    echo "campaigns.sh: $build is not a configured build directory" >&2
    exit 2
  fi
fi
cmake --build "$build" --target campaign_test -j "$jobs" >/dev/null || {
  echo "campaigns.sh: building campaign_test in $build failed" >&2
  exit 2
}

figures=$(mktemp)
log=$(mktemp)
trap 'rm -f "$figures" "$log"' EXIT
export THERMO_CAMPAIGN_FIGURES="$figures"
ctest --test-dir "$build" -R '^(Campaign[A-Za-z]*|DisplayRecovery)[./]' -j "$jobs" --output-on-failure \
  > "$log" 2>&1
status=$?
tail -n 3 "$log"
if (( status != 0 )); then
  grep -E 'Failed|Failure' "$log" | head -n 40
fi

if [[ ! -s "$figures" ]]; then
  echo "campaigns.sh: no figures were reported" >&2
  exit 1
fi

# One line per test: "campaign NAME: cases N, faults N, recoveries N, longest recovery X ms[, notes]".
# A campaign is the name without its case number (and, for the data line, without the phase).
sort "$figures" | awk '
  /^campaign / {
    line = $0
    sub(/^campaign /, "", line)
    name = line; sub(/:.*/, "", name)
    rest = line; sub(/^[^:]*: /, "", rest)
    split(rest, part, ", ")
    cases = part[1]; sub(/cases /, "", cases)
    faults = part[2]; sub(/faults /, "", faults)
    recoveries = part[3]; sub(/recoveries /, "", recoveries)
    longest = part[4]; sub(/longest recovery /, "", longest); sub(/ ms/, "", longest)
    group = name
    sub(/ [0-9]+$/, "", group)
    if (group ~ /^sda-low /) group = "sda-low (each phase)"
    if (!(group in seen)) { seen[group] = 1; order[++groups] = group }
    tests[group]++
    c[group] += cases; f[group] += faults; r[group] += recoveries
    if (longest + 0 > l[group] + 0) l[group] = longest
    if (group ~ /^soak/) {
      simulated = rest; sub(/.*simulated /, "", simulated); sub(/ s,.*/, "", simulated)
      soak_seconds += simulated
    }
    total_tests++; tc += cases; tf += faults; tr += recoveries
    if (longest + 0 > tl + 0) tl = longest
  }
  END {
    printf "\n%-34s %6s %9s %8s %11s %16s\n", "campaign", "tests", "cases", "faults", "recoveries", "longest (ms)"
    for (i = 1; i <= groups; i++) {
      g = order[i]
      printf "%-34s %6d %9d %8d %11d %16.1f\n", g, tests[g], c[g], f[g], r[g], l[g]
    }
    printf "%-34s %6d %9d %8d %11d %16.1f\n", "all", total_tests, tc, tf, tr, tl
    if (soak_seconds > 0) printf "soak: %d s of simulated time in all\n", soak_seconds
  }
'
exit "$status"
