#include "io/motion/NuvaAngles.h"

#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <unistd.h>
#include <cstring>
#include <random>
#include <sstream>

#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/testutil/LogCapture.h"
#include "io/motion/MotionFileOutput.h"
#include "io/motion/MotionTestUtil.h"

using namespace motiontest;

namespace {

struct Record {
    cprocActor a;
    Record() { std::memset(&a, 0, sizeof a); }
    ~Record() { cprocFreeActor(&a); }
};

Eigen::Vector3d partner(const Float3& p) { return Eigen::Vector3d(p[2], p[0], p[1]) * 0.001; }

Poses randomPoses(const Skeleton& s, int n, unsigned seed) {
    std::mt19937 rng(seed);
    Poses poses;
    for (int f = 0; f < n; ++f) poses.push_back(pose(clinical::randomPose(s, rng, 0.25f), f * 10000));
    return poses;
}

int lastOfJoint(const Skeleton& s, const std::string& joint) {
    for (int i = 0; i < s.getNumJoints(); ++i)
        if (dofNameToJointName(s.joints[size_t(i)].name) == joint) return chainLast(s, i);
    return -1;
}

} // namespace

// The segment blocks of every frame against the posed skeleton: end points and
// centres as (z, x, y) x 0.001, axes as the tabled columns of the orientation
// record, angles that rebuild the stored axes.
TEST(NuvaAngles, SegmentBlocksFollowThePosedSkeleton) {
    auto s = clinical::loadActor();
    s->name = std::string(40, 'n');
    // Fewer than 21 frames leave nothing to analyse: the answer is false with a
    // warning naming the count, and the record stays as filled (the analysis
    // smooths the points of longer takes).
    const Poses poses = randomPoses(*s, 15, 2);
    Record r;
    SkeletonState st(s);
    st.update(clinical::zeroPose(*s));
    const Rational rate{30, 1};
    LogCapture log;
    ASSERT_FALSE(prepareNuvaActor(r.a, st, poses, rate));
    EXPECT_EQ(log.count("prepareNuvaActor: 15 frames are too few"), 1) << log.text();
    EXPECT_EQ(std::string(r.a.name), std::string(27, 'n'));
    EXPECT_EQ(r.a.bodyMass, 80);
    EXPECT_DOUBLE_EQ(r.a.bodyWeight, 784.5320022912);
    EXPECT_EQ(r.a.segmentCount, 21);
    EXPECT_EQ(r.a.frameCount, 15);
    EXPECT_EQ(r.a.windowStart, 10);
    EXPECT_EQ(r.a.windowEndMargin, 10);
    EXPECT_EQ(r.a.windowLength, -5);
    EXPECT_EQ(r.a.dataMode, 3);
    EXPECT_EQ(r.a.segments[1].parent, 0);
    EXPECT_EQ(r.a.segments[1].child, 2);
    EXPECT_EQ(r.a.segments[1].secondChild, 9);
    EXPECT_EQ(r.a.segments[2].secondChild, 3);
    EXPECT_EQ(r.a.segments[0].parent, -1);
    EXPECT_EQ(r.a.segments[22].child, -1);
    EXPECT_NEAR(r.a.sampleInterval, 1.0 / 30, 1e-12);

    SkeletonState check(s);
    for (int f = 0; f < 15; ++f) {
        check.update(poses[size_t(f)]->getPose());
        cprocFrame* fr = &r.a.frames[f];
        int32_t number;
        std::memcpy(&number, &fr->d[0], 4);
        EXPECT_EQ(number, f);
        EXPECT_NEAR(fr->d[CPROC_TIME], f / 30.0, 1e-12);
        EXPECT_NEAR(fr->d[CPROC_FRAME_INTERVAL], f ? 1 / 30.0 : 0.0, 1e-12);
        const auto& P = check.jointPositions().jointPositions;
        const struct {
            int segment;
            const char *distal, *proximal;
        } segs[] = {{3, "LeftLeg", "LeftUpLeg"}, {0, "Neck", "Spine4"}, {13, "RightHand", "RightForeArm"},
                    {18, "LeftHandEE", "LeftHand"}};
        for (const auto& sg : segs) {
            const double* b = cprocSegmentBlock(fr, sg.segment);
            const Eigen::Vector3d D = partner(P[size_t(lastOfJoint(*s, sg.distal))]);
            const Eigen::Vector3d Pp = partner(P[size_t(lastOfJoint(*s, sg.proximal))]);
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(b[CPROC_SEG_END_A + c], D[c], 1e-6);
                EXPECT_NEAR(b[CPROC_SEG_END_B + c], Pp[c], 1e-6);
                EXPECT_NEAR(b[CPROC_SEG_ORIGIN + c], (D[c] + Pp[c]) / 2, 1e-6);
            }
            EXPECT_EQ(b[CPROC_SEG_ORIGIN + 3], 1.0);
        }
        // Thigh axes: x = X, y = -Z, z = Y of the hip record's frame, each (z, x, y).
        const Transform4f& G = check.jointPositions().globalTransforms[size_t(lastOfJoint(*s, "LeftUpLeg"))];
        const double* b = cprocSegmentBlock(fr, 3);
        const Eigen::Vector3d X(G[2], G[0], G[1]), Y(G[6], G[4], G[5]), Z(G[10], G[8], G[9]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(b[CPROC_SEG_AXIS_A + c], X[c], 1e-6);
            EXPECT_NEAR(b[CPROC_SEG_AXIS_B + c], -Z[c], 1e-6);
            EXPECT_NEAR(b[CPROC_SEG_AXIS_C + c], Y[c], 1e-6);
        }
        // The angles rebuild the first row and third column of the block's matrix.
        const double e0 = b[CPROC_SEG_ANGLES], e1 = b[CPROC_SEG_ANGLES + 1], e2 = b[CPROC_SEG_ANGLES + 2];
        EXPECT_NEAR(std::sin(e1), b[2], 1e-5);
        EXPECT_NEAR(-std::sin(e0) * std::cos(e1), b[6], 1e-5);
        EXPECT_NEAR(std::cos(e0) * std::cos(e1), b[10], 1e-5);
        EXPECT_NEAR(std::cos(e2) * std::cos(e1), b[0], 1e-5);
    }
    // Lengths from the set-up pose, metres.
    SkeletonState rest(s);
    rest.update(clinical::zeroPose(*s));
    const auto& R = rest.jointPositions().jointPositions;
    int d0 = -1;
    for (int i = 0; i < s->getNumJoints() && d0 < 0; ++i)
        if (dofNameToJointName(s->joints[size_t(i)].name) == "LeftLeg") d0 = i;
    const Float3 a = R[size_t(d0)], b = R[size_t(lastOfJoint(*s, "LeftUpLeg"))];
    EXPECT_NEAR(r.a.segments[3].length,
                0.001 * std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2)), 1e-6);
}

