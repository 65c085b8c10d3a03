#!/usr/bin/env python3
"""Writes tests/unity_groups.cmake: the test sources compiled together in unity groups.

Compiling a handful of test files as one translation unit roughly halves the build of the
test binaries (they instantiate the same GoogleTest, Eigen and standard templates). Only the
files listed here are grouped; a new test file compiles on its own until this script is run
again, so adding a file never moves another into a group it collides with.

Files whose file-local helpers clash with a neighbour's (two anonymous-namespace `LogCapture`s,
say) are named in tests/unity_standalone.txt and stay on their own.

Usage: tools/unity_groups.py [group size, default 6]
"""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTS = os.path.join(ROOT, "tests")
size = int(sys.argv[1]) if len(sys.argv) > 1 else 6

standalone = set()
path = os.path.join(TESTS, "unity_standalone.txt")
if os.path.exists(path):
    for line in open(path):
        line = line.split("#", 1)[0].strip()
        if line:
            standalone.add(line)

# One list per test binary: the binaries take whole top folders (ui/common and ui/pulse
# are split further by the suffix of the GL binaries).
binaries = {}
for dirpath, _, files in os.walk(TESTS):
    for f in files:
        if not (f.endswith("_test.cpp") or f.endswith("_gltest.cpp")):
            continue
        rel = os.path.relpath(os.path.join(dirpath, f), TESTS).replace(os.sep, "/")
        if rel in standalone:
            continue
        parts = rel.split("/")
        key = "/".join(parts[:2]) if parts[0] == "ui" else parts[0]
        if parts[0] == "ui" and parts[1] == "common":
            # settings, shot, tracking and chart form the shot tests; the rest the widget tests
            key = "ui/common/shot" if parts[2] in ("settings", "shot", "tracking", "chart") else "ui/common/ui"
        key += "/gl" if f.endswith("_gltest.cpp") else ""
        binaries.setdefault(key, []).append(rel)

out = ["# Written by tools/unity_groups.py: test sources compiled together (see that script).",
       "# Paths are relative to tests/."]
for key in sorted(binaries):
    files = sorted(binaries[key])
    for i in range(0, len(files), size):
        chunk = files[i:i + size]
        if len(chunk) < 2:
            continue
        group = key.replace("/", "_") + "_%d" % (i // size)
        out.append("set_source_files_properties(")
        out += ["  ${CMAKE_CURRENT_SOURCE_DIR}/%s" % c for c in chunk]
        out.append("  PROPERTIES UNITY_GROUP %s)" % group)
open(os.path.join(TESTS, "unity_groups.cmake"), "w").write("\n".join(out) + "\n")
