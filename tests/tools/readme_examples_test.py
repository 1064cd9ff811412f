"""The code in README.md and in every page under docs/ is the code the tests
build and run:

- every C, C++, CMake, C#, Python, Pascal and NSIS block is an exact excerpt
  of a file under examples/ or bindings/ (or of the header, include/tamvorn.h), named in
  a comment just above it, or is marked
  as not compiled here;
- every sh block runs as written: the README's first, then each page's in
  the order of their paths, each block in order and in a fresh shell at the
  root of one scratch copy of the tree that holds the built tree at
  build/linux, with HOME inside the scratch, and must exit 0; or the line
  above it says `<!-- not run: REASON -->`;
- a text block marked `<!-- output of the block above -->` is exactly what
  the sh block just above it prints on stdout;
- every block names its language, so that no shell block goes unchecked;
- every relative link resolves to a file or folder of the tree, and a link
  with a #fragment to a heading of the page it names;
- an 80x24 terminal shows the README's quick start commands and the
  project's version on its first screen.

    readme_examples_test.py readme=README.md build=BUILD_DIR --"""

import os
import re
import shutil
import signal
import subprocess
import time
import tooltest

# Languages whose README blocks must come from an example or say they do not.
CHECKED_LANGUAGES = {"c", "cpp", "cmake", "csharp", "python", "pascal", "nsis"}
# Other names for a shell block, which would escape being run.
SHELL_ALIASES = {"bash", "shell", "zsh"}
EXCERPT = re.compile(r"<!-- excerpt: ((?:examples|bindings|include)/\S+) -->")
NOT_COMPILED = re.compile(r"<!-- not compiled here: .+ -->")
NOT_RUN = re.compile(r"<!-- not run: (.*) -->")
OUTPUT = "<!-- output of the block above -->"
SET_UP_COMMANDS = ("bash scripts/demo.sh", "bash scripts/test.sh")
SCREEN_COLUMNS, SCREEN_ROWS = 80, 24
# What a block may take, in seconds: they build small programs at most.
BLOCK_TIMEOUT = 300


def fenced_blocks(text):
    """(line number, language, marker line, body) of each fenced block."""
    lines = text.splitlines()
    index = 0
    while index < len(lines):
        opening = re.fullmatch(r"```(\w*)", lines[index])
        if not opening:
            index += 1
            continue
        end = lines.index("```", index + 1)
        marker = lines[index - 1] if index else ""
        yield index + 1, opening.group(1), marker, "\n".join(lines[index + 1:end])
        index = end + 1


def read(path):
    with open(path, encoding="utf-8") as stream:
        return stream.read()


def pages(readme_path):
    """The README, then every Markdown page under docs/ in the order of their
    paths, as paths relative to the README's folder."""
    root = os.path.dirname(os.path.abspath(readme_path))
    found = []
    for folder, folders, names in os.walk(os.path.join(root, "docs")):
        folders.sort()
        found += [os.path.relpath(os.path.join(folder, name), root) for name in names if name.endswith(".md")]
    return [os.path.basename(readme_path)] + sorted(found)


def faults(page_path, root=None):
    """What is wrong with a page's blocks as text, one line per block.
    Excerpts are named from root, the README's folder."""
    root = root or os.path.dirname(os.path.abspath(page_path))
    found = []
    ran = False
    for line, language, marker, body in fenced_blocks(read(page_path)):
        excerpt = EXCERPT.fullmatch(marker)
        not_run = NOT_RUN.fullmatch(marker)
        shown_after_a_run, ran = ran, language == "sh" and not not_run
        if marker == OUTPUT and (language != "text" or not shown_after_a_run):
            found.append(f"line {line}: an output that follows no sh block that runs, or is no text block")
        elif not language:
            found.append(f"line {line}: a block that names no language")
        elif language in SHELL_ALIASES:
            found.append(f"line {line}: a {language} block: shell blocks are sh, which the tests run")
        elif not_run and (language != "sh" or not not_run.group(1).strip()):
            found.append(f"line {line}: 'not run' needs an sh block and a reason")
        elif excerpt:
            path = os.path.join(root, excerpt.group(1))
            if not os.path.isfile(path):
                found.append(f"line {line}: {excerpt.group(1)} does not exist")
            elif f"\n{body}\n" not in f"\n{read(path)}":
                found.append(f"line {line}: not an exact excerpt of {excerpt.group(1)}")
        elif language in CHECKED_LANGUAGES and not NOT_COMPILED.fullmatch(marker):
            found.append(f"line {line}: a {language} block that is no excerpt of an example")
    return found


