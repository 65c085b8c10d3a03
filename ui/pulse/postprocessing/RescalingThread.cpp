/*
 * Measures a tracked person anew and tracks the shot again with the resulting skeleton. Frames in
 * which the person hardly moves are snapped one by one, the best snaps are thinned out to a few
 * unlike poses, and these together give one scaled skeleton. That skeleton replaces the actor's, a
 * tracking pass and a motion filter run over the frames, and the result is written, exported and
 * recorded. The job checks for a stop request between the long steps and ends as stopped, not
 * failed, when it finds one.
 */
#include "postprocessing/RescalingThread.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <unordered_map>

#include "common/shot/Shot.h"
#include "common/shot/filter/FilterMotion.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/video/VideoLoader.h"
#include "opt/actorinit/ActorInitialization.h"
#include "opt/actorinit/ActorScalingNode.h"
#include "postprocessing/RetrackedActors.h"

namespace {

// A joint that moved more than 65 mm since the frame before: the person is
// not standing still enough to snap.
constexpr float MAX_SQUARED_MOTION = 4225.0f;
// Bounds the time spent on snapping in long shots and also serves as the full scale of the
// progress shown meanwhile.
constexpr int MAX_KEPT_SNAPS = 50;

// One successful snap: the skeleton it produced, and its pose, energy and frame number in data.
struct SnapCandidate {
    std::shared_ptr<Skeleton> skeleton;
    multiposeData_t data;
};

// Null when the track has no buffer for the frame or the buffer is not a pose, so callers must
// test the result.
std::shared_ptr<const PoseBuffer> poseAt(const DataBuffer& track, int frame) {
    return std::dynamic_pointer_cast<const PoseBuffer>(track.getFrame(frame));
}

} // namespace

// The snapper is created with the object, but cameras and backgrounds reach it only in work(),
// which must happen before the first snap.
RescalingThread::RescalingThread(trackingParameters p, std::string path, shotid_t id, std::array<float, 4> area,
                                 float orientation, int poses, int unused)
    : TrackingTask(std::move(p), std::move(path), id), unusedSetting(unused), searchArea(area),
      searchOrientation(orientation), numScalingPoses(poses) {
    actorInitialization = std::make_shared<ActorInitialization>(
        float(settingReal("actorInitialization/snapScaleDistance", 300.0)),
        float(settingReal("actorInitialization/snapSimpleDistance", 300.0)));
}

// The order matters: the thread uses the snapper, the pose and the skeleton, so it is asked to
// stop and waited for before they are released.
RescalingThread::~RescalingThread() {
    requestStop();
    wait();
    unregister();
    actorInitialization.reset();
    snappedPose.reset();
    scaledSkeleton.reset();
}

// Spaces the candidate frames about a fifth of a second apart. 50/1 gives 10; 30000/1001 is cut to
// 29 and gives 5; 4/1 would give 0 and is raised to 1, as is a zero denominator. A step of 0 would
// keep the search loop from ever ending.
int RescalingThread::candidateStep(int num, int den) { return std::max(1, (den == 0 ? 0 : num / den) / 5); }

// Keeps the better half of the snaps, but no fewer than the wanted poses while there are enough.
// For 4 poses, 20 snaps keep 10 and select 4, 5 snaps keep 4 and select 4, and 3 snaps keep and
// select 3. No snaps give 0 and 0.
void RescalingThread::keptAndSelected(int snapped, int poses, int& kept, int& selected) {
    kept = std::max(std::min(snapped, poses), snapped / 2);
    selected = std::min(kept, poses);
}

