#!/usr/bin/env python3
"""Checks body-part feature images against cv2.warpAffine.

The maps are stacked blocks of h rows; the stored 3x3 matrix maps map pixels
to camera pixels. For pixel centres the translation is shifted so that
(x + 0.5, y + 0.5) maps to (X + 0.5, Y + 0.5); each block is warped with
bilinear interpolation and a zero border. Exit 0 when every pixel is within 1.
"""
import sys

import cv2
import numpy as np


def main(folder):
    with open(folder + "/meta.txt") as f:
        W, H, w, h = (int(v) for v in f.readline().split())
        m = np.array([float(v) for v in f.readline().split()], dtype=np.float64).reshape(3, 3).T
        ids = [int(v) for v in f.readline().split()]
    maps = cv2.imread(folder + "/maps.png", cv2.IMREAD_GRAYSCALE)
    A = m[:2, :].copy()
    # Map (x + 0.5, y + 0.5), then take 0.5 off: t' = M (0.5, 0.5) + t - 0.5.
    A[:, 2] = A[:, 0] * 0.5 + A[:, 1] * 0.5 + A[:, 2] - 0.5
    blocks = [maps[i * h:(i + 1) * h] for i in range(len(ids))]
    warped = [cv2.warpAffine(b, A, (W, H), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
              for b in blocks]
    failures = 0
    allImage = cv2.imread(folder + "/all.png", cv2.IMREAD_GRAYSCALE)
    expected = np.vstack(warped)
    if allImage.shape != expected.shape:
        print("stacked image is %s, expected %s" % (allImage.shape, expected.shape))
        return 1
    worst = np.abs(allImage.astype(int) - expected.astype(int)).max()
    if worst > 1:
        print("stacked image differs by %d" % worst)
        failures += 1
    for i, fid in enumerate(ids):
        got = cv2.imread(folder + "/id%d.png" % fid, cv2.IMREAD_GRAYSCALE)
        d = np.abs(got.astype(int) - warped[i].astype(int)).max()
        if d > 1:
            print("feature %d differs by %d" % (fid, d))
            failures += 1
    if warped[0].max() == 0:
        print("the warp left nothing: the check would prove nothing")
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
