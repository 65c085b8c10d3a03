#!/usr/bin/env python3
"""Independent checks of the metrics library's numerics with numpy and scipy.

  metrics_reference.py coeffs OUT
      one line per cut-off (2, 7, 10, 12, 14 Hz) and grid rate (120, 240):
      "cutoff rate b0 b1 b2 a1 a2 z0 z1" from scipy.signal.butter(2, fc, fs=rate)
      and lfilter_zi (z0, z1 of a filter settled on a constant 1).
  metrics_reference.py filter IN OUT
      IN: "n cutoff rate", the 7 table coefficients "b0 b1 b2 a1 a2 z0 z1", n values.
      OUT: the values odd-reflected by six at each end, run through
      scipy.signal.lfilter forwards with zi = (z0, z1) x the first padded value,
      reversed, run again with zi = (z0, z1) x the first reversed value, reversed,
      the padding cut off.
  metrics_reference.py spline IN OUT
      IN: "n m", n lines "t y" (knots), m query times. OUT: m values of
      scipy.interpolate.CubicSpline(bc_type='natural') (extrapolating with the end
      intervals' polynomials).
  metrics_reference.py savgol IN OUT
      IN: "n rate window", n values. OUT: n lines "value first second" from
      scipy.signal.savgol_filter(mode='mirror'): polynomial order 2 for the value
      and the second derivative, 3 for the first, delta = 1 / rate.
  metrics_reference.py bench FRAMES CHAINS
      prints the seconds scipy takes for CHAINS chains on FRAMES values at 100 Hz:
      natural cubic spline onto the 120 Hz grid, the motion filter's padding and
      two lfilter passes, the spline back at the frame times.
  metrics_reference.py joints IN OUT
      IN: "frames dataMode skeletonKind", then per frame 23 lines of the segment
      axes "Ax Ay Az Bx By Bz Cx Cy Cz". OUT: per frame 15 lines
      "angle flexion abduction rotation" of the 15-joint table.
  metrics_reference.py gait IN OUT
      IN: "code n windowStart frameCount rate", the low-pass rows "cutoff b0 b1 b2 a1 a2 z0 z1"
      for 7 and 10 Hz at that rate, the n window times, then n values each of LeftFootZ,
      RightFootZ, LowerTorsoX, LowerTorsoY, LeftAnkleX, LeftAnkleY, RightAnkleX, RightAnkleY,
      LeftAnkleZ, RightAnkleZ, LeftKneeFlexion, RightKneeFlexion.
      OUT: frameCount support labels of the gait test (81, 88, 144 or 145), written from the
      stride-event rules with the detectors' smoothing chain (natural spline onto the grid,
      the motion filter, five-point differences, spline back).
  metrics_reference.py derived IN OUT
      IN: "frames windowStart windowLength", 23 segment lengths, then per frame the centre of
      mass (x y z) and slots 0..49 of segment blocks 0..18.
      OUT: one line per derived channel: its name and its value per frame (the dynamic valgus
      per window frame).
"""
import math
import sys

import numpy as np


def coeffs(out):
    from scipy.signal import butter, lfilter_zi
    with open(out, "w") as f:
        for cutoff in (2, 7, 10, 12, 14):
            for rate in (120, 240):
                b, a = butter(2, cutoff, fs=rate)
                zi = lfilter_zi(b, a)
                f.write("%d %d %s\n" % (cutoff, rate, " ".join("%.12f" % v for v in (b[0], b[1], b[2], a[1], a[2], zi[0], zi[1]))))


def motion_filter(src, out):
    from scipy.signal import lfilter
    tok = open(src).read().split()
    n = int(tok[0])
    b0, b1, b2, a1, a2, z0, z1 = (float(v) for v in tok[3:10])
    x = np.array([float(v) for v in tok[10:10 + n]])
    front = 2 * x[0] - x[6:0:-1]
    back = 2 * x[-1] - x[-2:-8:-1]
    padded = np.concatenate([front, x, back])
    b, a = [b0, b1, b2], [1.0, a1, a2]
    zi = np.array([z0, z1])
    y, _ = lfilter(b, a, padded, zi=zi * padded[0])
    y = y[::-1]
    y, _ = lfilter(b, a, y, zi=zi * y[0])
    y = y[::-1]
    with open(out, "w") as f:
        for v in y[6:6 + n]:
            f.write("%.17g\n" % v)


