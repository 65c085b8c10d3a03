#pragma once
// Qualisys XML camera calibrations (usually named ".qca.txt").
#include <cstdint>
#include <string>

#include "io/calibration/CalibrationMap.h"

// Entry index of a Qualisys camera: a fixed high word and the serial number.
uint64_t qualisysCameraUid(int64_t serialNumber);

// Empties the map, then stores every complete camera under its uid (or under its
// position among the stored cameras when its serial is 0 or not a number). False
// when the file cannot be read, is not well-formed XML or lacks "calibration" or
// "cameras".
bool readQualisysCalibration(const std::string& path, CalibrationMap& calibration);
