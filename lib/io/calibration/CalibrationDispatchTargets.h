#pragma once
// The readers of the system's own calibration file and the CSV, look-at and Maya
// importers, as the calibration dispatch calls them. They are built beside this
// dispatch; until they arrive, CalibrationDispatchTargets.cpp holds stand-ins that
// refuse with an error. Remove that file (and take these declarations from the
// readers' own headers) when the readers are merged.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "io/calibration/CalibrationMap.h"

class VellimIStream;

// Per entry index, the red, green and blue tables of 256 entries each, in that order.
using CalibrationColorTables = std::vector<std::array<uint8_t, 768>>;
// One record per entry index.
using CameraMap = std::map<uint64_t, Camera>;

void readCameraCalibration(VellimIStream& stream, CalibrationMap& records, CalibrationColorTables& colorTables,
                           bool& floorNotSet, bool& unscaled);
void readCameraCalibrationSingle(VellimIStream& stream, CameraMap& cameras, CalibrationColorTables& colorTables,
                                 bool& floorNotSet, bool& unscaled);
bool readCsvCalibration(const std::string& path, CalibrationMap& calibration);
bool readLookAtCalibration(const std::string& path, CalibrationMap& calibration, const std::vector<int>& imageWidths,
                           const std::vector<int>& imageHeights);
bool readMayaCalibration(const std::string& path, CalibrationMap& calibration);
