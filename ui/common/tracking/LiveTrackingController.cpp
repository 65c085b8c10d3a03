// Starting and finishing the live controller, and its tracking loop.
#include "common/tracking/LiveTrackingController.h"

#include <cinttypes>

#include "common/tracking/LoadedPlugins.h"
#include "core/buffer/ConstraintsBuffer.h"
#include "core/buffer/ExtendedBuffer.h"
#include "core/graph/FrameStatistics.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/TerminateThreadException.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/tracking/ConstraintMarkers.h"
#include "io/video/StreamManager.h"

namespace {

// Starts, runs and ends the live tracking, turning prepared frames into queued outputs. start
// launches the tracking and controller threads; the tracking thread launches the filter thread,
// and at its end joins it, waits for the controller loop and then reports the result. In
// trackFrames a frame passes from preparedFrames through the source nodes and receivers to
// filterQueue, after which controllerWakeup lets the controller go on. The last output pose is fed
// back through poseSourceNode. A failure in one loop goes through fail, which keeps the first text
// and asks the others to stop.
constexpr int COLOR_RED = 4;
constexpr int COLOR_WHITE = 15;

double nowSeconds() { return double(getTime()) / 1e6; }

// Raises an error naming the node when the emitter is missing, so callers use the result without a
// null check.
EmitterBase* emitterOf(Node* node, const char* name) {
    EmitterBase* e = node->getEmitter(name);
    if (!e) raiseError("no emitter %s on %s", name, node->getName().c_str());
    return e;
}

} // namespace

// Empties a source node and fills it with one frame's buffers: its caches
// cleared, locked to the frame's interval (where its new entries must lie),
// then each buffer added. Shared by the controller and the tracking loop.
void refillNode(EmitterNodeBase* node, int64_t start, int64_t end, const std::vector<std::shared_ptr<Buffer>>& list);

void refillNode(EmitterNodeBase* node, int64_t start, int64_t end, const std::vector<std::shared_ptr<Buffer>>& list) {
    // Optional nodes may be null, and callers rely on this instead of testing for it. An empty
    // list is valid as well and leaves the node without entries.
    if (!node) return;
    {
        std::lock_guard<NodeLock> l(node->getLock());
        node->resetEmitters();
        node->lockInterval(start, end);
        for (EmitterBase* e : node->getEmitters()) e->prepareWrites(start, end);
    }
    // The buffers go in after prepareWrites has opened the interval on the node's emitters, and
    // after the node's lock has been released.
    for (const auto& b : list)
        if (b) node->addBufferEntry(b);
}

LiveTrackingController::LiveTrackingController() {
    setName("trackingControllerRT");
    cameraStreamReader.owner = this;
}

LiveTrackingController::~LiveTrackingController() {
    // An exception leaving a destructor would terminate the program, so errors while stopping are
    // dropped here.
    try {
        finish();
    } catch (...) {
    }
}

void LiveTrackingController::setCameraReadingRate(double fps) { cameraStreamReader.setRate(approximateRational(fps)); }

// Tells whether the caller is one of the three loops. finish and start ask this because a thread
// cannot join itself.
bool LiveTrackingController::onLoopThread() const {
    const std::thread::id me = std::this_thread::get_id();
    return me == trackingThreadId.load() || me == controllerThreadId.load() || me == filterThreadId.load();
}

// Asks the tracking and controller loops to end and returns without waiting. The filter loop is
// left out on purpose: the tracking loop stops it once its queue is drained. The flags are set
// before the signals, so a loop that wakes finds its flag already up.
void LiveTrackingController::requestStopAll() {
    trackingStopRequested = true;
    controllerStopRequested = true;
    // Every wait of the loops ends: the tracking loop's on framesPrepared, the
    // controller loop's on controllerWakeup; the filter loop's wait times out.
    framesPrepared.signal();
    controllerWakeup.signal();
}

// Keeps only the first failure, since later ones are often consequences of it. The text is
// reported by the tracking loop when the run ends.
void LiveTrackingController::fail(const std::string& text) {
    {
        VellimMutexLocker l(failureLock);
        if (!failed) {
            failed = true;
            failure = text;
        }
    }
    requestStopAll();
}

void LiveTrackingController::joinThreads() {
    // The tracking thread is joined first because it still uses filterThread in its end steps;
    // resetting that pointer earlier would pull it away from under them. Empty pointers are passed
    // over, so a second call does nothing.
    for (auto* t : {&trackingThread, &controllerThread, &filterThread})
        if (*t) {
            VellimThread::join(*t);
            t->reset();
        }
}

