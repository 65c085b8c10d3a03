#!/usr/bin/env python3
"""Recomputes the image energy and the similarity lists of the CPU tracking
core from what a test dumped, without the core's code.

Energy (float64, closed form): every proxy (centre p, radius s in mm) is
projected with the view's 4x4 matrix M (world mm -> (u w, v w, w)) to
x = Q0/Q2, y = Q1/Q2, sigma = s f / Q2. A pair of a proxy and an image
Gaussian (position g, variance v, weight w, similarity c) gives
    E = sigma^2 v / (sigma^2 + v) * c * w * exp(-2 |g - x|^2 / (sigma^2 + v)),
nothing when the proxy lies outside [0, 1] x [0, aspect] or the exponent
exceeds 20. Per Gaussian the positive pairs are summed and clamped at the
self-overlap v w / 2, the negative pairs of its group added; the energy is
the sum over Gaussians and views.

Similarities (single precision, as the core computes them): each image cell
is box-averaged by its step (integer division), each averaged pixel is a
sample at the centre of its block; its colour, scaled by the cell's gains and
1/255, goes to HSV and reads every reaching proxy's row of the lookup table
trilinearly (hue fastest). A sample similar to some proxy, or reached by a
proxy of the cell's group with negative blobs on, becomes a Gaussian.

Usage: gauss_energy_reference.py FOLDER; exit 0 when both agree.
"""
import json
import sys

import numpy as np

ENTRY = np.dtype([("value", "<f4"), ("gauss2", "<u4"), ("gauss3", "<u4")])
f32 = np.float32


def load(folder, name, dtype, shape=None):
    a = np.fromfile(folder + "/" + name, dtype=dtype)
    return a.reshape(shape) if shape is not None else a


def pair_energy(px, py, sp, gx, gy, v, w, c, aspect):
    if px < 0 or px > 1 or py < 0 or py > aspect:
        return None
    l = sp * sp
    h = (gx - px) ** 2 + (gy - py) ** 2
    r = 2.0 * h / (l + v)
    if r > 20:
        return None
    return l * v / (l + v) * c * w * np.exp(-r)


def energy_of_view(meta, view, folder, i, positions, variances):
    M = np.array(view["M"], dtype=np.float64).reshape(4, 4).T  # stored column by column
    f = view["focal"]
    aspect = view["aspect"]
    hom = np.hstack([positions.astype(np.float64), np.ones((len(positions), 1))]) @ M.T
    x = hom[:, 0] / hom[:, 2]
    y = hom[:, 1] / hom[:, 2]
    sigma = variances.astype(np.float64) * f / hom[:, 2]
    g = load(folder, "gaussians%d.f32" % i, "<f4", (-1, 4)).astype(np.float64)
    w = load(folder, "weights%d.f32" % i, "<f4").astype(np.float64)
    pos = load(folder, "positive%d.bin" % i, ENTRY)
    grp = load(folder, "group%d.bin" % i, ENTRY)
    acc = np.zeros(len(g))
    neg = np.zeros(len(g))
    for e in pos:
        k, p = int(e["gauss2"]), int(e["gauss3"])
        E = pair_energy(x[p], y[p], sigma[p], g[k, 0], g[k, 1], g[k, 3], w[k], float(e["value"]), aspect)
        if E is not None:
            acc[k] += E
    for e in grp:
        if e["value"] >= 0:
            continue
        k, p = int(e["gauss2"]), int(e["gauss3"])
        E = pair_energy(x[p], y[p], sigma[p], g[k, 0], g[k, 1], g[k, 3], w[k], float(e["value"]), aspect)
        if E is not None:
            neg[k] += E
    selfOverlap = g[:, 3] * 0.5 * w
    return float(np.sum(np.minimum(acc, selfOverlap) + neg))


def rgb2hsv(r, g, b):
    mx = max(r, g, b)
    mn = min(r, g, b)
    v = mx
    s = f32(0) if mx == 0 else f32(f32(1) - f32(mn / mx))
    if mx == mn:
        hue = f32(0)
    elif r == mx:
        hue = f32(f32(f32(60) * f32(g - b)) / f32(mx - mn)) + (f32(360) if g < b else f32(0))
    elif g == mx:
        hue = f32(f32(f32(60) * f32(b - r)) / f32(mx - mn)) + f32(120)
    else:
        hue = f32(f32(f32(60) * f32(r - g)) / f32(mx - mn)) + f32(240)
    return f32(hue / f32(360)), f32(s), f32(v)


