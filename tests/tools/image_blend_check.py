#!/usr/bin/python3
"""Recomputes a mid-flight blend of two camera images with OpenCV's Python
bindings and numpy, from the person and the cameras only.

Argument: a folder with a.png, b.png (the two images), out.png (the blend to
check) and scene.txt (rows "head", "leftFoot", "rightFoot" x y z; "proxy" x y z
radius; "extent" e; "t" t; per camera "projection" (3x4, row by row) and
"centre" (homogeneous, 4 values)). The quadrilateral stands upright from the
feet to the head through the proxies' centroid (weighted by radius squared),
0.8 extents wide and facing each camera; both images are warped so that it lands
at fraction t between the two views, then cross-faded.

Prints the 99.9th percentile of |out - reference| over all channels and the
mean difference between the reference and the nearer end image."""
import os
import sys

import cv2
import numpy as np

folder = sys.argv[1]
rows = {}
proxies = []
cams = []
with open(os.path.join(folder, "scene.txt")) as f:
    for line in f:
        name, *vals = line.split()
        v = np.array([float(x) for x in vals])
        if name == "proxy":
            proxies.append(v)
        elif name == "projection":
            cams.append({"P": v.reshape(3, 4)})
        elif name == "centre":
            cams[-1]["c"] = v[:3] / v[3]
        else:
            rows[name] = v

a = cv2.imread(os.path.join(folder, "a.png"))
b = cv2.imread(os.path.join(folder, "b.png"))
out = cv2.imread(os.path.join(folder, "out.png"))
t = float(rows["t"][0])

p = np.array(proxies)
w2 = p[:, 3] ** 2
centroid = (p[:, :3] * w2[:, None]).sum(axis=0) / w2.sum()
head = rows["head"]
feet = 0.5 * (rows["leftFoot"] + rows["rightFoot"])
up = head - feet
up /= np.linalg.norm(up)
half = 0.4 * float(rows["extent"][0])


def quad(cam, width):
    side = np.cross(centroid - cam["c"], up)
    side /= np.linalg.norm(side)
    pts = [head - side * half, head + side * half, feet - side * half, feet + side * half]
    res = []
    for X in pts:
        q = cam["P"] @ np.append(X, 1.0)
        res.append([q[0] / q[2] * width, q[1] / q[2] * width])
    return np.float32(res)


qa = quad(cams[0], a.shape[1])
qb = quad(cams[1], b.shape[1])
dst = np.float32(qa + t * (qb * a.shape[1] / b.shape[1] - qa))
ha = cv2.getPerspectiveTransform(qa, dst)
hb = cv2.getPerspectiveTransform(qb, dst)
size = (a.shape[1], a.shape[0])
wa = cv2.warpPerspective(a, ha, size, flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
wb = cv2.warpPerspective(b, hb, size, flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
ref = cv2.addWeighted(wa, 1 - t, wb, t, 0)
diff = np.abs(out.astype(np.int32) - ref.astype(np.int32))
moved = min(np.abs(ref.astype(np.int32) - a.astype(np.int32)).mean(),
            np.abs(ref.astype(np.int32) - b.astype(np.int32)).mean())
print(f"{np.percentile(diff, 99.9):.3f} {moved:.3f}")
