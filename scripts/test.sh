#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the host configuration
# and runs its tests (unit, system scenarios, interop); builds the sanitizer
# configuration (clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# stopping at the first report) and runs the same tests there, then each
# fuzz target for a few seconds; builds the ThreadSanitizer configuration and
# runs every test that runs threads; then builds the Cortex-M33
# configuration: the update-stage image with its size per library against
# the budget (the build fails past it), and the Core's tests on QEMU's
# Cortex-M33 board. Fails when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=${JOBS:-$(nproc)}

echo "== host build"
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"$jobs"
echo "== host tests"
ctest --test-dir build/host --output-on-failure -j"$jobs" -LE tsan_only

echo "== sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer, fuzz targets)"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVANTREL_FUZZ=ON -DVANTREL_BENCH=OFF >/dev/null
cmake --build build/sanitize -j"$jobs"
echo "== tests under the sanitizers"
# A report ends the program with its own status, which no test expects.
ASAN_OPTIONS=exitcode=86 UBSAN_OPTIONS=exitcode=86:print_stacktrace=1 \
  ctest --test-dir build/sanitize --output-on-failure -j"$jobs" -LE tsan_only
echo "== fuzz smoke (each target a few seconds)"
./scripts/fuzz.sh --no-build --smoke --jobs "$jobs" all 4

echo "== thread sanitizer build"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVANTREL_SANITIZE=thread -DVANTREL_BENCH=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target tsan_tests
# The scenario suite runs threads too (its label is set at discovery; the
# power-cut sweeps repeat its paths and stay in the sanitizer run).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L "tsan|scenario" -LE sweep

echo "== target build (Cortex-M33)"
cmake -S . -B build/target -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake -DVANTREL_TARGET_BUILD=ON >/dev/null
cmake --build build/target -j"$jobs"
echo "== target tests (QEMU mps2-an505)"
ctest --test-dir build/target --output-on-failure -j"$jobs"
echo "all tests passed"
