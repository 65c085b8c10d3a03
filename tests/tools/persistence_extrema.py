#!/usr/bin/env python3
"""Significant minima and maxima of 1-D series by sublevel-set persistence,
with a union-find over the samples (numpy for the order).

Input: one case per line, "<fraction> <value> <value> ...".
Output: per case two lines, the minima indices and the maxima indices.
A local maximum joining two components kills the one born higher; the pair
(its birth, the maximum) has persistence value(max) - value(birth). Pairs
with persistence >= (max - min) * fraction are kept, together with the
global minimum; a series without pairs has no extrema.
"""
import sys

import numpy as np


def extrema(values, fraction):
    v = np.asarray(values, dtype=np.float64)
    n = len(v)
    parent = [-1] * n
    birth = {}

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    pairs = []
    for a in np.lexsort((np.arange(n), v)):
        a = int(a)
        parent[a] = a
        birth[a] = a
        roots = {find(j) for j in (a - 1, a + 1) if 0 <= j < n and parent[j] != -1}
        if len(roots) == 2:
            r1, r2 = sorted(roots, key=lambda r: (v[birth[r]], birth[r]))
            pairs.append((birth[r2], a, v[a] - v[birth[r2]]))
            parent[r2] = r1
            parent[a] = r1
        elif len(roots) == 1:
            parent[a] = roots.pop()
    if not pairs:
        return [], []
    t = (v.max() - v.min()) * fraction
    minima = [int(np.lexsort((np.arange(n), v))[0])]
    maxima = []
    for lo, hi, p in pairs:
        if p >= t:
            minima.append(lo)
            maxima.append(hi)
    return sorted(minima), sorted(maxima)


def main(src, dst):
    out = []
    for line in open(src).read().splitlines():
        fields = line.split()
        mins, maxs = extrema([float(x) for x in fields[1:]], float(fields[0]))
        out.append(' '.join(map(str, mins)))
        out.append(' '.join(map(str, maxs)))
    open(dst, 'w').write('\n'.join(out) + '\n')


if __name__ == '__main__':
    main(sys.argv[1], sys.argv[2])
