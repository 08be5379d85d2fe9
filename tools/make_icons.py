#!/usr/bin/env python3
"""Draws the Kelvo wellbeing icons: a white leaf on a rounded teal tile.

Writes icons/32x32.png, 128x128.png, 128x128@2x.png, icon.png and icon.ico.
The build uses the committed files; run this again only when the artwork
changes:

    python3 tools/make_icons.py [output-dir]

Standard library only. Every shape is a signed distance function in tile
units (0..1 across the image), so each size is drawn at its own resolution
instead of being scaled down from the big one, and stays sharp at 32 px.
Pixels near an edge are supersampled; the rest take one sample.
"""

import math
import os
import struct
import sys
import zlib

# Calm teal to green, top left to bottom right.
TILE_TOP = (94, 214, 178)
TILE_BOTTOM = (22, 124, 138)
LEAF = (255, 255, 255)


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def sd_round_box(px, py, cx, cy, half, radius):
    qx = abs(px - cx) - half + radius
    qy = abs(py - cy) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def leaf_shape(t):
    """Half width (0..1) of the leaf at t, from the base (0) to the tip (1).

    Widest a little below the middle, rounded towards the stem, pointed at the tip.
    """
    if t <= 0.0 or t >= 1.0:
        return 0.0
    return math.sin(math.pi * t**0.78) ** 0.85


def sd_segment(px, py, ax, ay, bx, by):
    pax, pay = px - ax, py - ay
    bax, bay = bx - ax, by - ay
    h = clamp((pax * bax + pay * bay) / (bax * bax + bay * bay))
    return math.hypot(pax - bax * h, pay - bay * h)


class Artwork:
    """The icon at one pixel size; geometry in tile units, widths kept visible when small."""

    def __init__(self, size):
        self.size = size
        pixel = 1.0 / size
        # Margin as the freedesktop icon themes like it, at least one pixel.
        margin = max(0.055, pixel)
        self.tile_half = 0.5 - margin
        self.tile_radius = 0.23 * (2 * self.tile_half)

        # The leaf lies on the diagonal, tip to the top right, stem to the bottom left,
        # its middle line bowed a little.
        self.axis = (math.sqrt(0.5), -math.sqrt(0.5))
        self.across = (-self.axis[1], self.axis[0])
        self.centre = (0.545, 0.455)
        self.half_length = 0.29
        self.half_width = 0.125
        self.bow = -0.03

        # The midrib and stem stay at least about a pixel wide so that they survive at 32 px.
        self.rib_width = max(0.028, 1.2 * pixel)
        self.stem_width = max(0.038, 1.7 * pixel)
        base = self.point(0.0)
        slope = self.bow * math.pi / (2 * self.half_length)  # the middle line's slope at the base
        # Half way between the axis and the middle line's own direction, so the stem leads the
        # eye along the diagonal instead of hooking away from it.
        out = (-(self.axis[0] + self.across[0] * slope / 2),
               -(self.axis[1] + self.across[1] * slope / 2))
        norm = math.hypot(*out)
        stem_length = 0.13
        self.stem_from = self.point(0.02)
        self.stem_to = (base[0] + out[0] / norm * stem_length, base[1] + out[1] / norm * stem_length)

    def middle(self, t):
        return self.bow * math.sin(math.pi * t)

    def point(self, t):
        """Tile coordinates of the middle line at t."""
        v = (2 * t - 1) * self.half_length
        u = self.middle(t)
        return (self.centre[0] + self.axis[0] * v + self.across[0] * u,
                self.centre[1] + self.axis[1] * v + self.across[1] * u)

    def leaf_frame(self, x, y):
        # v along the axis, u across it, t from base (0) to tip (1).
        dx, dy = x - self.centre[0], y - self.centre[1]
        v = dx * self.axis[0] + dy * self.axis[1]
        u = dx * self.across[0] + dy * self.across[1]
        return u, v, (v + self.half_length) / (2 * self.half_length)

    def band(self, u, t, width_at):
        """Distance to the region |u - middle(t)| <= width_at(t), scaled by its gradient.

        Near enough to the true distance close to the edge, which is all the anti-aliasing needs.
        """
        h = 1e-4
        off = u - self.middle(t)
        f = abs(off) - width_at(t)
        dmid = (self.middle(t + h) - self.middle(t - h)) / (2 * h)
        dwid = (width_at(t + h) - width_at(t - h)) / (2 * h)
        slope = (-math.copysign(1.0, off) * dmid - dwid) / (2 * self.half_length)
        return f / math.hypot(1.0, min(abs(slope), 6.0))

    def leaf_width(self, t):
        return self.half_width * leaf_shape(t)

    def rib_width_at(self, t):
        # Tapers toward the tip, as a real midrib does.
        return self.rib_width / 2 * (1.0 - 0.45 * t)

    def distances(self, x, y):
        tile = sd_round_box(x, y, 0.5, 0.5, self.tile_half, self.tile_radius)
        u, v, t = self.leaf_frame(x, y)
        tips = min(math.hypot(x - p[0], y - p[1]) for p in (self.point(0.0), self.point(1.0)))
        leaf = self.band(u, t, self.leaf_width) if 0.0 < t < 1.0 else tips
        rib_start, rib_end = 0.13, 0.80
        if rib_start < t < rib_end:
            rib = self.band(u, t, self.rib_width_at)
        else:
            end = rib_start if t <= rib_start else rib_end
            p = self.point(end)
            rib = math.hypot(x - p[0], y - p[1]) - self.rib_width_at(end)
        stem = sd_segment(x, y, *self.stem_from, *self.stem_to) - self.stem_width / 2
        # The rib is carved out of the leaf; the stem joins it.
        leaf = max(leaf, -rib)
        return tile, min(leaf, stem)

    def tile_colour(self, x, y):
        t = clamp((x + y) / 2 * 1.1 - 0.05)
        base = mix(TILE_TOP, TILE_BOTTOM, t)
        # A faint light from the top keeps the flat tile from looking dull.
        glow = clamp(1.0 - y * 1.6) * 0.10
        return mix(base, (255, 255, 255), glow)

    def sample(self, x, y, width):
        """Premultiplied RGBA of one sample; width is the sample's footprint in tile units."""
        tile_d, leaf_d = self.distances(x, y)
        tile_a = clamp(0.5 - tile_d / width)
        leaf_a = clamp(0.5 - leaf_d / width) * tile_a
        colour = mix(self.tile_colour(x, y), LEAF, leaf_a / tile_a if tile_a > 0 else 0.0)
        return (colour[0] * tile_a, colour[1] * tile_a, colour[2] * tile_a, tile_a)

    def render(self):
        size = self.size
        pixel = 1.0 / size
        grid = 6 if size <= 64 else 4
        step = pixel / grid
        rows = []
        for j in range(size):
            row = bytearray()
            for i in range(size):
                x, y = (i + 0.5) * pixel, (j + 0.5) * pixel
                near = min(abs(d) for d in self.distances(x, y)) < 1.5 * pixel
                if near:
                    acc = [0.0, 0.0, 0.0, 0.0]
                    for sj in range(grid):
                        for si in range(grid):
                            s = self.sample(i * pixel + (si + 0.5) * step,
                                            j * pixel + (sj + 0.5) * step, step)
                            for k in range(4):
                                acc[k] += s[k]
                    acc = [a / (grid * grid) for a in acc]
                else:
                    acc = self.sample(x, y, pixel)
                row += straight_rgba(acc)
            rows.append(bytes(row))
        return rows


