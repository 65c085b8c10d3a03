#!/usr/bin/env python3
"""Independent reader of a serialized-block file's index, written from the file
layout alone (little-endian uint64 fields, length-prefixed strings).

Prints one line per group, depth first:
    group <depth> <type> <name> <chunk count> <child count>
and, for each group of type "Track" below a "DataTrack" group, the head of its
first chunk:
    track <name> <type id> <rate num>/<rate den> <base offset> <frame offset> <entries> <stored>
"""
import struct
import sys

MAGIC = 0xDEADBEEFB00B5000


def main(path):
    data = open(path, "rb").read()

    def u64(pos):
        return struct.unpack_from("<Q", data, pos)[0], pos + 8

    def i64(pos):
        return struct.unpack_from("<q", data, pos)[0], pos + 8

    def string(pos):
        n, pos = u64(pos)
        return data[pos:pos + n].decode("latin-1"), pos + n

    index, _ = u64(0)
    magic, pos = u64(index)
    if magic != MAGIC:
        sys.exit("bad magic")

    out = []

    def track(name, chunk):
        offset, size = chunk
        p = offset
        type_id, p = u64(p)
        tname, p = string(p)
        num, p = i64(p)
        den, p = i64(p)
        base, p = i64(p)
        frame_offset, p = i64(p)
        entries, p = u64(p)
        stored = 0
        for _ in range(entries):
            flag, p = u64(p)
            if flag == 1:
                n, p = u64(p)
                p += n
                stored += 1
        if p != offset + size:
            sys.exit("chunk of %s does not end where its entries end" % name)
        out.append("track %s %d %d/%d %d %d %d %d" % (tname, type_id & 0xFFFFFFFF, num, den, base,
                                                      frame_offset, entries, stored))

    def group(pos, depth, parent_type):
        gtype, pos = string(pos)
        name, pos = string(pos)
        nchunks, pos = u64(pos)
        chunks = []
        for _ in range(nchunks):
            off, pos = u64(pos)
            size, pos = u64(pos)
            chunks.append((off, size))
        nchildren, pos = u64(pos)
        out.append("group %d %s %s %d %d" % (depth, gtype, name, nchunks, nchildren))
        if gtype == "Track" and parent_type == "DataTrack" and chunks:
            track(name, chunks[0])
        for _ in range(nchildren):
            pos = group(pos, depth + 1, gtype)
        return pos

    end = group(pos, 0, None)
    if end != len(data):
        sys.exit("index does not end at the end of the file")
    print("\n".join(out))


if __name__ == "__main__":
    main(sys.argv[1])
