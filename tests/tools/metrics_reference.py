#!/usr/bin/env python3
"""Independent checks of the metrics library's numerics with numpy and scipy.

  metrics_reference.py coeffs OUT
      one line per cut-off (2, 7, 10, 12, 14 Hz) and grid rate (120, 240):
      "cutoff rate b0 b1 b2 a1 a2 z0 z1" from scipy.signal.butter(2, fc, fs=rate)
      and lfilter_zi (z0, z1 of a filter settled on a constant 1).
  metrics_reference.py filter IN OUT
      IN: "n cutoff rate", the 7 table coefficients "b0 b1 b2 a1 a2 z0 z1", n values.
      OUT: the values odd-reflected by six at each end, run through
      scipy.signal.lfilter forwards with zi = (z0, z1) x the first padded value,
      reversed, run again with zi = (z0, z1) x the first reversed value, reversed,
      the padding cut off.
  metrics_reference.py spline IN OUT
      IN: "n m", n lines "t y" (knots), m query times. OUT: m values of
      scipy.interpolate.CubicSpline(bc_type='natural') (extrapolating with the end
      intervals' polynomials).
  metrics_reference.py savgol IN OUT
      IN: "n rate window", n values. OUT: n lines "value first second" from
      scipy.signal.savgol_filter(mode='mirror'): polynomial order 2 for the value
      and the second derivative, 3 for the first, delta = 1 / rate.
  metrics_reference.py bench FRAMES CHAINS
      prints the seconds scipy takes for CHAINS chains on FRAMES values at 100 Hz:
      natural cubic spline onto the 120 Hz grid, the motion filter's padding and
      two lfilter passes, the spline back at the frame times.
  metrics_reference.py joints IN OUT
      IN: "frames dataMode skeletonKind", then per frame 23 lines of the segment
      axes "Ax Ay Az Bx By Bz Cx Cy Cz". OUT: per frame 15 lines
      "angle flexion abduction rotation" of the 15-joint table.
"""
import math
import sys

import numpy as np


def coeffs(out):
    from scipy.signal import butter, lfilter_zi
    with open(out, "w") as f:
        for cutoff in (2, 7, 10, 12, 14):
            for rate in (120, 240):
                b, a = butter(2, cutoff, fs=rate)
                zi = lfilter_zi(b, a)
                f.write("%d %d %s\n" % (cutoff, rate, " ".join("%.12f" % v for v in (b[0], b[1], b[2], a[1], a[2], zi[0], zi[1]))))


def motion_filter(src, out):
    from scipy.signal import lfilter
    tok = open(src).read().split()
    n = int(tok[0])
    b0, b1, b2, a1, a2, z0, z1 = (float(v) for v in tok[3:10])
    x = np.array([float(v) for v in tok[10:10 + n]])
    front = 2 * x[0] - x[6:0:-1]
    back = 2 * x[-1] - x[-2:-8:-1]
    padded = np.concatenate([front, x, back])
    b, a = [b0, b1, b2], [1.0, a1, a2]
    zi = np.array([z0, z1])
    y, _ = lfilter(b, a, padded, zi=zi * padded[0])
    y = y[::-1]
    y, _ = lfilter(b, a, y, zi=zi * y[0])
    y = y[::-1]
    with open(out, "w") as f:
        for v in y[6:6 + n]:
            f.write("%.17g\n" % v)


def spline(src, out):
    from scipy.interpolate import CubicSpline
    tok = open(src).read().split()
    n, m = int(tok[0]), int(tok[1])
    knots = np.array([float(v) for v in tok[2:2 + 2 * n]]).reshape(n, 2)
    queries = np.array([float(v) for v in tok[2 + 2 * n:2 + 2 * n + m]])
    s = CubicSpline(knots[:, 0], knots[:, 1], bc_type="natural", extrapolate=True)
    with open(out, "w") as f:
        for v in s(queries):
            f.write("%.17g\n" % v)


def savgol(src, out):
    from scipy.signal import savgol_filter
    tok = open(src).read().split()
    n, rate, window = int(tok[0]), float(tok[1]), int(tok[2])
    x = np.array([float(v) for v in tok[3:3 + n]])
    h = 1.0 / rate
    value = savgol_filter(x, window, 2, mode="mirror")
    first = savgol_filter(x, window, 3, deriv=1, delta=h, mode="mirror")
    second = savgol_filter(x, window, 2, deriv=2, delta=h, mode="mirror")
    with open(out, "w") as f:
        for row in zip(value, first, second):
            f.write("%.17g %.17g %.17g\n" % row)


