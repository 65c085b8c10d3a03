#!/usr/bin/env python3
"""Writes tests/unity_groups.cmake: the test sources compiled together in unity groups.

Compiling a handful of test files as one translation unit roughly halves the build of the
test binaries (they instantiate the same GoogleTest, Qt, Eigen and standard templates).
Only the files listed there are grouped; a new test file compiles on its own until this
script is run again.

Running it again keeps every group it wrote before (so a group that compiles keeps compiling
and merges stay small) and puts the test files that are in no group yet into new groups of
their own binary. Two files whose file-local helpers would clash (two anonymous-namespace
`LogCapture`s, say) are never put in the same new group: the names each file defines at
namespace scope are compared first. Files that still clash with a neighbour are named in
tests/unity_standalone.txt and stay on their own; a file named there also leaves its group.

Usage: tools/unity_groups.py [group size, default 6]
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTS = os.path.join(ROOT, "tests")
OUT = os.path.join(TESTS, "unity_groups.cmake")
size = int(sys.argv[1]) if len(sys.argv) > 1 else 6

standalone = set()
path = os.path.join(TESTS, "unity_standalone.txt")
if os.path.exists(path):
    for line in open(path):
        line = line.split("#", 1)[0].strip()
        if line:
            standalone.add(line)


def binary_of(rel):
    """The test binary's key: whole top folders; ui/common and ui/pulse are split further."""
    parts = rel.split("/")
    key = "/".join(parts[:2]) if parts[0] == "ui" else parts[0]
    if parts[0] == "ui" and parts[1] == "common":
        # settings, shot, tracking and chart form the shot tests; the rest the widget tests
        key = "ui/common/shot" if parts[2] in ("settings", "shot", "tracking", "chart") else "ui/common/ui"
    return key + ("/gl" if rel.endswith("_gltest.cpp") else "")


# Names a test file defines at namespace scope (the code is not indented inside
# namespaces): types, functions and variables; aliases and macros, which may be
# repeated word for word, are kept with their text.
DEFINES = [
    re.compile(r"^(?:template\s*<[^>]*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)\s*(?:final\s*)?[:{]"),
    re.compile(r"^(?!TEST|TYPED_TEST|INSTANTIATE|REGISTER|namespace|using|return|typedef|#)"
               r"(?:(?:static|inline|constexpr|const|extern|thread_local)\s+)*"
               r"[\w:<>,\*& ]*?[\w>\*&]\s*[\*&]?\s*(\w+)\s*(?:\(|=|\{|\[)"),
]
ALIASES = [re.compile(r"^using\s+(\w+)\s*="), re.compile(r"^#define\s+(\w+)")]


INCLUDE = re.compile(r'^#include\s+"([^"]+)"')
SEARCH = [TESTS, os.path.join(ROOT, "lib"), os.path.join(ROOT, "lib", "include"), os.path.join(ROOT, "ui"), ROOT]
_scanned = {}


def scan(path):
    """(names, aliases, headers) defined in one file; headers are the project's it includes."""
    if path in _scanned:
        return _scanned[path]
    names, aliases, headers = set(), {}, []
    for line in open(path, encoding="utf-8", errors="replace"):
        if not line or line[0] in " \t/}":
            continue
        m = INCLUDE.match(line)
        if m:
            for d in [os.path.dirname(path)] + SEARCH:
                h = os.path.join(d, m.group(1))
                if os.path.isfile(h):
                    headers.append(os.path.normpath(h))
                    break
            continue
        m = next((m for m in (rx.match(line) for rx in ALIASES) if m), None)
        if m:
            aliases[m.group(1)] = line.strip()
            continue
        m = next((m for m in (rx.match(line) for rx in DEFINES) if m), None)
        if m and m.group(1) not in ("main", "operator"):
            names.add(m.group(1))
    _scanned[path] = (names, aliases, headers)
    return _scanned[path]


def defined_names(rel):
    """({name: files defining it}, {alias: text}) of a test file and the project headers it
    includes: a name two files take from the same header is no clash; one they define each, or
    take from different headers (a using-directive makes a namespace's names collide with
    global ones), is."""
    names, aliases = {}, {}
    path = os.path.join(TESTS, rel)
    todo, seen = [path], set()
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        n, a, h = scan(f)
        for name in n:
            names.setdefault(name, set()).add(f)
        for k, v in a.items():
            aliases.setdefault(k, v)
        todo += h
    return names, aliases


def clash(a, b):
    return any(b[0].get(k, v) != v for k, v in a[0].items()) or \
        any(b[1].get(k, v) != v for k, v in a[1].items()) or \
        bool(set(a[0]) & set(b[1])) or bool(set(b[0]) & set(a[1]))


# The groups written before, in their order.
groups = []  # (name, [files])
if os.path.exists(OUT):
    text = open(OUT).read()
    for m in re.finditer(r"set_source_files_properties\(\s*(.*?)\s*PROPERTIES UNITY_GROUP (\w+)\)", text, re.S):
        files = [f.replace("${CMAKE_CURRENT_SOURCE_DIR}/", "") for f in m.group(1).split()]
        groups.append((m.group(2), files))

tests = set()
for dirpath, _, files in os.walk(TESTS):
    for f in files:
        if f.endswith("_test.cpp") or f.endswith("_gltest.cpp"):
            tests.add(os.path.relpath(os.path.join(dirpath, f), TESTS).replace(os.sep, "/"))

# Keep the old groups, minus files that are gone or now stand alone.
kept = []
grouped = set()
for name, files in groups:
    files = [f for f in files if f in tests and f not in standalone]
    if len(files) >= 2:
        kept.append((name, files))
        grouped.update(files)

# New groups for the files in none, per binary, numbered after the binary's old groups.
fresh = {}
for rel in sorted(tests - grouped - standalone):
    fresh.setdefault(binary_of(rel), []).append(rel)
for key in sorted(fresh):
    prefix = key.replace("/", "_") + "_"
    used = [int(n[len(prefix):]) for n, _ in kept if n.startswith(prefix) and n[len(prefix):].isdigit()]
    number = max(used) + 1 if used else 0
    open_groups = []  # [files, (names, aliases)]
    for rel in fresh[key]:
        defs = defined_names(rel)
        for g in open_groups:
            if len(g[0]) < size and not clash(g[1], defs):
                g[0].append(rel)
                for k, v in defs[0].items():
                    g[1][0].setdefault(k, set()).update(v)
                for k, v in defs[1].items():
                    g[1][1].setdefault(k, v)
                break
        else:
            open_groups.append([[rel], ({k: set(v) for k, v in defs[0].items()}, dict(defs[1]))])
    for files, _ in open_groups:
        if len(files) >= 2:
            kept.append(("%s%d" % (prefix, number), files))
            number += 1

out = ["# Written by tools/unity_groups.py: test sources compiled together (see that script).",
       "# Paths are relative to tests/."]
for name, files in kept:
    out.append("set_source_files_properties(")
    out += ["  ${CMAKE_CURRENT_SOURCE_DIR}/%s" % f for f in files]
    out.append("  PROPERTIES UNITY_GROUP %s)" % name)
open(OUT, "w").write("\n".join(out) + "\n")
