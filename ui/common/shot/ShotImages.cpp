// What a shot computes from its contents for the rest of the program: the
// current camera images with their calibrations, the image regions the live
// actors cover, frame timestamps, pose interpolation and the export pose lists.
#include "common/shot/Shot.h"

#include "core/buffer/PoseBuffer.h"
#include "core/camera/Camera.h"
#include "core/image/ImageBuffer.h"
#include "core/mesh/Character.h"
#include "io/shot/FileSystemDatabase.h"
#include "core/misc/SettingsAccess.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "io/video/StreamManager.h"
#include "io/video/VideoLoader.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// t = frame / rate in whole microseconds, exact where it fits.
int64_t frameToMicroseconds(int64_t frame, const Rational& rate) {
    // A rate without a usable numerator or denominator puts every frame at time 0 instead of
    // dividing by zero.
    if (rate.num == 0 || rate.den <= 0) return 0;
    // Frame times a million times the denominator can pass 64 bits, so the product is formed in
    // 128. The division drops the fraction: frame 100 at 30000/1001 gives 3336666, not 3336667.
    __int128 n = static_cast<__int128>(frame) * 1000000 * rate.den;
    const __int128 t = n / rate.num;
    if (t > INT64_MAX || t < INT64_MIN) return int64_t(double(frame) * 1e6 / rationalToDouble(rate));
    return static_cast<int64_t>(t);
}

// With both flags set a camera must be enabled for tracking and for calibration; a null entry
// never passes, so callers may use the pointer afterwards.
bool passes(const VideoLoader* c, bool onlyTracking, bool onlyCalibration) {
    if (!c) return false;
    if (onlyTracking && !c->trackingEnabled) return false;
    if (onlyCalibration && !c->calibrationEnabled) return false;
    return true;
}

} // namespace

// The two results are indexed differently: images has one slot per entry of cameras, null where
// there is no image, while calibrations is keyed by the camera number of the current video frame
// and holds just the cameras that pass the filters.
void Shot::getImages(std::vector<std::shared_ptr<ImageBuffer>>& images,
                     std::map<int, std::shared_ptr<const Camera>>& calibrations, bool undistort, bool onlyTracking,
                     bool onlyCalibration) {
    images.assign(cameras.size(), nullptr);
    calibrations.clear();
    if (isLiveShot()) {
        if (StreamManager* manager = StreamManager::instance()) {
            std::vector<std::shared_ptr<ImageBuffer>> set;
            manager->getImageSet(set, true);
            // The stream manager's set may be shorter or longer than cameras; slots without a
            // counterpart stay null.
            for (size_t i = 0; i < images.size() && i < set.size(); ++i) images[i] = set[i];
        }
        for (size_t i = 0; i < cameras.size(); ++i) {
            VideoLoader* c = cameras[i];
            // The live set was copied before filtering, so the image of a camera that fails must
            // be taken out again. A passing camera gets its calibration even when its image is
            // missing.
            if (!passes(c, onlyTracking, onlyCalibration)) {
                images[i].reset();
                continue;
            }
            if (undistort && images[i]) images[i] = c->undistortImage(images[i], true);
            calibrations[c->getCurrentVideoFrame().camera] = c->getCamera(-1);
        }
        return;
    }
    const int64_t t = frameToMicroseconds(currentFrame, framerate);
    for (size_t i = 0; i < cameras.size(); ++i) {
        VideoLoader* c = cameras[i];
        if (!passes(c, onlyTracking, onlyCalibration)) continue;
        // Cameras may run at other rates than the shot, so the shot's frame is turned into a time
        // and each camera looks up its own frame there; that frame's number also selects the
        // calibration.
        const videoframe_t frame = c->getFrameAtTimestamp(t);
        images[i] = c->getImage(frame, undistort, 0, true);
        calibrations[c->getCurrentVideoFrame().camera] = c->getCamera(frame.frame);
    }
}

// A live shot ignores currentFrame. For a recorded one the result is null before the first frame
// and when the camera has no frame at that time.
std::shared_ptr<ImageBuffer> Shot::getCurrentImage(VideoLoader* camera) {
    if (!camera) return nullptr;
    if (isLiveShot()) return camera->getImage();
    if (currentFrame < 0) return nullptr;
    const videoframe_t frame = camera->getFrameAtTimestamp(frameToMicroseconds(currentFrame, framerate));
    if (frame.frame < 0) return nullptr;
    return camera->getImage(frame, false, FULL, true);
}