PAIRS = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (2, 6), (6, 7), (7, 8), (0, 12), (12, 13), (13, 14), (0, 16),
         (16, 17), (17, 18), (0, 2)]


def clamp(v):
    return max(-1.0, min(1.0, v))


def fix(s, c):
    if c > math.pi / 2 and s > 0:
        return c
    if c > math.pi / 2 and s < 0:
        return -c
    return s


def relative(P, D):
    """Six angles of frame D against frame P (columns A, B, C)."""
    R = P.T @ D  # R[X, Y] = p_X . d_Y
    A, B, C = 0, 1, 2
    a2 = math.asin(clamp(R[A, C]))
    k = math.cos(a2)
    a1 = fix(math.asin(clamp(-R[B, C] / k)), math.acos(clamp(R[C, C] / k)))
    a3 = fix(math.asin(clamp(-R[A, B] / k)), math.acos(clamp(R[A, A] / k)))
    a4 = math.asin(clamp(R[C, A]))
    k2 = math.cos(math.asin(clamp(-R[B, C])))
    a5 = fix(math.asin(clamp(R[A, C] / k2)), math.acos(clamp(R[C, C] / k2)))
    k3 = math.cos(math.asin(clamp(-R[A, B])))
    a6 = fix(math.asin(clamp(R[C, B] / k3)), math.acos(clamp(R[B, B] / k3)))
    return [a1, a2, a3, a4, a5, a6]


def joints(src, out):
    tok = open(src).read().split()
    frames, data_mode, kind = int(tok[0]), int(tok[1]), int(tok[2])
    values = np.array([float(v) for v in tok[3:]]).reshape(frames, 23, 3, 3)  # frame, segment, axis, component
    with open(out, "w") as f:
        for fr in range(frames):
            axes = [values[fr, s].T for s in range(23)]  # columns A, B, C
            for j, (p, d) in enumerate(PAIRS):
                T = relative(axes[p], axes[d])
                if j in (8, 11):
                    S = relative(axes[11 if j == 8 else 15], axes[d])
                    angle = S[0]
                    h, g, o, m = T[0], T[4], T[5], T[3]
                else:
                    h, g, o, m = T[0], T[1], T[2], T[3]
                    u, w = axes[p][:, 2], axes[d][:, 2]
                    angle = math.pi - math.acos(min(1.0, float(u @ w) / (np.linalg.norm(u) * np.linalg.norm(w))))
                if j in (2, 3, 4, 12, 13):
                    g, o, m = -g, -o, -m
                flexion, abduction, rotation = h, g, o
                if j in (3, 6):
                    flexion = -h
                    abduction = g if data_mode == 3 and kind > 1 else m
                elif j in (4, 7):
                    flexion = h - math.pi / 2
                elif j == 8:
                    abduction, rotation = g + math.pi / 2, -o
                elif j == 11:
                    abduction, rotation = math.pi / 2 - g, -o
                f.write("%.17g %.17g %.17g %.17g\n" % (angle, flexion, abduction, rotation))


def bench(frames, chains):
    import time
    from scipy.interpolate import CubicSpline
    from scipy.signal import butter, lfilter, lfilter_zi
    t = np.arange(frames) / 100.0
    x = np.sin(3 * t) + 0.01 * np.cos(40 * t)
    b, a = butter(2, 14, fs=120)
    zi = lfilter_zi(b, a)
    start = time.perf_counter()
    for _ in range(chains):
        grid = np.arange(t[0], t[-1] + 1.0 / 120, 1.0 / 120)
        g = CubicSpline(t, x, bc_type="natural")(grid)
        padded = np.concatenate([2 * g[0] - g[6:0:-1], g, 2 * g[-1] - g[-2:-8:-1]])
        y, _ = lfilter(b, a, padded, zi=zi * padded[0])
        y = y[::-1]
        y, _ = lfilter(b, a, y, zi=zi * y[0])
        back = CubicSpline(grid, y[::-1][6:6 + len(grid)], bc_type="natural")(t)
    print("%.6f" % (time.perf_counter() - start))
    return back


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "coeffs":
        coeffs(sys.argv[2])
    elif command == "filter":
        motion_filter(sys.argv[2], sys.argv[3])
    elif command == "spline":
        spline(sys.argv[2], sys.argv[3])
    elif command == "savgol":
        savgol(sys.argv[2], sys.argv[3])
    elif command == "bench":
        bench(int(sys.argv[2]), int(sys.argv[3]))
    elif command == "joints":
        joints(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + command)
