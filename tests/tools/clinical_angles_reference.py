#!/usr/bin/env python3
"""Independent computation of the 70 clinical measures of a posed skeleton.

Input (text):
  joints N
  N lines: name parent type ax ay az ox oy oz mapConstant groupStart groupSize k dof_1 w_1 ... dof_k w_k
  proxies M
  M lines: joint x y z radius        (position in the joint's frame)
  mode single|sequence
  poses P D
  P lines of D dof values
Output: for every pose, for the left side and then the right side, 70 lines
"value ok" (measures 0..69; "none 0" when a record is missing). ok is 2 for the
elbow (37..39) when its bend direction is undefined (a straight arm or a hand
bent across the reference direction; where the forearm's axis lies along the
upper arm the reference is the forward direction, -Z at rest, carried by the
forearm record's frame): the value is then the bend's magnitude, the sum of 38
and 39 and the absolute value of 37. ok is 0 where the value itself is not
well defined, so that another correct computation may land on the other side
of a jump: a decomposition within 0.01 degrees of gimbal lock or of the +-180
degree wrap, two decomposition solutions equally near the reference but for
the last bits, or a frontal plane angle (57, 58) whose sign is as uncertain.
Everywhere else ok is 1. In "single" mode each pose is its own call (the
continuity reference starts at 0 for every pose); in "sequence" mode the poses
are the frames of one call.

Forward kinematics is fk_reference.world_transforms (double precision); the
angle decompositions are scipy's intrinsic Euler angles and their twin solution.
"""
import math
import os
import sys

import numpy as np
from scipy.spatial.transform import Rotation

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fk_reference import world_transforms, world_transforms_of_poses  # noqa: E402

# How near a singular point a value must lie to be left out. Both computations
# work in double precision from the same dof values, so only a value that may
# land on the other side of a jump is left out: the program shares a rotation
# out between the outer angles by its own rule within 2e-5 radians (0.0011
# degrees) of gimbal lock, and a tie or a wrap is decided by the last bits.
NEAR_SINGULAR = math.radians(0.01)
NEAR_TIE = 1e-9
NEAR_FLIP = 1e-9


def wrap(a):
    return (a + math.pi) % (2 * math.pi) - math.pi


def nonneg(v):
    return 0.0 if v < 0 else v


def pos(v):
    return v if v > 0 else 0.0


def normalised(v):
    n2 = float(np.dot(v, v))
    return v / math.sqrt(n2) if n2 > 0 else v


def levelled(v):
    w = np.array(v, dtype=float)
    w[1] = 0.0
    return w


class Decomposer:
    """R = Rot(a1, t1) Rot(a2, t2) Rot(a3, t3) for the orders XYZ and ZYX."""

    def __init__(self):
        self.reference = np.zeros(3)
        self.ok = True

    def split(self, R, order, continuity=True):
        # scipy's intrinsic upper-case sequences are exactly the product above.
        first = Rotation.from_matrix(R).as_euler(order)
        second = np.array([wrap(first[0] + math.pi), wrap(math.pi - first[1]), wrap(first[2] + math.pi)])
        ref = self.reference if continuity else np.zeros(3)
        d1 = float(np.sum((first - ref) ** 2))
        d2 = float(np.sum((second - ref) ** 2))
        chosen = second if d2 < d1 else first
        if abs(abs(first[1]) - math.pi / 2) < NEAR_SINGULAR:
            self.ok = False
        if abs(d1 - d2) < NEAR_TIE * max(1.0, d1 + d2):
            self.ok = False
        if float(np.max(np.abs(chosen))) > math.pi - NEAR_SINGULAR:
            self.ok = False
        if continuity:
            self.reference = chosen.copy()
        return chosen


def tx_ty_tz(t, order):
    if order == "XYZ":
        return t[0], t[1], t[2]
    return t[2], t[1], t[0]


class Skeleton:
    def __init__(self, joints, proxies):
        self.joints = joints
        self.names = [j["name"] for j in joints]
        self.proxies = proxies

    def index(self, name):
        return self.names.index(name) if name in self.names else -1

    def group_end(self, i):
        if i < 0:
            return -1
        j = self.joints[i]
        return j["start"] + max(1, j["size"]) - 1

    def group_parent(self, i):
        if i < 0:
            return -1
        return self.joints[self.joints[i]["start"]]["parent"]

    def parent(self, i):
        return self.joints[i]["parent"] if i >= 0 else -1


