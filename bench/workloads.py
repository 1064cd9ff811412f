#!/usr/bin/env python3
"""Host workloads, all in one run: CheckCRC through the shared library (this
tree, and an earlier revision when --before is given) beside rhash -c
--crc32c, ISA-L in a plain read loop and the read-only bound; threads; the
32-bit DLL under wine; and the peak resident memory of a check.

usage: bench/workloads.py [--before REV] [--rounds N] [--tree DIR] [--only PART,...]
parts: targets, small, sizes, threads, large, wine, rss, window (default: all)

The trees come from bench/make_tree.sh (5.1 GB for the large part); they are
kept between runs. Every figure is the best of N rounds, and every ratio
compares figures of this one run."""

import argparse
import os
import subprocess
import sys
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NATIVE = os.path.join(TOP, "build/bench-linux/bin")
WINDOWS = os.path.join(TOP, "build/bench-win32/bin")
WORKLOADS = os.path.join(NATIVE, "workloads")
ENV = dict(os.environ, WINEPREFIX=os.path.join(TOP, "build/bench-win32/wineprefix"), WINEDEBUG="-all",
           WINEDLLOVERRIDES="mscoree,mshtml=")

# Passes over a one-file manifest per round, so that a round lasts long enough.
SIZES = [("4KiB", 5000), ("64KiB", 2000), ("1MiB", 300), ("4096000B", 100), ("64MiB", 6), ("1GiB", 1)]


def run(*command, cwd=None):
    return subprocess.run(command, cwd=cwd, env=ENV, check=True, capture_output=True, text=True).stdout


def build_trees():
    run("bash", "-c", "source bench/lib.sh && configure_both && prepare_wine", cwd=TOP)


def build_before(revision):
    """The library of an earlier revision, built once in its own worktree."""
    where = os.path.join(TOP, "build", f"bench-before-{revision}")
    libraries = (os.path.join(where, "linux/bin/libtamvorn.so"), os.path.join(where, "win32/bin/Tamvorn.dll"))
    if all(os.path.exists(path) for path in libraries):
        return libraries
    source = os.path.join(where, "src")
    run("git", "worktree", "add", "--detach", source, revision, cwd=TOP)
    try:
        for name, extra in (("linux", []), ("win32", [f"-DCMAKE_TOOLCHAIN_FILE={TOP}/cmake/i686-w64-mingw32.cmake"])):
            run("cmake", "-S", source, "-B", os.path.join(where, name), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                "-DTAMVORN_BUILD_TESTS=OFF", *extra)
            run("cmake", "--build", os.path.join(where, name), "--target", "tamvorn")
    finally:
        run("git", "worktree", "remove", "--force", source, cwd=TOP)
    return libraries


def files_and_bytes(output):
    files, megabytes = output.split()
    return float(files), float(megabytes)


def workload(tree, mode, manifest, threads, rounds, passes=1, library=None):
    arguments = [WORKLOADS, mode] + ([library] if library else []) + [manifest, str(threads), str(rounds), str(passes)]
    return files_and_bytes(run(*arguments, cwd=tree))


def window_model(tree, manifest, configuration, rounds, passes, environment=None):
    arguments = [WORKLOADS, "window", manifest, *map(str, configuration), str(rounds), str(passes)]
    output = subprocess.run(arguments, cwd=tree, env=dict(ENV, **(environment or {})), check=True,
                            capture_output=True, text=True).stdout
    return files_and_bytes(output)


def interleaved(rounds, measures):
    """The best (files/s, MB/s) of each measure, taking one round of each in
    turn, so that a burst of load on the machine falls on all of them."""
    best = {}
    for _ in range(rounds):
        for name, measure in measures.items():
            figures = measure()
            if name not in best or figures[0] > best[name][0]:
                best[name] = figures
    return best


