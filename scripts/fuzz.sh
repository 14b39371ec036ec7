#!/usr/bin/env bash
# Real fuzzing runs (not part of the test command): builds every fuzz target
# with libFuzzer, ASan and UBSan, and runs each for the given number of
# seconds (default 60), starting from its committed corpus.
#   scripts/fuzz.sh [seconds] [target-name-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
secs=${1:-60}
filter=${2:-}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON \
  -DVANTREL_TESTS=ON -DVANTREL_BENCH=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target fuzzers
for exe in build/fuzz/fuzzers/*; do
  name=$(basename "$exe")
  [[ -n "$filter" && "$name" != *"$filter"* ]] && continue
  corpus_seed=$(cat "build/fuzz/fuzzers/.corpus_$name" 2>/dev/null || true)
  work="build/fuzz/corpus/$name"; mkdir -p "$work"
  echo "== $name for ${secs}s"
  "$exe" -max_total_time="$secs" -print_final_stats=1 "$work" $corpus_seed
done