def spline(src, out):
    from scipy.interpolate import CubicSpline
    tok = open(src).read().split()
    n, m = int(tok[0]), int(tok[1])
    knots = np.array([float(v) for v in tok[2:2 + 2 * n]]).reshape(n, 2)
    queries = np.array([float(v) for v in tok[2 + 2 * n:2 + 2 * n + m]])
    s = CubicSpline(knots[:, 0], knots[:, 1], bc_type="natural", extrapolate=True)
    with open(out, "w") as f:
        for v in s(queries):
            f.write("%.17g\n" % v)


def savgol(src, out):
    from scipy.signal import savgol_filter
    tok = open(src).read().split()
    n, rate, window = int(tok[0]), float(tok[1]), int(tok[2])
    x = np.array([float(v) for v in tok[3:3 + n]])
    h = 1.0 / rate
    value = savgol_filter(x, window, 2, mode="mirror")
    first = savgol_filter(x, window, 3, deriv=1, delta=h, mode="mirror")
    second = savgol_filter(x, window, 2, deriv=2, delta=h, mode="mirror")
    with open(out, "w") as f:
        for row in zip(value, first, second):
            f.write("%.17g %.17g %.17g\n" % row)


PAIRS = [(0, 1), (1, 2), (2, 3), (3, 4), (4, 5), (2, 6), (6, 7), (7, 8), (0, 12), (12, 13), (13, 14), (0, 16),
         (16, 17), (17, 18), (0, 2)]


def clamp(v):
    return max(-1.0, min(1.0, v))


def fix(s, c):
    if c > math.pi / 2 and s > 0:
        return c
    if c > math.pi / 2 and s < 0:
        return -c
    return s


def relative(P, D):
    """Six angles of frame D against frame P (columns A, B, C)."""
    R = P.T @ D  # R[X, Y] = p_X . d_Y
    A, B, C = 0, 1, 2
    a2 = math.asin(clamp(R[A, C]))
    k = math.cos(a2)
    a1 = fix(math.asin(clamp(-R[B, C] / k)), math.acos(clamp(R[C, C] / k)))
    a3 = fix(math.asin(clamp(-R[A, B] / k)), math.acos(clamp(R[A, A] / k)))
    a4 = math.asin(clamp(R[C, A]))
    k2 = math.cos(math.asin(clamp(-R[B, C])))
    a5 = fix(math.asin(clamp(R[A, C] / k2)), math.acos(clamp(R[C, C] / k2)))
    k3 = math.cos(math.asin(clamp(-R[A, B])))
    a6 = fix(math.asin(clamp(R[C, B] / k3)), math.acos(clamp(R[B, B] / k3)))
    return [a1, a2, a3, a4, a5, a6]


def joints(src, out):
    tok = open(src).read().split()
    frames, data_mode, kind = int(tok[0]), int(tok[1]), int(tok[2])
    values = np.array([float(v) for v in tok[3:]]).reshape(frames, 23, 3, 3)  # frame, segment, axis, component
    with open(out, "w") as f:
        for fr in range(frames):
            axes = [values[fr, s].T for s in range(23)]  # columns A, B, C
            for j, (p, d) in enumerate(PAIRS):
                T = relative(axes[p], axes[d])
                if j in (8, 11):
                    S = relative(axes[11 if j == 8 else 15], axes[d])
                    angle = S[0]
                    h, g, o, m = T[0], T[4], T[5], T[3]
                else:
                    h, g, o, m = T[0], T[1], T[2], T[3]
                    u, w = axes[p][:, 2], axes[d][:, 2]
                    angle = math.pi - math.acos(min(1.0, float(u @ w) / (np.linalg.norm(u) * np.linalg.norm(w))))
                if j in (2, 3, 4, 12, 13):
                    g, o, m = -g, -o, -m
                flexion, abduction, rotation = h, g, o
                if j in (3, 6):
                    flexion = -h
                    abduction = g if data_mode == 3 and kind > 1 else m
                elif j in (4, 7):
                    flexion = h - math.pi / 2
                elif j == 8:
                    abduction, rotation = g + math.pi / 2, -o
                elif j == 11:
                    abduction, rotation = math.pi / 2 - g, -o
                f.write("%.17g %.17g %.17g %.17g\n" % (angle, flexion, abduction, rotation))


# ---- Gait tests ----

