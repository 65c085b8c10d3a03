#!/usr/bin/python3
# Decodes an AVI with OpenCV (its FFmpeg backend) and compares every frame with
# the image file of the same frame: prints the frame count, the frame size and
# the smallest PSNR in dB over the frames.
#   video_export_check.py <avi> <image pattern with one %d> <first frame>
import math
import sys

import cv2
import numpy as np

video, pattern, first = sys.argv[1], sys.argv[2], int(sys.argv[3])
capture = cv2.VideoCapture(video)
count, width, height, worst = 0, 0, 0, float('inf')
while True:
    ok, frame = capture.read()
    if not ok:
        break
    height, width = frame.shape[:2]
    reference = cv2.imread(pattern % (first + count), cv2.IMREAD_COLOR)
    if reference is None or reference.shape != frame.shape:
        worst = 0.0
    else:
        mse = np.mean((frame.astype(np.float64) - reference.astype(np.float64)) ** 2)
        worst = min(worst, 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse))
    count += 1
print(count, width, height, '%.2f' % (worst if count else 0.0))
