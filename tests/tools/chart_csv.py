#!/usr/bin/python3
"""Reads the chart CSV files with Python's csv module, written from the format
description alone, and prints what they hold for the chart tests.

  table FILE        a per-frame table: prints the header cells joined by '|',
                    then the row count, then every row's cells joined by '|'
  options FILE      a chart table with statistics: prints one line per entry
                    "key|value" of the outer form (cells: "key-", value, "-"),
                    and for each curve entry the kinds it holds, the number of
                    rows per kind and the rows' numbers:
                    "curve I|KIND|ROWS|avg,dev,min,max;avg,dev,min,max;..."
"""
import csv
import io
import sys


def table(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    print("|".join(rows[0]))
    print(len(rows) - 1)
    for r in rows[1:]:
        print("|".join(r))


def outer_entries(text):
    """KEY "-," VALUE ",-\\n" entries; a value may span lines."""
    entries = []
    rest = text
    while rest:
        sep = rest.find("-,")
        if sep < 0:
            break
        key = rest[:sep]
        rest = rest[sep + 2:]
        end = rest.find(",-\n")
        if end < 0:
            value, rest = rest, ""
        else:
            value, rest = rest[:end], rest[end + 3:]
        entries.append((key, value))
    return entries


def curve_rows(value):
    """Inner entries KEY ":," VALUE ",;\\n"; the statistic rows as csv lines."""
    kinds = {}
    for line in value.split(",;\n"):
        if ":," not in line:
            continue
        key, cells = line.split(":,", 1)
        parts = key.split(" ")
        if len(parts) == 2 and parts[1].isdigit() and parts[0].isupper():
            numbers = [c for c in next(csv.reader(io.StringIO(cells))) if c != ""]
            kinds.setdefault(parts[0], []).append(numbers)
    return kinds


def options(path):
    with open(path, newline="") as f:
        text = f.read()
    for key, value in outer_entries(text):
        if key.startswith("curve") and key[5:].isdigit():
            for kind, rows in curve_rows(value).items():
                print("%s|%s|%d|%s" % (key, kind, len(rows), ";".join(",".join(r) for r in rows)))
        else:
            print("%s|%s" % (key, value))


if __name__ == "__main__":
    {"table": table, "options": options}[sys.argv[1]](sys.argv[2])
