"""What the tamvorn command does on a terminal: the progress line, --no-progress,
and Ctrl-C (SIGINT), which must stop the check and print no OK for it."""

import fcntl
import os
import pty
import signal
import struct
import subprocess
import termios
import time

import tooltest
from tooltest import CHUNK, ScratchTest, pattern


class ProgressLineTest(ScratchTest):
    def run_on_terminal(self, *args, stdout_too=False, columns=80):
        """Runs tamvorn with stderr (and stdout too) on a pseudo-terminal
        `columns` wide; returns the result and everything written to it."""
        controller, terminal = pty.openpty()
        fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        process = subprocess.Popen(tooltest.TOOL + list(args), cwd=self.scratch,
                                   stdout=terminal if stdout_too else subprocess.PIPE, stderr=terminal)
        os.close(terminal)
        shown = b""
        while True:
            try:
                data = os.read(controller, 4096)
            except OSError:  # the terminal closed with the process
                break
            if not data:
                break
            shown += data
        os.close(controller)
        stdout, _ = process.communicate(timeout=60)
        return process.returncode, stdout, shown

    def test_progress_is_drawn_and_wiped_on_a_terminal(self):
        name = self.write("three-chunks", pattern(3 * CHUNK, 7))
        crc = tooltest.run(["sum", name], self.scratch).stdout[:8].decode()
        code, stdout, shown = self.run_on_terminal("check", name, crc)
        self.assertEqual(code, 0)
        self.assertEqual(stdout, b"three-chunks: OK\n")
        text = shown.decode()
        self.assertIn("three-chunks", text)
        self.assertIn("100.0%", text)
        self.assertIn("11.7 MiB / 11.7 MiB", text)
        self.assertIn("/s", text)
        self.assertIn("left", text)
        # The last thing drawn is a blank line, so the verdict starts clean.
        self.assertTrue(text.endswith("\r"), repr(text[-40:]))
        self.assertEqual(text.rsplit("\r", 2)[1].strip(), "")

    def test_several_jobs_show_the_whole_run(self):
        names = [self.write(f"part{index}", pattern(3 * CHUNK, index)) for index in range(3)]
        manifest = self.write("m.crc", tooltest.run(["sum", *names], self.scratch).stdout)
        code, stdout, shown = self.run_on_terminal("check", "-j", "2", "-c", manifest)
        self.assertEqual(code, 0)
        self.assertEqual(stdout.decode().splitlines(), [f"{name}: OK" for name in names])
        text = shown.decode()
        self.assertRegex(text, r"\d+/[1-3] files +\d+\.\d% +[\d.]+ [KMG]?i?B / [\d.]+ MiB +[\d.]+ [KMG]?i?B/s +\d+:\d\d left")
        self.assertTrue(text.endswith("\r"), repr(text[-40:]))
        self.assertEqual(text.rsplit("\r", 2)[1].strip(), "")

    def test_each_result_starts_on_a_clean_row(self):
        """With stdout on the terminal too, the progress line is wiped before
        every result, however many jobs draw it."""
        names = [self.write(f"part{index}", pattern(3 * CHUNK, index)) for index in range(3)]
        summed = tooltest.run(["sum", *names], self.scratch).stdout.decode().splitlines()
        manifest = self.write("m.crc", "".join(line + "\n" for line in summed).encode())
        verdicts = [f"{name}: OK" for name in names]
        # (args, lines, terminal columns)
        cases = [(["sum", "-j", jobs, *names], summed, 80) for jobs in ("1", "2")]
        cases += [(["check", "-j", jobs, "-c", manifest], verdicts, 80) for jobs in ("1", "2")]
        # A progress line that wrapped would leave its first rows behind.
        cases += [(["check", "-j", jobs, "-c", manifest], verdicts, 16) for jobs in ("1", "2")]
        for args, lines, columns in cases:
            with self.subTest(args=args, columns=columns):
                code, _, shown = self.run_on_terminal(*args, stdout_too=True, columns=columns)
                self.assertEqual(code, 0)
                # What stays on each row is what was written after its last
                # carriage return.
                text = shown.decode()
                rows = [row.rstrip("\r").rsplit("\r", 1)[-1] for row in text.split("\n")]
                self.assertEqual([row for row in rows if row.strip()], lines, repr(shown))
                drawn = [part for part in text.replace("\n", "\r").split("\r") if part not in lines]
                self.assertLess(max(map(len, drawn)), columns, repr(shown))

    def test_no_progress_shows_nothing(self):
        name = self.write("three-chunks", pattern(3 * CHUNK, 7))
        for args in (["--no-progress", "sum", name], ["sum", "--no-progress", name],
                     ["check", "--no-progress", name, "0"]):
            with self.subTest(args=args):
                _, stdout, shown = self.run_on_terminal(*args)
                self.assertNotEqual(stdout, b"")
                self.assertEqual(shown, b"")


class InterruptTest(ScratchTest):
    def setUp(self):
        super().setUp()
        self.write("small", b"small file")
        self.sparse("huge")

    def wait_until_reading(self, process, name):
        """Waits until the process has read past the start of the file."""
        target = os.path.join(self.scratch, name)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            fds = f"/proc/{process.pid}/fd"
            for fd in os.listdir(fds) if os.path.isdir(fds) else []:
                try:
                    if os.readlink(f"{fds}/{fd}") != target:
                        continue
                    with open(f"/proc/{process.pid}/fdinfo/{fd}") as info:
                        position = int(info.readline().split()[1])
                except OSError:
                    continue
                if position > 0:
                    return
            self.assertIsNone(process.poll(), "finished before it could be interrupted")
            time.sleep(0.01)
        self.fail("never started reading")

    def interrupt(self, args, name, lines_first):
        """Interrupts the check of NAME once the first LINES_FIRST verdicts
        are out: with several jobs the file before it may still be in hand
        when NAME is already being read, above all in a slow build."""
        process = subprocess.Popen(tooltest.TOOL + args, cwd=self.scratch, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        first = b"".join(process.stdout.readline() for _ in range(lines_first))
        self.wait_until_reading(process, name)
        started = time.monotonic()
        process.send_signal(signal.SIGINT)
        stdout, stderr = process.communicate(timeout=120)
        # Reading the rest of the file would take minutes; a stop, even in a
        # sanitizer build on a loaded machine, takes seconds.
        self.assertLess(time.monotonic() - started, 60, "kept reading after the signal")
        return process.returncode, (first + stdout).decode(), stderr.decode()

    def test_ctrl_c_exits_130_without_ok(self):
        self.write("manifest", b"00000000  small\n00000000  huge\n00000000  small\n")
        # (args, stdout expected before the interrupted file)
        cases = [
            (["check", "huge", "0"], ""),
            (["check", "-c", "manifest"], "small: FAILED\n"),
            (["sum", "small", "huge", "small"], None),
            (["check", "-j", "4", "-c", "manifest"], "small: FAILED\n"),
            (["sum", "-j", "3", "small", "huge", "small"], None),
        ]
        for args, before in cases:
            with self.subTest(args=args):
                lines_first = 1 if before is None else before.count("\n")
                code, stdout, stderr = self.interrupt(args, "huge", lines_first)
                self.assertEqual(code, 130, stderr)
                self.assertNotIn("huge: OK", stdout)
                self.assertNotIn("huge", stdout)
                if before is not None:
                    self.assertEqual(stdout, before)
                else:
                    self.assertEqual(stdout.count("\n"), 1, stdout)
                self.assertEqual(stderr, "tamvorn: huge: interrupted\n")


if __name__ == "__main__":
    tooltest.main()
