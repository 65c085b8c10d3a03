#!/usr/bin/python3
"""Checks blended ball-joint rotations with scipy.

Each input line: nine axis components (three unit axes), the blended angles
(three), then per pose its three angles and its weight. The reference blend is
the weighted sum of the poses' quaternions, each sign-aligned with the first,
normalised. Prints the largest angle (radians) between the reference and the
rotation the blended angles compose, over all lines."""
import sys

import numpy as np
from scipy.spatial.transform import Rotation


def compose(axes, angles):
    r = Rotation.identity()
    for a, t in zip(axes, angles):
        r = r * Rotation.from_rotvec(np.asarray(a) * t)
    return r


worst = 0.0
for line in sys.stdin:
    v = [float(x) for x in line.split()]
    if not v:
        continue
    axes = [v[0:3], v[3:6], v[6:9]]
    blended = v[9:12]
    rest = v[12:]
    quats, weights = [], []
    for k in range(0, len(rest), 4):
        quats.append(compose(axes, rest[k:k + 3]).as_quat())
        weights.append(rest[k + 3])
    q0 = quats[0]
    total = np.zeros(4)
    for q, w in zip(quats, weights):
        if np.dot(q0, q) < 0:
            q = -q
        total += w * q
    reference = Rotation.from_quat(total / np.linalg.norm(total))
    error = (reference.inv() * compose(axes, blended)).magnitude()
    worst = max(worst, float(error))
print("%.9f" % worst)
