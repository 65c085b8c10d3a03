/*
 * Checks how the frames of a recorded shot are mapped to frames of a reference motion, from the
 * features that compare two poses up to the matching methods and the pairing by annotations. Poses
 * are wrapped in tracks, a ReferenceShot gets its settings and reference, and the match returns
 * one reference frame per shot frame, with -1 where there is none. The match also leaves its key
 * frames in the object, so they are read after the call. Shots are made by resampling a known
 * motion, which gives the expected mapping, and the time warp is also compared with a Python
 * reference.
 */
#include "core/matching/ReferenceShot.h"

#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "../filters/FilterReference.h"
#include "../testutil/LogCapture.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "testpaths.h"

namespace {

using Poses = std::vector<std::vector<float>>;

// Builds a track at 120 frames per second with one buffer per pose. The gaps are indices into
// poses, not frame numbers: with firstFrame 10, a gap of 1 leaves frame 11 without a buffer.
std::unique_ptr<DataBuffer> poseTrack(const Poses& poses, int firstFrame = 0, const std::vector<int>& gaps = {}) {
    auto t = std::make_unique<DataBuffer>(BUFFER_TYPE_POSE, "poses", Rational{120, 1}, 0);
    for (size_t i = 0; i < poses.size(); ++i) {
        if (std::find(gaps.begin(), gaps.end(), int(i)) != gaps.end()) continue;
        std::unique_ptr<Buffer> b(new PoseBuffer(poses[i], t->timestampOf(firstFrame + int(i)), 0));
        t->addBuffer(b);
    }
    t->consolidate();
    // The range is set from the number of poses, so a gap still counts as a frame: 30 poses with
    // one left out make a track of 30 frames.
    t->setFrameRange(firstFrame, firstFrame + int(poses.size()) - 1);
    return t;
}

// The humanoid walking in place: legs and arms swing with the phase.
std::vector<float> walkPose(const Skeleton& s, double phase, float heading = 0.0f, float x = 0.0f) {
    std::vector<float> p(size_t(s.getNumDofs()), 0.0f);
    auto set = [&](const char* name, float v) {
        // Names the skeleton lacks are passed over, so the pose then simply has no such motion.
        const int d = s.getDofIndex(name);
        if (d >= 0) p[size_t(d)] = v;
    };
    set("Hips_tx", x);
    set("Hips_ty", 950.0f);
    set("Hips_ry", heading);
    // Half a cycle apart, so b is -a: the legs swing against each other, and an arm swings against
    // the leg of its own side.
    const float a = float(std::sin(phase)), b = float(std::sin(phase + M_PI));
    set("LeftUpLeg_rx", 0.5f * a);
    set("RightUpLeg_rx", 0.5f * b);
    set("LeftLeg_rx", 0.4f + 0.4f * float(std::cos(phase)));
    set("RightLeg_rx", 0.4f - 0.4f * float(std::cos(phase)));
    set("LeftArm_rz", -1.2f);
    set("RightArm_rz", 1.2f);
    set("LeftArm_rx", 0.3f * b);
    set("RightArm_rx", 0.3f * a);
    return p;
}

TEST(ReferenceShotFeatures, InvariantToRootAndHeadingAndFolded) {
    const auto skel = skeltest::makeHumanoid();
    std::vector<int32_t> joints;
    ReferenceShot::findFeatureJoints(*skel, joints);
    ASSERT_EQ(joints.size(), 12u);
    for (int j : joints) EXPECT_GE(j, 0);

    // Root dofs are cleared: moved and turned, a pose gives the same features.
    const Poses poses = {walkPose(*skel, 0.7), walkPose(*skel, 0.7, 1.9f, 300.0f), walkPose(*skel, 2.5)};
    auto track = poseTrack(poses);
    // Both states start from poses[0], yet the distances below differ with the frame numbers: the
    // poses compared come from the tracks.
    SkeletonState a(skel.get(), poses[0]), b(skel.get(), poses[0]);
    const std::vector<int> clear = ReferenceShot::clearingList(*skel);
    EXPECT_EQ(std::vector<int>(clear.begin(), clear.begin() + 6), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_NEAR(ReferenceShot::frameDistance(clear, a, *track, 0, clear, b, *track, 1), 0.0, 1e-5);
    EXPECT_GT(ReferenceShot::frameDistance(clear, a, *track, 0, clear, b, *track, 2), 0.3);
    // Outside the track: no features; as the first frame a distance of 0, as
    // the second every entry counts pi/2.
    EXPECT_EQ(ReferenceShot::frameDistance(clear, a, *track, -1, clear, b, *track, 0), 0.0);
    // The track has frames 0 to 2, so frame 7 lies outside it. All 12 entries count, which makes
    // about 18.85.
    EXPECT_NEAR(ReferenceShot::frameDistance(clear, a, *track, 0, clear, b, *track, 7), 12 * 1.5707964, 1e-4);

    // Markers on the feature joints, turned about the vertical axis.
    SkeletonState posed(skel.get(), poses[2]);
    // Marker features are held against these, so both ways of computing them have to agree for the
    // same posture.
    const std::vector<float> fromPose = ReferenceShot::poseFeatures(posed);
    // Puts markers at the joint positions of the posed skeleton, turned about y and moved by 100
    // along x. A quarter turn takes x = 1, z = 0 to x = 100, z = -1. The flags leave out slot 8 or
    // the four slots that give the lateral axis.
    auto markersAt = [&](float turn, bool withFoot, bool withAxes) {
        std::vector<Marker> ms;
        const float c = std::cos(turn), s = std::sin(turn);
        for (int slot = 0; slot < 12; ++slot) {
            if (!withFoot && slot == 8) continue;
            if (!withAxes && (slot == 0 || slot == 3 || slot == 6 || slot == 9)) continue;
            const Float3 p = posed.jointPositions().jointPositions[size_t(joints[size_t(slot)])];
            Marker m;
            m.joint = joints[size_t(slot)];
            m.target = {c * p[0] + s * p[2] + 100.0f, p[1], -s * p[0] + c * p[2]};
            ms.push_back(m);
        }
        return MarkerBuffer(ms, 0);
    };
    const std::vector<float> m0 = ReferenceShot::markerFeatures(markersAt(0.0f, true, true), *skel);
    const std::vector<float> m1 = ReferenceShot::markerFeatures(markersAt(2.2f, true, true), *skel);
    ASSERT_EQ(m0.size(), 12u);
    for (size_t k = 0; k < 12; ++k) {
        // Turning and moving the markers must not show in the features, and both sets must equal
        // those taken from the pose.
        EXPECT_NEAR(m0[k], m1[k], 1e-5f) << k;
        EXPECT_NEAR(m0[k], fromPose[k], 1e-5f) << k;
    }
    const std::vector<float> noFoot = ReferenceShot::markerFeatures(markersAt(0.0f, false, true), *skel);
    // Features come in groups of three, one direction each. Without the marker in slot 8 the
    // second group is exactly zero, while the first keeps its value.
    for (int k = 3; k < 6; ++k) EXPECT_EQ(noFoot[size_t(k)], 0.0f);
    EXPECT_NEAR(noFoot[0], m0[0], 1e-6f);
    // Without hips and shoulders the lateral axis is +x: features not turned.
    const std::vector<float> noAxes = ReferenceShot::markerFeatures(markersAt(1.0f, true, false), *skel);
    EXPECT_EQ(noAxes[0], 0.0f); // the thigh lacks its start marker
    const Float3 up[4] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}};
    // A zero lateral axis gives no heading to turn to, so the four vectors come back unchanged,
    // written out one after the other as 12 numbers.
    EXPECT_EQ(ReferenceShot::alignToHeading(up, {0, 0, 0}),
              (std::vector<float>{0, 1, 0, 0, 0, 1, 1, 0, 0, 0, -1, 0}));
}

