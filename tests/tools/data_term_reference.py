#!/usr/bin/env python3
"""Recomputes the background-subtraction data term with numpy and OpenCV.

Written from the formulas of the data term (noise model, smooth-step edges,
shadow test, brightness noise table as straight lines between the measured
entries), independent of the C++ code. Each case in the folder is a file
case<N>.txt ("weight minNoise useOccluder"), the PNGs image<N>, bgr<N>,
noise<N> (3 or 4 channels) and optionally occluder<N>, and the program's
result term<N>.f32 (int32 rows, int32 cols, float32 values). Prints the
largest difference per case and exits 1 when one exceeds the tolerance.
"""
import glob
import os
import sys

import cv2
import numpy as np

f32 = np.float32
KNOT_X = np.array(list(range(0, 256, 16)) + [255], dtype=np.float64)
KNOT_Y = np.array([0.6378, 1.1877, 1.3419, 1.3389, 1.4208, 1.5669, 1.6716, 1.7708, 1.8441,
                   1.7891, 1.7591, 1.7689, 1.8000, 1.8481, 1.8728, 1.8740, 1.8740], dtype=np.float64)
TABLE = np.interp(np.arange(256), KNOT_X, KNOT_Y).astype(f32)
E0, E1 = f32(0.67), f32(1.4925373)


def smoothstep(x):
    t = np.clip((x - E0) / (E1 - E0), f32(0), f32(1)).astype(f32)
    return (t * t * (f32(3) - f32(2) * t)).astype(f32)


def probability(I, B, N, x):
    """I, B, N: float32 arrays (..., 3)."""
    x = f32(x)
    sigma = N * f32(0.1) * f32(3.5) + x + (x * f32(0.0039215684)) * I + np.maximum(I - f32(230), f32(0)) * f32(0.1)
    d = (I - B) / sigma
    u = np.clip((np.sqrt((d * d).sum(axis=-1, dtype=f32)) - f32(0.67)) / f32(0.82253724), f32(0), f32(1))
    E = u * u * (f32(3) - f32(2) * u)
    w = np.array([0.2989, 0.5869, 0.1139], dtype=f32)
    LI = (I * w).sum(axis=-1, dtype=f32) + f32(1)
    LB = (B * w).sum(axis=-1, dtype=f32) + f32(1)
    H = np.maximum(smoothstep(LB / (f32(2) * LI)), smoothstep(d[..., 1]))
    J = E * (f32(1) - H)
    rescale = TABLE[np.floor(LI).astype(int)] / TABLE[np.floor(LB).astype(int)]
    s = sigma * rescale[..., None]
    iv = I / s
    bv = B / s
    bn = np.sqrt((bv * bv).sum(axis=-1, dtype=f32))
    bv = np.where(bn[..., None] > 0, bv / np.where(bn > 0, bn, 1)[..., None], bv)
    ib = (iv * bv).sum(axis=-1, dtype=f32)
    r = iv - ib[..., None] * bv
    S = smoothstep((r * r).sum(axis=-1, dtype=f32) / f32(0.7225))
    P = H * E + S * J
    P = np.where(J == 0, H * E, P)
    return np.where(E == 0, f32(0), P).astype(f32)


def data_term(image, bgr, noise, occluder, weight, min_noise, use_occluder):
    size = (image.shape[1], image.shape[0])
    if bgr.shape[1] < image.shape[1] or bgr.shape[0] < image.shape[0]:
        image = cv2.resize(image, (bgr.shape[1], bgr.shape[0]), interpolation=cv2.INTER_AREA)
    if bgr.shape[:2] != image.shape[:2]:
        factor = f32(image.shape[1]) / f32(bgr.shape[1])
        wh = (image.shape[1], image.shape[0])
        bgr = cv2.resize(bgr, wh, interpolation=cv2.INTER_AREA)
        noise = cv2.resize(noise, wh, interpolation=cv2.INTER_AREA)
        noise = np.clip(np.rint(noise.astype(np.float64) * float(factor)), 0, 255).astype(np.uint8)
    P = probability(image.astype(f32), bgr.astype(f32), noise[..., :3].astype(f32), min_noise)
    D = ((P - f32(0.5)) * f32(10) * f32(weight)).astype(f32)
    if use_occluder and occluder is not None and occluder.size:
        if occluder.shape == D.shape:
            D[occluder != 0] = 0
        elif occluder.shape[1] // 2 == D.shape[1] and occluder.shape[0] >= 2 * D.shape[0]:
            sub = occluder[0:2 * D.shape[0]:2, 0:2 * D.shape[1]:2]
            D[sub != 0] = 0
    if (D.shape[1], D.shape[0]) != size:
        D = cv2.resize(D, size, interpolation=cv2.INTER_LINEAR)
    return D


def read_f32(path):
    raw = np.fromfile(path, dtype=np.uint8)
    rows, cols = np.frombuffer(raw[:8].tobytes(), dtype=np.int32)
    return np.frombuffer(raw[8:].tobytes(), dtype=f32).reshape(rows, cols)


def main(folder, tolerance=1e-4):
    failed = False
    for case in sorted(glob.glob(os.path.join(folder, "case*.txt"))):
        n = os.path.basename(case)[4:-4]
        weight, min_noise, use_occ = open(case).read().split()
        img = cv2.imread(os.path.join(folder, "image%s.png" % n), cv2.IMREAD_UNCHANGED)
        bgr = cv2.imread(os.path.join(folder, "bgr%s.png" % n), cv2.IMREAD_UNCHANGED)
        noise = cv2.imread(os.path.join(folder, "noise%s.png" % n), cv2.IMREAD_UNCHANGED)
        occ_path = os.path.join(folder, "occluder%s.png" % n)
        occ = cv2.imread(occ_path, cv2.IMREAD_UNCHANGED) if os.path.exists(occ_path) else None
        ref = data_term(img, bgr, noise, occ, float(weight), float(min_noise), use_occ == "1")
        ours = read_f32(os.path.join(folder, "term%s.f32" % n))
        if ours.shape != ref.shape:
            print("case %s: size %s, reference %s" % (n, ours.shape, ref.shape))
            failed = True
            continue
        diff = float(np.abs(ours.astype(np.float64) - ref).max())
        print("case %s: %dx%d largest difference %.3g" % (n, ref.shape[1], ref.shape[0], diff))
        if diff > tolerance:
            y, x = np.unravel_index(np.argmax(np.abs(ours - ref)), ref.shape)
            print("  at (%d, %d): ours %.6f reference %.6f" % (x, y, ours[y, x], ref[y, x]))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
