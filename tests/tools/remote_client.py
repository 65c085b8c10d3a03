#!/usr/bin/env python3
"""A client-side reader and writer of the remote-streaming wire format,
written from the format's description alone (not from the plug-in's code).

  remote_client.py cases    prints "<name> <hex>,<hex>,..." for a fixed set of
                            packets, one line per case; the plug-in's tests
                            build the same cases and compare byte for byte.
  remote_client.py decode   reads packets (hex, one per line) from stdin and
                            prints their type, size and decoded fields.
  remote_client.py poses [RECORD REMOVED]
                            reads actor definitions and pose packets with
                            their continuations (hex, one per line) from
                            stdin and prints every pose's joint translations
                            in mm. With joints removed by "Remove Bones"
                            (REMOVED, ';'-separated), RECORD is a file of
                            the actors' definitions with nothing removed:
                            compressed joints are decoded against their
                            parents there, a removed parent as the origin.
  remote_client.py session PORT POSES
                            talks to a running plug-in on 127.0.0.1:PORT: by
                            TCP it reads the greeting, by UDP it asks for the
                            time, an echo, the frame rate and the status, then
                            streams poses until POSES have come; one line per
                            finding ("tcp ...", "udp ...", "pose ...").
  remote_client.py images PORT CAMERA ACTOR
                            asks a running plug-in on 127.0.0.1:PORT for the
                            camera's image data and the actor's texture from a
                            source without a stream and from one that streams
                            the camera, before, during and after that stream;
                            one line per phase with the bytes that came.
"""
import math
import struct
import sys

L_DEFAULT = 1472


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def packet(ptype, body):
    return struct.pack('<ii', ptype, 8 + len(body)) + body


def round_half_away(v):
    return int(math.floor(abs(v) + 0.5)) * (1 if v >= 0 else -1)


def clamp(v, lo, hi):
    return max(lo, min(hi, v))


def pack_angles(rx, ry, rz):
    rx, ry, rz = f32(rx), f32(ry), f32(rz)
    x = clamp(round_half_away((rx + 180.0) / 360.0 * 2047.0), 0, 2047)
    y = clamp(round_half_away((ry + 180.0) / 360.0 * 2047.0), 0, 2047)
    z = clamp(round_half_away(rz / 180.0 * 1023.0), 0, 1023)
    return x | (y << 11) | (z << 22)


def sixteenths(mm):
    return round_half_away(f32(mm) * 16.0)


def weight_u16(w):
    return clamp(int(math.trunc(f32(w) * 32768.0)), 0, 65535)


def int24(v):
    return struct.pack('<i', v)[:3]


ANGLE_IDS = [3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 31, 34, 37, 40, 43, 46, 49, 52, 55, 58, 61, 64, 67, 70,
             73, 76, 79, 80, 83, 86, 89, 92, 95, 98, 101, 102, 103, 104, 105, 112, 115, 116, 117, 118]
CODE_TO_ID = {code: aid for code, aid in zip(range(2, 46), ANGLE_IDS)}
ID_TO_CODE = {aid: code for code, aid in CODE_TO_ID.items()}


# joints: list of (translation[3], rotation[3], parent index or -1)
def pose(actor, ts, joints, weights, compressed=False, extended=None):
    if compressed:
        ptype = 66 if extended else 65
    else:
        ptype = 54 if extended else 7
    head = struct.pack('<iq', actor, ts)
    if extended:
        head += bytes(extended) + b'\0'  # q byte, scaling progress, reserved byte
    head += struct.pack('<i', 6 * len(joints) + len(weights))
    data = b''
    if not compressed:
        for t, r, _ in joints:
            data += struct.pack('<6f', *t, *r)
        data += b''.join(struct.pack('<f', w) for w in weights)
    else:
        rounded = [[sixteenths(c) for c in t] for t, _, _ in joints]
        for i, (t, r, parent) in enumerate(joints):
            if i == 0:
                data += b''.join(int24(c) for c in rounded[0])
            else:
                ref = rounded[parent] if parent >= 0 else [0, 0, 0]
                data += struct.pack('<3h', *[clamp(rounded[i][c] - ref[c], -32768, 32767) for c in range(3)])
            data += struct.pack('<I', pack_angles(*r))
        data += b''.join(struct.pack('<H', weight_u16(w)) for w in weights)
    return packet(ptype, head + data)


