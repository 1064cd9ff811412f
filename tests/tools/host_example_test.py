"""The C# and Free Pascal examples, built with their own compilers and run
against the Linux library. Both programs take the same command line:

    check FILE CRC, rename [--overwrite] SOURCE DESTINATION

and the cases below hold for each: verdicts, progress, Ctrl-C (a cancelled
check must not say OK), a failing progress display, and rename.

    host_example_test.py language=csharp|pascal source=EXAMPLE_DIR bindings=BINDING_DIR library=LIBRARY -- TOOL...

Exits with 77 (ctest's skip) when the language's toolchain is missing."""

import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import tooltest
from tooltest import CHUNK, ScratchTest, pattern, takes_sigint

SKIP = 77

# language: (programs it needs, with their Debian packages)
TOOLCHAINS = {
    "csharp": [("mcs", "mono-mcs"), ("mono", "mono-runtime")],
    "pascal": [("fpc", "fpc")],
}


def require_toolchain(language):
    for program, package in TOOLCHAINS[language]:
        if shutil.which(program) is None:
            print(f"skipped: {program} not found; install the Debian package {package} "
                  "(scripts/install-deps.sh does)")
            sys.exit(SKIP)


def build(language, source, bindings, library_dir, out):
    """Compiles the example with its binding into out; returns the command
    line that runs it."""
    if language == "csharp":
        program = os.path.join(out, "TamvornExample.exe")
        subprocess.run(["mcs", "-warnaserror+", "-r:Mono.Posix", f"-out:{program}",
                        os.path.join(source, "TamvornExample.cs"), os.path.join(source, "UnixCtrlC.cs"),
                        os.path.join(bindings, "Tamvorn.cs")], check=True, stdout=subprocess.DEVNULL)
        # The dllmap that sends Tamvorn.dll to libtamvorn.so.1 sits beside the program.
        shutil.copy(os.path.join(source, "TamvornExample.exe.config"), out)
        return ["mono", program]
    program = os.path.join(out, "tamvorn_example")
    subprocess.run(["fpc", "-Sew", "-vw", f"-FE{out}", f"-FU{out}", f"-Fl{library_dir}", f"-Fu{bindings}",
                    os.path.join(source, "tamvorn_example.pas")], check=True, stdout=subprocess.DEVNULL)
    return [program]


def read_all(terminal):
    """What the program wrote to the terminal, once it has exited."""
    output = b""
    while select.select([terminal], [], [], 0)[0]:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:  # EIO: the program's side is closed
            break
        if not chunk:
            break
        output += chunk
    return output


