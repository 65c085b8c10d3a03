// The graph object, its slots, callbacks, constraints and statistics. The
// parameter rebuild and the two starts are in RealTimeNodeGraphRuns.cpp.
#include "common/tracking/RealTimeNodeGraph.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "common/settings/UiSettings.h"
#include "core/bakeskeleton/BakeSkeleton.h"
#include "core/buffer/ConstraintsBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/CameraBuffer.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimThread.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "io/video/StreamManager.h"

namespace {

// Registration ids count every registration made with a controller; they are
// never reused. Incremented under the controller's callback lock.
std::atomic<int32_t> registrationCounter{0};

// Guards installedBaker(). Being a function-local static, it is constructed thread-safely on first
// use.
std::mutex& bakerMutex() {
    static std::mutex m;
    return m;
}
// Empty until setSkeletonBaker stores something; an empty function stands for the default baker.
// Callers hold bakerMutex() while they touch the reference.
TrackingSkeletonBaker& installedBaker() {
    static TrackingSkeletonBaker baker;
    return baker;
}

template <class F>
void removeEntries(TrackingControllerBase::CallbackList<F>& list, int32_t id) {
    // erase returns the entry after the removed one, so the iterator advances by one only when
    // nothing was erased; stepping after an erase would skip an entry.
    for (auto it = list.begin(); it != list.end();)
        it = it->first == id ? list.erase(it) : it + 1;
}

} // namespace

// Drops this holder's reference to the shared object and empties the texts and the list; flag and
// count keep their values.
void trackingRunOptions::clear() {
    sharedObject.reset();
    featureTrackingBenchmarkFilename.clear();
    jitterBenchmarkFilename.clear();
    optimizationInspectorPath.clear();
    list.clear();
}

RealTimeNodeGraph& RealTimeNodeGraph::instance() {
    // Built once, even when the first calls race; never destroyed, so worker
    // threads that outlive main never see it go.
    static RealTimeNodeGraph* graph = new RealTimeNodeGraph();
    return *graph;
}

// The skeletons and the pose start as empty objects rather than null, so the getters give callers
// something to dereference before the first rebuild.
RealTimeNodeGraph::RealTimeNodeGraph()
    : trackingSkeleton(std::make_shared<Skeleton>()), trackingSkeletonNonbaked(std::make_shared<Skeleton>()),
      filteringSkeleton(std::make_shared<Skeleton>()),
      initialPose(std::make_shared<PoseBuffer>(std::vector<float>(), 0, 0)) {
    trackingRunOptions defaults;
    buildPipeline(defaults);
}

// Holds startMutex throughout, so no start that takes it can interleave. The two data locks are
// taken one after the other, not nested. An installed skeleton baker and the registration counter
// keep their state.
void RealTimeNodeGraph::resetForTesting() {
    VellimMutexLocker s(startMutex);
    // Slots are destroyed from the highest down, so the controller in slot 0 goes last. The raw
    // pointers in nodes dangle from here until the clear that follows.
    for (int i = NODE_SLOT_COUNT - 1; i >= 0; --i) nodeSlots[static_cast<size_t>(i)].reset();
    nodes.clear();
    tracking = false;
    liveTracking = false;
    startFrame = 0;
    {
        VellimMutexLocker l(paramsMutex);
        params = trackingParameters();
        trackingSkeleton = std::make_shared<Skeleton>();
        trackingSkeletonNonbaked = std::make_shared<Skeleton>();
        filteringSkeleton = std::make_shared<Skeleton>();
        bakeMap = TrackingBakeMap();
        initialPose = std::make_shared<PoseBuffer>(std::vector<float>(), 0, 0);
        cameraBuffers.clear();
    }
    {
        VellimMutexLocker l(constraintsMutex);
        constraintSets.clear();
    }
    internalShot = nullptr;
}

void RealTimeNodeGraph::buildPipeline(trackingRunOptions& options) {
    logNote("no tracking -> no pipeline");
    options.clear();
}

// Takes ownership of the node. A null node empties the slot, and a slot number outside 0 to 24
// raises an error, whereas getNode answers null for it.
void RealTimeNodeGraph::setNode(int slot, std::unique_ptr<Node> node) {
    if (slot < 0 || slot >= NODE_SLOT_COUNT) raiseError("RealTimeNodeGraph: no node slot %d", slot);
    std::unique_ptr<Node>& s = nodeSlots[static_cast<size_t>(slot)];
    // The raw pointer has to leave the list while the old node still exists, because the
    // assignment below destroys that node and the list would keep a dangling entry.
    if (s) nodes.erase(std::remove(nodes.begin(), nodes.end(), s.get()), nodes.end());
    s = std::move(node);
    if (s) nodes.push_back(s.get());
}