// Appends one box {minU, minV, maxU, maxV} per live actor being scaled or tracked, without saying
// which actor it belongs to. False means that the camera number is unknown or no such actor has a
// skeleton; boxes is then empty.
bool getActorImageRegions(int cameraNumber, std::vector<std::array<float, 4>>& boxes) {
    Shot* live = Shot::getLiveShot();
    VideoLoader* camera = nullptr;
    for (VideoLoader* c : live->cameras)
        if (c && c->getCurrentVideoFrame().camera == cameraNumber) {
            camera = c;
            break;
        }
    if (!camera) {
        boxes.clear();
        return false;
    }
    const std::shared_ptr<const Camera> cal = camera->getCamera(0);
    const CamMat4& P = cal->getProjection();
    const float fx = cal->getFocalLength();
    boxes.clear();
    for (auto& entry : live->skeletons) {
        ShotActor& a = entry.second;
        if (a.actorMode != ACTOR_MODE_SCALING && a.actorMode != ACTOR_MODE_TRACKING) continue;
        // The character's skeleton takes precedence over the actor's own, and the pose is
        // evaluated on whichever was chosen.
        std::shared_ptr<Skeleton> skeleton = a.character ? a.character->skeleton : a.skeleton;
        if (!skeleton) continue;
        SkeletonState state(skeleton, a.currentPose);
        const bool valid = state.isValid();
        VELLIM_CHECK(valid);
        // Joints carry no radius of their own: the largest proxy on a joint stands for it.
        std::vector<float> radius(size_t(skeleton->getNumJoints()), 0.0f);
        // A joint without a proxy keeps radius 0 and counts as a bare point; a proxy with an index
        // outside the skeleton is ignored.
        for (const Proxy& p : skeleton->proxies)
            if (p.jointIndex >= 0 && size_t(p.jointIndex) < radius.size())
                radius[size_t(p.jointIndex)] = std::max(radius[size_t(p.jointIndex)], p.size);
        const auto& positions = state.jointPositions().jointPositions;
        float minU = 1, minV = 1, maxU = 0, maxV = 0;
        for (size_t j = 0; j < positions.size(); j += 4) {
            const Float3& x = positions[j];
            const float h[3] = {P(0, 0) * x[0] + P(0, 1) * x[1] + P(0, 2) * x[2] + P(0, 3),
                                P(1, 0) * x[0] + P(1, 1) * x[1] + P(1, 2) * x[2] + P(1, 3),
                                P(2, 0) * x[0] + P(2, 1) * x[1] + P(2, 2) * x[2] + P(2, 3)};
            if (h[2] == 0) continue;
            const float u = h[0] / h[2], v = h[1] / h[2];
            // The radius shrinks with the same divisor as the point: size 0.1 with focal length
            // 1.2 and h[2] = 3 covers 0.04 to either side.
            const float r = radius[j] * fx / h[2];
            minU = std::min(minU, u - r);
            maxU = std::max(maxU, u + r);
            minV = std::min(minV, v - r);
            maxV = std::max(maxV, v + r);
        }
        // The margin is added after the joint radii and nothing is clamped: 0.40 to 0.55 becomes
        // 0.33 to 0.62, and a box may reach outside 0 to 1.
        boxes.push_back({minU - 0.07f, minV - 0.07f, maxU + 0.07f, maxV + 0.07f});
    }
    return !boxes.empty();
}

// Only selector -1 is answered. With actors present the first one's poses decide the range and
// rate; otherwise the metadata's start and duration do.
std::vector<int64_t> Shot::getFrameTimestamps(int selector) {
    std::vector<int64_t> out;
    if (selector != -1) return out;
    if (!skeletons.empty()) {
        DataTrack& data = *skeletons.begin()->second.skeletonData;
        std::shared_ptr<DataBuffer> poses = data.getBuffer(data.findTrack("poses"));
        if (!poses || poses->isEmpty()) return out;
        const int64_t first = poses->getFrameOffset();
        // Both ends are inclusive: offset 10 with 5 poses gives frames 10 to 14.
        const int64_t last = first + poses->size() - 1;
        for (int64_t i = first; i <= last; ++i)
            out.push_back(frameToMicroseconds(i, poses->getFrameRate()) + poses->getBaseOffset());
        return out;
    }
    bool present = false;
    const std::string text = ShotMetaDataRegistry::instance().value(shotId, "StartTimestamp", &present);
    int64_t start = 0;
    if (present) {
        char* end = nullptr;
        // strtoll reports overflow through errno alone and leaves it untouched on success, so an
        // old value must be cleared first. Text without a number or out of range keeps start at 0.
        errno = 0;
        const long long v = std::strtoll(text.c_str(), &end, 10);
        if (end != text.c_str() && errno != ERANGE) start = v;
    }
    const unsigned n = durationInFrames();
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) out.push_back(start + frameToMicroseconds(i, framerate));
    return out;
}

