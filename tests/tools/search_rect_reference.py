#!/usr/bin/env python3
"""The rectangle a search area covers in a camera's picture, from OpenCV.

stdin: line 1 "x z radius" (mm); line 2 the 3x3 intrinsics (normalised image
units, row by row); line 3 the 3x4 world-to-camera matrix (row by row); line 4
the picture's height-to-width ratio. The eight corners (x +/- r, h, z +/- r)
for h = 0 and 2200 mm are projected with cv2.projectPoints (no distortion);
their bounding box, clamped to [0, 1] across and [0, ratio] down, is printed
as "left top width height".
"""
import sys

import cv2
import numpy as np

lines = [l.split() for l in sys.stdin.read().strip().splitlines()]
x, z, r = (float(v) for v in lines[0])
K = np.array([float(v) for v in lines[1]], dtype=np.float64).reshape(3, 3)
W = np.array([float(v) for v in lines[2]], dtype=np.float64).reshape(3, 4)
aspect = float(lines[3][0])
corners = np.array([[x + dx * r, h, z + dz * r] for h in (0.0, 2200.0) for dx in (-1, 1) for dz in (-1, 1)],
                   dtype=np.float64)
# The corners are taken into camera space first: the world-to-camera rotation
# of a calibration may be a reflection, which no rotation vector describes.
inCamera = corners @ W[:, :3].T + W[:, 3]
points, _ = cv2.projectPoints(inCamera, np.zeros(3), np.zeros(3), K, np.zeros(5))
points = points.reshape(-1, 2)
u0, v0 = points.min(axis=0)
u1, v1 = points.max(axis=0)
u0, u1 = np.clip([u0, u1], 0.0, 1.0)
v0, v1 = np.clip([v0, v1], 0.0, aspect)
print("%.7f %.7f %.7f %.7f" % (u0, v0, u1 - u0, v1 - v0))
