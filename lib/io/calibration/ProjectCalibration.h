#pragma once
// Calibrations inside project files of the sibling product OrvantiForge (".proj").
#include <string>

#include "io/calibration/CalibrationDispatchTargets.h"
#include "io/calibration/CalibrationMap.h"

// Decoding a project's camera payload needs the project reader above this
// library; it installs a decoder that turns a project path into the text of its
// calibration file.
#include <functional>
using ForgeProjectCameraDecoder = std::function<bool(const std::string& projectPath, std::string& calibrationText)>;
void setForgeProjectCameraDecoder(ForgeProjectCameraDecoder decoder);

// Reads the calibration text carried by the project. Without a decoder, or when
// it fails: logs that and answers false, leaving every output unchanged.
bool readForgeProjectCalibration(const std::string& path, CalibrationMap& calibration,
                                 CalibrationColorTables& colorTables, bool& floorNotSet, bool& unscaled);
