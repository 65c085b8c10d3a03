#include "TrackingShot.h"

#include "TrackingScene.h"
#include "common/shot/Shot.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/misc/StringUtils.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/tracking/ColorEstimation.h"
#include "io/shot/FileSystemDatabase.h"
#include "io/video/VideoLoaderFactory.h"
#include "io/video/VideoWriter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <sys/stat.h>

namespace {

constexpr const char* TRUTH_FILE = "truth.txt";
constexpr const char* TRUTH_HEADER = "tracking shot truth v1";

int64_t frameTime(int64_t frame, const Rational& rate) { return frame * 1000000 * rate.den / rate.num; }

// The dofs of the default character that stretch its legs, in units of its
// own lengths.
constexpr const char* LEG_LENGTH_DOFS[] = {"upper_leg_length", "lower_leg_length"};

// The lowest point of the posed body's proxy spheres (mm, world height).
float lowestPoint(const Skeleton& s, const std::vector<float>& pose) {
    SkeletonState state(&s, pose);
    const auto& ps = state.getProxyState();
    float lowest = std::numeric_limits<float>::max();
    for (size_t k = 0; k < ps.position.size() && k < ps.variance.size(); ++k)
        lowest = std::min(lowest, ps.position[k][1] - ps.variance[k]);
    return lowest;
}

// Moves the root by millimetres along a root translation joint ("Root_tx",
// "Root_ty"): the joint's dof moves it by its influence weight per unit.
void addRootMillimetres(const Skeleton& s, std::vector<float>& p, const char* joint, float millimetres) {
    const int j = s.getJointIndex(joint);
    if (j < 0 || s.joints[size_t(j)].influences.empty()) return;
    const Influence& in = s.joints[size_t(j)].influences[0];
    if (in.weight != 0 && in.dof >= 0 && size_t(in.dof) < p.size()) p[size_t(in.dof)] += millimetres / in.weight;
}

// The person's rest pose: the character's with the legs scaled and the root
// raised (or lowered) by what that moved the feet. A leg-length dof moves
// its translation joints along their axes, which point along the bone, by
// its influence weight per unit: a bone of length L at the rest value grows
// by (legScale - 1) L when the value grows by that over the weight. False,
// with a message, when the character has no leg-length dof to scale.
bool personRest(const Skeleton& s, const std::vector<float>& rest, float legScale, std::vector<float>& person,
                std::string& error) {
    person = rest;
    if (legScale == 1.0f) return true;
    SkeletonState state(&s, rest);
    const auto& positions = state.jointPositions().jointPositions;
    for (const char* name : LEG_LENGTH_DOFS) {
        const int d = s.getDofIndex(name);
        const Joint* bone = nullptr;
        float weight = 0;
        for (const Joint& j : s.joints)
            for (const Influence& in : j.influences)
                if (!bone && j.type == 't' && in.dof == d && in.weight != 0 && j.parent >= 0) {
                    bone = &j;
                    weight = in.weight;
                }
        if (d < 0 || size_t(d) >= person.size() || !bone) {
            error = formatString("the character has no \"%s\" dof to scale its legs with", name);
            return false;
        }
        const Float3 a = positions[size_t(bone - s.joints.data())], b = positions[size_t(bone->parent)];
        const float length = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                       (a[2] - b[2]) * (a[2] - b[2]));
        person[size_t(d)] += (legScale - 1.0f) * length / weight;
    }
    addRootMillimetres(s, person, "Root_ty", lowestPoint(s, rest) - lowestPoint(s, person));
    return true;
}

void addDegrees(const Skeleton& s, std::vector<float>& p, const char* dof, double degrees) {
    const int d = s.getDofIndex(dof);
    if (d >= 0) p[size_t(d)] += float(degrees * M_PI / 180.0);
}

} // namespace

std::vector<float> trackingShotPose(const Skeleton& s, const std::vector<float>& rest, int f) {
    // Sideways at 20 mm a frame; the left arm rises 3 degrees a frame and
    // falls back after 15 frames; the right leg swings 10 degrees either way.
    // No dof moves more than a few degrees between frames, so each frame can
    // start from the one before it.
    std::vector<float> p = rest;
    addRootMillimetres(s, p, "Root_tx", 20.0f * float(f));
    const int up = f % 30 < 15 ? f % 30 : 30 - f % 30;
    addDegrees(s, p, "LeftArm_rz", 3.0 * up);
    addDegrees(s, p, "RightUpLeg_rx", 10.0 * std::sin(2.0 * M_PI * f / 30.0));
    return p;
}

