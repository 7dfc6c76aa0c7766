#!/usr/bin/env bash
# Installs every Debian package that the builds and tests need. Idempotent: when everything is
# present it only checks and returns in a moment. Uses sudo when not run as root.
set -euo pipefail

packages=(
  # host build and tests
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev
  # cross build of the firmware image
  gcc-arm-none-eabi binutils-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  # target tests and debugging
  qemu-system-arm gdb-multiarch
  # size and stack reports of the image
  python3
  # simulator program
  libcli11-dev nlohmann-json3-dev libpng-dev libncurses-dev
  # micro benchmarks of the simulated board
  libbenchmark-dev
  # the emulated Cortex-M4F core that runs the target image on the simulated board
  libunicorn-dev
  # terminal tests of the interactive mode
  tmux
  # waveforms: the I2C decoder that checks them and the viewer's converter; plots of a run
  sigrok-cli gtkwave python3-matplotlib
  # the board in the browser: the chart embedded in the page, and the headless browser that
  # tests the page
  libjs-chart.js chromium chromium-driver python3-selenium
  # presubmit: formatting (with git clang-format), static analysis, the second compiler and its
  # sanitizer runtimes (only a recommendation of clang's, and recommendations are not installed)
  clang clang-format clang-tidy libclang-rt-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#packages[@]} packages present"
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "setup: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