TEST(NuvaAngles, NullPosesMissingJointsAndUnwrapping) {
    auto s = clinical::loadActor();
    // 20 frames: below the analysis minimum, the record stays as filled.
    Poses poses = randomPoses(*s, 20, 4);
    poses[3] = nullptr;
    {
        Record r;
        SkeletonState st(s);
        st.update(clinical::zeroPose(*s));
        ASSERT_FALSE(prepareNuvaActor(r.a, st, poses, Rational{25, 1}));
        const double* b = cprocSegmentBlock(&r.a.frames[3], 4);
        EXPECT_EQ(b[CPROC_SEG_END_A], 0.0);
        EXPECT_NEAR(r.a.frames[3].d[CPROC_TIME], 3 / 25.0, 1e-12);
        EXPECT_NEAR(r.a.frames[4].d[CPROC_FRAME_INTERVAL], 1 / 25.0, 1e-12);
    }
    {
        // Without "Spine4" segment 0 hangs from the pelvis centre.
        auto noSpine4 = std::make_shared<Skeleton>(*s);
        for (Joint& j : noSpine4->joints)
            if (dofNameToJointName(j.name) == "Spine4") j.setName("Chest" + j.name.substr(6));
        Record r;
        SkeletonState st(noSpine4);
        st.update(clinical::zeroPose(*s));
        ASSERT_FALSE(prepareNuvaActor(r.a, st, randomPoses(*s, 3, 1), Rational{25, 1}));
        SkeletonState check(noSpine4);
        check.update(randomPoses(*s, 3, 1)[1]->getPose());
        const auto& P = check.jointPositions().jointPositions;
        const Float3 l = P[size_t(lastOfJoint(*s, "LeftUpLeg") - 0)];
        (void)l;
        Eigen::Vector3d c = Eigen::Vector3d::Zero();
        for (const char* name : {"LeftUpLeg", "RightUpLeg", "Spine"}) {
            int first = -1;
            for (int i = 0; i < s->getNumJoints() && first < 0; ++i)
                if (dofNameToJointName(s->joints[size_t(i)].name) == name) first = i;
            c += partner(P[size_t(first)]) / 3.0;
        }
        const double* b = cprocSegmentBlock(&r.a.frames[1], 0);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(b[CPROC_SEG_END_B + k], c[k], 1e-6);
    }
    {
        // A missing pelvis joint: the centre averages the two that remain.
        auto noRightHip = std::make_shared<Skeleton>(*s);
        for (Joint& j : noRightHip->joints)
            if (dofNameToJointName(j.name) == "RightUpLeg") j.setName("RightThigh" + j.name.substr(10));
        Record r;
        SkeletonState st(noRightHip);
        st.update(clinical::zeroPose(*s));
        EXPECT_TRUE(prepareNuvaActor(r.a, st, randomPoses(*s, 21, 1), Rational{25, 1}));
    }
    {
        // A missing distal joint fails; the table is not written.
        auto noNeck = std::make_shared<Skeleton>(*s);
        for (Joint& j : noNeck->joints)
            if (dofNameToJointName(j.name) == "Neck") j.setName("Collar" + j.name.substr(4));
        TempDir dir;
        SkeletonState st(noNeck);
        st.update(clinical::zeroPose(*s));
        EXPECT_FALSE(writeNuvaAnglesCSV(dir.file("a.csv"), st, poses, Rational{25, 1}, true));
        EXPECT_NE(access(dir.file("a.csv").c_str(), F_OK), 0);
    }
    {
        // An unposed state fails the check.
        Record r;
        SkeletonState st(s);
        EXPECT_THROW(prepareNuvaActor(r.a, st, poses, Rational{25, 1}), VellimException);
    }
}

