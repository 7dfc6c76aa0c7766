#!/usr/bin/env bash
# Every fault image under QEMU's STM32F405 machine and on the image core, both through gdb
# (fault_probe.gdb): the handler entered, CFSR, HFSR, SHCSR, MMFAR and BFAR while their valid
# bits say so, the handler's EXC_RETURN and the image's own result word. Prints the table and
# fails when a case disagrees. Where QEMU is not the chip, the chip's values are written below
# and the core must give those.
#
# usage: faults_vs_qemu.sh SIM QEMU GDB TIMEOUT IMAGE_DIR PROBE [KIND...] (default: every
# core_fault_KIND.elf in IMAGE_DIR)
set -u
sim=$1 qemu=$2 gdb=$3 timeout=$4 dir=$5 probe=$6
shift 6
if [ $# -eq 0 ]; then
  for image in "$dir"/core_fault_*.elf; do
    [ -e "$image" ] || { echo "no fault images in $dir: build the target preset first"; exit 1; }
    kind=${image##*/core_fault_}
    set -- "$@" "${kind%.elf}"
  done
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The chip's view where QEMU 7.2 differs from it, and why.
declare -A chip why

chip[past_sram]="HardFault_Handler cfsr=00008200 hfsr=40000000 shcsr=00000000 bfar=20020000 lr=fffffff9 result=00000000"
why[past_sram]="the STM32F405 has 128 KiB of SRAM at 0x20000000; QEMU's board has 192 KiB"
chip[flash_write]="HardFault_Handler cfsr=00008200 hfsr=40000000 shcsr=00000000 bfar=08000000 lr=fffffff9 result=00000000"
why[flash_write]="QEMU ignores writes to its ROM; the core makes a store to flash a precise bus fault (documented)"

# Faults the core does not take yet: printed with the reason, not counted as failures.
declare -A pending

# One line a stop: "HANDLER cfsr=.. hfsr=.. shcsr=.. [mmfar=..] [bfar=..] lr=.. result=..".
view() {
  awk '
    # The stop gdb reports (a breakpoint, or a signal at a fault halt): "0x... in NAME ()".
    / in [A-Za-z_0-9]+ \(\)$/ { name = $(NF - 1) }
    /^stop / {
      for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
      line = name " cfsr=" v["cfsr"] " hfsr=" v["hfsr"] " shcsr=" v["shcsr"]
      # MMARVALID is bit 7 of CFSR, BFARVALID bit 15: the high bit of hex digits 7 and 5.
      if (index("0123456789abcdef", substr(v["cfsr"], 7, 1)) > 8) line = line " mmfar=" v["mmfar"]
      if (index("0123456789abcdef", substr(v["cfsr"], 5, 1)) > 8) line = line " bfar=" v["bfar"]
      line = line " lr=" v["lr"] " result=" v["result"]
      out = out (out == "" ? "" : " / ") line
    }
    END { print out == "" ? "no stop" : out }' "$1"
}

failed=0 passed=0 skipped=0
printf '%-20s | %-95s | %-95s | %s\n' image QEMU "image core" agree?
for kind in "$@"; do
  image=$dir/core_fault_$kind.elf
  stops=1
  [ "$kind" = fixed_and_returned ] && stops=2
  "$timeout" --kill-after=2 60 "$gdb" -batch -nx -ex "set \$stops = $stops" \
    -ex "target remote | $qemu -M netduinoplus2 -display none -serial null -monitor none -S -gdb stdio -kernel $image" \
    -x "$probe" "$image" >"$scratch/qemu.txt" 2>&1
  # The bounds only end a hang: on a loaded machine (the sanitizers' build, several tests at once)
  # the start alone can take seconds.
  "$timeout" --kill-after=2 90 "$sim" --core image --elf "$image" --gdb 0 >"$scratch/sim.out" 2>&1 &
  sim_pid=$!
  port=
  for _ in $(seq 1200); do
    port=$(sed -n 's/.*waiting for gdb on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/sim.out")
    [ -n "$port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -n "$port" ]; then
    "$timeout" --kill-after=2 60 "$gdb" -batch -nx -ex "set \$stops = $stops" -ex "target extended-remote :$port" \
      -x "$probe" "$image" >"$scratch/ours.txt" 2>&1
  else
    echo "the simulator gave no port" >"$scratch/ours.txt"
  fi
  wait "$sim_pid" 2>/dev/null
  theirs=$(view "$scratch/qemu.txt")
  ours=$(view "$scratch/ours.txt")
  if [ -n "${chip[$kind]:-}" ]; then
    verdict="chip differs from QEMU (${why[$kind]}): chip is ${chip[$kind]}"
    [ "$ours" = "${chip[$kind]}" ] && verdict="yes, as the chip; $verdict" || verdict="NO; $verdict"
  else
    [ "$ours" = "$theirs" ] && verdict=yes || verdict=NO
  fi
  if [ -n "${pending[$kind]:-}" ] && [ "${verdict%%;*}" = NO ]; then
    verdict="NO, not modelled yet: ${pending[$kind]}"
    skipped=$((skipped + 1))
  else
    case $verdict in NO*) failed=$((failed + 1)) ;; *) passed=$((passed + 1)) ;; esac
  fi
  printf '%-20s | %-95s | %-95s | %s\n' "$kind" "$theirs" "$ours" "$verdict"
done
echo "faults against QEMU: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
