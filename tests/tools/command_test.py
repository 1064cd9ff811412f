"""The tamvorn command end to end: sum against rhash, check with manifests,
mv, usage errors and exit codes."""

import os
import subprocess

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
        self.expect(result, 1, ["one: OK", "missing: FAILED (cannot read)", "exact-chunk: FAILED",
                                "with space.bin: OK"])
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 3, errors)
        self.assertIn("mixed.crc:2: malformed line", errors[0])
        self.assertIn("missing", errors[1])
        self.assertIn("mixed.crc:5: malformed line", errors[2])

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
            ("missing", ["missing", crc], 1, "missing: FAILED (cannot read)"),
            ("directory", ["sub", "0"], 1, "sub: FAILED (cannot read)"),
        ]
        for label, args, code, line in cases:
            with self.subTest(label):
                result = self.tamvorn("check", *args)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertEqual(result.stdout.decode(), line + "\n")
                if "cannot read" in line:
                    self.assertOneErrorLine(result, args[0])
                else:
                    self.assertEqual(result.stderr, b"")

    def test_fifo_is_refused_without_waiting_for_a_writer(self):
        if tooltest.VALUES["emulated"] == "1":
            self.skipTest("FIFOs are a POSIX matter")
        os.mkfifo(os.path.join(self.scratch, "fifo"))
        result = self.tamvorn("check", "fifo", "0")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"fifo: FAILED (cannot read)\n")
        self.assertOneErrorLine(result, "fifo", "not a regular file")

    def test_no_progress_when_stderr_is_not_a_terminal(self):
        name = "sub/dir/two-chunks-and-a-bit"
        result = self.tamvorn("check", name, self.crc_of(name))
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")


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
            ("check -c without a manifest", ["check", "-c"]),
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
        for word in (b"sum", b"check", b"mv", b"--quiet", b"--version"):
            self.assertIn(word, result.stdout)
        result = self.tamvorn("check", "--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"-c", result.stdout)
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
        cases = [
            ("destination exists", ["source", "taken"], "taken"),
            ("missing source", ["absent", "elsewhere"], "absent"),
            ("missing directory on the way", ["source", "no/such/dir/file"], "source"),
        ]
        self.write("taken", b"taken bytes")
        for label, args, named in cases:
            with self.subTest(label):
                result = self.tamvorn("mv", *args)
                self.assertEqual(result.returncode, 1)
                self.assertOneErrorLine(result, named)
                self.assertEqual(self.read("source"), b"source bytes")
                self.assertEqual(self.read("taken"), b"taken bytes")


if __name__ == "__main__":
    tooltest.main(value_names=("rhash", "version", "emulated"))
