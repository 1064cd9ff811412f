#!/usr/bin/env bash
# The main job, end to end: build the library and the tamvorn command, then
# sum a generated sample, check it, corrupt one byte and check it again.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh demo
# The demo needs neither the tests nor what they are built with; the
# presets turn the tests back on when scripts/test.sh configures this tree.
cmake --preset linux -DTAMVORN_BUILD_TESTS=OFF >/dev/null
cmake --build --preset linux --target tamvorn tamvorn_cli >/dev/null

tamvorn_path=$PWD/build/linux/bin/tamvorn
work=build/linux/demo
rm -rf "$work" && mkdir -p "$work" && cd "$work"
# 20 MB of repeatable bytes: five chunks of the library's reads.
python3 -c "import random,sys; sys.stdout.buffer.write(random.Random(1).randbytes(20_000_000))" >sample.bin

tamvorn() { "$tamvorn_path" "$@"; }
echo '$ tamvorn sum sample.bin | tee sample.crc'
tamvorn sum sample.bin | tee sample.crc
echo '$ tamvorn check -c sample.crc'
tamvorn check -c sample.crc

echo '# flip one bit of byte 12,345,678, then check again'
python3 -c "
with open('sample.bin', 'r+b') as f:
    f.seek(12_345_678); byte = f.read(1)[0]; f.seek(12_345_678); f.write(bytes([byte ^ 1]))"
echo '$ tamvorn check -c sample.crc'
tamvorn check -c sample.crc || echo "(exit status $?)"

echo "# the command is build/linux/bin/tamvorn; README.md, \"Hosts\", installs it and puts it on PATH"
