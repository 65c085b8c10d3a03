// The walk of the demo shot as its users meet it: the chart's gait analysis
// finds the heel strikes, cadence and strides the walk was made with (the
// timing in DemoWalk.h, the figures from their definitions: two steps per
// stride, a stride is the distance the foot moves from one heel strike to its
// next); the feet stand on the floor through every stance without sliding;
// the force plate carries the load exactly while a foot stands on it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DemoWalk.h"
#include "PulseTestSupport.h"
#include "common/chart/Chart.h"
#include "common/settings/SettingsRegistry.h"
#include "common/settings/UiSettings.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataBlockReader.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/ForcePlateBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/devices/ForcePlate.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

using namespace pulse_test;

namespace {

constexpr int kFrames = 150; // the generator's default

struct Demo {
    std::unique_ptr<QTemporaryDir> dir;
    std::string shot, error;
};

// The demo project written once for these tests, with small videos.
const Demo& demo() {
    static Demo d;
    if (d.dir) return d;
    d.dir = std::make_unique<QTemporaryDir>();
    const std::string project = writeDemoProject(d.dir->path().toStdString(), {"--width=160", "--height=120"}, &d.error);
    d.shot = project + "/walk";
    return d;
}

// The demo shot opened as the program opens it, with its actor's poses. Each
// test opens its own: the shot's devices must go before the program's
// registries do at exit.
struct Opened {
    std::shared_ptr<Shot> shot;
    int actor = -1;
    std::vector<std::vector<float>> poses;
    std::string error;
};
Opened openDemo() {
    Opened o;
    const Demo& d = demo();
    if (!d.error.empty()) {
        o.error = d.error;
        return o;
    }
    static PrivateHome home;
    home.applyToThisProcess();
    registerDefaultSettings(UiSettings::instance());
    o.shot = std::make_shared<Shot>();
    if (!o.shot->metaData(d.shot, ~shotid_t(0), false, true) || o.shot->skeletons.size() != 1) {
        o.error = "the demo shot does not open";
        return o;
    }
    o.actor = o.shot->skeletons.begin()->first;
    ShotActor& actor = o.shot->getActor(o.actor);
    auto track = actor.skeletonData->getBuffer(actor.skeletonData->findTrack("poses"));
    for (int f = 0; track && f < track->size(); ++f) {
        auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrame(f));
        if (pose) o.poses.push_back(pose->getPose());
    }
    if (o.poses.size() != size_t(kFrames)) o.error = "the demo shot's motion is not complete";
    return o;
}

// The walk's events by its timing: heel strikes of a side, and whether a frame
// lies in that side's stance (from its heel strike up to its toe-off).
std::vector<int> heelStrikes(int side) {
    std::vector<int> v;
    for (int f = demowalk::kFirstHeelStrike[side]; f < kFrames; f += demowalk::kStrideFrames) v.push_back(f);
    return v;
}
int stanceFrame(int side, int frame) {
    const int local = frame - demowalk::kFirstHeelStrike[side];
    return ((local % demowalk::kStrideFrames) + demowalk::kStrideFrames) % demowalk::kStrideFrames;
}
bool inStance(int side, int frame) { return stanceFrame(side, frame) < demowalk::kStanceFrames; }

const char* const kHeelMarkers[2][2] = {{"LeftHeelInner", "LeftHeelOuter"}, {"RightHeelInner", "RightHeelOuter"}};
const char* const kBallMarkers[2][2] = {{"LeftToeBaseInner", "LeftToeBaseOuter"},
                                        {"RightToeBaseInner", "RightToeBaseOuter"}};
const char* const kToeTipMarkers[2][2] = {{"LeftFootEEInner", "LeftFootEEOuter"},
                                          {"RightFootEEInner", "RightFootEEOuter"}};
constexpr int kSoleMarkers = 4; // heels and balls: the markers under the sole

