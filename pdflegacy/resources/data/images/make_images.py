#!/usr/bin/env python3
"""Writes the legacy visual signature's two images: a 128 x 128 circular brand seal and a
48 x 48 blue signing pen, both flat artwork with an alpha channel."""
import math, os, struct, zlib

def png(path, w, h, pixel):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            row += bytes(pixel(x + 0.5, y + 0.5))
        rows.append(bytes(row))
    def chunk(t, d):
        c = struct.pack(">I", len(d)) + t + d
        return c + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)

BLUE, LIGHT, CLEAR = (6, 105, 242, 255), (232, 241, 254, 255), (0, 0, 0, 0)

def seal(x, y):
    r = math.hypot(x - 64, y - 64)
    if r > 62: return CLEAR
    if r > 56: return BLUE            # outer ring
    if r > 50: return LIGHT
    if r > 47: return BLUE            # inner ring
    # a tessellated centre: a checker of small squares inside the inner circle
    return BLUE if (int(x) // 12 + int(y) // 12) % 2 == 0 else LIGHT

def pen(x, y):
    # a nib pointing to the bottom left: a band along the diagonal, with a point at its end
    u, v = (x - y) / math.sqrt(2), (x + y) / math.sqrt(2)  # across / along the diagonal
    along = (x + (48 - y)) / math.sqrt(2)                    # from the bottom-left corner
    across = abs((x - (48 - y)) / math.sqrt(2))
    if along < 4 or along > 64: return CLEAR
    width = 6 if along > 14 else 6 * (along - 4) / 10
    return BLUE if across <= width else CLEAR

out = os.path.dirname(os.path.abspath(__file__))
png(f"{out}/seal.png", 128, 128, seal)
png(f"{out}/pen.png", 48, 48, pen)
