#!/usr/bin/env bash
# The main job, end to end: build the library, then verify a generated
# sample through it with the right CRC and with a wrong one.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target verify_file >/dev/null

work=build/linux/demo
mkdir -p "$work"
sample=$work/sample.bin
# 20 MB of repeatable bytes: five chunks, so progress moves.
python3 -c "import random,sys; r=random.Random(1); sys.stdout.buffer.write(r.randbytes(20_000_000))" >"$sample"
crc=$(rhash --printf='%{crc32c}' "$sample")
wrong=$(printf '%08X' $(( 0x$crc ^ 1 )))

echo "CRC-32C of $sample is $crc"
build/linux/bin/verify_file "$sample" "$crc"
build/linux/bin/verify_file "$sample" "$wrong" || echo "(exit status $? for the wrong CRC $wrong)"
