#!/usr/bin/env python3
"""Draws the application icons (a ring on a dark disc) into resources/Ravarid/.

Pure standard library so it runs anywhere: python3 tools/make_icons.py
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "Ravarid")


def png(path, size, pixel):
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows.extend(pixel(x, y, size))

    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def icon_pixel(x, y, size):
    c = (size - 1) / 2.0
    r = math.hypot(x - c, y - c) / (size / 2.0)
    if r > 1.0:
        return (0, 0, 0, 0)
    edge = max(0.0, min(1.0, (1.0 - r) * size / 2.0))
    alpha = int(255 * edge)
    if 0.45 < r < 0.72:
        return (240, 128, 32, alpha)  # ring
    return (34, 38, 46, alpha)  # disc


def logo_pixel(x, y, size):
    return icon_pixel(x, y, size)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for s in (16, 32, 48, 64):
        png(os.path.join(OUT, "icon%d.png" % s), s, icon_pixel)
    png(os.path.join(OUT, "logo.png"), 128, logo_pixel)
