#pragma once
// The result of every calibration reader and importer: per entry index (cameras
// first, then force plates), the records by the frame from which each applies.
#include <cstdint>
#include <map>

#include "core/camera/Camera.h"

using CalibrationMap = std::map<uint64_t, std::map<int32_t, Camera>>;
