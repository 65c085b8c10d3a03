#!/usr/bin/env python3
"""Independent reader of C3D files, written from the format's description.

Usage: c3d_read.py <file.c3d> <output.json> [--frames]
Writes a JSON object: "header" (the header words that describe the data),
"parameterBlocks", "processor", "groups" (group name -> parameter name ->
{"type", "dims", "locked", "value"}; character arrays come back as lists of
strings with trailing blanks removed) and, with --frames, "frames": per frame
a list of [x, y, z, fourth word] per point (only the frames the file
holds completely).

Format: 512-byte blocks numbered from 1. Header words (16-bit): 1 first
parameter block (low byte) and the key 80, 2 points, 3 analog channels,
4 first frame, 5 last frame, 6 interpolation gap, 7-8 scale (float),
9 first data block, 10 analog samples per frame, 11-12 frame rate (float).
Parameter section: 4 bytes (block count in byte 3, processor in byte 4:
84 Intel, 85 DEC, 86 MIPS), then records: int8 name length (negative when
locked), int8 id (negative for a group), name, int16 offset from the offset
field to the next record (0 ends the section); groups carry a description,
parameters a type (-1 char, 1 byte, 2 int16, 4 float), dimension count,
dimensions, data and a description. Point data: per frame, per point x, y, z
and a fourth word, as floats when the scale is negative, else int16 times the
scale.
"""
import json
import math
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.processor = 84

    def need(self, at, n):
        if at < 0 or at + n > len(self.data):
            raise ValueError("read of %d bytes at %d past the end (%d bytes)" % (n, at, len(self.data)))

    def i8(self, at):
        self.need(at, 1)
        return struct.unpack_from("<b", self.data, at)[0]

    def u8(self, at):
        self.need(at, 1)
        return self.data[at]

    def i16(self, at):
        self.need(at, 2)
        return struct.unpack_from(">h" if self.processor == 86 else "<h", self.data, at)[0]

    def u16(self, at):
        self.need(at, 2)
        return struct.unpack_from(">H" if self.processor == 86 else "<H", self.data, at)[0]

    def f32(self, at):
        self.need(at, 4)
        if self.processor == 85:  # DEC: words swapped, exponent bias 2 higher
            b = self.data[at:at + 4]
            v = struct.unpack("<f", bytes([b[2], b[3], b[0], b[1]]))[0]
            return v / 4.0
        return struct.unpack_from(">f" if self.processor == 86 else "<f", self.data, at)[0]


def read(path, with_frames):
    data = open(path, "rb").read()
    r = Reader(data)
    if len(data) < 512:
        raise ValueError("shorter than one block")
    first_param = data[0]
    if data[1] != 80:
        raise ValueError("header key is %d, not 80" % data[1])
    pstart = (first_param - 1) * 512
    r.need(pstart, 4)
    r.processor = data[pstart + 3]
    if r.processor not in (84, 85, 86):
        raise ValueError("unknown processor type %d" % r.processor)
    header = {
        "points": r.u16(2), "analog": r.u16(4), "firstFrame": r.u16(6), "lastFrame": r.u16(8),
        "maxGap": r.u16(10), "scale": r.f32(12), "dataStart": r.u16(16), "analogPerFrame": r.u16(18),
        "rate": r.f32(20), "firstParameterBlock": first_param, "paramHeaderFirstBytes": [data[pstart], data[pstart + 1]],
    }
    blocks = data[pstart + 2]
    groups_by_id = {}
    params = []
    at = pstart + 4
    while True:
        r.need(at, 2)
        nlen = r.i8(at)
        gid = r.i8(at + 1)
        if nlen == 0:
            break
        locked = nlen < 0
        nlen = abs(nlen)
        name = data[at + 2:at + 2 + nlen].decode("latin-1")
        off_at = at + 2 + nlen
        offset = r.i16(off_at)
        if gid < 0:
            dlen = r.u8(off_at + 2)
            groups_by_id[-gid] = {"name": name, "locked": locked,
                                  "description": data[off_at + 3:off_at + 3 + dlen].decode("latin-1")}
        else:
            t = r.i8(off_at + 2)
            nd = r.u8(off_at + 3)
            dims = [r.u8(off_at + 4 + k) for k in range(nd)]
            count = 1
            for d in dims:
                count *= d
            width = {-1: 1, 1: 1, 2: 2, 4: 4}.get(t)
            if width is None:
                raise ValueError("parameter %s has type %d" % (name, t))
            p = off_at + 4 + nd
            r.need(p, width * count + 1)
            if t == -1:
                raw = data[p:p + count].decode("latin-1")
                if nd <= 1:
                    value = raw.rstrip(" ")
                else:
                    w = dims[0]
                    value = [raw[k * w:(k + 1) * w].rstrip(" ") for k in range(count // w if w else 0)]
            elif t == 1:
                value = [r.u8(p + k) for k in range(count)]
            elif t == 2:
                value = [r.i16(p + 2 * k) for k in range(count)]
            else:
                value = [r.f32(p + 4 * k) for k in range(count)]
            if t != -1 and nd == 0 or (t != -1 and dims == [1]):
                value = value[0]
            dlen = r.u8(p + width * count)
            params.append((gid, name, {"type": t, "dims": dims, "locked": locked, "value": value,
                                       "description": data[p + width * count + 1:p + width * count + 1 + dlen].decode("latin-1"),
                                       "offset": offset}))
        if offset == 0:
            break
        at = off_at + offset
    groups = {}
    for gid, g in groups_by_id.items():
        groups[g["name"]] = {}
    for gid, name, p in params:
        if gid not in groups_by_id:
            raise ValueError("parameter %s of unknown group %d" % (name, gid))
        groups[groups_by_id[gid]["name"]][name] = p
    out = {"header": header, "parameterBlocks": blocks, "processor": r.processor, "groups": groups,
           "groupIds": {g["name"]: gid for gid, g in groups_by_id.items()},
           "size": len(data)}
    if with_frames:
        n = header["points"]
        frames_count = header["lastFrame"] - header["firstFrame"] + 1
        if "POINT" in groups and "FRAMES" in groups["POINT"]:
            fr = groups["POINT"]["FRAMES"]["value"]
            if fr < 0:
                fr += 65536
            frames_count = fr
        scale = header["scale"]
        # Header word 3 counts all analog values of one frame (channels times
        # samples per frame); word 10 is the samples per frame alone.
        analog_words = header["analog"]
        at = (header["dataStart"] - 1) * 512
        frames = []
        frame_bytes = n * (16 if scale < 0 else 8) + analog_words * (4 if scale < 0 else 2)
        for f in range(frames_count):
            if at + frame_bytes > len(data):
                break  # a cut file: the frames it holds
            pts = []
            for k in range(n):
                if scale < 0:
                    v = [r.f32(at + 4 * c) for c in range(4)]
                    at += 16
                else:
                    v = [r.i16(at + 2 * c) * scale for c in range(3)] + [r.i16(at + 6)]
                    at += 8
                pts.append(v)
            at += analog_words * (4 if scale < 0 else 2)
            frames.append(pts)
        out["frames"] = frames
    return out


def clean(o):
    # JSON has no NaN or infinity.
    if isinstance(o, float):
        return o if math.isfinite(o) else None
    if isinstance(o, list):
        return [clean(x) for x in o]
    if isinstance(o, dict):
        return {k: clean(v) for k, v in o.items()}
    return o


if __name__ == "__main__":
    result = read(sys.argv[1], "--frames" in sys.argv[3:])
    with open(sys.argv[2], "w") as f:
        json.dump(clean(result), f)
