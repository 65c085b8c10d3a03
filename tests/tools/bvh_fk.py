#!/usr/bin/env python3
"""Independent forward kinematics of a BVH file.

Usage: bvh_fk.py <file.bvh> <output> <frame> [<frame> ...]
Output: for every requested frame (0-based), one line per ROOT/JOINT in file
order: "<frame> <name> x y z", the joint's world position in the file's units.
Each joint's local transform is the translation by its OFFSET followed by its
channels in the order listed (rotation channels rotate about their axis by the
value in degrees); position channels hold the joint's local position, so they
replace the OFFSET's component along their axis, as the readers of 3-D suites
and assimp take them (a position channel after a rotation translates along the
rotated axis). Computed in double precision with scipy rotations.
"""
import sys

import numpy as np
from scipy.spatial.transform import Rotation


def parse(path):
    tokens = open(path).read().split()
    joints = []  # (name, parent, offset, channels)
    stack = []
    i = 0
    pending = None
    while tokens[i] != "MOTION":
        t = tokens[i]
        if t in ("ROOT", "JOINT"):
            pending = [tokens[i + 1], stack[-1] if stack else -1, np.zeros(3), []]
            i += 2
        elif t == "End":
            pending = ["<end>", stack[-1], np.zeros(3), []]
            i += 2
        elif t == "{":
            joints.append(pending)
            stack.append(len(joints) - 1)
            i += 1
        elif t == "}":
            stack.pop()
            i += 1
        elif t == "OFFSET":
            joints[-1][2] = np.array([float(x) for x in tokens[i + 1:i + 4]])
            i += 4
        elif t == "CHANNELS":
            n = int(tokens[i + 1])
            joints[-1][3] = tokens[i + 2:i + 2 + n]
            i += 2 + n
        else:
            i += 1
    i += 1
    assert tokens[i] == "Frames:"
    frames = int(tokens[i + 1])
    assert tokens[i + 2] == "Frame" and tokens[i + 3] == "Time:"
    i += 5
    width = sum(len(j[3]) for j in joints)
    data = np.array([float(x) for x in tokens[i:i + frames * width]]).reshape(frames, width)
    return joints, data


def main(path, out, frames):
    joints, data = parse(path)
    with open(out, "w") as f:
        for frame in frames:
            values = data[frame]
            k = 0
            world = []
            for name, parent, offset, channels in joints:
                local = np.eye(4)
                local[:3, 3] = offset
                rotated = False
                for c in channels:
                    step = np.eye(4)
                    axis = {"X": 0, "Y": 1, "Z": 2}[c[0]]
                    if c[1:] == "rotation":
                        step[:3, :3] = Rotation.from_euler("xyz"[axis], values[k], degrees=True).as_matrix()
                        rotated = True
                    elif not rotated:
                        local[axis, 3] = values[k]
                    else:
                        step[axis, 3] = values[k]
                    local = local @ step
                    k += 1
                g = local if parent < 0 else world[parent] @ local
                world.append(g)
                if name != "<end>":
                    f.write("%d %s %.9f %.9f %.9f\n" % (frame, name, g[0, 3], g[1, 3], g[2, 3]))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], [int(x) for x in sys.argv[3:]])
