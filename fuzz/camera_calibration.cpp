// libFuzzer target: the system's own calibration file ("camera.calib"), read
// both as a record list and as one record per camera.
// seeds-from: calib
#include "FuzzSupport.h"
#include "core/stream/VellimIStream.h"
#include "io/calibration/CalibrationFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::refusalsAreFine([&] {
        CalibrationMap records;
        std::vector<ColorCorrectionTables> colors;
        bool floorNotSet = false, unscaled = false;
        VellimIStringStream in(reinterpret_cast<const char*>(data), int64_t(size));
        readCameraCalibration(in, records, colors, floorNotSet, unscaled);
    });
    fuzzsupport::refusalsAreFine([&] {
        std::map<uint64_t, Camera> cameras;
        std::vector<ColorCorrectionTables> colors;
        bool floorNotSet = false, unscaled = false;
        VellimIStringStream in(reinterpret_cast<const char*>(data), int64_t(size));
        readCameraCalibrationSingle(in, cameras, colors, floorNotSet, unscaled);
    });
    return 0;
}
