#!/usr/bin/env bash
# Instructions (callgrind) of one full redraw of each of the update
# executor's scenes on each panel through the Gui service on the simulated
# device, with the flushes (the front frame handed over, the back frame
# packed). Counted on every thread of the simulated device: the GUI thread
# and the render thread. Not part of the test command.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host --target scene_redraw_measure >/dev/null
out=$(mktemp -d)
valgrind --tool=callgrind --collect-atstart=no --trace-children=no --callgrind-out-file="$out/cg.%p" \
  build/host/tests/updater/scene_redraw_measure >"$out/stdout" 2>"$out/log" || { cat "$out/log" "$out/stdout"; exit 1; }
echo "one full redraw of each scene (instructions):"
for f in "$out"/cg.*.*; do
  name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
  ir=$(callgrind_annotate "$f" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
  [ -n "$name" ] && [ -n "$ir" ] && printf '  %-16s %12s\n' "$name" "$ir"
done | sort
rm -rf "$out"
