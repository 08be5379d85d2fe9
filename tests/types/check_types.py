#!/usr/bin/env python3
"""The page-side API's TypeScript declarations (types/), installed by path as a page's project
installs them, checked with tsc (Debian's node-typescript): correct_uses.ts must type-check;
each wrong use in the table below must fail with its diagnostic; and the JavaScript snippets of
the web developers' guide must type-check against the declarations.

Usage: check_types.py [--tsc tsc] [unittest arguments]
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
GUIDE = os.path.join(ROOT, "docs", "web-developers.md")
ARGS = None

# A wrong use, the TypeScript diagnostic it must give, and a line of that diagnostic's text.
WRONG_USES = [
    ("misspelt argument key", "__KELVO__.invoke('tts_speak', { txt: 'x' });",
     "TS2769", "'txt' does not exist in type"),
    ("argument of the wrong type", "__KELVO__.invoke('tts_speak', { text: 1 });",
     "TS2769", "Type 'number' is not assignable to type 'string'"),
    ("missing required argument", "__KELVO__.invoke('kelvo_update_begin', { total: 5 });",
     "TS2769", "Property 'filename' is missing"),
    ("total as a string", "__KELVO__.invoke('kelvo_update_begin', { filename: 'a', total: '5' });",
     "TS2769", "Type 'string' is not assignable to type 'number'"),
    ("chunk without data", "__KELVO__.invoke('kelvo_update_chunk', {});",
     "TS2769", "Property 'data' is missing"),
    ("chunk as raw bytes", "__KELVO__.invoke('kelvo_update_chunk', new Uint8Array(3));",
     "TS2769", "Property 'data' is missing in type 'Uint8Array'"),
    ("misspelt signature key", "__KELVO__.invoke('kelvo_update_install', { sig: 'x' });",
     "TS2769", "'sig' does not exist in type"),
    ("arguments to a command that takes none", "__KELVO__.invoke('tts_available', { x: 1 });",
     "TS2769", "Type 'number' is not assignable to type 'never'"),
    ("arguments left out", "__KELVO__.invoke('tts_speak');",
     "TS2345", "Argument of type 'string' is not assignable to parameter of type 'never'"),
    ("unknown command name", "window.__KELVO__.invoke('tts_speek', { text: 'x' });",
     "TS2769", "Argument of type '\"tts_speek\"' is not assignable"),
    ("answer of the wrong type",
     "const n: string = await __KELVO__.invoke('kelvo_update_chunk', { data: 'x' }); void n;",
     "TS2322", "Type 'number' is not assignable to type 'string'"),
    ("speech answers null",
     "const b: boolean = await __KELVO__.invoke('tts_speak', { text: 'x' }); void b;",
     "TS2322", "Type 'null' is not assignable to type 'boolean'"),
    ("unknown event name", "__KELVO__.event.listen('kelvo://update-progres', () => {});",
     "TS2769", "is not assignable to parameter of type '\"kelvo://update-progress\"'"),
    ("misread event payload",
     "__KELVO__.event.listen('kelvo://update-progress', (e) => { const s: string = e.payload.percent; void s; });",
     "TS2322", "Type 'number' is not assignable to type 'string'"),
    ("payload key that is not there",
     "__KELVO__.event.listen('kelvo://update-progress', (e) => { void e.payload.bytes; });",
     "TS2339", "Property 'bytes' does not exist"),
    ("app name is a string", "const v: number = await __KELVO__.app.getName(); void v;",
     "TS2322", "Type 'string' is not assignable to type 'number'"),
    ("the API cannot be replaced", "window.__KELVO__ = __KELVO__;",
     "TS2540", "Cannot assign to '__KELVO__' because it is a read-only property"),
]

# Names the guide's snippets use without defining them.
SNIPPET_PRELUDE = """// @ts-check
/** @type {Blob} */ const file = new Blob([]);
/** @type {(file: Blob) => string[]} */ const base64Chunks = () => [];
/** @type {string} */ const installerUrl = '';
"""


def run_tsc(folder, files, allow_js=False):
    config = {"compilerOptions": {
        "strict": True, "noEmit": True, "target": "es2022", "module": "es2022",
        "moduleResolution": "node", "lib": ["es2022", "dom"],
        "types": ["kelvo-desktop-types"], "allowJs": allow_js, "checkJs": allow_js},
        "files": files}
    with open(os.path.join(folder, "tsconfig.json"), "w") as f:
        json.dump(config, f)
    return subprocess.run([ARGS.tsc, "-p", folder, "--pretty", "false"], cwd=folder,
                          capture_output=True, text=True)


def guide_snippets():
    """The guide's ```js blocks that use the page-side API (WebDriver clients aside)."""
    with open(GUIDE) as f:
        text = f.read()
    blocks = re.findall(r"```js\n(.*?)```", text, re.S)
    return [b for b in blocks if "__KELVO__" in b and not re.search(r"^import ", b, re.M)]


class DeclarationsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvo-types-test.")
        # Installed by path, as a page's project installs it; no registry is asked.
        with open(os.path.join(cls.work, "package.json"), "w") as f:
            f.write('{"private": true}\n')
        done = subprocess.run(["npm", "install", "--offline", "--no-audit", "--no-fund",
                               os.path.join(ROOT, "types")], cwd=cls.work,
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("npm install of types/ failed: " + done.stderr)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def test_correct_uses_type_check(self):
        shutil.copy(os.path.join(HERE, "correct_uses.ts"), self.work)
        done = run_tsc(self.work, ["correct_uses.ts"])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_each_wrong_use_fails_with_its_diagnostic(self):
        # One file, each use on a line of its own inside a function of its own, so one run of
        # tsc reports them all and each diagnostic is found by its line.
        lines = ["export {};"]
        where = {}
        for name, code, _, _ in WRONG_USES:
            lines.append(f"async function case{len(where)}(): Promise<void> {{")
            where[name] = len(lines) + 1
            lines += [code, "}"]
        with open(os.path.join(self.work, "wrong_uses.ts"), "w") as f:
            f.write("\n".join(lines) + "\n")
        done = run_tsc(self.work, ["wrong_uses.ts"])
        self.assertNotEqual(done.returncode, 0)
        # Each diagnostic starts "wrong_uses.ts(LINE,COL): error TSnnnn: ..."; its detail lines
        # follow, indented.
        diagnostics = {}
        current = None
        for text in done.stdout.splitlines():
            match = re.match(r"wrong_uses\.ts\((\d+),\d+\): error (TS\d+): (.*)", text)
            if match:
                current = diagnostics.setdefault(int(match.group(1)), [])
                current.append([match.group(2), match.group(3)])
            elif current is not None:
                current[-1][1] += "\n" + text.strip()
        for name, code, expected_code, expected_text in WRONG_USES:
            with self.subTest(name):
                found = diagnostics.get(where[name], [])
                self.assertTrue(found, f"{code!r} type-checked: it must not")
                self.assertIn(expected_code, [c for c, _ in found], found)
                self.assertTrue(any(expected_text in t for _, t in found), found)
        self.assertEqual(sorted(diagnostics), sorted(where.values()),
                         "a diagnostic on a line of no wrong use: " + done.stdout)

    def test_the_guide_snippets_type_check(self):
        snippets = guide_snippets()
        self.assertGreaterEqual(len(snippets), 3, "the guide's page API snippets were not found")
        names = []
        for i, snippet in enumerate(snippets):
            name = f"snippet{i}.js"
            with open(os.path.join(self.work, name), "w") as f:
                f.write(SNIPPET_PRELUDE + "export {};\nasync function snippet() {\n" + snippet +
                        "}\nvoid snippet;\n")
            names.append(name)
        done = run_tsc(self.work, names, allow_js=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tsc", default="tsc")
    ARGS, rest = parser.parse_known_args()
    if shutil.which(ARGS.tsc) is None:
        print(f"{ARGS.tsc} is missing (package node-typescript)", file=sys.stderr)
        return 1
    program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
