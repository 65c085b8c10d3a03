#!/usr/bin/env python3
"""Reads PNG files with OpenCV as they are stored (cv2.IMREAD_UNCHANGED) and
prints one line per file: "<name> <channels> <height> <width> <dtype> <count of
non-zero pixels> <first pixel>", the first pixel as comma-separated channel
values in the file's order (BGR for colour files). A missing or unreadable file
prints "<name> missing". Exits 2 when OpenCV is not installed."""
import os
import sys

try:
    import cv2
    import numpy as np
except ImportError:
    sys.exit(2)


def main(paths):
    for path in paths:
        name = os.path.basename(path)
        image = cv2.imread(path, cv2.IMREAD_UNCHANGED) if os.path.isfile(path) else None
        if image is None:
            print(name, "missing")
            continue
        channels = 1 if image.ndim == 2 else image.shape[2]
        flat = image.reshape(image.shape[0], image.shape[1], -1)
        nonzero = int(np.count_nonzero(flat.any(axis=2)))
        first = ",".join(str(int(v)) for v in flat[0, 0])
        print(name, channels, image.shape[0], image.shape[1], image.dtype, nonzero, first)


if __name__ == "__main__":
    main(sys.argv[1:])
