#!/usr/bin/python3
# Prints the rows of a ";"-separated CSV file, as Python's csv module reads it,
# as one JSON list of lists.
import csv
import json
import sys

with open(sys.argv[1], newline='', encoding='utf-8') as f:
    print(json.dumps(list(csv.reader(f, delimiter=';'))))