Node* RealTimeNodeGraph::getNode(int slot) const {
    return slot >= 0 && slot < NODE_SLOT_COUNT ? nodeSlots[static_cast<size_t>(slot)].get() : nullptr;
}

// The lookup goes through a dynamic_cast, so the answer is null both for an empty slot and for a
// node of another type.
TrackingControllerBase* RealTimeNodeGraph::controller() const { return slotAs<TrackingControllerBase>(SLOT_CONTROLLER); }

ImuAttachmentNode* RealTimeNodeGraph::imuAttachmentNode() const {
    return slotAs<ImuAttachmentNode>(SLOT_IMU_ATTACHMENT);
}

// The callbacks given in one call share one id, so a single unregisterCallbacks removes them
// together. Empty functions are not stored, yet an id is still handed out.
int32_t RealTimeNodeGraph::registerCallbacks(TrackingPoseCallback pose, TrackingActorScalingCallback actorScaling,
                                             TrackingFinishedCallback finished, TrackingErrorCallback error) {
    TrackingControllerBase* c = controller();
    if (!c) return -1;
    VellimMutexLocker l(c->callbackLock);
    // The increment comes first, so the first id is 1 and stays distinct from the -1 that reports
    // a missing controller.
    const int32_t id = ++registrationCounter;
    if (pose) c->poseCallbacks.emplace_back(id, std::move(pose));
    if (actorScaling) c->actorScalingCallbacks.emplace_back(id, std::move(actorScaling));
    if (finished) c->finishedCallbacks.emplace_back(id, std::move(finished));
    if (error) c->errorCallbacks.emplace_back(id, std::move(error));
    return id;
}

// An id that matches nothing leaves the lists as they are. The live controller runs output
// callbacks under this same lock, so a call from another thread waits for a running one to return.
void RealTimeNodeGraph::unregisterCallbacks(int32_t id) {
    TrackingControllerBase* c = controller();
    if (!c) return;
    VellimMutexLocker l(c->callbackLock);
    removeEntries(c->poseCallbacks, id);
    removeEntries(c->actorScalingCallbacks, id);
    removeEntries(c->finishedCallbacks, id);
    removeEntries(c->errorCallbacks, id);
}

// Replaces the whole set stored under the key; an empty vector keeps the key but contributes
// nothing to the merged constraints.
void RealTimeNodeGraph::setConstraint(uint32_t key, const std::vector<Constraint>& constraints) {
    {
        VellimMutexLocker l(constraintsMutex);
        constraintSets[key] = constraints;
    }
    // Called after the block above has released constraintsMutex, since collectConstraints takes
    // that mutex itself.
    collectConstraints();
}

std::vector<Constraint> RealTimeNodeGraph::getConstraint(uint32_t key) {
    VellimMutexLocker l(constraintsMutex);
    auto it = constraintSets.find(key);
    return it == constraintSets.end() ? std::vector<Constraint>() : it->second;
}

// Merges the sets into one buffer and hands it to the controller. Without a controller the buffer
// is dropped, but the sets stay stored for a later call.
void RealTimeNodeGraph::collectConstraints() {
    std::vector<Constraint> all;
    {
        VellimMutexLocker l(constraintsMutex);
        // The map iterates in ascending key order, whatever the order of the calls: with one
        // constraint under key 3 and two under key 7, the one from key 3 comes first of three.
        for (const auto& kv : constraintSets) all.insert(all.end(), kv.second.begin(), kv.second.end());
    }
    logNote("RealTimeNodeGraph: settings %zd constraints", all.size());
    auto buffer = std::make_shared<ConstraintsBuffer>(all, TIMESTAMP_DUMMY_VALUE);
    // The largest end time leaves the interval open-ended, as these constraints are not tied to a
    // particular frame.
    buffer->setEndTimestamp(std::numeric_limits<int64_t>::max());
    if (TrackingControllerBase* c = controller()) c->setConstraints(std::move(buffer));
}

void RealTimeNodeGraph::finishTracking() {
    if (TrackingControllerBase* c = controller()) c->finish();
}

void RealTimeNodeGraph::stopTracking() {}

// Writes straight to the controller. Without one the wish is lost; the graph does not remember it
// for a controller installed later.
void RealTimeNodeGraph::setForceTPose(bool on) {
    if (TrackingControllerBase* c = controller()) c->forceTPose = on;
}

