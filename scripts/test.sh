#!/usr/bin/env bash
# Every test: installs what is missing, then configures, builds and tests
# the Linux and the 32-bit Windows presets, smoke-runs the benchmarks, runs
# the suite again under the sanitizers, and fuzzes for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh

bash scripts/install-deps.sh

mkdir -p build
: >"$summary_log"
for preset in linux win32; do
  run_preset "$preset"
done

bash scripts/bench-smoke.sh
bash scripts/test-sanitizers.sh
bash scripts/fuzz.sh

cat "$summary_log"
echo "tests: $(print_totals)"
