#!/usr/bin/env python3
"""Reads a retargeting mapping file ("ov retargetingMapping v0.2") from the
format alone, independently of the program.

usage: retarget_mapping_read.py FILE
Prints one line per accepted constraint: source, target and the eleven numbers
(rotation weight, rotation offset x y z, position weight, position offset x y z,
position factor x y z) as read. Exits 2 when the header is not the mapping
header.
"""
import re
import sys

NUMBER = re.compile(r'^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?')


def tokens(line):
    out = []
    for t in re.split(r'[ \t\r\n]+', line):
        if not t:
            continue
        if t.startswith('#') or t.startswith('//'):
            break
        out.append(t)
    return out


def number(token):
    m = NUMBER.match(token)
    return float(m.group(0)) if m else 3.4028235e38


def main(path):
    with open(path, 'rb') as f:
        lines = f.read().decode('utf-8').split('\n')
    head = tokens(lines[0]) if lines else []
    if len(head) < 3 or head[:3] != ['ov', 'retargetingMapping', 'v0.2']:
        sys.exit(2)
    for line in lines[1:]:
        t = tokens(line)
        if len(t) != 13:
            continue
        print(' '.join([t[0], t[1]] + ['%.6f' % number(x) for x in t[2:]]))


if __name__ == '__main__':
    main(sys.argv[1])
