// Applying tracking parameters (with the skeleton rebuild) and starting live
// and shot runs.
#include <cmath>
#include <stdexcept>

#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "common/tracking/RealTimeNodeGraph.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/CameraBase.h"
#include "core/camera/CameraBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"
#include "io/video/VideoLoaderScheduler.h"

TrackingSkeletonBaker currentTrackingSkeletonBaker();

namespace {

constexpr int LOG_COLOR_TRACKING = 3;

// Prefers the store published in VellimSettings::current and falls back to the UI's own while that
// pointer is null. The pointer is loaded once into s, so the test and the dereference see the same
// value even if another thread swaps it in between.
VellimSettings& settingsStore() {
    VellimSettings* s = VellimSettings::current.load();
    return s ? *s : UiSettings::instance();
}

// Microseconds of one frame at the rate, truncated (0 for a rate of 0).
int64_t framePeriodOf(const Rational& rate) {
    // A zero numerator would become a zero denominator on inversion, so such rates are turned away
    // first. For 30000/1001 the inverse 1001/30000 times 1000000 is 33366.67, which gives 33366.
    if (rate.num <= 0 || rate.den <= 0) return 0;
    return rationalToInteger(multiplyRationalByInteger(invertRational(rate), 1000000));
}

// Half a frame in microseconds plus 2, as the controllers expect it.
int64_t halfFramePeriodOf(const Rational& rate) {
    // The negated comparison also catches NaN, which a plain fps <= 0 would let through. At 50
    // frames per second the result is 500000 / 50 + 2 = 10002; at 60 it is 8335.33, cut to 8335.
    const double fps = rationalToDouble(rate);
    if (!(fps > 0) || !std::isfinite(fps)) return 0;
    return static_cast<int64_t>(500000.0 / fps + 2.0);
}

bool endsWith(const std::string& s, const std::string& suffix) {
    // The size test comes first because the difference of the two sizes is unsigned and would wrap
    // round for a name shorter than the suffix.
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One actor's share of a rebuild.
struct ActorBake {
    // Its indices count within this actor alone; rebuildSkeletons shifts them by the actor's
    // offsets in the merged skeletons.
    TrackingBakeMap map;
    std::shared_ptr<Skeleton> baked;
    std::shared_ptr<Skeleton> given;
    std::vector<float> values;
};

// Puts the run flags back unless the start went through.
class RunFlagsRestore {
public:
    // Remembers both flags as they stand now, so it has to be built before a start changes them.
    RunFlagsRestore(std::atomic<bool>& tracking, std::atomic<bool>& live)
        : tracking_(tracking), live_(live), wasTracking_(tracking.load()), wasLive_(live.load()) {}
    ~RunFlagsRestore() {
        if (committed_) return;
        tracking_ = wasTracking_;
        live_ = wasLive_;
    }
    void commit() { committed_ = true; }

private:
    std::atomic<bool>& tracking_;
    std::atomic<bool>& live_;
    bool wasTracking_, wasLive_;
    bool committed_ = false;
};

// Clears a run's options on every path out of a start.
struct OptionsClear {
    // Refers to the start method's own by-value parameter, not to the caller's options. Both
    // starts declare this guard first, which makes it the last local destroyed, after the start
    // lock is released.
    trackingRunOptions& options;
    ~OptionsClear() { options.clear(); }
};

} // namespace

Shot* RealTimeNodeGraph::trackedShot(std::shared_ptr<Shot>& hold) const {
    if (internalShot) return internalShot;
    // Held for the whole operation: another thread may open a new shot meanwhile.
    hold = Shot::getActiveShot();
    // No recorded shot open: the application shows the live shot.
    return hold ? hold.get() : Shot::getLiveShot();
}

bool RealTimeNodeGraph::hasLiveInput() const {
    StreamManager* m = StreamManager::instance();
    return m->deviceCount(0) != 0 || m->deviceCount(INPUT_DEVICE_GROUP_A) != 0 ||
           m->deviceCount(INPUT_DEVICE_GROUP_B) != 0;
}

void RealTimeNodeGraph::handOverRunObject(const trackingRunOptions& options) {
    if (!options.flag) return;
    if (RunObjectNode* n = slotAs<RunObjectNode>(SLOT_RUN_OBJECT)) n->setRunObject(options.sharedObject);
}

void RealTimeNodeGraph::handOverParameterCallback() {
    TrackingControllerBase* c = controller();
    if (c && c->running) {
        c->setParameterCallback([this] { setTrackingParametersCallback(); });
    } else {
        logNote("RealTimeNodeGraph::setTrackingParametersCallback(): do nothing");
    }
}

// Stores p, rebuilds the camera buffers and, on request, the skeletons, then returns a copy of
// what is stored. That copy can differ from p, because trackedIds, the face filter factor and the
// debug directory are replaced here. For the live shot without input devices nothing changes and
// the stored parameters come back.
trackingParameters RealTimeNodeGraph::setTrackingParameters(const trackingParameters& p, bool rebuild) {
    logNote("setting tracking parameters!");
    std::shared_ptr<Shot> hold;
    Shot* shot = trackedShot(hold);
    const bool live = shot == Shot::getLiveShot();
    if (live && !hasLiveInput()) {
        VellimMutexLocker l(paramsMutex);
        return params;
    }
    {
        VellimMutexLocker l(paramsMutex);
        std::unordered_set<uint64_t> kept = params.trackedIds;
        params = p;
        params.trackedIds = std::move(kept);

        // A live rate is derived from the maximum framerate in params, so this has to follow the
        // assignment above.
        const Rational rate = live ? StreamManager::getFramerate(params.maximumTrackingFramerate) : shot->framerate;
        const int64_t framePeriod = framePeriodOf(rate);

        // Null loaders are skipped, so an index into cameraBuffers can differ from one into
        // shot->cameras. A loader without a camera record still gets a buffer, made from a default
        // Camera.
        cameraBuffers.clear();
        for (VideoLoader* camera : shot->cameras) {
            if (!camera) continue;
            std::shared_ptr<const Camera> record = camera->getCamera(-1);
            cameraBuffers.push_back(std::make_shared<CameraBuffer>(record ? *record : Camera("Camera"),
                                                                   camera->getCameraNumber(), 0));
        }

        if (rebuild) rebuildSkeletons(framePeriod);

        VellimSettings& settings = settingsStore();
        params.faceBBoxFilterFactor = static_cast<float>(settings.getReal("tracking/faceBBoxFilterFactor"));
        params.debugDirectory = settings.getText("debuggingDirectory");
    }
    handOverParameterCallback();
    VellimMutexLocker l(paramsMutex);
    return params;
}

// Called with paramsMutex held.
void RealTimeNodeGraph::rebuildSkeletons(int64_t framePeriod) {
    // The new skeletons, pose and map are built in locals and assigned to the members at the end.
    // An exception on the way therefore leaves the previous set in use, still matching one
    // another.
    auto pose = std::make_shared<PoseBuffer>(std::vector<float>(), 0, framePeriod / 2);
    // Looks at the pipeline's slots, so startShotTracking has to build the pipeline before it
    // applies the parameters.
    const bool keepEndJoints = params.failureRecoveryMode == 4 || nodeSlots[SLOT_RUN_OBJECT] != nullptr;
    const TrackingSkeletonBaker bake = currentTrackingSkeletonBaker();

    // Later entries of one actor replace earlier ones; the map orders by id.
    std::map<int32_t, ActorBake> actors;
    for (const trackingSkeletonEntry& entry : params.trackingSkeletons) {
        VELLIM_CHECK(entry.skeleton != nullptr);
        ActorBake a;
        a.given = entry.skeleton;
        a.values = entry.dofValues;
        SkeletonState state(std::shared_ptr<const Skeleton>(entry.skeleton));
        a.baked = bake(state, a.values, keepEndJoints, a.map);
        VELLIM_CHECK(a.baked != nullptr);
        logNoteColored(LOG_COLOR_TRACKING, "merging %d (%u vs %zu)", entry.actorId,
                       static_cast<unsigned>(entry.skeleton->getNumDofs()), entry.dofValues.size());
        actors[entry.actorId] = std::move(a);
    }

    // Filled in one pass over the ordered map, so position i in ids, given and baked refers to the
    // same actor. Both merges get the same ids, which lets the loop below look up an actor's
    // sub-skeleton in either by its id.
    std::vector<std::shared_ptr<Skeleton>> given, baked;
    std::vector<uint32_t> ids;
    for (const auto& kv : actors) {
        ids.push_back(static_cast<uint32_t>(kv.first));
        given.push_back(kv.second.given);
        baked.push_back(kv.second.baked);
    }
    std::shared_ptr<Skeleton> nonbakedMerge = Skeleton::merge(given, ids);
    logNote("trackingSkeletonNonbaked: %u dofs", static_cast<unsigned>(nonbakedMerge->getNumDofs()));
    std::shared_ptr<Skeleton> bakedMerge = Skeleton::merge(baked, ids);
    for (const auto& kv : actors) pose->addSubpose(kv.first, kv.second.values);
    logNote("trackingSkeleton: %u dofs", static_cast<unsigned>(bakedMerge->getNumDofs()));

    TrackingBakeMap merged;
    merged.referenceState = SkeletonState(std::shared_ptr<const Skeleton>(bakedMerge));
    if (pose->pose.size() == static_cast<size_t>(bakedMerge->getNumDofs())) merged.referenceState.update(pose->pose);
    const int32_t bakedDofs = bakedMerge->getNumDofs();
    const int32_t bakedJoints = bakedMerge->getNumJoints();
    // Entries start at one past the last valid baked index, the mark for an index without a
    // counterpart. With 18 baked degrees of freedom the mark is 18, so a user of the map must test
    // for it before indexing.
    merged.dofMap.assign(static_cast<size_t>(nonbakedMerge->getNumDofs()), bakedDofs);
    merged.jointMap.assign(static_cast<size_t>(nonbakedMerge->getNumJoints()), bakedJoints);
    for (const auto& kv : actors) {
        const TrackingBakeMap& bMap = kv.second.map;
        const SubSkeleton& sskelNonbaked = nonbakedMerge->getSubSkeleton(static_cast<uint32_t>(kv.first));
        const SubSkeleton& sskelBaked = bakedMerge->getSubSkeleton(static_cast<uint32_t>(kv.first));
        // The baker's map has to cover the actor's given sub-skeleton exactly. A longer one would
        // write into the range of the next actor, a shorter one would leave part of this range at
        // the mark.
        VELLIM_CHECK(bMap.dofMap.size() == static_cast<size_t>(sskelNonbaked.numDofs));
        VELLIM_CHECK(bMap.jointMap.size() == static_cast<size_t>(sskelNonbaked.numJoints));
        // Turns actor-local indices into merged ones. If an actor has 8 baked degrees of freedom
        // at offset 10 in a merge of 18, a local 3 becomes 13, while -1 or 8 lies outside the
        // actor and becomes the mark 18.
        for (size_t j = 0; j < bMap.dofMap.size(); ++j) {
            const int32_t d = bMap.dofMap[j];
            merged.dofMap[static_cast<size_t>(sskelNonbaked.dofOffset) + j] =
                d < 0 || d >= sskelBaked.numDofs ? bakedDofs : d + sskelBaked.dofOffset;
        }
        for (size_t j = 0; j < bMap.jointMap.size(); ++j) {
            const int32_t k = bMap.jointMap[j];
            merged.jointMap[static_cast<size_t>(sskelNonbaked.jointOffset) + j] =
                k < 0 || k >= sskelBaked.numJoints ? bakedJoints : k + sskelBaked.jointOffset;
        }
    }

    // The flags are switched on a copy, since bakedMerge itself is published as trackingSkeleton.
    auto filtering = std::make_shared<Skeleton>(*bakedMerge);
    logNoteColored(LOG_COLOR_TRACKING, "live filtering dofs are %s", params.liveFilteringDofs ? "enabled" : "disabled");
    for (int i = 0; i < filtering->getNumDofs(); ++i) {
        if (!endsWith(filtering->getDofName(i), "_filtering")) continue;
        const uint8_t flags = filtering->getDof(i)->flags;
        filtering->setDofFlags(i, params.liveFilteringDofs ? uint8_t(flags | Dof::ENABLED)
                                                           : uint8_t(flags & ~Dof::ENABLED));
    }

    // Published together, once everything above succeeded.
    trackingSkeletonNonbaked = nonbakedMerge;
    trackingSkeleton = bakedMerge;
    initialPose = pose;
    bakeMap = std::move(merged);
    filteringSkeleton = filtering;
}

void RealTimeNodeGraph::watchRunEnd(TrackingControllerBase& c) {
    // The run flags follow the controller's loop, so a run that ended (or
    // failed) accepts the next start.
    VellimMutexLocker l(c.callbackLock);
    // Both starts install this before they start the controller, so a run that ends at once still
    // clears the flags. The lambda captures this: the graph must outlive the controller's use of
    // it.
    c.onRunEnded = [this] {
        tracking = false;
        liveTracking = false;
    };
}

bool RealTimeNodeGraph::startLiveTracking(trackingRunOptions o) {
    OptionsClear clearOptions{o};
    // Held for the whole start, so two threads cannot both find tracking false and go on. Both
    // starts take paramsMutex inside this lock, so code that holds paramsMutex must not wait for
    // startMutex.
    VellimMutexLocker one(startMutex);
    // The shared hold ends with the lambda, so the pointer serves for comparison and must not be
    // dereferenced.
    Shot* active = [] {
        std::shared_ptr<Shot> s = Shot::getActiveShot();
        return s ? s.get() : Shot::getLiveShot();
    }();
    VELLIM_CHECK(active == Shot::getLiveShot());
    VELLIM_CHECK(internalShot == nullptr);
    if (!hasLiveInput()) return false;
    if (streamStartTime() == 0) {
        bool autoStart = false;
        try {
            autoStart = NamedFlags::instance().getBool("autoStartCameras");
        } catch (const std::out_of_range&) {
        }
        if (autoStart) StreamManager::instance()->initStartTime();
    }
    if (tracking) {
        logWarning("already in tracking state");
        return false;
    }
    TrackingControllerBase* c = controller();
    // A pipeline whose controller is already a live one is reused unless options.flag is set.
    // buildPipeline gets a copy, so whatever it does to its options leaves o intact for
    // handOverRunObject.
    if (!dynamic_cast<TrackingControllerRT*>(c) || o.flag) {
        trackingRunOptions builderOptions = o;
        buildPipeline(builderOptions);
    }
    handOverRunObject(o);

    RunFlagsRestore restore(tracking, liveTracking);
    tracking = true;
    liveTracking = true;

    Rational rate, subsampling{1, 1};
    {
        VellimMutexLocker l(paramsMutex);
        rate = StreamManager::getFramerate(params.maximumTrackingFramerate, &subsampling);
    }
    // Fetched again, because buildPipeline may have replaced the controller c points to.
    TrackingControllerRT* controllerRT = dynamic_cast<TrackingControllerRT*>(controller());
    VELLIM_CHECK(controllerRT != nullptr);
    const int64_t framePeriod = framePeriodOf(rate);
    controllerRT->framerate = rate;
    controllerRT->subsampling = subsampling;
    controllerRT->halfFramePeriod = halfFramePeriodOf(rate);
    controllerRT->setCameraReadingRate(rationalToDouble(rate));
    if (Predictor* predictor = slotAs<Predictor>(SLOT_PREDICTOR)) {
        predictor->checkTimestep(framePeriod);
        predictor->enabled = true;
    }
    for (int slot : {SLOT_PERIOD_A, SLOT_PERIOD_B})
        if (FramePeriodNode* n = slotAs<FramePeriodNode>(slot)) n->framePeriod = framePeriod;
    controllerRT->lockInterval(TIMESTAMP_DUMMY_VALUE, TIMESTAMP_MAX);
    controllerRT->validateInterval(TIMESTAMP_DUMMY_VALUE, TIMESTAMP_MAX);
    handOverParameterCallback();

    // Adds 0.1 s to the time since the streams began, so the start frame lies a little ahead of
    // now. Two seconds in at 50 frames per second this is 2100000 / 1000000 * 50 = frame 105.
    const Rational elapsed = makeRational(getTime() - streamStartTime() + 100000, 1000000);
    startFrame = static_cast<int32_t>(rationalToInteger(multiplyRationals(elapsed, rate)));
    watchRunEnd(*controllerRT);
    controllerRT->start(true);
    restore.commit();
    return true;
}

bool RealTimeNodeGraph::startShotTracking(const trackingParameters& p, int32_t firstFrame, int32_t lastFrame,
                                          trackingRunOptions o) {
    OptionsClear clearOptions{o};
    VellimMutexLocker one(startMutex);
    if (p.trackingSkeletons.empty()) {
        logWarning("no skeleton selected for tracking!");
        return false;
    }
    if (tracking) {
        logWarning("already in tracking state");
        return false;
    }
    {
        trackingRunOptions builderOptions = o;
        buildPipeline(builderOptions);
    }
    handOverRunObject(o);

    RunFlagsRestore restore(tracking, liveTracking);
    tracking = true;
    liveTracking = false;

    videoStreamerNode* streamer = slotAs<videoStreamerNode>(SLOT_VIDEO_STREAMER);
    VELLIM_CHECK(streamer != nullptr);
    // Frames 100 to 20 give -1; equal first and last frames count as forwards.
    streamer->direction = lastFrame < firstFrame ? -1 : 1;

    std::shared_ptr<Shot> hold;
    Shot* shot = internalShot;
    if (!shot) {
        hold = Shot::getActiveShot();
        shot = hold.get();
    }
    VELLIM_CHECK(shot != nullptr && shot != Shot::getLiveShot());

    const Rational rate = shot->framerate;
    const int64_t framePeriod = framePeriodOf(rate);
    TrackingControllerBase* c = controller();
    // A missing controller is passed over here and stopped by the check on shotController below,
    // as dynamic_cast of null gives null.
    if (c) {
        c->framerate = rate;
        c->subsampling = Rational{1, 1};
        c->halfFramePeriod = halfFramePeriodOf(rate);
    }
    if (Predictor* predictor = slotAs<Predictor>(SLOT_PREDICTOR)) {
        predictor->checkTimestep(framePeriod);
        predictor->enabled = true;
    }
    for (int slot : {SLOT_PERIOD_A, SLOT_PERIOD_B})
        if (FramePeriodNode* n = slotAs<FramePeriodNode>(slot)) n->framePeriod = framePeriod;
    if (c) {
        c->lockInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
        c->validateInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
    }

    const int64_t numFrames = shot->durationInFrames();
    const int64_t lastFrame_ = lastFrame, firstFrame_ = firstFrame;
    // Frames count from 0, so a shot of 100 frames accepts 99 as the highest number.
    VELLIM_CHECK(lastFrame_ < numFrames);
    // A backwards run starts at the first frame: it must lie inside the shot too.
    VELLIM_CHECK(firstFrame_ < numFrames);

    // Follows the range checks, so a range they refuse does not replace the stored parameters and
    // skeletons. It locks paramsMutex itself, which must therefore not be held here.
    setTrackingParameters(p, true);
    collectConstraints();
    VideoLoaderScheduler::instance().start();

    TrackingController* shotController = dynamic_cast<TrackingController*>(c);
    VELLIM_CHECK(shotController != nullptr);
    watchRunEnd(*shotController);
    shotController->startThread(firstFrame, lastFrame, 0, 1);
    restore.commit();
    return true;
}