class Chain:
    """The detectors' smoothing chain on window rows with the window's times."""

    def __init__(self, times, rate, table):
        self.t = np.asarray(times, dtype=float)
        self.rate = rate
        self.table = table
        step = 1.0 / rate
        u, count = self.t[0], 1
        while u < self.t[-1]:
            u += step
            count += 1
        grid = [self.t[0]]
        u = self.t[0]
        for _ in range(1, count):
            u += step
            grid.append(u)
        self.grid = np.array(grid)

    def low_pass(self, x, cutoff):
        from scipy.signal import lfilter
        b0, b1, b2, a1, a2, z0, z1 = self.table[cutoff]
        if len(x) < 7:
            return np.zeros(len(x))
        front = 2 * x[0] - x[6:0:-1]
        back = 2 * x[-1] - x[-2:-8:-1]
        padded = np.concatenate([front, x, back])
        zi = np.array([z0, z1])
        y, _ = lfilter([b0, b1, b2], [1.0, a1, a2], padded, zi=zi * padded[0])
        y = y[::-1]
        y, _ = lfilter([b0, b1, b2], [1.0, a1, a2], y, zi=zi * y[0])
        return y[::-1][6:6 + len(x)]

    def differentiate(self, y):
        h = 1.0 / self.rate
        n = len(y)
        d = np.zeros(n)
        for i in range(n):
            if n == 1:
                d[i] = 0
            elif i == 0:
                d[i] = (y[1] - y[0]) / h
            elif i == n - 1:
                d[i] = (y[n - 1] - y[n - 2]) / h
            elif i == 1 or i == n - 2:
                d[i] = (y[i + 1] - y[i - 1]) / (2 * h)
            else:
                d[i] = (y[i - 2] - 8 * y[i - 1] + 8 * y[i + 1] - y[i + 2]) / (12 * h)
        return d

    def run(self, values, cutoff, derivative):
        from scipy.interpolate import CubicSpline
        g = CubicSpline(self.t, values, bc_type="natural", extrapolate=True)(self.grid)
        if cutoff:
            g = self.low_pass(g, cutoff)
        if derivative:
            g = self.differentiate(g)
        return CubicSpline(self.grid, g, bc_type="natural", extrapolate=True)(self.t)


def first_max(y, a, b):
    """Index of the first largest value over [a, b), starting from element a."""
    n = len(y)
    best = min(max(a, 0), n - 1)
    for i in range(max(a, 0), min(b, n)):
        if y[i] > y[best]:
            best = i
    return best


def first_min(y, a, b):
    n = len(y)
    best = min(max(a, 0), n - 1)
    for i in range(max(a, 0), min(b, n)):
        if y[i] < y[best]:
            best = i
    return best


def gait81(ch, w, frames, rows):
    n = len(ch.t)
    lfz, rfz, lax, lay, rax, ray = (ch.run(rows[k], 7, False) for k in ("LeftFootZ", "RightFootZ", "LeftAnkleX",
                                                                          "LeftAnkleY", "RightAnkleX", "RightAnkleY"))
    vlfz, vrfz, vlax, vlay, vrax, vray = (ch.run(rows[k], 7, True) for k in ("LeftFootZ", "RightFootZ", "LeftAnkleX",
                                                                               "LeftAnkleY", "RightAnkleX",
                                                                               "RightAnkleY"))
    px, py = rows["LowerTorsoX"], rows["LowerTorsoY"]
    ex, ey = px - px[0], py - py[0]
    dist = np.sqrt(ex * ex + ey * ey)
    far = dist[first_max(dist, 0, n)]
    a = next((i for i in range(n) if dist[i] >= 0.25 * far), n - 1)
    b = next((i for i in range(n) if dist[i] >= 0.75 * far), n - 1)
    with np.errstate(all="ignore"):
        dx = (ex[b] - ex[a]) / (dist[b] - dist[a])
        dy = (ey[b] - ey[a]) / (dist[b] - dist[a])
    sep = (rax - lax) * dx + (ray - lay) * dy
    fr, fl = vrax * dx + vray * dy, vlax * dx + vlay * dy
    smax, smin = sep[first_max(sep, 0, n - 1)], sep[first_min(sep, 0, n - 1)]
    ext = []
    for k in range(1, n):
        if not ext:
            if abs(sep[k]) > 0.15:
                sign = -1 if sep[k] > 0 else 1
                ext = [(-sign, 0), (sign, k)]
            continue
        prev = ext[-1][1]
        if sep[k - 1] > 0 and sep[k] < 0:
            if sep[first_max(sep, prev, k)] > 0.3 * smax:
                ext.append((1, k))
        elif sep[k - 1] < 0 and sep[k] > 0:
            if sep[first_min(sep, prev, k)] < 0.3 * smin:
                ext.append((-1, k))

    def contact(vel, fwd, f0, t):
        c, low = 0, 10000.0
        for i in range(f0 + 1, t):
            if vel[i] < vel[i - 1] and vel[i] < vel[i + 1] and vel[i] < low and abs(fwd[i]) < 1:
                c, low = i, vel[i]
        return c

    events = []
    for m in range(len(ext) - 1):
        (s0, f0), (_, f1) = ext[m], ext[m + 1]
        if m == 0:
            if s0 != 1:
                t = first_max(vlfz, f0, f1)
                events.append([2, t, lfz[t]])
            else:
                t = first_max(vrfz, f0, f1)
                events.append([4, t, rfz[t]])
        elif s0 != 1:
            t = first_max(vlfz, f0, f1)
            c = contact(vrfz, fr, f0, t)
            events += [[3, c, rfz[c]], [2, t, lfz[t]]]
        else:
            t = first_max(vrfz, f0, f1)
            c = contact(vlfz, fl, f0, t)
            events += [[1, c, lfz[c]], [4, t, rfz[t]]]
    for i, e in enumerate(events):
        if (e[0] in (1, 3) and e[2] > 0.1) or (e[0] in (2, 4) and e[2] > 0.15) or (i > 0 and e[1] == 0):
            e[0], e[1] = 0, n
    labels = [3] * frames
    label = 3
    for code, frame, _ in events:
        label = {1: 3, 3: 3, 2: 2, 4: 1}.get(code, label)
        for j in range(w + frame, frames):
            labels[j] = label
    return labels


