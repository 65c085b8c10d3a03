#!/usr/bin/env python3
"""Independent truth for the motion filters, computed with numpy and scipy.

Usage: filter_reference.py MODE IN OUT
IN and OUT are text files of whitespace-separated numbers; what they hold
depends on MODE:

  biquad       IN: cases, then per case: rate cutoff n x0..x(n-1)
               OUT: per case b0 b1 b2 a1 a2 (butter(2, 2 cutoff / rate))
                    then lfilter(b, a, x) from zero state
"""
import sys

import numpy as np
from scipy import signal


def read_numbers(path):
    with open(path) as f:
        return [float(t) for t in f.read().split()]


def write_numbers(path, values):
    with open(path, "w") as f:
        f.write("\n".join(repr(float(v)) for v in values))
        f.write("\n")


def biquad(numbers):
    out, pos = [], 1
    for _ in range(int(numbers[0])):
        rate, cutoff, n = numbers[pos], numbers[pos + 1], int(numbers[pos + 2])
        x = np.array(numbers[pos + 3:pos + 3 + n], dtype=np.float64)
        pos += 3 + n
        b, a = signal.butter(2, 2.0 * cutoff / rate)
        out += [b[0], b[1], b[2], a[1], a[2]] + list(signal.lfilter(b, a, x))
    return out


MODES = {"biquad": biquad}


def main():
    mode, inp, out = sys.argv[1], sys.argv[2], sys.argv[3]
    write_numbers(out, MODES[mode](read_numbers(inp)))


if __name__ == "__main__":
    main()