// Shot frames played at a changing speed over a reference: frame i of the
// copy shows reference time tau(i).
std::vector<double> warpTimes(int refFrames) {
    std::vector<double> tau = {0.0};
    for (int i = 1;; ++i) {
        // The speed stays between 0.5 and 1.5 reference frames per shot frame, so time always
        // advances and the loop is sure to end.
        const double speed = 1.0 + 0.5 * std::sin(double(i) * 0.05);
        const double next = tau.back() + speed;
        // No time goes past the last reference frame, so a rounded time is still a valid index:
        // with 120 frames it is at most 119.
        if (next > double(refFrames - 1)) break;
        tau.push_back(next);
    }
    return tau;
}

TEST(ReferenceShotMatching, TimewarpFindsTheWarpOfACmuTake) {
    const std::string bvh = std::string(ORVANTI_EXTERNAL_DATA) + "/bvh/cmu_01_01.bvh";
    ORVANTI_REQUIRE_EXTERNAL(bvh);
    Skeleton skel;
    Poses all;
    skel.loadBVHFile(bvh, 1.0f, all);
    ASSERT_GT(all.size(), 800u);
    // 120 reference frames at 30 fps out of the take's first four seconds.
    Poses ref;
    for (size_t i = 0; i < 480; i += 4) ref.push_back(all[i]);
    const std::vector<double> tau = warpTimes(int(ref.size()));
    Poses shot;
    // Rounding to the nearest reference frame makes each shot pose an exact copy of one in the
    // reference; a time of 7.6 shows frame 8.
    for (double t : tau) shot.push_back(ref[size_t(std::lround(t))]);
    auto refTrack = poseTrack(ref);
    auto shotTrack = poseTrack(shot);

    ReferenceShot rs;
    rs.cyclic = false;
    rs.compressionThreshold = 0.0f; // every frame that moves is a key frame
    // These are plain pointers into objects owned by the test. They are declared before rs and
    // therefore outlive it.
    rs.referenceTrack = refTrack.get();
    rs.referenceSkeleton = &skel;
    const std::vector<int32_t> mapping =
        rs.matchShotToReference(*shotTrack, skel, *refTrack, skel, ReferenceShot::TIMEWARP);
    ASSERT_EQ(mapping.size(), shot.size());
    int off = 0;
    for (size_t i = 0; i < shot.size(); ++i)
        if (std::abs(mapping[i] - int(std::lround(tau[i]))) > 1) ++off;
    EXPECT_EQ(off, 0);
    // Without the cyclic setting the path has to end on the last key frame. The key frames are
    // those left by the match above.
    EXPECT_EQ(mapping.back(), rs.keyFrames.back());

    if (!filtertest::haveScipy()) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    // The same recursion in numpy over the same local costs.
    const int H = int(shot.size()), P = int(rs.keyFrames.size());
    SkeletonState a(&skel, ref[0]), b(&skel, ref[0]);
    const std::vector<int> clear = ReferenceShot::clearingList(skel);
    // The header is followed by the costs shot frame by shot frame, P values for each, so the cost
    // of shot frame i and key frame k is entry 3 + i * P + k.
    std::vector<double> in = {double(H), double(P), 0.0};
    for (int i = 0; i < H; ++i)
        for (int k = 0; k < P; ++k)
            in.push_back(float(ReferenceShot::frameDistance(clear, a, *shotTrack, i, clear, b, *refTrack,
                                                            rs.keyFrames[size_t(k)])));
    const std::vector<double> keys = filtertest::reference("warp", in);
    ASSERT_EQ(keys.size(), size_t(H));
    for (int i = 0; i < H; ++i) {
        // The reference answers with a position in the list of key frames, not a frame number, and
        // a negative one means no match. With key frames 0, 3, 7 an answer of 2 stands for frame
        // 7.
        const int k = int(keys[size_t(i)]);
        EXPECT_EQ(mapping[size_t(i)], k < 0 ? -1 : rs.keyFrames[size_t(k)]) << i;
    }
}