// Foot marker positions of both feet in every frame: [frame][side][0 heel
// inner, 1 heel outer, 2 ball inner, 3 ball outer, 4 toe tip inner, 5 toe tip
// outer].
using FootFrame = std::array<std::array<Float3, 6>, 2>;
std::vector<FootFrame> footMarkers(const Opened& d) {
    std::shared_ptr<Skeleton> skel = d.shot->getSkeletonShared(d.actor);
    std::vector<FootFrame> out;
    if (!skel) return out;
    int index[2][6];
    for (int side = 0; side < 2; ++side)
        for (int i = 0; i < 2; ++i) {
            index[side][i] = skel->getMarkerIndex(kHeelMarkers[side][i]);
            index[side][2 + i] = skel->getMarkerIndex(kBallMarkers[side][i]);
            index[side][4 + i] = skel->getMarkerIndex(kToeTipMarkers[side][i]);
            for (int k : {i, 2 + i, 4 + i})
                if (index[side][k] < 0) return out;
        }
    SkeletonState state(skel);
    for (const auto& pose : d.poses) {
        state.update(pose);
        const std::vector<Float3>& m = state.getMarkerPositions();
        FootFrame frame{};
        for (int side = 0; side < 2; ++side)
            for (int k = 0; k < 6; ++k) frame[size_t(side)][size_t(k)] = m[size_t(index[side][k])];
        out.push_back(frame);
    }
    return out;
}

} // namespace

TEST(DemoWalk, GaitAnalysisFindsTheWalksHeelStrikesCadenceAndStrides) {
    const Opened d = openDemo();
    ASSERT_TRUE(d.error.empty()) << d.error;
    Chart chart(0);
    chart.setShot(d.shot.get(), d.actor);
    ASSERT_TRUE(chart.computeGaitPeriods(false, nullptr)) << "no heel strikes found";

    for (int side = 0; side < 2; ++side) {
        const int kind = side == 0 ? WalkingLeft : WalkingRight;
        const Curve_p knee = chart.getPeriodSourceCurve(kind, false);
        ASSERT_TRUE(knee);
        ASSERT_TRUE(knee->periodPositions[kind][0]);
        const std::vector<int32_t> found = *knee->periodPositions[kind][0];
        const std::vector<int> planned = heelStrikes(side);
        // Every heel strike found is one of the walk's, to the frame.
        for (int32_t f : found) {
            int best = 1 << 30;
            for (int h : planned) best = std::min(best, std::abs(h - f));
            EXPECT_LE(best, 1) << (side ? "right" : "left") << " heel strike found at frame " << f;
        }
        // And each of the walk's heel strikes whose swing before and stance
        // after lie in the shot is found.
        for (int h : planned) {
            if (h - (demowalk::kStrideFrames - demowalk::kStanceFrames) < 0 || h + demowalk::kStrideFrames / 2 >= kFrames)
                continue;
            EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](int32_t f) { return std::abs(f - h) <= 1; }))
                << (side ? "right" : "left") << " heel strike at frame " << h << " not found";
        }
    }

    // Two steps per stride, sixty seconds a minute.
    const double strideSeconds = double(demowalk::kStrideFrames) / demowalk::kFps;
    EXPECT_NEAR(chart.getCadence(false), 2 * 60 / strideSeconds, 0.01);
    // A stride: the distance the foot moves from one heel strike to the next
    // of the same foot, which at a constant walking speed is speed times
    // stride time. Walking over the floor: no belt is estimated.
    const double stride = demowalk::kSpeed * strideSeconds;
    float cl = 0, cr = 0, ml = 0, mr = 0;
    const float belt = chart.getStrideFigures(kFrames / 2, false, &cl, &cr, &ml, &mr);
    EXPECT_LT(belt, 0.3f);
    for (float figure : {cl, cr, ml, mr}) EXPECT_NEAR(figure, stride, 1.0);
}

