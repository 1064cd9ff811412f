#!/usr/bin/env bash
# The whole Linux suite again under AddressSanitizer (with LeakSanitizer and
# UndefinedBehaviorSanitizer) and under ThreadSanitizer. Any report fails the
# run: the presets stop at the first one and no suppression file is used.
# Left out are the tests whose host is not built here: programs run under a
# processor emulator (qemu-user), where a sanitizer's shadow memory cannot be
# mapped, and the installed package loaded by Python or by a separately built
# consumer, where the sanitizer runtime cannot come first. The library code
# they reach runs in the other tests of these builds.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/presets.sh

for preset in asan tsan; do
  run_preset "$preset"
done
