#pragma once
// OptiTrack camera calibrations: the binary calibration file (".cal") and the
// XML calibration profile (".mcal", UTF-16LE).
#include <cstdint>
#include <string>

#include "io/calibration/CalibrationMap.h"

// Entry index of an OptiTrack camera: a fixed high word and the serial number.
uint64_t optiTrackCameraUid(int64_t serialNumber);

// The camera model name of an OptiTrack model code ("OptiTrack" for unknown codes).
std::string optiTrackModelName(int modelCode);

// Adds every camera record of the binary file to the map (which is not emptied)
// under its uid. False when the file cannot be opened or has no valid signature.
bool readOptiTrackCal(const std::string& path, CalibrationMap& calibration);

// Empties the map, then stores every complete camera of the profile under its uid
// (or its position among the stored cameras when the serial carries no number).
bool readOptiTrackMcal(const std::string& path, CalibrationMap& calibration);
