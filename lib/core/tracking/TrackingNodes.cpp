#include "core/tracking/TrackingNodes.h"

#include "core/buffer/ConstraintsBuffer.h"
#include "core/misc/log.h"

TrackingControllerBase::~TrackingControllerBase() = default;

void TrackingControllerBase::setParameterCallback(std::function<void()> callback) {
    VellimMutexLocker l(parameterCallbackLock);
    parameterCallback = std::move(callback);
}

std::function<void()> TrackingControllerBase::takeParameterCallback() {
    VellimMutexLocker l(parameterCallbackLock);
    return std::exchange(parameterCallback, nullptr);
}

void TrackingControllerBase::setConstraints(std::shared_ptr<ConstraintsBuffer> c) {
    std::shared_ptr<ConstraintsBuffer> previous;
    {
        VellimMutexLocker l(constraintsLock);
        previous = std::exchange(constraints, std::move(c));
    }
    // The previous buffer is released outside the lock.
}

std::shared_ptr<ConstraintsBuffer> TrackingControllerBase::getConstraints() {
    VellimMutexLocker l(constraintsLock);
    return constraints;
}

void Predictor::checkTimestep(int64_t microseconds) {
    if (microseconds < 0) logWarning("Predictor: tracking timestep < 0: %lld", static_cast<long long>(microseconds));
    timestep = microseconds;
}
