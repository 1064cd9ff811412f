"""The tamvorn command end to end: sum against rhash, check with manifests,
mv, usage errors and exit codes."""

import fcntl
import os
import re
import shutil
import signal
import struct
import subprocess
import termios
import time

import tooltest
from tooltest import CHUNK, ScratchTest, pattern

# Sizes around the chunk boundary, where a chunked reader goes wrong.
SAMPLE_FILES = {
    "empty": b"",
    "one": b"x",
    "with space.bin": pattern(1000, 1),
    "exact-chunk": pattern(CHUNK, 2),
    "chunk-plus-one": pattern(CHUNK + 1, 3),
    "sub/dir/two-chunks-and-a-bit": pattern(2 * CHUNK + 17, 4),
}


class SampleTree(ScratchTest):
    def setUp(self):
        super().setUp()
        self.names = [self.write(name, data) for name, data in SAMPLE_FILES.items()]

    def rhash(self, *args):
        result = subprocess.run([tooltest.VALUES["rhash"], "--crc32c", *args], cwd=self.scratch,
                                capture_output=True, check=True)
        return result.stdout

    def manifest(self, name, text):
        return self.write(name, text.encode())


class SumTest(SampleTree):
    def test_output_equals_rhash_byte_for_byte(self):
        result = self.tamvorn("sum", *self.names)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.rhash(*self.names))
        self.assertEqual(result.stderr, b"")

    def test_standard_input(self):
        name = "chunk-plus-one"
        result = self.tamvorn("sum", "-", stdin=SAMPLE_FILES[name])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, self.rhash(name).replace(name.encode(), b"-"))

    def test_unreadable_file_is_reported_and_the_rest_summed(self):
        result = self.tamvorn("sum", "missing", "one")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, self.rhash("one"))
        self.assertOneErrorLine(result, "missing")


class CheckManifestTest(SampleTree):
    def expect(self, result, code, lines):
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(), lines)

    def test_manifest_written_by_rhash_verifies(self):
        self.write("rhash.crc", self.rhash(*self.names))
        result = self.tamvorn("check", "-c", "rhash.crc")
        self.expect(result, 0, [f"{name}: OK" for name in self.names])
        self.assertEqual(result.stderr, b"")

    def test_uppercase_hex_crlf_and_comments(self):
        lines = self.rhash(*self.names).decode().splitlines()
        text = "; written on another system\r\n\r\n# more\r\n" + "".join(
            line[:8].upper() + line[8:] + "\r\n" for line in lines)
        result = self.tamvorn("check", "-c", self.manifest("upper.crc", text))
        self.expect(result, 0, [f"{name}: OK" for name in self.names])

    def test_manifest_from_sum_round_trips_across_several_manifests(self):
        first = self.write("first.crc", self.tamvorn("sum", *self.names[:3]).stdout)
        second = self.write("second.crc", self.tamvorn("sum", *self.names[3:]).stdout)
        self.expect(self.tamvorn("check", "-c", first, second), 0, [f"{name}: OK" for name in self.names])

    def test_failures_are_reported_and_the_run_goes_on(self):
        good = self.rhash("one", "exact-chunk", "with space.bin").decode().splitlines()
        text = "\n".join([good[0], "not a checksum line", "deadbeef  missing", good[1],
                          "1234567  short-crc", good[2], ""])
        corrupted = bytearray(SAMPLE_FILES["exact-chunk"])
        corrupted[CHUNK - 1] ^= 0x01
        self.write("exact-chunk", bytes(corrupted))
        result = self.tamvorn("check", "-c", self.manifest("mixed.crc", text))
        self.expect(result, 1, ["one: OK", "missing: FAILED open or read", "exact-chunk: FAILED",
                                "with space.bin: OK"])
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 6, errors)
        self.assertIn("mixed.crc:2: malformed line", errors[0])
        self.assertIn("missing", errors[1])
        self.assertIn("mixed.crc:5: malformed line", errors[2])
        self.assertEqual(errors[3:], ["tamvorn: WARNING: 2 lines are improperly formatted",
                                      "tamvorn: WARNING: 1 listed file could not be read",
                                      "tamvorn: WARNING: 1 computed checksum did NOT match"])

    def test_only_malformed_lines_fail(self):
        result = self.tamvorn("check", "-c", self.manifest("bad.crc", "zzzzzzzz  one\n"))
        self.expect(result, 1, [])
        self.assertEqual(result.stderr.decode().splitlines(),
                         ["tamvorn: bad.crc:1: malformed line", "tamvorn: bad.crc: no properly formatted lines"])

    def test_unreadable_manifest(self):
        for manifest, reason in (("no-such.crc", ""), ("sub", "directory")):
            with self.subTest(manifest):
                result = self.tamvorn("check", "-c", manifest)
                self.expect(result, 1, [])
                self.assertOneErrorLine(result, manifest, reason)

    def test_manifest_on_standard_input(self):
        result = self.tamvorn("check", "-c", "-", stdin=self.rhash("one"))
        self.expect(result, 0, ["one: OK"])


