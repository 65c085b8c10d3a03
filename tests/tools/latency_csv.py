#!/usr/bin/python3
# Reads a latency table with Python's csv module and prints one line per row:
# the number of fields, the message field and the first device's first slot (the
# header row prints its field count only), separated by tabs.
import csv
import sys

with open(sys.argv[1], newline='', encoding='utf-8') as f:
    for i, row in enumerate(csv.reader(f)):
        if i == 0:
            print(len(row))
            continue
        message = row[8] if len(row) > 8 else ''
        device = row[37] if len(row) > 37 else ''
        print('%d\t%s\t%s' % (len(row), message.replace('\t', ' '), device))
