#!/usr/bin/env python3
"""Runs engine_bench in interleaved rounds and prints each figure as a ratio
to its peer from the same run, best of the rounds, with the targets beside
them. With --before, an engine_bench built from another revision runs in
the same rounds, alternating with this one, and its routine on this
processor is compared with the same ISA-L. The ceiling of a folding routine
is the CRC32 probe's rate and the carry-less probe's added: the most the
two units hash while both are kept busy.

usage: engine_ratios.py [--rounds N] [--before OLD_ENGINE_BENCH] ENGINE_BENCH [benchmark flags...]
"""
import argparse
import json
import subprocess

SIZES = (64, 256, 1024, 4096, 65536, 128000, 4096000)
OFFSETS = (0, 1)


def run(command):
    output = subprocess.run(command + ["--benchmark_format=json"], check=True,
                            stdout=subprocess.PIPE, text=True).stdout
    return [entry for entry in json.loads(output)["benchmarks"] if not entry.get("error_occurred")]


def keep_best(best, entries):
    for entry in entries:
        name = entry["name"]
        if "bytes_per_second" in entry:
            best[name] = max(best.get(name, 0), entry["bytes_per_second"])
        else:
            best[name] = min(best.get(name, float("inf")), entry["real_time"])


def rate(results, routine, size, offset):
    return results.get(f"{routine}/bytes:{size}/offset:{offset}")


def ratio(a, b):
    return f"{a / b:.3f}" if a and b else "-"


def gbs(a):
    return f"{a / 1e9:.2f}" if a else "-"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--before", help="engine_bench of the revision to compare with")
    parser.add_argument("bench")
    parser.add_argument("flags", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    flags = args.flags or ["--benchmark_min_time=0.1"]

    after, before = {}, {}
    for round_number in range(args.rounds):
        # Alternate which goes first, so that neither always meets the same
        # moment of the machine's load.
        order = [(args.bench, after), (args.before, before)]
        if round_number % 2:
            order.reverse()
        for program, best in order:
            if program:
                keep_best(best, run([program] + flags))

    routines = [r for r in ("Sliced", "Hardware", "Streams", "Folded256", "Folded", "Selected")
                if any(rate(after, r, s, o) for s in SIZES for o in OFFSETS)]
    print(f"best of {args.rounds} rounds, GB/s")
    print(f"{'bytes':>8} {'offset':>6} " + " ".join(f"{r:>9}" for r in routines) +
          f" {'ISA-L':>7} {'sel/ISA-L':>9} {'ceiling':>8} {'sel/ceil':>8} {'hw/ceil':>8} {'sliced/1t':>9}" +
          (f" {'before':>7} {'bef/ISA-L':>9} {'sel/bef':>8}" if args.before else ""))
    for size in SIZES:
        for offset in OFFSETS:
            isal = rate(after, "ISALiscsi", size, offset)
            crc32 = rate(after, "CRC32Ceiling", size, offset)
            carryless = rate(after, "CarrylessCeiling", size, offset)
            ceiling = crc32 + carryless if crc32 and carryless else None
            line = f"{size:>8} {offset:>6} " + " ".join(
                f"{gbs(rate(after, r, size, offset)):>9}" for r in routines)
            selected = rate(after, "Selected", size, offset)
            line += (f" {gbs(isal):>7} {ratio(selected, isal):>9}"
                     f" {gbs(ceiling):>8} {ratio(selected, ceiling):>8}"
                     f" {ratio(rate(after, 'Hardware', size, offset), rate(after, 'Ceiling', size, offset)):>8}"
                     f" {ratio(rate(after, 'Sliced', size, offset), rate(after, 'OneTable', size, offset)):>9}")
            if args.before:
                old = rate(before, "Selected", size, offset)
                line += (f" {gbs(old):>7} {ratio(old, rate(before, 'ISALiscsi', size, offset)):>9}"
                         f" {ratio(selected, old):>8}")
            print(line)
    for answer, label in ((11, "Folded"), (7, "Folded256"), (3, "Streams"), (1, "Hardware"), (0, "Sliced")):
        name = f"FirstUse/answer:{answer}"
        if name in after:
            print(f"first use, {label}: {after[name]:.3f} ms")
        if args.before and name in before:
            print(f"first use before, {label}: {before[name]:.3f} ms")
    for probe in ("CRC32Ceiling", "CarrylessCeiling"):
        print(f"{probe} at 65536: {gbs(rate(after, probe, 65536, 0))} GB/s")
    print("targets (x86-64): selected >= 1.5 x ISA-L at 65536 and 128000 (aim 1.6), >= 1.15 x at 4096 and "
          "4096000, no loss against before at 64, 256 and 1024; selected >= 0.85 x ceiling at 65536; "
          "first use no slower than before; hardware >= 0.95 x ceiling at 4096000; sliced >= 5 x one table")


if __name__ == "__main__":
    main()