def stride_rows(ch, rows):
    names = ("LowerTorsoX", "LowerTorsoY", "LeftAnkleX", "LeftAnkleY", "RightAnkleX", "RightAnkleY", "LeftAnkleZ",
             "RightAnkleZ")
    r = {k: ch.run(rows[k], 10, False) for k in names}
    r["vLeftAnkleZ"] = ch.run(rows["LeftAnkleZ"], 10, True)
    r["vRightAnkleZ"] = ch.run(rows["RightAnkleZ"], 10, True)
    return r


def separation(ch, r, start):
    x, y = r["LowerTorsoX"][start:], r["LowerTorsoY"][start:]
    count = len(x)
    mx, my = seq_sum(x) / count, seq_sum(y) / count
    s = (seq_sum(x * y) - count * mx * my) / (seq_sum(x * x) - count * mx * mx)
    dx, dy = 1 / math.sqrt(s * s + 1), s / math.sqrt(s * s + 1)
    sep = (r["RightAnkleX"] - r["LeftAnkleX"]) * dx + (r["RightAnkleY"] - r["LeftAnkleY"]) * dy
    return sep, ch.run(sep, 0, True)


def seq_sum(values):
    total = 0.0
    for v in values:
        total += v
    return total


def foot_off(height, rise, p, q):
    v = first_max(rise, p, q)
    if q <= p:
        return v
    for m in range(q, p, -1):
        if height[m - 1] >= 0.13 and height[m] < 0.13:
            return (v + m + 1) // 2
    return v


def running_labels(events, w, frames):
    labels = [3] * frames
    label = 3
    for code, frame in events:
        label += {1: 1, 2: -1, 3: 2, 4: -2}[code]
        label = min(label, 3)
        for j in range(w + frame, frames):
            labels[j] = label
    return labels