void LiveTrackingController::finish() {
    requestStopAll();
    // Called from a loop, for instance through a callback, this only requests the stop. The
    // threads and flags then remain until a later finish or start from another thread puts them
    // away.
    if (onLoopThread()) return;
    joinThreads();
    trackingIsRunning = false;
    controllerIsRunning = false;
    running = false;
}

void LiveTrackingController::start(bool statistics) {
    // A run whose loops all ended on their own (an error stops all three)
    // still holds its threads and flags: they are put away first.
    if ((trackingIsRunning || controllerIsRunning) && trackingLoopEnded && controllerLoopEnded && filterLoopEnded &&
        !onLoopThread()) {
        joinThreads();
        trackingIsRunning = false;
        controllerIsRunning = false;
    }
    printStatistics = statistics;
    existingPosesOnly = false;
    // A start during a live run fails here, before any flag or queue of that run is touched.
    VELLIM_CHECK(!trackingIsRunning && !controllerIsRunning);
    trackingIsRunning = true;
    controllerIsRunning = true;
    // Left over from the previous run, these flags would end the new loops at once.
    trackingStopRequested = false;
    controllerStopRequested = false;
    {
        VellimMutexLocker l(failureLock);
        failed = false;
        failure.clear();
    }
    {
        VellimMutexLocker l(preparedFramesLock);
        // Frames and outputs left from an earlier run carry its timestamps and must not enter this
        // one.
        preparedFrames.clear();
    }
    {
        VellimMutexLocker l(filterQueueLock);
        filterQueue.clear();
    }
    cameraStreamReader.owner = this;
    // Set before the threads start: a run may fail (and clear it) at once.
    running = true;
    // Cleared before the threads exist; cleared later, they could overwrite the end of a loop that
    // finished quickly.
    trackingLoopEnded = false;
    controllerLoopEnded = false;
    trackingThread = startNamedThread(
        "Unbounded Tracking",
        [this] {
            // Stored before the loop begins, so onLoopThread already recognises calls made from
            // inside it.
            trackingThreadId = std::this_thread::get_id();
            trackingLoop();
        },
        3);
    controllerThread = startNamedThread(
        "Unbounded Tracking controller",
        [this] {
            controllerThreadId = std::this_thread::get_id();
            controllerLoop();
        },
        3);
}

// Called by trackFrames on the tracking thread, which also joins the filter thread in its end
// steps. The flags are reset before the thread starts, otherwise the stop flag of the last run
// would end it immediately.
void LiveTrackingController::startFiltering() {
    filterStopRequested = false;
    filterLoopEnded = false;
    filterThread = startNamedThread(
        "Filtering",
        [this] {
            filterThreadId = std::this_thread::get_id();
            filterLoop();
        },
        3);
}

void LiveTrackingController::trackingLoop() {
    const double loopStart = nowSeconds();
    // Passed by reference, so the count is still right for the statistics when trackFrames leaves
    // by an exception.
    int64_t frames = 0;
    try {
        trackFrames(frames);
    } catch (const VellimNodeGraphException& e) {
        fail(e.what());
    } catch (const VellimException& e) {
        fail(e.what());
    } catch (const TerminateThreadException&) {
        requestStopAll();
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unknown error in the tracking loop");
    }

    // End steps, also after an error: the filter thread goes only once it
    // has handed out every queued output (unless a loop failed, when nothing
    // drains the queue any more).
    try {
        if (frameTriggerNode) {
            std::lock_guard<NodeLock> l(frameTriggerNode->getLock());
            frameTriggerNode->resetEmitters();
        }
        endTiming();
    } catch (...) {
    }
    if (filterThread) {
        // Polls until the queue is empty, a loop has failed or the filter loop has ended. The last
        // two are needed because the queue might then never empty and the run would hang here.
        for (;;) {
            {
                VellimMutexLocker l(failureLock);
                if (failed) break;
            }
            if (filterLoopEnded) break;
            {
                VellimMutexLocker l(filterQueueLock);
                // filterLoop pops a record only after its callbacks, so an empty queue means they
                // have returned.
                if (filterQueue.empty()) break;
            }
            sleepMicroseconds(100);
        }
        // The flag first, then the signal: the filter loop wakes, sees the flag and leaves without
        // waiting for its timeout.
        filterStopRequested = true;
        outputsQueued.signal();
        VellimThread::join(filterThread);
    }
    if (printStatistics) printTrackingStatistics(nowSeconds() - loopStart, frames);
    std::string error;
    bool hasError;
    {
        // Read only after the filter thread is joined, so a failure during its last outputs is
        // included.
        VellimMutexLocker l(failureLock);
        hasError = failed;
        error = failure;
    }
    // Whichever loop failed, the run ends as a whole: the controller loop is
    // stopped and has given the cameras their queues back before the run
    // reports its end.
    requestStopAll();
    controllerEnded.wait();
    // Before the callbacks: a start they lead to finds the run ended (and
    // joins this thread, which only returns from here on).
    trackingLoopEnded = true;
    if (hasError)
        reportError(error);
    else
        reportFinished();
}