TEST(DemoWalk, FeetStandOnTheFloorThroughTheirStanceWithoutSliding) {
    const Opened d = openDemo();
    ASSERT_TRUE(d.error.empty()) << d.error;
    const auto markers = footMarkers(d);
    ASSERT_EQ(markers.size(), size_t(kFrames)) << "the character lacks its heel, toe-base or toe-tip markers";
    const float kFloor = 5; // mm
    for (int side = 0; side < 2; ++side) {
        const char* foot = side ? "right" : "left";
        Float3 planted[4];
        bool touched[4] = {false, false, false, false};
        for (int f = 0; f < kFrames; ++f) {
            const auto& m = markers[size_t(f)][size_t(side)];
            for (int k = 0; k < 6; ++k) EXPECT_GT(m[size_t(k)][1], -kFloor) << foot << " marker " << k << " below the floor at " << f;
            const int local = stanceFrame(side, f);
            if (local == 0) {
                for (bool& t : touched) t = false;
            }
            if (!inStance(side, f)) {
                // Well inside the swing the foot is off the floor.
                if (local >= demowalk::kStanceFrames + 3 && local <= demowalk::kStrideFrames - 3) {
                    for (int k = 0; k < 6; ++k)
                        EXPECT_GT(m[size_t(k)][1], kFloor) << foot << " marker " << k << " drags in the swing at " << f;
                }
                continue;
            }
            // The foot rolls: on the heel, flat, on the ball; some pair is
            // always down, both pairs in the middle third of the stance.
            const bool heel = m[0][1] < kFloor && m[1][1] < kFloor;
            const bool ball = m[2][1] < kFloor && m[3][1] < kFloor;
            EXPECT_TRUE(heel || ball) << foot << " foot off the floor in its stance at frame " << f;
            if (3 * local >= demowalk::kStanceFrames && 3 * local < 2 * demowalk::kStanceFrames) {
                EXPECT_TRUE(heel && ball) << foot << " foot not flat in mid stance at frame " << f;
            }
            if (local == 0) {
                EXPECT_TRUE(heel) << foot << " heel strike at " << f << " without the heel down";
            }
            // While the ball carries weight the toes lie flat on the floor, and
            // bend at the ball when the heel rises.
            if (ball) {
                for (int k = 4; k < 6; ++k)
                    EXPECT_LT(std::fabs(m[size_t(k)][1]), kFloor)
                        << foot << " toe tip " << k - 4 << " at " << m[size_t(k)][1] << " mm with the ball down at " << f;
            }
            // A marker under the sole on the floor stays where it touched down
            // (the toe tips roll a little over their pads as the toes bend).
            for (int k = 0; k < kSoleMarkers; ++k) {
                if (m[size_t(k)][1] >= kFloor) continue;
                if (!touched[k]) {
                    planted[k] = m[size_t(k)];
                    touched[k] = true;
                }
                EXPECT_NEAR(m[size_t(k)][0], planted[k][0], 2.0) << foot << " marker " << k << " slides at " << f;
                EXPECT_NEAR(m[size_t(k)][2], planted[k][2], 2.0) << foot << " marker " << k << " slides at " << f;
            }
        }
    }
}

