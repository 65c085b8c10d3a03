#!/usr/bin/env python3
"""Independent forward kinematics for the skeleton state tests.

Input (text): a line "joints N", then N lines
  parent type ax ay az ox oy oz mapConstant k dof_1 weight_1 ... dof_k weight_k
then a line "markers M" and M lines "joint x y z", then "poses P D" and P lines of
D dof values. Output: for every pose, the N joint positions then the M marker
positions, one "x y z" line each; with --transforms, each joint line carries its
world 4 x 4 transform (16 numbers, row by row) after the position. Computed in
double precision with 4 x 4 homogeneous matrices and scipy rotations.

Several such blocks (one skeleton each) may follow one another in one file; the
output then holds the lines of every block in order.
"""
import sys

import numpy as np
from scipy.spatial.transform import Rotation


def world_transforms(joints, pose):
    """World 4 x 4 transforms of every joint for one pose. joints: a list of
    (parent, kind, axis, offset, mapConstant, [(dof, weight), ...])."""
    world = []
    for parent, kind, axis, offset, constant, infl in joints:
        value = constant + sum(pose[d] * w for d, w in infl)
        local = np.eye(4)
        if kind == "r":
            # The axis is used as stored: scale the rotation vector by its
            # length only when it is a unit axis (the tests use unit axes).
            local[:3, :3] = Rotation.from_rotvec(axis / np.linalg.norm(axis) * value).as_matrix()
        elif kind == "t":
            local[:3, 3] = value * axis
        elif kind == "s":
            local[:3, :3] *= 2.0 ** value
        shift = np.eye(4)
        shift[:3, 3] = offset
        g = shift @ local
        if parent >= 0:
            g = world[parent] @ g
        world.append(g)
    return world


def world_transforms_of_poses(joints, poses):
    """world_transforms for many poses at once, computed joint by joint over
    every pose together: the same products in the same order, so each pose's
    transforms equal world_transforms'. Answers a list per pose."""
    poses = np.asarray(poses, dtype=float).reshape(len(poses), -1)
    count = poses.shape[0]
    world = []
    for parent, kind, axis, offset, constant, infl in joints:
        value = np.zeros(count)
        for d, w in infl:
            value = value + poses[:, d] * w
        value = constant + value
        local = np.tile(np.eye(4), (count, 1, 1))
        if kind == "r":
            local[:, :3, :3] = Rotation.from_rotvec(np.outer(value, axis / np.linalg.norm(axis))).as_matrix()
        elif kind == "t":
            local[:, :3, 3] = value[:, None] * axis
        elif kind == "s":
            local[:, :3, :3] *= (2.0 ** value)[:, None, None]
        shift = np.eye(4)
        shift[:3, 3] = offset
        g = shift @ local
        if parent >= 0:
            g = world[parent] @ g
        world.append(g)
    return [[g[p] for g in world] for p in range(count)]


def main(src, dst, transforms=False):
    tokens = open(src).read().split()
    pos = 0

    def take():
        nonlocal pos
        pos += 1
        return tokens[pos - 1]

    out = []
    while pos < len(tokens):
        read_block(take, out, transforms)
    with open(dst, "w") as f:
        for p in out:
            f.write(" ".join("%.9f" % v for v in p) + "\n")


def read_joints(take):
    """The "joints" and "markers" sections: joints as world_transforms takes
    them, and the markers as (joint, offset)."""
    assert take() == "joints"
    joints = []
    for _ in range(int(take())):
        parent = int(take())
        kind = take()
        axis = np.array([float(take()) for _ in range(3)])
        offset = np.array([float(take()) for _ in range(3)])
        constant = float(take())
        infl = [(int(take()), float(take())) for _ in range(int(take()))]
        joints.append((parent, kind, axis, offset, constant, infl))
    assert take() == "markers"
    markers = [(int(take()), np.array([float(take()) for _ in range(3)])) for _ in range(int(take()))]
    return joints, markers


def read_block(take, out, transforms):
    joints, markers = read_joints(take)
    assert take() == "poses"
    count, dofs = int(take()), int(take())
    for _ in range(count):
        pose = np.array([float(take()) for _ in range(dofs)])
        world = world_transforms(joints, pose)
        for g in world:
            out.append(np.concatenate([g[:3, 3], g.ravel()]) if transforms else g[:3, 3])
        for joint, offset in markers:
            out.append((world[joint] @ np.append(offset, 1.0))[:3])


if __name__ == "__main__":
    args = [a for a in sys.argv[1:] if a != "--transforms"]
    main(args[0], args[1], "--transforms" in sys.argv[1:])