void RealTimeNodeGraph::addActorScalingQuest(int32_t actorId, std::shared_ptr<Skeleton> skeleton,
                                             std::vector<float> pose, const std::shared_ptr<multiposeData_t>& snapData,
                                             const multiposeParameters& params, std::shared_ptr<Skeleton> instrument) {
    if (ActorScalingNodeBase* n = slotAs<ActorScalingNodeBase>(SLOT_ACTOR_SCALING))
        n->addActorScalingQuest(actorId, std::move(skeleton), std::move(pose), snapData, params, std::move(instrument));
}

void RealTimeNodeGraph::deleteActorScalingQuest(int32_t actorId) {
    if (ActorScalingNodeBase* n = slotAs<ActorScalingNodeBase>(SLOT_ACTOR_SCALING)) n->deleteActorScalingQuest(actorId);
}

// Without a scaling node the caller's entries stay untouched; they are not cleared.
void RealTimeNodeGraph::getScalingStatus(std::vector<ActorScalingProgress>& entries) {
    if (ActorScalingNodeBase* n = slotAs<ActorScalingNodeBase>(SLOT_ACTOR_SCALING)) n->progressText(entries);
}

namespace {
// The store published in VellimSettings::current wins; UiSettings is the fallback while that
// pointer is null.
VellimSettings& settingsStore() {
    VellimSettings* s = VellimSettings::current.load();
    return s ? *s : UiSettings::instance();
}
} // namespace

trackingRunOptions RealTimeNodeGraph::getBenchmarkSettings() {
    VellimSettings& s = settingsStore();
    trackingRunOptions o;
    o.jitterBenchmarkFilename = s.getText("tracking/jitterBenchmarkFilename");
    o.featureTrackingBenchmarkFilename = s.getText("tracking/featureTrackingBenchmarkFilename");
    o.optimizationInspectorPath = s.getText("tracking/optimizationInspectorPath");
    o.flag = false;
    o.count = 100;
    return o;
}

void RealTimeNodeGraph::printNodeStatistics() {
    logWarning("using dummy numFrames value 100 in RealTimeNodeGraph::printNodeStatistics()");
    printThreadStatistics();
    logNote(" ");
    logNote("Node statistics:");
    // The 100 here must match the 100.0 in the total line below, which compares this total with
    // the duration of as many frames.
    const double total = printNodeTimingTable(100, nodes);
    logNote(" ");
    Rational rate;
    {
        // Held just long enough to derive the rate from the parameters; the printing runs without
        // it.
        VellimMutexLocker l(paramsMutex);
        rate = StreamManager::getFramerate(params.maximumTrackingFramerate);
    }
    const double fps = rationalToDouble(rate);
    // The bracketed figure is how long 100 frames last at the maximum tracking rate: at 50 frames
    // per second, 100 / 50 = 2.0 seconds. A rate of zero prints 0.0 instead of dividing by it.
    logNote("Total time : %4.1f (%4.1f)", total, fps > 0 ? 100.0 / fps : 0.0);
    // Restarts the timings, so the next table covers just the time since this one.
    for (Node* n : nodes) n->resetTiming();
}

void RealTimeNodeGraph::setTrackingParametersCallback() {
    logNote("RealTimeNodeGraph::setTrackingParametersCallback(): do nothing");
}

// liveTracking merely qualifies a run: with tracking false both queries answer false, and during a
// run exactly one of them answers true for the flag values read.
bool RealTimeNodeGraph::isTracking(bool live) const {
    const bool running = tracking.load();
    const bool isLive = liveTracking.load();
    return live ? running && isLive : running && !isLive;
}

trackingParameters RealTimeNodeGraph::getTrackingParameters() {
    VellimMutexLocker l(paramsMutex);
    return params;
}

// The lock covers just the copying of the pointer. The skeleton itself is shared with the graph
// and other callers, and it stays alive while the caller holds the pointer, even if the graph
// moves on to another.
std::shared_ptr<Skeleton> RealTimeNodeGraph::getTrackingSkeleton() {
    VellimMutexLocker l(paramsMutex);
    return trackingSkeleton;
}

std::shared_ptr<Skeleton> RealTimeNodeGraph::getTrackingSkeletonNonbaked() {
    VellimMutexLocker l(paramsMutex);
    return trackingSkeletonNonbaked;
}

std::shared_ptr<Skeleton> RealTimeNodeGraph::getFilteringSkeleton() {
    VellimMutexLocker l(paramsMutex);
    return filteringSkeleton;
}

