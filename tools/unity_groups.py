#!/usr/bin/env python3
"""Writes tests/unity_groups.cmake: the test sources compiled together in unity groups.

Compiling a handful of test files as one translation unit roughly halves the build of the
test binaries (they instantiate the same GoogleTest, Qt, Eigen and standard templates).
Only the files listed there are grouped; a new test file compiles on its own until this
script is run again.

Running it again keeps every group it wrote before (so a group that compiles keeps compiling
and merges stay small) and puts the test files that are in no group yet into an old group of
their own binary that has room, or else into new groups of that binary (a file that would
otherwise stand alone in a new group is given the company of one that fits). Two files whose
file-local helpers would clash (two anonymous-namespace `LogCapture`s, say) are never put in
the same group: the names each file and the project headers it includes define at namespace
scope are compared first. A name is qualified with its named namespaces, so that helpers in
namespaces of their own do not clash; a using-directive brings its namespace's names to the
global one, and a using-declaration declares its name where it stands. A file's definition of
what a header it includes declares is that header's name. Files that still clash with a
neighbour are named in tests/unity_standalone.txt and stay on their own; a file named there
also leaves its group.

Test support files (*_testutil.cpp) are grouped too, first with each other, per binary key
("<binary>/support", e.g. ui_pulse_support_0): most of them compile into the support libraries
of tests/CMakeLists.txt (orvanti_add_test_support), the others into the binaries that glob them.
Each target joins the members of a group it compiles itself, so a group's support files and a
binary's own support files may share a group name and still compile apart. One that shares a
group with no other support file joins its binary's test files instead.

Usage: tools/unity_groups.py [group size, default 6]
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unity_lib_groups import strip_code  # noqa: E402 (the libraries' script, beside this one)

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
    """The test binary's key: whole top folders; ui/common and ui/pulse are split further.
    Support files have keys of their own ("<binary>/support")."""
    if rel.endswith("_testutil.cpp"):
        return binary_of(rel[:-len("_testutil.cpp")] + "_test.cpp") + "/support"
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
               r"[\w:<>,\*& ]*?[\w>\*&]\s*[\*&]?\s*(?<![\w:])(\w+)\s*(?:\(|=|\{|\[)"),
]
ALIASES = [re.compile(r"^using\s+(\w+)\s*="), re.compile(r"^#define\s+(\w+)")]


INCLUDE = re.compile(r'^#include\s+"([^"]+)"')
SEARCH = [TESTS, os.path.join(ROOT, "lib"), os.path.join(ROOT, "lib", "include"), os.path.join(ROOT, "ui"), ROOT]
_scanned = {}


# A namespace's brace may stand on the next line; an extern "C" block (its string stripped to
# "s") keeps the enclosing namespace.
NAMESPACE = re.compile(r"^(?:inline\s+)?namespace\s*([\w:]*)\s*(\{|$)|^extern\s+\"s\"\s*(\{|$)")
USING_NAMESPACE = re.compile(r"^using\s+namespace\s+([\w:]+)\s*;")
USING_DECLARATION = re.compile(r"^using\s+((?:typename\s+)?[\w:]*::(\w+))\s*;")


def scan(path):
    """(names, aliases, headers, using-directives, using-declarations) of one file; headers are
    the project's it includes. A name declared in a named namespace is qualified with it
    ("mw_test::Scene"), so that namespaces keep their files' names apart; the using-directives
    at namespace scope say which namespaces' names a file also brings to the global one."""
    if path in _scanned:
        return _scanned[path]
    names, aliases, headers, usings, declared = set(), {}, [], [], []
    raw = open(path, encoding="utf-8", errors="replace").read()
    # Braces are counted in the text without comments and literals, whose lines stay lines.
    stripped = strip_code(raw).split("\n")
    depth = 0
    namespaces = []  # (qualified name or None for an anonymous one, depth inside it)
    continued = False
    opening = False  # a namespace whose brace is on a later line
    for number, line in enumerate(raw.split("\n")):
        code = stripped[number] if number < len(stripped) else ""
        preprocessor = continued or code.lstrip().startswith("#")
        continued = preprocessor and code.rstrip().endswith("\\")
        at_scope = depth == (namespaces[-1][1] if namespaces else 0)
        if at_scope and line and line[0] not in " \t/}":
            scope = next((q for q, _ in reversed(namespaces) if q), "")
            qualify = (lambda name: scope + "::" + name) if scope else (lambda name: name)
            m = INCLUDE.match(line)
            if m:
                for d in [os.path.dirname(path)] + SEARCH:
                    h = os.path.join(d, m.group(1))
                    if os.path.isfile(h):
                        headers.append(os.path.normpath(h))
                        break
            elif NAMESPACE.match(code.rstrip()):
                name = NAMESPACE.match(code.rstrip()).group(1) or ""
                # An anonymous namespace's names (and an extern "C" block's) are the enclosing one's.
                inner = (scope + "::" + name if scope else name) if name else (scope or None)
                namespaces.append((inner, depth + 1))
                if "{" not in code:
                    opening = True
            elif USING_NAMESPACE.match(code):
                usings.append(USING_NAMESPACE.match(code).group(1).lstrip(":"))
            elif USING_DECLARATION.match(code):
                m = USING_DECLARATION.match(code)
                target = m.group(1).replace("typename", "").strip().lstrip(":")
                declared.append((qualify(m.group(2)), target, scope))
            else:
                m = next((m for m in (rx.match(line) for rx in ALIASES) if m), None)
                if m:
                    aliases[m.group(1) if line.startswith("#") else qualify(m.group(1))] = line.strip()
                else:
                    m = next((m for m in (rx.match(line) for rx in DEFINES) if m), None)
                    if m and m.group(1) not in ("main", "operator"):
                        names.add(qualify(m.group(1)))
        if not preprocessor:
            if opening and "{" in code:
                opening = False
            elif opening and code.strip():
                # "namespace x" followed by something else than its brace: not a namespace
                namespaces.pop()
                opening = False
            depth += code.count("{") - code.count("}")
            while namespaces and depth < namespaces[-1][1]:
                namespaces.pop()
    _scanned[path] = (names, aliases, headers, usings, declared)
    return _scanned[path]


