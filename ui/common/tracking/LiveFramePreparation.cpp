// The live controller's frame preparation (thread "Unbounded Tracking
// controller"), its camera regions of interest, and its filter loop (thread
// "Filtering").
#include "common/tracking/LiveTrackingController.h"

#include <cinttypes>

#include "core/buffer/DoubleBuffer.h"
#include "core/camera/Camera.h"
#include "core/graph/FrameStatistics.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/TerminateThreadException.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/vellimmath/CameraProjection.h"
#include "io/video/LiveCameraDevice.h"
#include "io/video/StreamManager.h"
#include "opt/retargeting/Retargeting.h"

// Turns camera frames into prepared frames for the tracking loop, and finishes that loop's outputs
// before the pose callbacks see them. On the controller thread, readFrames fetches a frame, fills
// the source nodes, pulls the preprocessing receivers and appends the result to preparedFrames,
// then waits on controllerWakeup. On the filter thread, filterLoop takes records from filterQueue,
// passes them through filterOutput and calls the callbacks. Changes of skeleton or static buffers
// are noticed through version counters, read under pendingTaskLock and then preparationLock.
// Errors in either loop end in fail, which stops the run as a whole.
void refillNode(EmitterNodeBase* node, int64_t start, int64_t end, const std::vector<std::shared_ptr<Buffer>>& list);

namespace {

constexpr int COLOR_RED = 4;
constexpr float ROI_MARGIN = 0.05f;
// Regions of interest of other owners, kept when no actor is tracked.
bool reservedRoi(uint32_t id) { return id == 1 || id == 10 || id == 11; }

// getTime counts microseconds, so 2500000 becomes 2.5.
double nowSeconds() { return double(getTime()) / 1e6; }

// A node's cache emptied and its one static buffer put in.
void reemitStatic(EmitterNodeBase* node, const std::vector<std::shared_ptr<Buffer>>& buffers) {
    if (!node) return;
    {
        std::lock_guard<NodeLock> l(node->getLock());
        node->resetEmitters();
        // The widest interval is locked, not one frame's, because this content has to serve later
        // frames too, until the next call replaces it.
        node->lockInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
        node->emitter.prepareWrites(TIMESTAMP_MIN, TIMESTAMP_MAX);
    }
    // Null buffers are passed over, so a list holding only a null leaves the node emptied with
    // nothing in its place.
    for (const auto& b : buffers)
        if (b) node->emitter.addBuffer(b);
}

std::vector<std::shared_ptr<LiveCameraDevice>> liveStreams() {
    std::vector<std::shared_ptr<CameraBase>> cameras;
    StreamManager::getCameraIds(cameras);
    std::vector<std::shared_ptr<LiveCameraDevice>> live;
    // The cast yields null for cameras of another kind, which are left out; only live devices have
    // the region calls used below.
    for (const auto& c : cameras)
        if (auto d = std::dynamic_pointer_cast<LiveCameraDevice>(c)) live.push_back(d);
    return live;
}

// Frame-period arithmetic on exact rationals: P = 10^6 * den / num.
struct FramePeriod {
    // Kept as a fraction because a rounded period would drift over many frames, and in 128 bits
    // because timestamp times denominator may not fit in 64. At 30/1 frames per second num is
    // 1000000 and den is 30.
    __int128 num, den; // P = num / den
    explicit FramePeriod(const Rational& rate) : num(__int128(1000000) * rate.den), den(rate.num) {}
    // The division truncates, giving the period t falls in: at 30/1, t = 50000 gives 1500000 /
    // 1000000 = 1.
    int64_t indexOf(int64_t t) const { return int64_t(__int128(t) * den / num); }
    // At 30/1, period 1 starts at 1000000 / 30 = 33333 and period 2 at 66666. The end of period 1
    // is (999990 + 1000000 - 30) / 30 = 66665, just before the next start, so the two intervals do
    // not overlap.
    int64_t startOf(int64_t j) const { return int64_t(__int128(j) * num / den); }
    // trunc(a + P - 1) for the frame starting at a.
    int64_t endOf(int64_t a) const { return int64_t((__int128(a) * den + num - den) / den); }
};

} // namespace