// The metrics' known answers of a still stance, through the program's own
// filling of the record: a knee flexed by 40 degrees, a hip turned outwards by
// 15 degrees, the body weight carried evenly. The partner's frames make hip
// adduction positive: the right hip abducted by its z turn (foot outwards,
// away from the body) reads -15 degrees, the left one mirrored likewise.
TEST(NuvaAngles, KnownAnswersOfAStillStance) {
    auto s = clinical::loadActor();
    constexpr double DEG = M_PI / 180.0;
    for (bool leftHip : {false, true}) {
        SCOPED_TRACE(leftHip ? "left hip abducted" : "right hip abducted");
        std::vector<float> pose = clinical::zeroPose(*s);
        clinical::setDof(*s, pose, "LeftLeg_rx", float(-40 * DEG));
        clinical::setDof(*s, pose, leftHip ? "LeftUpLeg_rz" : "RightUpLeg_rz", float((leftHip ? -15 : 15) * DEG));
        // The abducted foot goes outwards: away from the other on its own side.
        {
            const SkeletonState st(s.get(), pose);
            const int foot = s->getJointIndex(leftHip ? "LeftFoot_rx" : "RightFoot_rx");
            const float x = st.jointPositions().jointPositions[size_t(foot)][0];
            EXPECT_GT(leftHip ? -x : x, 90.0f + 400.0f * std::sin(10 * DEG));
        }
        Poses poses;
        for (int f = 0; f < 120; ++f) poses.push_back(motiontest::pose(pose, int64_t(f) * 10000));
        Record r;
        SkeletonState st(s);
        st.update(clinical::zeroPose(*s));
        ASSERT_TRUE(prepareNuvaActor(r.a, st, poses, Rational{100, 1}));
        const int hip = leftHip ? 2 : 5, otherHip = leftHip ? 5 : 2;
        for (int f : {10, 60, 109}) {
            const double* knee = cprocJointBlock(&r.a.frames[f], 3);
            EXPECT_NEAR(knee[CPROC_JOINT_FLEXION], 40 * DEG, 0.05 * DEG) << f;
            EXPECT_NEAR(knee[CPROC_JOINT_ANGLE], 140 * DEG, 0.05 * DEG) << f;
            EXPECT_NEAR(cprocJointBlock(&r.a.frames[f], hip)[CPROC_JOINT_ABDUCTION], -15 * DEG, 0.05 * DEG) << f;
            EXPECT_NEAR(cprocJointBlock(&r.a.frames[f], otherHip)[CPROC_JOINT_ABDUCTION], 0.0, 0.05 * DEG) << f;
            const double* right = cprocJointBlock(&r.a.frames[f], 6);
            EXPECT_NEAR(right[CPROC_JOINT_FLEXION], 0.0, 0.05 * DEG) << f;
            EXPECT_NEAR(right[CPROC_JOINT_ANGLE], M_PI, 0.05 * DEG) << f;
            // Slots 11 to 15 carry the joint number and 1.
            EXPECT_EQ(cprocJointBlock(&r.a.frames[f], 7)[11], 7.0);
            EXPECT_EQ(cprocJointBlock(&r.a.frames[f], 7)[15], 1.0);
        }
    }
    // At rest the ground carries the body weight, shared evenly.
    Poses rest;
    for (int f = 0; f < 60; ++f) rest.push_back(motiontest::pose(clinical::zeroPose(*s), int64_t(f) * 10000));
    Record r;
    SkeletonState st(s);
    st.update(clinical::zeroPose(*s));
    ASSERT_TRUE(prepareNuvaActor(r.a, st, rest, Rational{100, 1}));
    for (int f = 0; f < 60; f += 7) {
        const double* h = r.a.frames[f].d;
        EXPECT_NEAR(h[CPROC_GROUND_FORCE], 784.5320022912, 1e-2) << f;
        EXPECT_NEAR(h[CPROC_PERCENT_LEFT], 0.5, 1e-9) << f;
        EXPECT_NEAR(h[CPROC_PERCENT_RIGHT], 0.5, 1e-9) << f;
    }
}

