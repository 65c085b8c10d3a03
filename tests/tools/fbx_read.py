#!/usr/bin/env python3
"""Independent FBX reader for cross-checks, written from the file format.

Reads binary FBX (node records with 32-bit headers below version 7500 and
64-bit headers from 7500, arrays raw or zlib-compressed) and ASCII FBX, and
prints a canonical listing that the C++ layer's own listing must match:

    N <depth> <name> <property count>           one line per node record
    O <id> <class>::<name> <sub-class>          one line per object
    P <id> <property name> <type> <values...>   one line per Properties70 entry
    C <kind> <child> <parent> [<property>]      one line per connection

Numbers are printed with %.9g (integers as integers); arrays as their length
and the sum of their elements, so that large files stay small to compare.

Usage: fbx_read.py FILE [--nodes]
Exit status 2 with a message on stderr when the file is not FBX 7.x.
"""
import struct
import sys
import zlib

BINARY_MAGIC = b"Kaydara FBX Binary  \x00"


class Node:
    __slots__ = ("name", "props", "children")

    def __init__(self, name):
        self.name = name
        self.props = []
        self.children = []


class FbxError(Exception):
    pass


def _array(data, pos, code):
    length, encoding, clen = struct.unpack_from("<III", data, pos)
    pos += 12
    raw = data[pos:pos + clen]
    if len(raw) != clen:
        raise FbxError("array past end")
    pos += clen
    if encoding == 1:
        raw = zlib.decompress(raw)
    elif encoding != 0:
        raise FbxError("unknown array encoding %d" % encoding)
    fmt = {"f": "f", "d": "d", "l": "q", "i": "i", "b": "B"}[code]
    size = struct.calcsize(fmt)
    if len(raw) != length * size:
        raise FbxError("array size mismatch")
    vals = list(struct.unpack("<%d%s" % (length, fmt), raw))
    if code in "fd":
        vals = [float(v) for v in vals]
    return ("A" + code, vals), pos


def _props(data, pos, count):
    out = []
    for _ in range(count):
        code = chr(data[pos])
        pos += 1
        if code == "Y":
            out.append(("I", struct.unpack_from("<h", data, pos)[0])); pos += 2
        elif code == "C":
            out.append(("I", 1 if data[pos] else 0)); pos += 1
        elif code == "I":
            out.append(("I", struct.unpack_from("<i", data, pos)[0])); pos += 4
        elif code == "L":
            out.append(("I", struct.unpack_from("<q", data, pos)[0])); pos += 8
        elif code == "F":
            out.append(("R", struct.unpack_from("<f", data, pos)[0])); pos += 4
        elif code == "D":
            out.append(("R", struct.unpack_from("<d", data, pos)[0])); pos += 8
        elif code in "SR":
            n = struct.unpack_from("<I", data, pos)[0]
            pos += 4
            s = data[pos:pos + n]
            pos += n
            out.append(("S" if code == "S" else "B", s))
        elif code in "fdlib":
            p, pos = _array(data, pos, code)
            out.append(p)
        else:
            raise FbxError("unknown property type %r" % code)
    return out, pos


def read_binary(data):
    version = struct.unpack_from("<I", data, 23)[0]
    wide = version >= 7500
    head = "<QQQ" if wide else "<III"
    hsize = 24 if wide else 12

    def node_list(pos, end):
        nodes = []
        while pos + hsize + 1 <= end:
            endoff, nprops, _plen = struct.unpack_from(head, data, pos)
            nlen = data[pos + hsize]
            if endoff == 0:
                return nodes, pos + hsize + 1
            name = data[pos + hsize + 1:pos + hsize + 1 + nlen].decode("latin-1")
            node = Node(name)
            node.props, p = _props(data, pos + hsize + 1 + nlen, nprops)
            if p < endoff:
                node.children, _ = node_list(p, endoff)
            nodes.append(node)
            pos = endoff
        return nodes, pos

    nodes, _ = node_list(27, len(data))
    return version, nodes


def _tokens(text):
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in " \t\r\n,":
            i += 1
        elif c == ";":
            while i < n and text[i] != "\n":
                i += 1
        elif c == '"':
            j = text.index('"', i + 1)
            yield ("str", text[i + 1:j].replace("&quot;", '"'))
            i = j + 1
        elif c in "{}":
            yield (c, c)
            i += 1
        elif c == "*":
            j = i + 1
            while j < n and text[j].isdigit():
                j += 1
            yield ("count", int(text[i + 1:j]))
            i = j
        else:
            j = i
            while j < n and text[j] not in " \t\r\n,{}\";":
                j += 1
            word = text[i:j]
            i = j
            if word.endswith(":"):
                yield ("key", word[:-1])
            else:
                yield ("word", word)