// Removes the regions of actors that are in the old skeleton but not in the new one. Region ids
// are the sub-skeleton ids, the same keys updateCameraRois sets them under. If either skeleton is
// missing nothing is removed, which is the case for the first skeleton of a run, since readFrames
// starts with an empty roiState.
void LiveTrackingController::dropSkeletonRois(const std::shared_ptr<const Skeleton>& oldSkeleton,
                                              const std::shared_ptr<const Skeleton>& newSkeleton) {
    if (!oldSkeleton || !newSkeleton) return;
    std::vector<std::shared_ptr<LiveCameraDevice>> streams;
    bool fetched = false;
    for (const auto& entry : oldSkeleton->getSubSkeletons()) {
        if (newSkeleton->hasSubSkeleton(entry.first)) continue;
        logNoteColored(COLOR_RED, "dropping skeleton roi %d", int(entry.first));
        // The camera list is fetched at the first dropped actor and reused for the others, so a
        // change that drops nobody does not query the cameras.
        if (!fetched) {
            streams = liveStreams();
            fetched = true;
        }
        for (const auto& s : streams) s->removeRoi(entry.first);
    }
}

// Gives each actor with proxies one region per camera, enclosing the projection of its proxies for
// the given pose. Does nothing for an invalid state, leaving earlier regions as they are.
void LiveTrackingController::updateCameraRois(const SkeletonState& state) {
    if (!state.isValid() || !state.sharedSkeleton) return;
    const Skeleton& skeleton = *state.sharedSkeleton;
    ProxyState proxies;
    const SkeletonState::ProxyState& ps = state.getProxyState();
    for (size_t i = 0; i < ps.position.size(); ++i) {
        proxies.centres.push_back({ps.position[i][0], ps.position[i][1], ps.position[i][2]});
        // A proxy without a variance entry gets radius -1, which keeps radii the same length as
        // centres so that one index fits both.
        proxies.radii.push_back(i < ps.variance.size() ? ps.variance[i] : -1.0f);
    }
    for (const auto& stream : liveStreams()) {
        if (!stream->supportsRois()) continue;
        // With no actors there is nothing to enclose, so leftover actor regions are taken off. The
        // ids reservedRoi lists stay, because they are not set from here.
        if (skeleton.getSubSkeletons().empty()) {
            std::vector<std::pair<uint32_t, LiveCameraDevice::Roi>> rois;
            stream->getRois(rois);
            for (const auto& r : rois)
                if (!reservedRoi(r.first)) stream->removeRoi(r.first);
            continue;
        }
        std::shared_ptr<const Camera> camera = stream->getCamera(0);
        if (!camera) continue;
        for (const auto& entry : skeleton.getSubSkeletons()) {
            const SubSkeleton& actor = entry.second;
            if (actor.numProxies <= 0) continue;
            // The last argument is the index of the actor's final proxy, inclusive: offset 4 with
            // 3 proxies covers 4 to 6. Actors without proxies were passed over above, as their
            // range would end before it starts.
            const ProxyBounds b = projectedProxyBounds(proxies, *camera, ROI_MARGIN, false, actor.proxyOffset,
                                                       actor.proxyOffset + actor.numProxies - 1);
            // The bounds come from the projection without lens distortion, so two opposite corners
            // are distorted separately and the size is taken from their difference. Distorting the
            // width and height themselves would be wrong, since distortion depends on the position
            // in the image.
            const CamVec2 a = camera->distortPoint(CamVec2{b.x, b.y});
            const CamVec2 c = camera->distortPoint(CamVec2{b.x + b.width, b.y + b.height});
            stream->setRoi(entry.first, a.x, a.y, c.x - a.x, c.y - a.y, 0);
        }
    }
}

