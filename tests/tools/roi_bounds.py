#!/usr/bin/env python3
"""Regions of interest of actors' proxies, computed with OpenCV.

Reads a JSON file: {"margin": m, "cameras": [{"K": 9 values, "dist": 5 values,
"rvec": 3, "t": 3, "width": W}], "actors": [{"id": n, "centres": [[x, y, z]],
"radii": [r]}]}. For every camera and actor it projects the proxy centres with
cv2.projectPoints (no distortion), takes each projected circle of radius
r * fx / depth, widens the box by the margin (in image widths), distorts both
corners with the camera's lens through cv2.projectPoints of their normalised
rays, and prints one line per (camera, actor): "camera id x y width height",
in image widths with pixel centres at half-integers.
"""
import json
import sys

import cv2
import numpy as np


def main(path):
    with open(path) as f:
        spec = json.load(f)
    margin = spec["margin"]
    for ci, cam in enumerate(spec["cameras"]):
        K = np.array(cam["K"], dtype=np.float64).reshape(3, 3)
        dist = np.array(cam["dist"], dtype=np.float64)
        rvec = np.array(cam["rvec"], dtype=np.float64)
        t = np.array(cam["t"], dtype=np.float64)
        W = float(cam["width"])
        R, _ = cv2.Rodrigues(rvec)
        fx, fy, cx, cy = K[0, 0], K[1, 1], K[0, 2], K[1, 2]
        for actor in spec["actors"]:
            centres = np.array(actor["centres"], dtype=np.float64).reshape(-1, 3)
            radii = np.array(actor["radii"], dtype=np.float64)
            uv, _ = cv2.projectPoints(centres, rvec, t, K, np.zeros(5))
            uv = uv.reshape(-1, 2)
            depth = (centres @ R.T + t)[:, 2]
            keep = (radii >= 0) & (depth > 0)
            u = (uv[keep, 0] + 0.5) / W
            v = (uv[keep, 1] + 0.5) / W
            pr = radii[keep] * (fx / W) / depth[keep]
            x0 = (u - pr).min() - margin
            y0 = (v - pr).min() - margin
            x1 = (u + pr).max() + margin
            y1 = (v + pr).max() + margin
            corners = np.array([[x0, y0], [x1, y1]]) * W - 0.5
            rays = np.stack([(corners[:, 0] - cx) / fx, (corners[:, 1] - cy) / fy, np.ones(2)], axis=1)
            d, _ = cv2.projectPoints(rays, np.zeros(3), np.zeros(3), K, dist)
            d = (d.reshape(-1, 2) + 0.5) / W
            print(ci, actor["id"], d[0, 0], d[0, 1], d[1, 0] - d[0, 0], d[1, 1] - d[0, 1])


if __name__ == "__main__":
    main(sys.argv[1])
