#!/usr/bin/env python3
"""Writes a page folder shaped like a bundler's output, for timing how long the build takes to
embed it again after one file changed: index.html, one large vendor chunk, the page's own entry
chunk and a few route chunks, all minified-looking JavaScript that compresses about as well as
real bundles do (repetitive names and syntax, random numbers and strings).

Usage: make_bundle.py <folder> [--megabytes 3] [--seed 1]
"""

import argparse
import os
import random

WORDS = ("state props render effect memo ref context reducer dispatch action store select "
         "value index item list map filter reduce key node child parent element event handler "
         "listener promise resolve reject fetch response request json text error message "
         "update create delete insert remove push pop shift length size count total percent "
         "panel speak voice rate lang chunk begin install progress received options config").split()


def identifier(rng):
    return rng.choice(WORDS) + rng.choice(WORDS).capitalize() + str(rng.randrange(100))


def statement(rng):
    a, b, c = identifier(rng), identifier(rng), identifier(rng)
    kind = rng.randrange(6)
    if kind == 0:
        return f"const {a}={b}.{rng.choice(WORDS)}({c},{rng.randrange(10**6)});"
    if kind == 1:
        return f"if({a}&&{b}.length>{rng.randrange(64)}){{{c}.push({a});}}"
    if kind == 2:
        return f"function {a}({b},{c}){{return {b}?{c}[\"{rng.choice(WORDS)}\"]:null;}}"
    if kind == 3:
        return f"{a}.{rng.choice(WORDS)}=\"{rng.randbytes(6).hex()}\";"
    if kind == 4:
        return f"for(let i=0;i<{a}.length;++i){{{b}+={a}[i]*{rng.random():.6f};}}"
    return f"export const {a}=({b})=>{b}.map(({c})=>{c}.{rng.choice(WORDS)});"


def chunk(rng, size):
    parts, written = [], 0
    while written < size:
        s = statement(rng)
        parts.append(s)
        written += len(s)
    return "".join(parts) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--megabytes", type=float, default=3.0)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    total = int(args.megabytes * 1024 * 1024)
    # Shares of the whole: vendor 60 %, the entry 20 %, eight routes 2.5 % each.
    files = {"assets/vendor.js": 0.6, "assets/index.js": 0.2}
    for n in range(8):
        files[f"assets/route-{n}.js"] = 0.025
    os.makedirs(os.path.join(args.folder, "assets"), exist_ok=True)
    with open(os.path.join(args.folder, "index.html"), "w") as f:
        f.write('<!doctype html>\n<html><head><meta charset="utf-8">'
                '<script type="module" src="/assets/index.js"></script></head>'
                '<body><div id="app"></div></body></html>\n')
    for name, share in files.items():
        with open(os.path.join(args.folder, name), "w") as f:
            f.write(chunk(rng, int(total * share)))


if __name__ == "__main__":
    main()