// Body of the controller thread. No exception leaves it: errors are recorded through fail, while a
// TerminateThreadException stops the run without recording a failure.
void LiveTrackingController::controllerLoop() {
    try {
        readFrames();
    } catch (const VellimException& e) {
        fail(e.what());
    } catch (const TerminateThreadException&) {
        requestStopAll();
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown error in the tracking controller loop");
    }
    try {
        // Done on the normal and the failed path alike, and before controllerEnded is signalled,
        // because the tracking loop reports the end of the run only after that signal.
        cameraStreamReader.releaseQueues();
    } catch (...) {
    }
    roiState = SkeletonState();
    // The flag goes up before the signal, so when the tracking loop wakes and calls its callbacks,
    // a start made from them already finds this loop ended.
    controllerLoopEnded = true;
    controllerEnded.signal();
}

void LiveTrackingController::readFrames() {
    {
        std::lock_guard<NodeLock> l(getLock());
        validateInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
        lockInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
    }
    int64_t lastStart = TIMESTAMP_DUMMY_VALUE, lastEnd = TIMESTAMP_DUMMY_VALUE;
    // Starting as if a frame had been skipped means the first frame is prepared even when the next
    // one is already waiting.
    bool previousSkipped = true;
    // Any version other than -1 counts as a change, so the first prepared frame fills the skeleton
    // and static buffer nodes.
    int32_t seenSkeletonVersion = -1, seenStaticVersion = -1;
    roiState = SkeletonState();

    while (!controllerStopRequested) {
        // Taken before the camera read, so the time later put into readTimeNode marks the start of
        // the read and not of the preparation.
        const double t0 = nowSeconds();
        // The parameter task may change the rate on the tracking thread.
        Rational rate;
        {
            VellimMutexLocker l(pendingTaskLock);
            rate = framerate;
        }
        ReadCameraStream::Frame f;
        cameraStreamReader.run(lastEnd, rate, f);
        if (!f.gotFrame) {
            controllerWakeup.wait();
            continue;
        }
        const int64_t start = f.start, end = f.end;

        // Frame indices no camera delivered go to the tracking loop as
        // skipped frames of their nominal interval.
        if (lastEnd != TIMESTAMP_DUMMY_VALUE && rate.num > 0 && rate.den > 0) {
            // Both parts of the rate were just checked to be positive, so neither division in
            // FramePeriod can be by zero.
            const FramePeriod P(rate);
            // Frames are numbered by their midpoints, which lie far from the period borders, so
            // slight jitter does not change the number. At 30/1, a last midpoint of 50000 has
            // index 1 and a new one of 150000 has index 4, so periods 2 and 3 are queued as
            // skipped.
            const int64_t i = P.indexOf(lastStart / 2 + lastEnd / 2);
            const int64_t k = P.indexOf(start / 2 + end / 2);
            for (int64_t j = i + 1; j < k; ++j) {
                PreparedFrame missing;
                missing.start = P.startOf(j);
                missing.end = P.endOf(missing.start);
                missing.skip = true;
                {
                    VellimMutexLocker l(preparedFramesLock);
                    preparedFrames.push_back(std::move(missing));
                }
                framesPrepared.signal();
            }
        }
        if (!initPose) continue;

        // Drops a frame when the next one is already there, but never two in a row by this rule:
        // with a permanent backlog, frames are prepared and skipped in turn.
        const bool skip = f.nextReady && !previousSkipped;
        PreparedFrame prepared;
        prepared.start = start;
        prepared.end = end;
        if (skip) {
            if (start < lastEnd) {
                logNote("not skipping frame: %" PRId64 " - %" PRId64 " > %" PRId64 "%s", start, end, lastEnd,
                        ", next ready");
                continue;
            }
            previousSkipped = true;
            logNote("skipping frame: delay ~ %d", int(f.delay));
            prepared.skip = true;
        } else {
            if (start < lastEnd) {
                logNote("not preparing frame: %" PRId64 " - %" PRId64 " > %" PRId64 "%s", start, end, lastEnd,
                        f.nextReady ? ", next ready" : "");
                continue;
            }
            previousSkipped = false;
            // The source nodes are filled before the preprocessing receivers are pulled further
            // down, with entries for this frame's interval.
            refillNode(imageNode, start, end, {f.trackingImages.begin(), f.trackingImages.end()});
            refillNode(secondaryImageNode, start, end, {f.secondaryImages.begin(), f.secondaryImages.end()});

            std::shared_ptr<PoseBuffer> initial;
            {
                // The parameter task runs under pendingTaskLock on the tracking thread, so the
                // skeleton, static buffers and initial pose read in this block belong together.
                // The lock order is pendingTaskLock, preparationLock, then lastTrackedPoseLock.
                VellimMutexLocker task(pendingTaskLock);
                VellimMutexLocker preparation(preparationLock);
                const int32_t skeletonNow = skeletonVersion.load();
                if (skeletonNow != seenSkeletonVersion) {
                    reemitStatic(trackingSkeletonNode, {staticData.trackingSkeleton});
                    seenSkeletonVersion = skeletonNow;
                    logNoteColored(COLOR_RED, "roisUpdate_skeletonChange");
                    std::shared_ptr<const Skeleton> next;
                    if (staticData.trackingSkeleton) next = staticData.trackingSkeleton->skeleton;
                    // Must come before setSkeleton, because roiState still holds the previous
                    // skeleton to compare against.
                    dropSkeletonRois(roiState.sharedSkeleton, next);
                    if (next) roiState.setSkeleton(next);
                }
                const int32_t staticNow = staticBuffersVersion.load();
                if (staticNow != seenStaticVersion) {
                    reemitStatic(staticBuffersNode, staticBuffers);
                    seenStaticVersion = staticNow;
                }
                VELLIM_CHECK(staticData.trackingSkeleton != nullptr && staticData.trackingSkeleton->skeleton);
                // The pose and the skeleton must agree in dof count before the pose enters the
                // graph; a mismatch ends the run through fail.
                VELLIM_CHECK(initPose->pose.size() ==
                             size_t(staticData.trackingSkeleton->skeleton->getNumDofs()));
                // A copy, because its timestamp and sub-poses are changed below while initPose
                // stays as the owner set it.
                initial = std::make_shared<PoseBuffer>(*initPose);
                initial->setTimestamp(start / 2 + end / 2);
                {
                    VellimMutexLocker l(lastTrackedPoseLock);
                    if (lastTrackedPose)
                        for (const PoseBuffer::SubPose& s : lastTrackedPose->subposes) {
                            bool present = false;
                            // Only actors that the initial pose also has take their last tracked
                            // values. An actor removed meanwhile is ignored, and a newly added one
                            // keeps its initial pose.
                            for (const PoseBuffer::SubPose& own : initial->subposes) present |= own.id == s.id;
                            if (present) initial->setSubpose(s.id, lastTrackedPose->subposeOf(s.id));
                        }
                }
                refillNode(initialPoseNode, start, end, {initial});
            }
            // The pose can only be applied to a skeleton of the same dof count; otherwise the
            // camera regions stay as they were for this frame.
            if (roiState.sharedSkeleton && initial->pose.size() == size_t(roiState.sharedSkeleton->getNumDofs())) {
                roiState.update(initial->pose);
                updateCameraRois(roiState);
            }
            refillNode(readTimeNode, start, end, {std::make_shared<DoubleBuffer>(start / 2 + end / 2, t0)});

            preprocessReceiver1.pull(start, end);
            preprocessReceiver2.pull(start, end);
            preprocessReceiver3.pull(start, end);
            preprocessReceiver4.pull(start, end);
            preprocessReceiver5.pull(start, end);
            // The results are taken from the receivers after the pulls, so the tracking loop gets
            // them with the frame and need not touch these receivers while the next frame is
            // prepared.
            prepared.images = f.trackingImages;
            prepared.preprocessed1 = preprocessReceiver1.data;
            prepared.preprocessed2 = preprocessReceiver2.data;
            prepared.preprocessed3 = preprocessReceiver3.data;
            prepared.preprocessed4 = preprocessReceiver4.data;
            prepared.markers = preprocessReceiver5.data;
        }
        {
            // Skipped frames are queued too, carrying only interval and flag, so the tracking loop
            // can still give out a predicted pose for them.
            VellimMutexLocker l(preparedFramesLock);
            preparedFrames.push_back(std::move(prepared));
        }
        framesPrepared.signal();
        lastStart = start;
        lastEnd = end;
        // Sleeps until the tracking loop has queued an output or a stop is requested. The stop
        // flag is then tested at the head of the loop.
        controllerWakeup.wait();
    }
}

