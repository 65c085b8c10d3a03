#pragma once
// Calibrations exported as a set of CSV files around "camera_extrinsic.csv":
// extrinsics, intrinsics, distortion and the sensor size, matched by camera name.
#include <string>

#include "io/calibration/CalibrationMap.h"

// Camera ids of CSV cameras: this tag in the top 32 bits, the name's hash below.
constexpr uint64_t CSV_CAMERA_ID_TAG = 0xCA909016ull;
uint64_t csvCameraId(const std::string& name);

// path: the extrinsic file. False (with a warning) when it or the intrinsic file
// cannot be read; the distortion and sensor-size files are optional.
bool readCsvCalibration(const std::string& path, CalibrationMap& calibration);
