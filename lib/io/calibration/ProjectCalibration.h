#pragma once
// Calibrations inside project files of the sibling product OrvantiForge (".proj").
#include <string>

#include "io/calibration/CalibrationDispatchTargets.h"
#include "io/calibration/CalibrationMap.h"

// Reading them needs a project decoder that this build does not have: logs that
// and answers false, leaving every output unchanged.
bool readForgeProjectCalibration(const std::string& path, CalibrationMap& calibration,
                                 CalibrationColorTables& colorTables, bool& floorNotSet, bool& unscaled);
