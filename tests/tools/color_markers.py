#!/usr/bin/env python3
"""Colour markers of an RGB image, found with OpenCV's own calls: pixels whose
full-range HSV (hue on a 256 circle) lies within the tolerances of the marker
colour, outer contours, area filter, polygon moments.

usage: color_markers.py image.png r g b hueTol satTol valTol maxArea
prints the count, then one line "x y" per marker (contour order).
"""
import colorsys
import sys

import cv2
import numpy as np


def main():
    path = sys.argv[1]
    r, g, b = (float(v) for v in sys.argv[2:5])
    th, ts, tv, max_area = (float(v) for v in sys.argv[5:9])
    rgb = cv2.cvtColor(cv2.imread(path, cv2.IMREAD_COLOR), cv2.COLOR_BGR2RGB)
    hsv = cv2.cvtColor(rgb, cv2.COLOR_RGB2HSV_FULL).astype(np.float64)
    h, s, v = colorsys.rgb_to_hsv(r, g, b)
    ref = (int((h * 256) % 256), int(s * 255), int(v * 255))
    d = np.abs(hsv[:, :, 0] - ref[0])
    d = np.minimum(d, 256 - d)
    mask = ((d < th) & (np.abs(hsv[:, :, 1] - ref[1]) < ts) & (np.abs(hsv[:, :, 2] - ref[2]) < tv)).astype(np.uint8) * 255
    contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    found = []
    for c in contours:
        if len(c) < 4:
            continue
        m = cv2.moments(c)
        if m["m00"] == 0 or m["m00"] > max_area:
            continue
        found.append((m["m10"] / m["m00"], m["m01"] / m["m00"]))
    print(len(found))
    for x, y in found:
        print("%.6f %.6f" % (x, y))


if __name__ == "__main__":
    main()