def records(s, left):
    def side(l, r):
        return s.index(l if left else r)

    r = {}
    r["footEnd"] = s.group_end(side("LeftFoot_rx", "RightFoot_rx"))
    r["footParent"] = s.group_parent(side("LeftFoot_rx", "RightFoot_rx"))
    r["toe"] = side("LeftToeBase_rx", "RightToeBase_rx")
    r["knee"] = side("LeftLeg_rz", "RightLeg_rz")
    r["twist"] = side("LeftLeg_ry", "RightLeg_ry")
    r["kneeBaseParent"] = s.group_parent(side("LeftLeg_rx", "RightLeg_rx"))
    hip = side("LeftUpLeg_rx", "RightUpLeg_rx")
    r["hipEnd"] = s.group_end(hip)
    r["hipParent"] = s.parent(hip)
    r["arm"] = side("LeftArm_ry", "RightArm_ry")
    r["forearm"] = side("LeftForeArm_rx", "RightForeArm_rx")
    r["hand"] = side("LeftHand_ry", "RightHand_ry")
    r["handBefore"] = r["hand"] - 1 if r["hand"] >= 1 else -1
    r["roll"] = side("LeftForeArmRoll", "RightForeArmRoll")
    for n in ("Root_rx", "Head_rx", "Neck_rx", "Head_ry", "Neck_ry", "Head_rz", "Neck_rz", "Spine3_rx",
              "Spine4_rx", "LeftShoulder_rz", "RightShoulder_rz"):
        r[n] = s.index(n)
    r["Hl"] = s.group_end(s.index("LeftUpLeg_rx"))
    r["Hr"] = s.group_end(s.index("RightUpLeg_rx"))
    r["leftHipParent"] = s.parent(s.index("LeftUpLeg_rx"))
    r["rightHipParent"] = s.parent(s.index("RightUpLeg_rx"))
    return r


NEEDS = [(range(0, 6), ["knee", "kneeBaseParent"]), (range(6, 9), ["twist", "knee", "kneeBaseParent"]),
         (range(9, 18), ["hipEnd", "hipParent"]), (range(18, 27), ["footEnd", "footParent"]),
         (range(27, 37), ["forearm", "arm", "Root_rx"]), (range(37, 40), ["hand", "forearm", "arm"]),
         (range(40, 43), ["roll"]), (range(43, 46), ["hand"]), (range(46, 49), ["hand", "handBefore"]),
         (range(49, 52), ["Head_rx", "Neck_rx"]), ([52, 63, 64, 65], ["Head_ry", "Neck_ry"]),
         ([53], ["Head_rz", "Neck_rz"]), (range(54, 57), []), ([57, 58], ["Hl", "Hr", "footEnd", "knee"]),
         ([59], ["Hl", "Hr", "footEnd", "toe"]), ([60], ["hand"]), ([61], ["Hl", "Hr"]),
         ([62], ["Hl", "Hr", "leftHipParent"]), ([66], ["Hl", "Hr", "LeftShoulder_rz", "RightShoulder_rz"]),
         ([67], ["Spine3_rx"]), ([68], ["Head_rx"]), ([69], ["rightHipParent", "Spine4_rx"])]


def needed(angle):
    for measures, names in NEEDS:
        if angle in measures:
            return names
    raise ValueError(angle)


# (measure of the signed value, joint, rotation part, sign for the left side,
#  sign for the right side); parts: (measure, +1 for nonNeg(c), -1 for nonNeg(-c)).
JOINT_TRIPLES = {
    0: ("knee", "x", -1, -1, [(1, 1), (2, -1)]), 3: ("knee", "z", 1, -1, [(4, -1), (5, 1)]),
    6: ("knee", "y", -1, 1, [(7, -1), (8, 1)]), 9: ("hip", "x", 1, 1, [(10, 1), (11, -1)]),
    12: ("hip", "z", 1, -1, [(13, -1), (14, 1)]), 15: ("hip", "y", -1, 1, [(16, 1), (17, -1)]),
    18: ("ankle", "x", 1, 1, [(19, 1), (20, -1)]), 21: ("ankle", "z", 1, -1, [(22, -1), (23, 1)]),
    24: ("ankle", "y", -1, 1, [(25, -1), (26, 1)]), 27: ("shoulder", "y", 1, 1, [(28, 1), (29, -1)]),
    31: ("shoulder", "x", 1, -1, [(32, -1), (33, 1)]), 34: ("shoulder", "z", -1, 1, [(35, -1), (36, 1)]),
}