def cut_pose(full, limit):
    if len(full) <= limit:
        return [full]
    ptype = struct.unpack_from('<i', full, 0)[0]
    cont = 67 if ptype in (65, 66) else 58
    out = [full[:4] + struct.pack('<i', limit) + full[8:limit]]
    at = limit
    while at < len(full):
        n = min(limit - 20, len(full) - at)
        out.append(packet(cont, full[8:20] + full[at:at + n]))
        at += n
    return out


def fixed_joint(name, parent, offset, orient):
    raw = name.encode('latin-1')[:23] + b'\0'
    raw = (raw + b'\0' * 24)[:24].replace(b'.', b'_')
    return raw + struct.pack('<i6f', parent, *offset, *orient)


def named_joint(name, parent, offset, orient, scale=None):
    rec = struct.pack('<i6f', parent, *offset, *orient)
    if scale is not None:
        rec += struct.pack('<3f', *scale)
    return rec + name.encode('latin-1') + b'\0'


def actor_header(name, actor_id, count):
    return (name.encode('latin-1')[:31] + b'\0' * 32)[:32] + struct.pack('<ii', actor_id, count)


def actor_fixed(name, actor_id, joints, limit):
    recs = [fixed_joint(*j) for j in joints]
    n = min(len(recs), (limit - 48) // 52)
    out = [packet(2, actor_header(name, actor_id, len(recs)) + b''.join(recs[:n]))]
    at = n
    while at < len(recs):
        k = min(len(recs) - at, (limit - 16) // 52)
        out.append(packet(24, struct.pack('<ii', actor_id, at) + b''.join(recs[at:at + k])))
        at += k
    return out


def actor_named(name, actor_id, joints, limit, extended, whole):
    first, cont = (63, 64) if extended else (59, 60)
    recs = [named_joint(*j) if extended else named_joint(*j[:4]) for j in joints]

    def take(at, length):
        n = 0
        while at + n < len(recs) and (whole or length + len(recs[at + n]) < limit):
            length += len(recs[at + n])
            n += 1
        return n

    n = take(0, 48)
    out = [packet(first, actor_header(name, actor_id, len(recs)) + b''.join(recs[:n]))]
    at = n
    while at < len(recs):
        k = take(at, 16)
        out.append(packet(cont, struct.pack('<ii', actor_id, at) + b''.join(recs[at:at + k])))
        at += k
    return out


def chunks(ptype, ident, data, limit):
    step = limit - 16
    return [packet(ptype, struct.pack('<ii', ident, at) + data[at:at + step]) for at in range(0, len(data), step)]


def pattern_bytes(n):
    return bytes((i * 7 + i // 251) & 0xff for i in range(n))


# ------------------------------------------------------------------ cases
# Every input here is repeated in the plug-in's test; only the encoding differs.

def pose_joints(count):
    return [([10.5 * i, 1000.0 + i, -3.25 * i], [0.5 * i - 20.0, 1.0, 90.0], i - 1) for i in range(count)]


def cases():
    c = {}
    c['time'] = [packet(17, struct.pack('<q', 123456789012345))]
    c['timesync'] = [packet(69, struct.pack('<qi', -5, 77))]
    c['count_actors'] = [packet(1, struct.pack('<i', 3))]
    c['greeting'] = [packet(73, b'')]
    c['pose_plain_60'] = cut_pose(pose(4, 1000, pose_joints(60), []), L_DEFAULT)
    c['pose_plain_61'] = cut_pose(pose(4, 1000, pose_joints(61), []), L_DEFAULT)
    c['pose_plain_ext_weights'] = cut_pose(pose(2, -7, pose_joints(3), [0.25, 1.0], extended=(1, 80, 0)), L_DEFAULT)
    comp = [([1000.03, 0.0, -2.0], [0.0, 0.0, 0.0], -1),
            ([4000.03, 5.0, -2.0], [180.0, -180.0, 180.0], 0),
            ([1000.0, 6.0, 8.0], [0.0, 0.0, -10.0], 0),
            ([-1.0 / 32.0, 1.0 / 32.0, 3.0 / 32.0], [45.0, -45.0, 30.0], -1),
            ([1000.06, 0.03, -2.03], [1.0, 2.0, 3.0], 0)]
    c['pose_compressed_ext'] = cut_pose(pose(9, 55, comp, [], compressed=True, extended=(0xff, 3, 0)), L_DEFAULT)
    c['pose_compressed'] = cut_pose(pose(9, 55, comp, [1.0, 2.5, -0.1], compressed=True), L_DEFAULT)
    c['pose_compressed_cut'] = cut_pose(pose(1, 2, pose_joints(40), [], compressed=True), 200)
    djoints = [('joint.%d.with.a.long.name.beyond' % i if i % 2 else 'j%d' % i, i - 1,
                [1.0 * i, 2.0, 3.0], [0.1, 0.25 * i, 0.3], [1.0, 1.0, 0.5 * i]) for i in range(30)]
    c['actor_fixed'] = actor_fixed('walker.one', 5, [j[:4] for j in djoints], L_DEFAULT)
    c['actor_variable_udp'] = actor_named('walker', 5, djoints, 600, False, False)
    c['actor_extended_udp'] = actor_named('walker', 5, djoints, 600, True, False)
    c['actor_extended_tcp'] = actor_named('walker', 5, djoints, 600, True, True)
    c['blend_names'] = [packet(74, struct.pack('<ii', 5, 3) + b'jawOpen\0eyeBlink_L\0\0')]
    c['bone_types'] = [packet(80, struct.pack('<i', 5) + struct.pack('<4b', -1, 0, 3, 127))]
    # Packet 80 holds one type per joint of the actor record, every joint
    # included, whatever the definition leaves out or adds: a record of six
    # joints (types 0 1 2 3 4 0) sent with two of them removed and a 2D root.
    record_types = [0, 1, 2, 3, 4, 0]
    c['bone_types_removed_root'] = [packet(80, struct.pack('<i', 5) +
                                           struct.pack('<%db' % len(record_types), *record_types))]
    tags = [(i + 1, [1.0 * i, 2.0, 3.0], [4.0, 5.0, 6.0 * i]) for i in range(3)]
    c['ar_tags'] = [packet(37, struct.pack('<i', 3) + b''.join(struct.pack('<i6f', t, *a, *b) for t, a, b in tags))]
    cam = (b'cam.front' + b'\0' * 32)[:32]
    c['camera'] = [packet(4, cam + struct.pack('<i3f3f2ff2f', 17, 1.0, 2.0, 3.0, 10.0, 20.0, 30.0, 6.4, 4.8,
                                               8.5, 320.5, 240.5))]
    c['image_header'] = [packet(45, struct.pack('<iq', 17, 999) + b'24  ' + struct.pack('<iiii', 640, 480, 1472,
                                                                                       640 * 480 * 3))]
    c['image_chunks'] = chunks(46, 17, pattern_bytes(640 * 480 * 3), L_DEFAULT)
    c['texture_chunks'] = chunks(22, 5, pattern_bytes(1000), 300)
    c['texture_info'] = [packet(21, struct.pack('<i', 5) + b'\0' * 12 + struct.pack('<ii', 256, 128) + b'\0' * 8)]
    c['marker_transform'] = [packet(26, struct.pack('<qii6f', 42, 5, 7, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0))]
    c['scaling_progress'] = [packet(28, struct.pack('<iB', 5, 90))]
    c['actor_mode'] = [packet(36, struct.pack('<ii', 5, 3))]
    c['background_quality'] = [packet(39, struct.pack('<i', 66))]
    c['status'] = [packet(56, b'tracking 2 actors\0')]
    c['latency'] = [packet(61, struct.pack('<5q', 1, 2, 3, 4, 5))]
    angles = [(3, 1.5), (118, -2.0), (0, 7.0), (999, 8.0)]
    c['joint_angles'] = [packet(70, struct.pack('<iqH', 5, 6, len(angles)) +
                                b''.join(struct.pack('<Hf', ID_TO_CODE.get(a, 1), v) for a, v in angles))]
    c['recording_result'] = [packet(72, struct.pack('<q', -3))]
    c['frame_rate'] = [packet(79, struct.pack('<ii', 59, 1))]
    c['streaming_udp'] = [packet(5, struct.pack('<IiH', 0x209, 3, 2) + struct.pack('<2H', 2, 45))]
    c['streaming_tcp'] = [packet(5, struct.pack('<Ii', 0x301, 3) + bytes([127, 0, 0, 2]) + struct.pack('>H', 5000) +
                                 struct.pack('<H', 1) + struct.pack('<H', 7))]
    return c


def decode(raw):
    ptype, size = struct.unpack_from('<ii', raw, 0)
    fields = {'type': ptype, 'size': size, 'bytes': len(raw)}
    if ptype in (7, 65):
        fields['actor'], fields['timestamp'], fields['values'] = struct.unpack_from('<iqi', raw, 8)
    elif ptype in (54, 66):
        fields['actor'], fields['timestamp'] = struct.unpack_from('<iq', raw, 8)
        fields['values'] = struct.unpack_from('<i', raw, 24)[0]
    elif ptype == 17:
        fields['time'] = struct.unpack_from('<q', raw, 8)[0]
    elif ptype == 37:
        fields['tags'] = struct.unpack_from('<i', raw, 8)[0]
    return fields


def definition_joints(raw):
    """(first index, [(name, parent)]) of an actor definition packet."""
    ptype = struct.unpack_from('<i', raw, 0)[0]
    if ptype in (2, 59, 63):
        first, at = 0, 48
    else:
        first, at = struct.unpack_from('<i', raw, 12)[0], 16
    joints = []
    while at < len(raw):
        if ptype in (2, 24):
            name = raw[at:at + 24].split(b'\0')[0].decode('latin-1')
            parent = struct.unpack_from('<i', raw, at + 24)[0]
            at += 52
        else:
            parent = struct.unpack_from('<i', raw, at)[0]
            at += 40 if ptype in (63, 64) else 28
            end = raw.index(b'\0', at)
            name = raw[at:end].decode('latin-1')
            at = end + 1
        joints.append((name, parent))
    return first, joints


def record_references(record, removed, joints):
    """Per sent joint: the sent joint its compressed translation is coded
    against, or None for the origin, by the actor record: its parent there,
    a parent that was removed counting as the origin. `record` holds the
    record's (name, parent) in order, `removed` the "Remove Bones" names,
    `joints` the sent definition (the record less the removed joints, after
    the 2D root "Root" when one was added)."""
    kept = [c for c, (name, _) in enumerate(record) if name not in removed]
    r = len(joints) - len(kept)
    assert r in (0, 1) and (r == 0 or joints[0] == ('Root', -1)), 'the definition is not the record less the removed'
    sent = {c: w + r for w, c in enumerate(kept)}
    refs = [None] * len(joints)
    for w in range(r, len(joints)):
        c = kept[w - r]
        assert joints[w][0] == record[c][0], 'sent joint %d is %s, the record has %s' % (w, joints[w][0], record[c][0])
        parent = record[c][1]
        if parent < 0:
            # The record's parentless joint right behind the 2D root is coded
            # against the root (the project's reading of what is left open).
            refs[w] = 0 if r == 1 and w == 1 else None
        else:
            refs[w] = sent.get(parent)
    return refs


def pose_translations(raw, joints, refs=None):
    """The joint translations (mm) of a whole pose packet 7, 54, 65 or 66.

    Compressed records after the first are differences to the translation of
    a reference joint, in 1/16 mm. Without `refs` (the references of
    record_references) the reference is the parent the definition announces
    (a joint without a parent: the origin), except that with a 2D root in
    front (the joint "Root" without a parent), the joint right after it,
    when it has no parent either, is coded against the root, whose record
    comes first and is absolute."""
    ptype = struct.unpack_from('<i', raw, 0)[0]
    at = 28 if ptype in (54, 66) else 24
    values = struct.unpack_from('<i', raw, at - 4)[0]
    n = len(joints)
    if ptype in (7, 54):
        return [list(struct.unpack_from('<3f', raw, at + 24 * i)) for i in range(n)]
    rooted = n > 1 and joints[0] == ('Root', -1)
    sixteenth = []
    for i in range(n):
        if i == 0:
            v = [int.from_bytes(raw[at + 3 * c:at + 3 * c + 3], 'little', signed=True) for c in range(3)]
            at += 13
        else:
            d = struct.unpack_from('<3h', raw, at)
            at += 10
            if refs is not None:
                parent = refs[i] if refs[i] is not None else -1
            else:
                parent = joints[i][1]
                if parent < 0 and i == 1 and rooted:
                    parent = 0
            ref = sixteenth[parent] if 0 <= parent < i else [0, 0, 0]
            v = [ref[c] + d[c] for c in range(3)]
        sixteenth.append(v)
    assert values >= 6 * n
    return [[c / 16.0 for c in v] for v in sixteenth]


def read_definitions(lines):
    """{actor: [(name, parent)]} of the definitions among hex lines."""
    definitions = {}
    for line in lines:
        if not line.strip():
            continue
        raw = bytes.fromhex(line.strip())
        ptype = struct.unpack_from('<i', raw, 0)[0]
        if ptype in (2, 59, 63):
            definitions[struct.unpack_from('<i', raw, 40)[0]] = definition_joints(raw)[1]
        elif ptype in (24, 60, 64):
            actor = struct.unpack_from('<i', raw, 8)[0]
            first, more = definition_joints(raw)
            assert first == len(definitions[actor]), 'continuation out of order'
            definitions[actor] += more
    return definitions


def poses(lines, record=None, removed=()):
    """Reads packets (hex, one per line): actor definitions, then poses; prints
    "pose <type> <actor> <timestamp> <joints> x y z x y z ..." per pose.
    `record`: {actor: the record's (name, parent)}, for joints removed by
    "Remove Bones" (the names `removed`)."""
    definitions = {}
    pending = None
    for line in lines:
        if not line.strip():
            continue
        raw = bytes.fromhex(line.strip())
        ptype = struct.unpack_from('<i', raw, 0)[0]
        if ptype in (2, 59, 63):
            actor = struct.unpack_from('<i', raw, 40)[0]
            definitions[actor] = definition_joints(raw)[1]
        elif ptype in (24, 60, 64):
            actor = struct.unpack_from('<i', raw, 8)[0]
            first, more = definition_joints(raw)
            assert first == len(definitions[actor]), 'continuation out of order'
            definitions[actor] += more
        elif ptype in (7, 54, 65, 66, 58, 67):
            if ptype in (58, 67):
                if pending is None:
                    continue
                pending += raw[20:]
            else:
                pending = bytearray(raw)
            ptype = struct.unpack_from('<i', pending, 0)[0]
            at = 28 if ptype in (54, 66) else 24
            actor, ts = struct.unpack_from('<iq', pending, 8)
            joints = definitions[actor]
            weights = struct.unpack_from('<i', pending, at - 4)[0] - 6 * len(joints)
            whole = at + (3 + 10 * len(joints) + 2 * weights if ptype in (65, 66) else 24 * len(joints) + 4 * weights)
            if len(pending) < whole:
                continue
            refs = record_references(record[actor], removed, joints) if record else None
            t = pose_translations(bytes(pending), joints, refs)
            pending = None
            print('pose %d %d %d %d %s' % (ptype, actor, ts, len(joints),
                                           ' '.join('%.6f' % c for v in t for c in v)))
    return 0


def read_tcp_packet(sock):
    data = b''
    while len(data) < 8:
        more = sock.recv(8 - len(data))
        if not more:
            return None
        data += more
    size = struct.unpack_from('<i', data, 4)[0]
    while len(data) < size:
        more = sock.recv(size - len(data))
        if not more:
            return None
        data += more
    return data


def session(port, poses):
    import socket
    import time
    sys.stdout.reconfigure(line_buffering=True)
    server = ('127.0.0.1', port)
    tcp = socket.create_connection(server, timeout=60)
    types = []
    while True:
        p = read_tcp_packet(tcp)
        if p is None:
            print('tcp closed')
            return 1
        t = struct.unpack_from('<i', p, 0)[0]
        types.append(t)
        if t == 79:
            rate, one = struct.unpack_from('<ii', p, 8)
            print('tcp greeting %s rate %d %d' % (','.join(str(x) for x in types), rate, one))
            break
    tcp.sendall(packet(78, b''))
    p = read_tcp_packet(tcp)
    print('tcp reply %d' % struct.unpack_from('<i', p, 0)[0])

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind(('127.0.0.1', 0))
    udp.settimeout(60)

    def ask(request, reply_type):
        udp.sendto(request, server)
        while True:
            raw, _ = udp.recvfrom(65536)
            if struct.unpack_from('<i', raw, 0)[0] == reply_type:
                return raw

    print('udp time %d' % struct.unpack_from('<q', ask(packet(16, b''), 17), 8)[0])
    print('udp echo %d' % struct.unpack_from('<i', ask(packet(68, b'\0' * 8 + struct.pack('<i', 4711)), 69), 16)[0])
    rate, one = struct.unpack_from('<ii', ask(packet(78, b''), 79), 8)
    print('udp rate %d %d' % (rate, one))
    status = ask(packet(55, b''), 56)[8:].split(b'\0')[0].decode('latin-1')
    print('udp status %s' % status)

    request = packet(5, struct.pack('<IiH', 0x001, 0, 0))
    udp.sendto(request, server)
    last_request = time.monotonic()
    got = 0
    while got < poses:
        if time.monotonic() - last_request > 1.0:
            udp.sendto(request, server)
            last_request = time.monotonic()
        raw, _ = udp.recvfrom(65536)
        t = struct.unpack_from('<i', raw, 0)[0]
        if t == 7:
            actor, ts, values = struct.unpack_from('<iqi', raw, 8)
            x, y, z = struct.unpack_from('<3f', raw, 24)
            print('pose %d %d %d %.3f %.3f %.3f' % (actor, ts, values // 6, x, y, z))
            got += 1
    udp.sendto(packet(5, struct.pack('<IiH', 0, 0, 0)), server)
    # A client's log line.
    udp.sendto(packet(75, bytes([4]) + b'hello from the client\0'), server)

    # A TCP client on 127.0.0.1 may aim its stream at another loopback
    # address: the poses come by UDP to 127.0.0.2.
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(('127.0.0.2', 0))
    other.settimeout(60)
    other_port = other.getsockname()[1]
    tcp.sendall(packet(5, struct.pack('<Ii', 0x001, 0) + bytes([127, 0, 0, 2]) + struct.pack('>H', other_port) +
                       struct.pack('<H', 0)))
    while True:
        raw = other.recv(65536)
        if struct.unpack_from('<i', raw, 0)[0] == 7:
            print('udp2 pose at %s' % other.getsockname()[0])
            break

    # Log forwarding switched on in the panel reaches the streaming
    # connection.
    print('waiting for 76')
    while True:
        p = read_tcp_packet(tcp)
        if p is None:
            print('tcp closed')
            return 1
        if struct.unpack_from('<i', p, 0)[0] == 76:
            print('tcp 76 %d' % len(p))
            break
    tcp.sendall(packet(5, struct.pack('<Ii', 0, 0) + b'\0' * 8))
    tcp.close()
    return 0


def image_access(port, camera, actor):
    """Requests 47 (image data) and 23 (texture data) from a source without a
    stream (A) and from one that streams the camera's images (B), before,
    during and after B's stream. Prints one line per phase: the image and
    texture data bytes that reached the port each request named."""
    import select
    import socket
    import time
    sys.stdout.reconfigure(line_buffering=True)
    server = ('127.0.0.1', port)
    deadline = time.monotonic() + 60

    def udp_socket():
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(('127.0.0.1', 0))
        s.settimeout(10)
        return s

    a, b, chunks_a, chunks_b = udp_socket(), udp_socket(), udp_socket(), udp_socket()

    def wait_for(sock, reply_type):
        while time.monotonic() < deadline:
            raw = sock.recv(65536)
            if struct.unpack_from('<i', raw, 0)[0] == reply_type:
                return raw
        raise RuntimeError('no packet %d' % reply_type)

    def data_requests(sock, chunk_sock):
        chunk_port = struct.pack('>H', chunk_sock.getsockname()[1])
        sock.sendto(packet(47, chunk_port + struct.pack('<i', camera)), server)
        sock.sendto(packet(23, chunk_port + struct.pack('<i', actor)), server)
        # The server handles one source's datagrams in order and sends the
        # chunks before it answers the next request: once the time reply is
        # here, every chunk it sent is waiting on the chunk socket.
        sock.sendto(packet(16, b''), server)
        wait_for(sock, 17)

    def received(chunk_sock, expect=(0, 0)):
        # Bytes of image (46) and texture (22) data; with an expectation, reads
        # until both have come (bounded by the socket's time-out).
        got = {46: 0, 22: 0}
        while True:
            want_more = got[46] < expect[0] or got[22] < expect[1]
            if not want_more and not select.select([chunk_sock], [], [], 0)[0]:
                return got[46], got[22]
            raw = chunk_sock.recv(65536)
            t = struct.unpack_from('<i', raw, 0)[0]
            if t in got:
                got[t] += len(raw) - 16

    def report(name, counts):
        print('%s image %d texture %d' % (name, counts[0], counts[1]))

    data_requests(a, chunks_a)
    report('unstreamed', received(chunks_a))

    # B streams the camera's image headers; the header says how large a frame is.
    b.sendto(packet(5, struct.pack('<IiH', 0x008, camera, 0)), server)
    header = wait_for(b, 45)
    image_size = struct.unpack_from('<i', header, 36)[0]
    b.sendto(packet(20, struct.pack('<i', actor)), server)
    info = wait_for(b, 21)
    width, height = struct.unpack_from('<ii', info, 24)
    texture_size = width * height * 3
    print('sizes image %d texture %d' % (image_size, texture_size))
    data_requests(b, chunks_b)
    report('streaming', received(chunks_b, (image_size, texture_size)))
    data_requests(a, chunks_a)
    report('beside', received(chunks_a))

    # B ends its stream: nobody is answered any more.
    b.sendto(packet(5, struct.pack('<IiH', 0, 0, 0)), server)
    wait_for(b, 6)
    data_requests(b, chunks_b)
    report('ended', received(chunks_b))
    data_requests(a, chunks_a)
    report('after', received(chunks_a))
    return 0


def main():
    if len(sys.argv) > 4 and sys.argv[1] == 'images':
        return image_access(int(sys.argv[2]), int(sys.argv[3], 0), int(sys.argv[4], 0))
    if len(sys.argv) > 3 and sys.argv[1] == 'session':
        return session(int(sys.argv[2]), int(sys.argv[3]))
    if len(sys.argv) > 1 and sys.argv[1] == 'cases':
        for name, packets in sorted(cases().items()):
            print(name, ','.join(p.hex() for p in packets))
        return 0
    if len(sys.argv) > 1 and sys.argv[1] == 'poses':
        # poses [RECORD REMOVED]: RECORD a file of hex lines holding the actors'
        # definitions as their records hold them (nothing removed, no 2D
        # root), REMOVED the "Remove Bones" names, ';'-separated.
        if len(sys.argv) == 4:
            with open(sys.argv[2]) as f:
                record = read_definitions(f)
            return poses(sys.stdin, record, set(n for n in sys.argv[3].split(';') if n))
        return poses(sys.stdin)
    if len(sys.argv) > 1 and sys.argv[1] == 'decode':
        for line in sys.stdin:
            if line.strip():
                print(decode(bytes.fromhex(line.strip())))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main())