def gait88(ch, w, frames, rows):
    n = len(ch.t)
    r = stride_rows(ch, rows)
    lk, rk = rows["LeftKneeFlexion"], rows["RightKneeFlexion"]
    sep, vel = separation(ch, r, 0)
    smax, smin = sep[first_max(sep, 0, n - 1)], sep[first_min(sep, 0, n - 1)]
    ext, decided = [], False
    for k in range(1, n):
        if not ext:
            if abs(vel[k]) > 2:
                ext.append((-1 if vel[k] > 0 else 1, k))
            continue
        prev = ext[-1][1]
        cand = None
        if vel[k - 1] > 0 and vel[k] < 0:
            peak = first_max(vel, prev, k)
            if sep[first_min(sep, prev, peak)] < 0.3 * smin:
                cand = (1, peak)
        elif vel[k - 1] < 0 and vel[k] > 0:
            peak = first_min(vel, prev, k)
            if sep[first_max(sep, prev, peak)] > 0.3 * smax:
                cand = (-1, peak)
        if cand is None:
            continue
        if not decided:
            decided = True
            if cand[0] != ext[0][0]:
                continue
        ext.append(cand)
    events = []
    for m in range(len(ext) - 1):
        (s0, f0), (_, f1) = ext[m], ext[m + 1]
        if m == 0 and s0 == 1:
            p, q = first_min(rk, 0, f0), first_max(rk, f0, f1)
            off = foot_off(r["RightAnkleZ"], r["vRightAnkleZ"], p, q)
            c = first_min(lk, off, f1)
            events += [(4, off), (3, c), (2, c)]
        elif m == 0:
            p, q = first_min(lk, 0, f0), first_max(lk, f0, f1)
            off = foot_off(r["LeftAnkleZ"], r["vLeftAnkleZ"], p, q)
            c = first_min(rk, off, f1)
            events += [(2, off), (1, c), (4, c)]
        elif s0 == 1:
            c = first_min(rk, f0, f1)
            events += [(1, c), (4, c)]
        else:
            c = first_min(lk, f0, f1)
            events += [(3, c), (2, c)]
    return running_labels(events, w, frames)


def gait144(code, ch, w, frames, rows):
    n = len(ch.t)
    r = stride_rows(ch, rows)
    lk, rk = rows["LeftKneeFlexion"], rows["RightKneeFlexion"]
    vx = ch.run(rows["LeftAnkleX" if code == 144 else "RightAnkleX"], 10, True)
    L = first_max(r["LowerTorsoX"], 0, n)
    sep, vel = separation(ch, r, L)
    S = 0
    for i in range(L - 1, 0, -1):
        if vx[i] > vx[i - 1]:
            S = i
            break
    smax, smin = sep[first_max(sep, L, n - 1)], sep[first_min(sep, L, n - 1)]
    ext = []
    for k in range(L + 1, n):
        if not ext:
            if abs(vel[k]) > 2:
                ext.append((-1 if vel[k] > 0 else 1, L))
            continue
        prev = ext[-1][1]
        if vel[k - 1] > 0 and vel[k] < 0:
            peak = first_max(vel, prev, k)
            if sep[first_min(sep, prev, peak)] < 0.3 * smin:
                ext.append((1, peak))
        elif vel[k - 1] < 0 and vel[k] > 0:
            peak = first_min(vel, prev, k)
            if sep[first_max(sep, prev, peak)] > 0.3 * smax:
                ext.append((-1, peak))
    events = []
    for m in range(len(ext) - 1):
        (s0, f0), (_, f1) = ext[m], ext[m + 1]
        if m == 0 and s0 == 1:
            p, q = first_min(rk, f0, f1), first_max(rk, f0, f1)
            events.append((4, foot_off(r["RightAnkleZ"], r["vRightAnkleZ"], p, q)))
        elif m == 0:
            p, q = first_min(lk, L, f0), first_max(lk, f0, f1)
            events.append((2, foot_off(r["LeftAnkleZ"], r["vLeftAnkleZ"], p, q)))
        elif s0 == -1:
            c = first_min(lk, f0, f1)
            events += [(3, c), (2, c)]
        else:
            c = first_min(rk, f0, f1)
            events += [(1, c), (4, c)]
    labels = running_labels(events, w, frames)
    for j in range(0, S):
        labels[j] = 0
    for j in range(S, L):
        labels[j] = 3
    return labels


GAIT_ROWS = ("LeftFootZ", "RightFootZ", "LowerTorsoX", "LowerTorsoY", "LeftAnkleX", "LeftAnkleY", "RightAnkleX",
             "RightAnkleY", "LeftAnkleZ", "RightAnkleZ", "LeftKneeFlexion", "RightKneeFlexion")


def gait(src, out):
    tok = open(src).read().split()
    code, n, w, frames, rate = (int(v) for v in tok[:5])
    pos = 5
    table = {}
    for _ in range(2):
        table[int(tok[pos])] = [float(v) for v in tok[pos + 1:pos + 8]]
        pos += 8
    times = np.array([float(v) for v in tok[pos:pos + n]])
    pos += n
    rows = {}
    for name in GAIT_ROWS:
        rows[name] = np.array([float(v) for v in tok[pos:pos + n]])
        pos += n
    ch = Chain(times, rate, table)
    if code == 81:
        labels = gait81(ch, w, frames, rows)
    elif code == 88:
        labels = gait88(ch, w, frames, rows)
    else:
        labels = gait144(code, ch, w, frames, rows)
    with open(out, "w") as f:
        f.write(" ".join(str(v) for v in labels) + "\n")


