#!/usr/bin/env bash
# Every test: installs what is missing, then configures, builds and tests
# the Linux, 32-bit Windows, 64-bit Windows, 64-bit ARM Linux and 32-bit x86
# engine presets side by side, makes every package from their build trees
# and checks them, smoke-runs the benchmarks, runs the suite again under the
# sanitizers, runs the tests that wait on other processes once more on two
# busy processors, and fuzzes for a bounded time. TAMVORN_JOBS jobs at most
# run at once (the number of processors by default).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh

bash scripts/install-deps.sh

mkdir -p build
: >"$summary_log"
run_presets_together linux win32 win64 linux-arm64 linux-i686

bash scripts/package.sh >build/package.log 2>&1 || { tail -n 40 build/package.log >&2; exit 1; }
python3 tests/tools/dist_test.py dist=dist source=. 2>&1 | tee build/ctest-dist.log
record_totals dist

bash scripts/bench-smoke.sh
bash scripts/test-sanitizers.sh
# Under ThreadSanitizer too, where a wait that only looks long enough is
# shortest.
bash scripts/test-under-load.sh linux tsan -- -R '^(tamvorn_command_[0-9]+|tamvorn_terminal|python_module|rename_test)$'
for preset in linux tsan; do
  record_totals "$preset-under-load"
done
bash scripts/fuzz.sh

cat "$summary_log"
echo "tests: $(print_totals)"
