#!/usr/bin/python3
"""Independent reference for Vicon .xcp imports: for every Camera with a DEVICEID
and a key frame, prints the DEVICEID, the focal length and principal point in
pixels, and the camera-to-world matrix in a y-up world (the file's z-up world
turned by -90 degrees about x; the quaternion x y z w through scipy) row by row."""
import sys
import xml.etree.ElementTree as ET

import numpy as np
from scipy.spatial.transform import Rotation

root = ET.parse(sys.argv[1]).getroot()
rx = Rotation.from_euler("x", -90, degrees=True).as_matrix()
for cam in root.iter("Camera"):
    if "DEVICEID" not in cam.attrib:
        continue
    for kf in cam.iter("KeyFrame"):
        q = [float(v) for v in kf.attrib["ORIENTATION"].split()]
        p = np.array([float(v) for v in kf.attrib["POSITION"].split()])
        b = Rotation.from_quat(q).as_matrix()
        rot = rx @ b.T
        pos = rx @ p
        pp = [float(v) for v in kf.attrib["PRINCIPAL_POINT"].split()]
        vals = [float(kf.attrib["FOCAL_LENGTH"]), pp[0], pp[1]] + list(rot.flatten()) + list(pos)
        print(cam.attrib["DEVICEID"], " ".join("%.12g" % v for v in vals))