# ---- Derived joint metrics ----

def unit(v):
    return v / math.sqrt(v @ v)


def clamp_all(v):
    return max(-1.0, min(1.0, v)) if not math.isnan(v) else v


def pick(s, c):
    if c > math.pi / 2:
        if s > 0:
            return c
        if s < 0:
            return -c
    return s


def asmi(seg, side):
    """Six shoulder and trunk angles of one frame; side 'Right' or 'Left'."""
    P = lambda k, slot: np.array(seg[k][slot:slot + 3])
    lh, rh = P(3, 29), P(6, 29)
    ls, rs = P(16, 29), P(12, 29)
    right = side == "Right"
    shoulder, elbow = (rs, P(12, 41)) if right else (ls, P(16, 41))
    wrist = P(13, 41) if right else P(17, 41)
    t = unit((ls + rs) / 2 - (lh + rh) / 2)
    h = unit(rh - lh if right else lh - rh)
    n1 = unit(np.cross(t, h))
    p1 = unit(np.cross(h, n1))
    s = unit(rs - ls if right else ls - rs)
    n2 = unit(np.cross(t, s))
    p2 = unit(np.cross(s, n2))
    u = unit(elbow - shoulder)
    f = unit(wrist - elbow)
    v = unit(np.cross(t, u))
    w = unit(np.cross(u, v))
    with np.errstate(all="ignore"):
        out = {"ShoulderAbductionASMI": math.pi - np.arccos(p2 @ u)}
        q = np.float64(n2 @ u) / abs(s @ u)
        out["ShoulderHorizontalAdductionASMI"] = math.atan(q) if right else -math.atan(q)
        out["ShoulderFlexionASMI"] = 0.0
        a, b = w @ f, v @ f
        if right:
            out["ShoulderRotationASMI"] = math.atan(np.float64(a) / b) + (math.pi if a > 0 and b < 0 else 0)
        else:
            out["ShoulderRotationASMI"] = -math.atan(np.float64(a) / b) + (math.pi if a > 0 and b > 0 else 0)
        out["TrunkLateralTiltASMI"] = -math.atan2(h @ t, p1 @ t)
        sep = math.atan2(n1 @ s, h @ s)
        out["TrunkSeparationASMI"] = -sep if right else sep
    return out


def unwrap_series(values):
    out = []
    for i, v in enumerate(values):
        if i > 0:
            d = v - out[-1]
            if d > 3 * math.pi / 2:
                v -= 2 * math.pi
            elif d < -3 * math.pi / 2:
                v += 2 * math.pi
            elif d > math.pi / 2:
                v -= math.pi
            elif d < -math.pi / 2:
                v += math.pi
        out.append(v)
    return out


def axes_of(seg, k):
    return np.array(seg[k][0:3]), np.array(seg[k][4:7]), np.array(seg[k][8:11])