bool makeTrackingShot(const std::string& dir, const std::string& sourceDir, const TrackingShotOptions& o,
                      TrackingShotTruth& truth, std::string& error) {
    truth = TrackingShotTruth();
    truth.frameRate = o.frameRate;
    if (o.frames < 1 || o.frames > TRACKING_SHOT_MAX_FRAMES) {
        error = formatString("the frame count %d is outside 1 to %d", o.frames, TRACKING_SHOT_MAX_FRAMES);
        return false;
    }
    if (o.frameRate.num <= 0 || o.frameRate.den <= 0) {
        error = "the frame rate must be positive";
        return false;
    }
    if (!(o.legScale >= TRACKING_SHOT_MIN_LEG_SCALE && o.legScale <= TRACKING_SHOT_MAX_LEG_SCALE)) {
        error = formatString("the leg scale %g is outside %g to %g", double(o.legScale),
                             double(TRACKING_SHOT_MIN_LEG_SCALE), double(TRACKING_SHOT_MAX_LEG_SCALE));
        return false;
    }
    ::mkdir(dir.c_str(), 0755);
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot create " + dir;
        return false;
    }

    std::vector<float> rest;
    std::shared_ptr<Skeleton> skel = trackingscene::loadDefaultHandsFace(sourceDir, rest);
    if (!skel) {
        error = "cannot read the default character in " + sourceDir + "/resources";
        return false;
    }
    std::vector<float> person;
    if (!personRest(*skel, rest, o.legScale, person, error)) return false;
    trackingscene::SceneOptions sceneOptions;
    sceneOptions.width = o.width;
    sceneOptions.height = o.height;
    sceneOptions.cameras = o.cameras;

    // The streams, frame by frame: each frame's scene is painted once and
    // goes to every camera's writer.
    std::vector<std::unique_ptr<VideoWriterMJPEG>> writers;
    for (int c = 0; c < o.cameras; ++c) {
        writers.push_back(
            std::make_unique<VideoWriterMJPEG>(formatString("%s/stream%02d.avi", dir.c_str(), c), o.frameRate));
        writers.back()->quality = 95;
    }
    trackingscene::Scene first;
    for (int f = 0; f < o.frames; ++f) {
        truth.poses.push_back(trackingShotPose(*skel, person, f));
        trackingscene::Scene scene = trackingscene::renderDiscScene(skel, truth.poses.back(), sceneOptions);
        for (int c = 0; c < o.cameras; ++c) {
            auto image = trackingscene::imageBuffer(scene, size_t(c), frameTime(f, o.frameRate));
            image->setVideoFrame(videoframe_t{c, f});
            if (!writers[size_t(c)]->writeImage(image)) {
                error = formatString("cannot write %s/stream%02d.avi", dir.c_str(), c);
                return false;
            }
        }
        if (f == 0) first = std::move(scene);
    }
    for (int c = 0; c < o.cameras; ++c)
        if (!writers[size_t(c)]->close(o.frames)) {
            error = formatString("cannot finish %s/stream%02d.avi", dir.c_str(), c);
            return false;
        }

    // The colour model, estimated from the uncompressed frame 0 with its
    // person masks, as an actor initialisation would leave it.
    std::vector<ColorEstimationView> views;
    for (size_t i = 0; i < first.views.size(); ++i)
        views.push_back({trackingscene::imageBuffer(first, i, 0), trackingscene::maskBuffer(first, i, 0), cv::Mat(),
                         first.cameras[i].record, truth.poses[0]});
    skel->setClassifiers(estimateColors(*skel, views, ColoringOptions(), nullptr, nullptr, nullptr));

    static std::atomic<uint32_t> shotCounter{0};
    Shot shot;
    shot.directory = dir;
    shot.shotId = (shotid_t(0x7AC5) << 32) | shotCounter.fetch_add(1);
    shot.framerate = o.frameRate;
    for (int c = 0; c < o.cameras; ++c) {
        auto loader = createVideoLoader(formatString("%s/stream%02d.avi", dir.c_str(), c), c, 0, false);
        if (!loader) {
            error = "cannot reopen the streams just written";
            return false;
        }
        loader->setCalibrations({{0, first.cameras[size_t(c)].record}});
        shot.adoptCamera(std::move(loader));
    }

    const int id = shot.addSkeleton(skel, rest, ACTOR_MODE_PLAYBACK);
    truth.actorId = id;
    ShotActor& actor = shot.getActor(id);
    actor.fixedPose = rest;
    actor.meta = {{"Name", "Walker"}, {"Visible", "1"}, {"Filename", dir + "/walker.skel"}};
    DataTrack& motion = *actor.skeletonData;
    motion.removeAllTracks();
    const int poses = motion.addBufferTrack(BUFFER_TYPE_POSE, "poses", o.frameRate, 0, true);
    const int64_t half = 500000 * o.frameRate.den / o.frameRate.num;
    std::mt19937 rng(o.seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    // The noise of each dof in its own unit: a translation dof moves its joint
    // by its influence weight per unit (1 for millimetres, 1000 for metres).
    // The shared dofs (the body's shape) are the actor's, not the person's:
    // a tracker leaves them at its values in every frame it stores.
    std::vector<float> noiseScale(rest.size(), o.poseNoiseRadians);
    for (const Joint& j : skel->joints)
        if (j.type == 't')
            for (const Influence& in : j.influences)
                if (in.weight != 0 && in.dof >= 0 && size_t(in.dof) < noiseScale.size())
                    noiseScale[size_t(in.dof)] = o.poseNoiseMillimetres / std::fabs(in.weight);
    std::vector<bool> shared(rest.size(), false);
    for (size_t d = 0; d < shared.size() && d < skel->dofs.size(); ++d) shared[d] = skel->dofs[d].isShared();
    for (int f = 0; f < o.frames; ++f) {
        std::vector<float> p = truth.poses[size_t(f)];
        for (size_t d = 0; d < p.size() && d < noiseScale.size(); ++d) {
            const float n = noise(rng);
            p[d] = shared[d] ? rest[d] : p[d] + n * noiseScale[d];
        }
        std::unique_ptr<Buffer> b(new PoseBuffer(p, frameTime(f, o.frameRate), half));
        motion.addBuffer(poses, b);
    }
    motion.consolidateAll();

    for (int c = 0; c < o.cameras; ++c) {
        auto model = trackingscene::backgroundBuffer(first, size_t(c), 0);
        VellimMutexLocker lock(shot.backgroundLock);
        shot.backgroundModelsDistorted.push_back(model);
    }

    const std::map<std::string, std::string> meta = {
        {"Name", "Tracking shot"},
        {"Actors", "Walker"},
        {"DurationInFrames", std::to_string(o.frames)},
        {"Framerate", formatString("%zd/%zu", ssize_t(o.frameRate.num), size_t(o.frameRate.den))},
        {"Comment", "the synthetic tracking scene"}};
    ShotMetaDataRegistry::instance().set(shot.shotId, meta);
    const bool written = shot.write(dir) && shot.writeCalibrationAndBackgrounds(dir, true, false, false);
    ShotMetaDataRegistry::instance().erase(shot.shotId);
    if (!written) {
        error = "cannot write the shot into " + dir;
        return false;
    }

    // The truth, beside the shot: written whole to a temporary file first.
    const std::string path = dir + "/" + TRUTH_FILE, temp = path + ".tmp";
    {
        std::ofstream out(temp);
        out << TRUTH_HEADER << "\n";
        out << "frames " << o.frames << " dofs " << rest.size() << " rate " << o.frameRate.num << "/"
            << o.frameRate.den << " actor " << id << "\n";
        out.precision(9);
        for (const std::vector<float>& p : truth.poses) {
            for (size_t d = 0; d < p.size(); ++d) out << (d ? " " : "") << p[d];
            out << "\n";
        }
        if (!out.flush()) {
            error = "cannot write " + temp;
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + " to " + path;
        return false;
    }
    return true;
}

bool readTrackingShotTruth(const std::string& dir, TrackingShotTruth& truth, std::string& error) {
    truth = TrackingShotTruth();
    const std::string path = dir + "/" + TRUTH_FILE;
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot open";
        return false;
    }
    std::string line;
    if (!std::getline(in, line) || line != TRUTH_HEADER) {
        error = path + ": not a tracking shot truth file";
        return false;
    }
    std::string k1, k2, k3, k4, rate;
    long long frames = 0, dofs = 0, actor = 0;
    if (!std::getline(in, line)) {
        error = path + ": the counts are missing";
        return false;
    }
    std::istringstream counts(line);
    char slash = 0;
    long long num = 0, den = 0;
    if (!(counts >> k1 >> frames >> k2 >> dofs >> k3 >> num >> slash >> den >> k4 >> actor) || k1 != "frames" ||
        k2 != "dofs" || k3 != "rate" || slash != '/' || k4 != "actor") {
        error = path + ": malformed counts line";
        return false;
    }
    if (frames < 1 || frames > TRACKING_SHOT_MAX_FRAMES || dofs < 1 || dofs > TRACKING_SHOT_MAX_DOFS || num <= 0 ||
        den <= 0) {
        error = path + ": a count or the rate is out of range";
        return false;
    }
    truth.frameRate = Rational{num, den};
    truth.actorId = int32_t(actor);
    for (long long f = 0; f < frames; ++f) {
        if (!std::getline(in, line)) {
            error = formatString("%s: %lld frames announced, %lld found", path.c_str(), frames, f);
            return false;
        }
        std::istringstream values(line);
        std::vector<float> p;
        p.reserve(size_t(dofs));
        float v;
        while (p.size() < size_t(dofs) && values >> v) p.push_back(v);
        if (p.size() != size_t(dofs) || (values >> v)) {
            error = formatString("%s: frame %lld does not hold %lld values", path.c_str(), f, dofs);
            return false;
        }
        truth.poses.push_back(std::move(p));
    }
    return true;
}
