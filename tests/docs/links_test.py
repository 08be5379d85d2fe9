#!/usr/bin/env python3
"""Every relative link in the tree's Markdown files names a file or folder that exists, inside
the tree, and a #fragment names a heading (or an HTML id) of the Markdown file it points at.
Links in code blocks and code spans are text, not links; absolute URLs are not followed.

The checker itself is tried first on a small tree with planted faults, so a checker that
stopped seeing them cannot pass the real tree.

Usage: links_test.py --source SOURCE_DIR
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

ARGS = None

FENCE = re.compile(r"^ {0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:.+?)\1")
# [text](target "title") and ![alt](target); the target may be in angle brackets.
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^\s)]+)(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
HTML_ID = re.compile(r"<[^>]+\s(?:id|name)=\"([^\"]+)\"")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text, blank_code_spans=True):
    """The lines of `text` outside fenced code blocks, with code spans blanked out unless
    told otherwise (a heading's code span is part of its anchor)."""
    inside = None
    for number, line in enumerate(text.splitlines(), 1):
        fence = FENCE.match(line)
        if fence:
            if inside is None:
                inside = fence.group(1)
            elif fence.group(1) == inside:
                inside = None
            continue
        if inside is None:
            yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line) \
                if blank_code_spans else line


def slug(heading):
    """The anchor a Markdown renderer gives a heading: its text without markup, lower case,
    punctuation dropped, spaces as hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link keeps its text
    text = text.replace("`", "").replace("*", "")
    text = text.strip().lower()
    text = "".join(c for c in text if c.isalnum() or c in " -_")
    return text.replace(" ", "-")


def anchors(path):
    """The fragments a Markdown file answers: its headings' slugs (a repeated one numbered, as
    renderers do) and the HTML ids written in it."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    found, seen = set(), {}
    for _, line in prose_lines(text, blank_code_spans=False):
        heading = HEADING.match(line)
        if heading:
            base = slug(heading.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
    found.update(HTML_ID.findall(text))
    return found


def links(path):
    """(line number, target) of every link in a Markdown file's prose."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for number, line in prose_lines(text):
        targets = [m.group(1) for m in INLINE_LINK.finditer(line)]
        definition = REFERENCE_DEFINITION.match(line)
        if definition:
            targets.append(definition.group(1))
        for target in targets:
            yield number, target[1:-1] if target.startswith("<") else target


def broken_links(root, markdown_files):
    """What is wrong with the relative links of the given files (paths relative to `root`)."""
    root = os.path.realpath(root)
    problems = []
    for name in markdown_files:
        path = os.path.join(root, name)
        for number, target in links(path):
            if SCHEME.match(target) or target.startswith("//"):
                continue
            where = f"{name}:{number}: {target}"
            file_part, _, fragment = target.partition("#")
            if file_part:
                resolved = os.path.realpath(os.path.join(os.path.dirname(path), file_part))
            else:
                resolved = path
            if os.path.commonpath([root, resolved]) != root:
                problems.append(f"{where}: points outside the tree")
            elif not os.path.exists(resolved):
                problems.append(f"{where}: no such file")
            elif fragment and resolved.endswith(".md") and fragment not in anchors(resolved):
                problems.append(f"{where}: no heading or id #{fragment} in "
                                f"{os.path.relpath(resolved, root)}")
    return problems


def markdown_files(root):
    """The Markdown files of the tree: git's list where the tree is a git checkout, else every
    file found below it outside hidden folders and build trees (an exported tree has no git)."""
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", "*.md"],
                                capture_output=True)
        if listed.returncode == 0:
            return sorted(n for n in listed.stdout.decode().split("\0") if n)
    except OSError:
        pass  # no git on this machine
    found = []
    for folder, subfolders, files in os.walk(root):
        # Build trees hold other projects' Markdown (npm packages' READMEs among them).
        subfolders[:] = [d for d in subfolders if not d.startswith(".") and d != "node_modules"
                         and not (folder == root and d == "build") and not os.path.exists(
                             os.path.join(folder, d, "CMakeCache.txt"))]
        found += [os.path.relpath(os.path.join(folder, f), root) for f in files
                  if f.endswith(".md")]
    return sorted(found)


class CheckerFindsPlantedFaults(unittest.TestCase):
    """A small tree whose one file holds each kind of link once."""

    CASES = [
        # (link as written, what the checker must say about it; None: nothing)
        ("[ok](other.md)", None),
        ("[ok](sub/)", None),
        ("[ok](other.md#a-heading-with-code-and-punctuation)", None),
        ("[ok](other.md#twice-1)", None),
        ("[ok](other.md#set-by-hand)", None),
        ("[ok](#local-heading)", None),
        ("![ok](picture.png)", None),
        ("[ok](https://example.org/missing.md)", None),
        ("[ok](<other.md>)", None),
        ("`[not a link](missing-in-code-span.md)`", None),
        ("[missing file](missing.md)", "no such file"),
        ("[missing picture](pictures/none.png)", "no such file"),
        ("[missing anchor](other.md#no-such-heading)", "no heading or id #no-such-heading"),
        ("[missing local anchor](#nowhere)", "no heading or id #nowhere"),
        ("[third twice](other.md#twice-2)", "no heading or id #twice-2"),
        ("[outside](../outside.md)", "points outside the tree"),
    ]

    def setUp(self):
        self.work = tempfile.TemporaryDirectory(prefix="kelvo-links-test.")
        self.addCleanup(self.work.cleanup)
        self.root = os.path.join(self.work.name, "tree")
        os.makedirs(os.path.join(self.root, "sub"))
        with open(os.path.join(self.work.name, "outside.md"), "w") as f:
            f.write("# Outside\n")
        with open(os.path.join(self.root, "picture.png"), "wb") as f:
            f.write(b"\x89PNG")
        with open(os.path.join(self.root, "other.md"), "w") as f:
            f.write("# A heading: with `code`, and punctuation!\n\n## Twice\n\n## Twice\n\n"
                    "<a id=\"set-by-hand\"></a>\n\n```\n# not a heading\n```\n")
        lines = ["# Local heading", ""]
        for link, _ in self.CASES:
            lines += [link, ""]
        lines += ["```md", "[in a fenced block](missing-in-block.md)", "```"]
        with open(os.path.join(self.root, "index.md"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def test_each_planted_fault_is_reported_and_nothing_else(self):
        problems = broken_links(self.root, ["index.md", "other.md"])
        for link, complaint in self.CASES:
            target = re.search(r"\]\(<?([^)>]*)>?\)", link).group(1)
            said = [p for p in problems if p.split(": ", 1)[1].startswith(target + ":")]
            with self.subTest(link=link):
                if complaint is None:
                    self.assertEqual(said, [])
                else:
                    self.assertEqual(len(said), 1, problems)
                    self.assertIn(complaint, said[0])
        expected = sum(1 for _, complaint in self.CASES if complaint)
        self.assertEqual(len(problems), expected, "\n".join(problems))


class TreeLinksResolve(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        files = markdown_files(ARGS.source)
        self.assertIn("README.md", files)
        problems = broken_links(ARGS.source, files)
        self.assertEqual(problems, [], "broken links:\n" + "\n".join(problems))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
