#!/usr/bin/env bash
# Benchmarks and measurements (not part of the test command): builds the host
# configuration and runs every *_bench and *_measure program. Wall-clock
# figures depend on the machine; modelled device times do not.
#   scripts/bench.sh [name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"${JOBS:-$(nproc)}"
filter=${1:-}
for b in $(find build/host/tests -type f -perm -u+x \( -name '*_bench' -o -name '*_measure' \) | sort); do
  [[ -n "$filter" && "$b" != *"$filter"* ]] && continue
  echo "== $b"
  "$b"
done
