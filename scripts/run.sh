#!/usr/bin/env bash
# Builds the simulator and the host tools (vantrel-pack, vantrel-card) and
# runs the simulator. Without arguments it makes a demo update package and
# card image and installs them on the simulated device; any arguments go to
# the simulator (see --help). Works from any folder: paths are taken as the
# caller gives them, and the output folder is made where the caller is.
# Exit status: the simulator's (see its --help), or 10 when the build fails.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build/host"
"$repo/scripts/setup.sh"

# The build's own output goes to a log; on failure it is shown.
mkdir -p "$build"
log="$build/run-build.log"
if [ ! -f "$build/build.ninja" ]; then
  echo "[run.sh] configuring the build in $build (the first build takes a few minutes) ..."
fi
echo "[run.sh] building vantrel-sim, vantrel-pack and vantrel-card ..."
if ! { cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j"${JOBS:-$(nproc)}" --target vantrel-sim vantrel-pack vantrel-card; } >"$log" 2>&1; then
  echo "[run.sh] the build failed:" >&2
  grep -E "error:|CMake Error|FAILED:" "$log" >&2 || tail -n 40 "$log" >&2
  echo "[run.sh] the whole build output is in $log" >&2
  exit 10
fi
echo "[run.sh] tools: $build/tools/pack/vantrel-pack, $build/tools/card/vantrel-card"
exec "$build/sim/simulator/vantrel-sim" "$@"
