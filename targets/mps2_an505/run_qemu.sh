#!/usr/bin/env bash
# Runs a Cortex-M33 image on QEMU's mps2-an505 board and checks how it ended.
#
#   run_qemu.sh <image.elf> <status> [--args <text>] [--expect <regex>]...
#
# The image's UART0 is its log; semihosting carries its exit status (and the
# arguments). The run passes when QEMU exits with <status> and every
# --expect pattern matches a line of the log (colour sequences removed).
# Time is counted in instructions (-icount) with idle time skipped, so runs
# are fast and do not depend on the load of the machine.
set -u
elf=$1
want=$2
shift 2
args=""
patterns=()
while [ $# -gt 0 ]; do
  case $1 in
    --args) args=$2; shift 2 ;;
    --expect) patterns+=("$2"); shift 2 ;;
    *) echo "run_qemu.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
log=$(mktemp)
trap 'rm -f "$log"' EXIT
timeout "${QEMU_TIMEOUT:-120}" qemu-system-arm -machine mps2-an505 -display none -monitor none \
  -serial stdio -semihosting-config enable=on,target=native -icount shift=3,sleep=off \
  -kernel "$elf" -append "$args" >"$log" 2>&1 </dev/null
status=$?
sed 's/\x1b\[[0-9;]*m//g; s/\r$//' "$log"
ok=1
if [ "$status" != "$want" ]; then
  echo "run_qemu.sh: exit status $status, expected $want" >&2
  ok=0
fi
for p in "${patterns[@]}"; do
  if ! sed 's/\x1b\[[0-9;]*m//g; s/\r$//' "$log" | grep -Eq -- "$p"; then
    echo "run_qemu.sh: no line matches: $p" >&2
    ok=0
  fi
done
[ $ok = 1 ]
