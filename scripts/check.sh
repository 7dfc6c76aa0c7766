#!/usr/bin/env bash
# Everything a change must pass: installs what is missing, configures and builds both presets,
# runs the target tests (images under QEMU) and then every host test.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
jobs=$(nproc)

cmake --preset target
cmake --build --preset target -j "$jobs"
ctest --preset target -j "$jobs"
cmake --preset host
cmake --build --preset host -j "$jobs"
ctest --preset host -j "$jobs"
