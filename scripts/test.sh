#!/usr/bin/env bash
# Every test: installs what is missing, then configures, builds and tests
# the Linux, 32-bit Windows, 64-bit Windows, 64-bit ARM Linux and 32-bit x86
# engine presets side by side, smoke-runs the benchmarks, runs the suite again under the
# sanitizers, and fuzzes for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh

bash scripts/install-deps.sh

mkdir -p build
: >"$summary_log"
run_presets_together linux win32 win64 linux-arm64 linux-i686

bash scripts/bench-smoke.sh
bash scripts/test-sanitizers.sh
bash scripts/fuzz.sh

cat "$summary_log"
echo "tests: $(print_totals)"