def straight_rgba(premultiplied):
    r, g, b, a = premultiplied
    if a <= 0.0:
        return bytes(4)
    return bytes(int(round(clamp(c / a, 0.0, 255.0))) for c in (r, g, b)) + bytes(
        [int(round(a * 255.0))])


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filter_rows(rows):
    """Picks for each row the PNG filter with the smallest sum of residues (the usual heuristic)."""
    out = bytearray()
    prev = bytes(len(rows[0]))
    for row in rows:
        candidates = []
        for kind in range(5):
            f = bytearray(len(row))
            for i, x in enumerate(row):
                a = row[i - 4] if i >= 4 else 0
                b = prev[i]
                c = prev[i - 4] if i >= 4 else 0
                pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
                f[i] = (x - pred) & 0xFF
            score = sum(v if v < 128 else 256 - v for v in f)
            candidates.append((score, kind, f))
        _, kind, f = min(candidates, key=lambda c: (c[0], c[1]))
        out.append(kind)
        out += f
        prev = row
    return bytes(out)


def encode_png(rows):
    size = len(rows)
    # 8-bit RGBA, no interlace, and no time stamp so that a rerun gives the same bytes.
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(filter_rows(rows), 9)) + png_chunk(b"IEND", b""))


def encode_bmp_entry(rows):
    """An ICO image in the classic form: BITMAPINFOHEADER, bottom-up BGRA, then the AND mask."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for i in range(0, len(row), 4):
            r, g, b, a = row[i:i + 4]
            pixels += bytes((b, g, r, a))
    # The mask is unused beside the alpha channel, but old readers want it: rows padded to 32 bits.
    mask_row = bytearray(((size + 31) // 32) * 4)
    for row in reversed(rows):
        bits = bytearray(mask_row)
        for i in range(size):
            if row[i * 4 + 3] == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        pixels += bits
    return header + bytes(pixels)


def encode_ico(images):
    """images: list of (size, rows).

    Every entry is a bitmap, the 256 px one too. Windows would take PNG entries, but
    gdk-pixbuf's ICO loader decodes them as garbage, and a Linux desktop may well open this file.
    """
    entries = [(size, encode_bmp_entry(rows)) for size, rows in images]
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    directory = b""
    blobs = b""
    for size, data in entries:
        dim = 0 if size >= 256 else size  # 0 means 256 in the directory
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return out + directory + blobs


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "icons")
    os.makedirs(out_dir, exist_ok=True)
    cache = {}

    def rows_for(size):
        if size not in cache:
            cache[size] = Artwork(size).render()
        return cache[size]

    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256),
                       ("icon.png", 512)):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(encode_png(rows_for(size)))
    ico_sizes = (16, 24, 32, 48, 64, 128, 256)
    with open(os.path.join(out_dir, "icon.ico"), "wb") as f:
        f.write(encode_ico([(s, rows_for(s)) for s in ico_sizes]))


if __name__ == "__main__":
    main()
