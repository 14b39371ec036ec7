#!/usr/bin/env bash
# Benchmarks and measurements (not part of the test command): builds the host
# configuration and runs every *_bench and *_measure program, then a summary:
# the demo update's device time per stage against its bound, the
# simulator's host time for the demo and its context-switch round trip, how
# far a real-time run of the demo drifts from real time, and the SD
# backend's sequential transfers against raw access to the image file.
# Wall-clock figures depend on the machine; modelled device times do not.
#   scripts/bench.sh [name-filter]   (a filter skips the summary)
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"${JOBS:-$(nproc)}"
filter=${1:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for b in $(find build/host/tests -type f -perm -u+x \( -name '*_bench' -o -name '*_measure' \) | sort); do
  [[ -n "$filter" && "$b" != *"$filter"* ]] && continue
  echo "== $b"
  "$b" | tee "$tmp/$(basename "$b").out"
done
[[ -n "$filter" ]] && exit 0

sim=build/host/sim/simulator/vantrel-sim
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
echo
echo "==== summary"
echo "-- the demo update: modelled device time against the bound from the models' parameters"
sed -n '1,/^bound from/p' "$tmp/update_bound_measure.out"

echo "-- the simulator"
for i in 1 2 3; do
  "$sim" --quiet --out "$tmp/virtual$i" >"$tmp/virtual$i.out"
  sed -n 's/.*host time \([0-9.]*\) s.*/\1/p' "$tmp/virtual$i.out"
done | median >"$tmp/host"
virtual_ms=$(sed -n 's/^device time: *\([0-9.]*\) ms.*/\1/p' "$tmp/virtual1.out")
echo "demo run: $virtual_ms ms of device time in $(cat "$tmp/host") s of host time (median of 3 runs)"
grep -h "context switch round trip" "$tmp/core_bench.out" | awk '{printf "context switch round trip: %.2f us\n", $NF / 1000}'

echo "-- real time"
"$sim" --quiet --real-time --out "$tmp/real" >"$tmp/real.out"
real_ms=$(sed -n 's/^device time: *\([0-9.]*\) ms.*/\1/p' "$tmp/real.out")
real_host=$(sed -n 's/.*host time \([0-9.]*\) s.*/\1/p' "$tmp/real.out")
awk -v r="$real_ms" -v v="$virtual_ms" -v h="$real_host" 'BEGIN {
  printf "demo in real time: %.1f ms of device time (%.1f ms in virtual time) in %.2f s on the wall clock: drift %+.2f %%\n",
    r, v, h, (h * 1000 / r - 1) * 100 }'

echo "-- storage: sequential 8 MiB through the SD backend against the image file itself (median of 5)"
build/host/tests/storage/storage_bench --benchmark_filter='Backend|Raw' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true 2>/dev/null | awk '
  /_median/ { name = $1; sub(/_median/, "", name); t[name] = $2 }
  END {
    printf "write: backend %.2f ms, raw %.2f ms, ratio %.1f\n", t["BM_BackendSeqWrite"], t["BM_RawImageWrite"],
      t["BM_BackendSeqWrite"] / t["BM_RawImageWrite"]
    printf "read:  backend %.2f ms, raw %.2f ms, ratio %.1f\n", t["BM_BackendSeqRead"], t["BM_RawImageRead"],
      t["BM_BackendSeqRead"] / t["BM_RawImageRead"]
  }'
