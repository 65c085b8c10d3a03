#!/usr/bin/env python3
"""A decoder of actor definitions and poses written from the plug-in's protocol
note (ui/pulse/plugins/RemoteOrvantiViewerPlugin/PROTOCOL.md) alone: no code
of the program's or of tests/tools/remote_client.py.

  protocol_note_client.py [--origin NAMES] < packets
      reads packets as a client receives them (hex, one per line: definitions
      with their continuations, poses with theirs) and prints one line per
      pose: "pose <type> <actor> <timestamp> <joints> x y z x y z ..." (mm).
  protocol_note_client.py stream PORT POSES [--compressed] [--origin NAMES]
                          [--hex FILE]
      a client of a running program on 127.0.0.1:PORT: asks for the actor
      definitions by UDP (request 62); when none come (another UDP client
      had them), takes them from a TCP connection's greeting; then streams
      poses by UDP until POSES whole ones have come and prints them as
      above, after a line "definitions udp|tcp <actors>". --hex writes every
      definition and pose packet that came, as hex lines.

  --origin NAMES: the joints (comma-separated names) whose compressed
      translation is coded against the origin because their parent was left
      out by "Remove Bones"; the definitions do not show them.
  --roots: also prints, once an actor's definition is whole, what it says of
      a 2D root: "root <actor> yes|no|cannot tell".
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


def references(joints, origin=()):
    """Per joint: the joint its compressed translation is coded against, or
    None for the origin (joint 0 is absolute)."""
    refs = [None]
    two_d_root = len(joints) > 1 and joints[0] == ('Root', -1) and joints[1][1] == -1
    for i in range(1, len(joints)):
        name, parent = joints[i]
        if name in origin:
            refs.append(None)
        elif i == 1 and two_d_root:
            refs.append(0)
        elif parent >= 0:
            refs.append(parent)
        else:
            refs.append(None)
    return refs


def two_d_root(joints):
    """What a definition tells of a 2D root: 'yes', 'no' or 'cannot tell'
    (joint 1 hangs from a joint 0 "Root": the hips left out behind a 2D root,
    or an actor's own first joint named so)."""
    if len(joints) < 2 or joints[0] != ('Root', -1):
        return 'no'
    if joints[1][1] == -1:
        return 'yes'
    if joints[1][1] == 0:
        return 'cannot tell'
    return 'no'


def int24(raw, at):
    return int.from_bytes(raw[at:at + 3], 'little', signed=True)


def translations(raw, joints, origin=()):
    ptype = i32(raw, 0)
    compressed, at = POSES[ptype]
    values = i32(raw, at - 4)
    n = len(joints)
    if values < 6 * n:
        raise ValueError('pose of %d values for %d joints' % (values, n))
    if not compressed:
        return [struct.unpack_from('<3f', raw, at + 24 * i) for i in range(n)]
    refs = references(joints, origin)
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


class Client:
    """Joins definitions and cut poses as they arrive; `take` returns the
    decoded line of a pose once it is whole."""

    def __init__(self, origin=(), roots=False):
        self.origin = origin
        self.roots = roots
        self.definitions = {}
        self.pending = None  # a pose packet waiting for its continuations

    def defined(self, actor):
        d = self.definitions[actor]
        if self.roots and len(d['joints']) == d['count']:
            return 'root %d %s' % (actor, two_d_root(d['joints']))
        return None

    def take(self, raw):
        ptype = i32(raw, 0)
        if i32(raw, 4) != len(raw):
            raise ValueError('packet %d says %d bytes, has %d' % (ptype, i32(raw, 4), len(raw)))
        if ptype in FIRST:
            actor = i32(raw, 40)
            self.definitions[actor] = {'count': i32(raw, 44), 'joints': read_joints(raw, FIRST[ptype], 48)}
            return self.defined(actor)
        if ptype in CONTINUATION:
            d = self.definitions[i32(raw, 8)]
            if i32(raw, 12) != len(d['joints']):
                raise ValueError('continuation out of order')
            d['joints'] += read_joints(raw, CONTINUATION[ptype], 16)
            return self.defined(i32(raw, 8))
        if ptype in POSES:
            self.pending = bytearray(raw)
        elif ptype in (58, 67):
            if self.pending is None:
                return None  # joined a stream halfway through a pose
            self.pending += raw[20:]
        else:
            return None
        pending = self.pending
        header_end = POSES[i32(pending, 0)][1]
        actor = i32(pending, 8)
        if actor not in self.definitions:
            raise ValueError('pose of actor %d, which no definition announced' % actor)
        joints = self.definitions[actor]['joints']
        compressed = POSES[i32(pending, 0)][0]
        # Whole once its data hold every joint and weight: V = 6 J + B.
        weights = i32(pending, header_end - 4) - 6 * len(joints)
        need = header_end + (3 + 10 * len(joints) + 2 * weights if compressed else
                             24 * len(joints) + 4 * weights)
        if len(pending) < need:
            return None
        if len(joints) != self.definitions[actor]['count']:
            raise ValueError('actor %d: %d of %d joints defined' % (actor, len(joints),
                                                                     self.definitions[actor]['count']))
        t = translations(bytes(pending), joints, self.origin)
        ts = struct.unpack_from('<q', pending, 12)[0]
        self.pending = None
        return 'pose %d %d %d %d %s' % (i32(pending, 0), actor, ts, len(joints),
                                        ' '.join('%.6f' % c for v in t for c in v))


def header(ptype, body=b''):
    return struct.pack('<ii', ptype, 8 + len(body)) + body


def read_tcp(sock):
    data = b''
    while len(data) < 8 or len(data) < i32(data, 4):
        want = 8 - len(data) if len(data) < 8 else i32(data, 4) - len(data)
        more = sock.recv(want)
        if not more:
            raise ValueError('the TCP connection closed')
        data += more
    return data


def stream(port, count, compressed, origin, hex_file):
    import socket
    import time
    server = ('127.0.0.1', port)
    client = Client(origin)
    dump = open(hex_file, 'w') if hex_file else None

    def keep(raw):
        if dump and i32(raw, 0) in list(FIRST) + list(CONTINUATION) + list(POSES) + [58, 67]:
            dump.write(raw.hex() + '\n')
        return client.take(raw)

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(('127.0.0.1', 0))
    udp.settimeout(60)
    # The definitions by UDP: packet 1 counts the actors that follow, each
    # ending with its bone types (80).
    udp.sendto(header(62), server)
    while True:
        raw = udp.recv(65536)
        if i32(raw, 0) == 1:
            break
    actors = i32(raw, 8)
    for _ in range(actors):
        while True:
            raw = udp.recv(65536)
            keep(raw)
            if i32(raw, 0) == 80:
                break
    how = 'udp'
    if actors == 0:
        # Another UDP client had them: every UDP requester shares one set of
        # definitions sent. A TCP connection's greeting sends every actor's.
        how = 'tcp'
        tcp = socket.create_connection(server, timeout=60)
        while True:
            raw = read_tcp(tcp)
            if i32(raw, 0) == 73:
                break
            keep(raw)
        tcp.close()
    print('definitions %s %d' % (how, len(client.definitions)), flush=True)

    flags = 0x001 | (0x100 if compressed else 0)
    request = header(5, struct.pack('<IiH', flags, 0, 0))
    udp.sendto(request, server)
    asked = time.monotonic()
    got = 0
    while got < count:
        # The stream ends 3 s after its last request.
        if time.monotonic() - asked > 1.0:
            udp.sendto(request, server)
            asked = time.monotonic()
        line = keep(udp.recv(65536))
        if line:
            print(line, flush=True)
            got += 1
    udp.sendto(header(5, struct.pack('<IiH', 0, 0, 0)), server)
    if dump:
        dump.close()
    return 0


def main():
    args = sys.argv[1:]
    origin = ()
    compressed = False
    hex_file = None
    roots = False
    rest = []
    while args:
        a = args.pop(0)
        if a == '--origin' and args:
            origin = tuple(n for n in args.pop(0).split(',') if n)
        elif a == '--hex' and args:
            hex_file = args.pop(0)
        elif a == '--compressed':
            compressed = True
        elif a == '--roots':
            roots = True
        else:
            rest.append(a)
    if len(rest) == 3 and rest[0] == 'stream':
        return stream(int(rest[1]), int(rest[2]), compressed, origin, hex_file)
    if rest:
        print(__doc__, file=sys.stderr)
        return 2
    client = Client(origin, roots)
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        decoded = client.take(bytes.fromhex(line))
        if decoded:
            print(decoded)
    return 0


if __name__ == '__main__':
    sys.exit(main())
