#!/usr/bin/env python3
"""Independent truth for the motion filters, computed with numpy and scipy.

Usage: filter_reference.py MODE IN OUT
IN and OUT are text files of whitespace-separated numbers; what they hold
depends on MODE:

  biquad       IN: cases, then per case: rate cutoff n x0..x(n-1)
               OUT: per case b0 b1 b2 a1 a2 (butter(2, 2 cutoff / rate))
                    then lfilter(b, a, x) from zero state
  butterworth  IN: cases, then per case: rate cutoff n x0..x(n-1)
               OUT: per case the zero-phase signal filter: 100 copies of x0
                    through lfilter from zero state, the forward pass
                    continuing that state, the result as float32, the
                    backward pass continuing the state again, float32
  rotcoeff     IN: cases, then per case: rate cutoff
               OUT: per case b0 b1 b2 -a1 -a2 of butter(2, 2 float32(cutoff / rate))
  angle        IN: cases, then per case: rate cutoff n angles
               OUT: per case the angles through the rotation recursion:
                    forward from y0 = x0, y1 = x1, then backward likewise
  gauss        IN: cases, then per case: rate cutoff a n x0..x(n-1)
               OUT: per case the half width h and the Gaussian mean at frame a
                    (sigma = 1 / (2 pi cutoff), ends repeated)
  warp         IN: H P cyclic, then H x P local costs row by row
               OUT: the key index of every shot frame (-1 for none) after
                    the time-warping recursion from cost(0, 0) = local(0, 0)
                    and the trace back from the last key frame
  dtwrows      IN: poses n, then poses x n local costs row by row
               OUT: per pose the n cells of its row: cost length step
                    local vertical-run horizontal-run run-maximum
  bench PATH ROWS COLS RATE CUTOFF (no IN/OUT): the zero-phase filter of
               every row of a float32 file of ROWS x COLS values; prints the
               seconds the filtering took, timed inside Python
"""
import sys
import time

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


def zero_phase(b, a, x):
    x = np.asarray(x, dtype=np.float64)
    if len(x) == 0:
        return []
    _, z = signal.lfilter(b, a, np.full(100, x[0]), zi=np.zeros(2))
    y, z = signal.lfilter(b, a, x, zi=z)
    y = y.astype(np.float32).astype(np.float64)
    r, _ = signal.lfilter(b, a, y[::-1], zi=z)
    return list(r[::-1].astype(np.float32))


def butterworth(numbers):
    out, pos = [], 1
    for _ in range(int(numbers[0])):
        rate, cutoff, n = numbers[pos], numbers[pos + 1], int(numbers[pos + 2])
        x = numbers[pos + 3:pos + 3 + n]
        pos += 3 + n
        b, a = signal.butter(2, 2.0 * cutoff / rate)
        out += zero_phase(b, a, x)
    return out


def rotcoeff(numbers):
    out = []
    for k in range(int(numbers[0])):
        rate, cutoff = numbers[1 + 2 * k], numbers[2 + 2 * k]
        b, a = signal.butter(2, 2.0 * float(np.float32(cutoff) / np.float32(rate)))
        out += [b[0], b[1], b[2], -a[1], -a[2]]
    return out


def one_pass(b, a, x):
    """The recursion started from its first two samples, through lfilter."""
    if len(x) <= 2:
        return np.array(x)
    zi = signal.lfiltic(b, a, y=[x[1], x[0]], x=[x[1], x[0]])
    y, _ = signal.lfilter(b, a, x[2:], zi=zi)
    return np.concatenate([x[:2], y])


def angle(numbers):
    out, pos = [], 1
    for _ in range(int(numbers[0])):
        rate, cutoff, n = numbers[pos], numbers[pos + 1], int(numbers[pos + 2])
        x = np.array(numbers[pos + 3:pos + 3 + n], dtype=np.float64)
        pos += 3 + n
        b, a = signal.butter(2, 2.0 * float(np.float32(cutoff) / np.float32(rate)))
        y = one_pass(b, a, x)
        out += list(one_pass(b, a, y[::-1])[::-1])
    return out


