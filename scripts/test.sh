#!/usr/bin/env bash
# Every test: installs what is missing, then configures, builds and tests
# the Linux and the 32-bit Windows presets.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

for preset in linux win32; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

bash scripts/bench-smoke.sh
