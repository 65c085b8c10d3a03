#!/usr/bin/python3
"""Reads an exported measurements file with Python's csv module.

usage: annotation_csv_read.py FILE.csv

Prints the rows as a JSON list of lists of strings (the file is UTF-8).
"""
import csv
import json
import sys


def main():
    with open(sys.argv[1], newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    print(json.dumps(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
