#pragma once
// Camera calibrations in TOML with one section per camera (name, size, matrix,
// distortions, rotation vector, translation), as multi-camera calibration tools write them.
#include <string>

#include "io/calibration/CalibrationMap.h"

// Empties the map and stores every completed camera as record 0 under its
// position in the file. The world and its units are the file's own. False only
// when the file cannot be opened.
bool readTomlCalibration(const std::string& path, CalibrationMap& calibration);
