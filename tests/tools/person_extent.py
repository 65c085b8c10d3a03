#!/usr/bin/env python3
"""Prints the rows and columns a person covers in one frame of a video.

usage: person_extent.py VIDEO FRAME GREY

The frame is decoded by OpenCV (its own FFmpeg reader); a pixel belongs to
the person when one of its channels differs from the grey background level
GREY by more than 40. Prints "top bottom left right" (inclusive, pixels),
or "none" when no pixel differs.
"""
import sys

import cv2
import numpy as np


def main():
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    path, frame, grey = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    cap = cv2.VideoCapture(path)
    if not cap.isOpened():
        print("cannot open " + path, file=sys.stderr)
        return 1
    image = None
    for _ in range(frame + 1):
        ok, image = cap.read()
        if not ok:
            print("%s has no frame %d" % (path, frame), file=sys.stderr)
            return 1
    diff = np.abs(image.astype(np.int32) - grey).max(axis=2) > 40
    rows = np.nonzero(diff.any(axis=1))[0]
    cols = np.nonzero(diff.any(axis=0))[0]
    if rows.size == 0:
        print("none")
    else:
        print("%d %d %d %d" % (rows[0], rows[-1], cols[0], cols[-1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
