#pragma once
// The giant calibration text format ("Bio Camera Calibration File"): each camera
// as an 11-parameter DLT with a radial distortion and an image region.
#include <string>

#include "io/calibration/CalibrationMap.h"

// Empties the map, then stores each camera as record 0 under the number in its
// NAME (from the first digit on), or under its position in the file when the
// NAME has no digit. True when both header lines match, even without cameras;
// a file that cannot be opened raises the text stream's error.
bool readGiantCalibration(const std::string& path, CalibrationMap& calibration);
