#!/usr/bin/env python3
"""Small C3D writer, written from the format's description (not from the
program's writer), for fixtures the program's reader is checked against.

Usage: c3d_write.py <fixture.json> <out.c3d>
The fixture is a JSON object:
  "frames": per frame a list of [x, y, z, fourth] per point (integers in
            integer form, floats in float form)
  "labels", "descriptions": point texts (padded to one width)
  "rate" (100.0), "scale" (-1.0: float form; positive: int16 form),
  "units" ("mm"; null leaves POINT:UNITS out), "yScreen" (null: absent),
  "analogUsed" (0), "analogRate" (null: absent), "analogPerFrame" (0 values
            written after each frame's points), "headerPoints" (point count
            in the header, default the label count), "used" (POINT:USED,
            default the label count), "noDataStart" (false),
  "rotationUsed" (0): with it a ROTATION group and per frame that many
            68-byte records after the point data,
  "frameCount" (POINT:FRAMES, default the number of frames given).
Layout: block 1 header, block 2 on the parameter section (processor 84,
little-endian), then the point data on the next block boundary.
"""
import json
import struct
import sys

BLOCK = 512


def record(name, gid, body):
    """One parameter-section record: name length, id, name, offset, body."""
    n = name.encode("latin-1")
    # The offset counts from its own first byte to the next record.
    return struct.pack("<bb", len(n), gid) + n + struct.pack("<h", 2 + len(body)) + body


def group(name, gid, description=""):
    d = description.encode("latin-1")
    return record(name, -gid, struct.pack("<B", len(d)) + d)


def param(name, gid, kind, dims, payload):
    body = struct.pack("<bB", kind, len(dims)) + bytes(dims) + payload + b"\x00"
    return record(name, gid, body)


def int16(name, gid, v):
    return param(name, gid, 2, [], struct.pack("<h", v))


def float32(name, gid, v):
    return param(name, gid, 4, [], struct.pack("<f", v))


def text(name, gid, s):
    return param(name, gid, -1, [len(s)], s.encode("latin-1"))


def texts(name, gid, items):
    w = max([len(t) for t in items] + [1])
    data = b"".join(t.ljust(w).encode("latin-1") for t in items)
    return param(name, gid, -1, [w, len(items)], data)


def write(fixture, out):
    frames = fixture.get("frames", [])
    labels = fixture.get("labels", [])
    n = len(labels)
    scale = float(fixture.get("scale", -1.0))
    float_form = scale < 0
    rate = float(fixture.get("rate", 100.0))
    analog_per_frame = int(fixture.get("analogPerFrame", 0))
    rot_used = int(fixture.get("rotationUsed", 0))
    frame_count = int(fixture.get("frameCount", len(frames)))

    def build(data_start, rot_start):
        recs = [group("POINT", 1, "3-D point parameters"), group("ANALOG", 2, "analog channels")]
        recs.append(int16("USED", 1, int(fixture.get("used", n))))
        recs.append(float32("SCALE", 1, scale))
        recs.append(float32("RATE", 1, rate))
        recs.append(int16("FRAMES", 1, frame_count if frame_count < 32768 else frame_count - 65536))
        if not fixture.get("noDataStart", False):
            recs.append(int16("DATA_START", 1, data_start))
        if fixture.get("units", "mm") is not None:
            recs.append(text("UNITS", 1, fixture.get("units", "mm")))
        if fixture.get("yScreen") is not None:
            recs.append(text("Y_SCREEN", 1, fixture["yScreen"]))
        if labels:
            recs.append(texts("LABELS", 1, labels))
        if fixture.get("descriptions"):
            recs.append(texts("DESCRIPTIONS", 1, fixture["descriptions"]))
        recs.append(int16("USED", 2, int(fixture.get("analogUsed", 0))))
        if fixture.get("analogRate") is not None:
            recs.append(float32("RATE", 2, float(fixture["analogRate"])))
        if rot_used:
            recs.append(group("ROTATION", 3, "rotations"))
            recs.append(int16("USED", 3, rot_used))
            recs.append(int16("DATA_START", 3, rot_start))
        body = b"".join(recs)
        # The last record's offset is 0.
        last = recs[-1]
        nlen = abs(struct.unpack_from("<b", last, 0)[0])
        at = len(body) - len(last) + 2 + nlen
        body = body[:at] + struct.pack("<h", 0) + body[at + 2:]
        blocks = (4 + len(body) + BLOCK - 1) // BLOCK
        section = struct.pack("<BBBB", 1, 80, blocks, 84) + body
        return section.ljust(blocks * BLOCK, b"\x00"), blocks

    section, blocks = build(0, 0)
    data_start = 2 + blocks
    point_bytes = n * (16 if float_form else 8) + analog_per_frame * (4 if float_form else 2)
    data_blocks = (point_bytes * len(frames) + BLOCK - 1) // BLOCK
    rot_start = data_start + data_blocks
    section, blocks2 = build(data_start, rot_start)
    assert blocks2 == blocks

    header = bytearray(BLOCK)
    struct.pack_into("<BBH", header, 0, 2, 80, int(fixture.get("headerPoints", n)))
    struct.pack_into("<HHHH", header, 4, analog_per_frame, 1, max(1, len(frames)), 0)
    struct.pack_into("<f", header, 12, scale)
    struct.pack_into("<H", header, 16, data_start)
    struct.pack_into("<H", header, 18, 0)
    struct.pack_into("<f", header, 20, rate)

    data = bytearray()
    for f in frames:
        for p in f:
            if float_form:
                data += struct.pack("<4f", *[float(v) for v in p])
            else:
                data += struct.pack("<3hH", *[int(v) for v in p[:3]], int(p[3]) & 0xFFFF)
        for a in range(analog_per_frame):
            data += struct.pack("<f", 0.5 * a) if float_form else struct.pack("<h", a)
    data = data.ljust(data_blocks * BLOCK, b"\x00")
    rot = b"\x00" * (68 * rot_used * len(frames))
    with open(out, "wb") as fh:
        fh.write(bytes(header) + section + bytes(data) + rot)


if __name__ == "__main__":
    with open(sys.argv[1]) as fh:
        write(json.load(fh), sys.argv[2])
