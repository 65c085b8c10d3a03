#!/usr/bin/env python3
"""Writes lib/unity_groups.cmake and ui/unity_groups.cmake: the library sources compiled
together in unity groups (the libraries' counterpart of tools/unity_groups.py).

Most of a library file's compile time is code generation of the inline and template code
(Qt, the standard library, our headers) that every translation unit emits again; a group
of about seven files of one folder compiles in roughly half the summed time of its members.
Only the files listed there are grouped; a new source file compiles on its own until this
script is run again.

Running it again keeps every group it wrote before (so a group that compiles keeps compiling
and merges stay small), takes out of a group only a member that now breaks one of the rules
below, and puts the files in no group into new groups of their own library, folder by folder.

A group's members follow each other in one translation unit, so
  - two files never share a group when a name one defines at namespace scope (anonymous
    namespace or static helpers, file-local types, constants, aliases, macros) is defined by
    the other or declared by a project header only the other includes;
  - a file whose macros, #undefs, using-directives or using-declarations at file scope outlive
    it comes last in its group (one such file per group), so no other member sees them;
  - a file that defines a macro before an #include comes first (one per group), so every header
    it configures is read as it would be alone; a file that must be both first and last stays
    alone;
  - files whose folder carries its own compile options (OWN_OPTIONS, see lib/CMakeLists.txt) are
    grouped only with each other, and the group file gets their options.
Files named in lib/unity_standalone.txt or ui/unity_standalone.txt (paths relative to that
folder) stay on their own and leave their group.

Usage: tools/unity_lib_groups.py [group size, default 8]
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = int(sys.argv[1]) if len(sys.argv) > 1 else 8
# A group's members together stay below this many lines, so that a group of the largest
# files does not need several times the memory of a typical one.
MAX_LINES = 4500
# A folder's last few files that would form a group this small join other such files of
# their library instead.
MIN_FOLDER_GROUP = 3

# (root, library, folders under root, folders or files left out); the folders of each
# library as lib/CMakeLists.txt and ui/CMakeLists.txt give them.
LIBRARIES = [
    ("lib", "platform", ["platform"], []),
    ("lib", "core", ["core"], []),
    ("lib", "io", ["io"], []),
    ("lib", "opt", ["opt"], []),
    ("ui", "shot", ["common/settings", "common/shot", "common/tracking", "common/chart"], []),
    ("ui", "ui_common", ["common/framework", "common/widgets", "common/viewport"], []),
    ("ui", "pulse", ["pulse"], ["pulse/plugins", "pulse/main.cpp"]),
]
# Folders whose sources get compile options of their own (lib/CMakeLists.txt).
OWN_OPTIONS = {"lib/core/graph"}

SEARCH = [os.path.join(ROOT, d) for d in ("lib", "lib/include", "ui", "ui/pulse")]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
DEFINE = re.compile(r"^\s*#\s*define\s+(\w+)(.*)")
UNDEF = re.compile(r"^\s*#\s*undef\s+(\w+)")
PRAGMA = re.compile(r"^\s*#\s*pragma\s+(.*)")
TOKEN = re.compile(r"[A-Za-z_]\w*|::|\S")
MACRO_LIKE = re.compile(r"^(?:Q_[A-Z0-9_]+|[A-Z][A-Z0-9_]{2,})$")
KEYWORDS = {"const", "constexpr", "static", "inline", "extern", "thread_local", "volatile", "mutable",
            "unsigned", "signed", "int", "long", "short", "char", "bool", "float", "double", "void", "auto",
            "struct", "class", "union", "enum", "typename", "template", "operator", "noexcept", "override",
            "final", "decltype", "sizeof", "alignas", "return", "new", "delete", "this", "true", "false",
            "nullptr"}


def strip_code(text):
    """The text without comments and literals (each string becomes "s", each char 'c');
    newlines are kept so preprocessor lines stay lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            out.append("\n" * text.count("\n", i, n if j < 0 else j))
            i = n if j < 0 else j + 2
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            k = text.find("(", i + 2)
            delim = text[i + 2:k]
            j = text.find(")" + delim + '"', k)
            out.append('"s"' + "\n" * text.count("\n", i, n if j < 0 else j))
            i = n if j < 0 else j + len(delim) + 2
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append('"s"' if c == '"' else "'c'")
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def resolve(name, here):
    for d in [here] + SEARCH:
        p = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(p):
            return p
    return None


