"""Shared pieces of the tamvorn command's tests: running the command (natively
or under an emulator), scratch directories and file contents."""

import atexit
import os
import random
import signal
import subprocess
import sys
import tempfile
import unittest

CHUNK = 4_096_000

# Filled in by main(): the command line that starts tamvorn, perhaps under
# an emulator, and any extra named values the test script asked for.
TOOL = []
VALUES = {}


def run(args, cwd, stdin=None, **kwargs):
    """Runs tamvorn with args in cwd; line endings come back as '\\n'."""
    result = subprocess.run(TOOL + list(args), cwd=cwd, input=stdin, capture_output=True,
                            timeout=120, **kwargs)
    result.stdout = result.stdout.replace(b"\r\n", b"\n")
    result.stderr = result.stderr.replace(b"\r\n", b"\n")
    return result


def help_sections(*subcommand):
    """The sections of `tamvorn [SUBCOMMAND] --help`: {heading: [entry]},
    where an entry is the first word of each line the heading's list holds:
    the option, as `-j,--jobs`, or the subcommand's name."""
    result = run(list(subcommand) + ["--help"], cwd=os.getcwd())
    if result.returncode != 0:
        raise AssertionError(f"tamvorn {' '.join(subcommand)} --help: exit {result.returncode}")
    sections, heading = {}, None
    for line in result.stdout.decode().splitlines():
        if line and not line[0].isspace():
            heading = line.rstrip(":") if line.endswith(":") else None
            if heading:
                sections[heading] = []
        elif heading and line.startswith("  ") and not line.startswith("   "):
            sections[heading].append(line.split()[0])
    return sections


def help_options(*subcommand):
    """The options `tamvorn [SUBCOMMAND] --help` lists, one name each:
    {"-h", "--help", ...}."""
    return {name for entry in help_sections(*subcommand).get("Options", []) for name in entry.split(",")}


def subcommands():
    return help_sections().get("Subcommands", [])


def pattern(length, seed):
    return random.Random(seed).randbytes(length)


class ScratchTest(unittest.TestCase):
    """Each test gets a fresh directory under the build tree, where the
    command runs and relative paths are resolved."""

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="scratch-", dir=os.getcwd())
        self.addCleanup(subprocess.run, ["rm", "-rf", self.scratch])

    def write(self, name, data):
        path = os.path.join(self.scratch, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
        return name

    def sparse(self, name, size=1 << 40):
        """A file far too big to check before the test interrupts it: its
        holes take minutes to read at several GB/s."""
        with open(os.path.join(self.scratch, name), "wb") as stream:
            stream.truncate(size)
        return name

    def interrupt_once_under_way(self, process):
        """Sends Ctrl-C once the first progress figure on the process's
        stderr shows that the check has begun, and with it the handling of
        Ctrl-C that the check sets up; returns (stdout, stderr)."""
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.assertIn(b"%", process.stderr.read(20))
        process.send_signal(signal.SIGINT)
        return process.communicate(timeout=30)

    def read(self, name):
        with open(os.path.join(self.scratch, name), "rb") as stream:
            return stream.read()

    def exists(self, name):
        return os.path.lexists(os.path.join(self.scratch, name))

    def tamvorn(self, *args, stdin=None):
        return run(args, self.scratch, stdin=stdin)

    def assertOneErrorLine(self, result, *fragments):
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("tamvorn: "), lines[0])
        for fragment in fragments:
            self.assertIn(fragment, lines[0])


def takes_sigint(pid):
    """True once the process has a handler for SIGINT: a Ctrl-C from now on is
    its own. A SIGINT blocked in the main thread says nothing: runtimes block
    every signal there for a moment while they start a thread."""
    try:
        with open(f"/proc/{pid}/status") as status:
            caught = next(int(line.split()[1], 16) for line in status if line.startswith("SigCgt:"))
    except (OSError, IndexError, ValueError, StopIteration):
        return False
    return bool(caught & (1 << (signal.SIGINT - 1)))


def main(value_names=()):
    """Usage: script [NAME=VALUE...] -- TOOL_COMMAND..."""
    arguments = sys.argv[1:]
    split = arguments.index("--")
    for item in arguments[:split]:
        name, _, value = item.partition("=")
        VALUES[name] = value
    missing = [name for name in value_names if name not in VALUES]
    if missing:
        sys.exit(f"missing values: {missing}")
    TOOL.extend(arguments[split + 1:])
    # Run as a script's background job, this process and so every program
    # it starts would ignore Ctrl-C, and no test of Ctrl-C could send one.
    # A handler of its own is reset as the programs start.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    if VALUES.get("wineserver"):
        keep_wine_running()
    if VALUES.get("shard"):
        sys.exit(run_shard(VALUES["shard"]))
    unittest.main(argv=[sys.argv[0], "-v"])


def run_shard(shard):
    """Runs every COUNT-th case of the script, from the INDEX-th on (shard
    INDEX/COUNT), so that COUNT runs share all of its cases between them."""
    index, _, count = shard.partition("/")
    cases = sorted(flatten(unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])),
                   key=lambda case: case.id())
    suite = unittest.TestSuite(cases[int(index) - 1::int(count)])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


def flatten(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from flatten(item)
        else:
            yield item


def keep_wine_running():
    """The first program of a wine session starts the server and its system
    processes, which inherit that program's standard streams and hold them
    open for seconds after it has exited, so every captured run would wait
    for them; and once the last program of the session has ended, the server
    stops them, so the next program starts them again. A server that stays
    up, and one program of ours that stays up too (cmd waiting on a pipe that
    closes when this script ends), both started with no streams of ours, make
    a captured run cost about 80 ms instead of 3 s."""
    settings = dict(item.split("=", 1) for item in TOOL if "=" in item and not item.startswith("-"))
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([VALUES["wineserver"], "-p60"], env=dict(os.environ, **settings), **quiet)
    keeper = subprocess.Popen(TOOL[:-1] + ["cmd"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    atexit.register(stop_keeper, keeper)
    subprocess.run(TOOL + ["--version"], timeout=120, **quiet)


def stop_keeper(keeper):
    keeper.stdin.close()
    try:
        keeper.wait(timeout=30)
    except subprocess.TimeoutExpired:
        keeper.kill()
