#!/usr/bin/env python3
"""Linear blend skinning in numpy against a skinned mesh the program drew.

Usage: skinned_mesh_check.py SKELETON MESH DRAWN [TOLERANCE_MM]

SKELETON: a skeleton with its poses in the input format of fk_reference.py
  (joints, markers, then "poses P D"); each pose is one frame.
MESH: "vertices N", then N lines "x y z k j_1 w_1 ... j_k w_k": the rest
  position and the weights (joints of SKELETON, weights as stored).
DRAWN: P * N lines "x y z": the vertices the program drew, frame by frame.

Each frame's vertices are skinned relative to the all-zero pose of SKELETON
(forward kinematics by fk_reference.world_transforms, in double precision);
a vertex without influences stays at its rest position. Prints the largest
distance per frame and exits 1 when any vertex lies further than the
tolerance (default 1 mm) from its skinned position.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fk_reference  # noqa: E402


def read_skeleton(path):
    tokens = open(path).read().split()
    pos = 0

    def take():
        nonlocal pos
        pos += 1
        return tokens[pos - 1]

    joints, _ = fk_reference.read_joints(take)
    assert take() == "poses"
    count, dofs = int(take()), int(take())
    poses = [np.array([float(take()) for _ in range(dofs)]) for _ in range(count)]
    return joints, dofs, poses


def read_mesh(path):
    tokens = open(path).read().split()
    assert tokens[0] == "vertices"
    n = int(tokens[1])
    pos = 2
    rest, weights = [], []
    for _ in range(n):
        rest.append([float(t) for t in tokens[pos:pos + 3]])
        k = int(tokens[pos + 3])
        pos += 4
        weights.append([(int(tokens[pos + 2 * i]), float(tokens[pos + 2 * i + 1])) for i in range(k)])
        pos += 2 * k
    return np.array(rest), weights


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    joints, dofs, poses = read_skeleton(sys.argv[1])
    rest, weights = read_mesh(sys.argv[2])
    drawn = np.loadtxt(sys.argv[3], ndmin=2)
    tolerance = float(sys.argv[4]) if len(sys.argv) > 4 else 1.0
    n = len(rest)
    if drawn.shape != (len(poses) * n, 3):
        print("drawn vertices: %s, expected %d frames of %d" % (drawn.shape, len(poses), n))
        return 1
    zero = fk_reference.world_transforms(joints, np.zeros(dofs))
    inverse_rest = [np.linalg.inv(g) for g in zero]
    worst = 0.0
    for f, pose in enumerate(poses):
        world = fk_reference.world_transforms(joints, pose)
        m = [world[j] @ inverse_rest[j] for j in range(len(joints))]
        expected = np.empty((n, 3))
        for v in range(n):
            if not weights[v]:
                expected[v] = rest[v]
                continue
            p = np.append(rest[v], 1.0)
            expected[v] = sum(w * (m[j] @ p)[:3] for j, w in weights[v])
        got = drawn[f * n:(f + 1) * n]
        distance = np.linalg.norm(got - expected, axis=1)
        far = int(np.count_nonzero(distance > tolerance))
        v = int(np.argmax(distance))
        print("frame %d: largest distance %.4f mm at vertex %d (drawn %s, skinned %s), %d of %d vertices beyond %g mm"
              % (f, distance[v], v, np.round(got[v], 2), np.round(expected[v], 2), far, n, tolerance))
        worst = max(worst, float(distance.max()))
    return 0 if worst <= tolerance else 1


if __name__ == "__main__":
    sys.exit(main())