def declared_name(stmt, brace):
    """The name a namespace-scope statement declares, or None (forward declarations,
    qualified definitions of members and of other namespaces' functions, templates'
    instantiations, extern declarations)."""
    if not stmt:
        return None
    if stmt[0] == "template":
        depth = 0
        for k, t in enumerate(stmt):
            depth += (t == "<") - (t == ">")
            if depth == 0 and k > 0:
                stmt = stmt[k + 1:]
                break
        else:
            return None
    if not stmt or stmt[0] in ("extern", "friend", "static_assert"):
        return None
    paren = stmt.index("(") if "(" in stmt else len(stmt)
    equal = stmt.index("=") if "=" in stmt else len(stmt)
    for k, t in enumerate(stmt[:min(paren, equal)]):
        if t in ("class", "struct", "union", "enum"):
            rest = [x for x in stmt[k + 1:] if x not in ("class", "struct", "final", "alignas")]
            if rest and re.match(r"\w", rest[0]) and (len(rest) == 1 or rest[1] in ("{", ":")):
                # "class X;" declares no new entity
                return rest[0] if len(rest) > 1 or brace else None
            break
    end = min(paren, equal)
    if end == len(stmt):
        # "int a[3]" / "Foo x{...}" / "int counter": the last name before a bracket or brace
        for stop in ("[", "{"):
            if stop in stmt:
                end = min(end, stmt.index(stop))
    k = end - 1
    if k < 0 or not re.match(r"[A-Za-z_]", stmt[k]) or stmt[k] in KEYWORDS:
        return None
    if k > 0 and stmt[k - 1] in ("::", "~", "operator"):
        return None
    if "operator" in stmt[:end]:
        return None
    return stmt[k]


