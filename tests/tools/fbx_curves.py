#!/usr/bin/env python3
"""Summary of an exported FBX scene for cross-checks, read with fbx_read.py.

Prints, sorted, for binary and ASCII files alike:

    G <property> <value>                      GlobalSettings entries
    M <name> <sub-class> T <x y z> R <x y z> P <x y z> S <x y z>
                                              per model: Lcl Translation,
                                              Lcl Rotation, PreRotation, Lcl Scaling
    U <model> <property> <value>              integer user properties (TC...)
    K <model> <property> <channel> <keys> <first time> <steps> <value sum>
                                              per animation curve; steps lists
                                              the distinct differences of
                                              consecutive key times

Numbers with %.9g. Usage: fbx_curves.py FILE
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fbx_read  # noqa: E402


def child(node, name):
    for c in node.children:
        if c.name == name:
            return c
    return None


def text(p):
    return p[1].decode("latin-1") if p[0] in ("S", "B") else str(p[1])


def num(p):
    return "%.9g" % p[1] if p[0] in ("I", "R") else text(p)


def props70(node):
    out = {}
    block = child(node, "Properties70")
    if block:
        for p in block.children:
            if p.name == "P" and len(p.props) >= 4:
                out[text(p.props[0])] = (text(p.props[1]), text(p.props[3]), p.props[4:])
    return out


def main():
    version, nodes = fbx_read.read(sys.argv[1])
    top = {n.name: n for n in nodes}
    lines = []
    gs = top.get("GlobalSettings")
    if gs:
        for name, (_t, _f, vals) in props70(gs).items():
            lines.append("G %s %s" % (name, " ".join(num(v) for v in vals)))
    objects = {}
    for o in top["Objects"].children:
        oid = o.props[0][1]
        cls, name = fbx_read._object_name(o.props[1][1])
        sub = text(o.props[2]) if len(o.props) > 2 else ""
        objects[oid] = (o.name, name, sub, o)
    for oid, (kind, name, sub, o) in objects.items():
        if kind != "Model":
            continue
        p = props70(o)

        def vec(key, default):
            if key not in p:
                return default
            return " ".join(num(v) for v in p[key][2][:3])
        lines.append("M %s %s T %s R %s P %s S %s" % (name, sub, vec("Lcl Translation", "0 0 0"),
                                                     vec("Lcl Rotation", "0 0 0"), vec("PreRotation", "0 0 0"),
                                                     vec("Lcl Scaling", "1 1 1")))
        for key, (ptype, flags, vals) in p.items():
            if ptype == "int" and key.startswith("TC"):
                lines.append("U %s %s %s %s" % (name, key, num(vals[0]), flags))
    # curve -> curve node (channel), curve node -> model (property)
    curve_channel, node_target = {}, {}
    for c in top["Connections"].children:
        if c.name != "C" or len(c.props) < 4 or text(c.props[0]) != "OP":
            continue
        src, dst, prop = c.props[1][1], c.props[2][1], text(c.props[3])
        if src in objects and objects[src][0] == "AnimationCurve":
            curve_channel[src] = (dst, prop)
        elif src in objects and objects[src][0] == "AnimationCurveNode":
            node_target[src] = (dst, prop)
    for cid, (cn, channel) in curve_channel.items():
        if cn not in node_target:
            continue
        model, prop = node_target[cn]
        o = objects[cid][3]
        times = child(o, "KeyTime").props[0][1]
        values = child(o, "KeyValueFloat").props[0][1]
        steps = sorted({b - a for a, b in zip(times, times[1:])})
        lines.append("K %s %s %s %d %d %s %.9g" % (objects[model][1], prop, channel, len(times),
                                                   times[0] if times else 0,
                                                   ",".join(str(s) for s in steps) or "-", sum(values)))
    for line in sorted(lines):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
