#!/usr/bin/env bash
# Instructions per frame of the front display's stream encoding and of the
# back display's L8 to L4 packing, counted by callgrind over 100 frames
# (host build, RelWithDebInfo).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host --target displays_measure >/dev/null
prog=build/host/tests/displays/displays_measure
for what in front back; do
  out=$(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=/dev/null "$prog" "$what" 2>&1)
  total=$(echo "$out" | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
  echo "$what: $((total / 100)) instructions per frame"
done