// Asks the loaded plugins for constraints and turns them into markers for the frame at mid.
// trackFrames calls this before pulling the tracking receivers, so the markers are in place when
// the pose is computed.
void LiveTrackingController::convertConstraints(int64_t mid) {
    for (const LoadedPluginDescriptor& plugin : loadedPlugins()) {
        if (!plugin.constraintCallback) continue;
        // Zeroed and sized for the largest number of records a plugin is told it may write.
        std::vector<uint8_t> records(size_t(MAX_PLUGIN_CONSTRAINTS) * ConstraintsBuffer::REQUEST_SIZE, 0);
        int32_t count = plugin.constraintCallback(MAX_PLUGIN_CONSTRAINTS, records.data());
        if (count <= 0) continue;
        // The count comes from the plugin and is used below to read records, which has room for
        // only the maximum, so a larger count is logged and cut down.
        if (count > MAX_PLUGIN_CONSTRAINTS) {
            logWarning("constraint from plugin %s has bad size %d", plugin.name.c_str(), count);
            count = MAX_PLUGIN_CONSTRAINTS;
        }
        auto buffer =
            std::make_shared<ConstraintsBuffer>(records.data(), size_t(count), lastSkeleton, TIMESTAMP_DUMMY_VALUE);
        pushConstraintMarkers(createPluginConstraints(buffer, mid, lastSkeleton));
    }
    updateConstraintMarkers(mid);
}

