#!/usr/bin/env python3
"""A decoder of actor definitions and poses written from the plug-in's protocol
note (ui/pulse/plugins/RemoteOrvantiViewerPlugin/PROTOCOL.md) alone: no code
of the program's or of tests/tools/remote_client.py.

  protocol_note_client.py < packets
      reads packets as a client receives them (hex, one per line: definitions
      with their continuations, poses with theirs) and prints one line per
      pose: "pose <type> <actor> <timestamp> <joints> x y z x y z ..." (mm).
"""
import struct
import sys


def i32(raw, at):
    return struct.unpack_from('<i', raw, at)[0]


def read_joints(raw, kind, at):
    """Joint records (name, parent) from offset `at` to the packet's end."""
    joints = []
    while at < len(raw):
        if kind == 'fixed':
            name = raw[at:at + 24].split(b'\0', 1)[0].decode('latin-1')
            parent = i32(raw, at + 24)
            at += 52
        else:
            parent = i32(raw, at)
            at += 4 + 24 + (12 if kind == 'extended' else 0)
            end = raw.index(b'\0', at)
            name = raw[at:end].decode('latin-1')
            at = end + 1
        joints.append((name, parent))
    return joints


FIRST = {2: 'fixed', 59: 'variable', 63: 'extended'}
CONTINUATION = {24: 'fixed', 60: 'variable', 64: 'extended'}
POSES = {7: (False, 24), 54: (False, 28), 65: (True, 24), 66: (True, 28)}


def references(joints):
    """Per joint: the joint its compressed translation is coded against, or
    None for the origin (joint 0 is absolute)."""
    refs = [None]
    two_d_root = len(joints) > 1 and joints[0] == ('Root', -1) and joints[1][1] == -1
    for i in range(1, len(joints)):
        parent = joints[i][1]
        if i == 1 and two_d_root:
            refs.append(0)
        elif parent >= 0:
            refs.append(parent)
        else:
            refs.append(None)
    return refs


def int24(raw, at):
    return int.from_bytes(raw[at:at + 3], 'little', signed=True)


def translations(raw, joints):
    ptype = i32(raw, 0)
    compressed, at = POSES[ptype]
    values = i32(raw, at - 4)
    n = len(joints)
    if values < 6 * n:
        raise ValueError('pose of %d values for %d joints' % (values, n))
    if not compressed:
        return [struct.unpack_from('<3f', raw, at + 24 * i) for i in range(n)]
    refs = references(joints)
    sixteenths = []
    for i in range(n):
        if i == 0:
            v = [int24(raw, at + 3 * c) for c in range(3)]
            at += 13
        else:
            d = struct.unpack_from('<3h', raw, at)
            base = sixteenths[refs[i]] if refs[i] is not None else (0, 0, 0)
            v = [base[c] + d[c] for c in range(3)]
            at += 10
        sixteenths.append(v)
    return [[c / 16.0 for c in v] for v in sixteenths]


def main():
    if len(sys.argv) > 1:
        print(__doc__, file=sys.stderr)
        return 2
    definitions = {}
    pending = None  # a pose packet waiting for its continuations
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        raw = bytes.fromhex(line)
        ptype = i32(raw, 0)
        if i32(raw, 4) != len(raw):
            raise ValueError('packet %d says %d bytes, has %d' % (ptype, i32(raw, 4), len(raw)))
        if ptype in FIRST:
            actor = i32(raw, 40)
            definitions[actor] = {'count': i32(raw, 44), 'joints': read_joints(raw, FIRST[ptype], 48)}
        elif ptype in CONTINUATION:
            d = definitions[i32(raw, 8)]
            if i32(raw, 12) != len(d['joints']):
                raise ValueError('continuation out of order')
            d['joints'] += read_joints(raw, CONTINUATION[ptype], 16)
        elif ptype in POSES:
            pending = bytearray(raw)
        elif ptype in (58, 67):
            if pending is None:
                raise ValueError('continuation %d without its pose' % ptype)
            pending += raw[20:]
        else:
            continue
        if pending is not None:
            header_end = POSES[i32(pending, 0)][1]
            actor = i32(pending, 8)
            joints = definitions[actor]['joints']
            compressed = POSES[i32(pending, 0)][0]
            # Whole once its data hold every joint and weight: V = 6 J + B.
            weights = i32(pending, header_end - 4) - 6 * len(joints)
            need = header_end + (3 + 10 * len(joints) + 2 * weights if compressed else
                                 24 * len(joints) + 4 * weights)
            if len(pending) < need:
                continue
            if len(joints) != definitions[actor]['count']:
                raise ValueError('actor %d: %d of %d joints defined' % (actor, len(joints),
                                                                         definitions[actor]['count']))
            t = translations(bytes(pending), joints)
            ts = struct.unpack_from('<q', pending, 12)[0]
            print('pose %d %d %d %d %s' % (i32(pending, 0), actor, ts, len(joints),
                                           ' '.join('%.6f' % c for v in t for c in v)))
            pending = None
    return 0


if __name__ == '__main__':
    sys.exit(main())
