#!/usr/bin/env bash
# Runs the thermometer on the simulated board with the demo scenario: installs what is missing,
# configures the release preset (optimised, without sanitizers), builds the simulator program
# alone and runs it on scenarios/demo.scn. It prints every new frame (its time, the text read off
# the glass and the glass itself), the expectations as they are checked and a summary; the PNG
# pictures of the frames and the snapshots go to build/demo-png/, and the plot of the whole run
# (temperatures, count, offset, screens, presses and expectations over time) to
# build/demo-png/plot.png. Extra arguments go to the program (for example --no-glass, or --trace
# build/demo.jsonl).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target thermometer-sim
status=0
build/release/Tools/thermometer_sim/thermometer-sim scenarios/demo.scn --png build/demo-png \
  --plot build/demo-png/plot.png "$@" || status=$?
echo "run-demo: PNG pictures in build/demo-png/, the plot of the run in build/demo-png/plot.png (exit status $status)"
exit "$status"
