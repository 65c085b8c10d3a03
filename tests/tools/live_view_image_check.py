#!/usr/bin/python3
"""Makes and checks the camera image a camera view shows, with OpenCV's Python
bindings, numpy and ffmpeg.

  live_view_image_check.py make <folder>
      Reads camera.txt ("size W H", "K" 9 values row by row in pixels, "R" 9
      values, "t" 3 values, "dist" k1 k2 p1 p2 k3, "point" X Y Z) and writes
      frame0.png ... frame4.png: a smooth pattern with a white dot of radius 3
      at cv2.projectPoints of the point, and dot.txt with that pixel position.

  live_view_image_check.py check <folder> <frame>
      Decodes that frame of video.avi with ffmpeg, undistorts it with
      cv2.undistort (K as the new camera matrix) and prints the PSNR in dB of
      shown.png (the viewport's read-back, same size) against it, then the
      undistorted position (pinhole projection) of the dot.

Exit 77 when OpenCV, numpy or ffmpeg is missing."""
import os
import shutil
import subprocess
import sys

try:
    import cv2
    import numpy as np
except ImportError:
    sys.exit(77)
if shutil.which("ffmpeg") is None:
    sys.exit(77)


def read_camera(folder):
    rows = {}
    with open(os.path.join(folder, "camera.txt")) as f:
        for line in f:
            name, *vals = line.split()
            rows[name] = np.array([float(v) for v in vals])
    W, H = int(rows["size"][0]), int(rows["size"][1])
    return W, H, rows["K"].reshape(3, 3), rows["R"].reshape(3, 3), rows["t"], rows["dist"], rows["point"]


def make(folder):
    W, H, K, R, t, dist, X = read_camera(folder)
    rvec, _ = cv2.Rodrigues(R)
    uv, _ = cv2.projectPoints(X.reshape(1, 1, 3), rvec, t, K, dist)
    u, v = uv.reshape(2)
    ys, xs = np.mgrid[0:H, 0:W].astype(np.float64)
    for n in range(5):
        img = np.zeros((H, W, 3), np.uint8)
        img[..., 0] = np.clip(60 + 50 * np.sin(xs * 0.045 + n) + 30 * np.cos(ys * 0.03), 0, 255)
        img[..., 1] = np.clip(90 + 60 * np.cos(ys * 0.05 - 0.5 * n) + 20 * np.sin(xs * 0.02), 0, 255)
        img[..., 2] = np.clip(70 + 40 * np.sin((xs + ys) * 0.025 + 0.3 * n), 0, 255)
        # Sub-pixel centre: 4 fractional bits.
        cv2.circle(img, (int(round(u * 16)), int(round(v * 16))), 3 * 16, (255, 255, 255), -1, cv2.LINE_AA, 4)
        cv2.imwrite(os.path.join(folder, "frame%d.png" % n), img)
    with open(os.path.join(folder, "dot.txt"), "w") as f:
        f.write("%.4f %.4f\n" % (u, v))


def check(folder, frame):
    W, H, K, R, t, dist, X = read_camera(folder)
    decoded = os.path.join(folder, "decoded.png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", os.path.join(folder, "video.avi"), "-vf",
                    "select=eq(n\\,%d)" % frame, "-vframes", "1", decoded], check=True)
    ref = cv2.undistort(cv2.imread(decoded), K, dist, None, K)
    shown = cv2.imread(os.path.join(folder, "shown.png"))
    if shown is None or shown.shape != ref.shape:
        print("0 0 0")
        return
    mse = np.mean((shown.astype(np.float64) - ref.astype(np.float64)) ** 2)
    psnr = 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)
    cam = R @ X + t
    print("%.3f %.4f %.4f" % (psnr, K[0, 0] * cam[0] / cam[2] + K[0, 2], K[1, 1] * cam[1] / cam[2] + K[1, 2]))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        check(sys.argv[2], int(sys.argv[3]))
