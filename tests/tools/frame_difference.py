#!/usr/bin/python3
"""Largest channel difference between a JPEG read by OpenCV and raw RGB bytes.

usage: frame_difference.py FRAME.jpg FRAME.rgb WIDTH HEIGHT"""
import sys

import cv2
import numpy as np

jpeg, raw, w, h = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
bgr = cv2.imread(jpeg, cv2.IMREAD_COLOR)
if bgr is None or bgr.shape[:2] != (h, w):
    print("unreadable")
    sys.exit(1)
ours = np.fromfile(raw, dtype=np.uint8).reshape(h, w, 3)
rgb = cv2.cvtColor(bgr, cv2.COLOR_BGR2RGB)
print(int(np.abs(rgb.astype(np.int16) - ours.astype(np.int16)).max()))
