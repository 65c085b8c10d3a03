#!/usr/bin/python3
"""Reads an OBJ file the way assimp-based tools do and compares its texture
coordinates with given ones.

assimp converts the OBJ file to glTF 2 (`assimp export MODEL.obj x.gltf`);
this script reads the glTF file, written from the glTF 2.0 format (accessors,
buffer views, external or embedded buffers), and takes every triangle of every
primitive with its corners' POSITION and TEXCOORD_0. glTF puts the texture
origin at the top left, OBJ at the bottom left: a glTF coordinate (s, t) is the
OBJ coordinate (s, 1 - t).

Usage: obj_uv_check.py MODEL.obj TRUTH [TOLERANCE]
TRUTH holds one line per triangle of the mesh as written:
    "F x0 y0 z0 u0 v0 x1 y1 z1 u1 v1 x2 y2 z2 u2 v2"
(corner positions in the file's units, the corners' texture coordinates).
Each glTF triangle must match one truth triangle by its corner positions
(within 1e-4), each truth triangle exactly one glTF triangle, and every
corner's texture coordinate must lie within TOLERANCE (default 1e-6, per
component) of the truth.
Prints "ok <triangles> <worst>" and exits 0; prints "fail: ..." lines and
exits 1; exits 77 when assimp is missing, 2 on unreadable input.
"""
import base64
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

COMPONENTS = {"SCALAR": 1, "VEC2": 2, "VEC3": 3, "VEC4": 4}
TYPES = {5120: "b", 5121: "B", 5122: "h", 5123: "H", 5125: "I", 5126: "f"}
POSITION_TOLERANCE = 1e-4


def fail(lines, code=1):
    for line in lines:
        print("fail: " + line)
    sys.exit(code)


def load_buffers(gltf, folder):
    out = []
    for b in gltf.get("buffers", []):
        uri = b.get("uri", "")
        if uri.startswith("data:"):
            out.append(base64.b64decode(uri.split(",", 1)[1]))
        else:
            with open(os.path.join(folder, uri), "rb") as f:
                out.append(f.read())
    return out


def accessor(gltf, buffers, index):
    a = gltf["accessors"][index]
    view = gltf["bufferViews"][a["bufferView"]]
    data = buffers[view.get("buffer", 0)]
    n = COMPONENTS[a["type"]]
    code = TYPES[a["componentType"]]
    size = struct.calcsize(code)
    stride = view.get("byteStride", n * size)
    start = view.get("byteOffset", 0) + a.get("byteOffset", 0)
    return [struct.unpack_from("<%d%s" % (n, code), data, start + k * stride) for k in range(a["count"])]


def read_truth(path):
    triangles = []
    with open(path) as f:
        for raw in f:
            parts = raw.split()
            if not parts:
                continue
            if parts[0] != "F" or len(parts) != 16:
                raise ValueError("unexpected line: " + raw.strip())
            v = [float(x) for x in parts[1:]]
            triangles.append([(tuple(v[5 * c:5 * c + 3]), tuple(v[5 * c + 3:5 * c + 5])) for c in range(3)])
    if not triangles:
        raise ValueError("no triangles")
    return triangles


def close(a, b, tolerance):
    return all(abs(a[k] - b[k]) <= tolerance for k in range(len(a)))


def main():
    if len(sys.argv) < 3:
        fail(["usage: obj_uv_check.py MODEL.obj TRUTH [TOLERANCE]"], 2)
    model, truth_path = sys.argv[1], sys.argv[2]
    tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 1e-6
    if shutil.which("assimp") is None:
        print("skip: assimp missing")
        sys.exit(77)
    try:
        truth = read_truth(truth_path)
    except (OSError, ValueError) as e:
        fail(["truth file %s: %s" % (truth_path, e)], 2)

    folder = tempfile.mkdtemp(prefix="obj_uv_check_")
    try:
        target = os.path.join(folder, "model.gltf")
        run = subprocess.run(["assimp", "export", model, target], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if run.returncode != 0 or not os.path.exists(target):
            fail(["assimp export failed (%d): %s" % (run.returncode, run.stdout.decode(errors="replace")[-400:])], 2)
        with open(target) as f:
            gltf = json.load(f)
        buffers = load_buffers(gltf, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    problems = []
    read = []
    for mesh in gltf.get("meshes", []):
        for prim in mesh.get("primitives", []):
            if prim.get("mode", 4) != 4:
                continue
            attributes = prim["attributes"]
            positions = accessor(gltf, buffers, attributes["POSITION"])
            if "TEXCOORD_0" not in attributes:
                problems.append("a primitive of mesh %s has no texture coordinates (%d vertices)" %
                                (mesh.get("name", "?"), len(positions)))
                continue
            uvs = accessor(gltf, buffers, attributes["TEXCOORD_0"])
            if "indices" in prim:
                indices = [i[0] for i in accessor(gltf, buffers, prim["indices"])]
            else:
                indices = list(range(len(positions)))
            for k in range(0, len(indices) - 2, 3):
                read.append([(positions[i], (uvs[i][0], 1.0 - uvs[i][1])) for i in indices[k:k + 3]])

    if len(read) != len(truth):
        problems.append("assimp reads %d triangles, the file holds %d" % (len(read), len(truth)))
    used = [False] * len(truth)
    worst = 0.0
    bad = 0
    for tri in read:
        match = None
        for t, candidate in enumerate(truth):
            if used[t]:
                continue
            # The same corners, in the same cyclic order.
            for shift in range(3):
                if all(close(tri[c][0], candidate[(c + shift) % 3][0], POSITION_TOLERANCE) for c in range(3)):
                    match = (t, shift)
                    break
            if match:
                break
        if match is None:
            bad += 1
            if bad <= 10:
                problems.append("a triangle assimp reads at %s is none of the file's" % (tri[0][0],))
            continue
        t, shift = match
        used[t] = True
        for c in range(3):
            got, want = tri[c][1], truth[t][(c + shift) % 3][1]
            d = max(abs(got[0] - want[0]), abs(got[1] - want[1]))
            worst = max(worst, d)
            if d > tolerance:
                bad += 1
                if bad <= 10:
                    problems.append("triangle %d corner %d: assimp reads uv %s, the project has %s (%.3g)" %
                                    (t, (c + shift) % 3, got, want, d))
    missing = used.count(False)
    if missing and len(read) == len(truth):
        problems.append("%d of the file's triangles have no match in assimp's" % missing)
    if problems:
        fail(problems + ["worst %.3g" % worst])
    print("ok %d %.3g" % (len(read), worst))
    sys.exit(0)


main()
