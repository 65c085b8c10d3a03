#!/usr/bin/env python3
"""World positions of nodes of an assimp JSON export ("assimp export x.fbx x.json").

Composes the node hierarchy of the JSON scene: every node's local transform is
its stored matrix (row-major, column vectors), replaced by translation x
rotation x scaling of its animation channel at the key nearest to the asked
time where the first animation animates the node. assimp bakes the whole local
transform of an animated node (pre-rotation and translation included) into its
channel, so the "$AssimpFbx$" pivot nodes of an animated node are skipped. Times are frame indices f
of the export, whose keys lie at f + 1 ticks (one tick per frame).

Usage: assjson_fk.py [--first-key=K] FILE.json FRAME[,FRAME...] NODE [NODE...]
(K: the tick of frame 0's key, 1 by default; 0 for files whose keys start at
zero, such as BVH motions)
Prints "NODE FRAME x y z" per node and frame, "N <nodes> <end nodes>" first
(counting the nodes named with the first NODE's prefix up to its ':'; end
nodes: names ending in "_EE"), and "K <channel> <keys>" per channel.
Exit status 2 when a node is missing.
"""
import json
import sys


def mat_mul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def from_rows(flat):
    return [flat[4 * i:4 * i + 4] for i in range(4)]


def quat_matrix(q):
    w, x, y, z = q
    n = (w * w + x * x + y * y + z * z) ** 0.5 or 1.0
    w, x, y, z = w / n, x / n, y / n, z / n
    return [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), 0],
            [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), 0],
            [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), 0],
            [0, 0, 0, 1]]


def nearest(keys, t):
    best = min(keys, key=lambda k: abs(k[0] - t))
    return best[1]


def main():
    first_key = 1
    if len(sys.argv) > 1 and sys.argv[1].startswith("--first-key="):
        first_key = int(sys.argv[1].split("=", 1)[1])
        del sys.argv[1]
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1]) as f:
        scene = json.load(f)
    frames = [int(v) for v in sys.argv[2].split(",")]
    names = sys.argv[3:]
    channels = {}
    anims = scene.get("animations") or []
    if anims:
        for c in anims[0]["channels"]:
            channels[c["name"]] = c
    parents, nodes = {}, {}

    def walk(node, parent):
        nodes[node["name"]] = node
        parents[node["name"]] = parent
        for c in node.get("children", []) or []:
            walk(c, node["name"])

    walk(scene["rootnode"], None)
    prefix = names[0].split(":")[0] + ":" if ":" in names[0] else ""
    plain = [n for n in nodes if "$AssimpFbx$" not in n and n != scene["rootnode"]["name"] and n.startswith(prefix)]
    print("N %d %d" % (len(plain), sum(1 for n in plain if n.endswith("_EE"))))
    for name, c in sorted(channels.items()):
        if not name.startswith(prefix):
            continue
        print("K %s %d %d %d" % (name, len(c["positionkeys"]), len(c["rotationkeys"]), len(c["scalingkeys"])))

    def local(name, frame):
        c = channels.get(name)
        if not c:
            return from_rows(nodes[name]["transformation"])
        t = frame + first_key
        p = nearest(c["positionkeys"], t)
        r = nearest(c["rotationkeys"], t)
        s = nearest(c["scalingkeys"], t)
        m = quat_matrix(r)
        for i in range(3):
            for j in range(3):
                m[i][j] *= s[j]
            m[i][3] = p[i]
        return m

    status = 0
    for name in names:
        if name not in nodes:
            print("missing node %s" % name, file=sys.stderr)
            status = 2
            continue
        for frame in frames:
            m = [[1 if i == j else 0 for j in range(4)] for i in range(4)]
            n = name
            chain = []
            while n is not None:
                chain.append(n)
                n = parents[n]
            for n in reversed(chain):
                if "_$AssimpFbx$" in n and n.split("_$AssimpFbx$")[0] in channels:
                    continue
                m = mat_mul(m, local(n, frame))
            print("%s %d %.9g %.9g %.9g" % (name, frame, m[0][3], m[1][3], m[2][3]))
    return status


if __name__ == "__main__":
    sys.exit(main())