def spine(seg):
    """The 15 "Alt" angles of one frame."""
    P = lambda k, slot: np.array(seg[k][slot:slot + 3])
    pel, mid, up, head = axes_of(seg, 2), axes_of(seg, 1), axes_of(seg, 0), axes_of(seg, 10)
    pelvis_top, mid_bottom, upper_top = P(2, 29), P(1, 41), P(0, 29)
    rel = {}
    dL = unit(mid_bottom - pelvis_top)
    dS = unit(np.cross(dL, mid[0]))
    rel["AltLumboPelvic"] = (pel, (unit(np.cross(dS, dL)), dS, dL))
    l = unit(mid_bottom - pelvis_top)
    pB = unit(np.cross(l, mid[0]))
    prox = (unit(np.cross(pB, l)), pB, l)
    dL = unit(upper_top - mid_bottom)
    dS = unit(np.cross(dL, up[0]))
    rel["AltThoracoLumbar"] = (prox, (unit(np.cross(dS, dL)), dS, dL))
    l = unit(upper_top - mid_bottom)
    pB = unit(np.cross(l, up[0]))
    rel["AltCervicoThoracic"] = ((unit(np.cross(pB, l)), pB, l), head)
    dL = unit(upper_top - pelvis_top)
    dT = unit(np.cross(dL, up[1]))
    rel["AltTrunkLocal"] = (pel, (dT, unit(np.cross(dL, dT)), dL))
    l = unit(upper_top - pelvis_top)
    pA = unit(np.cross(l, up[1]))
    rel["AltTrunkGlobal"] = ((pA, unit(np.cross(l, pA)), l),
                             (np.array([1.0, 0, 0]), np.array([0, 1.0, 0]), np.array([0, 0, 1.0])))
    out = {}
    for name, ((pA, pB, pC), (dT, dS, dL)) in rel.items():
        lat = math.asin(clamp_all(dL @ pA))
        c = math.cos(lat)
        f1 = math.asin(clamp_all(-(dL @ pB) / c))
        f2 = math.acos(clamp_all((dL @ pC) / c))
        r1 = math.asin(clamp_all(-(dS @ pA) / c))
        r2 = math.acos(clamp_all((dT @ pA) / c))
        fl = pick(f1, f2)
        if lat - fl > math.pi:
            lat -= 2 * math.pi
        elif lat - fl < -math.pi:
            lat += 2 * math.pi
        ro = pick(r1, r2)
        if ro - lat > math.pi:
            ro -= 2 * math.pi
        elif ro - lat < -math.pi:
            ro += 2 * math.pi
        g = name == "AltTrunkGlobal"
        out[name + "Flexion"] = fl if g else -fl
        out[name + "LateralFlexion"] = lat if g else -lat
        out[name + "Rotation"] = -(ro + math.pi / 2) if g else ro
    return out


def cervical(seg):
    P = lambda k, slot: np.array(seg[k][slot:slot + 3])
    T = unit(P(9, 29) - P(2, 12))
    S = unit(P(12, 29) - P(16, 29))
    N = np.cross(T, S)
    M = np.cross(N, T)
    K = np.cross(M, N)
    rx, ry, rz = np.array([M[0], N[0], K[0]]), np.array([M[1], N[1], K[1]]), np.array([M[2], N[2], K[2]])
    A, B, C = axes_of(seg, 10)
    lat = math.asin(clamp_all(rx @ C))
    c = math.cos(lat)
    f1, f2 = math.asin(clamp_all(-(ry @ C) / c)), math.acos(clamp_all((rz @ C) / c))
    r1, r2 = math.asin(clamp_all((rx @ B) / c)), math.acos(clamp_all(-(rx @ A) / c))
    return {"CervicalFlexionFullBody": pick(f1, f2), "CervicalLatFlexionFullBody": lat,
            "CervicalRotationFullBody": pick(r1, r2)}


COM_LINES = {
    "COMDispRightUnilateral": ((8, 29), (8, 41), -1), "COMDispLeftUnilateral": ((5, 29), (5, 41), -1),
    "COMDispLeftTandem": ((8, 12), (5, 12), -1), "COMDispRightTandem": ((5, 12), (8, 12), -1),
    "COMDispBilateral": ((5, 12), (8, 12), 1),
}


def com(seg, C):
    out = {}
    for prefix, ((k1, s1), (k2, s2), m) in COM_LINES.items():
        p1, p2 = np.array(seg[k1][s1:s1 + 2]), np.array(seg[k2][s2:s2 + 2])
        d = p2 - p1
        L = math.sqrt(d @ d)
        e = np.array(C[:2]) - (p1 + d / 2)
        along = (e @ d) / L
        across = m * (d[0] * e[1] - d[1] * e[0]) / L
        if prefix in ("COMDispRightUnilateral", "COMDispLeftUnilateral", "COMDispLeftTandem", "COMDispRightTandem"):
            out[prefix + "RL"], out[prefix + "AP"] = across, along
        else:
            out["COMDispBilateralRL"], out["COMDispBilateralAP"] = along, across
            out["COMPctBilateralRLDist"] = along / L
            out["COMPctBilateralRight"] = along / L + 0.5
            out["COMPctBilateralLeft"] = 0.5 - along / L
    return out


def knee_dev(seg):
    P = lambda k, slot: np.array(seg[k][slot:slot + 3])
    B = seg[2][4:7]
    b = np.array([B[0], B[1], 0.0]) / math.sqrt(B[0] ** 2 + B[1] ** 2)
    out = {}
    for side, thigh, shank in (("Right", 6, 7), ("Left", 3, 4)):
        hip, knee, ankle = P(thigh, 29), P(thigh, 41), P(shank, 41)
        a = unit(hip - ankle if side == "Right" else ankle - hip)
        out[side + "KneeDev"] = (knee - hip) @ unit(np.cross(a, b))
    return out


