#pragma once
// Vicon XML camera calibrations (".xcp"): each camera's sensor and per-frame key
// frames of intrinsics, distortion and pose.
#include <string>

#include "io/calibration/CalibrationMap.h"

// Empties the map, then stores every key frame as the record of its FRAME under
// the camera's DEVICEID (so that the key equals the camera number in the names of
// the shot's split videos); a DEVICEID of 0 is replaced by the camera's position
// among the cameras carrying one. False when the file cannot be read or has no
// "Cameras" element.
bool readViconXcpCalibration(const std::string& path, CalibrationMap& calibration);