def gauss(numbers):
    out, pos = [], 1
    for _ in range(int(numbers[0])):
        rate, cutoff, a, n = numbers[pos], numbers[pos + 1], int(numbers[pos + 2]), int(numbers[pos + 3])
        x = np.array(numbers[pos + 4:pos + 4 + n], dtype=np.float64)
        pos += 4 + n
        sigma = 1.0 / (2.0 * np.pi * cutoff)
        h = int(3.0 * sigma * rate + 0.5)
        i = np.arange(-h, h + 1)
        w = np.exp(-((i / rate) ** 2) / sigma ** 2)
        samples = x[np.clip(a + i, 0, n - 1)]
        out += [h, float(np.sum(w * samples) / np.sum(w))]
    return out


def warp(numbers):
    H, P, cyclic = int(numbers[0]), int(numbers[1]), bool(numbers[2])
    local = np.array(numbers[3:3 + H * P], dtype=np.float32).reshape(H, P)
    big = np.float32(3.4028235e38)
    cost = np.full((H, P), big, dtype=np.float32)
    back = np.full((H, P), -1, dtype=np.int64)
    cost[0, 0] = local[0, 0]
    for i in range(1, H):
        stored = False
        for k in range(P):
            best, frm = np.float32(1e10), -1
            for p in (k, k - 1, k - 2):
                if p < 0:
                    p = p + P if cyclic else 0
                if p < 0:
                    continue
                if cost[i - 1, p] < best:
                    best, frm = cost[i - 1, p], p
            if frm < 0:
                continue
            c = np.float32(best + local[i, k])
            if c < cost[i, k]:
                cost[i, k], back[i, k], stored = c, frm, True
        if not stored:
            for k in range(P):
                if back[i - 1, k] != -1:
                    back[i, k] = k
    out, u = [0] * H, P - 1
    for s in range(H - 1, -1, -1):
        out[s] = u if cost[s, u] < 1e10 else -1
        if 0 <= back[s, u] < P:
            u = int(back[s, u])
    return out


def dtwrows(numbers):
    m, n = int(numbers[0]), int(numbers[1])
    c = np.array(numbers[2:2 + m * n], dtype=np.float32).reshape(m, n)
    f = np.float32
    out, prev = [], None
    lo, hi = int(f(n) * f(0.25)), int(f(n) * f(0.75))
    for r in range(m):
        w = [None] * n
        w[0] = (c[r, 0], 1, 2, c[r, 0], 0, 0, c[r, 0])
        for i in range(1, n):
            if prev is None:
                w[i] = (f(w[i - 1][0] + f(1)), w[i - 1][1] + 1, 2, f(1), 0, w[i - 1][5] + 1, f(1))
                continue
            G, p = c[r, i], prev
            J = p[i][0] if p[i][6] > G else f(f(p[i][0] - p[i][6]) + G)
            K = f(p[i - 1][0] + G)
            M = f(w[i - 1][0] + G)
            diag = (K, p[i - 1][1] + 1, 1, G, 0, 0, G)
            outer = i < lo or i > hi
            if J <= K and J <= M:
                w[i] = diag if (p[i][4] >= 2 and outer) else (J, p[i][1] + 1, 0, G, p[i][4] + 1, 0, max(G, p[i][6]))
            elif M <= J and M <= K:
                w[i] = diag if w[i - 1][5] >= 3 else (M, w[i - 1][1] + 1, 2, G, 0, w[i - 1][5] + 1, G)
            else:
                w[i] = diag
        for cell in w:
            out += [float(v) for v in cell]
        prev = w
    return out


MODES = {"warp": warp, "dtwrows": dtwrows, "gauss": gauss, "biquad": biquad, "butterworth": butterworth, "rotcoeff": rotcoeff, "angle": angle}


def bench(args):
    path, rows, cols, rate, cutoff = args[0], int(args[1]), int(args[2]), float(args[3]), float(args[4])
    data = np.fromfile(path, dtype=np.float32).reshape(rows, cols).astype(np.float64)
    b, a = signal.butter(2, 2.0 * cutoff / rate)
    t0 = time.perf_counter()
    for r in range(rows):
        x = data[r]
        _, z = signal.lfilter(b, a, np.full(100, x[0]), zi=np.zeros(2))
        y, z = signal.lfilter(b, a, x, zi=z)
        y = y.astype(np.float32).astype(np.float64)
        signal.lfilter(b, a, y[::-1], zi=z)
    print(time.perf_counter() - t0)


def main():
    if sys.argv[1] == "bench":
        bench(sys.argv[2:])
        return
    mode, inp, out = sys.argv[1], sys.argv[2], sys.argv[3]
    write_numbers(out, MODES[mode](read_numbers(inp)))


if __name__ == "__main__":
    main()