TEST(ReferenceShotMatching, MethodsEdgeCases) {
    const auto skel = skeltest::makeHumanoid();
    Poses ref, shot;
    // Both motions cover a phase of 7.2, as 24 * 0.3 = 30 * 0.24, so the shot is the same walk at
    // 0.8 reference frames per frame.
    for (int i = 0; i < 24; ++i) ref.push_back(walkPose(*skel, 0.3 * i));
    for (int i = 0; i < 30; ++i) shot.push_back(walkPose(*skel, 0.24 * i));
    auto refTrack = poseTrack(ref);
    auto shotTrack = poseTrack(shot);
    // An exact copy of the first ten reference frames, so the best offset is 0 and frame i maps to
    // i.
    auto shortTrack = poseTrack(Poses(ref.begin(), ref.begin() + 10));
    auto gapTrack = poseTrack(shot, 0, {1});
    auto oneKey = poseTrack(Poses(1, ref[0]));
    auto emptyTrack = std::make_unique<DataBuffer>(BUFFER_TYPE_POSE, "poses", Rational{120, 1}, 0);
    // A copy that lacks its last joint, so the joint counts of the two sides differ.
    Skeleton smaller = *skel;
    smaller.joints.pop_back();

    struct Case {
        const char* what;
        DataBuffer* shotSide;
        const Skeleton* shotSkel;
        DataBuffer* refSide;
        int method;
        bool cyclic;
        // Also receives the ReferenceShot, so that a case can look at the key frames the match
        // left behind.
        std::function<void(const std::vector<int32_t>&, ReferenceShot&)> check;
    };
    const std::vector<Case> cases = {
        {"linear", shotTrack.get(), skel.get(), refTrack.get(), 0, true,
         [](const std::vector<int32_t>& m, ReferenceShot&) {
             // On a wrong size this returns from the lambda, before the lines below index into the
             // mapping.
             ASSERT_EQ(m.size(), 30u);
             EXPECT_EQ(m[0], 0);
             EXPECT_EQ(m[5], 4);   // round(5 * 0.8)
             EXPECT_EQ(m[29], 23); // round(23.2)
         }},
        {"cross correlation, shot no longer than the reference", shortTrack.get(), skel.get(), refTrack.get(), 2,
         true, [](const std::vector<int32_t>& m, ReferenceShot&) {
             for (size_t i = 0; i < m.size(); ++i) EXPECT_EQ(m[i], int(i));
         }},
        {"other joint counts", shotTrack.get(), &smaller, refTrack.get(), 3, true,
         [](const std::vector<int32_t>& m, ReferenceShot&) {
             // A match that cannot be made still has one entry per shot frame, all -1. Only an
             // empty shot gives an empty mapping.
             EXPECT_EQ(m, std::vector<int32_t>(30, -1));
         }},
        {"empty shot track", emptyTrack.get(), skel.get(), refTrack.get(), 3, true,
         [](const std::vector<int32_t>& m, ReferenceShot&) { EXPECT_TRUE(m.empty()); }},
        {"empty reference", shotTrack.get(), skel.get(), emptyTrack.get(), 3, true,
         [](const std::vector<int32_t>& m, ReferenceShot&) { EXPECT_EQ(m, std::vector<int32_t>(30, -1)); }},
        {"best match leaves frame 0", shotTrack.get(), skel.get(), refTrack.get(), 6, true,
         [](const std::vector<int32_t>& m, ReferenceShot&) {
             EXPECT_EQ(m[0], -1);
             for (size_t i = 1; i < m.size(); ++i) EXPECT_GE(m[i], 0);
         }},
        {"greedy starts at 0 and moves forward", shotTrack.get(), skel.get(), refTrack.get(), 4,
         false, [](const std::vector<int32_t>& m, ReferenceShot&) {
             EXPECT_EQ(m[0], 0);
             for (size_t i = 1; i < m.size(); ++i) EXPECT_GE(m[i], m[i - 1]);
         }},
        {"incremental", shotTrack.get(), skel.get(), refTrack.get(), 5, false,
         [](const std::vector<int32_t>& m, ReferenceShot&) {
             EXPECT_EQ(m[0], 0);
             for (size_t i = 1; i < m.size(); ++i) EXPECT_GE(m[i], 0);
         }},
        {"a gap in frame 1 leaves the warp without a path", gapTrack.get(), skel.get(), refTrack.get(), 3, true,
         [](const std::vector<int32_t>& m, ReferenceShot&) { EXPECT_EQ(m, std::vector<int32_t>(30, -1)); }},
        {"one cyclic key frame", shotTrack.get(), skel.get(), oneKey.get(), 3, true,
         [](const std::vector<int32_t>& m, ReferenceShot& rs) {
             // With a single key frame there is nothing to choose from, so all 30 shot frames map
             // to frame 0.
             EXPECT_EQ(rs.keyFrames.size(), 1u);
             EXPECT_EQ(m, std::vector<int32_t>(30, 0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each case, so key frames and settings of one case do not reach the
        // next.
        ReferenceShot rs;
        rs.cyclic = c.cyclic;
        rs.referenceTrack = c.refSide;
        rs.referenceSkeleton = skel.get();
        // rs is passed by reference, and the match has finished by the time the body of check
        // runs, so the check sees the key frames of this match.
        c.check(rs.matchShotToReference(*c.shotSide, *c.shotSkel, *c.refSide, *skel, c.method), rs);
    }
    ReferenceShot rs;
    // Must exist before the call, since it has to catch the message logged there.
    LogCapture log;
    EXPECT_EQ(rs.matchShotToReference(*shotTrack, *skel, *refTrack, *skel, 1), std::vector<int32_t>(30, -1));
    EXPECT_EQ(log.count("matching method 1 not implemented"), 1);

    // Annotations at shot frames 10 and 20 paired with reference frames 0 and 40.
    const std::multimap<int, std::string> shotNotes = {{10, "Heel strike"}, {20, "Toe off"}, {25, "none"}};
    const std::multimap<int, std::string> refNotes = {{0, "Heel strike"}, {40, "Toe off"}};
    const std::vector<int32_t> m = rs.selectFrames(shotNotes, refNotes, 30);
    // Between the paired notes the mapping is linear, 40 reference frames over 10 shot frames:
    // shot frame 13 gives 4 * 3 = 12. Frame 20, where the last pair lies, is already outside and
    // stays -1.
    for (int j = 0; j < 30; ++j) EXPECT_EQ(m[size_t(j)], j >= 10 && j < 20 ? 4 * (j - 10) : -1) << j;
    // Without shot notes there are no pairs, and the length still comes from the last argument.
    EXPECT_EQ(rs.selectFrames({}, refNotes, 5), std::vector<int32_t>(5, -1));
}

} // namespace