def similarities_of_cells(meta, folder):
    """The lists the core should have made, per view: gaussians, positive, group."""
    bins = meta["bins"]
    table = load(folder, "lookup.u8", np.uint8, (meta["lookupRows"], meta["lookupCols"]))
    k = f32(0.0039215689)
    kq = f32(0.0039215684)
    out = {}
    for cell in meta["cells"]:
        vi = cell["view"]
        view = meta["views"][vi]
        W, H = view["width"], view["height"]
        lists = out.setdefault(vi, {"gaussians": [], "positive": [], "group": []})
        x0, y0, rw, rh = cell["rect"]
        if rw <= 0 or rh <= 0:
            continue
        s = cell["step"]
        img = load(folder, "image%d.u8" % vi, np.uint8, (H, W, 3))[y0:y0 + rh, x0:x0 + rw].astype(np.int64)
        sw, sh = cell["steps"]
        small = (img.reshape(sh, s, sw, s, 3).sum(axis=(1, 3)) // (s * s)).astype(np.uint8)
        p2 = load(folder, "proxies2d%d.f32" % vi, "<f4", (-1, 4))
        radii = load(folder, "radii%d.f32" % vi, "<f4")
        n = len(p2)
        inGroup = np.zeros(n, dtype=bool)
        inGroup[cell["proxies"]] = True
        gains = [f32(v) for v in cell["gains"]]
        w = f32(1) / f32(W)
        sigma = f32(f32(f32(w * f32(0.5)) * f32(s)) * f32(1.4142135))
        negBlobs = meta["negativeBlobs"]
        for r in range(sh):
            for c in range(sw):
                x = f32(f32(f32(f32(c) + f32(0.5)) * f32(s)) + f32(x0)) * w
                y = f32(f32(f32(f32(r) + f32(0.5)) * f32(s)) + f32(y0)) * w
                dx = (p2[:, 0] - x).astype(np.float32)
                dy = (p2[:, 1] - y).astype(np.float32)
                reached = (dx * dx + dy * dy) <= radii * radii
                if not reached.any():
                    continue
                col = small[r, c]
                R = f32(f32(col[0]) * gains[0]) * k
                G = f32(f32(col[1]) * gains[1]) * k
                B = f32(f32(col[2]) * gains[2]) * k
                hsv = rgb2hsv(f32(R), f32(G), f32(B))
                lo, hi, wl, wh = [], [], [], []
                for a in range(3):
                    l = f32(f32(bins[a] - 1) * hsv[a])
                    l = min(max(l, f32(0)), f32(bins[a] - 1))
                    fl, ce = np.floor(l), np.ceil(l)
                    lo.append(int(fl))
                    hi.append(int(ce))
                    if fl == ce:
                        wl.append(f32(1))
                        wh.append(f32(0))
                    else:
                        wl.append(f32(ce - l))
                        wh.append(f32(f32(1) - f32(ce - l)))
                corners, weights = [], []
                for kk in range(8):
                    ih = hi[0] if kk & 1 else lo[0]
                    is_ = hi[1] if kk & 2 else lo[1]
                    iv = hi[2] if kk & 4 else lo[2]
                    corners.append((iv * bins[1] + is_) * bins[0] + ih)
                    weights.append(f32(f32((wh[0] if kk & 1 else wl[0]) * (wh[1] if kk & 2 else wl[1])) *
                                       (wh[2] if kk & 4 else wl[2])))
                gindex = -1
                for j in range(n):
                    if not reached[j]:
                        continue
                    q = f32(0)
                    for kk in range(8):
                        q = f32(q + f32(f32(table[j, corners[kk]]) * weights[kk]))
                    D = f32(f32(f32(int(q + f32(0.5))) * kq) * f32(2)) - f32(1)
                    if not ((negBlobs and inGroup[j]) or D > 0):
                        continue
                    if gindex < 0:
                        gindex = len(lists["gaussians"])
                        lists["gaussians"].append((x, y))
                    if inGroup[j]:
                        lists["group"].append((D, gindex, j))
                    if D > 0:
                        lists["positive"].append((D, gindex, j))
    return out


def compare_lists(name, ours, theirs):
    if len(ours) != len(theirs):
        return "%s: %d entries, the core has %d" % (name, len(ours), len(theirs))
    for a, b in zip(ours, theirs):
        if a[1] != int(b["gauss2"]) or a[2] != int(b["gauss3"]) or abs(float(a[0]) - float(b["value"])) > 1e-5:
            return "%s: (%g, %d, %d) against the core's (%g, %d, %d)" % (
                name, a[0], a[1], a[2], b["value"], b["gauss2"], b["gauss3"])
    return None


def main(folder):
    with open(folder + "/meta.json") as f:
        meta = json.load(f)
    positions = load(folder, "positions.f32", "<f4", (-1, 3))
    variances = load(folder, "variances.f32", "<f4")
    total = sum(energy_of_view(meta, v, folder, i, positions, variances) for i, v in enumerate(meta["views"]))
    core = meta["energy"]
    failures = []
    if not abs(total - core) <= 1e-4 * abs(total):
        failures.append("energy %.9g, the core's %.9g" % (total, core))
    if total <= 0:
        failures.append("energy %g: the scene proves nothing" % total)
    lists = similarities_of_cells(meta, folder)
    for i in range(len(meta["views"])):
        ours = lists.get(i, {"gaussians": [], "positive": [], "group": []})
        g = load(folder, "gaussians%d.f32" % i, "<f4", (-1, 4))
        if len(g) != len(ours["gaussians"]):
            failures.append("view %d: %d Gaussians, the core has %d" % (i, len(ours["gaussians"]), len(g)))
        elif len(g) and np.abs(g[:, :2] - np.array(ours["gaussians"], dtype=np.float32)).max() > 1e-6:
            failures.append("view %d: Gaussian positions differ" % i)
        for name, fileName in (("positive", "positive%d.bin"), ("group", "group%d.bin")):
            msg = compare_lists("view %d %s" % (i, name), ours[name], load(folder, fileName % i, ENTRY))
            if msg:
                failures.append(msg)
    for f in failures:
        print(f)
    print(json.dumps({"energy": total, "core": core}))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
