#!/usr/bin/python3
"""Projects world points into a viewport's widget pixels with OpenCV.

Usage: chart_scene_points.py <case.json> <out.txt>
The case holds the camera (K in image widths, R, t), the world points in mm
and the viewport's mapping (widget size, pixels per image unit, zoom centre,
orientation). Writes one "x y" line of widget pixels per point. Exit 0 when
written; 77: OpenCV or numpy missing.
"""
import json
import sys

try:
    import numpy as np
    import cv2
except ImportError:
    sys.exit(77)

WIDTH = 1000.0  # any image width: K is in image widths


def main(path, out):
    with open(path) as f:
        case = json.load(f)
    K = np.array(case["K"], dtype=np.float64).reshape(3, 3)
    Kpx = K.copy()
    Kpx[0:2, :] *= WIDTH
    R = np.array(case["R"], dtype=np.float64).reshape(3, 3)
    t = np.array(case["t"], dtype=np.float64)
    pts = np.array(case["points"], dtype=np.float64).reshape(-1, 3)
    rvec, _ = cv2.Rodrigues(R)
    img, _ = cv2.projectPoints(pts, rvec, t, Kpx, np.zeros(5))
    img = img.reshape(-1, 2) / WIDTH
    w, h = case["size"]
    s = case["scale"][0]
    zc = np.array(case["zoomCentre"], dtype=np.float64)
    O = np.array(case["O"], dtype=np.float64).reshape(2, 2)
    pix = np.array([w / 2, h / 2]) + s * (O @ (img - zc).T).T
    with open(out, "w") as f:
        for x, y in pix:
            f.write("%.4f %.4f\n" % (x, y))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
