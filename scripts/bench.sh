#!/usr/bin/env bash
# Benchmarks (not part of the test command): builds and runs every benchmark
# program of the host build.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"${JOBS:-$(nproc)}"
for b in build/host/tests/bench/core_bench $(find build/host -name '*_bench' -type f -perm -u+x | grep -v tests/bench/core_bench | sort); do
  echo "== $b"
  "$b"
done
