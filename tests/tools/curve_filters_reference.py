#!/usr/bin/env python3
"""Reference outputs of the chart curve band-pass filters, from scipy.

Input file, one case per two lines:
    bw <order> <low cut> <high cut> <sample rate> <double 0|1>
    <value> <value> ...
or, for the OpenCV kinds on the series as a one-row float32 image,
    cv <bilateral|gaussian|blur|median> <p0> <p1> <p2>
    <value> <value> ...
Output file: one line per case with the filtered values (%.17g), computed by
scipy.signal.butter(order, [low, high], btype='band', fs=rate, output='sos')
and sosfilt from rest; a double case runs sosfilt again on the reversed
output and reverses back. A low cut of 0 is the low-pass at the high cut, a
high cut at or above rate/2 the high-pass at the low cut.

"bench <file of float32> <order> <low> <high> <rate>" times sosfilt over the
series (its design and the file read not counted) and prints the seconds.
"""
import sys

import cv2
import numpy as np
from scipy import signal


def design(order, low, high, rate):
    if low == 0:
        return signal.butter(order, high, btype='low', fs=rate, output='sos')
    if high >= rate / 2:
        return signal.butter(order, low, btype='high', fs=rate, output='sos')
    return signal.butter(order, [low, high], btype='band', fs=rate, output='sos')


def opencv(kind, p, data):
    row = np.array([[float(v) for v in data.split()]], dtype=np.float32)
    if kind == 'bilateral':
        y = cv2.bilateralFilter(row, int(p[0]), p[1], p[2], borderType=cv2.BORDER_DEFAULT)
    elif kind == 'gaussian':
        y = cv2.GaussianBlur(row, (int(p[0]), 1), p[1], sigmaY=0, borderType=cv2.BORDER_DEFAULT)
    elif kind == 'blur':
        y = cv2.blur(row, (int(p[0]), 1), anchor=(-1, -1), borderType=cv2.BORDER_DEFAULT)
    elif kind == 'median':
        y = cv2.medianBlur(row, int(p[0]))
    else:
        raise SystemExit('unknown kind ' + kind)
    return y.reshape(-1)


def main(src, dst):
    lines = open(src).read().splitlines()
    out = []
    for head, data in zip(lines[0::2], lines[1::2]):
        fields = head.split()
        if fields[0] == 'cv':
            out.append(' '.join('%.9g' % v for v in opencv(fields[1], [float(p) for p in fields[2:]], data)))
            continue
        order, low, high, rate, double = fields[1:]
        x = np.array([float(v) for v in data.split()], dtype=np.float64)
        sos = design(int(order), float(low), float(high), float(rate))
        y = signal.sosfilt(sos, x)
        if int(double):
            y = signal.sosfilt(sos, y[::-1])[::-1]
        out.append(' '.join('%.17g' % v for v in y))
    open(dst, 'w').write('\n'.join(out) + '\n')


def bench(path, order, low, high, rate):
    import time
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)
    sos = design(int(order), float(low), float(high), float(rate))
    t0 = time.perf_counter()
    signal.sosfilt(sos, x)
    print('%.9f' % (time.perf_counter() - t0))


if __name__ == '__main__':
    if sys.argv[1] == 'bench':
        bench(*sys.argv[2:7])
    else:
        main(sys.argv[1], sys.argv[2])
