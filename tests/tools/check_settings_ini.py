#!/usr/bin/env python3
"""Reads a settings INI file with Python's configparser (an independent INI
reader) and checks that it holds every key listed in KEYS_FILE (one "group/key"
or plain "key" per line; plain keys live in the section "General") and the
expected values given as key=value arguments.

usage: check_settings_ini.py INI KEYS_FILE [key=value ...]
"""
import configparser
import sys


def lookup(parser, key):
    section, _, name = key.rpartition("/")
    section = section or "General"
    if not parser.has_section(section) or not parser.has_option(section, name):
        return None
    return parser.get(section, name)


def main():
    ini, keys_file, expectations = sys.argv[1], sys.argv[2], sys.argv[3:]
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    with open(ini, encoding="utf-8") as f:
        parser.read_file(f)
    failures = []
    with open(keys_file, encoding="utf-8") as f:
        for key in (line.strip() for line in f):
            if key and lookup(parser, key) is None:
                failures.append("missing key %s" % key)
    for item in expectations:
        key, _, expected = item.partition("=")
        value = lookup(parser, key)
        if value != expected:
            failures.append("%s: expected %r, found %r" % (key, expected, value))
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
