/*
 * Implements the shared plumbing of a tracking run: telling listeners how it ended, holding one
 * pending parameter task, and turning constraints into markers for the constraints node.
 * Callbacks, the parameter task and the constraints each have their own lock, so threads can set
 * them while tracking runs.
 */
#include "core/tracking/TrackingNodes.h"

#include "core/buffer/ConstraintsBuffer.h"
#include "core/buffer/DoubleBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/graph/Emitter.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/tracking/ConstraintMarkers.h"

TrackingControllerBase::TrackingControllerBase() = default;

TrackingControllerBase::~TrackingControllerBase() = default;

void TrackingControllerBase::reportError(const std::string& text) {
    // Listeners run with the lock held, errors first, and running drops only after the last one
    // returns. A callback must not wait for a thread that needs callbackLock.
    VellimMutexLocker l(callbackLock);
    for (auto& cb : errorCallbacks) cb.second(text);
    if (onRunEnded) onRunEnded();
    for (auto& cb : finishedCallbacks) cb.second();
    running = false;
}

void TrackingControllerBase::reportFinished() {
    VellimMutexLocker l(callbackLock);
    if (onRunEnded) onRunEnded();
    for (auto& cb : finishedCallbacks) cb.second();
    running = false;
}

void TrackingControllerBase::printTrackingStatistics(double seconds, int64_t frames) {
    logNote(" ");
    logNote("Tracking statistics:");
    logNote("   Total tracking time : %7.2fs", seconds);
    logNote("   Total frames        : %7d", static_cast<int>(frames));
    // Zero frames or no elapsed time print 0 instead of dividing by zero; 50 frames in 2 s give 40
    // ms and 25 fps.
    logNote("   Average frame time  : %7.2fms", frames == 0 ? 0.0 : seconds * 1000.0 / double(frames));
    logNote("   Frames per second   : %7.2f", seconds <= 0 ? 0.0 : double(frames) / seconds);
    logNote(" ");
}

void TrackingControllerBase::setParameterCallback(std::function<void()> callback) {
    VellimMutexLocker l(parameterCallbackLock);
    // Only one task is held: a new one replaces a task that has not run yet.
    parameterCallback = std::move(callback);
}

std::function<void()> TrackingControllerBase::takeParameterCallback() {
    VellimMutexLocker l(parameterCallbackLock);
    // The slot is left empty, and the result is empty too if nothing was pending.
    return std::exchange(parameterCallback, nullptr);
}

void TrackingControllerBase::runParameterCallback() {
    VellimMutexLocker l(parameterCallbackLock);
    if (!parameterCallback) return;
    // Emptied before it runs: a task that throws is not run again.
    std::function<void()> task = std::exchange(parameterCallback, nullptr);
    // Runs under the lock, so another thread setting a task waits until this one ends.
    task();
}

void TrackingControllerBase::setConstraints(const std::shared_ptr<ConstraintsBuffer>& c) {
    VellimMutexLocker l(constraintsLock);
    constraints = c;
}

std::shared_ptr<ConstraintsBuffer> TrackingControllerBase::getConstraints() {
    VellimMutexLocker l(constraintsLock);
    // The copied pointer keeps the buffer alive after a later setConstraints; the lock does not
    // cover its contents.
    return constraints;
}

void TrackingControllerBase::pushConstraintMarkers(const std::shared_ptr<MarkerBuffer>& markers) {
    if (!markers || markers->markers.empty() || !constraintsNode) return;
    constraintsNode->addBuffer(markers);
}

void TrackingControllerBase::updateConstraintMarkers(int64_t timestamp) {
    // Held until the markers are pushed, so the constraints cannot be swapped halfway.
    VellimMutexLocker l(constraintsLock);
    pushConstraintMarkers(createPluginConstraints(constraints, timestamp, lastSkeleton));
}

void Predictor::checkTimestep(int64_t microseconds) {
    if (microseconds < 0) logWarning("Predictor: tracking timestep < 0: %lld", static_cast<long long>(microseconds));
    timestep = microseconds;
}
