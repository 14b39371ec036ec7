#!/usr/bin/env bash
# Virtual-time runs of the demo and of every case of the scenario suite,
# gathered into one folder so that a change to the kernel or the models can
# be checked for tick-for-tick identical behaviour: each run's device log,
# the digest of its kernel trace (every hand-over, device event and handler
# with its cycle) and of what it left in the flash, the co-processor model
# and the board state.
#   scripts/device_logs.sh capture DIR      build, run, keep the results in DIR
#   scripts/device_logs.sh compare DIR DIR  exit 1 when the two differ
# The banner's commit, branch, date and dirty mark and the crash report's
# host addresses are blanked. The log port takes time per byte, so
# compare builds whose banner lines have the same length (two clean commits
# of one branch).
set -euo pipefail
cd "$(dirname "$0")/.."

normalise() {
  sed -E -e 's/(Git Commit:\t\t)[0-9a-f]+ \([0-9]+\)( \(dirty\))?/\1-/' \
         -e 's/(Git Branch:\t\t).*/\1-/' -e 's/(Build date:\t\t).*/\1-/' -e 's/^(\tlr : )[0-9a-f]+/\1-/' "$1"
}

# results OUT STATE DEST: the log and the digests of one run.
results() {
  local out=$1 state=$2 dest=$3
  normalise "$out/device.log" >"$dest.log"
  {
    echo "trace $(sha256sum <"$out/trace" | cut -c1-64) $(wc -l <"$out/trace")"
    # Without the device events: the hand-overs and handlers alone, for
    # changes to how a model spreads its work over events.
    echo "trace-switches-handlers $(grep -v ' E$' "$out/trace" | sha256sum | cut -c1-64)"
    # The NVM record's words at bytes 16 and 24 (the crash note and the
    # version record) hold host addresses.
    echo "board.json $(sed -E 's/("backup_sram":\t")(.{32}).{8}(.{8}).{8}/\1\2-\3-/' "$state" | sha256sum | cut -c1-64)"
    for f in "$out"/flash.bin "$out"/coproc/*; do
      if [[ -f "$f" ]]; then echo "${f#"$out"/} $(sha256sum <"$f" | cut -c1-64)"; fi
    done
  } >"$dest.digests"
}

case "${1:-}" in
capture)
  dir=${2:?capture needs a folder}
  rm -rf "$dir"
  mkdir -p "$dir/tmp"
  dir=$(cd "$dir" && pwd)
  cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/host -j"${JOBS:-6}" --target vantrel-sim scenario_tests >/dev/null
  mkdir -p "$dir/tmp/demo"
  VANTREL_KERNEL_TRACE="$dir/tmp/demo/trace" build/host/sim/simulator/vantrel-sim --quiet --out "$dir/tmp/demo" \
    >"$dir/tmp/demo.out" || true
  # The summary without host time and paths.
  grep -v -e '^files:' -e 'making the demo' "$dir/tmp/demo.out" | sed -E 's/, host time .*//' >"$dir/demo.summary"
  results "$dir/tmp/demo" "$dir/tmp/demo/board.json" "$dir/demo"
  # Each scenario on its own (the kernel trace is one file per run).
  build/host/tests/system/scenario_tests --gtest_list_tests | sed -n 's/^  RunsAsExpected\/\([A-Za-z]*\).*/\1/p' |
    xargs -P"${JOBS:-6}" -I{} sh -c "mkdir -p '$dir/tmp/{}' && TEST_TMPDIR='$dir/tmp/{}/' \
      VANTREL_KERNEL_TRACE='$dir/tmp/{}/scenario_{}/out/trace' build/host/tests/system/scenario_tests \
      --gtest_filter='Road/Scenarios.RunsAsExpected/{}' >'$dir/tmp/{}.out' 2>&1 || echo 'scenario {} failed' >&2"
  for d in "$dir"/tmp/*/scenario_*/; do
    name=$(basename "$d")
    results "$d/out" "$d/board.json" "$dir/$name"
  done
  rm -rf "$dir/tmp"
  echo "captured $(ls "$dir" | wc -l) files in $dir"
  ;;
compare)
  a=${2:?compare needs two folders} b=${3:?compare needs two folders}
  if diff -rq "$a" "$b"; then
    echo "identical: $(ls "$a" | wc -l) files"
  else
    exit 1
  fi
  ;;
*)
  sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
  ;;
esac
