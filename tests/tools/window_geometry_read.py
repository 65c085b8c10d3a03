#!/usr/bin/env python3
"""Reads "mainWindowGeometry" from a settings INI file, written from the formats
alone: the INI text escapes of a byte array value ("@ByteArray(...)") and the
big-endian geometry record (magic 0x1D9D0CB, version, frame and normal
rectangles as left, top, right, bottom, screen, maximised and full-screen
flags, screen width and, from version 3, the client rectangle).

Prints "normal <x> <y> <width> <height>", "maximized <0|1>" and
"frame <x> <y> <width> <height>"; exits 1 with a reason when the value is
missing or malformed."""
import struct
import sys

MAGIC = 0x1D9D0CB


def unescape(text):
    out = bytearray()
    i = 0
    simple = {'a': 7, 'b': 8, 'f': 12, 'n': 10, 'r': 13, 't': 9, 'v': 11, '"': 34, "'": 39, '\\': 92, '?': 63}
    while i < len(text):
        c = text[i]
        if c == '"':
            i += 1
            continue
        if c != '\\':
            out += c.encode('latin-1')
            i += 1
            continue
        i += 1
        if i >= len(text):
            break
        c = text[i]
        if c == 'x':
            i += 1
            j = i
            while j < len(text) and text[j] in '0123456789abcdefABCDEF':
                j += 1
            out.append(int(text[i:j], 16) & 0xff)
            i = j
        elif c in '01234567':
            j = i
            while j < len(text) and text[j] in '01234567':
                j += 1
            out.append(int(text[i:j], 8) & 0xff)
            i = j
        elif c in simple:
            out.append(simple[c])
            i += 1
        else:
            out += c.encode('latin-1')
            i += 1
    return bytes(out)


def rect(data, at):
    left, top, right, bottom = struct.unpack('>iiii', data[at:at + 16])
    return left, top, right - left + 1, bottom - top + 1


def main():
    if len(sys.argv) != 2:
        print('usage: window_geometry_read.py <settings.ini>', file=sys.stderr)
        return 2
    section = 'General'
    value = None
    with open(sys.argv[1], encoding='latin-1') as f:
        for line in f:
            line = line.rstrip('\r\n')
            if line.startswith('[') and line.endswith(']'):
                section = line[1:-1]
            elif section == 'General' and line.startswith('mainWindowGeometry='):
                value = line[len('mainWindowGeometry='):]
    if value is None:
        print('no mainWindowGeometry in [General]')
        return 1
    raw = unescape(value)
    if not raw.startswith(b'@ByteArray(') or not raw.endswith(b')'):
        print('mainWindowGeometry is no byte array: %r' % raw[:40])
        return 1
    data = raw[len(b'@ByteArray('):-1]
    if len(data) < 8 + 32 + 4 + 2:
        print('geometry record of %d bytes is too short' % len(data))
        return 1
    magic, major, minor = struct.unpack('>IHH', data[:8])
    if magic != MAGIC:
        print('geometry record has magic %#x' % magic)
        return 1
    frame = rect(data, 8)
    normal = rect(data, 24)
    maximized = data[44]
    print('version %d %d' % (major, minor))
    print('frame %d %d %d %d' % frame)
    print('normal %d %d %d %d' % normal)
    print('maximized %d' % (1 if maximized else 0))
    return 0


if __name__ == '__main__':
    sys.exit(main())
