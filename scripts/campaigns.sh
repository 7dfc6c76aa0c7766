#!/usr/bin/env bash
# Runs the campaign tests (faults at every position, bounce storms and every held combination,
# seeded soaks) and prints their figures: cases run, faults injected, recoveries and the longest
# recovery, by campaign and in all.
#
#   scripts/campaigns.sh [BUILD_DIR]              default build/host (configured and built if needed)
#   THERMO_CAMPAIGN_LONG=N scripts/campaigns.sh   the long campaigns: N hours of soak per seed
#
# The soaks run as processes of their own, one per seed, outside CTest's time limit: an hour of
# soak takes about two minutes under the sanitizers (seconds in a build without them,
# -DTHERMO_SANITIZE=OFF). Exits non-zero when a campaign test failed (the figures are printed
# all the same), 2 when it cannot run them.
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/host}
long=${THERMO_CAMPAIGN_LONG:-}
if [[ -n "$long" && ! "$long" =~ ^[0-9]+$ ]]; then
  echo "campaigns.sh: THERMO_CAMPAIGN_LONG=$long: give the hours of soak per seed, a whole number (unset, empty or 0: the short campaigns)" >&2
  exit 2
fi
jobs=$(nproc)
if (( jobs > 8 )); then jobs=8; fi

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  if [[ "$build" == build/host ]]; then
    cmake --preset host >/dev/null || exit 2
  else
    echo "campaigns.sh: $build is not a configured build directory (no CMakeCache.txt)" >&2
    exit 2
  fi
fi
cmake --build "$build" --target campaign_test -j "$jobs" >/dev/null || {
  echo "campaigns.sh: building campaign_test in $build failed" >&2
  exit 2
}
binary="$build/tests/system/campaign_test"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
figures="$work/figures"
: > "$figures"
export THERMO_CAMPAIGN_FIGURES="$figures"
status=0

# Everything but the soaks, spread over the cores by CTest.
ctest --test-dir "$build" -R '^(Campaign[A-Za-z]*|DisplayRecovery)[./]' -E '^CampaignSoak\.' -j "$jobs" \
  --output-on-failure > "$work/ctest.log" 2>&1 || status=1
grep -E 'tests passed|tests failed' "$work/ctest.log"
if (( status != 0 )); then
  grep -E '\*\*\*Failed|Failure' "$work/ctest.log" | head -n 40
fi

# The soaks, one process per seed.
mapfile -t seeds < <("$binary" --gtest_list_tests --gtest_filter='CampaignSoak.*' | awk '/^ /{print $1}')
declare -A pid_of
for seed in "${seeds[@]}"; do
  "$binary" --gtest_filter="CampaignSoak.$seed" > "$work/soak.$seed" 2>&1 &
  pid_of[$seed]=$!
done
for seed in "${seeds[@]}"; do
  if wait "${pid_of[$seed]}"; then
    echo "soak $seed passed"
  else
    status=1
    echo "soak $seed FAILED:"
    grep -vE '^\[|^Running main|^Note: Google Test filter|^$' "$work/soak.$seed" | head -n 40
  fi
done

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
