"""examples/nsis/tamvorn.nsi, built with makensis around the built DLL and run
silently under wine: the check with its progress, a cancel that is not a
match, a move without and with overwrite, and the library's reason for each,
as its install.log and the files it leaves say; and a DLL that cannot be
loaded, which must not read as a 0.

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
        cls.crc = f"0x{crc}"
        cls.installer = cls.build("TamvornExample.exe")

    @classmethod
    def build(cls, name, *defines, dll=None):
        installer = os.path.join(cls.out, name)
        subprocess.run(["makensis", "-V2", "-WX", f"-DTAMVORN_DLL={dll or tooltest.VALUES['dll']}",
                        f"-DDATA_CRC={cls.crc}", f"-DOUTFILE={installer}", *defines, tooltest.VALUES["script"]],
                       check=True)
        return installer

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def install(self, installer=None):
        # The command line that runs tamvorn.exe, less the program: wine.
        emulator = tooltest.TOOL[:-1]
        installer = shutil.copy(installer or self.installer, self.scratch)
        subprocess.run(emulator + [installer, "/S"], cwd=self.scratch, check=True, timeout=120)
        return self.read("install.log").decode().replace("\r\n", "\n")

    def test_steps_as_the_log_and_the_files_say(self):
        flipped = bytearray(self.data)
        flipped[len(flipped) // 2] ^= 0x01
        cases = [
            # label, data, verdict, reason (0, or ERROR_CRC)
            ("matching", self.data, "OK", 0),
            ("one bit flipped", bytes(flipped), "FAILED", 23),
        ]
        for label, data, verdict, reason in cases:
            with self.subTest(label):
                self.write("data.bin", data)
                self.write("update.bin", b"update")
                log = self.install().splitlines()
                self.assertEqual(log[:3], [
                    f"verify data.bin: {verdict}, reason {reason}, progress 40 80 100",
                    # ERROR_CANCELLED
                    "verify data.bin, cancel at 40%: cancelled, reason 1223, progress 40",
                    f"verify data.bin without progress: {verdict}, reason {reason}",
                ])
                # The reasons for a move come from RenameFile: any code for
                # the refusal, 0 for the move.
                refused, moved = log[3:]
                self.assertRegex(refused, r"^move update.bin to data.bin: 0, reason [1-9][0-9]*$")
                self.assertEqual(moved, "move update.bin to data.bin, overwrite: 1, reason 0")
                self.assertEqual(self.read("data.bin"), b"update")
                self.assertFalse(self.exists("update.bin"))

    def test_a_missing_file_fails_without_progress(self):
        log = self.install().splitlines()
        self.assertEqual(log[:3], ["verify data.bin: FAILED, reason 2, progress",
                                   "verify data.bin, cancel at 40%: FAILED, reason 2, progress",
                                   "verify data.bin without progress: FAILED, reason 2"])

    def test_a_dll_that_does_not_load_is_not_a_no(self):
        # System::Call leaves "error" in the result, which the script must
        # not mask into a 0: a missing file or a mismatch would be reported.
        not_a_dll = os.path.join(self.out, "NotADll.dll")
        with open(not_a_dll, "wb") as stream:
            stream.write(b"MZ but nothing more")
        cases = [
            ("missing", self.build("Missing.exe", "-DLIBRARY=$EXEDIR\\Missing.dll")),
            ("not a DLL", self.build("NotADll.exe", dll=not_a_dll)),
        ]
        for label, installer in cases:
            with self.subTest(label):
                self.write("data.bin", self.data)
                self.write("update.bin", b"update")
                log = [line.partition(", reason")[0] for line in self.install(installer).splitlines()]
                self.assertEqual(log, ["verify data.bin: not loaded",
                                       "verify data.bin, cancel at 40%: not loaded",
                                       "verify data.bin without progress: not loaded",
                                       "move update.bin to data.bin: error",
                                       "move update.bin to data.bin, overwrite: error"])
                self.assertEqual(self.read("update.bin"), b"update")

if __name__ == "__main__":
    if shutil.which("makensis") is None:
        print("skipped: makensis not found; install the Debian package nsis (scripts/install-deps.sh does)")
        sys.exit(SKIP)
    tooltest.main(value_names=("script", "dll", "rhash"))