// The tracking loop proper: one pass takes one prepared frame and, if a pose results, queues one
// output. Returns when a stop is requested; errors leave as exceptions for trackingLoop. frames
// counts the queued outputs, skipped frames included.
void LiveTrackingController::trackFrames(int64_t& frames) {
    running = true;
    VELLIM_CHECK(poseSourceNode != nullptr);
    emitterOf(poseSourceNode, "emitter")->setCacheSize(POSE_CACHE_SIZE);
    startFiltering();
    std::shared_ptr<PoseBuffer> lastOutputPose;
    startTiming();
    bool previousSkipped = true;

    for (;;) {
        if (trackingStopRequested) return;
        framesPrepared.wait();
        const int64_t t1 = getTime();
        PreparedFrame frame;
        bool skip;
        {
            VellimMutexLocker l(preparedFramesLock);
            // A wake-up does not promise a frame, since requestStopAll signals this event too;
            // going back to the top tests the stop flag.
            if (preparedFrames.empty()) continue;
            const bool behind = preparedFrames.size() > 1;
            frame = std::move(preparedFrames.front());
            preparedFrames.pop_front();
            // Behind the cameras: every second frame is skipped.
            skip = behind && !previousSkipped ? true : frame.skip;
        }
        const int64_t start = frame.start, end = frame.end;
        if (start == TIMESTAMP_DUMMY_VALUE || end == TIMESTAMP_DUMMY_VALUE)
            logWarning("start == TIMESTAMP_MIN || end == TIMESTAMP_MIN");
        // Halving first avoids overflow of the sum, and the last term restores what two odd halves
        // lose: 33333 and 66665 give 16666 + 33332 + 1 = 49999.
        const int64_t mid = start / 2 + end / 2 + (start % 2 + end % 2) / 2;

        {
            std::lock_guard<NodeLock> l(getLock());
            validateInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
            // Held while the source nodes are refilled and the parameter task runs, and lifted
            // just before the first pull.
            lockInterval(TIMESTAMP_MIN, TIMESTAMP_MAX);
        }

        refillNode(trackingInputNode1, start, end, {frame.images.begin(), frame.images.end()});
        refillNode(trackingInputNode2, start, end, frame.preprocessed1);
        refillNode(trackingInputNode3, start, end, frame.preprocessed2);
        refillNode(trackingInputNode4, start, end, frame.preprocessed3);
        refillNode(trackingInputNode5, start, end, frame.preprocessed4);
        refillNode(constraintsNode, start, end, {frame.markers.begin(), frame.markers.end()});
        refillNode(frameTimeNode, start, end, {std::make_shared<DoubleBuffer>(mid, double(t1) / 1e6)});

        // Without images there is nothing to track, so such a frame gets the predicted pose even
        // if it was not marked. The frames queued for missing camera periods are of this kind.
        skip = skip || frame.images.empty();
        trackingOutput_t out;
        out.takeUpTime = getTime();

        {
            // The owner's parameter task, with the preparation held off.
            VellimMutexLocker task(pendingTaskLock);
            // Runs at most one task per frame, between two poses. The controller takes the same
            // lock while it builds a frame's initial pose, so it never sees a half-applied change.
            if (std::function<void()> pending = takeParameterCallback()) {
                FrameStatsRegistry::setStageTime(mid, 8, out.takeUpTime);
                const Rational before = framerate;
                pending();
                const Rational after = framerate;
                // Compared by cross products, so equal rates in different form do not count as a
                // change: 30/1 and 60/2 give 60 on both sides.
                if (before.num * after.den != after.num * before.den) {
                    logNoteColored(COLOR_WHITE, "tracking controller: framerate changed %zd/%zd to %zd/%zd",
                                   ssize_t(before.num), ssize_t(before.den), ssize_t(after.num), ssize_t(after.den));
                    std::lock_guard<NodeLock> l(getLock());
                    invalidateInterval(TIMESTAMP_MIN, TIMESTAMP_MAX, nullptr);
                }
                // The task may have changed the actors: the last pose is carried
                // over onto the new initial pose, actor by actor.
                if (initPose && lastOutputPose && !lastOutputPose->pose.empty() &&
                    lastOutputPose->pose.size() != initPose->pose.size()) {
                    // Starts from the new initial pose, so actors unknown to the last pose keep
                    // their initial values, and actors no longer present fall away.
                    auto rebased = std::make_shared<PoseBuffer>(*initPose);
                    for (const PoseBuffer::SubPose& s : initPose->subposes) {
                        std::vector<float> values = lastOutputPose->subposeOf(s.id);
                        if (!values.empty()) rebased->setSubpose(s.id, values);
                    }
                    rebased->setTimestamp(lastOutputPose->getTimestamp());
                    lastOutputPose = rebased;
                    const int64_t t = rebased->getTimestamp();
                    // The interval only has to contain the pose's timestamp, because refillNode
                    // accepts entries inside the locked range. Without this refill the node would
                    // still hold a pose of the old size.
                    refillNode(poseSourceNode, t - 100, t + 100, {rebased});
                }
                if (lastOutputPose && lastSkeleton &&
                    lastOutputPose->pose.size() != size_t(lastSkeleton->getNumDofs()))
                    logWarningColored(COLOR_RED,
                                      "realtime tracking got messed up. pose: %d, init %d, skel %d  expecting crash "
                                      "in 3, 2, 1, ...",
                                      int(lastOutputPose->pose.size()), initPose ? int(initPose->pose.size()) : 0,
                                      int(lastSkeleton->getNumDofs()));
                FrameStatsRegistry::setStageTime(mid, 9, getTime());
            }
        }

        out.afterTaskTime = getTime();
        if (halfFramePeriod <= 0) {
            sleepMicroseconds(1000);
            continue;
        }

        VELLIM_CHECK(frameTriggerNode != nullptr);
        {
            std::lock_guard<NodeLock> l(frameTriggerNode->getLock());
            // Emptied first, so that the trigger node holds this frame's entry alone.
            frameTriggerNode->resetEmitters();
        }
        emitterOf(frameTriggerNode, "emitter")
            ->addBuffer(std::make_shared<ExtendedBuffer>(BUFFER_TYPE_EXTENDED_TRACKING, mid, halfFramePeriod));
        {
            std::lock_guard<NodeLock> l(getLock());
            unlockInterval();
        }
        // Pulled for tracked frames too, although their data is read only when the frame is
        // skipped.
        predictedPoseReceiver.pull(start, end);
        futurePoseReceiver.pull(start, end);

        std::shared_ptr<PoseBuffer> current;
        if (skip) {
            VELLIM_CHECK(predictedPoseReceiver.data.size() == 1);
            VELLIM_CHECK(futurePoseReceiver.data.size() == 1);
            // The prediction stands in for a tracked pose. lastOutputPose keeps the last tracked
            // one and takes the prediction only when there is none yet.
            current = predictedPoseReceiver.data[0];
            if (!lastOutputPose) lastOutputPose = current;
            FrameStatsRegistry::setStageTime(mid, 16, getTime());
            FrameStatsRegistry::appendMessage(mid, "skipping frame");
            // These receivers are not pulled for a skipped frame. Their old data has to go, or the
            // code below would deliver the previous frame's scaling, biometrics and colours again.
            for (ReceiverBase* r : std::initializer_list<ReceiverBase*>{
                     &resultPoseReceiver, &actorScalingReceiver, &auxiliaryReceiver1, &auxiliaryReceiver2,
                     &updatedColorsSkeletonReceiver, &biometricsReceiver, &cameraBumpTestReceiver})
                r->clearData();
            FrameStatsRegistry::setStageTime(mid, 17, getTime());
        } else {
            convertConstraints(mid);
            endTiming();
            out.pullStart = getTime();
            FrameStatsRegistry::setStageTime(mid, 16, out.pullStart);
            for (ReceiverBase* r : std::initializer_list<ReceiverBase*>{
                     &resultPoseReceiver, &actorScalingReceiver, &auxiliaryReceiver1, &auxiliaryReceiver2,
                     &updatedColorsSkeletonReceiver, &biometricsReceiver, &cameraBumpTestReceiver})
                r->pull(start, end);
            out.pullEnd = getTime();
            FrameStatsRegistry::setStageTime(mid, 17, out.pullEnd);
            if (resultPoseReceiver.data.size() != 1) {
                logWarning("TrackingController: received poses for interval %" PRId64 " -- %" PRId64
                           " (got %u poses, expected 1)",
                           start, end, unsigned(resultPoseReceiver.data.size()));
                startTiming();
                continue;
            }
            // Exactly one pose is certain here, and it becomes the pose that later frames start
            // from.
            current = resultPoseReceiver.data[0];
            lastOutputPose = current;
        }
        previousSkipped = skip;
        startTiming();

        // Shared dofs take the value the shared-dofs node holds.
        if (sharedDofsNode) {
            if (EmitterBase* shared = sharedDofsNode->getEmitter("emitter")) {
                std::vector<EmitterBase::CacheEntry> cache = shared->cacheSnapshot();
                std::vector<std::shared_ptr<Buffer>> used;
                // Only valid cache entries count. None means there are no shared values to apply,
                // and more than one fails the check below.
                for (const auto& entry : cache)
                    if (entry.isValid) used.push_back(entry.buffer);
                if (!used.empty()) {
                    VELLIM_CHECK(used.size() == 1);
                    auto pose = std::dynamic_pointer_cast<PoseBuffer>(used[0]);
                    VELLIM_CHECK(pose != nullptr);
                    const std::vector<float>& init = pose->pose;
                    // The values are matched by index, so both poses need the same dof count.
                    VELLIM_CHECK(init.size() == current->pose.size());
                    // The current pose may be the graph's own buffer: a copy takes the values.
                    auto copy = std::make_shared<PoseBuffer>(*current);
                    for (size_t j = 0; j < init.size(); ++j)
                        if (lastSkeleton && lastSkeleton->isDofShared(int(j))) copy->pose[j] = init[j];
                    // When both names meant the same pose, the fed-back pose must take the shared
                    // values too. After a skipped frame they usually differ, and only the
                    // delivered pose changes.
                    if (lastOutputPose == current) lastOutputPose = copy;
                    current = copy;
                }
            }
        }

        VELLIM_CHECK(lastOutputPose != nullptr);
        // After a skipped frame the last pose still has its old time, which may lie outside the
        // interval poseSourceNode is about to be locked to. A copy is restamped because earlier
        // outputs may still share the buffer.
        if (lastOutputPose->getTimestamp() != current->getTimestamp()) {
            auto moved = std::make_shared<PoseBuffer>(*lastOutputPose);
            moved->setTimestamp(current->getTimestamp());
            lastOutputPose = moved;
        }
        refillNode(poseSourceNode, start, end, {lastOutputPose});

        if (!actorScalingReceiver.data.empty()) {
            VELLIM_CHECK(actorScalingReceiver.data.size() == 1);
            VellimMutexLocker l(callbackLock);
            for (auto& cb : actorScalingCallbacks) cb.second(actorScalingReceiver.data[0]);
        }
        {
            // The controller thread reads this pose for the next frame's initial pose, hence the
            // lock.
            VellimMutexLocker l(lastTrackedPoseLock);
            lastTrackedPose = current;
        }

        out.pose = current;
        // Both fields share one buffer here; filterOutput gives the record its own copies before
        // changing anything.
        out.filteredPose = current;
        out.skeleton = lastSkeleton;
        out.filterSkeleton = filterSkeleton;
        out.initialPose = initPose;
        if (!frame.markers.empty()) out.markers = frame.markers[0];
        if (!biometricsReceiver.data.empty()) {
            VELLIM_CHECK(biometricsReceiver.data.size() == 1);
            out.biometrics = biometricsReceiver.data[0];
        }
        if (!cameraBumpTestReceiver.data.empty()) {
            VELLIM_CHECK(cameraBumpTestReceiver.data.size() == 1);
            out.cameraBumpTest = cameraBumpTestReceiver.data[0];
        }

        if (!updatedColorsSkeletonReceiver.data.empty()) {
            VELLIM_CHECK(updatedColorsSkeletonReceiver.data.size() == 1);
            std::shared_ptr<Skeleton> s = updatedColorsSkeletonReceiver.data[0]->skeleton;
            std::shared_ptr<Skeleton> emit;
            // A colour skeleton is applied once: if the same object arrives again, emit stays null
            // and the source node keeps what it has. A new one goes onto a copy, since
            // lastSkeleton is also held by the output records.
            if (s && s->getNumDofs() > 0 && s != lastColorsSkeleton) {
                VELLIM_CHECK(lastSkeleton != nullptr);
                emit = std::make_shared<Skeleton>(*lastSkeleton);
                transferActorHistograms(*emit, s);
            } else if (!s || s->getNumDofs() == 0) {
                // A missing or empty colour skeleton puts the unmodified tracking skeleton back
                // into the source node.
                emit = lastSkeleton;
            }
            if (emit && skeletonSourceNode) {
                {
                    std::lock_guard<NodeLock> l(skeletonSourceNode->getLock());
                    skeletonSourceNode->resetEmitters();
                }
                emitterOf(skeletonSourceNode, "emitter")
                    ->addBuffer(std::make_shared<SkeletonBuffer>(emit, TIMESTAMP_DUMMY_VALUE));
            }
            lastColorsSkeleton = s;
        }

        out.outputTime = getTime();
        FrameStatsRegistry::setStageTime(mid, 12, out.outputTime);
        {
            VellimMutexLocker l(frameDataLock);
            // Looks for the data stored under this frame's midpoint and discards the entries ahead
            // of it. The match itself stays in the queue until a frame with another midpoint comes
            // by.
            while (!frameDataQueue.empty()) {
                if (frameDataQueue.front().first == mid) {
                    out.frameData = frameDataQueue.front().second;
                    break;
                }
                frameDataQueue.erase(frameDataQueue.begin());
            }
        }
        out.frameTag = frameTag;
        if (frameInfo) {
            out.frameInfo = *frameInfo;
            // The summaries are filled only when the info holds values. filterOutput tests the
            // same count before it uses summary2 as the filtered pose's end.
            if (frameInfo->count > 0) {
                out.summary0 = int32_t(frameInfo->values[0]);
                out.summary1 = frameInfo->values[1];
                out.summary2 = frameInfo->values[2];
                out.summary3 = frameInfo->values[3];
            }
        }
        const int64_t base = streamStartTime();
        // Frame times are relative to the stream start: with a base of 1000000, a start of 33333
        // becomes 1033333.
        out.absoluteStart = start + base;
        out.absoluteEnd = end + base;

        {
            VellimMutexLocker l(filterQueueLock);
            // Queued before the signal, so the filter loop finds the record when it wakes.
            filterQueue.push_back(out);
        }
        outputsQueued.signal();
        ++frames;
        // Releases the controller from its wait after the frame it queued, so it can read the next
        // one.
        controllerWakeup.signal();
    }
}
