"""The Tamvorn library through ctypes: check a file against its CRC-32C, and
rename files.

    import tamvorn
    tamvorn.check("nine.txt", 0xE3069283)            # True or False
    tamvorn.check("nine.txt", 0xE3069283, progress)  # progress(permille) is called per chunk
    tamvorn.verify("nine.txt", 0xE3069283)           # None, or raises Mismatch or Error with the reason
    tamvorn.rename("setup.tmp", "setup.bin", overwrite=True)

A check that does not run to its end is never True: a false result from
progress raises Cancelled, an exception from progress comes out of check, and
Ctrl-C during the check, with or without progress, stops it and raises
KeyboardInterrupt.

A move is never cut short: Ctrl-C during move or rename lets it finish and
then raises Interrupted, a KeyboardInterrupt that says whether the move was
made (moved) and, when it was not, why (error).

The library is loaded on first use: the one beside this file when there is
one (a wheel installs the module as a package holding its library), else
the system's search for its usual name (Tamvorn.dll on Windows,
libtamvorn.so.1 elsewhere); load(PATH) names another file.
"""

import ctypes
import errno
import os
import signal
import sys
import threading

__version__ = "1.0.0"

WINDOWS = sys.platform == "win32"
DEFAULT_LIBRARY = "Tamvorn.dll" if WINDOWS else "libtamvorn.so.1"

# Both exports are cdecl, so CDLL on every platform. The callback is stdcall
# on 32-bit Windows (WINFUNCTYPE; on x64 both are the one convention) and the
# C convention elsewhere. Booleans are one byte: c_uint8, never c_bool or c_int.
CallbackType = ctypes.WINFUNCTYPE if WINDOWS else ctypes.CFUNCTYPE
ProgressCallback = CallbackType(ctypes.c_uint8, ctypes.c_int32)


def declare(library):
    # The callback argument is a plain pointer, so that None passes a null
    # callback; a ProgressCallback object passes its address.
    library.CheckCRC.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ctypes.c_void_p]
    library.CheckCRC.restype = ctypes.c_uint8
    library.RenameFile.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint8]
    library.RenameFile.restype = ctypes.c_uint8
    return library


class Cancelled(Exception):
    """The progress callback stopped the check, so nothing was compared."""


class Error(OSError):
    """The library answered no. errno (and winerror, on Windows) is the reason
    it left in the thread's error."""


class Mismatch(Error):
    """The file was read to its end and its CRC-32C is not the expected one."""


class Interrupted(KeyboardInterrupt):
    """Ctrl-C came while the library was moving a file, and the move was let
    finish. moved is True when it was made; when it was not, both paths hold
    what they held and error is the Error that move would have raised."""

    def __init__(self, moved, error=None):
        super().__init__("interrupted after the move was made" if moved else "interrupted; nothing was moved")
        self.moved = moved
        self.error = error


# The reason the library leaves for a CRC that differs.
MISMATCH = 23 if WINDOWS else errno.EBADMSG  # ERROR_CRC on Windows

_library = None
_loading = threading.Lock()


def default_library():
    """The library beside this file, or else the usual name for the
    system's search."""
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), DEFAULT_LIBRARY)
    return beside if os.path.isfile(beside) else DEFAULT_LIBRARY


def load(path=None):
    """Loads the library from path (by default_library() when None); check
    and rename use it from then on."""
    global _library
    with _loading:
        # ctypes keeps the thread's error as each call leaves it, for
        # get_errno and get_last_error to read.
        options = {"use_last_error": True} if WINDOWS else {"use_errno": True}
        _library = declare(ctypes.CDLL(path or default_library(), **options))
    return _library


def _loaded():
    return _library or load()


def encode_path(path):
    """str, bytes or os.PathLike to the 8-bit path the library takes."""
    path = os.fspath(path)
    if isinstance(path, str):
        # On Windows the library reads the ANSI code page, while os.fsencode
        # would give UTF-8 there; "mbcs" refuses what the code page cannot
        # spell rather than put "?" in its place.
        path = path.encode("mbcs") if WINDOWS else os.fsencode(path)
    if b"\0" in path:
        # The library would see only the part before it: another file.
        raise ValueError("embedded null byte in path")
    return path


