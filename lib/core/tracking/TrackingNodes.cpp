#include "core/tracking/TrackingNodes.h"

#include "core/buffer/ConstraintsBuffer.h"
#include "core/graph/Emitter.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/tracking/ConstraintMarkers.h"

TrackingControllerBase::~TrackingControllerBase() = default;

void TrackingControllerBase::setParameterCallback(std::function<void()> callback) {
    VellimMutexLocker l(parameterCallbackLock);
    parameterCallback = std::move(callback);
}

std::function<void()> TrackingControllerBase::takeParameterCallback() {
    VellimMutexLocker l(parameterCallbackLock);
    return std::exchange(parameterCallback, nullptr);
}

void TrackingControllerBase::setConstraints(const std::shared_ptr<ConstraintsBuffer>& c) {
    VellimMutexLocker l(constraintsLock);
    constraints = c;
}

std::shared_ptr<ConstraintsBuffer> TrackingControllerBase::getConstraints() {
    VellimMutexLocker l(constraintsLock);
    return constraints;
}

void TrackingControllerBase::pushConstraintMarkers(const std::shared_ptr<MarkerBuffer>& markers) {
    if (!markers || markers->markers.empty() || !constraintsNode) return;
    constraintsNode->addBuffer(markers);
}

void TrackingControllerBase::updateConstraintMarkers(int64_t timestamp) {
    VellimMutexLocker l(constraintsLock);
    pushConstraintMarkers(createPluginConstraints(constraints, timestamp, lastSkeleton));
}

void Predictor::checkTimestep(int64_t microseconds) {
    if (microseconds < 0) logWarning("Predictor: tracking timestep < 0: %lld", static_cast<long long>(microseconds));
    timestep = microseconds;
}
