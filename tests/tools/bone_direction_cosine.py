#!/usr/bin/env python3
"""Pose similarity of pairs of posed skeletons, written from its definition.

Input file: blocks of "n" followed by n lines "parent ax ay az bx by bz" (the
joint's parent index and its world position in pose a and pose b). Prints one
value per block. Per bone (joint with a parent) of non-zero length in both
poses: theta = angle between the two bone directions (cosine clamped to
+-0.999); S += |u| * ln(max(pi/2 - theta, 0.05)), W += |u|; the value is
exp(S / W), or 1 without bones. Single precision throughout, like the program.
"""
import sys

import numpy as np

f32 = np.float32


def similarity(parents, a, b):
    s = f32(0)
    w = f32(0)
    for j, p in enumerate(parents):
        if p == -1:
            continue
        u = (a[j] - a[p]).astype(f32)
        v = (b[j] - b[p]).astype(f32)
        uu = f32(np.dot(u, u))
        vv = f32(np.dot(v, v))
        if uu < f32(1e-6) or vv < f32(1e-6):
            continue
        lu = f32(np.sqrt(uu))
        lv = f32(np.sqrt(vv))
        c = f32(f32(np.dot(u, v)) / f32(lu * lv))
        c = f32(min(max(c, f32(-0.999)), f32(0.999)))
        theta = f32(np.arccos(c))
        s = f32(s + lu * f32(np.log(max(f32(np.pi / 2) - theta, f32(0.05)))))
        w = f32(w + lu)
    return float(np.exp(f32(s / w))) if w != 0 else 1.0


def main():
    tokens = open(sys.argv[1]).read().split()
    i = 0
    while i < len(tokens):
        n = int(tokens[i])
        i += 1
        parents = []
        a = np.zeros((n, 3), dtype=f32)
        b = np.zeros((n, 3), dtype=f32)
        for j in range(n):
            parents.append(int(tokens[i]))
            a[j] = [f32(x) for x in tokens[i + 1:i + 4]]
            b[j] = [f32(x) for x in tokens[i + 4:i + 7]]
            i += 7
        print("%.9g" % similarity(parents, a, b))


if __name__ == "__main__":
    main()
