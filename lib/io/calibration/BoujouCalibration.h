#pragma once
// The text camera export of the boujou camera tracker ("# boujou export: text").
#include <string>

#include "io/calibration/CalibrationMap.h"

// Adds one record per camera line under the next free entry index. False when the
// file cannot be opened or its first line is not the export header.
bool readBoujouCalibration(const std::string& path, CalibrationMap& calibration);
