#pragma once
// Maya camera files ("mayacalibration"): each camera as translation, rotation
// angles with a rotation order, focal length and film aperture and offset.
#include <string>

#include "io/calibration/CalibrationMap.h"

// True when the file was read to its end; malformed content raises VellimException.
bool readMayaCalibration(const std::string& path, CalibrationMap& calibration);
