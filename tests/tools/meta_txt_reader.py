#!/usr/bin/python3
"""Reads a meta.txt file from its format: one entry per line, key, TAB, value;
blanks and TABs after the TAB skipped, trailing blanks, TABs, CR and LF cut;
lines without a TAB ignored; "Servers" and "CameraCount" dropped; a later line
wins. Prints the entries in first-seen order as "key<TAB>value" lines, values
with backslash escapes for non-printable bytes."""
import sys

entries = {}
order = []
with open(sys.argv[1], 'rb') as f:
    for raw in f.read().split(b'\n'):
        if b'\t' not in raw:
            continue
        key, value = raw.split(b'\t', 1)
        if key in (b'Servers', b'CameraCount'):
            continue
        value = value.lstrip(b' \t').rstrip(b' \t\r\n')
        if key not in entries:
            order.append(key)
        entries[key] = value
for key in order:
    sys.stdout.write(key.decode('utf-8', 'backslashreplace') + '\t' +
                     entries[key].decode('utf-8', 'backslashreplace') + '\n')
