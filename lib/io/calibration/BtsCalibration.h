#pragma once
// BTS motion-capture XML calibrations ("ArrayOfEVOCalibrationParams").
#include <string>

#include "io/calibration/CalibrationMap.h"

// Empties the map and stores each complete camera as record 0 under its position
// in the file (a camera missing one of its elements is skipped and leaves its
// index unused). False when the file cannot be read or parsed, or lacks the root element.
bool readBtsCalibration(const std::string& path, CalibrationMap& calibration);
