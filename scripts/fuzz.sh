#!/usr/bin/env bash
# Fuzzing with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
#
#   scripts/fuzz.sh [options] TARGET...|all [SECONDS]
#
# Builds the sanitizer configuration (build/sanitize, clang: every library
# instrumented, the fuzz targets linked with libFuzzer; the test command
# builds and tests the same tree) and runs each named target for SECONDS
# (default 60), several at a time, each from its committed corpus
# (tests/<area>/corpus/...) and its own working corpus, which a long run
# keeps and grows (build/sanitize/fuzz/<target>/corpus). A finding - crash,
# sanitizer report, leak, time-out or a broken check of the target - is
# written to build/sanitize/fuzz/<target>/findings/; fix it, then keep the
# input beside the target's seeds as a regression input (the test run
# replays every committed corpus).
#
# At the end a table per target: executions, executions per second,
# coverage (edges and features reached, libFuzzer's counters) and findings.
# The exit status is 1 when anything was found.
#
# Options:
#   --jobs N     targets run at the same time (default: half the cores)
#   --smoke      the test command's short run: a fresh working corpus, no
#                table, only findings reported
#   --no-build   use the build as it is
#   --list       print the targets and stop
#
# A long run of everything, eight at a time, ten minutes each:
#   scripts/fuzz.sh --jobs 8 all 600
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
smoke=0
build=1
list=0
while [[ $# -gt 0 && "$1" == --* ]]; do
  case "$1" in
    --jobs) jobs="$2"; shift 2 ;;
    --smoke) smoke=1; shift ;;
    --no-build) build=0; shift ;;
    --list) list=1; shift ;;
    *) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
secs=60
if [[ $# -gt 1 && "${!#}" =~ ^[0-9]+$ ]]; then
  secs="${!#}"
  set -- "${@:1:$#-1}"
fi
if [[ $list -eq 0 && $# -eq 0 ]]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  exit 2
fi
[[ "$secs" =~ ^[0-9]+$ && "$secs" -gt 0 ]] || { echo "fuzz.sh: SECONDS must be a positive number" >&2; exit 2; }

dir=build/sanitize
if [[ $build -eq 1 ]]; then
  ./scripts/setup.sh >/dev/null
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_FUZZ=ON -DVANTREL_BENCH=OFF >/dev/null
  cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target fuzzers
fi

all=$(cd "$dir/fuzzers" && ls | sort)
if [[ $list -eq 1 ]]; then echo "$all"; exit 0; fi
if [[ "$*" == all ]]; then
  targets=$all
else
  for t in "$@"; do
    grep -qx "$t" <<<"$all" || { echo "fuzz.sh: no fuzz target $t (--list)" >&2; exit 2; }
  done
  targets="$*"
fi

# One target: its own folder with the working corpus, findings and log.
run_one() {
  local name=$1 secs=$2 smoke=$3 dir=$4
  local exe="$dir/fuzzers/$name"
  local base="$dir/fuzz/$name"
  [[ $smoke -eq 1 ]] && base="$dir/fuzz-smoke/$name" && rm -rf "$base"
  mkdir -p "$base/corpus" "$base/findings"
  local seeds
  seeds=$(cat "$dir/fuzzers/.corpus_$name" 2>/dev/null || true)
  # Device targets take tens of milliseconds an input; 25 s for one is a hang.
  "$exe" -max_total_time="$secs" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$base/findings/" "$base/corpus" $seeds >"$base/log" 2>&1 || true
}
export -f run_one

printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c "run_one {} $secs $smoke $dir"

found=0
[[ $smoke -eq 0 ]] && printf '%-28s %12s %8s %7s %8s %7s %s\n' target executions exec/s edges features corpus findings
for name in $targets; do
  base="$dir/fuzz/$name"
  [[ $smoke -eq 1 ]] && base="$dir/fuzz-smoke/$name"
  # Slow inputs (slow-unit-*) are noted in the log, not counted.
  n=$(find "$base/findings" -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' | wc -l)
  if [[ $n -gt 0 ]]; then
    found=1
    echo "fuzz.sh: $name found $n input(s) that break it, in $base/findings (log: $base/log):" >&2
    grep -m3 -E "ERROR|runtime error|fail|stopped|leak|timeout" "$base/log" >&2 || true
  fi
  [[ $smoke -eq 1 ]] && continue
  # A run that stopped before its first status line has none of these.
  last=$(grep -E '^#[0-9]+' "$base/log" | tail -1 || true)
  execs=$(grep -m1 'stat::number_of_executed_units' "$base/log" | awk '{print $2}' || true)
  rate=$(grep -m1 'stat::average_exec_per_sec' "$base/log" | awk '{print $2}' || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  printf '%-28s %12s %8s %7s %8s %7s %s\n' "$name" "${execs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$n"
done
exit $found