class CheckOneFileTest(SampleTree):
    def crc_of(self, name):
        return self.rhash(name)[:8].decode()

    def test_cases(self):
        crc = self.crc_of("chunk-plus-one")
        wrong = f"{int(crc, 16) ^ 0x80000000:08x}"
        cases = [
            ("matching", ["chunk-plus-one", crc], 0, "chunk-plus-one: OK"),
            ("uppercase with 0x", ["chunk-plus-one", "0x" + crc.upper()], 0, "chunk-plus-one: OK"),
            ("top bit differs", ["chunk-plus-one", wrong], 1, "chunk-plus-one: FAILED"),
            ("empty file, zero", ["empty", "0"], 0, "empty: OK"),
            ("missing", ["missing", crc], 1, "missing: FAILED open or read"),
            ("directory", ["sub", "0"], 1, "sub: FAILED open or read"),
            ("the CRC after --", ["chunk-plus-one", "--", crc], 0, "chunk-plus-one: OK"),
            ("both operands after --", ["--", "chunk-plus-one", crc], 0, "chunk-plus-one: OK"),
            ("standard input", ["-", crc], 0, "-: OK", SAMPLE_FILES["chunk-plus-one"]),
            ("standard input that differs", ["-", wrong], 1, "-: FAILED", SAMPLE_FILES["chunk-plus-one"]),
        ]
        for label, args, code, line, *stdin in cases:
            with self.subTest(label):
                result = self.tamvorn("check", *args, stdin=stdin[0] if stdin else None)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout.decode(), line + "\n")
                if "open or read" in line:
                    self.assertOneErrorLine(result, args[0])
                else:
                    self.assertEqual(result.stderr, b"")

    def test_fifo_is_refused_without_waiting_for_a_writer(self):
        if emulated():
            self.skipTest("FIFOs are a POSIX matter")
        os.mkfifo(os.path.join(self.scratch, "fifo"))
        result = self.tamvorn("check", "fifo", "0")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"fifo: FAILED open or read\n")
        self.assertOneErrorLine(result, "fifo", "not a regular file")

    def test_no_progress_when_stderr_is_not_a_terminal(self):
        name = "sub/dir/two-chunks-and-a-bit"
        result = self.tamvorn("check", name, self.crc_of(name))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")


def emulated():
    return tooltest.VALUES["emulated"] == "1"


NINE = b"123456789"  # CRC-32C e3069283


