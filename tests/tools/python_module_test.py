"""examples/python/tamvorn.py against the built library: verdicts with and
without a callback, a cancel that is never a match, a callback's exception
that stops the check and reaches the caller, real signals during a check,
the reason for every no, paths in every form, and rename."""

import ctypes
import errno
import importlib
import os
import signal
import subprocess
import sys
import threading
import time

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


def wait_until_in_the_call(thread_id, caller):
    """Waits until the thread's innermost Python frame is caller's: it is in
    the library call that caller makes, out of any callback. It may have come
    to the next report by the time the waiting thread acts."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        frame = sys._current_frames().get(thread_id)
        if frame is not None and frame.f_code is caller.__code__:
            return True
        time.sleep(0.001)
    return False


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
        for label, result in (("False", False), ("zero", 0), ("empty string", ""), ("empty list", [])):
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

    def huge(self):
        """A file that takes far longer to check than any test waits."""
        return os.path.join(self.scratch, self.sparse("huge"))

    def check_interrupted_by(self, send, progress=None):
        """Checks the huge file; send() is called from another thread once
        the first report is in, while the library is reading. Returns the
        exception that check raised, and the reports seen."""
        seen = []
        started = threading.Event()

        def report(permille):
            seen.append(permille)
            started.set()
            return progress(permille) if progress else True

        checking = threading.get_ident()

        def sender():
            if started.wait(60) and wait_until_in_the_call(checking, self.tamvorn.verify):
                send()

        thread = threading.Thread(target=sender)
        thread.start()
        try:
            self.tamvorn.check(self.huge(), 0, report)
        except BaseException as error:  # KeyboardInterrupt too
            return error, seen
        finally:
            thread.join()
        self.fail(f"check returned after {len(seen)} reports")

    def with_sigint_handler(self, handler):
        previous = signal.signal(signal.SIGINT, handler)
        self.addCleanup(signal.signal, signal.SIGINT, previous)

    def watch_unraisable(self):
        """Whatever reaches sys.unraisablehook from here on."""
        reached = []
        previous = sys.unraisablehook
        sys.unraisablehook = reached.append
        self.addCleanup(setattr, sys, "unraisablehook", previous)
        return reached

    def test_ctrl_c_sent_by_the_process_itself_raises_keyboard_interrupt(self):
        # CPython raises a pending KeyboardInterrupt at the first line of the
        # next callback, outside any try in it; ctypes used to drop it, and
        # the stopped check's 1 came back as True.
        self.with_sigint_handler(signal.default_int_handler)
        unraisable = self.watch_unraisable()
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                error, seen = self.check_interrupted_by(lambda: os.kill(os.getpid(), signal.SIGINT))
                self.assertIsInstance(error, KeyboardInterrupt)
                self.assertLess(len(seen), 1000)
                self.assertIs(signal.getsignal(signal.SIGINT), signal.default_int_handler)
        self.assertEqual(unraisable, [])
        self.assertEqual(sys.unraisablehook, unraisable.append)

    def test_a_hosts_own_sigint_handler_is_left_in_place(self):
        flag = []
        handler = lambda signum, frame: flag.append(signum)  # noqa: E731
        self.with_sigint_handler(handler)
        handlers = []

        def stop_once_flagged(permille):
            handlers.append(signal.getsignal(signal.SIGINT))
            return not flag

        error, _ = self.check_interrupted_by(lambda: os.kill(os.getpid(), signal.SIGINT), stop_once_flagged)
        self.assertIsInstance(error, self.tamvorn.Cancelled)
        self.assertEqual(set(handlers), {handler})
        self.assertIs(signal.getsignal(signal.SIGINT), handler)

    def test_an_exception_raised_before_the_callbacks_first_line_stops_the_check(self):
        # A handler that raises runs at the first line of the next callback,
        # where ctypes drops what it raises and hands the library a result
        # byte of its own.
        class Alarm(Exception):
            pass

        def ring(signum, frame):
            raise Alarm()

        previous = signal.signal(signal.SIGALRM, ring)
        self.addCleanup(signal.signal, signal.SIGALRM, previous)
        unraisable = self.watch_unraisable()
        error, seen = self.check_interrupted_by(lambda: signal.setitimer(signal.ITIMER_REAL, 0.01))
        self.assertIsInstance(error, Alarm)
        self.assertEqual(unraisable, [])
        # The library was told to stop at the report after the alarm.
        self.assertLess(len(seen), 1000)

    def test_an_exception_sent_to_a_checking_thread_stops_its_check_alone(self):
        # An asynchronous exception, as a debugger or a thread pool's
        # shutdown sends one, lands at the first line of the worker's next
        # callback, where ctypes would drop it. Another check running at the
        # same time must finish as usual, and the hook go back as it was.
        class Shutdown(Exception):
            pass

        unraisable = self.watch_unraisable()
        started, other_started, stopped, outcomes = threading.Event(), threading.Event(), threading.Event(), {}

        def run(label, path, crc, progress):
            try:
                outcomes[label] = self.tamvorn.check(path, crc, progress)
            except BaseException as error:  # noqa: B902
                outcomes[label] = error

        def first_report(permille):
            started.set()
            return True

        def held_until_the_other_stopped(permille):
            # The other check is part way through while the worker's stops.
            other_started.set()
            stopped.wait(60)
            return True

        worker = threading.Thread(target=run, args=("stopped", self.huge(), 0, first_report))
        other = threading.Thread(target=run, args=("other", self.path, self.crc, held_until_the_other_stopped))
        worker.start()
        other.start()
        self.assertTrue(started.wait(60) and other_started.wait(60))
        self.assertTrue(wait_until_in_the_call(worker.ident, self.tamvorn.verify))
        ctypes.pythonapi.PyThreadState_SetAsyncExc(ctypes.c_ulong(worker.ident), ctypes.py_object(Shutdown))
        worker.join(60)
        stopped.set()
        other.join(60)
        self.assertIsInstance(outcomes["stopped"], Shutdown)
        self.assertIs(outcomes["other"], True)
        self.assertEqual(unraisable, [])
        self.assertEqual(sys.unraisablehook, unraisable.append)

    def test_other_unraisable_exceptions_reach_the_hosts_hook(self):
        unraisable = self.watch_unraisable()

        class Noisy:
            def __del__(self):
                raise RuntimeError("from a finaliser")

        def drop_one(permille):
            Noisy()
            return True

        self.assertTrue(self.tamvorn.check(self.path, self.crc, drop_one))
        self.assertEqual([type(item.exc_value) for item in unraisable], [RuntimeError] * 3)
        self.assertEqual(sys.unraisablehook, unraisable.append)

    def test_ctrl_c_from_outside(self):
        # A program of the host's, given Ctrl-C while it checks with progress.
        program = "\n".join([
            "import sys",
            f"sys.path.insert(0, {os.path.dirname(os.path.abspath(tooltest.VALUES['module']))!r})",
            "import tamvorn",
            f"tamvorn.load({tooltest.VALUES['library']!r})",
            "def progress(permille):",
            "    sys.stderr.write('%'); sys.stderr.flush()",
            "try:",
            f"    print(tamvorn.check({self.huge()!r}, 0, progress))",
            "except KeyboardInterrupt:",
            "    print('KeyboardInterrupt')",
        ])
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                process = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                stdout, stderr = self.interrupt_once_under_way(process)
                self.assertEqual((process.returncode, stdout), (0, b"KeyboardInterrupt\n"), stderr)
                self.assertNotIn(b"Exception ignored", stderr)

    def test_the_reason_for_each_no(self):
        directory = os.path.join(self.scratch, "directory")
        os.mkdir(directory)
        cases = [
            ("differs", self.path, self.crc ^ 1, self.tamvorn.Mismatch, errno.EBADMSG),
            ("missing", os.path.join(self.scratch, "missing"), self.crc, self.tamvorn.Error, errno.ENOENT),
            ("empty path", "", 0, self.tamvorn.Error, errno.ENOENT),
        ]
        for label, path, crc, kind, code in cases:
            for progress in (None, lambda permille: True):
                with self.subTest(label, progress=progress is not None):
                    with self.assertRaises(kind) as raised:
                        self.tamvorn.verify(path, crc, progress)
                    self.assertIsInstance(raised.exception, OSError)
                    self.assertEqual(raised.exception.errno, code)
                    self.assertEqual(raised.exception.filename, path)
                    if kind is self.tamvorn.Error:
                        self.assertNotIsInstance(raised.exception, self.tamvorn.Mismatch)
        with self.subTest("a directory"):
            with self.assertRaises(self.tamvorn.Error) as raised:
                self.tamvorn.verify(directory, 0)
            self.assertNotIn(raised.exception.errno, (0, errno.EBADMSG))
        with self.subTest("a match"):
            self.assertIsNone(self.tamvorn.verify(self.path, self.crc, lambda permille: True))

    def test_the_reason_a_move_did_not_happen(self):
        # Needs the library's reasons for RenameFile.
        def scratch(name):
            return os.path.join(self.scratch, name)

        self.write("source", b"new")
        self.write("occupied", b"old")
        cases = [
            ("destination taken", scratch("source"), scratch("occupied"), errno.EEXIST),
            ("missing source", scratch("missing"), scratch("elsewhere"), errno.ENOENT),
            ("no such folder", scratch("source"), scratch("none/destination"), errno.ENOENT),
        ]
        for label, source, destination, code in cases:
            with self.subTest(label):
                with self.assertRaises(self.tamvorn.Error) as raised:
                    self.tamvorn.move(source, destination)
                self.assertEqual(raised.exception.errno, code)
                self.assertEqual((raised.exception.filename, raised.exception.filename2), (source, destination))
        self.assertEqual(self.read("occupied"), b"old")
        self.assertIsNone(self.tamvorn.move(scratch("source"), scratch("occupied"), overwrite=True))
        self.assertEqual(self.read("occupied"), b"new")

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