def defined_names(rel):
    """({name: files defining it}, {alias: text}) of a test file and the project headers it
    includes: a name two files take from the same header is no clash; one they define each, or
    take from different headers (a using-directive makes a namespace's names collide with
    global ones), is."""
    names, aliases, usings, declarations = {}, {}, [], []
    path = os.path.join(TESTS, rel)
    todo, seen = [path], set()
    while todo:
        f = todo.pop()
        if f in seen:
            continue
        seen.add(f)
        n, a, h, u, d = scan(f)
        for name in n:
            names.setdefault(name, set()).add(f)
        for k, v in a.items():
            aliases.setdefault(k, v)
        usings += u
        declarations += d
        todo += h
    # A using-declaration ("using baketest::LogCapture;") declares the name where it stands:
    # as the project's entity it names, or else (std::string) as its text.
    for local, target, scope in declarations:
        files = names.get(target) or (scope and names.get(scope + "::" + target))
        if files:
            names.setdefault(local, set()).update(files)
        else:
            aliases.setdefault(local, "using " + target + ";")
    # A using-directive brings its namespace's names to the global one, where they meet the
    # names of the other files of a group.
    for used in usings:
        for name, files in list(names.items()):
            if name.startswith(used + "::"):
                names.setdefault(name[len(used) + 2:], set()).update(files)
        for name, text in list(aliases.items()):
            if name.startswith(used + "::"):
                aliases.setdefault(name[len(used) + 2:], text)
    # The file's definitions of what a header it includes declares are that header's names.
    for name, files in names.items():
        if path in files and len(files) > 1:
            files.discard(path)
    return names, aliases


def clash(a, b):
    return any(b[0].get(k, v) != v for k, v in a[0].items()) or \
        any(b[1].get(k, v) != v for k, v in a[1].items()) or \
        bool(set(a[0]) & set(b[1])) or bool(set(b[0]) & set(a[1]))


def merge(into, defs):
    """Adds a file's (names, aliases) to a group's."""
    for k, v in defs[0].items():
        into[0].setdefault(k, set()).update(v)
    for k, v in defs[1].items():
        into[1].setdefault(k, v)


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
        if f.endswith("_test.cpp") or f.endswith("_gltest.cpp") or f.endswith("_testutil.cpp"):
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


def group_fresh(key):
    prefix = key.replace("/", "_") + "_"
    used = [int(n[len(prefix):]) for n, _ in kept if n.startswith(prefix) and n[len(prefix):].isdigit()]
    number = max(used) + 1 if used else 0
    # A file joins a new group's only file, or else an old group of its binary that has
    # room, or else a new group.
    old_groups = [[files, None] for n, files in kept
                  if n.startswith(prefix) and n[len(prefix):].isdigit() and len(files) < size]
    for g in old_groups:
        g[1] = ({}, {})
        for member in g[0]:
            merge(g[1], defined_names(member))
    open_groups = []  # [files, (names, aliases)]

    def fits(g, defs):
        return len(g[0]) < size and not clash(g[1], defs)

    # The files that fit in no old group come first, so that one that fits in an old group
    # can keep such a file company instead.
    files = fresh[key]
    lonely = [rel for rel in files if not any(fits(g, defined_names(rel)) for g in old_groups)]
    for rel in lonely + [rel for rel in files if rel not in lonely]:
        defs = defined_names(rel)
        alone = [g for g in open_groups if len(g[0]) == 1]
        for g in alone + old_groups + open_groups:
            if fits(g, defs):
                g[0].append(rel)
                merge(g[1], defs)
                break
        else:
            open_groups.append([[rel], ({k: set(v) for k, v in defs[0].items()}, dict(defs[1]))])
    for files, _ in open_groups:
        if len(files) >= 2:
            kept.append(("%s%d" % (prefix, number), files))
            number += 1
        elif key.endswith("/support"):
            binary = key[:-len("/support")]
            fresh[binary] = sorted(fresh.get(binary, []) + files)


# Support files first: one that finds no other to share a group with joins its binary's test
# files (a binary that has it through a support library does not compile it: no harm there).
for key in sorted(k for k in fresh if k.endswith("/support")):
    group_fresh(key)
for key in sorted(k for k in fresh if not k.endswith("/support")):
    group_fresh(key)

out = ["# Written by tools/unity_groups.py: test sources compiled together (see that script).",
       "# Paths are relative to tests/."]
for name, files in kept:
    out.append("set_source_files_properties(")
    out += ["  ${CMAKE_CURRENT_SOURCE_DIR}/%s" % f for f in files]
    out.append("  PROPERTIES UNITY_GROUP %s)" % name)
open(OUT, "w").write("\n".join(out) + "\n")
