#!/usr/bin/env python3
"""Checks a segmentation against a minimum s-t cut computed by networkx.

The capacities are rebuilt from the image and the guidance term with numpy,
from the description of the cut (terminal capacities from the guidance sign,
8-neighbour pair capacities beta * fastExp(-gamma * f * d^2) with f = 0.5 on
diagonals). Arguments: folder with image.png, weight.f32, labels.png and
params.txt ("beta gamma"). Checks that the program's labelling costs what the
minimum cut costs (relative 1e-4) and that it agrees with every pixel whose
side is the same in all minimum cuts. Exits 1 on a failure.
"""
import math
import os
import sys

import cv2
import networkx as nx
import numpy as np
from networkx.algorithms.flow import preflow_push

f32 = np.float32


def fast_exp(x):
    y = f32(x) * f32(1.4426950)
    k = math.floor(float(y))
    r = f32(y - f32(k))
    m = f32(f32(f32(f32(0.33718944) * r) + f32(0.6576363)) * r) + f32(1.0017247)
    return f32(math.ldexp(float(m), k))


def pair(p, q, f, beta, gamma):
    k = f32(0.003921569)
    d = p.astype(f32) * k - q.astype(f32) * k
    d2 = f32(f32(f32(d[0] * d[0]) + f32(d[1] * d[1])) + f32(d[2] * d[2]))
    e = f32(-gamma * f32(d2 * f32(f)))
    if e < -20:
        return 0.0
    return float(f32(beta) * fast_exp(e))


def read_f32(path):
    raw = np.fromfile(path, dtype=np.uint8)
    rows, cols = np.frombuffer(raw[:8].tobytes(), dtype=np.int32)
    return np.frombuffer(raw[8:].tobytes(), dtype=f32).reshape(rows, cols)


def main(folder):
    img = cv2.imread(os.path.join(folder, "image.png"), cv2.IMREAD_UNCHANGED)
    w = read_f32(os.path.join(folder, "weight.f32"))
    labels = cv2.imread(os.path.join(folder, "labels.png"), cv2.IMREAD_UNCHANGED) != 0
    beta, gamma = (f32(v) for v in open(os.path.join(folder, "params.txt")).read().split())
    H, W = w.shape
    G = nx.DiGraph()
    ours = 0.0
    for y in range(H):
        for x in range(W):
            v = (y, x)
            if w[y, x] >= 0:
                G.add_edge("s", v, capacity=float(w[y, x]))
                if not labels[y, x]:
                    ours += float(w[y, x])
            else:
                G.add_edge(v, "t", capacity=float(-w[y, x]))
                if labels[y, x]:
                    ours += float(-w[y, x])
            for dx, dy, f in ((1, 0, 1.0), (1, 1, 0.5), (0, 1, 1.0), (-1, 1, 0.5)):
                qx, qy = x + dx, y + dy
                if qx < 0 or qx >= W or qy >= H:
                    continue
                c = pair(img[y, x], img[qy, qx], f, beta, gamma)
                if c <= 0:
                    continue
                G.add_edge(v, (qy, qx), capacity=c)
                G.add_edge((qy, qx), v, capacity=c)
                if labels[y, x] != labels[qy, qx]:
                    ours += c
    R = preflow_push(G, "s", "t")
    best = R.graph["flow_value"]
    eps = 1e-6 * max(1.0, best)
    residual = nx.DiGraph()
    residual.add_nodes_from(R.nodes)
    for u, v, d in R.edges(data=True):
        if d["capacity"] - d["flow"] > eps:
            residual.add_edge(u, v)
    smallest_source = nx.descendants(residual, "s") | {"s"}
    largest_sink = nx.ancestors(residual, "t") | {"t"}
    disagree = 0
    decided = 0
    for y in range(H):
        for x in range(W):
            v = (y, x)
            if v in smallest_source:
                decided += 1
                disagree += not labels[y, x]
            elif v in largest_sink:
                decided += 1
                disagree += labels[y, x]
    rel = abs(ours - best) / max(best, 1e-12)
    print("cut value: ours %.6f networkx %.6f (relative %.2g); %d of %d pixels decided, %d disagree"
          % (ours, best, rel, decided, H * W, disagree))
    return 0 if rel <= 1e-4 and disagree == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
