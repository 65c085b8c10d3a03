#pragma once
// The cameras of an FBX scene as calibration records.
#include <string>

#include "io/calibration/CalibrationMap.h"

// Camera i of the file under entry i, record 0 (entries are created with a
// default "Camera" record first). False, with the map unchanged, when the file
// cannot be opened as FBX.
bool readFbxCalibration(const std::string& path, CalibrationMap& result);
