#!/usr/bin/env python3
"""Reads a chart presets file ("charts.settings") written in the nested
key/value chart text format and prints what it holds, one "path=value" line
per field, for the tests to compare with the chart model.

The format: a block is a run of entries KEY SEP VALUE END; SEP and END are
fixed per nesting level; a nested block is the VALUE of its key.
"""
import sys

LEVELS = {
    'defaults': (' default\n', ' DefaultChart\n\n'),
    'chart': ('->', ' chart\n'),
    'cp': ('=', ' chartparams\n'),
    'cqp': ('=', ' chartqparams\n'),
    'crp': ('=', ' chartreferenceparams\n'),
    'curve': (':', ' curve;'),
    'source': (' (', ') curve id;'),
    'curve3D': (':', ' curve3D;'),
    'filter': ('-:-', ' curve filter;'),
}


def split(text, level):
    sep, end = LEVELS[level]
    out = {}
    pos = 0
    while True:
        s = text.find(sep, pos)
        if s < 0:
            break
        start = s + len(sep)
        if start >= len(text):
            break
        e = text.find(end, start)
        value = text[start:] if e < 0 else text[start:e]
        out.setdefault(text[pos:s], value)
        if e < 0:
            break
        pos = e + len(end)
    return out


def color(text):
    if len(text) < 6:
        return (0, 0, 0)
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def emit(path, key, value):
    print('%s.%s=%s' % (path, key, value))


def chart(path, text):
    c = split(text, 'chart')
    for key in ('version', 'dci', 'title', 'type'):
        emit(path, key, c.get(key, ''))
    for block in ('cp', 'cqp', 'crp'):
        for key, value in split(c.get(block, ''), block).items():
            if block == 'cqp' and ('Color' in key or 'color' in key):
                value = '%d,%d,%d' % color(value)
            emit(path + '.' + block, key, value)
    emit(path, 'curvesCount', c.get('curvesCount', ''))
    i = 0
    while 'curve%d' % i in c:
        cv = split(c['curve%d' % i], 'curve')
        p = '%s.curve[%d]' % (path, i)
        for key, value in split(cv['curveId'], 'source').items():
            emit(p, key, value)
        for key in ('name', 'frameRate', 'scale', 'offset', 'id3D'):
            emit(p, key, cv.get(key, ''))
        emit(p, 'color', '%d,%d,%d' % color(cv.get('color', '')))
        i += 1
    j = 0
    while 'curve3D%d' % j in c:
        cv = split(c['curve3D%d' % j], 'curve3D')
        p = '%s.curve3D[%d]' % (path, j)
        for key in ('Curve3DType', 'id', 'axis'):
            emit(p, key, cv.get(key, ''))
        emit(p, 'color', '%d,%d,%d' % color(cv.get('color', '')))
        j += 1
    k = 0
    while 'curve post filter%d' % k in c:
        f = split(c['curve post filter%d' % k], 'filter')
        p = '%s.filter[%d]' % (path, k)
        emit(p, 'filterType', f['filterType'])
        n = int(f.get('params float size', '0'))
        emit(p, 'params', ','.join(f['params float %d' % i] for i in range(n)))
        n = int(f.get('params 3Db size', '0'))
        emit(p, 'points3Db', ';'.join(','.join(f['params 3Db %d%s' % (i, a)] for a in 'xyz') for i in range(n)))
        k += 1


def main(path):
    text = open(path, newline='').read()
    top = split(text, 'defaults')
    emit('defaults', 'version', top.get('version', ''))
    emit('defaults', 'index', top.get('DefaultCharts Index', ''))
    count = int(top.get('DefaultCharts Count', '0'))
    emit('defaults', 'count', count)
    for i in range(count):
        if 'DefaultChart_%d' % i in top:
            chart('preset[%d]' % i, top['DefaultChart_%d' % i])


if __name__ == '__main__':
    main(sys.argv[1])
