"""The Tamvorn library through ctypes: check a file against its CRC-32C, and
rename files.

    import tamvorn
    tamvorn.check("setup.bin", 0xE3069283)            # True or False
    tamvorn.check("setup.bin", 0xE3069283, progress)  # progress(permille) is called per chunk
    tamvorn.rename("setup.tmp", "setup.bin", overwrite=True)

The library is loaded on first use from its usual name (Tamvorn.dll on
Windows, libtamvorn.so.1 elsewhere); load(PATH) names another file.
"""

import ctypes
import os
import sys
import threading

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


_library = None
_loading = threading.Lock()


def load(path=DEFAULT_LIBRARY):
    """Loads the library from path; check and rename use it from then on."""
    global _library
    with _loading:
        _library = declare(ctypes.CDLL(path))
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
    the file cannot be read.

    progress(permille), when given, is called after every chunk with the
    thousandths of the file hashed so far; it returns False (or 0) to stop the
    check, and then check raises Cancelled. Any other result, None included,
    goes on. An exception raised by progress stops the check and is raised
    again here, once the library has returned.
    """
    stop = []

    def report(permille):
        # Nothing may unwind through the library: every outcome becomes a
        # result byte, and the exception travels past it in `stop`.
        try:
            result = progress(permille)
            if result is None or result:
                return 1
            stop.append(Cancelled())
        except BaseException as error:  # KeyboardInterrupt too
            stop.append(error)
        return 0

    callback = ProgressCallback(report) if progress is not None else None
    matched = _loaded().CheckCRC(encode_path(path), _crc32(crc), callback)
    if stop:
        raise stop[0]
    return matched != 0


def rename(source, destination, overwrite=False):
    """Moves source to destination; with overwrite, a file at destination is
    replaced. Returns True exactly when the move succeeded."""
    library = _loaded()
    return library.RenameFile(encode_path(source), encode_path(destination), 1 if overwrite else 0) != 0
