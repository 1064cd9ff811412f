"""Every relative link in a shipped README, in the Markdown files it links
to and in every other Markdown file shipped with it, names a file or folder
inside the shipped tree; prints each that does not and exits 1.

    shipped_links.py ROOT [README]

README is the README's path below ROOT (README.md by default)."""

import os
import re
import sys
import urllib.parse

# [text](target) and [text](target "title"), outside code spans.
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
CODE = re.compile(r"```.*?```|`[^`\n]*`", re.DOTALL)


def dead_links(root, start):
    root = os.path.realpath(root)
    # A page nothing links to yet is still shipped, and read.
    shipped = sorted(os.path.join(folder, name) for folder, _, names in os.walk(root)
                     for name in names if name.endswith(".md"))
    dead, seen, pending = [], set(), shipped + [os.path.join(root, start)]
    while pending:
        document = pending.pop()
        if document in seen:
            continue
        seen.add(document)
        with open(document, encoding="utf-8") as stream:
            text = CODE.sub("", stream.read())
        for target in LINK.findall(text):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
                continue
            path = urllib.parse.unquote(target.split("#")[0])
            full = os.path.realpath(os.path.join(os.path.dirname(document), path))
            inside = full == root or full.startswith(root + os.sep)
            if not inside or not os.path.exists(full):
                dead.append(f"{os.path.relpath(document, root)}: {target}")
            elif full.endswith(".md"):
                pending.append(full)
    return dead


def main():
    root = sys.argv[1]
    readme = sys.argv[2] if len(sys.argv) > 2 else "README.md"
    dead = dead_links(root, readme)
    for line in dead:
        print(f"dead link: {line}")
    if dead:
        sys.exit(1)
    print(f"ok: the links of {readme} resolve inside {root}")


if __name__ == "__main__":
    main()
