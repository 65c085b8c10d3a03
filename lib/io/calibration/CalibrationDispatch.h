#pragma once
// Reads a calibration file of any supported kind, choosing the reader by the text
// after the last full stop of the path (case-sensitive).
#include <string>
#include <vector>

#include "io/calibration/CalibrationDispatchTargets.h"
#include "io/calibration/CalibrationMap.h"

// Every record of every camera into `calibration`. Importer failures are logged
// by the importers; errors raised by a reader pass through. skippedLines (when
// given) counts the lines of the system's own format that could not be parsed.
void readCalibration(const std::string& path, CalibrationMap& calibration, CalibrationColorTables& colorTables,
                     const std::vector<int>& imageWidths, const std::vector<int>& imageHeights, bool& floorNotSet,
                     bool& unscaled, int* skippedLines = nullptr);

// One record per camera (the lowest record number of each entry); a file that
// no importer takes, or that yields no camera, is read as the system's own file.
void readCalibrationFile(const std::string& path, CameraMap& cameras, CalibrationColorTables& colorTables,
                         bool& floorNotSet, bool& unscaled);
