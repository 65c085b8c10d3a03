// The per-camera background models of a shot: the distorted models as read
// from the shot directory, the undistorted ones made from them on demand, and
// the occluder masks set per camera.
#include "common/shot/Shot.h"

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "io/video/VideoLoader.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

// Each background list is indexed by camera slot, and both getters turn one into a map keyed by
// camera number under backgroundLock. setOccluder replaces a slot of the distorted list and marks
// the undistorted list stale; the next getBackgroundModelsUndistorted call then rebuilds that list
// before filling its map. The maps receive shared pointers, not copies of the models.
void Shot::getBackgroundModelsDistorted(std::map<unsigned, std::shared_ptr<BackgroundModelBuffer>>& models) {
    VellimMutexLocker lock(backgroundLock);
    // The loop below indexes cameras with the same i, so the list must not be longer. With 3 slots
    // and 2 cameras the third slot is dropped; an empty list stays empty.
    if (!backgroundModelsDistorted.empty() && backgroundModelsDistorted.size() != cameras.size())
        backgroundModelsDistorted.resize(cameras.size());
    for (size_t i = 0; i < backgroundModelsDistorted.size(); ++i) {
        const auto& m = backgroundModelsDistorted[i];
        if (!m) continue;
        const int32_t camera = cameras[i]->getCurrentVideoFrame().camera;
        if (m->getCameraNumber() != camera) {
            logWarning("getBackgroundModelsDistorted: %u vs %u", unsigned(m->getCameraNumber()), unsigned(camera));
            VELLIM_CHECK(backgroundModelsDistorted[i] == nullptr ||
                         backgroundModelsDistorted[i]->getCameraNumber() ==
                             cameras[i]->getCurrentVideoFrame().camera);
        }
    }
    // Whatever the caller had in the map is discarded. If two slots carried the same camera
    // number, the later slot would win.
    models.clear();
    for (const auto& m : backgroundModelsDistorted)
        if (m) models[unsigned(m->getCameraNumber())] = m;
}

void Shot::getBackgroundModelsUndistorted(std::map<unsigned, std::shared_ptr<BackgroundModelBuffer>>& models) {
    VellimMutexLocker lock(backgroundLock);
    if (undistortedStale) {
        undistortedStale = false;
        // backgroundLock is already held here, so the rebuild is told not to take it.
        rebuildUndistortedBackgrounds(false);
    }
    for (size_t i = 0; i < backgroundModelsUndistorted.size() && i < cameras.size(); ++i) {
        const auto& m = backgroundModelsUndistorted[i];
        if (!m) continue;
        const int32_t camera = cameras[i]->getCurrentVideoFrame().camera;
        if (m->getCameraNumber() != camera) {
            logWarning("getBackgroundModelsUndistorted: %u vs %u", unsigned(m->getCameraNumber()), unsigned(camera));
            VELLIM_CHECK(backgroundModelsUndistorted[i] == nullptr ||
                         backgroundModelsUndistorted[i]->getCameraNumber() ==
                             cameras[i]->getCurrentVideoFrame().camera);
        }
    }
    models.clear();
    for (const auto& m : backgroundModelsUndistorted)
        if (m) models[unsigned(m->getCameraNumber())] = m;
}

// An empty mask removes the occluder of an existing model, but on a slot without a model it
// changes no model and marks nothing for saving.
void Shot::setOccluder(unsigned i, const cv::Mat& occluder) {
    VellimMutexLocker lock(backgroundLock);
    if (backgroundModelsDistorted.size() < size_t(i) + 1) backgroundModelsDistorted.resize(size_t(i) + 1);
    std::shared_ptr<BackgroundModelBuffer> old = backgroundModelsDistorted[i];
    const bool hasElements = !occluder.empty() && occluder.total() > 0;
    cv::Mat background, noise;
    if (!old) {
        if (!hasElements) return;
        // With no recorded background, a black one of the mask's own size stands in, so the resize
        // below is not needed. The noise image made from it has four channels, with alpha 255.
        background = cv::Mat(occluder.rows, occluder.cols, CV_8UC3, cv::Scalar(0, 0, 0));
        cv::cvtColor(background, noise, cv::COLOR_RGB2RGBA);
    } else {
        background = old->getBackgroundImage();
        noise = old->getNoiseImage();
    }
    // Models already handed out stay as they were: the slot gets a new model
    // that shares the images and carries the new mask.
    auto model = std::make_shared<BackgroundModelBuffer>(old ? old->getCameraNumber() : int32_t(i), 0, background, noise);
    cv::Mat mask = occluder;
    if (hasElements && mask.size() != background.size()) {
        logWarning("occluder size: %d x %d and background size: %d x %d", mask.cols, mask.rows, background.cols,
                   background.rows);
        cv::Mat resized;
        // The mask must cover the background pixel for pixel: a 640 x 480 mask on a 1280 x 720
        // background is stretched to 1280 x 720. The result goes to a separate Mat, leaving the
        // caller's image untouched.
        cv::resize(mask, resized, background.size(), 0, 0, cv::INTER_AREA);
        mask = resized;
    }
    model->setOccluder(hasElements ? mask : cv::Mat());
    backgroundModelsDistorted[i] = model;
    undistortedStale = true;
    needsSaving = true;
}

// Pass false when the caller already holds backgroundLock. The stale flag is left to the caller.
void Shot::rebuildUndistortedBackgrounds(bool takeLock) {
    std::unique_ptr<VellimMutexLocker> lock;
    if (takeLock) lock.reset(new VellimMutexLocker(backgroundLock));
    std::vector<std::shared_ptr<BackgroundModelBuffer>> rebuilt(backgroundModelsDistorted.size());
    for (size_t i = 0; i < backgroundModelsDistorted.size(); ++i) {
        const auto& m = backgroundModelsDistorted[i];
        // A skipped slot stays null in the new list, so the remaining models keep the index of
        // their camera.
        if (!m || i >= cameras.size() || !cameras[i]) continue;
        CameraBase* camera = cameras[i];
        const cv::Mat background = camera->undistortMat(-1, m->getBackgroundImage(), true);
        const cv::Mat noise = camera->undistortMat(-1, m->getNoiseImage(), true);
        auto model = std::make_shared<BackgroundModelBuffer>(m->getCameraNumber(), 0, background, noise);
        // The mask goes through the same undistortion as the background, so the two still line up.
        if (m->getOccluder().total() > 0) model->shareOccluder(camera->undistortMat(-1, m->getOccluder(), true));
        rebuilt[i] = model;
    }
    // Replaced only once complete: if an undistortion throws, the previous list is still in place.
    backgroundModelsUndistorted = std::move(rebuilt);
}
