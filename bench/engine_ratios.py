#!/usr/bin/env python3
"""Runs engine_bench once and prints each figure as a ratio to its peer from
the same run, with the targets beside them.

usage: engine_ratios.py ENGINE_BENCH [benchmark flags...]
"""
import json
import subprocess
import sys


def run(command):
    output = subprocess.run(command + ["--benchmark_format=json"], check=True,
                            stdout=subprocess.PIPE, text=True).stdout
    results = {}
    for entry in json.loads(output)["benchmarks"]:
        if entry.get("error_occurred"):
            continue
        results[entry["name"]] = entry
    return results


def rate(results, routine, size, offset):
    entry = results.get(f"{routine}/bytes:{size}/offset:{offset}")
    return entry["bytes_per_second"] if entry else None


def main():
    results = run(sys.argv[1:])
    print(f"{'bytes':>8} {'offset':>6} {'sliced GB/s':>12} {'hardware GB/s':>14} "
          f"{'hw/ceiling':>11} {'hw/ISA-L':>9} {'sliced/one-table':>17}")
    for size in (64, 4096, 65536, 4096000):
        for offset in (0, 1):
            sliced = rate(results, "Sliced", size, offset)
            hardware = rate(results, "Hardware", size, offset)
            ceiling = rate(results, "Ceiling", size, offset)
            isal = rate(results, "ISALiscsi", size, offset)
            table = rate(results, "OneTable", size, offset)

            def ratio(a, b):
                return f"{a / b:.3f}" if a and b else "-"

            def gbs(a):
                return f"{a / 1e9:.2f}" if a else "-"

            print(f"{size:>8} {offset:>6} {gbs(sliced):>12} {gbs(hardware):>14} "
                  f"{ratio(hardware, ceiling):>11} {ratio(hardware, isal):>9} {ratio(sliced, table):>17}")
    for name, label in (("FirstUse/hardware:1", "first use, hardware"),
                        ("FirstUse/hardware:0", "first use, sliced")):
        if name in results:
            entry = results[name]
            print(f"{label}: {entry['real_time']:.3f} {entry['time_unit']}")
    print("targets: hardware at 4096000 >= 0.95 x ceiling; sliced >= 5 x one table; "
          "first use <= 5 ms (x86-64)")


if __name__ == "__main__":
    main()