def rhash(tree, manifest, files, megabytes_per_pass, passes=1):
    """rhash -c on a manifest holding every line `passes` times, its report
    to /dev/null."""
    with open(os.path.join(tree, manifest)) as stream:
        lines = stream.read()
    repeated = os.path.join(tree, f"{manifest}.x{passes}")
    with open(repeated, "w") as stream:
        stream.write(lines * passes)

    def measure():
        start = time.perf_counter()
        subprocess.run(["rhash", "-c", "--crc32c", repeated], cwd=tree, check=True, stdout=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        return files * passes / elapsed, megabytes_per_pass * passes / elapsed

    return measure


def peers(tree, manifest, rounds, passes, before, files, megabytes):
    measures = {"rhash": rhash(tree, manifest, files, megabytes, passes)}
    if before:
        measures["before"] = lambda: workload(tree, "check", manifest, 1, 1, passes, before[0])
    measures["CheckCRC"] = lambda: workload(tree, "check", manifest, 1, 1, passes,
                                            os.path.join(NATIVE, "libtamvorn.so"))
    measures["ISA-L loop"] = lambda: workload(tree, "isal", manifest, 1, 1, passes)
    measures["read only"] = lambda: workload(tree, "read", manifest, 1, 1, passes)
    return interleaved(rounds, measures)


def print_peers(title, figures):
    print(f"\n{title}")
    print(f"  {'':12} {'files/s':>10} {'MB/s':>9} {'us/file':>9} {'/ rhash':>8} {'/ before':>9}")
    for name, (files, megabytes) in figures.items():
        versus_before = f"{files / figures['before'][0]:9.2f}" if "before" in figures else ""
        print(f"  {name:12} {files:10.0f} {megabytes:9.1f} {1e6 / files:9.2f} {files / figures['rhash'][0]:8.2f}"
              f"{versus_before}")


def manifest_totals(tree, manifest):
    with open(os.path.join(tree, manifest)) as stream:
        paths = [line[10:].rstrip("\n") for line in stream if len(line) > 10]
    return len(paths), sum(os.path.getsize(os.path.join(tree, path)) for path in paths) / 1e6


def small(tree, rounds, before):
    print_peers("20,000 files of 1 KiB, one after another (small.txt)",
                peers(tree, "small.txt", rounds, 1, before, *manifest_totals(tree, "small.txt")))


def large(tree, rounds, before):
    print_peers("200 files of 1 to 50 MiB, one after another (large.txt)",
                peers(tree, "large.txt", rounds, 1, before, *manifest_totals(tree, "large.txt")))


def sizes(tree, rounds, before):
    for name, passes in SIZES:
        manifest = f"sizes/{name}.txt"
        print_peers(f"one file of {name}, checked {passes} times",
                    peers(tree, manifest, rounds, passes, before, *manifest_totals(tree, manifest)))


def threads(tree, rounds, before):
    print("\n1 KiB files from 1 to 8 host threads (files/s; x = over one thread of the same kind)")
    kinds = ([("before", "check", before[0])] if before else []) + [
        ("CheckCRC", "check", os.path.join(NATIVE, "libtamvorn.so")), ("ISA-L loop", "isal", None)]
    for label, mode, library in kinds:
        measures = {count: (lambda count=count: workload(tree, mode, "small.txt", count, 1, 2, library))
                    for count in (1, 2, 4, 8)}
        rates = {count: figures[0] for count, figures in interleaved(rounds, measures).items()}
        print(f"  {label:12}" + "".join(f"  {count}: {rate:9.0f} ({rate / rates[1]:4.2f}x)"
                                        for count, rate in rates.items()))


def wine(tree, rounds, before):
    """One 1 KiB file, 200 calls a round, through the DLL under wine."""
    first = open(os.path.join(tree, "small.txt")).readline()
    manifest = os.path.join(tree, "one-small-file.txt")
    with open(manifest, "w") as stream:
        stream.write(first * 200)
    host = os.path.join(WINDOWS, "workloads.exe")

    def calls(*arguments):
        return files_and_bytes(run("wine", host, *arguments, "one-small-file.txt", "1", str(rounds), cwd=tree))[0]

    print("\none 1 KiB file under wine (us per call)")
    figures = {}
    if before:
        figures["before (DLL)"] = calls("check", before[1])
    figures["CheckCRC (DLL)"] = calls("check", os.path.join(WINDOWS, "Tamvorn.dll"))
    figures["read only (exe)"] = calls("read")
    figures["CheckCRC (.so)"] = workload(tree, "check", "one-small-file.txt", 1, rounds, 5,
                                         os.path.join(NATIVE, "libtamvorn.so"))[0]
    for name, rate in figures.items():
        versus_before = f"  {rate / figures['before (DLL)']:6.1f}x before" if before else ""
        print(f"  {name:16} {1e6 / rate:9.1f}{versus_before}")


def rss(tree, rounds, before):
    print("\npeak resident memory a check adds (first a 4 KiB file, then a 64 MiB file twice)")
    for label, library in ([("before", before[0])] if before else []) + [
            ("CheckCRC", os.path.join(NATIVE, "libtamvorn.so"))]:
        report = run(WORKLOADS, "rss", library, "sizes/4KiB.bin", "sizes/64MiB.bin", "sizes/64MiB.bin", cwd=tree)
        print(f"  {label}:\n" + "".join(f"    {line}\n" for line in report.splitlines()), end="")


# (bytes, alignment, offset) of a fresh heap window per file, as the library takes it.
WINDOW_SHAPES = [(64000, 64, 0), (128000, 64, 0), (128000, 4096, 0), (128000, 4096, 16), (204800, 64, 0),
                 (256000, 64, 0), (409600, 64, 0), (409600, 4096, 16), (512000, 64, 0), (819200, 64, 0),
                 (1024000, 64, 0), (4096000, 4096, 0)]
# A host that fixes malloc's mmap threshold (mallopt, or this variable) turns
# off glibc's habit of raising it after a large block is freed.
FIXED_THRESHOLD = {"MALLOC_MMAP_THRESHOLD_": "131072"}


def window(tree, rounds, before):
    loads = [("1 KiB tree", "small.txt", 1), ("64 KiB", "sizes/64KiB.txt", 3000), ("1 MiB", "sizes/1MiB.txt", 300),
             ("4,096,000 B", "sizes/4096000B.txt", 100), ("1 GiB", "sizes/1GiB.txt", 1)]
    rows = [(f"{size}/{align}+{offset}", (size, align, offset), None) for size, align, offset in WINDOW_SHAPES]
    rows += [(f"{size}/64+0, fixed threshold", (size, 64, 0), FIXED_THRESHOLD) for size in (128000, 409600)]
    measures = {}
    for label, configuration, environment in rows:
        for name, manifest, passes in loads:
            measures[(label, name)] = (lambda manifest=manifest, configuration=configuration, passes=passes,
                                       environment=environment:
                                       window_model(tree, manifest, configuration, 1, passes, environment))
    for name, manifest, passes in loads:
        measures[("read only", name)] = (
            lambda manifest=manifest, passes=passes: workload(tree, "read", manifest, 1, 1, passes))
    figures = interleaved(rounds, measures)
    print(f"\nthe library's loop through a fresh heap window (MB/s, best of {rounds} rounds taken in turn; "
          "bytes/alignment+offset)")
    print(f"  {'window':30}" + "".join(f"{name:>13}" for name, _, _ in loads))
    for label in [label for label, _, _ in rows] + ["read only"]:
        print(f"  {label:30}" + "".join(f"{figures[(label, name)][1]:13.1f}" for name, _, _ in loads))


def wine_host(tree, mode, manifest, library=None, passes=2):
    """One Win32 host process under wine; of its passes over the manifest the
    best counts, since the first carries the DLL's loading and first use."""
    host = os.path.join(WINDOWS, "workloads.exe")
    arguments = [mode] + ([library] if library else []) + [manifest, "1", str(passes)]
    return lambda: files_and_bytes(run("wine", host, *arguments, cwd=tree))


def targets(tree, rounds, before):
    """Every figure behind the per-check targets, the rounds of all of them
    taken in turn: the 1 KiB tree on one thread and on eight, the 1 GiB
    cached file, and one 1 KiB file (and the 1 GiB file) through the 32-bit
    DLL under wine."""
    first = open(os.path.join(tree, "small.txt")).readline()
    with open(os.path.join(tree, "one-small-file.txt"), "w") as stream:
        stream.write(first * 200)
    library = os.path.join(NATIVE, "libtamvorn.so")
    dll = os.path.join(WINDOWS, "Tamvorn.dll")
    small_files, small_megabytes = manifest_totals(tree, "small.txt")
    large_files, large_megabytes = manifest_totals(tree, "sizes/1GiB.txt")
    versions = ([("before", before[0], before[1])] if before else []) + [("CheckCRC", library, dll)]
    measures = {("1 KiB tree, 1 thread", "rhash"): rhash(tree, "small.txt", small_files, small_megabytes)}
    for threads in (1, 8):
        workload_name = f"1 KiB tree, {threads} thread" + ("s" if threads > 1 else "")
        for name, native, _ in versions:
            measures[(workload_name, name)] = (
                lambda native=native, threads=threads: workload(tree, "check", "small.txt", threads, 1, 1, native))
        measures[(workload_name, "ISA-L loop")] = (
            lambda threads=threads: workload(tree, "isal", "small.txt", threads, 1, 1))
    for kind in ("attributes", "descriptor"):
        measures[("1 KiB tree, 1 thread", f"calls, by {kind}")] = (
            lambda kind=kind: workload(tree, kind, "small.txt", 1, 1, 1))
    measures[("1 GiB cached", "rhash")] = rhash(tree, "sizes/1GiB.txt", large_files, large_megabytes)
    for name, native, _ in versions:
        measures[("1 GiB cached", name)] = (
            lambda native=native: workload(tree, "check", "sizes/1GiB.txt", 1, 1, 1, native))
    measures[("1 GiB cached", "read only")] = lambda: workload(tree, "read", "sizes/1GiB.txt", 1, 1, 1)
    for name, _, windows in versions:
        measures[("1 KiB file, 32-bit DLL under wine", name)] = wine_host(tree, "check", "one-small-file.txt",
                                                                          windows)
        measures[("1 GiB cached, 32-bit DLL under wine", name)] = wine_host(tree, "check", "sizes/1GiB.txt",
                                                                            windows)
    measures[("1 KiB file, 32-bit DLL under wine", "Win32 open-read-close")] = wine_host(
        tree, "read", "one-small-file.txt")
    measures[("1 GiB cached, 32-bit DLL under wine", "Win32 read only")] = wine_host(tree, "read", "sizes/1GiB.txt")
    figures = interleaved(rounds, measures)

    print(f"\nper-check targets: best of {rounds} rounds, all measures taken in turn in every round")
    print(f"  {'workload':38} {'measure':22} {'files/s':>10} {'MB/s':>9} {'us/file':>9}")
    for (workload_name, name), (files, megabytes) in figures.items():
        per_file = f"{1e6 / files:9.2f}" if files > 100 else f"{'':9}"
        print(f"  {workload_name:38} {name:22} {files:10.0f} {megabytes:9.1f} {per_file}")

    def rate(workload_name, name, column=0):
        return figures[(workload_name, name)][column]

    print("\n  ratios (higher is better for the library)")
    rows = []
    for label, _, _ in versions:
        rows += [
            (f"{label}: 1 KiB tree, 1 thread / ISA-L loop", rate("1 KiB tree, 1 thread", label)
             / rate("1 KiB tree, 1 thread", "ISA-L loop"), ">= 0.85"),
            (f"{label}: 1 KiB tree, 8 threads / ISA-L loop, 8 threads", rate("1 KiB tree, 8 threads", label)
             / rate("1 KiB tree, 8 threads", "ISA-L loop"), ">= 0.9"),
            (f"{label}: 1 GiB cached / read only", rate("1 GiB cached", label, 1)
             / rate("1 GiB cached", "read only", 1), ">= 0.8"),
            (f"{label}: 1 GiB cached / rhash", rate("1 GiB cached", label, 1) / rate("1 GiB cached", "rhash", 1),
             ">= 2.0"),
            (f"{label}: 1 KiB file, DLL / Win32 open-read-close", rate("1 KiB file, 32-bit DLL under wine", label)
             / rate("1 KiB file, 32-bit DLL under wine", "Win32 open-read-close"), ""),
        ]
    for kind in ("attributes", "descriptor"):
        rows.append((f"calls alone, by {kind}: 1 KiB tree / ISA-L loop", rate("1 KiB tree, 1 thread",
                     f"calls, by {kind}") / rate("1 KiB tree, 1 thread", "ISA-L loop"), ""))
    if before:
        rows += [("1 KiB file, DLL: CheckCRC / before", rate("1 KiB file, 32-bit DLL under wine", "CheckCRC")
                  / rate("1 KiB file, 32-bit DLL under wine", "before"), ">= 1.4"),
                 ("1 GiB cached, DLL: CheckCRC / before", rate("1 GiB cached, 32-bit DLL under wine", "CheckCRC", 1)
                  / rate("1 GiB cached, 32-bit DLL under wine", "before", 1), ">= 1.0 (no regression)"),
                 ("1 KiB tree, 1 thread: CheckCRC / before", rate("1 KiB tree, 1 thread", "CheckCRC")
                  / rate("1 KiB tree, 1 thread", "before"), ""),
                 ("1 KiB tree, 8 threads: CheckCRC / before", rate("1 KiB tree, 8 threads", "CheckCRC")
                  / rate("1 KiB tree, 8 threads", "before"), "")]
    for label, ratio, target in rows:
        print(f"  {label:58} {ratio:6.2f}  {target}")


PARTS = {"targets": targets, "small": small, "sizes": sizes, "threads": threads, "large": large, "wine": wine,
         "rss": rss, "window": window}
TREE_PARTS = {"targets": ["small", "sizes"], "small": ["small"], "sizes": ["sizes"], "threads": ["small"],
              "large": ["large"], "wine": ["small"], "rss": ["sizes"], "window": ["small", "sizes"]}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", help="git revision whose library to time beside this one")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tree", default=os.path.join(TOP, "build/bench-tree"))
    parser.add_argument("--only", default=",".join(PARTS))
    arguments = parser.parse_args()
    parts = arguments.only.split(",")
    build_trees()
    before = build_before(arguments.before) if arguments.before else None
    needed = sorted({tree_part for part in parts for tree_part in TREE_PARTS[part]})
    subprocess.run([os.path.join(TOP, "bench/make_tree.sh"), arguments.tree, *needed], check=True)
    for path in ("small.txt", "large.txt", "sizes/1GiB.txt"):  # into the page and directory caches
        if os.path.exists(os.path.join(arguments.tree, path)):
            subprocess.run(f"cut -c11- {path} | xargs cat >/dev/null", shell=True, cwd=arguments.tree, check=True)
    for part in parts:
        PARTS[part](arguments.tree, arguments.rounds, before)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