TEST(DemoWalk, ForcePlateCarriesTheFootWhileItStandsOnThePlate) {
    const Opened d = openDemo();
    ASSERT_TRUE(d.error.empty()) << d.error;
    ASSERT_EQ(d.shot->forcePlates.size(), 1u);
    ForcePlate* plate = d.shot->forcePlates[0];
    ASSERT_TRUE(plate && plate->transformSet);
    const float cx = plate->plateToWorld(0, 3), cz = plate->plateToWorld(2, 3);
    const float hw = plate->size[0] / 2, hl = plate->size[2] / 2;
    // A marker on the floor inside the plate's outline.
    auto onPlate = [&](const Float3& p) {
        return p[1] < 5 && std::fabs(p[0] - cx) < hw && std::fabs(p[2] - cz) < hl;
    };

    // Frames in which a foot stands on the plate, from the motion alone: a
    // heel or toe-base marker on the floor inside the plate's outline.
    const auto markers = footMarkers(d);
    ASSERT_EQ(markers.size(), size_t(kFrames));
    std::vector<bool> standing(size_t(kFrames), false);
    int first = -1, last = -1;
    for (int f = 0; f < kFrames; ++f)
        for (int side = 0; side < 2; ++side)
            for (int k = 0; k < kSoleMarkers; ++k)
                if (onPlate(markers[size_t(f)][size_t(side)][size_t(k)])) {
                    standing[size_t(f)] = true;
                    if (first < 0) first = f;
                    last = f;
                }
    ASSERT_GE(first, 0) << "no foot lands on the plate";
    // One foot, one stance: from a heel strike up to the toe-off.
    for (int f = first; f <= last; ++f) EXPECT_TRUE(standing[size_t(f)]) << f;
    EXPECT_NEAR(last + 1 - first, demowalk::kStanceFrames, 1);

    // The plate's samples as written: 1000 Hz over the shot.
    DataBlockReader reader(demo().shot + "/forcePlate.data");
    ASSERT_FALSE(reader.isEmpty());
    ASSERT_EQ(reader.getRoot()->children.size(), 1u);
    ASSERT_TRUE(reader.openGroup(reader.getRoot()->children[0]->name));
    DataTrack plates("plates");
    ASSERT_TRUE(plates.deserialize(reader));
    auto track = plates.getBuffer(plates.findTrack("ForcePlate0"));
    ASSERT_TRUE(track);
    ASSERT_EQ(track->size(), kFrames * 1000 / demowalk::kFps);
    int peakSample = -1;
    float peak = 0;
    for (int s = 0; s < track->size(); ++s) {
        auto sample = std::dynamic_pointer_cast<const ForcePlateBuffer>(track->getFrame(s));
        ASSERT_TRUE(sample) << s;
        const float fy = sample->force[1];
        const int frame = s * demowalk::kFps / 1000;
        // Loaded only while the foot stands on it (the samples between the
        // frame of the heel strike and the next one after the toe-off).
        if (fy > 1.0f) {
            EXPECT_TRUE(frame >= first && frame <= last) << "load " << fy << " N at sample " << s;
            // The centre of pressure (x = -Mz / Fy, z = Mx / Fy on the plate)
            // lies under the foot, between its heel and toe-base markers.
            if (fy > 100 && frame >= first && frame <= last) {
                const double px = cx - sample->moment[2] / fy * 1000, pz = cz + sample->moment[0] / fy * 1000;
                double lo = 1e9, hi = -1e9, x = 0;
                for (int side = 0; side < 2; ++side) {
                    const auto& m = markers[size_t(frame)][size_t(side)];
                    if (std::none_of(m.begin(), m.begin() + kSoleMarkers, onPlate)) continue;
                    for (int k = 0; k < kSoleMarkers; ++k) {
                        const Float3& p = m[size_t(k)];
                        lo = std::min(lo, double(p[2]));
                        hi = std::max(hi, double(p[2]));
                    }
                    x = (m[0][0] + m[1][0]) / 2;
                }
                EXPECT_NEAR(px, x, 40.0) << s;
                EXPECT_TRUE(pz > lo - 20 && pz < hi + 20) << "centre of pressure at " << pz << ", foot " << lo << ".."
                                                           << hi << " at sample " << s;
            }
        } else if (frame > first && frame < last) {
            ADD_FAILURE() << "no load at sample " << s << " while the foot stands on the plate";
        }
        if (fy > peak) {
            peak = fy;
            peakSample = s;
        }
    }
    ASSERT_GE(peakSample, 0);
    const int peakFrame = peakSample * demowalk::kFps / 1000;
    EXPECT_TRUE(standing[size_t(peakFrame)]) << "the vertical force peaks at frame " << peakFrame;
}