def shoulder_dev(seg):
    P = lambda k, slot: np.array(seg[k][slot:slot + 3])
    rs, ls = P(12, 29), P(16, 29)
    T = unit((rs + ls) / 2 - P(2, 12))
    S = unit(rs - ls)
    N = np.cross(T, S)
    Q = np.cross(N, T)
    R = np.cross(Q, N)
    out = {}
    with np.errstate(all="ignore"):
        for side, arm, sh in (("Right", 12, rs), ("Left", 16, ls)):
            u = unit(P(arm, 41) - sh)
            out[side + "ShoulderCoronalDeviation"] = math.pi / 2 - np.arccos(u @ N)
            out[side + "ShoulderTransverseDeviation"] = math.pi / 2 - np.arccos(u @ R)
            out[side + "ShoulderSagittalDeviation"] = math.pi / 2 - np.arccos(-(u @ Q) if side == "Right" else u @ Q)
    return out


def derived(src, out):
    tok = open(src).read().split()
    frames, w, wl = int(tok[0]), int(tok[1]), int(tok[2])
    lengths = [float(v) for v in tok[3:26]]
    vals = np.array([float(v) for v in tok[26:]]).reshape(frames, 3 + 19 * 50)
    series = {}
    for f in range(frames):
        seg = [vals[f, 3 + 50 * k:3 + 50 * (k + 1)] for k in range(19)]
        row = {}
        for side in ("Right", "Left"):
            row.update({side + k: v for k, v in asmi(seg, side).items()})
        row.update(spine(seg))
        row.update(cervical(seg))
        row.update(com(seg, vals[f, 0:3]))
        row.update(knee_dev(seg))
        row.update(shoulder_dev(seg))
        for k, v in row.items():
            series.setdefault(k, []).append(float(v))
    for k in list(series):
        if k.endswith("ASMI"):
            series[k] = unwrap_series(series[k])
    for side, thigh, shank in (("Right", 6, 7), ("Left", 3, 4)):
        dev = series[side + "KneeDev"][w:w + wl]
        with np.errstate(all="ignore"):
            series[side + "DynValgusAng"] = [
                180 - ((90 - float(np.arcsin(d / lengths[shank])) * 180 / math.pi) +
                       (90 - float(np.arcsin(d / lengths[thigh])) * 180 / math.pi)) for d in dev]
    with open(out, "w") as f:
        for k, v in series.items():
            f.write(k + " " + " ".join("%.17g" % x for x in v) + "\n")


def bench(frames, chains):
    import time
    from scipy.interpolate import CubicSpline
    from scipy.signal import butter, lfilter, lfilter_zi
    t = np.arange(frames) / 100.0
    x = np.sin(3 * t) + 0.01 * np.cos(40 * t)
    b, a = butter(2, 14, fs=120)
    zi = lfilter_zi(b, a)
    start = time.perf_counter()
    for _ in range(chains):
        grid = np.arange(t[0], t[-1] + 1.0 / 120, 1.0 / 120)
        g = CubicSpline(t, x, bc_type="natural")(grid)
        padded = np.concatenate([2 * g[0] - g[6:0:-1], g, 2 * g[-1] - g[-2:-8:-1]])
        y, _ = lfilter(b, a, padded, zi=zi * padded[0])
        y = y[::-1]
        y, _ = lfilter(b, a, y, zi=zi * y[0])
        back = CubicSpline(grid, y[::-1][6:6 + len(grid)], bc_type="natural")(t)
    print("%.6f" % (time.perf_counter() - start))
    return back


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "coeffs":
        coeffs(sys.argv[2])
    elif command == "filter":
        motion_filter(sys.argv[2], sys.argv[3])
    elif command == "spline":
        spline(sys.argv[2], sys.argv[3])
    elif command == "savgol":
        savgol(sys.argv[2], sys.argv[3])
    elif command == "bench":
        bench(int(sys.argv[2]), int(sys.argv[3]))
    elif command == "joints":
        joints(sys.argv[2], sys.argv[3])
    elif command == "gait":
        gait(sys.argv[2], sys.argv[3])
    elif command == "derived":
        derived(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + command)
