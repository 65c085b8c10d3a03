#!/usr/bin/env python3
"""Lists the blend shapes of a face model FBX as two independent readers see them.

    face_shapes_check.py FILE.fbx

Prints, from the FBX reader written from the format (fbx_read.py):

    N <index> <name>               the blend-shape channels in file order

and, when assimp is installed, from what assimp imports (exported to glTF,
read with numpy):

    A <vertex count> <target count>
    T <index> <moved vertices> <cx> <cy> <cz> <dx> <dy> <dz>

where (cx, cy, cz) is the mean position of the vertices a target moves by at
least 0.3 units and (dx, dy, dz) its mean displacement of them. Exit status 2
when the file cannot be read.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fbx_read  # noqa: E402


def channel_names(path):
    _, nodes = fbx_read.read(path)
    top = {n.name: n for n in nodes}
    names = []
    for o in top["Objects"].children:
        if len(o.props) < 3 or o.props[2][0] != "S":
            continue
        if o.props[2][1].decode("latin-1") != "BlendShapeChannel":
            continue
        _, name = fbx_read._object_name(o.props[1][1])
        names.append(name)
    return names


def assimp_targets(path):
    import numpy as np

    if not shutil.which("assimp"):
        return None
    tmp = tempfile.mkdtemp()
    try:
        out = os.path.join(tmp, "face.gltf")
        subprocess.run(["assimp", "export", path, out], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        doc = json.load(open(out))
        blob = open(os.path.join(tmp, doc["buffers"][0]["uri"]), "rb").read()

        def accessor(i):
            a = doc["accessors"][i]
            view = doc["bufferViews"][a["bufferView"]]
            start = view.get("byteOffset", 0) + a.get("byteOffset", 0)
            n = a["count"] * 3
            return np.frombuffer(blob, dtype=np.float32, count=n, offset=start).reshape(-1, 3)

        prim = doc["meshes"][0]["primitives"][0]
        base = accessor(prim["attributes"]["POSITION"])
        targets = [accessor(t["POSITION"]) for t in prim.get("targets", [])]
        return base, targets
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = sys.argv[1]
    try:
        names = channel_names(path)
    except Exception as e:  # noqa: BLE001 - any failure is a refused file
        print("face_shapes_check: %s: %s" % (path, e), file=sys.stderr)
        return 2
    for i, n in enumerate(names):
        print("N %d %s" % (i, n))
    got = assimp_targets(path)
    if got is None:
        return 0
    base, targets = got
    print("A %d %d" % (len(base), len(targets)))
    import numpy as np

    for i, t in enumerate(targets):
        moved = np.linalg.norm(t, axis=1) >= 0.3
        if not moved.any():
            print("T %d 0 0 0 0 0 0 0" % i)
            continue
        c = base[moved].mean(axis=0)
        d = t[moved].mean(axis=0)
        print("T %d %d %.4f %.4f %.4f %.4f %.4f %.4f" % (i, int(moved.sum()), c[0], c[1], c[2], d[0], d[1], d[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
