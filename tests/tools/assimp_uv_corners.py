#!/usr/bin/python3
"""The face corners of a model as assimp reads them: position and texture
coordinate, in the convention of the glTF file assimp converts it to.

Usage: assimp_uv_corners.py MODEL

assimp converts MODEL (any format it reads: OBJ, FBX) to glTF 2
(`assimp export MODEL x.gltf`); the nodes' transforms of the glTF scene are
applied to the positions. glTF puts the texture origin at the image's top left:
t counts down from the image's top row.

Prints one line per triangle corner, "P x y z s t", then "ok <corners>" and
exits 0; exits 77 when assimp is missing, 2 when the conversion fails.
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


def multiply(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def node_matrix(node):
    if "matrix" in node:
        m = node["matrix"]  # column-major
        return [[m[c * 4 + r] for c in range(4)] for r in range(4)]
    t = node.get("translation", [0, 0, 0])
    x, y, z, w = node.get("rotation", [0, 0, 0, 1])
    s = node.get("scale", [1, 1, 1])
    r = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
         [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
         [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
    return [[r[i][0] * s[0], r[i][1] * s[1], r[i][2] * s[2], t[i]] for i in range(3)] + [[0, 0, 0, 1]]


def main():
    if len(sys.argv) != 2:
        print("usage: assimp_uv_corners.py MODEL")
        sys.exit(2)
    if shutil.which("assimp") is None:
        print("skip: assimp missing")
        sys.exit(77)
    folder = tempfile.mkdtemp(prefix="assimp_uv_corners_")
    try:
        target = os.path.join(folder, "model.gltf")
        run = subprocess.run(["assimp", "export", sys.argv[1], target], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT)
        if run.returncode != 0 or not os.path.exists(target):
            print("fail: assimp export failed (%d): %s" % (run.returncode, run.stdout.decode(errors="replace")[-400:]))
            sys.exit(2)
        with open(target) as f:
            gltf = json.load(f)
        buffers = load_buffers(gltf, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    lines = []
    identity = [[float(i == j) for j in range(4)] for i in range(4)]

    def visit(index, parent):
        node = gltf["nodes"][index]
        world = multiply(parent, node_matrix(node))
        if "mesh" in node:
            for prim in gltf["meshes"][node["mesh"]].get("primitives", []):
                attributes = prim["attributes"]
                if prim.get("mode", 4) != 4 or "TEXCOORD_0" not in attributes:
                    continue
                positions = accessor(gltf, buffers, attributes["POSITION"])
                uvs = accessor(gltf, buffers, attributes["TEXCOORD_0"])
                if "indices" in prim:
                    indices = [i[0] for i in accessor(gltf, buffers, prim["indices"])]
                else:
                    indices = list(range(len(positions)))
                for i in indices[:len(indices) - len(indices) % 3]:
                    p = positions[i]
                    q = [sum(world[r][k] * (p[k] if k < 3 else 1.0) for k in range(4)) for r in range(3)]
                    lines.append("P %.6f %.6f %.6f %.6f %.6f" % (q[0], q[1], q[2], uvs[i][0], uvs[i][1]))
        for child in node.get("children", []):
            visit(child, world)

    scene = gltf.get("scenes", [{}])[gltf.get("scene", 0)]
    for root in scene.get("nodes", []):
        visit(root, identity)
    for line in lines:
        print(line)
    print("ok %d" % len(lines))


main()
