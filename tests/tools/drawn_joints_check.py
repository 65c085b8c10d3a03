#!/usr/bin/python3
"""Checks a drawn skeleton against numpy forward kinematics projected by OpenCV.

Usage: drawn_joints_check.py <case.json>
The case names the skeleton and pose (fk_reference.py's input), two pictures
of the viewport (markers.png: a marker disc on every joint plus an AR tag's
corner discs, nothing else; lines.png: the bones as lines), the viewport's
camera (K in image widths, R, t), its mapping of image units to widget pixels
(size, scale, zoom centre, orientation O), the joints carrying a marker, the
bones (parent, child) and the tag's four world corners (red, green, blue,
yellow discs).

Measured: each disc's centroid near where OpenCV puts its point; discs of
joints closer than 10 px to another joint's are skipped (they merge). Each
bone's quarter, half and three-quarter points must land on a drawn pixel.
Exit 0: every centroid lies within 1.5 px and every bone point on its line;
1: one does not; 77: numpy, scipy or OpenCV missing.
"""
import json
import os
import sys

try:
    import numpy as np
    import cv2
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import fk_reference
except ImportError:
    sys.exit(77)

WIDTH = 1000.0  # any image width: K is in image widths
TOLERANCE = 1.5


def joint_positions(path):
    tokens = open(path).read().split()
    pos = [0]

    def take():
        pos[0] += 1
        return tokens[pos[0] - 1]

    out = []
    fk_reference.read_block(take, out, False)
    return np.array(out)


def to_widget(case, points):
    points = np.asarray(points, dtype=np.float64)
    K = np.array(case["K"], dtype=np.float64).reshape(3, 3)
    Kpx = K.copy()
    Kpx[0:2, :] *= WIDTH
    R = np.array(case["R"], dtype=np.float64).reshape(3, 3)
    t = np.array(case["t"], dtype=np.float64)
    rvec, _ = cv2.Rodrigues(R)
    img, _ = cv2.projectPoints(points.reshape(-1, 1, 3), rvec, t, Kpx, np.zeros(5))
    img = img.reshape(-1, 2) / WIDTH
    w, h = case["size"]
    O = np.array(case["O"]).reshape(2, 2)
    zc = np.array(case["zoomCentre"])
    depth = (R @ points.T).T[:, 2] + t[2]
    return np.array([w / 2, h / 2]) + case["scale"] * (O @ (img - zc).T).T, depth


def centroid(mask, p, radius=5):
    ys, xs = np.nonzero(mask)
    near = (xs - p[0]) ** 2 + (ys - p[1]) ** 2 <= radius * radius
    if not near.any():
        return None
    # Pixel centres: pixel (x, y) covers [x, x + 1) x [y, y + 1).
    return np.array([xs[near].mean() + 0.5, ys[near].mean() + 0.5])


def main(path):
    case = json.load(open(path))
    joints = joint_positions(case["fk"])
    px, depth = to_widget(case, joints)
    markers = cv2.imread(case["markers"], cv2.IMREAD_COLOR).astype(np.int32)
    lines = cv2.imread(case["lines"], cv2.IMREAD_COLOR).astype(np.int32)
    h, w = markers.shape[:2]
    b, g, r = markers[:, :, 0], markers[:, :, 1], markers[:, :, 2]
    failures = []

    # Marker discs and rings: orange, green about half the red.
    orange = (r >= 60) & (b <= 40) & (g >= 0.3 * r) & (g <= 0.7 * r)
    marked = [int(j) for j in case["marked"]]
    worst, checked = 0.0, 0
    for j in marked:
        p = px[j]
        if depth[j] <= 0 or not (8 <= p[0] < w - 8 and 8 <= p[1] < h - 8):
            continue
        if any(k != j and np.hypot(*(px[k] - p)) < 10 for k in marked):
            continue
        c = centroid(orange, p)
        if c is None:
            failures.append("no marker drawn near joint %d at (%.1f, %.1f)" % (j, p[0], p[1]))
            continue
        err = float(np.hypot(*(c - p)))
        worst = max(worst, err)
        checked += 1
        if err > TOLERANCE:
            failures.append("joint %d drawn at (%.2f, %.2f), OpenCV (%.2f, %.2f): %.2f px" % (j, c[0], c[1], p[0], p[1], err))
    print("joints: %d markers measured, max difference %.3f px" % (checked, worst))
    if checked < 8:
        failures.append("only %d joints could be measured" % checked)

    corners = np.array(case["corners"], dtype=np.float64).reshape(-1, 3)
    cpx, cdepth = to_widget(case, corners)
    masks = [(r > 200) & (g < 40) & (b < 40), (g > 200) & (r < 40) & (b < 40), (b > 200) & (r < 40) & (g < 40),
             (r > 150) & (g > 150) & (b < 40)]
    worst_corner = 0.0
    for i, p in enumerate(cpx):
        c = centroid(masks[i], p)
        if cdepth[i] <= 0 or c is None:
            failures.append("no disc drawn near tag corner %d at (%.1f, %.1f)" % (i, p[0], p[1]))
            continue
        err = float(np.hypot(*(c - p)))
        worst_corner = max(worst_corner, err)
        if err > TOLERANCE:
            failures.append("tag corner %d drawn at (%.2f, %.2f), OpenCV (%.2f, %.2f): %.2f px" % (i, c[0], c[1], p[0], p[1], err))
    print("tag corners: 4 measured, max difference %.3f px" % worst_corner)

    background = lines[2, 2]
    lit = np.abs(lines - background).max(axis=2) > 60
    ys, xs = np.nonzero(lit)
    bones = np.array(case["bones"], dtype=int).reshape(-1, 2)
    on_line, tested = 0, 0
    for parent, child in bones:
        a, z = px[parent], px[child]
        if depth[parent] <= 0 or depth[child] <= 0 or np.hypot(*(z - a)) < 12:
            continue
        for f in (0.25, 0.5, 0.75):
            q = a + f * (z - a)
            if not (2 <= q[0] < w - 2 and 2 <= q[1] < h - 2):
                continue
            tested += 1
            d = np.hypot(xs + 0.5 - q[0], ys + 0.5 - q[1]).min() if len(xs) else np.inf
            if d <= TOLERANCE:
                on_line += 1
            else:
                failures.append("bone %d-%d: no line pixel within %.1f px of (%.1f, %.1f) (nearest %.2f px)" %
                                (parent, child, TOLERANCE, q[0], q[1], d))
    print("bones: %d of %d points on a drawn line" % (on_line, tested))
    if tested < 15:
        failures.append("only %d bone points could be tested" % tested)

    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
