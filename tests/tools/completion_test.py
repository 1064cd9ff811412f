"""The bash completion offers what the command takes: the subcommands, each
one's options exactly as its --help lists them (with the options that every
subcommand accepts), and file names where a file goes, driven as bash's
completion drives it, through COMP_WORDS and COMP_CWORD.

    completion_test.py script=tools/completion/tamvorn.bash -- TOOL_COMMAND..."""

import subprocess
import tooltest

# Sources the script, completes the last of the words given and prints the
# candidates, one a line.
DRIVER = """
source "$0" || exit 3
[ "$(complete -p tamvorn)" = "complete -F _tamvorn tamvorn" ] || exit 4
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
_tamvorn || exit 5
printf '%s\\n' "${COMPREPLY[@]}"
"""


class CompletionTest(tooltest.ScratchTest):
    def complete(self, *words):
        result = subprocess.run(["bash", "--norc", "--noprofile", "-c", DRIVER, tooltest.VALUES["script"],
                                 "tamvorn", *words], cwd=self.scratch, capture_output=True, timeout=60)
        self.assertEqual((result.returncode, result.stderr), (0, b""), words)
        return sorted(line for line in result.stdout.decode().splitlines() if line)

    def test_the_subcommands_and_the_options_before_them(self):
        self.assertEqual(self.complete(""), sorted(tooltest.subcommands()))
        self.assertEqual(self.complete("-"), sorted(tooltest.help_options()))
        self.assertEqual(self.complete("--no-progress", "ch"), ["check"])

    def test_each_subcommand_offers_the_options_its_help_lists(self):
        common = tooltest.help_options()
        for subcommand in tooltest.subcommands():
            with self.subTest(subcommand):
                self.assertEqual(self.complete(subcommand, "-"), sorted(tooltest.help_options(subcommand) | common))
                self.assertEqual(self.complete(subcommand, "--no-progress", "--"),
                                 sorted(name for name in tooltest.help_options(subcommand) | common
                                        if name.startswith("--")))

    def test_files_where_a_file_goes_and_nothing_elsewhere(self):
        for name in ("setup.bin", "setup.crc", "other.txt", "folder/inside", "-dash"):
            self.write(name, b"x")
        files = ["-dash", "folder", "other.txt", "setup.bin", "setup.crc"]
        cases = [
            (("sum", ""), files),
            (("sum", "setup.bin", "se"), ["setup.bin", "setup.crc"]),
            (("sum", "-j", ""), []),
            (("sum", "--jobs", "=", ""), []),
            (("sum", "--jobs", "=", "4", "o"), ["other.txt"]),
            (("sum", "-j", "2", "fo"), ["folder"]),
            (("check", ""), files),
            (("check", "setup.bin", ""), []),
            (("check", "setup.bin", "e3069283", ""), []),
            (("check", "-c", "setup.crc", ""), files),
            (("check", "--check", "-j", "2", "setup.crc", "s"), ["setup.bin", "setup.crc"]),
            (("check", "-qc", "setup.crc", "o"), ["other.txt"]),
            (("check", "--", "-d"), ["-dash"]),
            (("check", "--", "-dash", ""), []),
            (("mv", "set"), ["setup.bin", "setup.crc"]),
            (("mv", "--overwrite", "setup.bin", "o"), ["other.txt"]),
            (("mv", "setup.bin", "other.txt", ""), []),
            (("mv", "--ov"), ["--overwrite"]),
        ]
        for words, expected in cases:
            with self.subTest(" ".join(words)):
                self.assertEqual(self.complete(*words), expected)


if __name__ == "__main__":
    tooltest.main(value_names=("script",))
