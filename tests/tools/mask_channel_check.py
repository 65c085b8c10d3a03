#!/usr/bin/env python3
"""Compares a person mask's foreground channel with a plain OpenCV subtraction.

The plain subtraction: cv2.absdiff of image and background, divided by the
noise image (plus 2 grey levels), the largest channel thresholded at 2 with
cv2.threshold. Arguments: a folder with image.png, bgr.png, noise.png,
mask.png (channel 1 = foreground), truth.png and patches.txt (shadow and hue
rectangles x y w h). Requires IoU >= 0.98 with the plain subtraction outside
the shadow and >= 0.97 with the truth outside both patches.
"""
import os
import sys

import cv2
import numpy as np


def iou(a, b, where):
    a, b = a[where], b[where]
    union = np.logical_or(a, b).sum()
    return np.logical_and(a, b).sum() / union if union else 1.0


def main(folder):
    read = lambda n: cv2.imread(os.path.join(folder, n), cv2.IMREAD_UNCHANGED)
    img, bgr, noise, mask, truth = read("image.png"), read("bgr.png"), read("noise.png"), read("mask.png"), read("truth.png")
    sx, sy, sw, sh, hx, hy, hw, hh = (int(v) for v in open(os.path.join(folder, "patches.txt")).read().split())
    diff = cv2.absdiff(img, bgr).astype(np.float32)
    score = (diff / (0.35 * noise.astype(np.float32) + 2.0)).max(axis=2)
    _, plain = cv2.threshold(score, 2.0, 255, cv2.THRESH_BINARY)
    ours = mask[:, :, 1] != 0
    outside_shadow = np.ones(ours.shape, bool)
    outside_shadow[sy:sy + sh, sx:sx + sw] = False
    outside_both = outside_shadow.copy()
    outside_both[hy:hy + hh, hx:hx + hw] = False
    a = iou(ours, plain != 0, outside_shadow)
    b = iou(ours, truth != 0, outside_both)
    shadow_fg = ours[sy:sy + sh, sx:sx + sw].mean()
    print("IoU with plain subtraction outside the shadow %.4f, with the truth %.4f; shadow foreground share %.4f"
          % (a, b, shadow_fg))
    return 0 if a >= 0.98 and b >= 0.97 and shadow_fg < 0.02 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
