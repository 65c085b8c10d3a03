#include "postprocessing/RescalingThread.h"

#include <algorithm>

#include "core/misc/SettingsAccess.h"
#include "core/misc/log.h"
#include "opt/actorinit/ActorInitialization.h"

RescalingThread::RescalingThread(trackingParameters p, std::string path, shotid_t id, std::array<float, 4> area,
                                 float orientation, int poses, int unused)
    : TrackingTask(std::move(p), std::move(path), id), unusedSetting(unused), searchArea(area),
      searchOrientation(orientation), numScalingPoses(poses) {
    actorInitialization = std::make_shared<ActorInitialization>(
        float(settingReal("actorInitialization/snapScaleDistance", 300.0)),
        float(settingReal("actorInitialization/snapSimpleDistance", 300.0)));
}

RescalingThread::~RescalingThread() {
    scalingCancel = 1;
    requestStop();
    wait();
    unregister();
    actorInitialization.reset();
    snappedPose.reset();
    scaledSkeleton.reset();
}

int RescalingThread::candidateStep(int num, int den) { return std::max(1, (den == 0 ? 0 : num / den) / 5); }

void RescalingThread::keptAndSelected(int snapped, int poses, int& kept, int& selected) {
    kept = std::max(std::min(snapped, poses), snapped / 2);
    selected = std::min(kept, poses);
}

bool RescalingThread::tryToSnapAtFrame(int, std::shared_ptr<PoseBuffer>, std::shared_ptr<Skeleton>&,
                                       multiposeData_t&, const debugOutput_t&) {
    return false;
}

void RescalingThread::run() {
    try {
        work();
    } catch (const std::exception& e) {
        unregister();
        logWarning("Rescaling %s: %s", shotPath.c_str(), e.what());
        endFailed(e.what());
    } catch (...) {
        unregister();
        endFailed("Rescaling failed");
    }
}

void RescalingThread::work() {
    beginRun("Rescaling");
    endFailed("Rescaling is not available in this build");
}
