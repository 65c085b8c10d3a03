#!/usr/bin/env python3
"""Draws the skeleton prior with OpenCV's Python bindings and compares it.

Written from the description of the prior: volume joints and their links
along the joint tree, capsules between close proxies of the same or linked
joints, untwisted quadrilaterals of two pairs, the projection of the proxies
and the filled circles and convex polygons of every shape. Each case is
prior<N>.txt (see the C++ test for the layout) with the program's result
prior<N>.f32 (int32 rows, int32 cols, float32 values). Exits 1 when a pixel
differs.
"""
import glob
import math
import os
import sys

import cv2
import numpy as np

f32 = np.float32


def trunc_half(v):
    return int(math.trunc(float(f32(v) + f32(0.5))))


def prior(text):
    lines = text.split("\n")
    width, height = int(lines[0].split()[0]), int(lines[0].split()[1])
    weight, erosion = f32(lines[0].split()[2]), f32(lines[0].split()[3])
    foreground_only = lines[0].split()[4] == "1"
    vals = [f32(x) for x in lines[1].split()]
    M = np.array(vals[:16], dtype=f32).reshape(4, 4)
    focal = vals[16]
    n, nj, spine1, spine2 = (int(x) for x in lines[2].split())
    prox = [lines[3 + k].split() for k in range(n)]
    pos = [np.array([f32(p[0]), f32(p[1]), f32(p[2])], dtype=f32) for p in prox]
    size = [f32(p[3]) for p in prox]
    skel_size = [f32(p[4]) for p in prox]
    joint = [int(p[5]) for p in prox]
    parent = [int(lines[3 + n + j]) for j in range(nj)]

    Q = np.zeros((height, width), dtype=f32)
    if weight == 0:
        return Q
    volume = sorted({joint[k] for k in range(n) if skel_size[k] > 0})
    links = set()
    for a in volume:
        b = parent[a]
        while b >= 0:
            if b in volume:
                links.add((a, b))
                links.add((b, a))
                break
            b = parent[b]
    if spine1 >= 0 and spine2 >= 0:
        links.add((spine1, spine2))
        links.add((spine2, spine1))

    def dist(a, b):
        d = (a - b).astype(f32)
        return f32(math.sqrt(float(f32(f32(d[0] * d[0]) + f32(d[1] * d[1])) + f32(d[2] * d[2]))))

    centre, radius, visible = {}, {}, {}
    sum_rho2 = 0.0
    wf = f32(width)
    for k in range(n):
        if size[k] < 0:
            continue
        p = pos[k]
        h = [f32(f32(f32(M[r, 0] * p[0]) + f32(M[r, 1] * p[1])) + f32(M[r, 2] * p[2])) + M[r, 3] for r in range(3)]
        h = [f32(x) for x in h]
        u = f32(f32(wf * h[0]) / h[2])
        v = f32(f32(wf * h[1]) / h[2])
        rho = f32(f32(f32(wf * size[k]) * focal) / h[2])
        if not (h[2] > 0 and abs(u) < 1e6 and abs(v) < 1e6 and rho < 1e6):
            continue
        centre[k] = (math.trunc(float(u)), math.trunc(float(v)))
        radius[k] = math.trunc(float(rho))
        sum_rho2 += float(rho) * float(rho)
    R = f32(math.sqrt(sum_rho2 / n))

    pairs, capsules = set(), []
    for i in range(n):
        for j in range(i + 1, n):
            if f32(f32(size[i] + size[j]) * f32(1.5)) <= dist(pos[i], pos[j]):
                continue
            if joint[i] != joint[j] and (joint[i], joint[j]) not in links:
                continue
            pairs.add((i, j))
            pairs.add((j, i))
            capsules.append((i, j))
    quads = []
    for (A, B) in pairs:
        if A >= B:
            continue
        for (C, D) in pairs:
            if len({A, B, C, D}) < 4 or (A, C) not in pairs or (B, D) not in pairs:
                continue
            if f32(dist(pos[C], pos[B]) + dist(pos[D], pos[A])) > f32(dist(pos[D], pos[B]) + dist(pos[C], pos[A])):
                quads.append((A, C, D, B))

    body = float(f32(5) * weight)
    keep = f32(1) - erosion
    if not foreground_only:
        Q[:] = -body
        for k in centre:
            cv2.circle(Q, centre[k], max(0, trunc_half(f32(R * erosion) + f32(radius[k]))), 0.0, -1, cv2.LINE_8, 0)
    for k in centre:
        cv2.circle(Q, centre[k], max(0, trunc_half(f32(keep * f32(radius[k])))), body, -1, cv2.LINE_8, 0)

    def poly(points):
        pts = np.array([[trunc_half(p[0]), trunc_half(p[1])] for p in points], dtype=np.int32)
        cv2.fillConvexPoly(Q, pts, body, cv2.LINE_8, 0)

    for (i, j) in capsules:
        if i not in centre or j not in centre:
            continue
        ci = np.array(centre[i], dtype=f32)
        cj = np.array(centre[j], dtype=f32)
        nv = np.array([cj[1] - ci[1], ci[0] - cj[0]], dtype=f32)
        length = f32(math.sqrt(float(f32(nv[0] * nv[0]) + f32(nv[1] * nv[1]))))
        if length > 0:
            nv = (nv * f32(f32(1) / length)).astype(f32)
        ri, rj = f32(keep * f32(radius[i])), f32(keep * f32(radius[j]))
        Ap, Am = (ci + ri * nv).astype(f32), (ci - ri * nv).astype(f32)
        Bp, Bm = (cj + rj * nv).astype(f32), (cj - rj * nv).astype(f32)
        Mp, Mm = (f32(0.5) * (Ap + Bp)).astype(f32), (f32(0.5) * (Am + Bm)).astype(f32)
        poly([Ap, Am, Mm, Mp])
        poly([Bm, Bp, Mp, Mm])
    for q in quads:
        if any(k not in centre for k in q):
            continue
        P = [np.array(centre[k], dtype=f32) for k in q]
        g = (f32(0.25) * (((P[0] + P[1]) + P[2]) + P[3])).astype(f32)
        for k in range(4):
            nxt = (f32(0.5) * (P[k] + P[(k + 1) % 4])).astype(f32)
            prv = (f32(0.5) * (P[k] + P[(k + 3) % 4])).astype(f32)
            poly([P[k], nxt, g, prv])
    return Q


def read_f32(path):
    raw = np.fromfile(path, dtype=np.uint8)
    rows, cols = np.frombuffer(raw[:8].tobytes(), dtype=np.int32)
    return np.frombuffer(raw[8:].tobytes(), dtype=f32).reshape(rows, cols)


def main(folder):
    failed = False
    for case in sorted(glob.glob(os.path.join(folder, "prior*.txt"))):
        ref = prior(open(case).read())
        ours = read_f32(case[:-4] + ".f32")
        if ours.shape != ref.shape:
            print("%s: size %s, reference %s" % (case, ours.shape, ref.shape))
            failed = True
            continue
        bad = int((ours != ref).sum())
        print("%s: %d of %d pixels differ; values %s" % (os.path.basename(case), bad, ref.size, np.unique(ref)))
        failed = failed or bad != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
