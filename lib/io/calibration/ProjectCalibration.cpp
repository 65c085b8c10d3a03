/*
 * Hands a project path to an installed decoder and parses the calibration text it returns. The
 * decoder is process-wide state behind a mutex and has to be installed before the first read.
 */
#include "io/calibration/ProjectCalibration.h"

#include "core/misc/log.h"
#include "core/stream/VellimIStream.h"
#include "io/calibration/CalibrationFile.h"

#include <mutex>

namespace {
std::mutex& decoderLock() {
    static std::mutex m;
    return m;
}
// Created on first use, so it exists even when a decoder is installed during static
// initialisation.
ForgeProjectCameraDecoder& decoder() {
    static ForgeProjectCameraDecoder d;
    return d;
}
} // namespace

void setForgeProjectCameraDecoder(ForgeProjectCameraDecoder d) {
    std::lock_guard<std::mutex> lock(decoderLock());
    decoder() = std::move(d);
}

bool readForgeProjectCalibration(const std::string& path, CalibrationMap& calibration,
                                 CalibrationColorTables& colorTables, bool& floorNotSet, bool& unscaled) {
    ForgeProjectCameraDecoder d;
    {
        // Copying under the lock lets the decoder run without it, so a slow decode does not block
        // the setter.
        std::lock_guard<std::mutex> lock(decoderLock());
        d = decoder();
    }
    std::string text;
    if (!d) {
        logWarning("Loading calibration from Orvanti Forge 1 project files is not supported in this build");
        return false;
    }
    if (!d(path, text)) {
        logWarning("%s: the project holds no readable camera calibration", path.c_str());
        return false;
    }
    VellimIStringStream in(text);
    readCameraCalibration(in, calibration, colorTables, floorNotSet, unscaled);
    return true;
}
