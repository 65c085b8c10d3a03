#!/usr/bin/env python3
"""Reads a shot's "annotations.txt": one annotation per line, tab-separated
start frame, text, length in frames and three floats. Prints one line per
annotation, "<text>|<frame>|<length>", in file order; exits 1 on a line that
does not have the six fields or whose numbers do not parse."""
import sys


def main(path):
    out = []
    with open(path, encoding='utf-8') as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line:
                continue
            fields = line.split('\t')
            if len(fields) != 6:
                sys.exit('%s:%d: %d fields' % (path, n, len(fields)))
            frame, text, length = int(fields[0]), fields[1], int(fields[2])
            [float(v) for v in fields[3:]]
            out.append('%s|%d|%d' % (text, frame, length))
    print('\n'.join(out))


if __name__ == '__main__':
    main(sys.argv[1])