// Tries to fit the actor's skeleton to the camera images of one frame, using the stored pose to
// say where to look. A false result, also after an exception in the snapper, only means this frame
// is skipped.
bool RescalingThread::tryToSnapAtFrame(int frame, std::shared_ptr<PoseBuffer> pose,
                                       std::shared_ptr<Skeleton>& snappedSkeleton, multiposeData_t& data,
                                       const debugOutput_t& debug) {
    std::unordered_map<uint32_t, std::shared_ptr<ImageBuffer>> images;
    const double rate = shot->framerate.den != 0 ? double(shot->framerate.num) / double(shot->framerate.den) : 0.0;
    for (size_t i = 0; i < shot->cameras.size(); ++i) {
        VideoLoader* camera = shot->cameras[i];
        if (!camera || rate <= 0) continue;
        // Aims at the middle of the frame, in microseconds, so that rounding does not land on a
        // neighbour: frame 10 at 50 frames per second covers 200000 to 220000 and gives 210000.
        const int64_t t = int64_t((frame + 0.5) / rate * 1000000.0);
        // Images are keyed by the camera's index. A camera without an image leaves a gap and does
        // not shift the others.
        if (std::shared_ptr<ImageBuffer> image = camera->getImage(camera->getFrameAtTimestamp(t), false, 0, false))
            images[uint32_t(i)] = image;
    }
    SkeletonState state(std::shared_ptr<const Skeleton>(scalingActor->skeleton), pose->getPose());
    VELLIM_CHECK(state.isValid());
    snapParams_t request;
    request.hasColors = false;
    request.doScaling = true;
    request.useOnlyProvidedMasks = false;
    request.useFastOrientationFiltering = false;
    request.symmetricColoring = true;
    request.updateColorModel = false;
    request.simThreshold = 0.8f;
    request.foregroundWeight = 2.0f;
    request.estimateTorsoColor = false;
    const auto& positions = state.jointPositions().jointPositions;
    // Joint 5 of the stored pose is the centre of the search. The size test guards skeletons with
    // fewer joints, for which location is left as it was.
    if (positions.size() > 5)
        for (int k = 0; k < 3; ++k) request.location[k] = positions[5][size_t(k)];
    request.radius = 700;
    request.minHeight = 1400;
    request.maxHeight = 2100;
    request.orientationAngle = FLT_MAX;
    logNote("tryToSnapAtFrame: %u cameras, %u images", unsigned(shot->cameras.size()), unsigned(images.size()));
    bool snapped = false;
    try {
        // The snapper gets its own copy of the skeleton, and its result comes back through
        // snappedSkeleton.
        snapped = actorInitialization->snapPoseDNN(std::make_shared<Skeleton>(*scalingActor->skeleton),
                                                   scalingActor->fixedPose, images, {}, request, snappedSkeleton,
                                                   data, debug);
    } catch (const std::exception& e) {
        // One frame that cannot be snapped is no reason to give up the others.
        logNote("Rescale: no snap on frame %d: %s", frame, e.what());
        return false;
    }
    if (snapped) logNote("managed to snap");
    return snapped;
}

// An exception can leave work() at any step, so unregister() is called here before the entry is
// marked failed.
void RescalingThread::run() {
    try {
        work();
    } catch (const std::exception& e) {
        unregister();
        logWarning("Rescaling %s: %s", shotPath.c_str(), e.what());
        endFailed(e.what());
    } catch (...) {
        unregister();
        logWarning("Rescaling %s: unknown error", shotPath.c_str());
        endFailed("Rescaling failed");
    }
}

