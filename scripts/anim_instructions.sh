#!/usr/bin/env bash
# Instructions (host, x86-64, the RelWithDebInfo build) the animation
# decoder spends on one frame of the wave (72x16, BGR888) and of the back
# spinner (16x16, Gray4), counted by callgrind per anim_file_frame call over
# every frame of each file: the key frame (frame 0) and the deltas after it.
# "frame" is the whole call (its reads from a file in memory included),
# "pipeline" the decode -> unpack -> disperse -> cut part alone.
#   scripts/anim_instructions.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"${JOBS:-$(nproc)}" --target anim_decode_measure >/dev/null
prog=build/host/tests/anim_file/anim_decode_measure
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-8s %-9s %8s %8s %8s %8s %7s\n' animation part "frame 0" min median max frames
for subject in wave spinner; do
  for part in anim_file_frame:frame anim_file_pipeline_run:pipeline; do
    fn=${part%%:*}
    rm -f "$work"/cg*
    valgrind --tool=callgrind --collect-atstart=no --toggle-collect="$fn" --dump-after="$fn" \
      --callgrind-out-file="$work/cg" "$prog" "$subject" 1 >/dev/null 2>&1
    # One dump per call, numbered in call order: cg.1 is frame 0.
    for f in $(ls "$work"/cg.* | sort -t. -k2 -n); do
      awk '/^(totals|summary):/ {print $2; exit}' "$f"
    done > "$work/counts"
    first=$(head -1 "$work/counts")
    sort -n "$work/counts" | awk -v s="$subject" -v p="${part##*:}" -v first="$first" \
      '{ v[NR] = $1 } END { printf "%-8s %-9s %8d %8d %8d %8d %7d\n", s, p, first, v[1], v[int((NR + 1) / 2)], v[NR], NR }'
  done
done
