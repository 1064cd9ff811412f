"""examples/python/tamvorn_check.py against the built library: verdicts,
exit codes, progress, and Ctrl-C, whose cancelled check must not say OK."""

import os
import subprocess
import sys

import tooltest
from tooltest import CHUNK, ScratchTest, pattern


class PythonExampleTest(ScratchTest):
    def example(self, *args, **kwargs):
        command = [sys.executable, tooltest.VALUES["script"], "--library", tooltest.VALUES["library"], *args]
        # A user installs the module or puts it beside the program; here it
        # is the tree's own.
        environment = dict(os.environ, PYTHONPATH=tooltest.VALUES["bindings"])
        return subprocess.Popen(command, cwd=self.scratch, env=environment, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **kwargs)

    def test_verdicts_and_progress(self):
        name = self.write("two-chunks", pattern(2 * CHUNK, 9))
        crc = tooltest.run(["sum", name], self.scratch).stdout[:8].decode()
        cases = [
            # label, arguments, status, verdict, reason on stderr
            ("matching", [name, crc], 0, f"{name}: OK\n", None),
            ("differing", [name, f"{int(crc, 16) ^ 1:x}"], 1, f"{name}: FAILED\n", "the CRC-32C differs"),
            ("missing", ["missing", crc], 1, "missing: FAILED\n", "No such file or directory"),
        ]
        for label, args, code, line, reason in cases:
            with self.subTest(label):
                process = self.example(*args)
                stdout, stderr = process.communicate(timeout=60)
                self.assertEqual(process.returncode, code, stderr)
                self.assertEqual(stdout.decode(), line)
                if reason:
                    self.assertTrue(stderr.decode().endswith(f"\n{args[0]}: {reason}\n"), stderr)
                if label != "missing":
                    self.assertIn(f"{name}: 100.0%", stderr.decode())

    def test_ctrl_c_is_remembered(self):
        process = self.example(self.sparse("huge"), "0")
        stdout, stderr = self.interrupt_once_under_way(process)
        self.assertEqual(process.returncode, 130, stderr)
        self.assertEqual(stdout, b"")
        self.assertIn(b"huge: interrupted", stderr)


if __name__ == "__main__":
    tooltest.main(value_names=("script", "bindings", "library"))
