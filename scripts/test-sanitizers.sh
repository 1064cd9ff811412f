#!/usr/bin/env bash
# The whole Linux suite again under AddressSanitizer (with LeakSanitizer and
# UndefinedBehaviorSanitizer) and under ThreadSanitizer. Any report fails the
# run: the presets stop at the first one and no suppression file is used.
# The tests that run programs under a processor emulator (qemu-user) are left
# out: a sanitizer's shadow memory cannot be mapped there. The same code runs
# natively in these builds.
set -euo pipefail
cd "$(dirname "$0")/.."

for preset in asan tsan; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
