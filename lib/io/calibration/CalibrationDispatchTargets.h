#pragma once
// The readers the calibration dispatch calls: the system's own calibration file
// and the CSV, look-at and Maya importers.
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "io/calibration/CalibrationFile.h"
#include "io/calibration/CalibrationMap.h"
#include "io/calibration/CsvCalibration.h"
#include "io/calibration/LookAtCalibration.h"
#include "io/calibration/MayaCalibration.h"

// Per entry index, the red, green and blue tables of 256 entries each, in that order.
using CalibrationColorTables = std::vector<ColorCorrectionTables>;
// One record per entry index.
using CameraMap = std::map<uint64_t, Camera>;