def scan(path):
    """What one file declares at namespace scope and what it leaves behind:
    {names: {name: text}, headers: [...], last: reason or None, first: reason or None}."""
    if path in scan.cache:
        return scan.cache[path]
    raw = open(path, encoding="utf-8", errors="replace").read()
    # The stripped text keeps every line where it was; include paths are read from the raw one.
    raw_lines = raw.split("\n")
    text = strip_code(raw)
    names, headers = {}, []
    defined, undefs, first, last = {}, [], None, None
    code = []
    pushes = 0
    for number, line in enumerate(text.split("\n")):
        s = line.strip()
        if s.startswith("#"):
            if re.match(r"#\s*include\s+\"[^\"]*\.moc\"", s):
                # AUTOMOC must see the file itself.
                first = last = "includes its moc output"
                continue
            if re.match(r"#\s*include", s):
                m = INCLUDE.match(raw_lines[number]) if number < len(raw_lines) else None
                h = resolve(m.group(1), os.path.dirname(path)) if m else None
                if h:
                    headers.append(h)
                if defined and not first:
                    first = "defines %s before an #include" % next(iter(defined))
                continue
            m = DEFINE.match(s)
            if m and not (m.group(1).endswith("_H") or m.group(1).endswith("_H_")):
                defined[m.group(1)] = s
                names["#" + m.group(1)] = s
                continue
            m = UNDEF.match(s)
            if m:
                if m.group(1) in defined:
                    del defined[m.group(1)]
                else:
                    undefs.append(m.group(1))
                continue
            m = PRAGMA.match(s)
            if m and "diagnostic push" in m.group(1):
                pushes += 1
            elif m and "diagnostic pop" in m.group(1):
                pushes -= 1
            elif m and m.group(1).strip() != "once" and "diagnostic" not in m.group(1):
                last = last or "#pragma %s" % m.group(1).strip()
            continue
        code.append(line)
    tokens = TOKEN.findall("\n".join(code))
    stack = []  # "ns" or "body"
    stmt = []

    def record(st, brace):
        nonlocal last
        if not st:
            return
        if st[0] == "using":
            if len(st) > 1 and st[1] == "namespace":
                last = last or "using namespace %s" % "".join(st[2:])
            elif "=" in st:
                names[st[1]] = " ".join(st)
            else:
                last = last or "using %s" % "".join(st[1:])
            return
        if st[0] == "namespace" and "=" in st:
            names[st[1]] = " ".join(st)
            return
        if st[0] == "typedef":
            words = [t for t in st if re.match(r"\w", t)]
            if words:
                names[words[-1]] = " ".join(st)
            return
        # A macro invocation without its semicolon runs into the next declaration.
        while st and MACRO_LIKE.match(st[0]) and len(st) > 1 and st[1] == "(":
            depth, k = 0, 1
            while k < len(st):
                depth += (st[k] == "(") - (st[k] == ")")
                if depth == 0:
                    break
                k += 1
            # The same invocation twice (Q_DECLARE_METATYPE(X)) is a redefinition.
            names[" ".join(st[:k + 1])] = None
            st = st[k + 1:]
            if st and st[0] == ";":
                st = st[1:]
        name = declared_name(st, brace)
        if name:
            names[name] = None

    for t in tokens:
        at_ns = all(x == "ns" for x in stack)
        if t == "{":
            if at_ns:
                if stmt in (["namespace"], ["inline", "namespace"]) or (stmt and stmt[0] == "namespace") or \
                        stmt == ["extern", '"s"']:
                    stack.append("ns")
                else:
                    record(stmt, True)
                    stack.append("body")
                stmt = []
            else:
                stack.append("body")
        elif t == "}":
            if stack:
                stack.pop()
            if all(x == "ns" for x in stack):
                stmt = []
        elif t == ";":
            if at_ns:
                record(stmt, False)
                stmt = []
        elif at_ns:
            stmt.append(t)
    if defined:
        last = last or "defines %s" % ", ".join(sorted(defined))
    if undefs:
        last = last or "#undef %s" % ", ".join(undefs)
    if pushes > 0:
        last = last or "#pragma GCC diagnostic push without pop"
    lines = text.count("\n") + 1
    scan.cache[path] = {"names": names, "headers": headers, "first": first, "last": last, "lines": lines}
    return scan.cache[path]


scan.cache = {}


def header_names(path):
    """Names the project headers a file includes (transitively) declare at namespace scope."""
    names = set()
    todo, seen = list(scan(path)["headers"]), set()
    while todo:
        h = todo.pop()
        if h in seen:
            continue
        seen.add(h)
        info = scan(h)
        names.update(info["names"])
        todo += info["headers"]
    return names


class Member:
    def __init__(self, root, rel):
        self.rel = rel
        self.path = os.path.join(ROOT, root, rel)
        info = scan(self.path)
        self.local = info["names"]
        self.headers = header_names(self.path)
        self.first, self.last, self.lines = info["first"], info["last"], info["lines"]
        folder = os.path.dirname(os.path.join(root, rel))
        self.options = folder if folder in OWN_OPTIONS else ""


def clash(a, b):
    """The name that keeps two files apart, or None."""
    for x, y in ((a, b), (b, a)):
        for name, text in x.local.items():
            if name in y.local and (text is None or y.local[name] != text):
                return name
            if name in y.headers and name not in x.headers:
                return name
    return None


