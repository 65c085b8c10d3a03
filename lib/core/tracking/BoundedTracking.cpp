// The shot controller's loop over a bounded frame range.
#include <cmath>

#include "core/buffer/ConstraintsBuffer.h"
#include "core/buffer/ExtendedBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/graph/Emitter.h"
#include "core/misc/TerminateThreadException.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/tracking/ConstraintMarkers.h"
#include "core/tracking/TrackingNodes.h"

namespace {

EmitterBase* emitterOf(Node* node, const char* name) {
    EmitterBase* e = node->getEmitter(name);
    if (!e) raiseError("no emitter %s on %s", name, node->getName().c_str());
    return e;
}

double nowSeconds() { return double(getTime()) / 1e6; }

} // namespace

TrackingController::TrackingController() = default;

TrackingController::~TrackingController() {
    // A controller destroyed mid-run must not leave its loop running on a
    // dead object.
    try {
        finish();
    } catch (...) {
    }
}

int64_t TrackingController::frameTime(int32_t frame) const {
    if (framerate.num == 0) return timestampOffset;
    // f * den / num first, then the microseconds; each step stays a reduced
    // rational and falls back to the double quotient when a product overflows.
    int64_t fd;
    Rational r = __builtin_mul_overflow(int64_t(frame), framerate.den, &fd)
                     ? approximateRational(double(frame) * double(framerate.den) / double(framerate.num))
                     : makeRational(fd, framerate.num);
    r = multiplyRationalByInteger(r, 1000000);
    return int64_t(std::trunc(rationalToDouble(r))) + timestampOffset;
}

int64_t TrackingController::intervalHalfWidth() const {
    return int64_t(std::trunc(float(halfFramePeriod) * intervalScale));
}

void TrackingController::startThread(int32_t first, int32_t last, int32_t existingOnly, int32_t statistics) {
    // A previous run that ended on its own still holds its thread: join it
    // so the holder can take the new one.
    if (thread && loopThread.load() != std::this_thread::get_id()) VellimThread::join(thread);
    printStatistics = statistics != 0;
    existingPosesOnly = existingOnly != 0;
    firstFrame = first;
    lastFrame = last;
    // Set before the thread starts: a short run may end (and clear it)
    // before startNamedThread returns.
    running = true;
    thread = startNamedThread(
        "Bounded Tracking",
        [this] {
            loopThread = std::this_thread::get_id();
            runLoop();
        },
        3);
}

void TrackingController::finish() {
    stopRequested = true;
    // From inside the loop (a callback) there is nothing to wait for: the
    // loop ends before its next frame.
    if (thread && loopThread.load() != std::this_thread::get_id()) VellimThread::join(thread);
}

std::shared_ptr<PoseBuffer> TrackingController::runLoop() {
    // Every way out of the loop reports: errors to the error callbacks, and
    // in every case the finished callbacks, so a new run can start.
    try {
        return trackFrames();
    } catch (const VellimNodeGraphException& e) {
        reportError(e.what());
    } catch (const VellimException& e) {
        reportError(e.what());
    } catch (const TerminateThreadException&) {
        reportFinished();
    } catch (const std::exception& e) {
        reportError(e.what());
    } catch (...) {
        reportError("unknown error in the tracking loop");
    }
    currentFrame = -1;
    return nullptr;
}