class HonestExitTest(ScratchTest):
    """Inputs that cannot be read and output that cannot be written fail, with
    one line on stderr; manifests that check nothing fail too."""

    def setUp(self):
        super().setUp()
        self.write("nine.txt", NINE)
        self.write("big.bin", pattern(CHUNK + 5, 9))
        self.write("m.crc", b"e3069283  nine.txt\n")

    def start(self, args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=None, **kwargs):
        return subprocess.run(tooltest.TOOL + list(args), cwd=self.scratch, stdin=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, env=env, timeout=60, **kwargs)

    def expect(self, result, code, stdout_lines, stderr_lines, encoding="utf-8"):
        self.assertEqual(result.returncode, code, result.stderr)
        if stdout_lines is not None:
            self.assertEqual(result.stdout.decode(encoding).splitlines(), stdout_lines)
        self.assertEqual(result.stderr.decode(encoding).replace("\r\n", "\n").splitlines(), stderr_lines)

    def test_output_that_cannot_be_written_fails(self):
        def closed_pipe():
            reader, writer = os.pipe()
            os.close(reader)
            return writer

        def ignore_sigpipe():
            signal.signal(signal.SIGPIPE, signal.SIG_IGN)

        full = ["tamvorn: standard output: No space left on device"]
        broken = ["tamvorn: standard output: Broken pipe"]
        # (label, args, stdout maker, child setup, code, stderr); Linux keeps
        # the default death by SIGPIPE, a Windows program has none.
        cases = [
            ("sum to a full disk", ["sum", "nine.txt", "big.bin"], lambda: open("/dev/full", "wb"), None, 1, full),
            ("check -c to a full disk", ["check", "-c", "m.crc"], lambda: open("/dev/full", "wb"), None, 1, full),
            ("--help to a full disk", ["--help"], lambda: open("/dev/full", "wb"), None, 1, full),
            ("sum to a closed pipe, SIGPIPE ignored", ["sum", "nine.txt", "big.bin"], closed_pipe,
             ignore_sigpipe, 1, broken),
            ("sum -j 1 to a closed pipe", ["sum", "-j", "1", "nine.txt", "big.bin"], closed_pipe, None,
             1 if emulated() else -signal.SIGPIPE, broken if emulated() else []),
        ]
        for label, args, make_stdout, setup, code, errors in cases:
            with self.subTest(label):
                stdout = make_stdout()
                try:
                    result = self.start(args, stdout=stdout, preexec_fn=setup)
                finally:
                    os.close(stdout) if isinstance(stdout, int) else stdout.close()
                self.expect(result, code, None, errors)

    def test_unreadable_manifest_on_standard_input_fails(self):
        directory = os.open(self.scratch, os.O_RDONLY)
        self.addCleanup(os.close, directory)
        cases = [
            ("closed", lambda: os.close(0), subprocess.DEVNULL,
             "Invalid function" if emulated() else "Bad file descriptor"),
            ("a directory", None, directory, "Invalid function" if emulated() else "Is a directory"),
        ]
        if not emulated():
            # This process's own memory at offset 0, which is never mapped.
            memory = os.open("/proc/self/mem", os.O_RDONLY)
            self.addCleanup(os.close, memory)
            cases.append(("failing with EIO", None, memory, "Input/output error"))
        for label, setup, stdin, reason in cases:
            with self.subTest(label):
                result = self.start(["check", "-c", "-"], stdin=stdin, preexec_fn=setup)
                self.expect(result, 1, [], [f"tamvorn: -: {reason}"])

    def test_manifest_lines(self):
        none = "no properly formatted lines"
        MISMATCH = "WARNING: 1 computed checksum did NOT match"
        MALFORMED = "WARNING: 1 line is improperly formatted"
        # (label, manifest bytes, code, stdout, stderr after "tamvorn: ")
        cases = [
            ("0x1A is a byte like any other", b"e3069283  nine.txt\n# \x1a\n00000000  nine.txt\n", 1,
             ["nine.txt: OK", "nine.txt: FAILED"], [MISMATCH]),
            ("empty", b"", 1, [], [f"M: {none}"]),
            ("comments and blank lines only", b"# nothing\n; here\n\r\n  \n", 1, [], [f"M: {none}"]),
            ("a NUL inside a line", b"e3069283  nine.txt\0garbage\n", 1, [], ["M:1: malformed line", f"M: {none}"]),
            ("a NUL beside good lines", b"e3069283  nine.txt\ne3069283  nine\0.txt\n", 1, ["nine.txt: OK"],
             ["M:2: malformed line", MALFORMED]),
            ("a UTF-8 byte order mark", b"\xef\xbb\xbfe3069283  nine.txt\n", 0, ["nine.txt: OK"], []),
            ("a byte order mark past the start", b"e3069283  nine.txt\n\xef\xbb\xbfe3069283  nine.txt\n", 1,
             ["nine.txt: OK"], ["M:2: malformed line", MALFORMED]),
            ("CR-only line ends", b"e3069283  nine.txt\r00000000  nine.txt\r", 1,
             ["nine.txt: OK", "nine.txt: FAILED"], [MISMATCH]),
            ("CR LF and CR mixed, no final line end", b"e3069283  nine.txt\r\n\re3069283  nine.txt", 0,
             ["nine.txt: OK", "nine.txt: OK"], []),
        ]
        for label, data, code, stdout, stderr in cases:
            for source in ("file", "standard input"):
                with self.subTest(label, source=source):
                    path = os.path.join(self.scratch, self.write("M", data))
                    with open(path, "rb") as manifest:
                        args = ["check", "-c", "M" if source == "file" else "-"]
                        result = self.start(args, stdin=manifest)
                    name = "M" if source == "file" else "-"
                    self.expect(result, code, stdout, [f"tamvorn: {line.replace('M', name, 1)}" for line in stderr])

    def test_a_device_as_manifest_checks_nothing(self):
        device = "nul.crc" if emulated() else "/dev/null"
        self.expect(self.start(["check", "-c", device]), 1, [],
                    [f"tamvorn: {device}: no properly formatted lines"])

    def test_files_the_library_refuses_cannot_be_read(self):
        devices = ["NUL", "COM1"] if emulated() else ["/dev/null"]
        cases = [(device, "not a regular file") for device in devices]
        if not emulated():
            cases.append(("/proc/version", "cannot be measured: Invalid argument"))
        # Under wine a name outside ASCII needs a code page that holds it;
        # that case has its own test below.
        directory = self.write("dir/keep" if emulated() else "ディレクトリ/keep", b"").split("/")[0]
        cases.append((directory, "Is a directory"))
        for path, reason in cases:
            manifest = self.write("one.crc", f"00000000  {path}\n".encode())
            for args, summary in ((["check", path, "0"], []),
                                  (["check", "-c", manifest], ["tamvorn: WARNING: 1 listed file could not be read"])):
                with self.subTest(path, args=args):
                    self.expect(self.start(args), 1, [f"{path}: FAILED open or read"],
                                [f"tamvorn: {path}: {reason}"] + summary)

    def test_a_file_check_cannot_measure_gets_no_sum(self):
        if emulated():
            self.skipTest("/proc is a Linux matter")
        checked = self.start(["check", "/proc/version", "0"])
        self.expect(checked, 1, ["/proc/version: FAILED open or read"],
                    ["tamvorn: /proc/version: cannot be measured: Invalid argument"])
        summed = self.start(["sum", "/proc/version", "nine.txt"])
        self.expect(summed, 1, ["e3069283  nine.txt"], checked.stderr.decode().splitlines())
        manifest = self.write("proc.crc", summed.stdout)
        self.expect(self.start(["check", "-c", manifest]), 0, ["nine.txt: OK"], [])

    def test_moving_a_file_onto_itself_is_refused(self):
        self.write("a", b"a")
        self.expect(self.start(["mv", "--overwrite", "a", "a"]), 1, [],
                    ["tamvorn: a: destination exists and cannot be replaced (or is the source itself)"])
        self.assertEqual(self.read("a"), b"a")

    def test_names_outside_ascii_under_code_page_932(self):
        if not emulated():
            self.skipTest("code pages are a Windows matter")
        # Wine takes the ANSI code page from LC_ALL, and keeps names outside
        # ASCII only under a locale that the host has generated.
        env = dict(os.environ, LC_ALL="ja_JP.UTF-8")
        charmap = subprocess.run(["locale", "charmap"], env=env, capture_output=True, text=True).stdout
        if charmap.strip() != "UTF-8":
            self.skipTest("the ja_JP.UTF-8 locale is not generated (scripts/install-deps.sh does it)")
        self.write("ディレクトリ/keep", b"")
        self.write("テスト.bin", NINE)
        cases = [
            ("check a directory", ["check", "ディレクトリ", "0"], 1, ["ディレクトリ: FAILED open or read"],
             ["tamvorn: ディレクトリ: Is a directory"]),
            ("check a file", ["check", "テスト.bin", "e3069283"], 0, ["テスト.bin: OK"], []),
            ("check a missing file", ["check", "テスト.missing", "0"], 1, ["テスト.missing: FAILED open or read"],
             ["tamvorn: テスト.missing: No such file or directory"]),
            ("sum", ["sum", "テスト.bin"], 0, ["e3069283  テスト.bin"], []),
            ("mv onto a directory", ["mv", "テスト.bin", "ディレクトリ"], 1, [],
             ["tamvorn: ディレクトリ: destination is a directory"]),
        ]
        for label, args, code, stdout, stderr in cases:
            with self.subTest(label):
                self.expect(self.start(args, env=env), code, stdout, stderr, encoding="cp932")
        manifest = self.write("ja.crc", "e3069283  テスト.bin\n".encode("cp932"))
        self.expect(self.start(["check", "-c", manifest], env=env), 0, ["テスト.bin: OK"], [], encoding="cp932")

    def test_a_name_the_code_page_cannot_hold_is_refused(self):
        """The nearest match in the code page would name another file: under
        code page 932, "café" would be "cafe"."""
        if not emulated():
            self.skipTest("code pages are a Windows matter")
        refused = "cannot be named in code page {}, which the library's file calls use: nothing was done"
        # (LC_ALL, its ANSI code page, args, code, stdout, stderr, files there afterwards)
        cases = [
            ("ja_JP.UTF-8", 932, ["mv", "café.bin", "moved.bin"], 1, [],
             ["tamvorn: caf?.bin: " + refused.format(932)], ["cafe.bin", "café.bin"]),
            ("ja_JP.UTF-8", 932, ["check", "café.bin", "e3069283"], 1, [],
             ["tamvorn: caf?.bin: " + refused.format(932)], ["cafe.bin", "café.bin"]),
            ("ja_JP.UTF-8", 932, ["sum", "--", "cafe.bin", "café.bin"], 1, [],
             ["tamvorn: caf?.bin: " + refused.format(932)], ["cafe.bin", "café.bin"]),
            ("C.UTF-8", 1252, ["mv", "café.bin", "moved.bin"], 0, [], [], ["cafe.bin", "moved.bin"]),
            ("C.UTF-8", 1252, ["sum", "café.bin"], 0, ["e3069283  café.bin"], [], ["cafe.bin", "café.bin"]),
            ("C.UTF-8", 1252, ["check", "テスト.bin", "0"], 1, [],
             ["tamvorn: ???.bin: " + refused.format(1252)], ["cafe.bin", "café.bin"]),
        ]
        for locale, code_page, args, code, stdout, stderr, after in cases:
            with self.subTest(args, code_page=code_page):
                env = dict(os.environ, LC_ALL=locale)
                charmap = subprocess.run(["locale", "charmap"], env=env, capture_output=True, text=True).stdout
                if charmap.strip() != "UTF-8":
                    self.skipTest(f"the {locale} locale is not generated (scripts/install-deps.sh does it)")
                for name in ("cafe.bin", "café.bin", "moved.bin"):
                    if self.exists(name):
                        os.remove(os.path.join(self.scratch, name))
                self.write("cafe.bin", b"cafe")
                self.write("café.bin", NINE)
                self.expect(self.start(args, env=env), code, stdout, stderr, encoding=f"cp{code_page}")
                self.assertEqual(sorted(name for name in os.listdir(self.scratch) if name.endswith(".bin")),
                                 sorted(after + ["big.bin"]))