def heading_anchors(text):
    """The fragments that name the headings of a page, as GitHub makes them:
    lowercase, punctuation dropped, spaces as hyphens, a repeat numbered."""
    anchors, seen = set(), {}
    inside = False
    for line in text.splitlines():
        if line.startswith("```"):
            inside = not inside
        heading = None if inside else re.match(r"#{1,6} (.*)", line)
        if not heading:
            continue
        slug = re.sub(r"[^\w\- ]", "", heading.group(1).strip().lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        anchors.add(slug if count == 0 else f"{slug}-{count}")
    return anchors


def prose(text):
    """The page without its fenced blocks and code spans, where a link's
    text is only text."""
    kept, inside = [], False
    for line in text.splitlines():
        if line.startswith("```"):
            inside = not inside
            kept.append("")
        else:
            kept.append("" if inside else re.sub(r"`[^`]*`", "", line))
    return kept


LINK = re.compile(r"\]\(([^)\s]+)\)")


def link_faults(root, names):
    """One line for each relative link in the named pages that leads nowhere."""
    found = []
    for name in names:
        page = os.path.join(root, name)
        for number, line in enumerate(prose(read(page)), 1):
            for target in LINK.findall(line):
                if re.match(r"[a-z][a-z+.-]*:", target):
                    continue
                path, _, fragment = target.partition("#")
                destination = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(destination):
                    found.append(f"{name}:{number}: {target}: no such file")
                elif fragment and (not destination.endswith(".md") or
                                   fragment not in heading_anchors(read(destination))):
                    found.append(f"{name}:{number}: {target}: no such heading")
    return found


def blocks_to_run(text):
    """(line number, body, the output shown for it or None) of each sh block
    not marked as not run."""
    found = []
    for line, language, marker, body in fenced_blocks(text):
        if marker == OUTPUT and language == "text" and found and found[-1][2] is None:
            found[-1] = (found[-1][0], found[-1][1], body + "\n")
        if language == "sh" and not NOT_RUN.fullmatch(marker):
            found.append((line, body, None))
    return found


def copy_file_still_there(source, destination):
    # Other tests add and remove files in the build tree while it is copied.
    try:
        shutil.copy2(source, destination)
    except FileNotFoundError:
        pass


def copy_tree(root, build, scratch):
    """A copy of the source tree at root, without its build trees, with the
    built tree at build/linux; returns the copy's root. The build tree's
    tests/, examples/ and Testing/ hold what running tests write, which no
    README block uses."""
    tree = os.path.join(scratch, "tree")
    shutil.copytree(root, tree, symlinks=True, ignore=lambda folder, names:
                    {"build", ".git"} & set(names) if folder == root else set())
    shutil.copytree(build, os.path.join(tree, "build", "linux"), symlinks=True,
                    copy_function=copy_file_still_there, ignore=lambda folder, names:
                    {"tests", "examples", "Testing"} & set(names) if folder == build else set())
    return tree


def last_lines(data, count=5):
    return " | ".join(data.decode(errors="replace").strip().splitlines()[-count:])


def shell_faults(readme_path, build, scratch, timeout=BLOCK_TIMEOUT, names=None):
    """Runs the sh blocks of the README and of the named pages (by default
    just the README) as a reader would after the quick start, in one tree;
    one line for each block that did not exit 0, prefixed with its page's
    name when there are several."""
    root = os.path.dirname(os.path.abspath(readme_path))
    names = names or [os.path.basename(readme_path)]
    blocks = [(f"{name} line {line}" if len(names) > 1 else f"line {line}", body, output)
              for name in names for line, body, output in blocks_to_run(read(os.path.join(root, name)))]
    if not blocks:
        return []
    tree = copy_tree(root, os.path.abspath(build), scratch)
    home = os.path.join(scratch, "home")
    os.makedirs(home)
    environment = dict(os.environ, HOME=home)
    found = []
    for line, body, output in blocks:
        # A session of its own, so that a block that overruns is stopped
        # with everything it started.
        block = subprocess.Popen(["bash", "-e", "-o", "pipefail", "-c", body], cwd=tree, env=environment,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 start_new_session=True)
        try:
            stdout, stderr = block.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(block.pid, signal.SIGKILL)
            block.communicate()
            found.append(f"{line}: still running after {timeout} s")
            continue
        if block.returncode != 0:
            tail = last_lines(stderr) or last_lines(stdout)
            found.append(f"{line}: exit {block.returncode}" + (f": {tail}" if tail else ""))
        elif output is not None and stdout.decode(errors="replace") != output:
            found.append(f"{line}: prints other than the output shown: {last_lines(stdout)}")
    return found


def first_screen_row(text, fragment):
    """The terminal row (1-based, lines wrapped at SCREEN_COLUMNS) on which
    fragment first appears, or None."""
    row = 1
    for line in text.splitlines():
        at = line.find(fragment)
        if at >= 0:
            return row + at // SCREEN_COLUMNS
        row += max(1, -(-len(line) // SCREEN_COLUMNS))
    return None


class ReadmeExamplesTest(tooltest.ScratchTest):
    def test_every_host_block_is_an_example_or_says_it_is_not(self):
        readme = tooltest.VALUES["readme"]
        root = os.path.dirname(os.path.abspath(readme))
        for name in pages(readme):
            with self.subTest(name):
                self.assertEqual(faults(os.path.join(root, name), root), [])

    def test_every_shell_block_runs_or_says_why_not(self):
        readme = tooltest.VALUES["readme"]
        self.assertEqual(shell_faults(readme, tooltest.VALUES["build"], self.scratch, names=pages(readme)), [])

    def test_every_relative_link_resolves(self):
        readme = tooltest.VALUES["readme"]
        self.assertEqual(link_faults(os.path.dirname(os.path.abspath(readme)), pages(readme)), [])

    def test_the_first_screen_shows_the_set_up_commands(self):
        text = read(tooltest.VALUES["readme"])
        for command in SET_UP_COMMANDS:
            with self.subTest(command):
                row = first_screen_row(text, command)
                self.assertIsNotNone(row)
                self.assertLessEqual(row, SCREEN_ROWS)

    def test_the_first_screen_shows_the_project_version(self):
        readme = tooltest.VALUES["readme"]
        header = read(os.path.join(os.path.dirname(os.path.abspath(readme)), "include", "tamvorn.h"))
        version = ".".join(re.search(rf"#define TAMVORN_VERSION_{part} (\d+)", header).group(1)
                           for part in ("MAJOR", "MINOR", "PATCH"))
        row = first_screen_row(read(readme), f"Version {version}.")
        self.assertIsNotNone(row, f"no 'Version {version}.' in the README")
        self.assertLessEqual(row, SCREEN_ROWS)

    def test_the_check_finds_the_faults_it_is_for(self):
        self.write("examples/host.cs", b"using System;\nstatic class Host\n{\n}\n")
        self.write("bindings/binding.cs", b"public static class Binding\n{\n}\n")
        cases = [
            ("exact", "<!-- excerpt: examples/host.cs -->\n```csharp\nstatic class Host\n{\n```\n", []),
            ("exact, of a binding",
             "<!-- excerpt: bindings/binding.cs -->\n```csharp\npublic static class Binding\n```\n", []),
            ("elsewhere in the tree", "<!-- excerpt: src/host.cs -->\n```csharp\nstatic class Host\n```\n",
             ["line 2: a csharp block that is no excerpt of an example"]),
            ("edited", "<!-- excerpt: examples/host.cs -->\n```csharp\nstatic class Guest\n{\n```\n",
             ["line 2: not an exact excerpt of examples/host.cs"]),
            ("part of a line", "<!-- excerpt: examples/host.cs -->\n```csharp\nclass Host\n```\n",
             ["line 2: not an exact excerpt of examples/host.cs"]),
            ("unmarked", "Text.\n\n```python\nprint(1)\n```\n",
             ["line 3: a python block that is no excerpt of an example"]),
            ("unmarked C, at file scope", 'Text.\n```c\nif (CheckCRC("a", 0, 0))\n  puts("OK");\n```\n',
             ["line 2: a c block that is no excerpt of an example"]),
            ("marked as not compiled", "<!-- not compiled here: no Delphi -->\n```pascal\nbegin end.\n```\n", []),
            ("missing file", "<!-- excerpt: examples/gone.py -->\n```python\nx\n```\n",
             ["line 2: examples/gone.py does not exist"]),
            ("shell text is left to the run", "```sh\nmake\n```\n", []),
            ("no language", "Run:\n```\nmake\n```\n", ["line 2: a block that names no language"]),
            ("bash", "```bash\nmake\n```\n", ["line 1: a bash block: shell blocks are sh, which the tests run"]),
            ("not run without a reason", "<!-- not run:  -->\n```sh\nmake\n```\n",
             ["line 2: 'not run' needs an sh block and a reason"]),
            ("not run on a block that is never run", "<!-- not run: no -->\n```text\nmake\n```\n",
             ["line 2: 'not run' needs an sh block and a reason"]),
            ("output of a run", f"```sh\necho\n```\n{OUTPUT}\n```text\n\n```\n", []),
            ("output of a block that is not run",
             f"<!-- not run: no -->\n```sh\necho\n```\n{OUTPUT}\n```text\n\n```\n",
             ["line 6: an output that follows no sh block that runs, or is no text block"]),
            ("output first", f"{OUTPUT}\n```text\nx\n```\n",
             ["line 2: an output that follows no sh block that runs, or is no text block"]),
            ("output as another language", f"```sh\necho\n```\n{OUTPUT}\n```sh\necho\n```\n",
             ["line 5: an output that follows no sh block that runs, or is no text block"]),
            ("an excerpt of the header", "<!-- excerpt: include/gone.h -->\n```c\nx\n```\n",
             ["line 2: include/gone.h does not exist"]),
        ]
        for label, readme, expected in cases:
            with self.subTest(label):
                self.write("README.md", readme.encode())
                self.assertEqual(faults(os.path.join(self.scratch, "README.md")), expected)

    def test_the_run_finds_the_blocks_that_fail(self):
        self.write("source/data.txt", b"kept\n")
        self.write("source/build/other/junk", b"not copied\n")
        self.write("built/bin/tool", b"#!/bin/sh\necho built\n")
        os.chmod(os.path.join(self.scratch, "built/bin/tool"), 0o755)
        self.write("built/tests/running", b"a test's scratch\n")
        cases = [
            ("passes", "```sh\ntest -f data.txt\n```\n", []),
            ("fails", "Text.\n\n```sh\necho checking\necho no such file >&2\nexit 3\n```\n",
             ["line 3: exit 3: no such file"]),
            ("fails before its last line", "```sh\nfalse\ntrue\n```\n", ["line 1: exit 1"]),
            ("fails inside a pipe", "```sh\nfalse | cat\n```\n", ["line 1: exit 1"]),
            ("fails saying so on stdout only", "```sh\necho setup.bin: FAILED\nexit 1\n```\n",
             ["line 1: exit 1: setup.bin: FAILED"]),
            ("cannot run here and is not marked", "```sh\nno-such-program setup.exe\n```\n",
             ["line 1: exit 127: bash: line 1: no-such-program: command not found"]),
            ("marked as not run", "<!-- not run: needs a real Windows -->\n```sh\nexit 1\n```\n", []),
            ("the built tree is at build/linux, without its tests' files and the other trees",
             "```sh\nbuild/linux/bin/tool\ntest ! -e build/linux/tests\ntest ! -e build/other\n```\n", []),
            ("blocks run in order, each from the root",
             "```sh\nmkdir made && cd made\n```\n\n```sh\ntest -d made && test -f data.txt\n```\n", []),
            ("HOME is in the scratch, and the source is not touched",
             '```sh\ntouch "$HOME/.profile-of-the-test" && rm data.txt\n```\n', []),
            ("every failing block is reported", "```sh\nexit 4\n```\n\n```sh\nexit 5\n```\n",
             ["line 1: exit 4", "line 5: exit 5"]),
            ("prints the output shown", f"```sh\necho one\necho two >&2\necho three\n```\n{OUTPUT}\n```text\none\nthree\n```\n",
             []),
            ("prints other than the output shown", f"```sh\necho one\n```\n{OUTPUT}\n```text\none\ntwo\n```\n",
             ["line 1: prints other than the output shown: one"]),
        ]
        for index, (label, readme, expected) in enumerate(cases):
            with self.subTest(label):
                self.write("source/README.md", readme.encode())
                run = os.path.join(self.scratch, f"run-{index}")
                os.makedirs(run)
                self.assertEqual(shell_faults(os.path.join(self.scratch, "source/README.md"),
                                              os.path.join(self.scratch, "built"), run), expected)
                self.assertEqual(self.read("source/data.txt"), b"kept\n")
                self.assertFalse(os.path.exists(os.path.expanduser("~/.profile-of-the-test")))

    def test_the_pages_run_after_the_readme_in_one_tree(self):
        self.write("source/README.md", b"```sh\necho readme >order\n```\n")
        self.write("source/docs/b.md", b"```sh\necho b >>order\n```\n")
        self.write("source/docs/a/z.md", b"```sh\necho a/z >>order\ntest \"$(cat order)\" = \"$(printf 'readme\\na/z')\"\n```\n")
        self.write("source/docs/c.md", b"Text.\n\n```sh\nexit 6\n```\n")
        self.write("source/docs/notes.txt", b"```sh\nexit 7\n```\n")
        os.makedirs(os.path.join(self.scratch, "built"))
        os.makedirs(os.path.join(self.scratch, "run"))
        readme = os.path.join(self.scratch, "source/README.md")
        self.assertEqual(pages(readme), ["README.md", "docs/a/z.md", "docs/b.md", "docs/c.md"])
        self.assertEqual(shell_faults(readme, os.path.join(self.scratch, "built"), os.path.join(self.scratch, "run"),
                                      names=pages(readme)), ["docs/c.md line 3: exit 6"])

    def test_the_link_check_finds_the_links_that_lead_nowhere(self):
        self.write("examples/host.c", b"int main(void) { return 0; }\n")
        self.write("docs/hosts/other.md", b"# Other page\n\n## Try it: C#\n\n## Try it: C#\n")
        cases = [
            ("file, folder and heading", "[a](../../examples/host.c) [b](../../examples) [c](other.md#try-it-c)\n", []),
            ("a repeated heading is numbered", "[c](other.md#try-it-c-1) [d](#the-page)\n# The page\n", []),
            ("web and mail links are not followed", "[w](https://example.org/x) [m](mailto:a@b)\n", []),
            ("links in code are not links", "`[x](gone.md)`\n```text\n[y](gone.md)\n```\n", []),
            ("missing file", "Text.\nSee [x](../gone.md).\n", ["docs/hosts/page.md:2: ../gone.md: no such file"]),
            ("missing heading", "[x](other.md#gone)\n", ["docs/hosts/page.md:1: other.md#gone: no such heading"]),
            ("missing heading of its own", "[x](#gone)\n", ["docs/hosts/page.md:1: #gone: no such heading"]),
            ("a fragment of what is no page", "[x](../../examples/host.c#main)\n",
             ["docs/hosts/page.md:1: ../../examples/host.c#main: no such heading"]),
        ]
        for label, page, expected in cases:
            with self.subTest(label):
                self.write("docs/hosts/page.md", page.encode())
                self.assertEqual(link_faults(self.scratch, ["docs/hosts/page.md"]), expected)

    def test_a_block_that_overruns_is_stopped_with_what_it_started(self):
        self.write("source/README.md", b"```sh\nsleep 600 &\necho $! >../sleeper\nwait\n```\n\n```sh\ntrue\n```\n")
        os.makedirs(os.path.join(self.scratch, "built"))
        os.makedirs(os.path.join(self.scratch, "run"))
        started = time.monotonic()
        self.assertEqual(shell_faults(os.path.join(self.scratch, "source/README.md"),
                                      os.path.join(self.scratch, "built"), os.path.join(self.scratch, "run"),
                                      timeout=5), ["line 1: still running after 5 s"])
        # The sleep holds the block's output open: the run goes on only once
        # it is stopped too, not when the sleep ends.
        self.assertLess(time.monotonic() - started, 300)
        sleeper = int(self.read("run/sleeper"))
        deadline = time.monotonic() + 60
        while os.path.exists(f"/proc/{sleeper}") and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(f"/proc/{sleeper}"))

    def test_the_first_screen_is_counted_in_terminal_rows(self):
        wide = "x" * (SCREEN_COLUMNS + 1)
        cases = [
            ("first line", "bash scripts/demo.sh\n", 1),
            ("after short lines", "a\n\nb\nbash scripts/demo.sh\n", 4),
            ("after a line that wraps", f"{wide}\nbash scripts/demo.sh\n", 3),
            ("itself wrapped", f"{'y' * SCREEN_COLUMNS}bash scripts/demo.sh\n", 2),
            ("absent", "bash scripts/test.sh\n", None),
        ]
        for label, text, row in cases:
            with self.subTest(label):
                self.assertEqual(first_screen_row(text, "bash scripts/demo.sh"), row)


if __name__ == "__main__":
    tooltest.main(value_names=("readme", "build"))
