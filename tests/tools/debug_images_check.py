#!/usr/bin/env python3
"""Checks the debug images of actor initialisation with OpenCV's reader.

Arguments: the debug folder, the number of cameras, and the list of cameras
that must carry joint dots (comma-separated, may be empty). For each camera i
the folder holds pose0_dimage<i>.png (dots, colours as shown), its raw
pose0_dimage<i>_RGB.png (the image's own bytes) and truth<i>.png (the person).
The dots are the pixels where the two differ; they must be pure red and lie
on the person (within 4 pixels) for the listed cameras, and be absent for the
others. Exits 1 on a failure.
"""
import os
import sys

import cv2
import numpy as np


def main(folder, cameras, dotted):
    failed = False
    for c in range(cameras):
        shown = cv2.imread(os.path.join(folder, "pose0_dimage%d.png" % c), cv2.IMREAD_COLOR)
        raw = cv2.imread(os.path.join(folder, "pose0_dimage%d_RGB.png" % c), cv2.IMREAD_COLOR)
        truth = cv2.imread(os.path.join(folder, "truth%d.png" % c), cv2.IMREAD_GRAYSCALE)
        if shown is None or raw is None or truth is None:
            print("camera %d: an image does not open" % c)
            failed = True
            continue
        # The raw file holds the image's RGB bytes; shown as BGR they are reversed.
        dots = np.any(shown != raw[:, :, ::-1], axis=2)
        n = int(dots.sum())
        near = cv2.dilate(truth, np.ones((9, 9), np.uint8)) != 0
        red = np.all(shown[dots] == (0, 0, 255), axis=1).mean() if n else 1.0
        on_person = near[dots].mean() if n else 1.0
        print("camera %d: %d dot pixels, %.3f red, %.3f on the person" % (c, n, red, on_person))
        if c in dotted:
            failed = failed or n < 50 or red < 1.0 or on_person < 0.95
        else:
            failed = failed or n != 0
    return 1 if failed else 0


if __name__ == "__main__":
    dotted = {int(v) for v in sys.argv[3].split(",") if v} if len(sys.argv) > 3 else set()
    sys.exit(main(sys.argv[1], int(sys.argv[2]), dotted))