MISMATCH = "WARNING: 1 computed checksum did NOT match"
MALFORMED = "WARNING: 1 line is improperly formatted"
UNREADABLE = "WARNING: 1 listed file could not be read"


class PeerFormsTest(ScratchTest):
    """The lines sha256sum and rhash write, and the options people reach for
    with them: verdict, stderr and exit status, on every platform."""

    def setUp(self):
        super().setUp()
        self.write("nine.txt", NINE)
        # A backslash is a name's own byte on POSIX and a separator on
        # Windows: either way this path holds the nine bytes.
        self.write("sub/nine.txt", NINE)
        if not emulated():
            self.write("sub\\nine.txt", NINE)
            self.write("line\nfeed", NINE)
            self.write("carriage\rreturn", NINE)
        self.write("odd) = name", NINE)

    def check(self, data, *options):
        self.write("M", data)
        return subprocess.run(tooltest.TOOL + ["check", *options, "-c", "M"], cwd=self.scratch,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def expect_each(self, cases):
        for label, data, options, code, stdout, stderr in cases:
            with self.subTest(label):
                result = self.check(data, *options)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout.decode().replace("\r\n", "\n").splitlines(), stdout)
                self.assertEqual(result.stderr.decode().replace("\r\n", "\n").splitlines(),
                                 [f"tamvorn: {line}" for line in stderr])

    def test_escaped_and_tagged_lines(self):
        # (label, manifest, options, code, stdout, stderr after "tamvorn: ")
        cases = [
            ("escaped, nothing to unescape", b"\\e3069283  nine.txt\n", [], 0, ["nine.txt: OK"], []),
            ("escaped backslash", b"\\e3069283  sub\\\\nine.txt\n", [], 0, ["sub\\nine.txt: OK"], []),
            ("a backslash in a plain line is the name's own", b"e3069283  sub\\nine.txt\n", [], 0,
             ["sub\\nine.txt: OK"], []),
            ("an escape that means nothing", b"e3069283  nine.txt\n\\e3069283  nine\\q.txt\n", [], 1,
             ["nine.txt: OK"], ["M:2: malformed line", MALFORMED]),
            ("a trailing lone backslash", b"e3069283  nine.txt\n\\e3069283  nine.txt\\\n", [], 1,
             ["nine.txt: OK"], ["M:2: malformed line", MALFORMED]),
            ("tag line", b"CRC32C (nine.txt) = e3069283\n", [], 0, ["nine.txt: OK"], []),
            ("tag line, uppercase hex", b"CRC32C (nine.txt) = E3069283\n", [], 0, ["nine.txt: OK"], []),
            ("tag line with ') = ' in the name", b"CRC32C (odd) = name) = e3069283\n", [], 0,
             ["odd) = name: OK"], []),
            ("tag line, escaped", b"\\CRC32C (sub\\\\nine.txt) = e3069283\n", [], 0, ["sub\\nine.txt: OK"], []),
            ("tag line that differs", b"CRC32C (nine.txt) = 00000000\n", [], 1, ["nine.txt: FAILED"], [MISMATCH]),
            ("tag in another case", b"e3069283  nine.txt\ncrc32c (nine.txt) = e3069283\n", [], 1,
             ["nine.txt: OK"], ["M:2: malformed line", MALFORMED]),
            ("another algorithm's tag", b"e3069283  nine.txt\nCRC32 (nine.txt) = e3069283\n", [], 1,
             ["nine.txt: OK"], ["M:2: malformed line", MALFORMED]),
            ("tag line with a short CRC", b"e3069283  nine.txt\nCRC32C (nine.txt) = 3069283\n", [], 1,
             ["nine.txt: OK"], ["M:2: malformed line", MALFORMED]),
        ]
        if not emulated():
            cases += [
                ("escaped line feed", b"\\e3069283  line\\nfeed\n", [], 0, ["\\line\\nfeed: OK"], []),
                ("escaped carriage return", b"\\e3069283  carriage\\rreturn\n", [], 0,
                 ["\\carriage\\rreturn: OK"], []),
            ]
        self.expect_each(cases)

    def test_options(self):
        mixed = b"e3069283  nine.txt\n00000000  nine.txt\ne3069283  missing\nbogus\n"
        missing = ["missing: No such file or directory"]
        summary = [MALFORMED, UNREADABLE, MISMATCH]
        # (label, manifest, options, code, stdout, stderr after "tamvorn: ")
        cases = [
            ("no option", mixed, [], 1, ["nine.txt: OK", "nine.txt: FAILED", "missing: FAILED open or read"],
             missing + ["M:4: malformed line"] + summary),
            ("--quiet", mixed, ["--quiet"], 1, ["nine.txt: FAILED", "missing: FAILED open or read"],
             missing + ["M:4: malformed line"] + summary),
            ("-q, all passing", b"e3069283  nine.txt\n", ["-q"], 0, [], []),
            ("--status", mixed, ["--status"], 1, [], missing),
            ("--status, all passing", b"e3069283  nine.txt\n", ["--status"], 0, [], []),
            ("--status --warn", mixed, ["--status", "--warn"], 1, [], missing + ["M:4: malformed line"]),
            ("--ignore-missing", mixed, ["--ignore-missing"], 1, ["nine.txt: OK", "nine.txt: FAILED"],
             ["M:4: malformed line", MALFORMED, MISMATCH]),
            ("--ignore-missing, the rest passing", b"e3069283  missing\ne3069283  nine.txt\n",
             ["--ignore-missing"], 0, ["nine.txt: OK"], []),
            ("--ignore-missing, nothing there", b"e3069283  missing\n", ["--ignore-missing"], 1, [],
             ["M: no file was verified"]),
            ("--ignore-missing still fails a directory", b"e3069283  sub\n", ["--ignore-missing"], 1,
             ["sub: FAILED open or read"], ["sub: Is a directory", UNREADABLE]),
            ("--ignore-missing --quiet", b"e3069283  missing\ne3069283  nine.txt\n",
             ["--ignore-missing", "--quiet"], 0, [], []),
            ("two of each", b"0  nine.txt\n00000000  nine.txt\n00000000  nine.txt\ne3069283  gone\n"
             b"e3069283  missing\n", ["-q"], 1,
             ["nine.txt: FAILED", "nine.txt: FAILED", "gone: FAILED open or read", "missing: FAILED open or read"],
             ["M:1: malformed line", "gone: No such file or directory"] + missing +
             [MALFORMED, "WARNING: 2 listed files could not be read", "WARNING: 2 computed checksums did NOT match"]),
        ]
        self.expect_each(cases)

    def test_each_manifest_has_its_summary(self):
        self.write("A", b"00000000  nine.txt\n")
        self.write("B", b"e3069283  nine.txt\n")
        self.write("C", b"e3069283  missing\n")
        result = self.tamvorn("check", "-c", "A", "B", "C")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout.decode().splitlines(),
                         ["nine.txt: FAILED", "nine.txt: OK", "missing: FAILED open or read"])
        self.assertEqual(result.stderr.decode().splitlines(),
                         [f"tamvorn: {MISMATCH}", "tamvorn: missing: No such file or directory",
                          f"tamvorn: {UNREADABLE}"])

    def names_to_sum(self):
        names = ["nine.txt", "sub/nine.txt", "odd) = name"]
        if not emulated():
            names += ["sub\\nine.txt", "line\nfeed", "carriage\rreturn"]
        return names

    def test_sum_round_trips_through_check(self):
        names = self.names_to_sum()
        # (sum's options, check's options, how check shows a name, line end)
        escaped = {"line\nfeed": "\\line\\nfeed", "carriage\rreturn": "\\carriage\\rreturn"}
        forms = [([], [], escaped, "\n"), (["--tag"], [], escaped, "\n"), (["-z"], ["-z"], {}, "\0"),
                 (["--tag", "--zero"], ["--zero"], {}, "\0")]
        for sum_options, check_options, shown, end in forms:
            with self.subTest(sum_options):
                summed = self.tamvorn("sum", *sum_options, *names)
                self.assertEqual(summed.returncode, 0, summed.stderr)
                result = self.check(summed.stdout, *check_options)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode().replace("\r\n", "\n"),
                                 "".join(f"{shown.get(name, name)}: OK{end}" for name in names))

    def test_conventions_as_sha256sum_has_them(self):
        """The same arguments to sum and to sha256sum, and to check -c and
        sha256sum -c with each one's own manifests: the same exit status and
        lines, digests aside."""
        self.write("-f", NINE)
        for manifest in ("M", "-x"):
            self.write(manifest, self.tamvorn("sum", "nine.txt").stdout)
            self.write(manifest + ".sha256", subprocess.run(["sha256sum", "nine.txt"], cwd=self.scratch,
                                                            capture_output=True, check=True).stdout)
        names = ["nine.txt", "odd) = name"] + ([] if emulated() else ["line\nfeed", "sub\\nine.txt"])
        # (label, sum or check, arguments, standard input)
        cases = [
            ("sum, an operand after --", "sum", ["nine.txt", "--", "-f"], None),
            ("sum, all operands after --", "sum", ["--", "-f", "--", "nine.txt"], None),
            ("sum -", "sum", ["-"], NINE),
            ("sum --tag", "sum", ["--tag", *names], None),
            ("sum -z", "sum", ["-z", *names], None),
            ("sum --zero --tag", "sum", ["--zero", "--tag", *names], None),
            ("check -c, a manifest after --", "check", ["-c", "M", "--", "-x"], None),
            ("check -c with no manifest reads standard input", "check", ["-c"], "M"),
            ("check -c -", "check", ["-c", "-"], "M"),
        ]
        digest = re.compile(rb"[0-9a-f]{8}(?:[0-9a-f]{56})?")
        for label, command, args, stdin in cases:
            with self.subTest(label):
                if isinstance(stdin, str):
                    ours_in, theirs_in = self.read(stdin), self.read(stdin + ".sha256")
                else:
                    ours_in = theirs_in = stdin
                theirs_args = [arg + ".sha256" if arg in ("M", "-x") else arg for arg in args]
                ours = self.tamvorn(*([command] if command == "check" else ["sum"]), *args, stdin=ours_in)
                theirs = subprocess.run(["sha256sum", *theirs_args], cwd=self.scratch, input=theirs_in,
                                        capture_output=True)
                self.assertEqual(ours.returncode, theirs.returncode, ours.stderr + theirs.stderr)
                shape = lambda out: digest.sub(b"DIGEST", out).replace(b"SHA256 (", b"CRC32C (")
                self.assertEqual(shape(ours.stdout.replace(b".sha256", b"")),
                                 shape(theirs.stdout.replace(b".sha256", b"")))

    def test_sum_tag_writes_what_rhash_bsd_writes(self):
        names = ["nine.txt", "sub/nine.txt", "odd) = name"]
        written = self.rhash("--crc32c", "--bsd", *names)
        self.assertEqual(written.returncode, 0, written.stderr)
        self.assertEqual(self.tamvorn("sum", "--tag", *names).stdout, written.stdout.replace(b"\r\n", b"\n"))

    def test_sum_writes_names_as_sha256sum_does(self):
        if emulated():
            self.skipTest("the names that need escaping cannot be made on Windows")
        names = self.names_to_sum()
        ours = self.tamvorn("sum", *names).stdout.split(b"\n")
        theirs = subprocess.run(["sha256sum", *names], cwd=self.scratch, capture_output=True,
                                check=True).stdout.split(b"\n")
        without_digest = lambda line: re.sub(rb"^(\\?)[0-9a-f]+  ", rb"\1  ", line)
        self.assertEqual([without_digest(line) for line in ours], [without_digest(line) for line in theirs])
        self.assertEqual(ours[names.index("sub\\nine.txt")], b"\\e3069283  sub\\\\nine.txt")

    def rhash(self, *args):
        return subprocess.run([tooltest.VALUES["rhash"], *args], cwd=self.scratch, capture_output=True)

    def test_rhash_reads_what_sum_writes_and_check_reads_what_rhash_writes(self):
        # The installed rhash reads plain names only: it takes a backslash
        # for a separator and has no escaped form.
        names = ["nine.txt", "sub/nine.txt", "odd) = name"]
        self.write("sum.crc", self.tamvorn("sum", *names).stdout)
        verified = self.rhash("--crc32c", "-c", "sum.crc")
        self.assertEqual(verified.returncode, 0, verified.stdout + verified.stderr)
        for form in ([], ["--bsd"]):
            with self.subTest(form=form):
                written = self.rhash("--crc32c", *form, *names)
                self.assertEqual(written.returncode, 0, written.stderr)
                result = self.check(written.stdout)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.decode().replace("\r\n", "\n").splitlines(),
                                 [f"{name}: OK" for name in names])

    def test_a_read_that_fails_part_way_is_a_read_failure(self):
        if not tooltest.VALUES.get("read_fault"):
            self.skipTest("the read fault is injected on Linux only")
        data = pattern(2 * CHUNK + 5, 11)
        self.write("bad.bin", data)
        self.write("bad.crc", self.tamvorn("sum", "bad.bin").stdout)
        crc = self.read("bad.crc")[:8].decode()
        env = dict(os.environ, LD_PRELOAD=tooltest.VALUES["read_fault"], FAIL_READ_OF="bad.bin",
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        eio = "tamvorn: bad.bin: Input/output error"
        # A manifest whose reads fail after its first line and a part of the
        # second, which names another file that the cut line would match.
        self.write("nine", NINE)
        self.write("cut.crc", b"e3069283  nine.txt\ne3069283  nine.txt-and-more\n")
        cut = {"FAIL_READ_OF": "cut.crc", "FAIL_READ_AFTER": str(len("e3069283  nine.txt\ne3069283  nine"))}
        cases = [
            ("check FILE CRC", ["check", "bad.bin", crc], ["bad.bin: FAILED open or read"], [eio]),
            ("check -c", ["check", "-c", "bad.crc"], ["bad.bin: FAILED open or read"], [eio, f"tamvorn: {UNREADABLE}"]),
            ("sum", ["sum", "bad.bin"], [], [eio]),
            ("check -c of a manifest cut by the error", ["check", "-c", "cut.crc"], ["nine.txt: OK"],
             ["tamvorn: cut.crc: Input/output error"], cut),
        ]
        for label, args, stdout, stderr, *fault in cases:
            with self.subTest(label):
                result = subprocess.run(tooltest.TOOL + args, cwd=self.scratch, capture_output=True,
                                        env=dict(env, **(fault[0] if fault else {})), timeout=60)
                self.assertEqual((result.returncode, result.stdout.decode().splitlines(),
                                  result.stderr.decode().splitlines()), (1, stdout, stderr))

    def test_a_dll_in_the_current_folder_is_not_loaded(self):
        if not tooltest.VALUES.get("planted_dll"):
            self.skipTest("DLL search is a Windows matter")
        # The program alone in a folder of its own; a Tamvorn.dll that passes
        # everything in the folder it runs in.
        os.makedirs(os.path.join(self.scratch, "app"))
        program = os.path.join(self.scratch, "app", "tamvorn.exe")
        shutil.copy(tooltest.VALUES["tool"], program)
        shutil.copy(tooltest.VALUES["planted_dll"], os.path.join(self.scratch, "Tamvorn.dll"))
        command = tooltest.TOOL[:-1] + [program, "check", "nine.txt", "00000000"]
        result = subprocess.run(command, cwd=self.scratch, capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout, b"")
        self.assertOneErrorLine(result, "Tamvorn.dll: cannot load the library from", "app")
        # Beside the program, the real one is taken.
        real = os.path.join(os.path.dirname(tooltest.VALUES["tool"]), "Tamvorn.dll")
        shutil.copy(real, os.path.join(self.scratch, "app", "Tamvorn.dll"))
        result = subprocess.run(command, cwd=self.scratch, capture_output=True, timeout=120)
        self.assertEqual((result.returncode, result.stdout.replace(b"\r\n", b"\n")), (1, b"nine.txt: FAILED\n"))


def unread_bytes(pipe):
    return struct.unpack("i", fcntl.ioctl(pipe, termios.FIONREAD, b"\0" * 4))[0]


def opening_a_fifo(pid):
    """True once a thread of the process waits in the kernel for the other
    end of a FIFO it opens: the file is in hand and the open blocks."""
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return False
    for thread in threads:
        try:
            with open(f"/proc/{pid}/task/{thread}/wchan") as wchan:
                if wchan.read().strip() in ("wait_for_partner", "fifo_open"):
                    return True
        except OSError:
            continue
    return False


class CtrlCWhileWaitingTest(ScratchTest):
    """Ctrl-C ends the run with 130 whatever the command is waiting on: a
    FIFO that has no writer yet, or a pipe whose writer stays silent."""

    # This bound only tells a stop from a wait for the writer, which never
    # gives up: wide enough for a sanitizer build on a loaded machine.
    EXIT_BOUND = 60

    def start_waiting(self, args, first_bytes=None):
        """Starts the command; with first_bytes, on a pipe that this test
        holds open after writing them, and returns once they are read."""
        stdin = subprocess.DEVNULL
        if first_bytes is not None:
            stdin, writer = os.pipe()
            self.addCleanup(os.close, stdin)
            self.addCleanup(os.close, writer)
            os.write(writer, first_bytes)
        process = subprocess.Popen(tooltest.TOOL + args, cwd=self.scratch, stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        # Either step is taken with the file in hand, after Ctrl-C is the
        # command's own, so the message names the file.
        if first_bytes is not None:
            self.wait_until(process, lambda: unread_bytes(stdin) == 0)
        else:
            self.wait_until(process, lambda: opening_a_fifo(process.pid))
        return process

    def wait_until(self, process, condition):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and process.poll() is None:
            if condition():
                return
            time.sleep(0.01)
        self.fail("never came to wait")

    def interrupt(self, process):
        self.assertIsNone(process.poll(), "stopped waiting before the signal")
        process.send_signal(signal.SIGINT)
        deadline = time.monotonic() + self.EXIT_BOUND
        while process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertIsNotNone(process.poll(), "still waiting after Ctrl-C")
        stdout, stderr = process.communicate(timeout=30)
        return process.returncode, stdout, stderr.decode().replace("\r\n", "\n")

    def test_ctrl_c_ends_a_wait(self):
        # (label, args, first bytes on standard input or None, name in the message)
        cases = [
            ("sum - on a silent pipe", ["sum", "-"], b"abc", "-"),
            ("sum -j 4 - on a silent pipe", ["sum", "-j", "4", "-"], b"abc", "-"),
            ("check -c - on a silent pipe", ["check", "-c", "-"], b"# more to come\n", "-"),
        ]
        if not emulated():
            cases += [
                ("sum of a FIFO without a writer", ["sum", "fifo"], None, "fifo"),
                ("sum -j 4 of a FIFO without a writer", ["sum", "-j", "4", "fifo"], None, "fifo"),
                ("check -c of a FIFO without a writer", ["check", "-c", "fifo"], None, "fifo"),
            ]
            os.mkfifo(os.path.join(self.scratch, "fifo"))
        for label, args, first_bytes, name in cases:
            with self.subTest(label):
                code, stdout, stderr = self.interrupt(self.start_waiting(args, first_bytes))
                self.assertEqual((code, stdout, stderr), (130, b"", f"tamvorn: {name}: interrupted\n"))

    def test_ctrl_c_ignored_at_start_stays_ignored(self):
        """As a script's background job: the signal is for the foreground."""
        if emulated():
            self.skipTest("an ignored SIGINT is a POSIX parent's setting")
        reader, writer = os.pipe()
        self.addCleanup(os.close, reader)
        os.write(writer, b"abc")
        process = subprocess.Popen(tooltest.TOOL + ["sum", "-"], cwd=self.scratch, stdin=reader,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        self.addCleanup(lambda: process.poll() is None and process.kill())
        self.wait_until(process, lambda: unread_bytes(reader) == 0)
        # An ignored signal is dropped as it is sent; one that got through
        # would end the run with 130 or a signal's status, not with the sum.
        process.send_signal(signal.SIGINT)
        os.close(writer)
        stdout, stderr = process.communicate(timeout=30)
        self.assertEqual((process.returncode, stdout, stderr), (0, b"364b3fb7  -\n", b""))

    def test_ctrl_c_just_before_a_wait_ends_it(self):
        """The preloaded interposer sends SIGINT just before the call that
        waits: a command that looked for Ctrl-C before each wait would miss
        it and wait for ever."""
        if not tooltest.VALUES.get("interposer"):
            self.skipTest("the interposer is built on Linux only")
        os.mkfifo(os.path.join(self.scratch, "fifo"))
        before_open = {"INTERRUPT_BEFORE_OPEN": "fifo"}
        before_read = {"INTERRUPT_BEFORE_READ": "1"}
        # (label, args, where the interposer raises it, name in the message)
        cases = [
            ("sum -j 1 of a FIFO without a writer", ["sum", "-j", "1", "fifo"], before_open, "fifo"),
            ("sum -j 4 of a FIFO without a writer", ["sum", "-j", "4", "fifo"], before_open, "fifo"),
            ("check -c of a FIFO without a writer", ["check", "-c", "fifo"], before_open, "fifo"),
            ("sum -j 1 - on a silent pipe", ["sum", "-j", "1", "-"], before_read, "-"),
            ("check -c - on a silent pipe", ["check", "-c", "-"], before_read, "-"),
        ]
        for label, args, where, name in cases:
            with self.subTest(label):
                silent, writer = os.pipe()
                self.addCleanup(os.close, silent)
                self.addCleanup(os.close, writer)
                # A sanitizer's runtime would otherwise refuse to come second.
                sanitizer = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
                env = dict(os.environ, LD_PRELOAD=tooltest.VALUES["interposer"], ASAN_OPTIONS=sanitizer, **where)
                process = subprocess.Popen(tooltest.TOOL + args, cwd=self.scratch, stdin=silent,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                self.addCleanup(lambda: process.poll() is None and process.kill())
                try:
                    stdout, stderr = process.communicate(timeout=self.EXIT_BOUND)
                except subprocess.TimeoutExpired:
                    self.fail("still waiting after Ctrl-C")
                self.assertEqual((process.returncode, stdout, stderr.decode()),
                                 (130, b"", f"tamvorn: {name}: interrupted\n"))


class JobsTest(SampleTree):
    """-j N: the same output, in input order, whatever the number of jobs."""

    def test_sum_in_input_order(self):
        names = self.names * 3 + ["missing"] + self.names
        expected = None
        for jobs in ("1", "2", "8"):
            with self.subTest(jobs=jobs):
                result = self.tamvorn("sum", "-j", jobs, *names)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, self.rhash(*self.names) * 4, result.stderr)
                self.assertEqual(result.stderr.decode().splitlines(),
                                 ["tamvorn: missing: No such file or directory"])
                expected = expected or result.stdout
                self.assertEqual(result.stdout, expected)

    def test_check_in_input_order(self):
        good = self.rhash(*self.names).decode()
        corrupted = bytearray(SAMPLE_FILES["chunk-plus-one"])
        corrupted[0] ^= 1
        self.write("chunk-plus-one", bytes(corrupted))
        text = good + "zzz\n00000000  missing\n" + good
        manifest = self.manifest("m.crc", text)
        results = [self.tamvorn("check", "--jobs", jobs, "-c", manifest, manifest) for jobs in ("1", "3", "16")]
        verdicts = [f"{name}: FAILED" if name == "chunk-plus-one" else f"{name}: OK" for name in self.names]
        expected = (verdicts + ["missing: FAILED open or read"] + verdicts) * 2
        for result in results:
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout.decode().splitlines(), expected)
            self.assertEqual(result.stderr, results[0].stderr)
        # Per manifest: the malformed line, the missing file, three warnings.
        self.assertEqual(len(results[0].stderr.decode().splitlines()), 10)

    def test_each_dash_reads_standard_input_in_turn(self):
        result = self.tamvorn("sum", "-j", "4", "-", "one", "-", stdin=NINE)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().splitlines(),
                         ["e3069283  -", self.rhash("one").decode().strip(), "00000000  -"])

    def test_job_counts_that_make_no_sense_are_usage_errors(self):
        for args in (["sum", "-j", "0", "one"], ["sum", "-j", "x", "one"], ["check", "-c", "--jobs", "-1", "m"]):
            with self.subTest(args=args):
                result = self.tamvorn(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertOneErrorLine(result)


class UsageTest(ScratchTest):
    def test_usage_errors_exit_2_with_one_line(self):
        cases = [
            ("no subcommand", []),
            ("unknown subcommand", ["frobnicate"]),
            ("unknown option", ["sum", "--bogus", "f"]),
            ("sum without files", ["sum"]),
            ("check with one operand", ["check", "f"]),
            ("check with three operands", ["check", "f", "0", "g"]),
            ("check with a bad CRC", ["check", "f", "xyz"]),
            ("check with a CRC too long", ["check", "f", "123456789"]),
            ("sum with only --", ["sum", "--"]),
            ("check FILE CRC with --zero", ["check", "-z", "f", "0"]),
            ("mv with a third path after --", ["mv", "a", "--", "b", "c"]),
            ("check FILE CRC with jobs", ["check", "-j", "2", "f", "0"]),
            ("check FILE CRC with --ignore-missing", ["check", "--ignore-missing", "f", "0"]),
            ("sum with the check's --quiet", ["sum", "--quiet", "f"]),
            ("mv with one path", ["mv", "a"]),
        ]
        for label, args in cases:
            with self.subTest(label):
                result = self.tamvorn(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stdout, b"")
                self.assertOneErrorLine(result)

    def test_help_and_version(self):
        result = self.tamvorn("--help")
        self.assertEqual(result.returncode, 0)
        for word in (b"sum", b"check", b"mv", b"--no-progress", b"--version"):
            self.assertIn(word, result.stdout)
        result = self.tamvorn("check", "--help")
        self.assertEqual(result.returncode, 0)
        for word in (b"-c", b"--jobs", b"--ignore-missing", b"--quiet", b"--status", b"--warn"):
            self.assertIn(word, result.stdout)
        result = self.tamvorn("mv", "--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"never a directory", result.stdout)
        self.assertNotIn(b"Delete", result.stdout)
        result = self.tamvorn("--version")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout.decode().strip(), "tamvorn " + tooltest.VALUES["version"])


class MoveTest(ScratchTest):
    def setUp(self):
        super().setUp()
        self.write("source", b"source bytes")

    def test_cases(self):
        # (label, args, destination before, code, destination after or None when moved)
        cases = [
            ("rename", ["source", "destination"], None, 0),
            ("into a subdirectory", ["source", "sub/destination"], None, 0),
            ("overwrite an existing file", ["--overwrite", "source", "destination"], b"old", 0),
        ]
        for label, args, before, code in cases:
            with self.subTest(label):
                self.write("source", b"source bytes")
                destination = args[-1]
                self.write("sub/keep", b"")
                if before is not None:
                    self.write(destination, before)
                result = self.tamvorn("mv", *args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stderr, b"")
                self.assertFalse(self.exists("source"))
                self.assertEqual(self.read(destination), b"source bytes")

    def test_refusals_leave_both_paths_alone(self):
        # (label, args, the path the error names, what it says of it)
        cases = [
            ("destination exists", ["source", "taken"], "taken", b"destination exists"),
            ("missing source", ["absent", "elsewhere"], "absent", b"No such file or directory"),
            # Nothing at either path tells why: the library's reason does.
            ("missing directory on the way", ["source", "no/such/dir/file"], "source",
             b"cannot be moved to no/such/dir/file: No such file or directory"),
        ]
        self.write("taken", b"taken bytes")
        for label, args, named, says in cases:
            with self.subTest(label):
                result = self.tamvorn("mv", *args)
                self.assertEqual(result.returncode, 1)
                self.assertOneErrorLine(result, named)
                self.assertIn(says, result.stderr)
                self.assertEqual(self.read("source"), b"source bytes")
                self.assertEqual(self.read("taken"), b"taken bytes")


if __name__ == "__main__":
    tooltest.main(value_names=("rhash", "version", "emulated"))