// For a single actor the times come from the buffer's own timestampOf, not from the frame rate as
// in getFrameTimestamps.
std::vector<int64_t> Shot::frameTimestamps(int actorId) {
    if (actorId == -1) return getFrameTimestamps(-1);
    std::vector<int64_t> out;
    DataTrack* data = getSkeletonData(actorId);
    const int index = data ? data->findTrack("poses") : -1;
    const std::shared_ptr<DataBuffer> poses = index >= 0 ? data->getBuffer(index) : nullptr;
    if (!poses || poses->isEmpty()) return out;
    const int64_t first = poses->getFrameOffset();
    out.reserve(static_cast<size_t>(poses->size()));
    for (int64_t i = first; i < first + poses->size(); ++i) out.push_back(poses->timestampOf(static_cast<int32_t>(i)));
    return out;
}

// Replaces the poses strictly between from and to in every actor that has both end poses. The ends
// stay as they are, and nothing happens when no frame lies between them.
void Shot::interpolatePoses(int from, int to) {
    bool changed = false;
    for (auto& entry : skeletons) {
        ShotActor& a = entry.second;
        if (!a.skeleton) continue;
        std::shared_ptr<DataBuffer> poses = a.skeletonData->getBuffer(a.skeletonData->findTrack("poses"));
        if (!poses) continue;
        auto A = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(from));
        auto B = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(to));
        if (!A || !B) continue;
        for (int i = from + 1; i < to; ++i) {
            auto current = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(i));
            // A frame without a pose stays a gap; only existing ones are replaced.
            if (!current) continue;
            // From 10 to 14, frame 11 has x = 0.25 and takes three quarters of the pose at 10.
            const float x = float(i - from) / float(to - from);
            std::vector<float> blended = PoseBuffer::blendPoses(*a.skeleton, {{A->pose, 1.0f - x}, {B->pose, x}});
            if (blended.empty()) continue;
            // Stored poses are shared read-only: the frame gets a new buffer with the
            // same timestamp instead of being changed under a reader.
            std::unique_ptr<Buffer> replacement(new PoseBuffer(*current));
            static_cast<PoseBuffer&>(*replacement).pose = std::move(blended);
            poses->setBuffer(replacement);
            changed = true;
        }
    }
    if (changed) needsSaving = true;
}

// Appends to raw and baked in lockstep, so equal indices mean the same moment; an empty bake
// function makes both carry the same values.
void collectExportPoses(DataBuffer& track, int step, const PoseBaking& bake, const std::vector<float>& fixedPose,
                        std::vector<std::shared_ptr<PoseBuffer>>& raw, std::vector<std::shared_ptr<PoseBuffer>>& baked,
                        std::vector<int64_t>& intervals, int actorId) {
    if (step < 1) step = 1;
    const bool insertTPose = settingBool("recording/insertTPose", false);
    for (int32_t i = 0; i < track.size(); ++i) {
        // The step counts positions in the track, not frame numbers: step 3 over 10 entries takes
        // 0, 3, 6 and 9.
        if (i % step != 0) continue;
        auto frame = std::dynamic_pointer_cast<const PoseBuffer>(track.data[size_t(i)]);
        if (!frame) continue;
        const std::vector<float> values = frame->pose;
        const std::vector<float> bakedValues = bake ? bake(values) : values;
        // The inserted pose has timestamp 0, goes unbaked into both lists, and is left out when
        // the track's first entry holds no pose.
        if (i == 0 && insertTPose) {
            auto t = std::make_shared<PoseBuffer>(fixedPose, 0, 0);
            t->extendedValue = actorId;
            baked.push_back(t);
            raw.push_back(std::make_shared<PoseBuffer>(*t));
        }
        // Runs before the new pose is appended, so back() is the previous one. Times 1000 and
        // 34000 give the interval 33000, preceded by 1000 when the fixed pose was inserted.
        if (!baked.empty()) intervals.push_back(frame->timestamp - baked.back()->timestamp);
        auto b = std::make_shared<PoseBuffer>(bakedValues, frame->timestamp, 0);
        auto r = std::make_shared<PoseBuffer>(values, frame->timestamp, 0);
        b->extendedValue = r->extendedValue = actorId;
        baked.push_back(b);
        raw.push_back(r);
    }
}