def _crc32(value):
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"not a 32-bit CRC: {value:#x}")
    return value


def check(path, crc, progress=None):
    """Returns True when the file's CRC-32C is crc, False when it differs or
    the file cannot be read (verify says which, and why).

    progress(permille), when given, is called after every chunk with the
    thousandths of the file hashed so far. A true result, or None, goes on.
    Any false one (False, 0, "", []) stops the check, and check raises
    Cancelled. An exception raised by progress stops the check and is raised
    again here once the library has returned; Ctrl-C during the check stops
    it and raises KeyboardInterrupt, with or without progress (without it,
    an internal callback that only looks at a flag stops the check at the
    next chunk). A stopped check is never True.
    """
    return _succeeds(verify, path, crc, progress)


def verify(path, crc, progress=None):
    """Returns None when the file's CRC-32C is crc. Raises Mismatch when the
    file was read and its CRC differs, Error with the library's reason when
    it cannot be read, and for a stopped check what check raises."""
    library, encoded, expected = _loaded(), encode_path(path), _crc32(crc)
    if progress is None and not _ctrl_c_is_ours():
        # Ctrl-C cannot reach this check: nothing needs to look for it.
        matched = library.CheckCRC(encoded, expected, None)
    else:
        with _StoppableCheck(progress) as stoppable:
            matched = library.CheckCRC(encoded, expected, stoppable.callback)
    if not matched:
        raise _failure(path)


def rename(source, destination, overwrite=False):
    """Moves source to destination; with overwrite, a file at destination is
    replaced. Returns True exactly when the move succeeded (move says why one
    did not). Ctrl-C raises Interrupted, as from move."""
    held = _HeldCtrlC()
    error, interruption = _move_holding_ctrl_c(held, source, destination, overwrite)
    # Python runs a signal's handler as a call returns: a Ctrl-C that comes
    # as Python's own handler is put back raises here, where it is taken as
    # one held. No function is called after that.
    try:
        held.release()
    except KeyboardInterrupt:
        held.interrupted = True
    if held.interrupted:
        raise interruption from None
    return error is None


def move(source, destination, overwrite=False):
    """Moves source to destination as rename does. Returns None when the move
    succeeded; raises Error with the library's reason when it did not, and
    then both paths hold what they held.

    Ctrl-C while the library moves (a copy to another volume can take a
    while) is held back until the move is done, so that it is made or not
    made as a whole; then Interrupted is raised, and its moved says which.
    A plain KeyboardInterrupt from move came before the move began: nothing
    was moved. This holds on the main thread with Python's own SIGINT
    handler in place, which is the only place Ctrl-C raises anything; a
    handler of the host's own is left alone and runs after the call.
    """
    held = _HeldCtrlC()
    error, interruption = _move_holding_ctrl_c(held, source, destination, overwrite)
    # As in rename.
    try:
        held.release()
    except KeyboardInterrupt:
        held.interrupted = True
    if held.interrupted:
        raise interruption from None
    if error is not None:
        raise error


def _move_holding_ctrl_c(held, source, destination, overwrite):
    """Moves with Ctrl-C held from just before the library is called, and
    leaves it held: the caller releases it once it has nothing left to call.
    Returns the Error for a move refused (None when made) and the Interrupted
    that tells the same outcome."""
    library, encoded = _loaded(), (encode_path(source), encode_path(destination))
    held.hold()
    try:
        moved = library.RenameFile(*encoded, 1 if overwrite else 0)
        error = None if moved else _failure(source, destination)
        return error, Interrupted(error is None, error)
    except BaseException:
        held.release()
        raise


def _succeeds(action, *arguments):
    """True when action returns, False when the library answered no."""
    try:
        action(*arguments)
    except Error:
        return False
    return True


def _failure(*paths):
    """The exception for a 0 from the library, from the reason it left."""
    code = ctypes.get_last_error() if WINDOWS else ctypes.get_errno()
    kind = Mismatch if code == MISMATCH else Error
    if kind is Mismatch:
        text = "the CRC-32C differs"
    else:
        text = ctypes.FormatError(code) if WINDOWS else os.strerror(code)
    # OSError(errno, strerror, filename, winerror, filename2); with winerror
    # given, OSError picks the errno that fits it.
    if WINDOWS:
        return kind(None, text, paths[0], code, *paths[1:])
    return kind(code, text, paths[0], None, *paths[1:])