def triple_of(angle):
    for base, (joint, part, sl, sr, parts) in JOINT_TRIPLES.items():
        if angle == base:
            return base, joint, part, sl, sr, 0
        for m, sign in parts:
            if angle == m:
                return base, joint, part, sl, sr, sign
    return None


class Call:
    """One computePhysiologicalAngle call: one measure, one side, many frames.

    shared holds what every call of a run may reuse because it depends on
    neither the measure nor the call's history: the side's records, the
    neutral pose's pelvis tilt, a pose's centre of gravity, and a joint
    decomposition of a pose. A decomposition depends on the call's continuity
    reference too, but the calls of the measures of one joint meet the same
    rotations in the same order from the same start, so their references agree
    frame by frame; in "single" mode every call starts from 0."""

    def __init__(self, skel, angle, left, shared):
        self.s = skel
        self.angle = angle
        self.left = left
        self.shared = shared
        self.r = shared[("records", left)]
        self.dec = Decomposer()

    def missing(self):
        return any(self.r[n] < 0 for n in needed(self.angle))

    def frame(self, p, pose, world):
        self.p = p
        self.dec.ok = True
        self.sign_defined = True
        self.sign_ok = True
        value = self.measure(world, pose)
        return value, self.dec.ok and self.sign_defined, self.sign_ok

    def acos(self, x):
        # In double precision an argument near +-1 costs no more than 1e-8
        # radians, so it needs no exception.
        return math.acos(x) if -1.0 <= x <= 1.0 else float("nan")

    def q(self, pose, i):
        j = self.s.joints[i]
        return j["constant"] + sum(pose[d] * w for d, w in j["infl"])

    def measure(self, W, pose):
        a, r, L = self.angle, self.r, self.left
        P = lambda i: W[i][:3, 3]  # noqa: E731
        lin = lambda i: W[i][:3, :3]  # noqa: E731

        def local(p, c):
            return (np.linalg.inv(W[p]) @ W[c])[:3, :3]

        t = triple_of(a)
        if t is not None:
            base, joint, part, sl, sr, sign = t
            parent, child, order = {"knee": ("kneeBaseParent", "knee", "XYZ"), "hip": ("hipParent", "hipEnd", "XYZ"),
                                    "ankle": ("footParent", "footEnd", "XYZ"),
                                    "shoulder": ("Root_rx", "arm", "ZYX")}[joint]
            key = ("split", L, joint, self.p)
            if key not in self.shared:
                self.shared[key] = (self.dec.split(local(r[parent], r[child]), order), self.dec.ok)
            angles, self.dec.ok = self.shared[key]
            tx, ty, tz = tx_ty_tz(angles, order)
            v = {"x": tx, "y": ty, "z": tz}[part]
            c = v * (sl if L else sr)
            if sign == 0:
                return c
            return nonneg(c) if sign > 0 else nonneg(-c)
        if a == 30:
            M = np.linalg.inv(W[r["Root_rx"]]) @ W[r["arm"]]
            y = min(1.0, max(-1.0, M[1, 0]))
            x = math.sqrt(M[0, 0] ** 2 + M[2, 0] ** 2)
            return math.atan2(y, x) + math.pi / 2 if L else math.pi / 2 - math.atan2(y, x)
        if 37 <= a <= 39:
            pa, pf, ph = P(r["arm"]), P(r["forearm"]), P(r["hand"])
            e = math.pi - self.acos(float(np.dot(normalised(pa - pf), normalised(ph - pf))))
            j = self.s.joints[r["forearm"]]
            axis = normalised(lin(r["forearm"]) @ j["axis"])
            n = np.cross(axis, pf - pa)
            upper = np.linalg.norm(pf - pa)
            lower = np.linalg.norm(ph - pf)
            if np.linalg.norm(n) > 1e-3 * upper:
                d = float(np.dot(n, ph - pf))
                scale = np.linalg.norm(n) * lower
                # Near the switch to the forward reference a float computation
                # may take the other branch.
                near_switch = np.linalg.norm(n) < 2e-3 * upper
            else:
                # The forearm's axis lies along the upper arm: the bend is read
                # against the body's forward direction (-Z at rest) carried by
                # the forearm record's frame.
                forward = normalised(lin(r["forearm"]) @ np.array([0.0, 0.0, -1.0]))
                d = -float(np.dot(forward, ph - pf))
                scale = lower
                near_switch = np.linalg.norm(n) > 0.5e-3 * upper
            if near_switch or abs(d) < 1e-3 * scale:
                # The bend direction is undefined (a straight arm, or a hand bent
                # across the reference): only the magnitude e is meaningful.
                self.sign_ok = False
                return e
            if a == 37:
                return e if d < 0 else -e
            if a == 38:
                return e if d < 0 else 0.0
            return 0.0 if d < 0 else e
        q = lambda n: self.q(pose, r[n])  # noqa: E731
        if 40 <= a <= 42:
            c = -q("roll")
            return [c, pos(c), pos(-c)][a - 40]
        if 43 <= a <= 45:
            c = -q("hand")
            return [c, pos(c), pos(-c)][a - 43]
        if 46 <= a <= 48:
            c = q("handBefore")
            return [c, pos(c), pos(-c)][a - 46]
        if 49 <= a <= 51:
            c = -(q("Neck_rx") + q("Head_rx"))
            return [c, nonneg(c), nonneg(-c)][a - 49]
        if a == 52:
            return q("Neck_ry")
        if a == 53:
            return abs(q("Neck_rz") + q("Head_rz"))
        if 63 <= a <= 65:
            c = q("Neck_ry") + q("Head_ry")
            return -c if a == 65 else c
        if 54 <= a <= 56 or a == 60:
            key = ("gravity", self.p)
            if key not in self.shared:
                wsum, gsum = 0.0, np.zeros(3)
                for joint, offset, radius in self.s.proxies:
                    c = (W[joint] @ np.append(offset, 1.0))[:3]
                    w = 4.0 / 3.0 * math.pi * radius ** 3
                    wsum += w
                    gsum += w * c
                self.shared[key] = gsum / wsum if wsum > 0 else np.full(3, float("nan"))
            G = self.shared[key]
            if a == 60:
                return float(np.linalg.norm(P(r["hand"]) - G))
            return float(G[a - 54])
        Hl, Hr = (P(r["Hl"]), P(r["Hr"])) if r["Hl"] >= 0 and r["Hr"] >= 0 else (None, None)

        def hip_axis():
            return normalised(levelled(Hr - Hl))

        def frontal(p, h):
            d = p - Hl
            return np.array([np.dot(d, h), d[1]])

        def cross2(u, v):
            return u[0] * v[1] - u[1] * v[0]

        if a == 57:
            h = hip_axis()
            uf, uk = frontal(P(r["footEnd"]), h), frontal(P(r["knee"]), h)
            d = normalised(uf - uk)
            e = normalised(np.array([0.0, uk[1]]))
            ang = self.acos(float(np.dot(d, e)))
            if abs(cross2(e, d)) < NEAR_FLIP:
                self.sign_defined = False
            return -ang if cross2(e, d) < 0 else ang
        if a == 58:
            h = hip_axis()
            uf, uk = frontal(P(r["footEnd"]), h), frontal(P(r["knee"]), h)
            uh = np.zeros(2) if L else frontal(Hr, h)
            th, sh = normalised(uk - uh), normalised(uf - uk)
            ang = self.acos(float(np.dot(th, sh)))
            if abs(cross2(th, sh)) < NEAR_FLIP:
                self.sign_defined = False
            return -ang if cross2(th, sh) < 0 else ang
        if a == 59:
            h = hip_axis()
            f = levelled(normalised(P(r["toe"]) - P(r["footEnd"])))
            c = self.acos(float(np.dot(h, f)))
            return c - math.pi / 2 if L else math.pi / 2 - c
        if a == 61:
            ang = math.atan2(abs(Hr[1] - Hl[1]), math.hypot(Hr[0] - Hl[0], Hr[2] - Hl[2]))
            if L:
                return ang if Hl[1] <= Hr[1] else 0.0
            return ang if Hr[1] <= Hl[1] else 0.0
        if a == 62:
            key = ("neutral tilt", L)
            if key not in self.shared:
                self.shared[key] = self.tilt(world_transforms(self.s.joints_fk, np.zeros(len(pose))))
            return self.tilt(W) - self.shared[key]
        if a == 66:
            sl, sr = P(r["LeftShoulder_rz"]), P(r["RightShoulder_rz"])
            m1, m2 = (Hl + Hr) / 2, (sl + sr) / 2
            v = normalised(m2 - m1)
            s1 = normalised(np.cross(Hl - m1, v))
            s2 = normalised(np.cross(sl - m2, v))
            return self.acos(float(np.dot(s1, s2)))
        if a == 67:
            tx, _, _ = tx_ty_tz(self.dec.split(lin(r["Spine3_rx"]), "ZYX"), "ZYX")
            return -tx
        if a == 68:
            tx, _, _ = tx_ty_tz(self.dec.split(lin(r["Head_rx"]), "XYZ"), "XYZ")
            return -tx
        if a == 69:
            px, _, _ = tx_ty_tz(self.dec.split(lin(r["rightHipParent"]), "ZYX"), "ZYX")
            sx, _, _ = tx_ty_tz(self.dec.split(lin(r["Spine4_rx"]), "ZYX", continuity=False), "ZYX")
            return sx - px
        raise ValueError(a)

    def tilt(self, W):
        r = self.r
        hl, hr = W[r["Hl"]][:3, 3], W[r["Hr"]][:3, 3]
        u = normalised(levelled(hr - hl))
        v = W[r["leftHipParent"]][:3, 3] - (hl + hr) / 2
        fw = np.cross(u, np.array([0.0, 1.0, 0.0]))
        return math.atan2(v[1], float(np.dot(v, fw)))


