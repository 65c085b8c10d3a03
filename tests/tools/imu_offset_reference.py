#!/usr/bin/env python3
"""Rotation offsets of IMU attachments computed with scipy.

Reads lines "order ax ay az" (angles in degrees) from stdin and prints the
quaternion "x y z w" of the rotation about the axes in that order, each turn
taken about the axis as turned by the ones before it (order 0: X, Y, Z;
order 1: Y, Z, X; order 2: Z, X, Y), one line per input line.
"""
import sys

from scipy.spatial.transform import Rotation

AXES = {0: "XYZ", 1: "YZX", 2: "ZXY"}

for line in sys.stdin:
    parts = line.split()
    if len(parts) != 4:
        continue
    order = int(parts[0])
    angles = [float(v) for v in parts[1:]]
    q = Rotation.from_euler(AXES[order], angles, degrees=True).as_quat()
    print("%.9f %.9f %.9f %.9f" % tuple(q))
