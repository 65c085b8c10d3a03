#!/usr/bin/python3
"""Checks spots the viewport drew against OpenCV's projection of their points.

Usage: viewport_projection_check.py <cases.json>
Each case holds the camera (K in image widths, R, t), the world points, the
measured spot centroids in widget pixels and the viewport's mapping (widget
size, pixels per image unit, zoom centre, orientation). Exit 0: every spot lies
within 1 px; 1: one does not; 77: OpenCV or numpy missing.
"""
import json
import sys

try:
    import numpy as np
    import cv2
except ImportError:
    sys.exit(77)

WIDTH = 1000.0  # any image width: K is in image widths


def main(path):
    with open(path) as f:
        cases = json.load(f)
    worst = 0.0
    for case in cases:
        K = np.array(case["K"], dtype=np.float64).reshape(3, 3)
        Kpx = K.copy()
        Kpx[0:2, :] *= WIDTH
        R = np.array(case["R"], dtype=np.float64).reshape(3, 3)
        t = np.array(case["t"], dtype=np.float64)
        pts = np.array(case["points"], dtype=np.float64).reshape(-1, 3)
        measured = np.array(case["measured"], dtype=np.float64).reshape(-1, 2)
        rvec, _ = cv2.Rodrigues(R)
        img, _ = cv2.projectPoints(pts, rvec, t, Kpx, np.zeros(5))
        img = img.reshape(-1, 2) / WIDTH
        w, h = case["size"]
        s = case["scale"][0]
        zc = np.array(case["zoomCentre"])
        O = np.array(case["O"]).reshape(2, 2)
        pix = np.array([w / 2, h / 2]) + s * (O @ (img - zc).T).T
        err = np.abs(pix - measured).max() if len(pix) else 0.0
        print("%-14s %3d spots, max difference %.3f px" % (case["name"], len(pix), err))
        worst = max(worst, err)
        if err > 1.0:
            print("FAIL: %s differs from cv2.projectPoints by %.3f px" % (case["name"], err))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
