#!/usr/bin/env bash
# Builds the simulator and runs it. Without arguments it makes a demo update
# package and card image and installs them on the simulated device; any
# arguments go to the simulator (see --help).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j"${JOBS:-$(nproc)}" --target vantrel-sim >/dev/null
exec build/host/sim/simulator/vantrel-sim "$@"
