"""examples/python/tamvorn.py against the built library: verdicts with and
without a callback, a cancel that is never a match, a callback's exception
that stops the check and reaches the caller, paths in every form, and rename."""

import importlib
import os
import sys

import tooltest
from tooltest import CHUNK, ScratchTest, pattern


def import_module(path):
    """The example module, imported as a host program would: from its folder."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(path)))
    try:
        return importlib.import_module(os.path.splitext(os.path.basename(path))[0])
    finally:
        del sys.path[0]


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


class PythonModuleTest(ScratchTest):
    @classmethod
    def setUpClass(cls):
        cls.tamvorn = import_module(tooltest.VALUES["module"])
        cls.tamvorn.load(tooltest.VALUES["library"])

    def setUp(self):
        super().setUp()
        # Two and a half chunks: reports at 400, 800 and 1000 permille.
        self.data = pattern(5 * CHUNK // 2, 3)
        self.crc = self.crc32c(self.data)
        self.path = os.path.join(self.scratch, self.write("file", self.data))

    def crc32c(self, data):
        result = tooltest.run(["sum", "-"], self.scratch, stdin=data)
        return int(result.stdout[:8], 16)

    def test_verdicts_with_and_without_a_callback(self):
        missing = os.path.join(self.scratch, "missing")
        cases = [
            ("match", self.path, self.crc, True, [400, 800, 1000]),
            ("differs", self.path, self.crc ^ 0x80000000, False, [400, 800, 1000]),
            ("missing", missing, self.crc, False, []),
            ("empty path", "", 0, False, []),
        ]
        for label, path, crc, verdict, reports in cases:
            with self.subTest(label):
                self.assertIs(self.tamvorn.check(path, crc), verdict)
                seen = []
                self.assertIs(self.tamvorn.check(path, crc, seen.append), verdict)
                self.assertEqual(seen, reports)

    def test_a_cancel_is_never_a_match(self):
        for label, result in (("False", False), ("zero", 0)):
            with self.subTest(label):
                seen = []

                def stop(permille):
                    seen.append(permille)
                    return result

                with self.assertRaises(self.tamvorn.Cancelled):
                    self.tamvorn.check(self.path, self.crc, stop)
                self.assertEqual(seen, [400])

    def test_a_callback_that_raises_stops_the_check(self):
        for error in (OSError("display gone"), KeyboardInterrupt()):
            with self.subTest(type(error).__name__):
                seen = []

                def fail(permille):
                    seen.append(permille)
                    raise error

                before = open_descriptors()
                with self.assertRaises(type(error)) as raised:
                    self.tamvorn.check(self.path, self.crc, fail)
                self.assertIs(raised.exception, error)
                self.assertEqual(seen, [400])
                self.assertEqual(open_descriptors(), before)

    def test_paths_as_str_bytes_and_path_objects(self):
        # A name that is not UTF-8 reaches the file as str (surrogate
        # escapes) and as bytes alike.
        name = b"caf\xe9-\xff"
        with open(os.path.join(os.fsencode(self.scratch), name), "wb") as stream:
            stream.write(b"123456789")
        full = os.path.join(os.fsencode(self.scratch), name)
        for label, path in (("bytes", full), ("str", os.fsdecode(full)), ("PathLike", DirEntryLike(full))):
            with self.subTest(label):
                self.assertTrue(self.tamvorn.check(path, 0xE3069283))

    def test_arguments_the_library_would_misread_are_refused(self):
        cases = [
            ("null byte in path", lambda: self.tamvorn.check(self.path + "\0ignored", self.crc)),
            ("null byte in bytes", lambda: self.tamvorn.rename(b"a\0b", b"c")),
            ("CRC over 32 bits", lambda: self.tamvorn.check(self.path, self.crc | 1 << 32)),
            ("negative CRC", lambda: self.tamvorn.check(self.path, -1)),
        ]
        for label, call in cases:
            with self.subTest(label):
                self.assertRaises(ValueError, call)

    def test_rename(self):
        def scratch(name):
            return os.path.join(self.scratch, name)

        cases = [
            # label, overwrite, destination exists, result
            ("to a free name", False, False, True),
            ("onto a file, no overwrite", False, True, False),
            ("onto a file, overwrite", True, True, True),
            ("to a free name, overwrite", True, False, True),
        ]
        for label, overwrite, occupied, moved in cases:
            with self.subTest(label):
                self.write("source", b"new")
                if occupied:
                    self.write("destination", b"old")
                elif self.exists("destination"):
                    os.remove(scratch("destination"))
                self.assertIs(self.tamvorn.rename(scratch("source"), scratch("destination"), overwrite), moved)
                self.assertEqual(self.exists("source"), not moved)
                self.assertEqual(self.read("destination"), b"new" if moved else b"old")
        with self.subTest("missing source"):
            self.assertFalse(self.tamvorn.rename(os.fsencode(scratch("missing")), scratch("elsewhere")))
            self.assertFalse(self.exists("elsewhere"))


class DirEntryLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


if __name__ == "__main__":
    tooltest.main(value_names=("module", "library"))
