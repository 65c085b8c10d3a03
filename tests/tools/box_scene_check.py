#!/usr/bin/env python3
"""Checks the tracking scene's box-mesh pictures against a projection of our own.

Reads from the folder given: meta.txt (width height cameras, then per camera
a line of fx fy cx cy k1 k2 and the 3x4 [R|t] row by row), vertices.f32
(posed world vertices, x y z), faces.i32 (vertex index triples) and
mask<i>.u8 (the scene's person mask, 0/255). Projects the vertices with the
pinhole model and the radial lens in numpy (no OpenCV projection) and fills
the triangles with cv2.fillPoly. fillPoly also takes pixels whose centres lie
just outside an edge, where the scene takes centres inside only, so each
silhouette must lie within one pixel of the other. Exits 1 with a message on
a mismatch."""
import sys

import numpy as np

try:
    import cv2
except ImportError:
    print("no cv2")
    sys.exit(77)


def main(folder):
    meta = open(folder + "/meta.txt").read().split("\n")
    width, height, cameras = (int(v) for v in meta[0].split())
    verts = np.fromfile(folder + "/vertices.f32", dtype=np.float32).reshape(-1, 3).astype(np.float64)
    faces = np.fromfile(folder + "/faces.i32", dtype=np.int32).reshape(-1, 3)
    near = np.ones((3, 3), np.uint8)
    for c in range(cameras):
        v = [float(x) for x in meta[1 + c].split()]
        fx, fy, cx, cy, k1, k2 = v[:6]
        Rt = np.array(v[6:18]).reshape(3, 4)
        cam = verts @ Rt[:, :3].T + Rt[:, 3]
        z = cam[:, 2]
        xn, yn = cam[:, 0] / z, cam[:, 1] / z
        r2 = xn * xn + yn * yn
        radial = 1 + k1 * r2 + k2 * r2 * r2
        u = fx * xn * radial + cx
        w = fy * yn * radial + cy
        ours = np.zeros((height, width), np.uint8)
        shift = 8
        for f in faces:
            if np.any(z[f] < 100):
                continue
            pts = np.stack([u[f], w[f]], axis=1)
            # fillPoly puts pixel centres at integers, as the scene does.
            cv2.fillPoly(ours, [np.round(pts * (1 << shift)).astype(np.int32)], 255, lineType=cv2.LINE_8, shift=shift)
        theirs = np.fromfile(folder + "/mask%d.u8" % c, dtype=np.uint8).reshape(height, width)
        if ours.sum() == 0 or theirs.sum() == 0:
            print("camera %d: an empty silhouette (ours %d, scene %d pixels)" % (c, ours.sum() // 255, theirs.sum() // 255))
            return 1
        for name, a, b in (("scene", theirs, ours), ("reference", ours, theirs)):
            stray = (a > 0) & ~(cv2.dilate(b, near) > 0)
            if stray.any():
                ys, xs = np.nonzero(stray)
                print("camera %d: %d %s pixels more than a pixel from the other silhouette, first at (%d, %d)"
                      % (c, stray.sum(), name, xs[0], ys[0]))
                return 1
    print("silhouettes agree within a pixel")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
