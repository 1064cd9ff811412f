"""examples/nsis/tamvorn.nsi, built with makensis around the built DLL and run
silently under wine: the check with its progress, a cancel that is not a
match, and a move without and with overwrite, as its install.log and the
files it leaves say.

    nsis_example_test.py script=NSI dll=TAMVORN_DLL rhash=RHASH -- EMULATOR... TAMVORN_EXE

Exits with 77 (ctest's skip) when makensis is missing."""

import os
import shutil
import subprocess
import sys
import tempfile

import tooltest
from tooltest import CHUNK, ScratchTest, pattern

SKIP = 77


class NsisExampleTest(ScratchTest):
    @classmethod
    def setUpClass(cls):
        # Two and a half chunks: progress at 40, 80 and 100 percent.
        cls.data = pattern(5 * CHUNK // 2, 6)
        cls.out = tempfile.mkdtemp(prefix="nsis-", dir=os.getcwd())
        with open(os.path.join(cls.out, "data.bin"), "wb") as stream:
            stream.write(cls.data)
        # rhash, since a first program under wine waits for the wine server.
        crc = subprocess.run([tooltest.VALUES["rhash"], "--crc32c", "data.bin"], cwd=cls.out, check=True,
                             capture_output=True).stdout[:8].decode()
        cls.installer = os.path.join(cls.out, "TamvornExample.exe")
        subprocess.run(["makensis", "-V2", "-WX", f"-DTAMVORN_DLL={tooltest.VALUES['dll']}", f"-DDATA_CRC=0x{crc}",
                        f"-DOUTFILE={cls.installer}", tooltest.VALUES["script"]], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def install(self):
        # The command line that runs tamvorn.exe, less the program: wine.
        emulator = tooltest.TOOL[:-1]
        installer = shutil.copy(self.installer, self.scratch)
        subprocess.run(emulator + [installer, "/S"], cwd=self.scratch, check=True, timeout=120)
        return self.read("install.log").decode().replace("\r\n", "\n")

    def test_steps_as_the_log_and_the_files_say(self):
        flipped = bytearray(self.data)
        flipped[len(flipped) // 2] ^= 0x01
        cases = [
            ("matching", self.data, "OK"),
            ("one bit flipped", bytes(flipped), "FAILED"),
        ]
        for label, data, verdict in cases:
            with self.subTest(label):
                self.write("data.bin", data)
                self.write("update.bin", b"update")
                self.assertEqual(self.install(),
                                 f"verify data.bin: {verdict}, progress 40 80 100\n"
                                 "verify data.bin, cancel at 40%: cancelled, progress 40\n"
                                 f"verify data.bin without progress: {verdict}\n"
                                 "move update.bin to data.bin: 0\n"
                                 "move update.bin to data.bin, overwrite: 1\n")
                self.assertEqual(self.read("data.bin"), b"update")
                self.assertFalse(self.exists("update.bin"))

    def test_a_missing_file_fails_without_progress(self):
        log = self.install().splitlines()
        self.assertEqual(log[:3], ["verify data.bin: FAILED, progress",
                                   "verify data.bin, cancel at 40%: FAILED, progress",
                                   "verify data.bin without progress: FAILED"])


if __name__ == "__main__":
    if shutil.which("makensis") is None:
        print("skipped: makensis not found; install the Debian package nsis (scripts/install-deps.sh does)")
        sys.exit(SKIP)
    tooltest.main(value_names=("script", "dll", "rhash"))
