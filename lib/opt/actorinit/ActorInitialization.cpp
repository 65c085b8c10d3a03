/*
 * Stores a shot's cameras and background models and keeps the optimisation graph's camera input in
 * step with them. Each update runs under mLock and reaches the controller too, if one exists.
 */
#include "opt/actorinit/ActorInitialization.h"

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/misc/log.h"
#include "opt/actorinit/ActorInitializationController.h"
#include "opt/flooropt/FloorContactOptimizeeNode.h"
#include "opt/gaussopt/GaussOptCommon.h"
#include "opt/limitopt/LimitOpt.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"

ActorInitialization::ActorInitialization(float snapScaleDistance, float snapSimpleDistance)
    : mSegmentation(std::make_shared<Segmentation>()), mSnapScaleDistance(snapScaleDistance),
      mSnapSimpleDistance(snapSimpleDistance) {}

ActorInitialization::~ActorInitialization() = default;

void ActorInitialization::setCamerasAndBackgrounds(
    const std::unordered_map<uint32_t, Camera>& cameras,
    const std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>>& backgrounds) {
    VellimMutexLocker lock(mLock);
    mCameras = cameras;
    // An empty background map passes this test and clears the stored models. With 8 cameras and 6
    // backgrounds the old models stay, although the new cameras are already in place.
    if (!backgrounds.empty() && backgrounds.size() != cameras.size())
        logWarning("ActorInitialization: setting cameras and backgrounds don't match in size (%d != %d)",
                   int(cameras.size()), int(backgrounds.size()));
    else
        mBackgrounds = backgrounds;
    // The list follows the unordered map's iteration order, so ports must be matched by camera id,
    // not position.
    if (mController) {
        std::vector<std::pair<int32_t, Camera>> list;
        for (const auto& c : mCameras) list.emplace_back(int32_t(c.first), c.second);
        mController->setCameras(list);
    }
}