def main(src, dst):
    tokens = open(src).read().split()
    it = iter(tokens)
    take = lambda: next(it)  # noqa: E731
    assert take() == "joints"
    joints = []
    for _ in range(int(take())):
        j = {"name": take(), "parent": int(take()), "type": take()}
        j["axis"] = np.array([float(take()) for _ in range(3)])
        j["offset"] = np.array([float(take()) for _ in range(3)])
        j["constant"] = float(take())
        j["start"], j["size"] = int(take()), int(take())
        j["infl"] = [(int(take()), float(take())) for _ in range(int(take()))]
        joints.append(j)
    assert take() == "proxies"
    proxies = []
    for _ in range(int(take())):
        joint = int(take())
        offset = np.array([float(take()) for _ in range(3)])
        proxies.append((joint, offset, float(take())))
    assert take() == "mode"
    mode = take()
    assert take() == "poses"
    count, ndofs = int(take()), int(take())
    poses = [np.array([float(take()) for _ in range(ndofs)]) for _ in range(count)]

    skel = Skeleton(joints, proxies)
    skel.joints_fk = [(j["parent"], j["type"], j["axis"], j["offset"], j["constant"], j["infl"]) for j in joints]
    worlds = world_transforms_of_poses(skel.joints_fk, poses)
    shared = {("records", left): records(skel, left) for left in (True, False)}
    # Results indexed [pose][side][measure].
    results = [[[None] * 70 for _ in range(2)] for _ in range(count)]
    for side, left in enumerate((True, False)):
        for angle in range(70):
            call = None
            for p, pose in enumerate(poses):
                if call is None or mode == "single":
                    call = Call(skel, angle, left, shared)
                if call.missing():
                    results[p][side][angle] = "none 0"
                    continue
                value, ok, sign_ok = call.frame(p, pose, worlds[p])
                flag = 1 if ok and math.isfinite(value) else 0
                if flag and not sign_ok:
                    flag = 2
                results[p][side][angle] = "%.17g %d" % (value, flag)
    with open(dst, "w") as f:
        for per_pose in results:
            for per_side in per_pose:
                for line in per_side:
                    f.write(line + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