def _number(word):
    try:
        if any(ch in word for ch in ".eE") or word.lower() in ("nan", "inf", "-inf"):
            return ("R", float(word))
        return ("I", int(word))
    except ValueError:
        if word in ("T", "Y"):
            return ("I", 1)
        if word in ("F", "N"):
            return ("I", 0)
        return ("S", word.encode("latin-1"))


def read_ascii(text):
    toks = list(_tokens(text))
    pos = [0]

    def peek():
        return toks[pos[0]] if pos[0] < len(toks) else (None, None)

    def take():
        t = peek()
        pos[0] += 1
        return t

    def node_body(node):
        # values until the next key, '{' or '}'
        while True:
            kind, val = peek()
            if kind == "str":
                take()
                node.props.append(("S", val.encode("latin-1")))
            elif kind == "word":
                take()
                node.props.append(_number(val))
            elif kind == "count":
                take()
                if take()[0] != "{":
                    raise FbxError("array without braces")
                k, v = take()
                if k != "key" or v != "a":
                    raise FbxError("array without a:")
                vals = []
                while peek()[0] == "word":
                    vals.append(_number(take()[1]))
                if take()[0] != "}":
                    raise FbxError("unterminated array")
                reals = any(v[0] == "R" for v in vals)
                node.props.append(("AR" if reals else "AI", [v[1] for v in vals]))
            else:
                break
        if peek()[0] == "{":
            take()
            node.children = node_list()
            if take()[0] != "}":
                raise FbxError("unterminated node")

    def node_list():
        out = []
        while peek()[0] == "key":
            node = Node(take()[1])
            node_body(node)
            out.append(node)
        return out

    nodes = node_list()
    version = 0
    for n in nodes:
        if n.name == "FBXHeaderExtension":
            for c in n.children:
                if c.name == "FBXVersion" and c.props:
                    version = c.props[0][1]
    return version, nodes


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(BINARY_MAGIC):
        version, nodes = read_binary(data)
    else:
        version, nodes = read_ascii(data.decode("latin-1"))
    if version < 7000:
        raise FbxError("FBX version %d is not supported" % version)
    return version, nodes


def _fmt(p):
    kind, v = p
    if kind == "I":
        return "%d" % v
    if kind == "R":
        return "%.9g" % v
    if kind in ("S", "B"):
        return '"%s"' % v.decode("latin-1").replace("\x00\x01", "::")
    vals = v
    total = sum(vals)
    if kind in ("Af", "Ad", "AR") or any(isinstance(x, float) for x in vals):
        return "[%d %.6g]" % (len(vals), total)
    return "[%d %d]" % (len(vals), total)


def _object_name(raw):
    # binary "Name\x00\x01Class", ASCII "Class::Name"
    s = raw.decode("latin-1")
    if "\x00\x01" in s:
        name, cls = s.split("\x00\x01", 1)
        return cls, name
    if "::" in s:
        cls, name = s.split("::", 1)
        return cls, name
    return "", s


def listing(version, nodes, with_nodes):
    out = []
    if with_nodes:
        def walk(ns, depth):
            for n in ns:
                out.append("N %d %s %d" % (depth, n.name, len(n.props)))
                walk(n.children, depth + 1)
        walk(nodes, 0)
    top = {n.name: n for n in nodes}
    objects = top.get("Objects")
    if objects:
        for o in objects.children:
            if len(o.props) < 2 or o.props[0][0] != "I" or o.props[1][0] != "S":
                continue
            oid = o.props[0][1]
            cls, name = _object_name(o.props[1][1])
            sub = o.props[2][1].decode("latin-1") if len(o.props) > 2 and o.props[2][0] == "S" else ""

            out.append("O %d %s::%s %s" % (oid, cls, name, sub))
            for c in o.children:
                if c.name != "Properties70":
                    continue
                for p in c.children:
                    if p.name != "P" or len(p.props) < 4:
                        continue
                    pname = p.props[0][1].decode("latin-1")
                    ptype = p.props[1][1].decode("latin-1")
                    vals = " ".join(_fmt(x) for x in p.props[4:])
                    out.append("P %d %s %s %s" % (oid, pname, ptype, vals))
    conns = top.get("Connections")
    if conns:
        for c in conns.children:
            if c.name != "C" or len(c.props) < 3:
                continue
            kind = c.props[0][1].decode("latin-1")
            line = "C %s %d %d" % (kind, c.props[1][1], c.props[2][1])
            if len(c.props) > 3:
                line += " " + c.props[3][1].decode("latin-1")
            out.append(line)
    return out


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        version, nodes = read(sys.argv[1])
    except (FbxError, struct.error, zlib.error, ValueError, IndexError) as e:
        print("fbx_read: %s: %s" % (sys.argv[1], e), file=sys.stderr)
        return 2
    print("V %d" % version)
    for line in listing(version, nodes, "--nodes" in sys.argv):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
