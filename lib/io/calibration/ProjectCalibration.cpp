#include "io/calibration/ProjectCalibration.h"

#include "core/misc/log.h"

bool readForgeProjectCalibration(const std::string& path, CalibrationMap& calibration,
                                 CalibrationColorTables& colorTables, bool& floorNotSet, bool& unscaled) {
    logWarning("Loading calibration from Orvanti Forge 1 project files is not supported in this build");
    return false;
}
