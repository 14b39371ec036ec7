#!/usr/bin/env bash
# Checks our LZSS encoder and decoder against heatshrink-ts, an independent
# decoder from the npm registry (used as a black box through its API). Not
# part of the regular test run, which needs no network: it replays the
# vectors committed in vectors/ (heatshrink_vectors_test).
#
#   tests/heatshrink/check_with_heatshrink_ts.sh               # check vectors/
#   tests/heatshrink/check_with_heatshrink_ts.sh --regenerate  # rewrite vectors/, then check
#
# Builds vantrel-heatshrink in build/kits (BUILD_DIR overrides; or name a
# built one in VANTREL_HEATSHRINK) and installs heatshrink-ts into a
# temporary folder, never into the repository.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ -n "${VANTREL_HEATSHRINK:-}" ]]; then
  tool=$(realpath "$VANTREL_HEATSHRINK")
else
  build=${BUILD_DIR:-build/kits}
  cmake -S . -B "$build" -G Ninja >/dev/null
  cmake --build "$build" --target vantrel-heatshrink >/dev/null
  tool=$(realpath "$build/tools/heatshrink_encoder/vantrel-heatshrink")
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm install --silent --no-audit --no-fund heatshrink-ts@0.1.0 >/dev/null)
NODE_PATH="$tmp/node_modules" node tests/heatshrink/check_with_heatshrink_ts.js \
  tests/heatshrink/vectors "$tool" "$@"
