#!/usr/bin/env bash
# Prints text/data/bss of each firmware library (sum over its objects) and
# the total, as arm-none-eabi-size reports them.
set -euo pipefail
printf '%-28s %9s %7s %7s\n' library text data bss
tt=0; td=0; tb=0
for lib in "$@"; do
  read -r t d b < <(arm-none-eabi-size -t "$lib" | tail -1 | awk '{print $1, $2, $3}')
  printf '%-28s %9d %7d %7d\n' "$(basename "$lib" .a)" "$t" "$d" "$b"
  tt=$((tt + t)); td=$((td + d)); tb=$((tb + b))
done
printf '%-28s %9d %7d %7d\n' total "$tt" "$td" "$tb"
