/*
 * Computes joint angles for synthetic walks and squats, wraps them in an in-memory shot and
 * exchanges numbers with external scripts. makeWalk plans each foot's path, solves the leg for it
 * and notes the events in the same loop, so poses and truth share one frame count; makeSquats only
 * bends the knees. Either list of poses can go to makeShot, which stamps one pose per frame and
 * registers the duration under the shot id. writeColumns saves rows as text and runPython returns
 * what a script prints.
 */
#include "ChartShot.h"

#include <cmath>
#include <cstdio>
#include <fstream>

#include "common/shot/Shot.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/Rational.h"
#include "core/skeleton/Skeleton.h"
#include "io/shot/FileSystemDatabase.h"

namespace charttest {

WalkTruth makeWalk(const Skeleton& skeleton, const WalkParams& w) {
    // The clinical actor: hip 890 mm above the floor, thigh 420, shank 400,
    // ankle 70 above the sole. The pelvis is lowered so that the longest
    // stance of a 1.3 m stride stays within reach.
    const double L1 = 420, L2 = 400, ankle = 70, drop = 120;
    const double hipHeight = 890 - drop;
    const double stride = w.framesPerStride / w.frameRate; // s
    const bool belt = w.beltSpeed > 0;
    // With the default parameters a stride takes 110 / 100 = 1.1 s, the speed is 1.3 / 1.1 = 1.18
    // m/s and the stance covers 1300 * 0.6 = 780 mm.
    const double speed = belt ? w.beltSpeed : w.strideLength / stride; // m/s of the feet against the pelvis
    const double stanceLength = 1000 * speed * w.stance * stride;      // mm
    const double abduction = std::asin((500 * w.stepWidth - 90) / (hipHeight - ankle));
    WalkTruth truth;
    // The extra half stride lets the right foot, which lags by that much, finish its cycles too,
    // and the last frame holds its closing heel strike. By default there are 936 frames: left
    // strikes at 0 to 880, right ones at 55 to 935, nine each.
    const int frames = w.framesPerStride * w.cycles + w.framesPerStride / 2 + 1;
    for (int f = 0; f < frames; ++f) {
        const double t = f / w.frameRate;
        std::vector<float> pose = clinical::zeroPose(skeleton);
        clinical::setDof(skeleton, pose, "Root_ty", float(-drop));
        // Forward is -z.
        if (!belt) clinical::setDof(skeleton, pose, "Root_tz", float(-1000 * speed * t));
        for (int side = 0; side < 2; ++side) {
            const bool left = side == 0;
            const int shift = left ? 0 : w.framesPerStride / 2;
            const int local = f - shift;
            // Adding 1 keeps the phase from going negative while the right foot waits for its
            // first strike: at frame 0 local is -55, giving -0.5 + 1 = 0.5.
            double phase = std::fmod(double(local) / w.framesPerStride + 1.0, 1.0);
            if (local >= 0 && local % w.framesPerStride == 0) truth.heelStrikes[side].push_back(f);
            const int toeOff = int(std::lround(w.stance * w.framesPerStride));
            if (local >= 0 && local % w.framesPerStride == toeOff) truth.toeOffs[side].push_back(f);
            double forward, lift;
            if (phase < w.stance) {
                // The foot moves back at constant speed against the pelvis, from +390 to -390 mm
                // by default. Overground this cancels the pelvis travel, so the foot stands still.
                forward = stanceLength / 2 - stanceLength * phase / w.stance;
                const double r = phase / w.stance;
                lift = 1000 * w.heelRise * r * r;
            } else {
                // s runs from 0 to 1 over the swing. The lift starts at the full heel rise and
                // ends at 0, so it joins the stance at both ends without a jump.
                const double s = (phase - w.stance) / (1 - w.stance);
                forward = -stanceLength / 2 + stanceLength * (1 - std::cos(M_PI * s)) / 2;
                lift = 1000 * w.heelRise * (1 - s) + 1000 * w.clearance * std::sin(M_PI * s);
            }
            const double down = (hipHeight - ankle - lift) / std::cos(abduction);
            const double d = std::sqrt(forward * forward + down * down);
            // The law of cosines gives the angle inside the knee, and the bend is what it lacks to
            // a straight leg. The clamp keeps acos defined when d exceeds L1 + L2 = 820 mm; the
            // leg is then straight.
            const double knee =
                M_PI - std::acos(std::max(-1.0, std::min(1.0, (L1 * L1 + L2 * L2 - d * d) / (2 * L1 * L2))));
            const double hip = std::atan2(forward, down) + std::asin(L2 * std::sin(knee) / d);
            const std::string S = left ? "Left" : "Right";
            clinical::setDof(skeleton, pose, S + "UpLeg_rx", float(hip));
            clinical::setDof(skeleton, pose, S + "UpLeg_rz", float(left ? -abduction : abduction));
            clinical::setDof(skeleton, pose, S + "Leg_rx", float(-knee));
            // Thigh, shank and foot add up to hip - knee + (knee - hip) = 0, which keeps the sole
            // level.
            clinical::setDof(skeleton, pose, S + "Foot_rx", float(knee - hip));
        }
        truth.poses.push_back(pose);
    }
    return truth;
}

std::vector<std::vector<float>> makeSquats(const Skeleton& skeleton, int squats, int framesPerSquat) {
    std::vector<std::vector<float>> poses;
    // The extra period supplies the last squat-up position: 3 squats of 100 frames give 401 frames
    // with the knees straight at 50, 150, 250 and 350.
    const int frames = (squats + 1) * framesPerSquat + 1;
    for (int f = 0; f < frames; ++f) {
        // Bottom at 0, up at a half period, down again at every whole one.
        const double bend = 0.5 * (1 + std::cos(2 * M_PI * f / framesPerSquat));
        std::vector<float> pose = clinical::zeroPose(skeleton);
        for (const char* knee : {"LeftLeg_rx", "RightLeg_rx"}) clinical::setDof(skeleton, pose, knee, float(-1.8 * bend));
        poses.push_back(pose);
    }
    return poses;
}

std::shared_ptr<Shot> makeShot(std::shared_ptr<Skeleton> skeleton, const std::vector<std::vector<float>>& poses,
                               Rational rate, uint64_t shotId, int& actorId, int offset, unsigned duration) {
    auto shot = std::make_shared<Shot>();
    shot->shotId = shotId;
    shot->framerate = rate;
    shot->directory = "/tmp/chart-shot-" + std::to_string(shotId);
    actorId = shot->addSkeleton(skeleton, clinical::zeroPose(*skeleton), ACTOR_MODE_TRACKING);
    ShotActor& a = shot->getActor(actorId);
    a.meta["Name"] = skeleton->name.empty() ? std::string("walker") : skeleton->name;
    DataTrack& data = *a.skeletonData;
    int index = data.findTrack("poses");
    if (index < 0) index = data.addBufferTrack(BUFFER_TYPE_POSE, "poses", rate, 0);
    for (size_t f = 0; f < poses.size(); ++f) {
        const int64_t frame = int64_t(f) + offset;
        // Timestamps are in microseconds. Multiplying before dividing loses less than one of them:
        // frame 1 at 30000/1001 gets 33366.
        std::unique_ptr<Buffer> b(new PoseBuffer(poses[f], frame * 1000000 * rate.den / rate.num, 0));
        data.addBuffer(index, b);
    }
    data.consolidate(index, true);
    const unsigned n = duration ? duration : unsigned(poses.size()) + unsigned(offset);
    ShotMetaDataRegistry::instance().setValue(shotId, "DurationInFrames", std::to_string(n));
    return shot;
}

std::string runPython(const std::string& script, const std::string& arguments, bool& ok) {
    const std::string cmd = "/usr/bin/python3 " + std::string(ORVANTI_TEST_TOOLS) + "/" + script + " " + arguments;
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    ok = false;
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Only exit status 0 counts as success; otherwise partial output is dropped, so that a caller
    // does not parse half a result.
    ok = pclose(p) == 0;
    if (!ok) out.clear();
    return out;
}

void writeColumns(const std::string& path, const std::vector<std::vector<double>>& rows) {
    std::ofstream out(path);
    // 17 significant digits are enough to read every double back unchanged.
    out.precision(17);
    for (const auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) out << (i ? "," : "") << r[i];
        out << "\n";
    }
}

} // namespace charttest