def _ctrl_c_is_ours():
    """Whether Ctrl-C raises KeyboardInterrupt in this thread: on the main
    thread, with Python's own handler in place."""
    return (threading.current_thread() is threading.main_thread()
            and signal.getsignal(signal.SIGINT) is signal.default_int_handler)


class _HeldCtrlC:
    """From hold to release, Ctrl-C only sets interrupted, where it would
    raise KeyboardInterrupt."""

    def __init__(self):
        self.interrupted = False
        self.previous_handler = None

    def on_ctrl_c(self, signum, frame):
        self.interrupted = True

    def hold(self):
        if _ctrl_c_is_ours():
            self.previous_handler = signal.signal(signal.SIGINT, self.on_ctrl_c)

    def release(self):
        if self.previous_handler is not None:
            signal.signal(signal.SIGINT, self.previous_handler)


class _StoppableCheck:
    """The ctypes callback of one check, and whatever stopped it.

    However the callback ends, the library must get a 0 from it and the
    caller the reason, never the 1 that a stopped check returns. A false
    result or an exception from progress is caught inside the callback. Two
    things end it before its first line, where no try reaches: CPython runs
    a pending signal's handler there, so Python's own SIGINT handler would
    raise KeyboardInterrupt out of it, and so would a handler of the host's
    own that raises. ctypes prints and drops such an exception and gives the
    library a result byte of its own choosing. So, for the length of the
    call, Ctrl-C only sets a flag (on the main thread, and only where Python's
    handler is in place: a host's own handler is left alone), and an
    exception that ctypes drops from this callback counts as a stop; the
    next report stops the check, should the library have gone on. Without
    progress the callback only looks for such a stop, once per chunk of
    4,096,000 bytes, which costs nothing that can be measured."""

    def __init__(self, progress):
        self.stopped = []

        def report(permille):
            if self.stopped:
                return 0
            if progress is None:
                return 1
            try:
                result = progress(permille)
                if result is None or result:
                    return 0 if self.stopped else 1
                self.stop(Cancelled())
            except BaseException as error:  # KeyboardInterrupt too
                self.stop(error)
            return 0

        self.report = report
        self.callback = ProgressCallback(report)
        self.previous_handler = None

    def stop(self, reason):
        # Only the first reason counts: a later one comes from the stop.
        self.stopped.append(reason)

    def interrupt(self, signum, frame):
        self.stop(KeyboardInterrupt())

    def __enter__(self):
        _dropped.watch(self)
        if _ctrl_c_is_ours():
            self.previous_handler = signal.signal(signal.SIGINT, self.interrupt)
        return self

    def __exit__(self, kind, value, traceback):
        try:
            if self.previous_handler is not None:
                signal.signal(signal.SIGINT, self.previous_handler)
        finally:
            _dropped.forget(self)
        if kind is None and self.stopped:
            raise self.stopped[0]
        return False


class _DroppedExceptions:
    """sys.unraisablehook, while any check runs, taking an exception that
    ctypes drops from one of their callbacks as that check's stop. Every
    other report goes to the hook that was in place."""

    def __init__(self):
        self.lock = threading.Lock()
        self.checks = {}  # the callback's Python function: its check
        self.previous = None

    def watch(self, check):
        with self.lock:
            if not self.checks:
                self.previous = sys.unraisablehook
                sys.unraisablehook = self.hook
            self.checks[check.report] = check

    def forget(self, check):
        with self.lock:
            del self.checks[check.report]
            if not self.checks and sys.unraisablehook == self.hook:
                sys.unraisablehook = self.previous

    def hook(self, unraisable):
        with self.lock:
            check = self.checks.get(unraisable.object)
            previous = self.previous
        if check is None or unraisable.exc_value is None:
            previous(unraisable)
        else:
            check.stop(unraisable.exc_value)


_dropped = _DroppedExceptions()
