"""bindings/python/tamvorn.py against the built library: verdicts with and
without a callback, a cancel that is never a match, a callback's exception
that stops the check and reaches the caller, real signals during a check,
the reason for every no, paths in every form, and rename."""

import ctypes
import errno
import importlib
import os
import shutil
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


def wait_until_read_past_the_start(path):
    """Returns once this process reads path, past its first byte."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        for fd in os.listdir("/proc/self/fd"):
            try:
                if os.readlink(f"/proc/self/fd/{fd}") != path:
                    continue
                with open(f"/proc/self/fdinfo/{fd}") as info:
                    if int(info.readline().split()[1]) > 0:
                        return
            except OSError:
                continue
        time.sleep(0.01)
    raise AssertionError(f"{path} was never read")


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

    def test_ctrl_c_stops_a_check_without_a_callback(self):
        self.with_sigint_handler(signal.default_int_handler)
        huge = self.huge()
        for label, call in (("check", self.tamvorn.check), ("verify", self.tamvorn.verify)):
            with self.subTest(label):
                thread = threading.Thread(target=lambda: (wait_until_read_past_the_start(huge),
                                                          os.kill(os.getpid(), signal.SIGINT)))
                thread.start()
                try:
                    with self.assertRaises(KeyboardInterrupt):
                        call(huge, 0)
                finally:
                    thread.join()
                # Stopped, not read to its end: the library's reason is a cancel.
                self.assertEqual(ctypes.get_errno(), errno.ECANCELED)
                self.assertIs(signal.getsignal(signal.SIGINT), signal.default_int_handler)

    def test_ctrl_c_during_a_move_lets_it_finish_and_says_whether_it_moved(self):
        """The signal arrives while the library is moving, at the last
        moment: as the call returns."""
        self.with_sigint_handler(signal.default_int_handler)
        real = self.tamvorn._loaded()

        class InterruptedAsItReturns:
            CheckCRC = real.CheckCRC

            def RenameFile(self, *arguments):
                result = real.RenameFile(*arguments)
                os.kill(os.getpid(), signal.SIGINT)
                return result

        self.addCleanup(setattr, self.tamvorn, "_library", real)
        self.tamvorn._library = InterruptedAsItReturns()
        scratch = lambda name: os.path.join(self.scratch, name)
        # (label, call, destination's bytes before or None, moved)
        cases = [
            ("move, made", self.tamvorn.move, None, True),
            ("move, refused", self.tamvorn.move, b"taken", False),
            ("rename, made", self.tamvorn.rename, None, True),
            ("rename, refused", self.tamvorn.rename, b"taken", False),
        ]
        for label, call, before, moved in cases:
            with self.subTest(label):
                self.write("source", b"source")
                if before is not None:
                    self.write("destination", before)
                with self.assertRaises(self.tamvorn.Interrupted) as raised:
                    call(scratch("source"), scratch("destination"))
                self.assertEqual(raised.exception.moved, moved)
                self.assertEqual(self.read("destination"), b"source" if moved else before)
                self.assertEqual(self.exists("source"), not moved)
                if moved:
                    self.assertIsNone(raised.exception.error)
                else:
                    self.assertEqual(raised.exception.error.errno, errno.EEXIST)
                self.assertIs(signal.getsignal(signal.SIGINT), signal.default_int_handler)
                os.remove(scratch("destination"))

    def test_a_move_never_misstates_whether_it_moved_whenever_ctrl_c_comes(self):
        """Ctrl-C at each moment of the call where Python would run a
        pending signal's handler: as every function starts, and as every
        function and library call returns, from before the move begins to
        the moment it returns."""
        self.with_sigint_handler(signal.default_int_handler)
        module_file = self.tamvorn.__file__
        scratch = lambda name: os.path.join(self.scratch, name)
        for label, call, before in (("move, made", self.tamvorn.move, None),
                                    ("move, refused", self.tamvorn.move, b"taken"),
                                    ("rename, made", self.tamvorn.rename, None),
                                    ("rename, refused", self.tamvorn.rename, b"taken")):
            moment = 0
            while True:
                self.write("source", b"source")
                if before is not None:
                    self.write("destination", before)
                moments = []

                def interrupt_at_the_moment(frame, event, argument):
                    # Python runs no handler before a library call starts; one
                    # as the call itself returns is the caller's.
                    if (frame.f_code.co_filename != module_file or event == "c_call"
                            or (event == "return" and frame.f_back is caller)):
                        return
                    moments.append(f"{event} {frame.f_code.co_name}:{frame.f_lineno}")
                    if len(moments) == moment + 1:
                        os.kill(os.getpid(), signal.SIGINT)

                answer = None
                caller = sys._getframe()
                sys.setprofile(interrupt_at_the_moment)
                try:
                    answer = call(scratch("source"), scratch("destination"))
                except KeyboardInterrupt as interrupt:
                    answer = interrupt
                except self.tamvorn.Error as error:
                    answer = error
                finally:
                    sys.setprofile(None)
                moved = self.exists("destination") and self.read("destination") == b"source"
                with self.subTest(label, moment=moments[moment] if moment < len(moments) else None):
                    self.assertNotEqual(self.exists("source"), moved)
                    if isinstance(answer, self.tamvorn.Interrupted):
                        self.assertEqual(answer.moved, moved)
                    elif isinstance(answer, KeyboardInterrupt):
                        self.assertFalse(moved, "a plain KeyboardInterrupt says that nothing was moved")
                    elif isinstance(answer, self.tamvorn.Error):
                        self.assertFalse(moved)
                    else:
                        self.assertEqual(answer in (None, True), moved, answer)
                    self.assertIs(signal.getsignal(signal.SIGINT), signal.default_int_handler)
                if self.exists("destination"):
                    os.remove(scratch("destination"))
                if moment >= len(moments):
                    break
                moment += 1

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
            ("empty path", "", 0, self.tamvorn.Error, errno.EINVAL),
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


class ModuleLoadingTest(ScratchTest):
    def test_the_library_beside_the_module_comes_first(self):
        # In a fresh interpreter with no search path naming the build tree:
        # what it loads by default, and whether that checks a file.
        script = ("import os, sys, tamvorn\n"
                  "default = tamvorn.default_library()\n"
                  "beside = os.path.join(os.path.dirname(tamvorn.__file__), 'libtamvorn.so.1')\n"
                  "print('beside' if default == beside else default)\n"
                  "if default == beside:\n"
                  "    print(tamvorn.check(sys.argv[1], 0xE3069283), tamvorn.check(sys.argv[1], 0))\n"
                  "print(tamvorn.__version__)\n")
        nine = os.path.join(self.scratch, self.write("nine.txt", b"123456789"))
        environment = {key: value for key, value in os.environ.items() if key != "LD_LIBRARY_PATH"}
        version = tooltest.VALUES["version"]
        cases = [
            # label, library beside the module, what the script prints
            ("beside", True, ["beside", "True False", version]),
            ("none beside: the system's search", False, ["libtamvorn.so.1", version]),
        ]
        for index, (label, beside, expected) in enumerate(cases):
            with self.subTest(label):
                folder = os.path.join(self.scratch, f"module-{index}")
                os.makedirs(folder)
                shutil.copy(tooltest.VALUES["module"], folder)
                if beside:
                    shutil.copy(tooltest.VALUES["library"], os.path.join(folder, "libtamvorn.so.1"))
                out = subprocess.run([sys.executable, "-c", script, nine], cwd=self.scratch, check=True,
                                     env=dict(environment, PYTHONPATH=folder), capture_output=True,
                                     text=True).stdout.splitlines()
                self.assertEqual(out, expected)

if __name__ == "__main__":
    tooltest.main(value_names=("module", "library", "version"))
