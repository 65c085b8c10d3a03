#pragma once
// Keyword camera files ("gcalib"): each camera as eye point, target point, up
// vector and fields of view.
#include <cstdint>
#include <string>
#include <vector>

#include "io/calibration/CalibrationMap.h"

// widths / heights: image size per camera index (the shot's video streams in
// order). True when the file was read to its end; malformed content raises
// VellimException.
bool readLookAtCalibration(const std::string& path, CalibrationMap& calibration, const std::vector<int32_t>& widths,
                           const std::vector<int32_t>& heights);
