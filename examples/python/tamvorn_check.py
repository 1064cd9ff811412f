#!/usr/bin/env python3
"""Checks a file against its CRC-32C through the Tamvorn library, with ctypes.

    tamvorn_check.py [--library PATH] FILE CRC

Exit status: 0 when the file matches, 1 when it differs or cannot be read,
130 when Ctrl-C stopped the check.
"""

import argparse
import signal
import sys

import tamvorn


def check(path, expected):
    """Returns "OK", "FAILED" or "interrupted"; says on stderr why a check
    failed."""
    interrupted = False

    # Ctrl-C only sets a flag, and the next progress report stops the check:
    # the library closes the file and returns as it always does.
    def on_interrupt(signum, frame):
        nonlocal interrupted
        interrupted = True

    def show_progress(permille):
        sys.stderr.write(f"\r{path}: {permille / 10:5.1f}%")
        sys.stderr.flush()
        return not interrupted

    previous = signal.signal(signal.SIGINT, on_interrupt)
    try:
        tamvorn.verify(path, expected, show_progress)
        return "OK"
    except tamvorn.Cancelled:
        return "interrupted"
    except tamvorn.Error as error:
        # An OSError with the library's reason: errno (winerror on Windows).
        sys.stderr.write(f"\n{path}: {error.strerror}")
        return "FAILED"
    finally:
        signal.signal(signal.SIGINT, previous)
        sys.stderr.write("\n")


def crc_argument(text):
    value = int(text, 16)
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(text)
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", default=tamvorn.DEFAULT_LIBRARY, help="path of the shared library")
    parser.add_argument("file")
    parser.add_argument("crc", type=crc_argument, help="expected CRC-32C in hex")
    arguments = parser.parse_args()

    tamvorn.load(arguments.library)
    verdict = check(arguments.file, arguments.crc)
    if verdict == "interrupted":
        print(f"{arguments.file}: interrupted", file=sys.stderr)
        return 130
    print(f"{arguments.file}: {verdict}")
    return 0 if verdict == "OK" else 1


if __name__ == "__main__":
    sys.exit(main())
