"""The README's host code is the code the tests build: every C, C++, CMake,
C#, Python, Pascal and NSIS block in it is an exact excerpt of a file under
examples/, named in a comment just above it, or is marked as not compiled
here.

    readme_examples_test.py readme=README.md --"""

import os
import re
import tooltest

# Languages whose README blocks must come from an example or say they do not.
CHECKED_LANGUAGES = {"c", "cpp", "cmake", "csharp", "python", "pascal", "nsis"}
EXCERPT = re.compile(r"<!-- excerpt: (examples/\S+) -->")
NOT_COMPILED = re.compile(r"<!-- not compiled here: .+ -->")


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


def faults(readme_path):
    """What is wrong with the README's blocks, one line per block."""
    root = os.path.dirname(os.path.abspath(readme_path))
    with open(readme_path, encoding="utf-8") as stream:
        text = stream.read()
    found = []
    for line, language, marker, body in fenced_blocks(text):
        excerpt = EXCERPT.fullmatch(marker)
        if excerpt:
            path = os.path.join(root, excerpt.group(1))
            if not os.path.isfile(path):
                found.append(f"line {line}: {excerpt.group(1)} does not exist")
                continue
            with open(path, encoding="utf-8") as stream:
                if f"\n{body}\n" not in f"\n{stream.read()}":
                    found.append(f"line {line}: not an exact excerpt of {excerpt.group(1)}")
        elif language in CHECKED_LANGUAGES and not NOT_COMPILED.fullmatch(marker):
            found.append(f"line {line}: a {language} block that is no excerpt of an example")
    return found


class ReadmeExamplesTest(tooltest.ScratchTest):
    def test_every_host_block_is_an_example_or_says_it_is_not(self):
        self.assertEqual(faults(tooltest.VALUES["readme"]), [])

    def test_the_check_finds_the_faults_it_is_for(self):
        self.write("examples/host.cs", b"using System;\nstatic class Host\n{\n}\n")
        cases = [
            ("exact", "<!-- excerpt: examples/host.cs -->\n```csharp\nstatic class Host\n{\n```\n", []),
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
            ("shell is not checked", "```sh\nmake\n```\n", []),
        ]
        for label, readme, expected in cases:
            with self.subTest(label):
                self.write("README.md", readme.encode())
                self.assertEqual(faults(os.path.join(self.scratch, "README.md")), expected)


if __name__ == "__main__":
    tooltest.main(value_names=("readme",))
