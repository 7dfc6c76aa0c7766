#!/usr/bin/env bash
# Writes the firmware image into the board's flash through an ST-LINK with OpenOCD, verifies it
# and resets the board.
#
#   scripts/flash-openocd.sh [IMAGE]
#
# IMAGE defaults to the target build's thermometer.elf (cmake --preset target &&
# cmake --build --preset target). OpenOCD is not part of the setup: install it (Debian: openocd).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
image=${1:-$root/build/target/thermometer.elf}

if [[ $# -gt 1 ]]; then
  echo "usage: $0 [IMAGE]" >&2
  exit 2
fi
if [[ ! -f "$image" ]]; then
  echo "flash: no image at $image (build it with: cmake --preset target && cmake --build --preset target)" >&2
  exit 1
fi
if ! command -v openocd >/dev/null 2>&1; then
  echo "flash: openocd is not installed (Debian: sudo apt-get install openocd)" >&2
  exit 1
fi

# The ELF carries its load addresses: the vector table and code at 0x08000000.
exec openocd -f interface/stlink.cfg -f target/stm32f4x.cfg \
  -c "program {$image} verify reset exit"
