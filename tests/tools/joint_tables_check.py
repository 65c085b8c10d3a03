#!/usr/bin/python3
"""Independent check of the per-camera joint location tables.

Usage: joint_tables_check.py <folder>
The folder holds case.json (the camera: K in image widths, distortion
k1 k2 p1 p2 k3, world-to-camera R and t; the axis matrix rows and the scale),
points.txt (per pose one line: x y z of every point of the 2-D table, body
joints then markers; the first joints columns are also the 3-D table's) and
the tables plain.csv, distorted.csv and camera3d.csv. The tables are parsed
with numpy.genfromtxt (',' separated, a header line, every line ending with
the separator). The 2-D tables must equal cv2.projectPoints without and with
the distortion, the 3-D table the axis matrix times the camera-frame point
times the scale. Exit 0 on success, 1 on a difference, 77 without numpy/cv2.
"""
import json
import os
import sys

try:
    import numpy as np
    import cv2
except ImportError:
    sys.exit(77)


def table(path, columns):
    data = np.genfromtxt(path, delimiter=",", skip_header=1)
    data = np.atleast_2d(data)
    # The cell after the last separator is empty.
    assert np.all(np.isnan(data[:, -1])), "lines do not end with the separator"
    data = data[:, :-1]
    assert data.shape[1] == 1 + columns, (path, data.shape, columns)
    return data


def main(folder):
    case = json.load(open(os.path.join(folder, "case.json")))
    K = np.array(case["K"], dtype=np.float64).reshape(3, 3)
    dist = np.array(case["dist"], dtype=np.float64)
    R = np.array(case["R"], dtype=np.float64).reshape(3, 3)
    t = np.array(case["t"], dtype=np.float64)
    A = np.array(case["axes"], dtype=np.float64).reshape(3, 3)
    scale = case["scale"]
    joints = case["joints"]
    pts = np.loadtxt(os.path.join(folder, "points.txt"), ndmin=2)
    n = pts.shape[1] // 3
    rvec, _ = cv2.Rodrigues(R)
    worst = 0.0
    for name, d in (("plain.csv", np.zeros(5)), ("distorted.csv", dist)):
        tab = table(os.path.join(folder, name), 2 * n)
        assert tab.shape[0] == pts.shape[0], (name, tab.shape, pts.shape)
        for i in range(pts.shape[0]):
            ref, _ = cv2.projectPoints(pts[i].reshape(-1, 3), rvec, t, K, d)
            ref = ref.reshape(-1)
            rel = np.abs(tab[i, 1:] - ref) / np.maximum(1.0, np.abs(ref))
            worst = max(worst, rel.max())
    print("2-D tables: largest relative difference %.3g" % worst)
    if worst > 2e-5:
        return 1
    tab = table(os.path.join(folder, "camera3d.csv"), 3 * joints)
    worst = 0.0
    for i in range(pts.shape[0]):
        X = pts[i, :3 * joints].reshape(-1, 3)
        ref = ((A @ (R @ X.T + t[:, None])).T * scale).reshape(-1)
        worst = max(worst, (np.abs(tab[i, 1:] - ref) / np.maximum(1.0, np.abs(ref))).max())
    print("3-D table: largest relative difference %.3g" % worst)
    if worst > 2e-5:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
