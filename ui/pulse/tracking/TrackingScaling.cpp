// Rescaling and recolouring actors: the jobs queued at the graph's scaling
// node and the scaled skeleton that comes back.
#include <QCheckBox>
#include <QPushButton>

#include "common/framework/CWInterface.h"
#include "common/settings/UiSettings.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "tracking/CWPluginTracking.h"

namespace {

const char* const STOP_TEXT = "Stop";

// Asks the graph with both flag values, so a run of either kind counts. requestScaling relies on
// the answer to decide whether a queued job would be taken at all.
bool graphTracking() {
    RealTimeNodeGraph& g = RealTimeNodeGraph::instance();
    return g.isTracking(false) || g.isTracking(true);
}

// Colouring is on in both kinds of job; rescale decides whether the skeleton is scaled too, and
// which setting gives the pose count: numScalingPoses when true, numRecoloringPoses when false.
multiposeParameters scalingParameters(bool rescale, bool symmetric, bool updateColors) {
    multiposeParameters p;
    p.doScaling = rescale;
    p.doColoring = true;
    p.useSymmetricColoring = symmetric;
    p.useDynamicLighting = false;
    p.updateColors = updateColors;
    p.numPoses = UiSettings::instance().getInt(rescale ? "tracking/numScalingPoses" : "tracking/numRecoloringPoses");
    p.simThreshold = 0.8f;
    p.foregroundWeight = 2.0f;
    p.histogramSize[0] = p.histogramSize[1] = p.histogramSize[2] = 16;
    return p;
}

} // namespace

void CWPluginTracking::startForwardWhenIdle() {
    // A button that reads "Stop" counts as busy even when the graph reports no run, so the click
    // handler is not entered a second time.
    if (graphTracking() || ui.trackForward->text() == STOP_TEXT || ui.trackBackward->text() == STOP_TEXT) return;
    trackForwardClicked();
}

// Returns true only when the job was queued. A shot that is not live first gets a chance to start
// tracking, and the graph is then asked again. Callers put the actor into scaling mode beforehand
// or right after, so on a drop modeOnDrop takes it out again.
bool CWPluginTracking::requestScaling(scalingRequest_t request, Shot* shot, int modeOnDrop) {
    if (!shot) return false;
    if (!shot->isLiveShot()) startForwardWhenIdle();
    if (!graphTracking()) {
        // Nothing would ever take the job: the actor must not stay "Scaling".
        logWarning("cannot scale actor %x: nothing is being tracked", unsigned(request.actorId));
        if (shot->findActor(request.actorId) != shot->skeletons.end()) {
            // setStatus takes no shot, so it serves only when the job belongs to the current one;
            // for another shot the mode is applied to that shot directly.
            if (shot == currentShot().get())
                setStatus(request.actorId, modeOnDrop);
            else
                applyActorMode(shot, request.actorId, modeOnDrop);
            updateActorIcons();
        }
        return false;
    }
    std::shared_ptr<Skeleton> skeleton = shot->getSkeletonShared(request.actorId);
    RealTimeNodeGraph::instance().addActorScalingQuest(request.actorId, skeleton, request.pose, request.snappedPoseData,
                                                      request.parameters, request.instrument);
    return true;
}

void CWPluginTracking::rescaleSkeleton(int id) {
    try {
        std::shared_ptr<Shot> shot = currentShot();
        const std::vector<float>* p = shot ? shot->getCurrentPose(id) : nullptr;
        if (!p) return;
        scalingRequest_t r;
        r.actorId = id;
        r.pose = *p;
        r.parameters = scalingParameters(true, ui.symmetricColoring->isChecked(), true);
        // Read before setStatus overwrites it. If the request is dropped, an actor that was
        // tracking goes from scaling back to tracking.
        const int before = shot->getSkeletonMode(id);
        setStatus(id, ACTOR_MODE_SCALING);
        requestScaling(r, shot.get(), before);
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::rescaleSkeleton: %s", e.what());
    }
}

void CWPluginTracking::recolorSkeleton(int id, Shot::SkeletonMode status, bool updateColors) {
    try {
        // An actor that is not being tracked is only marked here. tryToSnap later picks the mark
        // up, and snappedSkeleton handles the recolouring once a pose has been found.
        if (status != ACTOR_MODE_TRACKING) {
            setStatus(id, ACTOR_MODE_SEARCHING_FOR_RECOLOR);
            return;
        }
        std::shared_ptr<Shot> shot = currentShot();
        const std::vector<float>* p = shot ? shot->getCurrentPose(id) : nullptr;
        if (!p) return;
        scalingRequest_t r;
        r.actorId = id;
        r.pose = *p;
        r.parameters = scalingParameters(false, ui.symmetricColoring->isChecked(), updateColors);
        const int before = shot->getSkeletonMode(id);
        setStatus(id, ACTOR_MODE_SCALING);
        requestScaling(r, shot.get(), before);
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::recolorSkeleton: %s", e.what());
    }
}

void CWPluginTracking::actorScalingSlot(ActorScalingResultBuffer_p asrb) {
    try {
        logNote("actorScalingSlot: %12.5f", double(getTime()) * 1e-6);
        if (!asrb || !asrb->skeleton) return;
        const int id = asrb->actorId;
        std::shared_ptr<Shot> shot = currentShot();
        if (!shot || shot->findActor(id) == shot->skeletons.end()) return;
        const int mode = shot->getSkeletonMode(id);
        // The mode can change while the job runs. A result for an actor that is by now preloaded
        // or inactive is dropped.
        if (mode == ACTOR_MODE_PRELOADED || mode == ACTOR_MODE_INACTIVE) return;
        // The name has to be carried over before replaceSkeleton, while the old skeleton can still
        // be looked up by id.
        if (Skeleton* old = shot->getSkeleton(id)) asrb->skeleton->name = old->name;
        shot->replaceSkeleton(id, asrb->skeleton, asrb->pose);
        shot->setActorModified(id, true);
        // Without startTracking the mode stays as it is; only the skeleton and pose are exchanged.
        if (asrb->startTracking) {
            applyActorMode(shot.get(), id, ACTOR_MODE_TRACKING);
            shot->updateAnthropometry(id);
        }
        updateParameters(true, -1, nullptr);
        updateActorIcons();
        if (interface) interface->notifySkeletonChanged(id);
    } catch (const std::exception& e) {
        logWarning("CWPluginTracking::actorScalingSlot: %s", e.what());
    }
}