std::shared_ptr<PoseBuffer> TrackingController::trackFrames() {
    const double loopStart = nowSeconds();
    startSecondTiming();
    running = true;
    int64_t frames = 0;
    std::shared_ptr<PoseBuffer> lastOutput;

    // A pipeline without these cannot be tracked: the check ends the run
    // with an error rather than a crash.
    VELLIM_CHECK(poseSourceNode != nullptr);
    const bool oneFrame = firstFrame == lastFrame;
    VELLIM_CHECK(oneFrame || frameTriggerNode != nullptr);
    int32_t direction = 1;
    if (!oneFrame) {
        direction = firstFrame < lastFrame ? 1 : -1;
        if (!existingPosesOnly) {
            // The previous run's poses go first: a source node that nobody
            // has requested yet keeps every entry locked, so shrinking its
            // cache over them would fail.
            poseSourceNode->invalidateInterval(TIMESTAMP_MIN, TIMESTAMP_MAX, nullptr);
            emitterOf(poseSourceNode, "emitter")
                ->setCacheSize(unsigned(int64_t(lastFrame - firstFrame) * direction + 2));
        }
    } else if (frameTriggerNode) {
        frameTriggerNode->resetEmitters();
    }

    stopRequested = false;
    endSecondTiming();
    startTiming();
    poseSourceNode->invalidateInterval(TIMESTAMP_MIN, TIMESTAMP_MAX, nullptr);
    currentFrame = firstFrame;

    const int64_t w = intervalHalfWidth();
    auto inRange = [&](int32_t f) { return direction > 0 ? f <= lastFrame : f >= lastFrame; };
    for (int32_t frame = firstFrame; inRange(frame) && !stopRequested.load(); frame += direction) {
        currentFrame = frame;
        runParameterCallback();
        const int64_t t = frameTime(frame);
        const int64_t s = t - w, e = t + w;
        if (frame == firstFrame) poseSourceNode->validateInterval(s, e);
        if (!oneFrame) {
            frameTriggerNode->resetEmitters();
            emitterOf(frameTriggerNode, "emitter")
                ->addBuffer(std::make_shared<ExtendedBuffer>(BUFFER_TYPE_EXTENDED_TRACKING, t, w));
        }
        unlockInterval();
        updateConstraintMarkers(t);
        endTiming();

        bool computed = false;
        if (existingPosesOnly) {
            std::vector<std::shared_ptr<Buffer>> cached;
            emitterOf(poseSourceNode, "emitter")->getInterval(s, e, cached);
            if (!cached.empty()) {
                resultPoseReceiver.pull(s, e);
                computed = true;
            } else {
                resultPoseReceiver.clearData();
            }
            markerReceiver.clearData();
            actorScalingReceiver.clearData();
            biometricsReceiver.clearData();
        } else {
            markerReceiver.pull(s, e);
            resultPoseReceiver.pull(s, e);
            actorScalingReceiver.pull(s, e);
            biometricsReceiver.pull(s, e);
            computed = true;
        }

        startTiming();
        poseSourceNode->validateInterval(s, e);
        validateInterval(s, e);
        lockInterval(s, e);

        if (!actorScalingReceiver.data.empty()) {
            VELLIM_CHECK(actorScalingReceiver.data.size() == 1);
            VellimMutexLocker l(callbackLock);
            for (auto& cb : actorScalingCallbacks) cb.second(actorScalingReceiver.data[0]);
        }

        if (resultPoseReceiver.data.size() == 1) {
            std::shared_ptr<PoseBuffer> pose = resultPoseReceiver.data[0];
            if (!existingPosesOnly) poseSourceNode->addBuffer(pose);
            if (computed) {
                trackingOutput_t out;
                out.pose = pose;
                out.filteredPose = pose;
                out.initialPose = initPose;
                out.skeleton = lastSkeleton;
                out.filterSkeleton = filterSkeleton;
                if (!markerReceiver.data.empty()) out.markers = markerReceiver.data[0];
                if (!biometricsReceiver.data.empty()) {
                    VELLIM_CHECK(biometricsReceiver.data.size() == 1);
                    out.biometrics = biometricsReceiver.data[0];
                }
                out.outputTime = getTime();
                VellimMutexLocker l(callbackLock);
                for (auto& cb : poseCallbacks) cb.second(out);
                lastOutput = pose;
                ++frames;
            }
        }
    }

    if (frameTriggerNode) frameTriggerNode->resetEmitters();
    currentFrame = -1;
    endTiming();
    if (printStatistics) printTrackingStatistics(nowSeconds() - loopStart, frames);
    reportFinished();
    return lastOutput;
}