// The table of a record filled by hand: 62 columns, the time column from the
// frame rate, degrees or radians.
TEST(NuvaAngles, AngleTableColumns) {
    Record r;
    ASSERT_TRUE(cprocAllocFrames(&r.a, 3));
    r.a.frameCount = 3;
    for (int f = 0; f < 3; ++f)
        for (int j = 0; j < CPROC_JOINTS; ++j)
            for (int k = 0; k < 4; ++k) cprocJointBlock(&r.a.frames[f], j)[k] = 0.01 * (f + 1) + 0.1 * j + k;
    TempDir dir;
    const std::string path = dir.file("alt.csv");
    ASSERT_TRUE(writeNuvaAngleTable(r.a, path, Rational{30, 1}, true));
    const std::string text = readFile(path);
    EXPECT_EQ(text.rfind("Frame,Time [s],Mid Upper Spine Angle [deg],Mid Upper Spine Flexion [deg],Mid Upper", 0), 0u);
    EXPECT_NE(text.find("\n1,0.033333,"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    ASSERT_TRUE(writeNuvaAngleTable(r.a, dir.file("rad.csv"), Rational{30, 1}, false));
    EXPECT_NE(readFile(dir.file("rad.csv")).find("Low Upper Spine Rotation [rad]\n0,0.000000,0.010000,1.010000,"),
              std::string::npos);
    if (!havePython("numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "numpy missing";
    const std::string script =
        "import numpy as np\n"
        "a = np.genfromtxt('" + path + "', delimiter=',', names=True)\n"
        "assert len(a.dtype.names) == 62, len(a.dtype.names)\n"
        "assert a.shape == (3,), a.shape\n"
        "assert np.allclose(a['Time_s'], [0, 1/30, 2/30], atol=1e-6)\n"
        "for f in range(3):\n"
        "    row = np.array([a[n][f] for n in a.dtype.names[2:]]).reshape(15, 4)\n"
        "    want = (0.01 * (f + 1) + 0.1 * np.arange(15)[:, None] + np.arange(4)[None, :]) * 57.29577951308232\n"
        "    assert np.allclose(row, want, atol=1e-6), (row, want)\n";
    writeFile(dir.file("check.py"), script);
    EXPECT_EQ(run("/usr/bin/python3 '" + dir.file("check.py") + "'"), 0);
}

TEST(NuvaAngles, FullDiskAndReadOnlyFolderKeepThePreviousFile) {
    auto s = clinical::loadActor();
    const Poses poses = randomPoses(*s, 40, 8);
    TempDir dir;
    const std::string path = dir.file("alt.csv");
    writeFile(path, "previous");
    auto writer = [&] {
        SkeletonState st(s);
        st.update(clinical::zeroPose(*s));
        return writeNuvaAnglesCSV(path, st, poses, Rational{60, 1}, true);
    };
    EXPECT_EQ(runWriter(writer, 3000), Outcome::Failed);
    EXPECT_EQ(readFile(path), "previous");
    EXPECT_EQ(runWriter(writer, 0, dir.path(), true), Outcome::Failed);
    EXPECT_EQ(readFile(path), "previous");
    EXPECT_EQ(run("test $(ls '" + dir.path() + "' | wc -l) -eq 1"), 0);
    EXPECT_EQ(runWriter(writer, 0), Outcome::Succeeded);
}