void LiveTrackingController::filterLoop() {
    try {
        while (!filterStopRequested) {
            // The wait is bounded at 0.1 so that filterStopRequested is noticed even when no
            // signal comes.
            if (!outputsQueued.waitForEvent(0.1)) continue;
            if (filterStopRequested) break;
            trackingOutput_t record;
            {
                VellimMutexLocker l(filterQueueLock);
                if (filterQueue.empty()) continue;
                // The record is copied but stays in the queue until its callbacks have run. The
                // tracking loop takes an empty queue to mean that everything was handed out, so
                // popping here would let it stop this thread too early.
                record = filterQueue.front();
            }
            filterOutput(record);
            // Actor scaling callbacks on the tracking thread run under the same lock, so the two
            // kinds do not run at the same time.
            VellimMutexLocker callbacks(callbackLock);
            for (auto& cb : poseCallbacks) cb.second(record);
            VellimMutexLocker l(filterQueueLock);
            filterQueue.pop_front();
        }
    } catch (const VellimException& e) {
        fail(e.what());
    } catch (const TerminateThreadException&) {
        requestStopAll();
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown error in the filter loop");
    }
    logNote("exiting filter loop");
    filterLoopEnded = true;
}

// Completes one record in place: runs the filter graph, applies overrides, then passes the result
// to retargeting. If the filter is disabled, unconnected or does not deliver exactly one pose, the
// filtered pose is a copy of the tracked one.
void LiveTrackingController::filterOutput(trackingOutput_t& record) {
    VELLIM_CHECK(record.pose != nullptr);
    // The record's poses are the tracking loop's own buffers (its last pose,
    // the pose source's entry): everything below works on copies.
    record.pose = std::make_shared<PoseBuffer>(*record.pose);
    // Sharing the pointer marks the record as not filtered yet; the comparison after the filter
    // stage relies on it.
    record.filteredPose = record.pose;
    const int64_t ts = record.pose->getTimestamp();

    ReceiverBase* output = filterOutputNode ? filterOutputNode->getReceiver("receiver") : nullptr;
    if (filterEnabled && filterPoseNode && filteredPoseNode && filterSkeletonNode && filterTimeNode && output &&
        !output->getEmitters().empty()) {
        refillNode(filterPoseNode, TIMESTAMP_MIN, TIMESTAMP_MAX, {std::make_shared<PoseBuffer>(*record.pose)});
        refillNode(filterTimeNode, TIMESTAMP_MIN, TIMESTAMP_MAX, {std::make_shared<DoubleBuffer>(ts, nowSeconds())});
        reemitStatic(filterSkeletonNode, {std::make_shared<SkeletonBuffer>(record.filterSkeleton, ts)});
        // A narrow interval around the pose's timestamp, enough to include the one entry wanted.
        output->pull(ts - 1, ts + 1);
        ReceiverBase* overrideReceiver = filterOverrideNode ? filterOverrideNode->getReceiver("receiver") : nullptr;
        if (overrideReceiver) overrideReceiver->pull(ts - 1, ts + 1);
        ReceiverBase* extra = filterExtraNode ? filterExtraNode->getReceiver("receiver") : nullptr;
        if (extra) extra->pull(ts - 1, ts + 1);

        std::vector<std::shared_ptr<Buffer>> delivered;
        output->copyData(delivered);
        auto filtered = delivered.size() == 1 ? std::dynamic_pointer_cast<PoseBuffer>(delivered[0]) : nullptr;
        if (filtered) {
            auto F = std::make_shared<PoseBuffer>(*filtered);
            F->setEndTimestamp(record.pose->getEndTimestamp());
            refillNode(filteredPoseNode, TIMESTAMP_MIN, TIMESTAMP_MAX, {F});
            // Shared dofs are put back to their tracked values, so filtering does not alter them.
            if (filterSkeleton)
                for (size_t i = 0; i < F->pose.size() && i < record.pose->pose.size(); ++i)
                    if (filterSkeleton->isDofShared(int(i))) F->pose[i] = record.pose->pose[i];
            std::vector<std::shared_ptr<Buffer>> overrides;
            if (overrideReceiver) overrideReceiver->copyData(overrides);
            if (overrides.size() == 1)
                if (auto values = std::dynamic_pointer_cast<PoseBuffer>(overrides[0]))
                    for (size_t i = 0; i < values->pose.size(); ++i) {
                        const float v = values->pose[i];
                        // Values at or below -1000000 mean no override, and written this way the
                        // test also passes over NaN. So -5 is applied and -2000000 is not.
                        if (!(v > -1000000.0f)) continue;
                        // Overrides may reach past the filtered pose. With 3 values and an
                        // override at index 5 the pose grows to 6, and indices 3 and 4 are zero
                        // unless overridden themselves.
                        if (F->pose.size() < i + 1) F->pose.resize(i + 1, 0.0f);
                        F->pose[i] = v;
                    }
            std::vector<std::shared_ptr<Buffer>> extras;
            if (extra) extra->copyData(extras);
            if (extras.size() == 1) record.filterExtra = extras[0];
            record.filteredPose = F;
        }
    }

    const int64_t M = getTime();
    record.filterTime = M;
    FrameStatsRegistry::setStageTime(ts, 12, M);
    // Without a filter result both pointers are still the same buffer. Separating them keeps the
    // end timestamp set next from changing the tracked pose as well.
    if (record.filteredPose == record.pose) record.filteredPose = std::make_shared<PoseBuffer>(*record.pose);
    // The frame-information record tells the filtered pose's end when it was filled.
    if (record.frameInfo.count > 0) record.filteredPose->setEndTimestamp(record.summary2);
    // Done before retargeting, so target actors are computed from the zeroed pose too. The
    // tracking loop's own poses are untouched because both buffers are copies.
    if (zeroOutputPoses) {
        std::fill(record.filteredPose->pose.begin(), record.filteredPose->pose.end(), 0.0f);
        std::fill(record.pose->pose.begin(), record.pose->pose.end(), 0.0f);
    }
    FrameStatsRegistry::setStageTime(ts, 22, M);

    Retargeting* retargeting = Retargeting::instance();
    for (const PoseBuffer::SubPose& s : record.filteredPose->subposes) {
        const int target = retargeting->getTargetActorId(s.id);
        // -1 means this actor drives no target.
        if (target == -1) continue;
        std::vector<float> result = retargeting->retargetPose(s.id, record.filteredPose->subposeOf(s.id), true);
        if (!result.empty()) retargeting->setPose(target, std::move(result), record.filteredPose->getTimestamp());
    }
    // Replaces the time stored above, so the record that reaches the callbacks includes the
    // retargeting.
    record.filterTime = getTime();
    FrameStatsRegistry::setStageTime(ts, 23, record.filterTime);
}
