#!/usr/bin/env bash
# Instructions (callgrind) of one full redraw of the back panel (160 x 80 L8)
# and the front panel (72 x 16 RGB888) holding the install screen; the goal
# is below 250,000 for both together. Not part of the test command.
#   scripts/lvgl_redraw_callgrind.sh [font file in tests/lvgl/fonts]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host --target lvgl_redraw_measure >/dev/null
out=$(mktemp -d)
font=${1:-dejavu_12_bpp4.font}
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg.out" \
  build/host/tests/lvgl/lvgl_redraw_measure "$font" >/dev/null 2>"$out/log" || { cat "$out/log"; exit 1; }
ir=$(callgrind_annotate "$out/cg.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
echo "full redraw of both panels ($font): $ir instructions"
build/host/tests/lvgl/lvgl_redraw_measure "$font"
rm -rf "$out"
