#!/usr/bin/env bash
# The long power-cut sweep: the power cut at every card block write of the
# demo update on the simulated board (the block in flight torn), each cut
# followed by a second boot from what it left, which must complete the
# update and pass the simulator's checks, and by fsck.exfat -n on both
# card partitions. Prints the table of cut points by stage and outcome.
# The test command runs a sample of the same cases.
#
#   ./scripts/sweep.sh                  # every cut point, all cores
#   ./scripts/sweep.sh --shard 2/4      # a quarter of them (machines share one sweep)
#   ./scripts/sweep.sh --sample 500 -v  # see vantrel-sweep --help
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"${JOBS:-$(nproc)}" --target vantrel-sweep vantrel-sim
exec build/host/sim/sweep/vantrel-sweep "$@"
