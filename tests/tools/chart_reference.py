#!/usr/bin/python3
"""Reference values for the chart tests, computed with numpy, OpenCV and
Python's fractions from plain CSV inputs the tests write.

  kinematics TRACKS FPS      rows fx,fy,fz,cx,cy,cz (a joint's track and the
                             centre of mass, mm); prints per frame the speed
                             (5-step mean, m/s), the acceleration (one-step
                             speeds), |f|, f.y, the horizontal |f - c| and the
                             signed y of f - c
  com SPHERES                rows frame,x,y,z,r of the posed body spheres;
                             prints per frame the volume-weighted centre
  timestamps NUM DEN START N prints start + f * 1e6 * DEN / NUM (truncated
                             toward zero) for f < N
  stats VALUES STARTS L N    one value per line; period starts one per line;
                             prints the periods kept (|d - L| <= 0.2 L), each
                             resized to N samples with cv2.resize, then per
                             sample max,min,mean,population deviation
  widths DIST STARTS L       horizontal foot-to-centre distances, one per line;
                             prints the mean over the strides of the smallest
                             distance in their first third
"""
import sys
from fractions import Fraction

import numpy as np


def load(path):
    return np.loadtxt(path, delimiter=",", ndmin=2)


def missing(p):
    return np.all(np.abs(p) <= 1e-5)


def speed(points, f, w, fps):
    if f - w < 0 or f >= len(points):
        return 0.0
    total = 0.0
    for i in range(f - w, f):
        if missing(points[i]) or missing(points[i + 1]):
            continue
        total += np.linalg.norm(points[i + 1] - points[i]) * fps * 0.001
    return total / w


def kinematics(path, fps):
    rows = load(path)
    foot, centre = rows[:, 0:3], rows[:, 3:6]
    for f in range(len(rows)):
        v = speed(foot, f, 5, fps)
        if f - 2 < 0 or f > len(rows):
            a = 0.0
        else:
            a = abs(speed(foot, f - 1, 1, fps) - speed(foot, f, 1, fps)) * fps
        d = foot[f] - centre[f]
        print("%.9g,%.9g,%.9g,%.9g,%.9g,%.9g" % (v, a, np.linalg.norm(foot[f]), foot[f][1],
                                              np.hypot(d[0], d[2]), d[1]))


def com(path):
    rows = load(path)
    for frame in np.unique(rows[:, 0]):
        s = rows[rows[:, 0] == frame]
        w = 4.0 / 3.0 * np.pi * s[:, 4] ** 3
        c = (s[:, 1:4] * w[:, None]).sum(axis=0) / w.sum()
        print("%.9g,%.9g,%.9g" % tuple(c))


def timestamps(num, den, start, n):
    for f in range(n):
        t = Fraction(f * 1000000 * den, num)
        whole = t.numerator // t.denominator if t >= 0 else -((-t.numerator) // t.denominator)
        print(start + whole)


def periods(values, starts, L, n):
    import cv2
    kept = []
    for h, g in zip(starts[:-1], starts[1:]):
        d = g - h
        if abs(d - L) <= 0.2 * L and g <= len(values):
            seg = values[h:g].astype(np.float32).reshape(1, -1)
            kept.append(cv2.resize(seg, (n, 1), interpolation=cv2.INTER_LINEAR).reshape(-1))
    return np.array(kept)


def stats(values_path, starts_path, L, n):
    values = np.loadtxt(values_path, ndmin=1)
    starts = np.loadtxt(starts_path, dtype=int, ndmin=1)
    p = periods(values, starts, L, n)
    print(len(p))
    for i in range(n):
        col = p[:, i].astype(np.float64)
        print("%.9g,%.9g,%.9g,%.9g" % (col.max(), col.min(), col.mean(), col.std()))


def widths(dist_path, starts_path, L):
    dist = np.loadtxt(dist_path, ndmin=1)
    starts = np.loadtxt(starts_path, dtype=int, ndmin=1)
    found = []
    for h, g in zip(starts[:-1], starts[1:]):
        d = g - h
        if L - 0.2 * L < d < L + 0.2 * L:
            found.append(np.nanmin(dist[h:h + d // 3]))
    print("%.9g" % np.mean(found))


def main():
    cmd = sys.argv[1]
    if cmd == "kinematics":
        kinematics(sys.argv[2], float(sys.argv[3]))
    elif cmd == "com":
        com(sys.argv[2])
    elif cmd == "timestamps":
        timestamps(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    elif cmd == "stats":
        stats(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif cmd == "widths":
        widths(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
