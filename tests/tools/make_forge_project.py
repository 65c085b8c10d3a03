#!/usr/bin/python3
"""Writes a TrackingProject file from plain character files, independently of
the program: every payload is Base64 of a 4-byte big-endian length followed by
the zlib stream of the bytes.

usage: make_forge_project.py OUT.proj BASE [TRACKNAME]
  BASE.skel, BASE.dofs, BASE.obj and BASE.skin are embedded in one track.
"""
import base64
import struct
import sys
import zlib


def payload(path):
    data = open(path, 'rb').read()
    return base64.b64encode(struct.pack('>I', len(data)) + zlib.compress(data)).decode('ascii')


out, base = sys.argv[1], sys.argv[2]
name = sys.argv[3] if len(sys.argv) > 3 else 'Carol'
with open(out, 'w') as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n')
    f.write('<TrackingProject trackingFramerate="25/1">\n')
    f.write('  <Tracks>\n')
    f.write('    <Track name="%s">\n' % name)
    for element, ext in (('Skeleton', 'skel'), ('SkeletonParameters', 'dofs'), ('Mesh', 'obj'), ('Skinning', 'skin')):
        f.write('      <%s>%s</%s>\n' % (element, payload(base + '.' + ext), element))
    f.write('      <SubTracks><SubTrack skeletonColor="#ff7f00"><Segments>\n')
    f.write('        <TrackSegment firstActiveFrame="2"><PoseBuffer/></TrackSegment>\n')
    f.write('      </Segments></SubTrack></SubTracks>\n')
    f.write('    </Track>\n')
    f.write('  </Tracks>\n')
    f.write('</TrackingProject>\n')
