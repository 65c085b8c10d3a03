#!/usr/bin/python3
"""Recomputes a line-response image with OpenCV's Python bindings and compares.

usage: line_response_check.py INPUT.png PANEL.png

INPUT.png is the camera image (written by cv::imwrite, so its channels are in
the order the program held them); PANEL.png is the program's line image, also
written channel for channel. The value channel is HSV's V of the image scaled
to 0..1; the response is the value filtered with the 13-tap line kernel as a
row and as a column (reflect-101 borders), summed. Prints
"max_diff0 max_diff1 max_diff2 mismatched_pixels" against the program's image.
"""
import sys

import cv2
import numpy as np

KERNEL = np.array([-0.5, -0.5, -0.5, -0.5, 0, 1, 2, 1, 0, -0.5, -0.5, -0.5, -0.5], dtype=np.float32)


def main():
    image = cv2.imread(sys.argv[1], cv2.IMREAD_UNCHANGED)
    panel = cv2.imread(sys.argv[2], cv2.IMREAD_UNCHANGED)
    if image is None or panel is None or image.ndim != 3 or image.shape != panel.shape:
        print("unreadable or mismatched images", file=sys.stderr)
        return 2
    value = cv2.cvtColor(image.astype(np.float32) / np.float32(255), cv2.COLOR_RGB2HSV)[:, :, 2]
    across = cv2.filter2D(value, -1, KERNEL.reshape(1, 13), anchor=(-1, -1), delta=0,
                          borderType=cv2.BORDER_REFLECT_101)
    along = cv2.filter2D(value, -1, KERNEL.reshape(13, 1), anchor=(-1, -1), delta=0,
                         borderType=cv2.BORDER_REFLECT_101)
    response = (across + along) * np.float32(255)
    expected = np.zeros_like(panel)
    expected[:, :, 0] = np.clip(response, 0, 255).astype(np.uint8)
    expected[:, :, 1] = (value * np.float32(255)).astype(np.uint8)
    diff = np.abs(expected.astype(np.int32) - panel.astype(np.int32))
    mismatched = int(np.count_nonzero(diff.max(axis=2)))
    print(int(diff[:, :, 0].max()), int(diff[:, :, 1].max()), int(diff[:, :, 2].max()), mismatched)
    return 0


if __name__ == "__main__":
    sys.exit(main())
