#!/usr/bin/env bash
# The long power-cut sweep over the demo update on the simulated board:
# the power cut at every card block write (the block in flight torn), after
# every flash operation, and at a moment of device time every 5 ms (the
# whole board, the co-processor's uploads and installs too). Each cut is
# followed by a second boot from what it left (card, flash, board state,
# co-processor), which must complete the update and pass the simulator's
# checks, and by fsck.exfat -n on both card partitions. Prints a table of
# cut points by stage and outcome for each kind. The test command runs a
# sample of the same cases.
#
#   ./scripts/sweep.sh                          # every cut point, all cores
#   JOBS=8 ./scripts/sweep.sh                   # on a shared machine
#   ./scripts/sweep.sh --kinds flash,time       # some kinds only
#   ./scripts/sweep.sh --kinds card-error       # refused writes instead of cuts
#   ./scripts/sweep.sh --sample 500 -v          # see vantrel-sweep --help
#
# A CI matrix splits one sweep across machines and merges their tables:
#
#   ./scripts/sweep.sh --shard 2/4 --table shard-2.tsv   # on machine 2 of 4
#   build/host/sim/sweep/vantrel-sweep --merge shard-*.tsv
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"${JOBS:-$(nproc)}" --target vantrel-sweep vantrel-sim
args=("$@")
# Every kind of power cut unless the caller chose; 5 ms between time cuts.
[[ " $* " == *" --kinds "* || " $* " == *" --write-errors "* ]] || args=(--kinds card,flash,time "${args[@]}")
[[ " $* " == *" --time-step "* ]] || args=(--time-step 5 "${args[@]}")
[[ " $* " == *" --jobs "* ]] || args=(--jobs "${JOBS:-$(nproc)}" "${args[@]}")
exec build/host/sim/sweep/vantrel-sweep "${args[@]}"
