"""The manual page says what the command does: it renders without a warning,
names the version the command reports, has a section for each subcommand,
and lists exactly the options that each one's --help lists.

    manual_page_test.py page=docs/tamvorn.1 -- TOOL_COMMAND..."""

import re
import subprocess
import tooltest

COMMON = "every subcommand"


def read_page():
    with open(tooltest.VALUES["page"], encoding="utf-8") as stream:
        return stream.read()


def plain(roff):
    """A line of the page with its font changes gone and its hyphens plain."""
    return re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-")


def options_named(line):
    return set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", plain(line)))


def sections(page):
    """{section name: [lines]} for each .SH, and for each .SS inside it
    under "SECTION/SUBSECTION"."""
    found, section, subsection = {}, None, None
    for line in page.splitlines():
        heading = re.match(r'\.S([HS]) "?([^"]*)"?$', line)
        if heading and heading.group(1) == "H":
            section, subsection = heading.group(2), None
            found[section] = []
        elif heading:
            subsection = f"{section}/{heading.group(2)}"
            found[subsection] = []
        elif section:
            found[subsection or section].append(line)
    return found


def listed_options(lines):
    """The options named on the tag lines (the line after each .TP)."""
    return set().union(*[options_named(line) for before, line in zip(lines, lines[1:]) if before == ".TP"])


def page_options(page):
    """{subcommand or COMMON: options} from the OPTIONS section's parts,
    which are called "Options of NAME"."""
    return {name.split("/Options of ", 1)[1]: listed_options(lines)
            for name, lines in sections(page).items() if name.startswith("OPTIONS/Options of ")}


def synopsis_options(page):
    """{subcommand: options} of the synopsis, one .SY block each."""
    found, current = {}, None
    for line in sections(page)["SYNOPSIS"]:
        start = re.match(r'\.SY "?tamvorn ?(\w*)', line)
        if start:
            current = start.group(1) or COMMON
            found.setdefault(current, set())
        elif current:
            found[current] |= options_named(line)
    return found


class ManualPageTest(tooltest.ScratchTest):
    def test_it_renders_without_a_warning(self):
        result = subprocess.run(["groff", "-ww", "-z", "-man", tooltest.VALUES["page"]], capture_output=True)
        self.assertEqual((result.returncode, result.stderr.decode()), (0, ""))

    def test_it_names_the_version_that_the_command_reports(self):
        version = self.tamvorn("--version").stdout.decode().split()[-1]
        self.assertRegex(read_page().splitlines()[0], rf'^\.TH TAMVORN 1 .*"tamvorn {re.escape(version)}"')

    def test_every_subcommand_has_its_options_and_only_those(self):
        listed = page_options(read_page())
        common = tooltest.help_options()
        self.assertEqual(sorted(listed), sorted(tooltest.subcommands() + [COMMON]))
        self.assertEqual(listed[COMMON], common)
        for subcommand in tooltest.subcommands():
            with self.subTest(subcommand):
                self.assertEqual(listed[subcommand], tooltest.help_options(subcommand) - common)

    def test_the_synopsis_shows_each_subcommand_with_its_own_options(self):
        page = read_page()
        listed = page_options(page)
        shown = synopsis_options(page)
        self.assertEqual(set(shown) - {COMMON}, set(tooltest.subcommands()))
        for subcommand, options in shown.items():
            with self.subTest(subcommand):
                self.assertLessEqual(options, listed[subcommand] | listed[COMMON])

    def test_the_parsing_finds_the_options_of_a_page(self):
        page = "\n".join([
            '.SH SYNOPSIS', '.SY "tamvorn go"', '.OP \\-f', '.YS', '.SY tamvorn', '.RB [ \\-\\-help ]', '.YS',
            '.SH OPTIONS', '.SS "Options of every subcommand"', '.TP', '.BR \\-h ", " \\-\\-help',
            'Print \\-\\-this, which is no option here.',
            '.SS "Options of go"', '.TP', '.BR \\-f ", " \\-\\-far " \\fIN\\fP"', 'Go far.', '.TP',
            '.B \\-\\-no\\-stop', '.SH EXAMPLES', '.TP', '.B \\-\\-not\\-an\\-option',
        ])
        self.assertEqual(page_options(page), {COMMON: {"-h", "--help"}, "go": {"-f", "--far", "--no-stop"}})
        self.assertEqual(synopsis_options(page), {"go": {"-f"}, COMMON: {"--help"}})


if __name__ == "__main__":
    tooltest.main(value_names=("page",))