class HostExampleTest(ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.language = tooltest.VALUES["language"]
        library_dir = os.path.dirname(os.path.abspath(tooltest.VALUES["library"]))
        cls.out = tempfile.mkdtemp(prefix=f"{cls.language}-", dir=os.getcwd())
        cls.program = build(cls.language, tooltest.VALUES["source"], tooltest.VALUES["bindings"], library_dir,
                            cls.out)
        # libtamvorn.so.1 from the build tree, and a UTF-8 locale for the
        # non-ASCII names and the decimal point in the progress figures.
        cls.environment = dict(os.environ, LD_LIBRARY_PATH=library_dir, LC_ALL="C.UTF-8")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def start(self, *args, stderr=subprocess.PIPE):
        return subprocess.Popen(self.program + list(args), cwd=self.scratch, env=self.environment,
                                stdout=subprocess.PIPE, stderr=stderr)

    def example(self, *args, stderr=subprocess.PIPE):
        process = self.start(*args, stderr=stderr)
        stdout, stderr = process.communicate(timeout=60)
        return process.returncode, stdout.decode(), (stderr or b"").decode()

    def crc_of(self, name):
        return tooltest.run(["sum", name], self.scratch).stdout[:8].decode()

    def test_verdicts_and_progress(self):
        # Two and a half chunks: progress at 40, 80 and 100 percent.
        name = self.write("café.bin", pattern(5 * CHUNK // 2, 4))
        crc = self.crc_of(name)
        cases = [
            ("matching", [name, crc], 0, f"{name}: OK\n"),
            ("matching, upper case", [name, crc.upper()], 0, f"{name}: OK\n"),
            ("differing", [name, f"{int(crc, 16) ^ 1:08x}"], 1, f"{name}: FAILED\n"),
            ("missing", ["missing", crc], 1, "missing: FAILED\n"),
            ("not hex", [name, "xyz"], 2, ""),
            ("nine digits", [name, "1" + crc], 2, ""),
        ]
        # Why a check said no, from the library's reason: C# knows only
        # Windows' messages, Free Pascal the system's own.
        reasons = {
            "differing": f"{name}: the CRC-32C differs\n",
            "missing": "missing: " + ("error 2" if self.language == "csharp" else "No such file or directory") + "\n",
        }
        for label, args, code, line in cases:
            with self.subTest(label):
                status, stdout, stderr = self.example("check", *args)
                self.assertEqual((status, stdout), (code, line), stderr)
                if label.startswith(("matching", "differing")):
                    self.assertIn("\r 40.0%\r 80.0%\r100.0%", stderr)
                if label in reasons:
                    self.assertTrue(stderr.endswith(reasons[label]), stderr)

    def test_ctrl_c_is_remembered(self):
        # On a terminal, as when a user presses it, and with the output
        # piped, as under a script or a build tool: once the check is under
        # way, and as soon as the program takes SIGINT, before it has begun.
        huge = self.sparse("huge")
        for label in ("terminal", "piped", "piped, as soon as it listens"):
            with self.subTest(label):
                terminal, console = pty.openpty() if label == "terminal" else (None, None)
                process = subprocess.Popen(self.program + ["check", huge, "0"], cwd=self.scratch,
                                           env=self.environment, stdin=console or subprocess.DEVNULL,
                                           stdout=console or subprocess.PIPE, stderr=subprocess.PIPE)
                if console is not None:
                    os.close(console)
                if label.endswith("listens"):
                    self.addCleanup(lambda: process.poll() is None and process.kill())
                    while not takes_sigint(process.pid):
                        self.assertIsNone(process.poll(), "exited before it took SIGINT")
                        time.sleep(0.001)
                    process.send_signal(signal.SIGINT)
                    stdout, stderr = process.communicate(timeout=60)
                else:
                    stdout, stderr = self.interrupt_once_under_way(process)
                self.assertEqual(process.returncode, 130, stderr)
                self.assertIn(b"huge: interrupted", stderr)
                # No verdict; Mono's console driver may have written escape sequences.
                if terminal is not None:
                    stdout = read_all(terminal)
                    os.close(terminal)
                self.assertNotIn(b"huge", stdout or b"")

    def test_a_failing_display_stops_the_check(self):
        if self.language == "csharp":
            self.skipTest("Mono drops write errors on the console, so its display cannot fail this way")
        name = self.write("file", pattern(3 * CHUNK, 5))
        with open("/dev/full", "wb") as full:
            status, stdout, _ = self.example("check", name, self.crc_of(name), stderr=full)
        self.assertEqual((status, stdout), (1, f"{name}: stopped: Disk Full\n"))

    def test_rename(self):
        cases = [
            # label, options, destination occupied, status
            ("to a free name", [], False, 0),
            ("onto a file", [], True, 1),
            ("onto a file, overwrite", ["--overwrite"], True, 0),
        ]
        for label, options, occupied, code in cases:
            with self.subTest(label):
                self.write("source", b"new")
                if occupied:
                    self.write("destination", b"old")
                status, _, stderr = self.example("rename", *options, "source", "destination")
                self.assertEqual(status, code, stderr)
                self.assertEqual(self.exists("source"), code != 0)
                self.assertEqual(self.read("destination"), b"old" if code else b"new")
                if code:
                    self.assertRegex(stderr, "^source: not moved to destination: .+\n$")
                os.remove(os.path.join(self.scratch, "destination"))
        with self.subTest("missing source"):
            self.assertEqual(self.example("rename", "missing", "elsewhere")[0], 1)
            self.assertFalse(self.exists("elsewhere"))


if __name__ == "__main__":
    language = next((item.partition("=")[2] for item in sys.argv if item.startswith("language=")), "")
    if language not in TOOLCHAINS:
        sys.exit(f"language= must be one of {sorted(TOOLCHAINS)}")
    require_toolchain(language)
    tooltest.main(value_names=("language", "source", "bindings", "library"))
