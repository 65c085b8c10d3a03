#!/usr/bin/python3
"""Checks a preview picture against FFmpeg's decode of the video it shows.

Usage: preview_psnr.py <video> <picture.png> <frame> <level>
FFmpeg decodes every frame of the video; OpenCV resizes each decoded frame and
the picture (area averaging) to the size the preview decodes at, the video's
size halved <level> times. Passes when the picture's PSNR against the given
frame is at least 30 dB and higher than against any other frame of the video.
Exit 0: passes; 1: fails; 77: ffmpeg, ffprobe, numpy or OpenCV missing.
"""
import shutil
import subprocess
import sys

try:
    import numpy as np
    import cv2
except ImportError:
    sys.exit(77)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return float("inf") if mse == 0 else 10.0 * np.log10(255.0 ** 2 / mse)


def main(video, picture_path, frame, level):
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        return 77
    size = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=width,height", "-of", "csv=p=0", video],
                          check=True, capture_output=True, text=True).stdout.strip().split(",")
    w, h = int(size[0]), int(size[1])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", video, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    count = len(raw) // (w * h * 3)
    frames = np.frombuffer(raw[:count * w * h * 3], np.uint8).reshape(count, h, w, 3)
    target = (w >> level, h >> level)
    picture = cv2.imread(picture_path, cv2.IMREAD_COLOR)
    if picture is None:
        print("FAIL: cannot read %s" % picture_path)
        return 1
    picture = cv2.resize(cv2.cvtColor(picture, cv2.COLOR_BGR2RGB), target, interpolation=cv2.INTER_AREA)
    scores = [psnr(picture, cv2.resize(f, target, interpolation=cv2.INTER_AREA)) for f in frames]
    best = int(np.argmax(scores))
    print("%s: %d frames of %dx%d, compared at %dx%d; PSNR against frame %d: %.2f dB, best frame %d (%.2f dB), "
          "next best %.2f dB" % (video, count, w, h, target[0], target[1], frame, scores[frame] if frame < count else -1,
                                 best, scores[best], sorted(scores)[-2] if count > 1 else -1))
    if frame >= count:
        print("FAIL: the video has no frame %d" % frame)
        return 1
    if scores[frame] < 30.0:
        print("FAIL: PSNR %.2f dB below 30 dB" % scores[frame])
        return 1
    if best != frame:
        print("FAIL: the picture is closer to frame %d than to frame %d" % (best, frame))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])))
