#!/usr/bin/env python3
"""Writes the URL fuzzers' seed corpus from the web-platform-tests data.

usage: write_seed_corpus.py WPT_DIR OUT_DIR

OUT_DIR/url_parser and OUT_DIR/url_pattern get one file per input, in the shape the fuzz
targets read (fuzz_input.hpp): a selector byte, then fields separated by newlines. The
output belongs in the build tree.
"""
import hashlib
import json
import os
import re
import sys


def load(path):
    # Lone surrogate escapes are read as U+FFFD, as the URL APIs would see them.
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = re.sub(r"\\u[dD][89abAB][0-9a-fA-F]{2}(?!\\u[dD][c-fC-F][0-9a-fA-F]{2})", r"\\uFFFD", text)
    text = re.sub(r"(?<![0-9a-fA-F]{2}\\u[dD][89abAB][0-9a-fA-F]{2})\\u[dD][c-fC-F][0-9a-fA-F]{2}",
                  r"\\uFFFD", text)
    return json.loads(text)


def write(out_dir, selector, fields):
    data = bytes([selector]) + "\n".join(fields).encode("utf-8", "replace")
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(data)


def main():
    wpt, out = sys.argv[1], sys.argv[2]
    parser_dir = os.path.join(out, "url_parser")
    pattern_dir = os.path.join(out, "url_pattern")
    os.makedirs(parser_dir, exist_ok=True)
    os.makedirs(pattern_dir, exist_ok=True)
    if not os.path.isdir(wpt):
        print(f"write_seed_corpus: no data at {wpt}; the corpus stays empty")
        return

    for name in ("urltestdata.json", "urltestdata-javascript-only.json"):
        path = os.path.join(wpt, name)
        if not os.path.exists(path):
            continue
        for case in load(path):
            if not isinstance(case, dict):
                continue
            write(parser_dir, 0, [case["input"]])
            if case.get("base"):
                write(parser_dir, 1, [case["input"], case["base"]])
    path = os.path.join(wpt, "setters_tests.json")
    if os.path.exists(path):
        order = ["protocol", "username", "password", "host", "hostname", "port", "pathname",
                 "search", "hash", "href"]
        for attribute, cases in load(path).items():
            if attribute not in order:
                continue
            for case in cases:
                write(parser_dir, 2 + 4 * order.index(attribute), [case["href"], case["new_value"]])
    path = os.path.join(wpt, "toascii.json")
    if os.path.exists(path):
        for case in load(path):
            if isinstance(case, dict):
                write(parser_dir, 0, ["https://" + case["input"] + "/x"])
                write(parser_dir, 3, [case["input"]])

    path = os.path.join(wpt, "urlpatterntestdata.json")
    if os.path.exists(path):
        members = ["protocol", "username", "password", "hostname", "port", "pathname", "search",
                   "hash", "baseURL"]
        for case in load(path):
            pattern = case.get("pattern", [])
            inputs = case.get("inputs", [])
            subject = next((i for i in inputs if isinstance(i, str)), "https://example.com/")
            ignore_case = any(isinstance(a, dict) and a.get("ignoreCase") for a in pattern)
            flag = 8 if ignore_case else 0
            if pattern and isinstance(pattern[0], str):
                write(pattern_dir, 0 + flag, [pattern[0], subject])
            elif pattern and isinstance(pattern[0], dict):
                write(pattern_dir, 1 + flag, [pattern[0].get(m, "") for m in members])
                for value in pattern[0].values():
                    for regexp in re.findall(r"\(([^()]*)\)", str(value)):
                        write(pattern_dir, 2 + flag, ["^(" + regexp + ")$", subject])
    for glob, text in (("main", "main"), ("panel-*", "panel-2"), ("[a-z]?[!x]", "aby")):
        write(pattern_dir, 3, [glob, text])
    for scope in ("https://app.kelvo.app", "https://*.kelvo.app"):
        write(pattern_dir, 3, [scope, "https://a.b.kelvo.app/app/wellbeing?standalone=1"])


if __name__ == "__main__":
    main()
