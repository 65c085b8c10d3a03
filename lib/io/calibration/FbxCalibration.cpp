/*
 * Copies the cameras of an FBX scene into the map without emptying it first, so entries beyond the
 * scene's camera count and records at other frames stay.
 */
#include "io/calibration/FbxCalibration.h"

#include <memory>

#include "core/camera/Camera.h"
#include "io/fbx/FBXReader.h"
#include "platform/fbx/FbxScene.h"

bool readFbxCalibration(const std::string& path, CalibrationMap& result) {
    // The reader is dropped on return, which releases the FBX lock.
    std::shared_ptr<FBXReader> reader = loadFbxFile(path, true);
    if (!reader->scene()) return false;
    const int64_t count = reader->getNumCameras();
    for (int64_t i = 0; i < count; ++i) {
        std::map<int32_t, Camera>& records = result[static_cast<uint64_t>(i)];
        // This record remains when the reader returns no camera for the index, so the entry has a
        // frame 0 either way.
        if (records.find(0) == records.end()) records.emplace(0, Camera("Camera"));
        if (std::shared_ptr<Camera> camera = reader->getCamera(static_cast<int>(i))) records[0] = *camera;
    }
    return true;
}
