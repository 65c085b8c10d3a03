#!/usr/bin/python3
"""Checks a demo shot with tools that are not ours: ffprobe counts the frames of
every video, and OpenCV projects given world points through the calibration as
written (focal length, sensor, centre offset, origin, up and right vectors,
distortion) onto frames that ffmpeg decodes; each point must land on the figure.

usage: demo_check.py <shot dir> <frames> <points file: "frame x y z" lines>
Prints "ok" and exits 0, or prints what failed and exits 1; exits 77 when
ffmpeg, ffprobe or cv2 is missing."""
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import cv2
    import numpy as np
except ImportError:
    print("skip: cv2 or numpy missing")
    sys.exit(77)
if not shutil.which("ffprobe") or not shutil.which("ffmpeg"):
    print("skip: ffmpeg missing")
    sys.exit(77)


def read_calibration(path):
    """Camera records of an "ov camera calibration v0.3" file, by camera index."""
    cams = {}
    current = None
    with open(path) as f:
        lines = f.read().splitlines()
    assert lines[0] == "ov camera calibration v0.3", lines[0]
    for line in lines[1:]:
        if line.startswith("#") or line.strip().startswith("#"):
            continue
        fields = line.split("#")[0].split()
        if not fields:
            continue
        if line.startswith("camera\t"):
            current = {}
            cams[int(fields[1])] = current
        elif current is not None and fields[0] in ("sensorSize", "focalLength", "centerOffset", "distortion",
                                                    "origin", "up", "right", "pixelAspect"):
            current.setdefault(fields[0], [float(v) for v in fields[1:]])
    return cams


def camera_matrices(cam, width, height):
    sw = cam["sensorSize"][0]
    f = cam["focalLength"][0] / sw * width
    aspect = cam.get("pixelAspect", [1.0])[0]
    cx = width / 2 + cam["centerOffset"][0] / sw * width
    cy = height / 2 + cam["centerOffset"][1] / sw * width
    K = np.array([[f, 0, cx], [0, f * aspect, cy], [0, 0, 1]], dtype=np.float64)
    right = np.array(cam["right"])
    down = -np.array(cam["up"])
    view = np.cross(right, down)
    R = np.vstack([right, down, view])
    t = -R @ np.array(cam["origin"])
    dist = np.array(cam["distortion"][:5], dtype=np.float64)
    return K, R, t, dist


def frame(video, n, tmp):
    out = os.path.join(tmp, "f%d.png" % n)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", video, "-vf", "select=eq(n\\,%d)" % n, "-vframes", "1",
                    out], check=True)
    return cv2.imread(out)


def main():
    shot, frames, points_file = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    points = {}
    with open(points_file) as f:
        for line in f:
            n, x, y, z = line.split()
            points[int(n)] = np.array([float(x), float(y), float(z)])
    failures = []
    cams = read_calibration(os.path.join(shot, "camera.calib"))
    videos = sorted(v for v in os.listdir(shot) if v.startswith("stream") and v.endswith(".avi"))
    if len(videos) != 4:
        failures.append("expected 4 videos, found %s" % videos)
    for i, name in enumerate(videos):
        video = os.path.join(shot, name)
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_frames,r_frame_rate,width,height", "-of", "csv=p=0", video],
                               check=True, capture_output=True, text=True).stdout.strip().split(",")
        width, height, rate, count = int(probe[0]), int(probe[1]), probe[2], int(probe[3])
        if count != frames or rate != "25/1":
            failures.append("%s: %d frames at %s" % (name, count, rate))
        K, R, t, dist = camera_matrices(cams[i], width, height)
        rvec, _ = cv2.Rodrigues(R)
        with tempfile.TemporaryDirectory() as tmp:
            images = {n: frame(video, n, tmp) for n in points}
            far = {n: max(points, key=lambda m: np.linalg.norm(points[m] - points[n])) for n in points}
            for n, p in points.items():
                px, _ = cv2.projectPoints(p.reshape(1, 1, 3), rvec, t, K, dist)
                u, v = int(round(px[0, 0, 0])), int(round(px[0, 0, 1]))
                if not (2 <= u < width - 2 and 2 <= v < height - 2):
                    failures.append("%s frame %d: point outside the image at %d,%d" % (name, n, u, v))
                    continue
                here = images[n][v - 1:v + 2, u - 1:u + 2].astype(int)
                there = images[far[n]][v - 1:v + 2, u - 1:u + 2].astype(int)
                change = np.abs(here - there).sum(axis=2).min()
                # The figure is drawn in light greys and orange; the floor and
                # the backdrop stay where they are from frame to frame.
                if change < 30:
                    failures.append("%s frame %d: %d,%d shows no figure (change %d)" % (name, n, u, v, change))
    if failures:
        print("\n".join(failures))
        return 1
    print("ok")
    return 0


sys.exit(main())
