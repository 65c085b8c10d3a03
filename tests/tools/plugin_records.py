#!/usr/bin/env python3
"""A reader of the plug-in records, written from their byte layout alone.

Usage: plugin_records.py KIND FILE ADDRESS [COUNT]
  KIND     actor | pose | camera | image | artags | descriptor
  FILE     the bytes of one block, starting at the record
  ADDRESS  the record's address in the process that dumped it (decimal), so
           that the pointers inside the block can be turned into offsets
  COUNT    for artags: the number of tags
Prints one JSON object. Pointers into the block are given as offsets from the
record ("...At"); a pointer outside the block is an error (exit 1).
All fields are little-endian, packed; ints 32-bit, pointers 64-bit.
"""
import json
import struct
import sys


def text(raw):
    end = raw.find(b"\0")
    if end < 0:
        raise ValueError("text field without terminating zero")
    return raw[:end].decode("latin-1")


class Block:
    def __init__(self, data, address):
        self.data, self.address = data, address

    def get(self, fmt, offset):
        return struct.unpack_from("<" + fmt, self.data, offset)

    def pointer(self, offset, length):
        value = self.get("Q", offset)[0]
        if value == 0:
            return None
        at = value - self.address
        if at < 0 or at + length > len(self.data):
            raise ValueError("pointer at offset %d leaves the block" % offset)
        return at


def transform(b, at):
    v = b.get("6f", at)
    return {"translation": list(v[:3]), "rotation": list(v[3:])}


def actor(b):
    name = text(b.data[0:32])
    ident, num_joints = b.get("ii", 32)
    num_proxies = b.get("i", 48)[0]
    num_blend = b.get("i", 60)[0]
    joints_at = b.pointer(40, 105 * num_joints)
    proxies_at = b.pointer(52, 32 * num_proxies)
    blend_at = b.pointer(64, 64 * num_blend)
    joints = []
    for j in range(num_joints):
        o = joints_at + 105 * j
        joints.append({
            "name": text(b.data[o:o + 64]),
            "parent": b.get("i", o + 64)[0],
            "offset": list(b.get("3f", o + 68)),
            "orientation": list(b.get("3f", o + 80)),
            "scale": list(b.get("3f", o + 92)),
            "type": b.get("b", o + 104)[0],
        })
    proxies = []
    for p in range(num_proxies):
        o = proxies_at + 32 * p
        proxies.append({"joint": b.get("i", o)[0], "position": list(b.get("3f", o + 4)),
                        "radius": b.get("f", o + 16)[0], "colour": list(b.get("3f", o + 20))})
    names = [text(b.data[blend_at + 64 * k:blend_at + 64 * k + 64]) for k in range(num_blend)]
    return {"name": name, "id": ident, "jointsAt": joints_at, "proxiesAt": proxies_at, "blendShapesAt": blend_at,
            "joints": joints, "proxies": proxies, "blendShapes": names}


def pose(b):
    actor_id, timestamp, count = b.get("iqi", 0)
    transforms_at = b.pointer(16, 24 * count)
    reserved, num_blend = b.get("ii", 24)
    blend_at = b.pointer(32, 4 * num_blend)
    return {"actor": actor_id, "timestamp": timestamp, "transformsAt": transforms_at, "reserved": reserved,
            "transforms": [transform(b, transforms_at + 24 * i) for i in range(count)],
            "blendShapesAt": blend_at, "blendShapes": list(b.get("%df" % num_blend, blend_at)) if num_blend else []}


def camera(b):
    return {"name": text(b.data[0:32]), "reserved": b.get("i", 32)[0], "position": list(b.get("3f", 36)),
            "orientation": list(b.get("3f", 48)), "sensorSize": list(b.get("2f", 60)),
            "focalLength": b.get("f", 68)[0], "lensCenter": list(b.get("2f", 72)),
            "distortionModel": text(b.data[80:96]), "distortion": list(b.get("30f", 96)),
            "extrinsic": list(b.get("12f", 216)), "intrinsic": list(b.get("9f", 264))}


def image(b):
    width, height, cam, timestamp = b.get("iiiq", 0)
    data_at = b.pointer(20, width * height * 3)
    reserved = b.get("Q", 28)[0]
    pixels = b.data[data_at:data_at + width * height * 3] if data_at is not None else b""
    return {"width": width, "height": height, "camera": cam, "timestamp": timestamp, "dataAt": data_at,
            "reserved": reserved, "pixelSum": sum(pixels), "firstPixel": list(pixels[:3])}


def artags(b, count):
    tags = []
    for k in range(count):
        o = 28 * k
        tags.append({"id": b.get("i", o)[0], "transform": transform(b, o + 4)})
    return {"tags": tags}


def descriptor(b):
    # Natural alignment: padding after the version and after the dock area.
    fields = {"interfaceVersion": b.get("i", 0)[0], "name": b.get("Q", 8)[0], "reservedInt1": b.get("i", 16)[0],
              "reservedInt2": b.get("i", 20)[0], "dockArea": b.get("i", 24)[0]}
    for name, offset in (("deinit", 32), ("start", 40), ("stop", 48), ("drawGL", 56), ("getConstraints", 64),
                         ("widgetChanged", 72), ("shotChanged", 80), ("intPairEvent", 88),
                         ("actorModeChanged", 96), ("getHostSuite", 104), ("forwardShotChanged", 112),
                         ("forwardIntPairEvent", 120), ("forwardActorModeChanged", 128),
                         ("exportFinished", 136), ("module", 144), ("panelHolder", 152)):
        fields[name] = b.get("Q", offset)[0]
    return fields


def main():
    kind, path, address = sys.argv[1], sys.argv[2], int(sys.argv[3])
    b = Block(open(path, "rb").read(), address)
    try:
        if kind == "artags":
            result = artags(b, int(sys.argv[4]))
        else:
            result = {"actor": actor, "pose": pose, "camera": camera, "image": image,
                      "descriptor": descriptor}[kind](b)
    except (ValueError, struct.error) as e:
        print("plugin_records.py: %s: %s" % (path, e), file=sys.stderr)
        return 1
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
