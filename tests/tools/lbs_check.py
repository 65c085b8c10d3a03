#!/usr/bin/env python3
"""Independent linear blend skinning of a joint chain, for the skinning test.

Input (stdin), one record per line:
  joint <parent> <ox> <oy> <oz> <ax> <ay> <az> <angle>    rotation joint (angle in radians)
  vertex <x> <y> <z> <nx> <ny> <nz> [<joint> <weight>]...
Output: one line "x y z nx ny nz" per vertex, skinned relative to the all-zero pose.
"""
import sys

import numpy as np


def rodrigues(axis, angle):
    a = np.asarray(axis, dtype=float)
    a = a / np.linalg.norm(a)
    k = np.array([[0, -a[2], a[1]], [a[2], 0, -a[0]], [-a[1], a[0], 0]])
    return np.eye(3) + np.sin(angle) * k + (1 - np.cos(angle)) * (k @ k)


def chain(joints, posed):
    out = []
    for parent, offset, axis, angle in joints:
        local = np.eye(4)
        local[:3, :3] = rodrigues(axis, angle if posed else 0.0)
        local[:3, 3] = offset
        out.append(local if parent < 0 else out[parent] @ local)
    return out


def main():
    joints, vertices = [], []
    for line in sys.stdin:
        t = line.split()
        if not t:
            continue
        if t[0] == "joint":
            joints.append((int(t[1]), [float(v) for v in t[2:5]], [float(v) for v in t[5:8]], float(t[8])))
        elif t[0] == "vertex":
            p = np.array([float(v) for v in t[1:4]])
            n = np.array([float(v) for v in t[4:7]])
            w = [(int(t[i]), float(t[i + 1])) for i in range(7, len(t), 2)]
            vertices.append((p, n, w))
    rest = chain(joints, False)
    posed = chain(joints, True)
    m = [posed[j] @ np.linalg.inv(rest[j]) for j in range(len(joints))]
    for p, n, w in vertices:
        if not w:
            q, nn = p, n
        else:
            q = sum(wt * (m[j] @ np.append(p, 1.0))[:3] for j, wt in w)
            nn = sum(wt * (m[j][:3, :3] @ n) for j, wt in w)
            length = np.linalg.norm(nn)
            if length > 0:
                nn = nn / length
        print(" ".join("%.6f" % v for v in list(q) + list(nn)))


if __name__ == "__main__":
    main()
