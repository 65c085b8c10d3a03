#!/usr/bin/python3
"""Independent checks of the camera model against OpenCV and numpy.

Usage: camera_crosscheck.py <folder>   (the folder the camera tests wrote)
Exit 0: all checks passed; 1: a check failed; 77: OpenCV or numpy missing.
"""
import json
import os
import sys

try:
    import numpy as np
    import cv2
except ImportError:
    sys.exit(77)


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def main(folder):
    with open(os.path.join(folder, "case.json")) as f:
        case = json.load(f)
    W, H = case["width"], case["height"]
    K = np.array(case["K"], dtype=np.float64).reshape(3, 3)  # rows, in image widths
    Kpx = K.copy()
    Kpx[0:2, :] *= W  # the third row stays (0, 0, 1)
    dist = np.array(case["dist"], dtype=np.float64)  # k1 k2 p1 p2 k3
    R = np.array(case["R"], dtype=np.float64).reshape(3, 3)
    t = np.array(case["t"], dtype=np.float64)

    # 1. Projection of random points with lens distortion.
    pts = np.array(case["points"], dtype=np.float64).reshape(-1, 3)
    ours = np.array(case["projected"], dtype=np.float64).reshape(-1, 2)
    rvec, _ = cv2.Rodrigues(R)
    ref, _ = cv2.projectPoints(pts, rvec, t, Kpx, dist)
    ref = ref.reshape(-1, 2) / W
    err = np.abs(ref - ours).max()
    print("projectPoints: max difference %.3g image widths over %d points" % (err, len(pts)))
    if err > 1e-5:
        fail("projection differs from cv2.projectPoints by %g image widths" % err)

    # 2. Undistortion maps and the undistorted image.
    mapx, mapy = cv2.initUndistortRectifyMap(Kpx, dist, None, Kpx, (W, H), cv2.CV_32FC1)
    ux = np.fromfile(os.path.join(folder, "ux.f32"), dtype=np.float32).reshape(H, W)
    uy = np.fromfile(os.path.join(folder, "uy.f32"), dtype=np.float32).reshape(H, W)
    merr = max(np.abs(ux - mapx).max(), np.abs(uy - mapy).max())
    print("initUndistortRectifyMap: max difference %.3g pixels" % merr)
    if merr > 0.5:
        fail("undistortion map differs from OpenCV's by %g pixels" % merr)
    src = np.fromfile(os.path.join(folder, "source.u8"), dtype=np.uint8).reshape(H, W, 3)
    mine = np.fromfile(os.path.join(folder, "undistorted.u8"), dtype=np.uint8).reshape(H, W, 3)
    theirs = cv2.remap(src, mapx, mapy, cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    # Compare where both sample inside the source (the border decision may differ by a pixel).
    inside = (mapx > 1) & (mapx < W - 2) & (mapy > 1) & (mapy < H - 2)
    diff = np.abs(mine.astype(np.int32) - theirs.astype(np.int32))[inside]
    # The pattern changes by at most g grey levels per pixel: a shift of 0.5 px
    # would show as g / 2.
    g = case["gradient"]
    mean, worst = diff.mean(), np.percentile(diff, 99.9)
    print("remap: mean %.3g, 99.9%% %.3g grey levels (half a pixel is %.3g)" % (mean, worst, g / 2))
    if worst > g / 2:
        fail("undistorted image differs from OpenCV's remap by more than half a pixel")

    # 3. Triangulation: the least-squares solution of the projection equations
    #    x (P2 X) = P0 X and y (P2 X) = P1 X, built here from K, R, t.
    rows, rhs = [], []
    for cam in case["tri_cameras"]:
        Kc = np.array(cam["K"], dtype=np.float64).reshape(3, 3)
        Rc = np.array(cam["R"], dtype=np.float64).reshape(3, 3)
        tc = np.array(cam["t"], dtype=np.float64)
        P = Kc @ np.hstack([Rc, tc[:, None]])
        x, y = cam["point"]
        rows.append(x * P[2, :3] - P[0, :3])
        rhs.append(P[0, 3] - x * P[2, 3])
        rows.append(y * P[2, :3] - P[1, :3])
        rhs.append(P[1, 3] - y * P[2, 3])
    X, *_ = np.linalg.lstsq(np.array(rows), np.array(rhs), rcond=None)
    mineX = np.array(case["tri_result"], dtype=np.float64)
    terr = np.abs(X - mineX).max()
    scale = max(1.0, np.abs(X).max())
    print("triangulation: numpy %s, ours %s, difference %.3g" % (X, mineX, terr))
    if terr > 1e-4 * scale:
        fail("triangulation differs from numpy's least squares by %g" % terr)
    print("all camera cross-checks passed")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(main(sys.argv[1]))