// Runs the whole job in order. A step that cannot go on sets the entry's end state itself and
// returns, so endFinished is reached only at the very end.
void RescalingThread::work() {
    beginRun("Rescaling");
    ensureMetaData();
    const char* path = shotPath.c_str();
    if (!openShot(false)) {
        logWarning("Rescaling %s: Could not load shot", path);
        endFailed(formatString("Could not load shot %s", path));
        return;
    }
    if (shot->skeletons.empty()) {
        logWarning("Rescaling %s: No skeleton in shot", path);
        endFailed("No Skeleton in Shot");
        return;
    }
    if (stopRequested()) {
        endStopped();
        return;
    }
    scalingActorId = -1;
    bool ok = true;
    prepareRetrackedActors(*shot, scalingActorId, scalingActor, ok);
    // Without its backup the old motion would be lost when the new one is written.
    if (!ok) {
        logWarning("Rescaling %s: Creating backup files with original motion failed", path);
        endFailed("Creating backup files with original motion failed");
        return;
    }
    if (!scalingActor) {
        logWarning("Rescaling %s: No skeleton data found", path);
        endFailed("No skeleton data found");
        return;
    }

    {
        // Only the calibrations are wanted from getImages; the image list is a required argument
        // that is not used. Cameras without a calibration are left out.
        std::map<int, std::shared_ptr<const Camera>> calibrations;
        std::vector<std::shared_ptr<ImageBuffer>> ignored;
        shot->getImages(ignored, calibrations, false, false, true);
        std::unordered_map<uint32_t, Camera> cameras;
        for (const auto& c : calibrations)
            if (c.second) cameras.emplace(uint32_t(c.first), *c.second);
        std::map<unsigned, std::shared_ptr<BackgroundModelBuffer>> models;
        shot->getBackgroundModelsUndistorted(models);
        // The same models under another container type, the one setCamerasAndBackgrounds is given.
        std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>> backgrounds(models.begin(), models.end());
        actorInitialization->setCamerasAndBackgrounds(cameras, backgrounds);
    }

    // -1 covers both an actor without skeleton data and data without a "poses" track; either way
    // track stays null.
    const int index = scalingActor->skeletonData ? scalingActor->skeletonData->findTrack("poses") : -1;
    std::shared_ptr<DataBuffer> track = index >= 0 ? scalingActor->skeletonData->getBuffer(index) : nullptr;
    if (!track) {
        logWarning("Rescaling %s: Failed to snap: invalid poses track.", path);
        endFailed("Failed to snap: invalid poses track.");
        return;
    }
    // Frame numbers count from the shot's start, not the track's: an offset of 100 and 50 poses
    // end at frame 149.
    const int lastFrame = track->getFrameOffset() + track->size() - 1;
    // A track that begins at frame 0 is used from frame 1 on; other tracks are used from their own
    // first frame.
    const int firstFrame = track->getFrameOffset() == 0 ? 1 : track->getFrameOffset();
    const double rate = shot->framerate.den != 0 ? double(shot->framerate.num) / double(shot->framerate.den) : 0.0;
    logNote("Rescale: firstFrame: %d, lastFrame: %d, framerate: %g", firstFrame, lastFrame, rate);
    debugOutput_t debug;
    debug.enabled = false;
    debug.folder = "rescalingDebug";

    // Frames in which the person stands nearly still.
    std::vector<std::pair<int, std::shared_ptr<PoseBuffer>>> candidates;
    const int step = candidateStep(int(shot->framerate.num), int(shot->framerate.den));
    const std::shared_ptr<const Skeleton> skeleton = scalingActor->skeleton;
    // Starts one frame later because each pose is compared with the one before it. At 50 frames
    // per second and offset 0 the frames tried are 2, 12, 22 and so on.
    for (int x = firstFrame + 1; x <= lastFrame; x += step) {
        auto now = poseAt(*track, x), before = poseAt(*track, x - 1);
        if (!now || !before) continue;
        SkeletonState a(skeleton, now->getPose()), b(skeleton, before->getPose());
        VELLIM_CHECK(a.isValid() && b.isValid());
        const auto& pa = a.jointPositions().jointPositions;
        const auto& pb = b.jointPositions().jointPositions;
        bool still = true;
        for (size_t j = 0; j < pa.size() && j < pb.size(); ++j) {
            float d = 0;
            // Squared distance, compared with a squared limit. A joint shifted by 30, 40 and 40
            // gives 4100 and passes; 40, 40 and 40 gives 4800 and rules the frame out.
            for (int k = 0; k < 3; ++k) d += (pa[j][size_t(k)] - pb[j][size_t(k)]) * (pa[j][size_t(k)] - pb[j][size_t(k)]);
            if (d > MAX_SQUARED_MOTION) {
                logNote("Rescale: too much motion on frame %d (%gmm per frame)", x, std::sqrt(double(d)));
                still = false;
                break;
            }
        }
        // The track hands out const poses, so the candidate gets a copy that can be passed on as a
        // changeable one.
        if (still) candidates.emplace_back(x, std::make_shared<PoseBuffer>(*now));
    }

    std::vector<SnapCandidate> kept;
    for (const auto& c : candidates) {
        // Checked before each snap, so a stop request waits for at most the snap in progress.
        if (stopRequested()) {
            endStopped();
            return;
        }
        SnapCandidate snap;
        if (!tryToSnapAtFrame(c.first, c.second, snap.skeleton, snap.data, debug)) continue;
        // The frame number is filled in here, since the snapper is not told which frame it works
        // on.
        snap.data.frame = c.first;
        if (!snap.skeleton) continue;
        kept.push_back(std::move(snap));
        // 25 kept snaps show as 0.5. The cap matters because the loop ends only after the count
        // has passed the limit, where the quotient would exceed 1.
        progress = std::min(1.0f, float(kept.size()) / float(MAX_KEPT_SNAPS));
        emit updateProgressSignal();
        if (int(kept.size()) > MAX_KEPT_SNAPS) break;
    }
    // Highest energy first, which is the best snap here. The stable sort leaves equal ones in
    // frame order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const SnapCandidate& a, const SnapCandidate& b) { return a.data.energy > b.data.energy; });
    int keep = 0, count = 0;
    keptAndSelected(int(kept.size()), numScalingPoses, keep, count);
    kept.resize(size_t(std::min<int>(keep, int(kept.size()))));
    // Also guards kept.front() below, which must not be called on an empty list.
    if (count == 0) {
        logWarning("Rescaling %s: Failed to snap in all frames", path);
        endFailed("Failed to snap in all frames");
        return;
    }

    // The best snap, then each time the one least like those chosen.
    std::vector<SnapCandidate> selected;
    logNote("Rescaling: using frame %d (best of %d snapped)", kept.front().data.frame, int(kept.size()));
    selected.push_back(std::move(kept.front()));
    kept.erase(kept.begin());
    // All poses are compared on this one skeleton, so differences in the snapped body sizes do not
    // enter the comparison.
    const std::shared_ptr<const Skeleton> reference = selected.front().skeleton;
    const auto stateOf = [&reference](const SnapCandidate& c) {
        return SkeletonState(reference, c.data.pose ? c.data.pose->getPose() : std::vector<float>());
    };
    // kept holds at least count snaps on entry, so the loop normally ends by reaching count.
    while (int(selected.size()) < count && !kept.empty()) {
        size_t best = 0;
        float bestSimilarity = FLT_MAX;
        for (size_t k = 0; k < kept.size(); ++k) {
            const SkeletonState candidate = stateOf(kept[k]);
            float similarity = -FLT_MAX;
            // A candidate scores by its closest match among those chosen, and the lowest score
            // wins. With cosines 0.9 and 0.2 it scores 0.9; another with 0.5 and 0.6 scores 0.6
            // and is taken. Poses that differ show the body from more sides of its movement than
            // near copies would.
            for (const SnapCandidate& s : selected) similarity = std::max(similarity, boneDirectionCosine(candidate, stateOf(s)));
            if (similarity < bestSimilarity) {
                bestSimilarity = similarity;
                best = k;
            }
        }
        logNote("Rescaling: using frame %d score %g", kept[best].data.frame, double(bestSimilarity));
        selected.push_back(std::move(kept[best]));
        kept.erase(kept.begin() + long(best));
    }
    VELLIM_CHECK(selected.size() > 0);

    scaledSkeleton = selected.front().skeleton;
    // Keeps the order of selection, so the front pose belongs to the best snap, whose skeleton the
    // scaling starts from.
    std::vector<multiposeData_t> poses;
    for (const SnapCandidate& s : selected) poses.push_back(s.data);
    multiposeParameters request;
    request.doScaling = true;
    request.doColoring = true;
    request.useSymmetricColoring = true;
    request.useDynamicLighting = false;
    request.updateColors = false;
    request.numPoses = settingInt("tracking/numScalingPoses", 4);
    request.simThreshold = 0.8f;
    request.foregroundWeight = 2.0f;
    for (int k = 0; k < 4; ++k) request.searchArea[k] = searchArea[size_t(k)];
    std::shared_ptr<Skeleton> newSkeleton;
    actorInitialization->doScaling(scaledSkeleton, poses, newSkeleton, request, debug, &scalingCancel, nullptr);
    // Tested before the result, so that a scaling cut short by a stop request is not reported as a
    // failure.
    if (stopRequested()) {
        endStopped();
        return;
    }
    if (!newSkeleton || poses.empty() || !poses.front().pose) {
        logWarning("Rescaling %s: scaling gave no skeleton", path);
        endFailed("Scaling gave no skeleton");
        return;
    }
    const std::vector<float> firstPose = poses.front().pose->getPose();
    // The new skeleton goes into the shot before tracking starts, together with the pose the
    // tracking pass begins with.
    if (!shot->replaceSkeleton(scalingActorId, newSkeleton, firstPose)) {
        endFailed("Could not put the scaled skeleton into the shot");
        return;
    }
    scaledSkeleton = newSkeleton;

    auto start = poseAt(*track, firstFrame);
    snappedPose = start ? std::make_shared<PoseBuffer>(*start) : std::make_shared<PoseBuffer>();
    VELLIM_CHECK(snappedPose != nullptr);
    const std::shared_ptr<Skeleton> actorSkeleton = scalingActor->skeleton;
    // The start pose comes from the old track, but shared degrees of freedom take their values
    // from the scaled pose. A pose that is too short is filled with zeros: with 3 values and a
    // shared index of 5 it grows to 6.
    for (size_t d = 0; d < firstPose.size() && actorSkeleton && d < actorSkeleton->dofs.size(); ++d)
        if (actorSkeleton->dofs[d].isShared()) {
            if (snappedPose->pose.size() <= d) snappedPose->pose.resize(d + 1, 0.0f);
            snappedPose->pose[d] = firstPose[d];
        }
    scalingStartFrame = firstFrame;
    // Progress starts again from 0 for the tracking pass, after the snapping used up the first run
    // of the bar.
    progressPass = 1;
    progress = 0;
    emit updateProgressSignal();

    if (!trackingPass({{scalingActorId, newSkeleton, firstPose}}, firstFrame, lastFrame, "Rescaling")) {
        endStopped();
        return;
    }
    // Filters the newly tracked motion in the shot over the same frames, and before the write
    // below, so that the files hold the filtered motion.
    FilterMotion::fromSettings()->run(*shot, scalingActorId, firstFrame, lastFrame, true, nullptr);
    if (stopRequested()) {
        endStopped();
        return;
    }

    // Written and checked before the entry says Finished.
    std::string written;
    if (!shot->writeActorWithMotion(scalingActorId, shotPath, -1, -1, &written)) {
        // Names the file that could not be written if the writer reported one, else the shot's
        // folder.
        endFailed("Could not write " + (written.empty() ? shotPath : written));
        return;
    }
    if (!exportShot(shotPath)) {
        endFailed("Could not export " + shotPath);
        return;
    }
    // Comes after the write and the export, so a playback of this shot is reloaded from the new
    // files.
    reloadPlaybackIfShown(shotPath);
    if (!recordProcessed("rescaled")) {
        endFailed("Could not write " + shotPath + "/meta.txt");
        return;
    }
    endFinished();
}