std::shared_ptr<PoseBuffer> RealTimeNodeGraph::getInitialPose() {
    VellimMutexLocker l(paramsMutex);
    return initialPose;
}

TrackingBakeMap RealTimeNodeGraph::getBakeMap() {
    VellimMutexLocker l(paramsMutex);
    return bakeMap;
}

// Copies the vector, so the caller can iterate without the lock; the buffers inside remain shared.
std::vector<std::shared_ptr<CameraBuffer>> RealTimeNodeGraph::getCameraBuffers() {
    VellimMutexLocker l(paramsMutex);
    return cameraBuffers;
}

TrackingSkeletonBaker RealTimeNodeGraph::identityBaker() {
    return [](SkeletonState& state, std::vector<float>& values, bool, TrackingBakeMap& map) {
        const Skeleton* source = state.getRawSkeleton();
        VELLIM_CHECK(source != nullptr);
        auto baked = std::make_shared<Skeleton>(*source);
        map.dofMap.resize(static_cast<size_t>(baked->getNumDofs()));
        for (size_t i = 0; i < map.dofMap.size(); ++i) map.dofMap[i] = static_cast<int32_t>(i);
        map.jointMap.resize(static_cast<size_t>(baked->getNumJoints()));
        for (size_t i = 0; i < map.jointMap.size(); ++i) map.jointMap[i] = static_cast<int32_t>(i);
        map.referenceState = SkeletonState(std::shared_ptr<const Skeleton>(baked));
        // Values of the wrong count are ignored here, leaving the reference state as constructed,
        // whereas skeletonBaker raises an error for them.
        if (values.size() == static_cast<size_t>(baked->getNumDofs())) map.referenceState.update(values);
        return baked;
    };
}

TrackingSkeletonBaker RealTimeNodeGraph::skeletonBaker() {
    return [](SkeletonState& state, std::vector<float>& values, bool keepEndJoints, TrackingBakeMap& map) {
        const Skeleton* source = state.getRawSkeleton();
        VELLIM_CHECK(source != nullptr);
        const size_t dofs = static_cast<size_t>(source->getNumDofs());
        // Checked before baking because the loop below reads one value per source dof.
        if (values.size() != dofs)
            raiseError("RealTimeNodeGraph: the tracked skeleton %s has %zu dofs but %zu dof values are given",
                       source->name.c_str(), dofs, values.size());
        BakeResult result;
        std::shared_ptr<Skeleton> baked =
            bakeSkeleton(state, values, bakeSkeletonOptions::forTrackingSetup(keepEndJoints), &result);
        VELLIM_CHECK(baked != nullptr);
        // The loop below indexes the map by source dof, so a shorter map would be read past its
        // end.
        VELLIM_CHECK(result.dofMap.size() == dofs);
        // The baked skeleton keeps every dof, in the order of the dof map: the
        // values follow it, so that they pose the baked skeleton.
        std::vector<float> bakedValues(static_cast<size_t>(baked->getNumDofs()), 0.0f);
        // Moves each value to its baked position: values {0.1, 0.2, 0.3} with dof map {2, 0, 1}
        // become {0.2, 0.3, 0.1}. An index outside the baked range is skipped, and a baked dof
        // that receives no value stays 0.
        for (size_t d = 0; d < dofs; ++d) {
            const int32_t to = result.dofMap[d];
            if (to >= 0 && static_cast<size_t>(to) < bakedValues.size())
                bakedValues[static_cast<size_t>(to)] = values[d];
        }
        // Hands the reordered values back through the caller's vector. This must follow the loop,
        // which still reads the source order, and precede the update below, which poses the baked
        // skeleton with them.
        values = std::move(bakedValues);
        map.dofMap = result.dofMap;
        map.jointMap = result.jointMap;
        map.referenceState = SkeletonState(std::shared_ptr<const Skeleton>(baked));
        map.referenceState.update(values);
        return baked;
    };
}

// Affects later lookups; a rebuild that has already fetched its baker goes on with its own copy.
void RealTimeNodeGraph::setSkeletonBaker(TrackingSkeletonBaker baker) {
    std::lock_guard<std::mutex> l(bakerMutex());
    installedBaker() = std::move(baker);
}

// Used by the rebuild in RealTimeNodeGraphRuns.cpp.
TrackingSkeletonBaker currentTrackingSkeletonBaker() {
    // The baker is returned by value, so the caller can run a long bake without holding this lock.
    std::lock_guard<std::mutex> l(bakerMutex());
    return installedBaker() ? installedBaker() : RealTimeNodeGraph::skeletonBaker();
}
