/*
 * Feeds the optimisation graph from caches filled in advance and fetches the optimised pose from
 * it. Cameras must be set before the poses, because the camera cache's size is the factor by which
 * the per-view caches are dimensioned. Camera and skeleton entries outlast a change of poses,
 * while everything tied to a pose is replaced for each run. The result is then pulled through the
 * receiver, with graph failures turned into text.
 */
#include "opt/actorinit/ActorInitializationController.h"

#include <algorithm>

#include "core/camera/CameraBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/TerminateThreadException.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/tracking/BodyPartBuffer.h"

ActorInitializationController::ActorInitializationController() {
    validIntervalStart = lockedIntervalStart = TIMESTAMP_MIN;
    validIntervalEnd = lockedIntervalEnd = TIMESTAMP_MAX;
    skeletonOutput.setCacheSize(1);
    poseOutput.setCacheSize(1);
}

// Members go in reverse order: the receiver, then the emitters from "bodyPart"
// back to "skeleton".
ActorInitializationController::~ActorInitializationController() = default;

// Empties the image, mask and body-part caches as well, so the poses have to be pushed again
// afterwards. Each of these caches gets room for one entry per camera until prepareForMultipose
// enlarges it.
void ActorInitializationController::setCameras(const std::vector<std::pair<int32_t, Camera>>& cameras) {
    const unsigned n = unsigned(cameras.size());
    for (EmitterBase* e : {&imageOutput, &maskOutput, &cameraOutput, &bodyPartOutput}) {
        e->clearCache();
        e->setCacheSize(n);
    }
    for (const auto& c : cameras) {
        auto buffer = std::make_shared<CameraBuffer>(c.second, c.first, 0);
        // An open end lets a single calibration buffer serve poses taken at different moments.
        buffer->setEndTimestamp(TIMESTAMP_MAX);
        cameraOutput.addEntry(std::move(buffer), true);
    }
}

void ActorInitializationController::prepareForMultipose(const std::vector<multiposeData_t>& poses) {
    // The body parts go too: kept, they would be served with the next run's
    // poses and leave no room for that run's own.
    for (EmitterBase* e : {&imageOutput, &maskOutput, &poseOutput, &markerOutput, &bodyPartOutput}) e->clearCache();
    validIntervalStart = lockedIntervalStart = TIMESTAMP_MIN;
    validIntervalEnd = lockedIntervalEnd = TIMESTAMP_MAX;
    const unsigned n = unsigned(poses.size());
    // The camera cache's capacity doubles as the camera count: 8 cameras and 5 poses give 40 slots
    // each for images, masks and body parts.
    const unsigned C = cameraOutput.getCacheSize();
    imageOutput.setCacheSize(C * n);
    maskOutput.setCacheSize(C * n);
    bodyPartOutput.setCacheSize(C * n);
    poseOutput.setCacheSize(n);
    // A pose can bring up to three marker buffers (2D, constraint and 3D), all sent through this
    // one port.
    markerOutput.setCacheSize(3 * n);
    for (unsigned i = 0; i < n; ++i) {
        const multiposeData_t& p = poses[i];
        if (p.pose) poseOutput.addEntry(p.pose, false);
        for (const auto& image : p.images)
            if (image) imageOutput.addEntry(image, false);
        for (const auto& mask : p.masks)
            if (mask) maskOutput.addEntry(mask, false);
        std::vector<std::shared_ptr<BodyPartBuffer>> parts;
        for (const auto& entry : p.bodyParts) parts.push_back(entry.second);
        for (const auto& part : parts)
            if (part) bodyPartOutput.addEntry(part, false);
        if (p.markers2D) {
            logNote("prepareForMultipose(%u): %u 2d markers!", i, unsigned(p.markers2D->markers.size()));
            markerOutput.addEntry(p.markers2D, false);
        }
        if (p.constraintMarkers) {
            logNote("prepareForMultipose(%u): %u constraint markers!", i,
                    unsigned(p.constraintMarkers->markers.size()));
            markerOutput.addEntry(p.constraintMarkers, false);
        }
        if (p.markers3D) {
            logNote("prepareForMultipose(%u): %u 3d markers!", i, unsigned(p.markers3D->markers.size()));
            markerOutput.addEntry(p.markers3D, false);
        }
    }
}

void ActorInitializationController::setSkeleton(std::shared_ptr<Skeleton> skeleton) {
    skeletonOutput.clearCache();
    skeletonOutput.addBuffer(std::make_shared<SkeletonBuffer>(std::move(skeleton), TIMESTAMP_MIN));
}

// The pose is cleared first and again in both handlers, since a failed timestamp check comes after
// it has been assigned. Exceptions of other types pass through to the caller.
std::string ActorInitializationController::getOptimizedPose(int64_t timestamp, int64_t window,
                                                            std::shared_ptr<PoseBuffer>& pose) {
    pose.reset();
    try {
        if (lockedIntervalStart != TIMESTAMP_MIN || lockedIntervalEnd != TIMESTAMP_MIN) unlockInterval();
        // Saturated at the ends of the time line.
        const __int128 lo = __int128(timestamp) - window, hi = __int128(timestamp) + window;
        // The sums are formed in 128 bits because a timestamp near either limit would overflow
        // int64_t; once clamped, they fit the narrowing casts.
        poseReceiver.pull(int64_t(std::max<__int128>(lo, TIMESTAMP_MIN)), int64_t(std::min<__int128>(hi, TIMESTAMP_MAX)));
        VELLIM_CHECK(poseReceiver.data.size() == 1);
        pose = poseReceiver.data[0];
        // The window may admit a neighbouring pose, so a single result still has to carry exactly
        // the requested timestamp.
        VELLIM_CHECK(pose->getTimestamp() == timestamp);
        return std::string();
    } catch (const VellimException& e) {
        // The graph's own exceptions derive from VellimException.
        pose.reset();
        return e.what();
    } catch (const TerminateThreadException&) {
        pose.reset();
        return "Unknown exception!";
    }
}
