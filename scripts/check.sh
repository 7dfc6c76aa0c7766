#!/usr/bin/env bash
# Everything a change must pass: installs what is missing, configures and builds the three
# presets, runs the target tests (images under QEMU), every host test under the sanitizers, and
# every host test again in the optimised release build (CMake's own Release, -O3: the build a
# user's `cmake -B build -DCMAKE_BUILD_TYPE=Release` makes); then the presubmit: formatting and
# static analysis of what changed since main, and the whole host tree and its tests built by the
# second compiler (clang). Every preset treats warnings as errors (THERMO_WERROR).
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
cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
./scripts/presubmit.sh
