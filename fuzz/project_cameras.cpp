// libFuzzer target: the cameras of project files, read through the calibration
// dispatch (".proj") with the project decoders installed: into a calibration
// map for a shot's streams and into one record per camera.
// seeds-from: shot_project
#include <cstdint>

#include "FuzzSupport.h"
#include "common/shot/Shot.h"
#include "core/misc/log.h"
#include "io/calibration/CalibrationDispatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    logLevel = 0;
    static const bool decoders = (Shot::registerProjectDecoders(), true);
    (void)decoders;
    const std::string path = fuzzsupport::writeInput(data, size, ".proj");
    bool floorNotSet = false, unscaled = false;
    fuzzsupport::refusalsAreFine([&] {
        CalibrationMap calibration;
        CalibrationColorTables colorTables;
        readCalibration(path, calibration, colorTables, {640, 640}, {480, 480}, floorNotSet, unscaled);
    });
    fuzzsupport::refusalsAreFine([&] {
        CameraMap cameras;
        CalibrationColorTables colorTables;
        readCalibrationFile(path, cameras, colorTables, floorNotSet, unscaled);
    });
    return 0;
}