def fits(group, m, size=None):
    """Whether m may join the group; without a size, only the rules that keep the
    translation unit correct are checked (a kept group does not break up as files grow)."""
    if size is not None and (len(group) >= size or sum(g.lines for g in group) + m.lines > MAX_LINES):
        return False
    if any(g.options != m.options for g in group):
        return False
    if m.first and any(g.first for g in group):
        return False
    if m.last and any(g.last for g in group):
        return False
    return not any(clash(g, m) for g in group)


def ordered(group):
    """The members in include order: the one that must come first, the rest by path, the
    one whose file-scope declarations outlive it last."""
    return sorted(group, key=lambda g: (0 if g.first else 2 if g.last else 1, g.rel))


def pack(members, size):
    groups = []
    for m in members:
        for g in groups:
            if fits(g, m, size):
                g.append(m)
                break
        else:
            groups.append([m])
    return groups


def main():
    for root in ("lib", "ui"):
        out_path = os.path.join(ROOT, root, "unity_groups.cmake")
        standalone = set()
        sp = os.path.join(ROOT, root, "unity_standalone.txt")
        if os.path.exists(sp):
            for line in open(sp):
                line = line.split("#", 1)[0].strip()
                if line:
                    standalone.add(line)
        old = []
        if os.path.exists(out_path):
            text = open(out_path).read()
            for m in re.finditer(r"set_source_files_properties\(\s*(.*?)\s*PROPERTIES UNITY_GROUP (\w+)\)", text,
                                 re.S):
                files = [f.replace("${CMAKE_CURRENT_LIST_DIR}/", "") for f in m.group(1).split()]
                old.append((m.group(2), files))
        out = ["# Written by tools/unity_lib_groups.py: library sources compiled together (see that script).",
               "# Paths are relative to this folder; members are included in the order given."]
        for rroot, lib, folders, excluded in LIBRARIES:
            if rroot != root:
                continue
            sources = []
            for folder in folders:
                for dirpath, dirs, files in os.walk(os.path.join(ROOT, root, folder)):
                    dirs.sort()
                    for f in sorted(files):
                        rel = os.path.relpath(os.path.join(dirpath, f), os.path.join(ROOT, root))
                        if not f.endswith(".cpp") or rel in standalone:
                            continue
                        if any(rel == e or rel.startswith(e + "/") for e in excluded):
                            continue
                        sources.append(rel)
            members = {rel: Member(root, rel) for rel in sources}
            # Keep the old groups, minus members that are gone, stand alone now or no longer fit.
            kept, grouped = [], set()
            prefix = lib + "_"
            for name, files in old:
                if not name.startswith(prefix) or not name[len(prefix):].isdigit():
                    continue
                group = []
                for f in files:
                    if f in members and fits(group, members[f]):
                        group.append(members[f])
                if len(group) >= 2:
                    kept.append((name, ordered(group)))
                    grouped.update(g.rel for g in group)
            fresh = [members[r] for r in sources if r not in grouped]
            # Folder by folder; a folder's small remainder joins the library's other small ones.
            by_folder = {}
            for m in fresh:
                by_folder.setdefault(os.path.dirname(m.rel), []).append(m)
            groups, rest = [], []
            for folder in sorted(by_folder):
                files = by_folder[folder]
                chunks = -(-len(files) // SIZE)
                for g in pack(files, -(-len(files) // chunks)):
                    (groups if len(g) >= MIN_FOLDER_GROUP else rest).append(g)
            for g in pack([m for g in rest for m in g], SIZE):
                groups.append(g)
            used = [int(n[len(prefix):]) for n, _ in kept]
            number = max(used) + 1 if used else 0
            for g in groups:
                if len(g) >= 2:
                    kept.append(("%s%d" % (prefix, number), ordered(g)))
                    number += 1
            for name, group in kept:
                out.append("set_source_files_properties(")
                out += ["  ${CMAKE_CURRENT_LIST_DIR}/%s" % g.rel for g in group]
                out.append("  PROPERTIES UNITY_GROUP %s)" % name)
        open(out_path, "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
