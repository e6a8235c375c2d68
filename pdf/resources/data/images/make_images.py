#!/usr/bin/env python3
"""Writes the built-in brand images (flat artwork in the brand colours) as PNG files."""
import struct, zlib, sys, os

def png(path, w, h, rgb, accent):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            band = (x * 4 // max(w, 1)) % 2 == 0 and h // 4 < y < 3 * h // 4
            r, g, b = accent if band else rgb
            row += bytes([r, g, b, 255])
        rows.append(bytes(row))
    def chunk(t, d):
        c = struct.pack(">I", len(d)) + t + d
        return c + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    open(path, "wb").write(data)

out = os.path.dirname(os.path.abspath(__file__))
orange, white, blue, green, violet = (243, 153, 0), (255, 255, 255), (6, 105, 242), (4, 120, 87), (124, 58, 237)
for name, w in (("zuv_de", 310), ("zuv_en", 310), ("zuv_fr", 320), ("zuv_it", 328)):
    png(f"{out}/{name}.png", w, 160, white, orange)
png(f"{out}/tessellarium.png", 128, 128, blue, white)
png(f"{out}/zuv.png", 128, 128, orange, white)
png(f"{out}/atlas.png", 300, 100, white, blue)
png(f"{out}/meridian_en.png", 300, 100, white, green)
png(f"{out}/orbis.png", 300, 100, white, violet)
