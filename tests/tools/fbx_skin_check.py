#!/usr/bin/python3
"""Skins an FBX file's mesh the way other tools read it and compares it with
given vertex positions.

assimp converts the FBX file to glTF 2 (its own reading of the clusters: the
bones' offset matrices become the skin's inverse bind matrices); this script
reads the glTF file with numpy, written from the glTF 2.0 format, and composes
every skinned vertex at the asked times from the file's own data:

    v(t) = sum_i w_i * G_i(t) * IBM_i * v_bind

with G_i(t) the joint node's global transform from the node tree, each node's
local transform being its static TRS or matrix, replaced by its animation
channels (translation, rotation, scale, sampled at t) where the first animation
animates it.

Usage: fbx_skin_check.py MODEL.fbx TRUTH [TOLERANCE]
TRUTH holds "B x y z" lines (the bind positions of the reference mesh, in file
units) and, per time, a line "T seconds" (the FBX file's own time, which
assimp keeps) followed by one "x y z" line per bind vertex. Each glTF vertex is matched to the reference vertices that lie within
1e-3 of its bind position (the mesh node's global transform applied to its
stored position); its skinned position must lie within TOLERANCE (default 1.0,
file units) of one of them at every time.
Prints "ok <vertices> <worst>" and exits 0; prints the worst vertices and
exits 1; exits 77 when assimp or numpy is missing, 2 on unreadable input.
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    print("skip: numpy missing")
    sys.exit(77)

COMPONENTS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4, "MAT4": 16}
TYPES = {5120: "b", 5121: "B", 5122: "h", 5123: "H", 5125: "I", 5126: "f"}


def accessor(gltf, buffers, index):
    a = gltf["accessors"][index]
    view = gltf["bufferViews"][a["bufferView"]]
    data = buffers[view.get("buffer", 0)]
    n = COMPONENTS[a["type"]]
    code = TYPES[a["componentType"]]
    size = struct.calcsize(code)
    stride = view.get("byteStride", n * size)
    start = view.get("byteOffset", 0) + a.get("byteOffset", 0)
    out = np.empty((a["count"], n))
    for k in range(a["count"]):
        out[k] = struct.unpack_from("<%d%s" % (n, code), data, start + k * stride)
    if a.get("normalized") and code in "BH":
        out /= 255.0 if code == "B" else 65535.0
    return out


def quat_matrix(q):
    x, y, z, w = q / np.linalg.norm(q)
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


def trs(t, r, s):
    m = np.eye(4)
    m[:3, :3] = quat_matrix(np.asarray(r, float)) @ np.diag(s)
    m[:3, 3] = t
    return m


def sample(times, values, t, path):
    if t <= times[0]:
        return values[0]
    if t >= times[-1]:
        return values[-1]
    k = int(np.searchsorted(times, t))
    if abs(times[k] - t) < 1e-6:
        return values[k]
    a = (t - times[k - 1]) / (times[k] - times[k - 1])
    v0, v1 = values[k - 1], values[k]
    if path == "rotation" and np.dot(v0, v1) < 0:
        v1 = -v1
    v = (1 - a) * v0 + a * v1
    return v / np.linalg.norm(v) if path == "rotation" else v


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    if not shutil.which("assimp"):
        print("skip: assimp missing")
        return 77
    tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 1.0
    bind, frames = [], []
    with open(sys.argv[2]) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "B":
                bind.append([float(x) for x in w[1:4]])
            elif w[0] == "T":
                frames.append((float(w[1]), []))
            else:
                frames[-1][1].append([float(x) for x in w[:3]])
    bind = np.array(bind)
    frames = [(t, np.array(p)) for t, p in frames]
    for t, p in frames:
        if p.shape != bind.shape:
            print("truth at %g has %d vertices for %d bind vertices" % (t, len(p), len(bind)))
            return 2

    work = tempfile.mkdtemp()
    try:
        out = os.path.join(work, "model.gltf")
        r = subprocess.run(["assimp", "export", sys.argv[1], out, "-fgltf2"], capture_output=True, text=True)
        if r.returncode != 0 or not os.path.exists(out):
            print("assimp could not convert %s:\n%s%s" % (sys.argv[1], r.stdout, r.stderr))
            return 1
        with open(out) as f:
            gltf = json.load(f)
        buffers = []
        for b in gltf["buffers"]:
            with open(os.path.join(work, b["uri"]), "rb") as f:
                buffers.append(f.read())
    finally:
        shutil.rmtree(work, ignore_errors=True)

    nodes = gltf["nodes"]
    parent = {}
    for i, n in enumerate(nodes):
        for c in n.get("children", []):
            parent[c] = i
    channels = {}
    if gltf.get("animations"):
        anim = gltf["animations"][0]
        for ch in anim["channels"]:
            s = anim["samplers"][ch["sampler"]]
            node, path = ch["target"]["node"], ch["target"]["path"]
            channels.setdefault(node, {})[path] = (accessor(gltf, buffers, s["input"])[:, 0],
                                                   accessor(gltf, buffers, s["output"]))

    # assimp keeps an FBX node's pivots and pre-rotation as "<name>_$AssimpFbx$_..."
    # helper nodes above it, but bakes the whole local transform into the
    # channels of an animated node: the helpers of animated nodes are identity.
    animated_names = {nodes[i].get("name", "") for i in channels}
    helpers = {i for i, n in enumerate(nodes)
               if "_$AssimpFbx$_" in n.get("name", "") and n["name"].split("_$AssimpFbx$_")[0] in animated_names}

    def local(i, t):
        n = nodes[i]
        if i in helpers:
            return np.eye(4)
        if "matrix" in n:
            m = np.array(n["matrix"], float).reshape(4, 4).T
            if i not in channels:
                return m
        tr = np.array(n.get("translation", [0, 0, 0]), float)
        ro = np.array(n.get("rotation", [0, 0, 0, 1]), float)
        sc = np.array(n.get("scale", [1, 1, 1]), float)
        for path, (times, values) in channels.get(i, {}).items():
            v = sample(times, values, t, path)
            if path == "translation":
                tr = v
            elif path == "rotation":
                ro = v
            elif path == "scale":
                sc = v
        return trs(tr, ro, sc)

    def glob(i, t):
        m = local(i, t)
        while i in parent:
            i = parent[i]
            m = local(i, t) @ m
        return m

    skinned = [i for i, n in enumerate(nodes) if "mesh" in n and "skin" in n]
    if not skinned:
        print("no skinned mesh in the converted file")
        return 1
    worst_all, count = 0.0, 0
    worst_at = {}
    failures = []
    for ni in skinned:
        skin = gltf["skins"][nodes[ni]["skin"]]
        ibm = accessor(gltf, buffers, skin["inverseBindMatrices"]).reshape(-1, 4, 4).transpose(0, 2, 1)
        joints = skin["joints"]
        mesh_global = glob(ni, 0.0)
        for prim in gltf["meshes"][nodes[ni]["mesh"]]["primitives"]:
            attr = prim["attributes"]
            pos = accessor(gltf, buffers, attr["POSITION"])
            sets = []
            k = 0
            while "JOINTS_%d" % k in attr:
                sets.append((accessor(gltf, buffers, attr["JOINTS_%d" % k]).astype(int),
                             accessor(gltf, buffers, attr["WEIGHTS_%d" % k])))
                k += 1
            world_bind = (mesh_global[:3, :3] @ pos.T).T + mesh_global[:3, 3]
            match = []
            for p in world_bind:
                d = np.linalg.norm(bind - p, axis=1)
                near = np.nonzero(d < 1e-3 + 1e-6 * np.abs(p).max())[0]
                if len(near) == 0:
                    print("vertex at %s has no reference vertex (nearest %g away)" % (p, d.min()))
                    return 1
                match.append(near)
            for t, truth in frames:
                mats = np.array([glob(j, t) for j in joints]) @ ibm
                for v in range(len(pos)):
                    m = np.zeros((4, 4))
                    for js, ws in sets:
                        for c in range(4):
                            if ws[v, c] != 0:
                                m += ws[v, c] * mats[js[v, c]]
                    q = m[:3, :3] @ pos[v] + m[:3, 3]
                    err = np.linalg.norm(truth[match[v]] - q, axis=1).min()
                    worst_all = max(worst_all, err)
                    worst_at[t] = max(worst_at.get(t, 0.0), err)
                    count += 1
                    if err > tolerance:
                        failures.append((err, t, v, q, truth[match[v][0]]))
    print("worst per time: " + ", ".join("%g s: %.3g" % (t, w) for t, w in sorted(worst_at.items())))
    if failures:
        failures.sort(key=lambda f: -f[0])
        print("%d of %d skinned vertices off by more than %g (worst %g)" % (len(failures), count, tolerance,
                                                                          worst_all))
        for err, t, v, q, ref in failures[:5]:
            print("  t %g vertex %d: assimp %s, reference %s (%g)" % (t, v, q, ref, err))
        xs = [f[3][0] for f in failures]
        print("  x range of the failing vertices %g .. %g" % (min(xs), max(xs)))
        return 1
    print("ok %d %g" % (count, worst_all))
    return 0


if __name__ == "__main__":
    sys.exit(main())
