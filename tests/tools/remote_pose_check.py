#!/usr/bin/env python3
"""Checks the joint translations of streamed pose packets (remote-streaming
wire format) against forward kinematics of the posed skeleton.

Input (text):
  a skeleton block as fk_reference.py reads it ("joints N" ... "markers 0"
  "poses P D" and P lines of dof values);
  record K        then K lines "joint parent": for each joint of the streamed
                  actor, the skeleton joint whose world position it carries and
                  its parent among the streamed joints (-1 for none);
  packets M       then M lines "pose hex": the index of the pose a packet was
                  made from and the packet's bytes in hex.
Output: one line per packet, "type joints maxerror" (mm, the largest
difference of a translation component from numpy's world position).

Packets 7 (plain) hold float translations and Euler angles per joint;
packets 65 (compressed) hold the first joint absolute as three int24 in 1/16
mm and every other one as three int16 in 1/16 mm relative to its parent's
rounded translation, each followed by a uint32 of packed angles. Both start
with type, size, actor, timestamp and the value count (24 bytes). Written
from the format's description, not from the plug-in's code.
"""
import struct
import sys

import numpy as np

sys.path.insert(0, __file__.rsplit('/', 1)[0])
from fk_reference import world_transforms  # noqa: E402


def int24(raw, at):
    v = raw[at] | (raw[at + 1] << 8) | (raw[at + 2] << 16)
    return v - (1 << 24) if v & 0x800000 else v


def translations(raw, parents):
    ptype, size = struct.unpack_from('<ii', raw, 0)
    if size != len(raw):
        raise ValueError('packet of %d bytes says %d' % (len(raw), size))
    values = struct.unpack_from('<i', raw, 20)[0]
    count = len(parents)
    if values != 6 * count:
        raise ValueError('packet holds %d values for %d joints' % (values, count))
    at = 24
    out = []
    if ptype == 7:
        for _ in range(count):
            out.append(np.array(struct.unpack_from('<3f', raw, at), dtype=float))
            at += 24
    elif ptype == 65:
        rounded = []
        for i in range(count):
            if i == 0:
                r = [int24(raw, at + 3 * k) for k in range(3)]
                at += 13
            else:
                delta = struct.unpack_from('<3h', raw, at)
                ref = rounded[parents[i]] if parents[i] >= 0 else [0, 0, 0]
                r = [ref[k] + delta[k] for k in range(3)]
                at += 10
            rounded.append(r)
            out.append(np.array(r, dtype=float) / 16.0)
    else:
        raise ValueError('not a plain or compressed pose: type %d' % ptype)
    return ptype, out


def main(src, dst):
    tokens = open(src).read().split()
    pos = 0

    def take():
        nonlocal pos
        pos += 1
        return tokens[pos - 1]

    assert take() == 'joints'
    joints = []
    for _ in range(int(take())):
        parent = int(take())
        kind = take()
        axis = np.array([float(take()) for _ in range(3)])
        offset = np.array([float(take()) for _ in range(3)])
        constant = float(take())
        infl = [(int(take()), float(take())) for _ in range(int(take()))]
        joints.append((parent, kind, axis, offset, constant, infl))
    assert take() == 'markers' and take() == '0'
    assert take() == 'poses'
    count, dofs = int(take()), int(take())
    poses = [np.array([float(take()) for _ in range(dofs)]) for _ in range(count)]
    assert take() == 'record'
    sources, parents = [], []
    for _ in range(int(take())):
        sources.append(int(take()))
        parents.append(int(take()))
    assert take() == 'packets'
    lines = []
    for _ in range(int(take())):
        p = int(take())
        ptype, got = translations(bytes.fromhex(take()), parents)
        world = world_transforms(joints, poses[p])
        error = max(float(np.max(np.abs(t - world[s][:3, 3]))) for t, s in zip(got, sources))
        lines.append('%d %d %.6f' % (ptype, len(got), error))
    with open(dst, 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
