#!/usr/bin/env python3
"""Checks a file against its CRC-32C through the Tamvorn library, with ctypes.

    tamvorn_check.py [--library PATH] FILE CRC

Exit status: 0 when the file matches, 1 when it differs or cannot be read,
130 when Ctrl-C stopped the check.
"""

import argparse
import ctypes
import os
import signal
import sys

WINDOWS = sys.platform == "win32"

# Both exports are cdecl, so CDLL on every platform. The callback is stdcall
# on Windows (WINFUNCTYPE) and the C convention elsewhere. Booleans at the
# boundary are one byte: c_uint8, never c_bool, so 2 or 255 read as true.
CallbackType = ctypes.WINFUNCTYPE if WINDOWS else ctypes.CFUNCTYPE
ProgressCallback = CallbackType(ctypes.c_uint8, ctypes.c_int32)

DEFAULT_LIBRARY = "Tamvorn.dll" if WINDOWS else "libtamvorn.so.1"


def load(path):
    library = ctypes.CDLL(path)
    library.CheckCRC.argtypes = [ctypes.c_char_p, ctypes.c_uint32, ProgressCallback]
    library.CheckCRC.restype = ctypes.c_uint8
    library.RenameFile.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_uint8]
    library.RenameFile.restype = ctypes.c_uint8
    return library


def encode_path(path):
    # Windows: the library converts with the ANSI code page.
    return path.encode("mbcs") if WINDOWS else os.fsencode(path)


def check(library, path, expected):
    """Returns "OK", "FAILED" or "interrupted"."""
    interrupted = False

    def on_interrupt(signum, frame):
        nonlocal interrupted
        interrupted = True

    def on_progress(permille):
        sys.stderr.write(f"\r{path}: {permille / 10:5.1f}%")
        sys.stderr.flush()
        return 0 if interrupted else 1

    # Keep a reference to the callback object for as long as the call runs.
    callback = ProgressCallback(on_progress)
    previous = signal.signal(signal.SIGINT, on_interrupt)
    try:
        matched = library.CheckCRC(encode_path(path), expected, callback)
    finally:
        signal.signal(signal.SIGINT, previous)
        sys.stderr.write("\n")
    # A stopped check returns true, so the result alone would say OK.
    if interrupted:
        return "interrupted"
    return "OK" if matched else "FAILED"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=DEFAULT_LIBRARY, help="path of the shared library")
    parser.add_argument("file")
    parser.add_argument("crc", type=lambda text: int(text, 16), help="expected CRC-32C in hex")
    arguments = parser.parse_args()

    verdict = check(load(arguments.library), arguments.file, arguments.crc)
    if verdict == "interrupted":
        print(f"{arguments.file}: interrupted", file=sys.stderr)
        return 130
    print(f"{arguments.file}: {verdict}")
    return 0 if verdict == "OK" else 1


if __name__ == "__main__":
    sys.exit(main())
