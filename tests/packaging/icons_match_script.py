#!/usr/bin/env python3
"""The build uses the committed icons; they must be what tools/make_icons.py draws, or the
artwork in the tree and its source have drifted apart.

PNGs are compared by header and uncompressed image data, not by file bytes: another zlib
may pack the same pixels differently.

Usage: icons_match_script.py SOURCE_DIR
"""

import os
import subprocess
import sys
import tempfile
import zlib

NAMES = ("32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico")


def png_content(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, header, idat = 8, None, b""
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    return header, zlib.decompress(idat)


def main():
    src = sys.argv[1]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="kelvo-icons.") as out:
        subprocess.run([sys.executable, os.path.join(src, "tools", "make_icons.py"), out],
                       check=True)
        for name in NAMES:
            with open(os.path.join(src, "icons", name), "rb") as f:
                committed = f.read()
            with open(os.path.join(out, name), "rb") as f:
                drawn = f.read()
            same = (png_content(committed) == png_content(drawn)
                    if name.endswith(".png") else committed == drawn)
            if not same:
                print(f"icons/{name} differs from what tools/make_icons.py draws")
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
