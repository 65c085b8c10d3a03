/*
 * Writes C3D files with C3DWriter and reads them back through a separate Python script that turns
 * them into JSON, so writer and checks share no parsing code. The expected marker positions come
 * from a SkeletonState posed with the same data. Where the JSON does not carry a value, such as
 * the rotation block or the sign of a zero, the tests compute its byte offset from the header and
 * the parameters and read the raw file. The last tests cover counts the format cannot hold and
 * failed writes, which must leave the previous file in place.
 */
#include "io/motion/C3DWriter.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstring>
#include <set>
#include <unistd.h>

#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/jointangles/PhysiologicalAngles.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "io/motion/MotionTestUtil.h"

using namespace motiontest;

namespace {

// The file as the independent reader sees it; an empty object when Python is
// missing or the reader refuses the file (the failure is reported).
QJsonObject readC3D(const std::string& path, bool frames) {
    // The JSON lands beside the input, so the folder must be writable, and a test that counts its
    // files has to do so before reading.
    const std::string out = path + ".json";
    const std::string cmd = std::string("/usr/bin/python3 ") + ORVANTI_TEST_TOOLS + "/c3d_read.py '" + path + "' '" +
                            out + "'" + (frames ? " --frames" : "");
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded and
    // the empty result is passed on.
    EXPECT_EQ(run(cmd), 0) << cmd;
    const std::string text = readFile(out);
    return QJsonDocument::fromJson(QByteArray(text.data(), int(text.size()))).object();
}

QJsonObject param(const QJsonObject& file, const char* group, const char* name) {
    // A missing group or parameter gives an empty object, which then reads as 0 or an empty
    // string. Expecting such a value does not prove that the parameter exists; use contains()
    // where absence matters.
    return file["groups"].toObject()[group].toObject()[name].toObject();
}

std::vector<std::string> strings(const QJsonValue& v) {
    std::vector<std::string> out;
    // A value that is not an array gives an empty list, and an element that is not a string gives
    // an empty text.
    for (const QJsonValue& e : v.toArray()) out.push_back(e.toString().toStdString());
    return out;
}

// A small body with named markers.
std::shared_ptr<Skeleton> markedSkeleton(const std::vector<std::string>& names) {
    using namespace skeltest;
    auto s = std::make_shared<Skeleton>();
    int j = addJoint(*s, "Root_tx", -1, 't', 'x', {0, 900, 0});
    j = addJoint(*s, "Root_ty", j, 't', 'y');
    j = addJoint(*s, "Root_tz", j, 't', 'z');
    const int root = addBallJoint(*s, "Root", j, {0, 0, 0});
    const int spine = addBallJoint(*s, "Spine", root, {0, 100, 0});
    s->finalize();
    for (size_t i = 0; i < names.size(); ++i) {
        SkeletonMarker m;
        m.name = names[i];
        // Markers alternate between root and spine and move 10 further along x each time, so no
        // two share an offset and a mixed-up order shows. Marker 3, for example, sits on the spine
        // at (30, 20, -5).
        m.parentJoint = (i % 2) ? spine : root;
        m.offset = {float(i) * 10.0f, 20.0f, -5.0f};
        s->markers.push_back(m);
    }
    s->name = "Walker";
    return s;
}

Poses movingPoses(const Skeleton& s, int n) {
    Poses poses;
    for (int f = 0; f < n; ++f) {
        std::vector<float> p = zeros(s);
        // Translation and both rotations grow with the frame number, so frames written in the
        // wrong order differ. Frame 0 is the rest pose; frame 4 has a shift of 12 and angles of
        // 0.08 and -0.04.
        setDof(s, p, "Root_tx", 3.0f * f);
        setDof(s, p, "Root_ry", 0.02f * f);
        setDof(s, p, "Spine_rx", -0.01f * f);
        poses.push_back(pose(p, f * 10000));
    }
    return poses;
}

} // namespace

// Checks the Python reader itself against a file that C3DWriter did not produce, since the tests
// below rely on its answers.
TEST(C3DReader, ReadsARealFile) {
    if (!havePython("json")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 not available";
    const char* dir = std::getenv("ORVANTI_EXTERNAL_DIR");
    // The environment variable takes precedence over the folder set at build time.
    const std::string path = std::string(dir ? dir : ORVANTI_EXTERNAL_DATA) + "/c3d/Optotrak.c3d";
    ORVANTI_REQUIRE_EXTERNAL(path);
    TempDir tmp;
    // The reader writes its JSON next to its input, so it works on a copy and the external data
    // folder stays unchanged.
    const std::string copy = tmp.file("Optotrak.c3d");
    writeFile(copy, readFile(path));
    const QJsonObject f = readC3D(copy, true);
    const QJsonObject h = f["header"].toObject();
    EXPECT_EQ(h["points"].toInt(), 54);
    EXPECT_EQ(h["firstFrame"].toInt(), 1);
    EXPECT_EQ(h["lastFrame"].toInt(), 1149);
    EXPECT_DOUBLE_EQ(h["rate"].toDouble(), 30.0);
    EXPECT_EQ(param(f, "POINT", "FRAMES")["value"].toInt(), 1149);
    EXPECT_DOUBLE_EQ(param(f, "POINT", "RATE")["value"].toDouble(), 30.0);
    const auto labels = strings(param(f, "POINT", "LABELS")["value"]);
    ASSERT_EQ(labels.size(), 54u);
    EXPECT_EQ(labels[0], "Marker_1");
    EXPECT_EQ(labels[53], "Marker_54");
    // The stored sample is cut after its first frames; those it holds are read.
    const QJsonArray frames = f["frames"].toArray();
    ASSERT_GT(frames.size(), 0);
    EXPECT_EQ(frames[0].toArray().size(), 54);
    EXPECT_NEAR(frames[0].toArray()[0].toArray()[0].toDouble(), 326.31375, 1e-4);
}

// The CMU walk with generated markers and three events: labels, rate, frame
// count, event times and every marker trajectory as an independent reader
// finds them.
TEST(C3DWriter, CmuWalkReadBackIndependently) {
    if (!havePython("json")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 not available";
    CmuMotion cmu = loadCmuBaked(10);
    if (!cmu.skeleton) ORVANTI_REQUIRE_EXTERNAL(motiontest::cmuBvhPath());
    // The character carries the generated markers, so the posed state gives
    // their positions independently of the writer's own transform.
    std::vector<SkeletonMarker> markers;
    makeVirtualMarkers(*cmu.skeleton, markers);
    ASSERT_GT(markers.size(), 60u);
    // These names have four characters, the default label length, so they can reach the file uncut
    // and be compared as they are further down.
    ASSERT_EQ(markers[0].name, "O000");
    ASSERT_EQ(markers[1].name, "A000");
    ASSERT_EQ(markers[2].name, "L000");
    // The markers have to be on the skeleton before the writer and the state below use it, as both
    // take them from there.
    cmu.skeleton->markers = markers;
    cmu.skeleton->name = "cmu_01_01";

    TempDir dir;
    const std::string path = dir.file("walk.c3d");
    const Rational rate{12, 1};
    const double scale = 0.5;
    C3DWriter w(path, rate, scale, 3, -2); // up +Z, forward -Y
    w.software = "Orvanti Viewer";
    w.versionLabel = "build 1";
    // The first number of an event is its frame, which the writer turns into a time using the
    // rate. The empty text has to survive as a label of its own, or labels and times would no
    // longer line up.
    w.setEvents({{0, 0, "Start"}, {150, 3, "Left Foot Strike"}, {2000, 0, ""}});
    w.setCharacter(cmu.skeleton);
    ASSERT_TRUE(w.write(cmu.poses));

    const QJsonObject f = readC3D(path, true);
    const QJsonObject h = f["header"].toObject();
    EXPECT_EQ(h["points"].toInt(), int(markers.size()));
    EXPECT_EQ(h["lastFrame"].toInt(), int(cmu.poses.size()));
    EXPECT_DOUBLE_EQ(h["rate"].toDouble(), 12.0);
    // In C3D a negative scale marks the points as stored in floating point.
    EXPECT_DOUBLE_EQ(h["scale"].toDouble(), -1.0);
    // Blocks have 512 bytes and are numbered from 1. The header takes block 1 and the parameters
    // follow from block 2, so with one parameter block the data starts at block 3.
    EXPECT_EQ(h["dataStart"].toInt(), f["parameterBlocks"].toInt() + 2);
    EXPECT_EQ(f["size"].toInt() % 512, 0);
    EXPECT_EQ(param(f, "POINT", "FRAMES")["value"].toInt(), int(cmu.poses.size()));
    // X_SCREEN names the forward axis and Y_SCREEN the up axis, the reverse of the order in the
    // constructor.
    EXPECT_EQ(param(f, "POINT", "X_SCREEN")["value"].toString(), "-Y");
    EXPECT_EQ(param(f, "POINT", "Y_SCREEN")["value"].toString(), "+Z");
    EXPECT_EQ(param(f, "SUBJECTS", "NAMES")["value"].toString(), "cmu_01_01");
    EXPECT_EQ(param(f, "MANUFACTURER", "SOFTWARE")["value"].toString(), "Orvanti Viewer");
    const auto labels = strings(param(f, "POINT", "LABELS")["value"]);
    ASSERT_EQ(labels.size(), markers.size());
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size());
    for (size_t i = 0; i < markers.size(); ++i) EXPECT_EQ(labels[i], markers[i].name);

    EXPECT_EQ(param(f, "EVENT", "USED")["value"].toInt(), 3);
    EXPECT_EQ(strings(param(f, "EVENT", "LABELS")["value"]),
              (std::vector<std::string>{"Start", "Left Foot Strike", ""}));
    const QJsonArray times = param(f, "EVENT", "TIMES")["value"].toArray();
    ASSERT_EQ(times.size(), 6);
    // Each time is a pair of minutes and seconds. At 12 frames per second, frame 150 is at 12.5 s,
    // and frame 2000 is at 166.67 s, which gives 2 minutes and 46.67 s.
    const double expected[6] = {0, 0, 0, 12.5, 2, 46.666667};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(times[k].toDouble(), expected[k], 1e-4) << k;
    EXPECT_EQ(f["groupIds"].toObject()["EVENT"].toInt(), 7);

    // Trajectories: file point = s (-x (A x B) + y A - z B), A = +Z, B = -Y.
    const QJsonArray frames = f["frames"].toArray();
    ASSERT_EQ(frames.size(), int(cmu.poses.size()));
    SkeletonState st(cmu.skeleton);
    double worst = 0;
    for (size_t i = 0; i < cmu.poses.size(); ++i) {
        // Marker positions belong to the pose last given to the state, so the update has to come
        // before they are fetched.
        st.update(cmu.poses[i]->getPose());
        const auto& P = st.getMarkerPositions();
        const QJsonArray pts = frames[int(i)].toArray();
        for (size_t m = 0; m < markers.size(); ++m) {
            // With scale 0.5, a marker at (10, 20, 30) is expected in the file at (-5, 15, 10).
            const double x = P[m][0], y = P[m][1], z = P[m][2];
            // A x B = (0, 0, 1) x (0, -1, 0) = (1, 0, 0): the file point is s (-x, z, y).
            const double fx = scale * -x, fy = scale * z, fz = scale * y;
            const QJsonArray p = pts[int(m)].toArray();
            worst = std::max({worst, std::fabs(p[0].toDouble() - fx), std::fabs(p[1].toDouble() - fy),
                              std::fabs(p[2].toDouble() - fz)});
            // A point consists of four floats, 16 bytes in all, and the fourth is the same for all
            // of these markers.
            EXPECT_EQ(p[3].toDouble(), 3855.0);
        }
    }
    EXPECT_LT(worst, 1e-4) << "largest difference " << worst;
}

TEST(C3DWriter, GroupsAxesLabelsAndBlocks) {
    if (!havePython("json")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 not available";
    TempDir dir;
    {
        // Up +Y, forward +X: the file point of (x, y, z) is (-s z, s y, s x).
        auto s = markedSkeleton({"LongMarkerA", "LongMarkerB", "LongMarkerC", "Hip"});
        const Poses poses = movingPoses(*s, 5);
        const std::string path = dir.file("a.c3d");
        C3DWriter w(path, Rational{30, 1}, 2.0, 2, 1);
        w.setCharacter(s);
        ASSERT_TRUE(w.write(poses));
        const QJsonObject f = readC3D(path, true);
        EXPECT_EQ(param(f, "POINT", "X_SCREEN")["value"].toString(), "+X");
        EXPECT_EQ(param(f, "POINT", "Y_SCREEN")["value"].toString(), "+Y");
        // Labels cut to the default four characters and made unique.
        EXPECT_EQ(strings(param(f, "POINT", "LABELS")["value"]), (std::vector<std::string>{"Long", "Lon0", "Lon1", "Hip"}));
        // Making labels unique must not rename the skeleton's markers. LongMarkerB is cut to Long,
        // which is taken, and becomes Lon0; LongMarkerC finds both taken and becomes Lon1.
        EXPECT_EQ(s->markers[1].name, "LongMarkerB");
        EXPECT_EQ(param(f, "POINT", "LABELS")["dims"].toArray()[0].toInt(), 4);
        // Without events: no event groups; MANUFACTURER holds COMPANY only.
        EXPECT_FALSE(f["groups"].toObject().contains("EVENT"));
        EXPECT_FALSE(f["groups"].toObject().contains("EVENT_CONTEXT"));
        // Neither software nor versionLabel is set on this writer, in contrast to the walk above,
        // where SOFTWARE is present.
        EXPECT_EQ(f["groups"].toObject()["MANUFACTURER"].toObject().keys().join(",").toStdString(), "COMPANY");
        EXPECT_TRUE(param(f, "POINT", "LABELS")["locked"].toBool() == false);
        EXPECT_TRUE(param(f, "POINT", "USED")["locked"].toBool());
        SkeletonState st(s);
        st.update(poses[4]->getPose());
        // Frame 4, marker 3: the last frame has the largest motion, and this marker hangs on the
        // spine, so the rotations of root and spine both affect it.
        const QJsonArray p = f["frames"].toArray()[4].toArray()[3].toArray();
        const Float3& q = st.getMarkerPositions()[3];
        EXPECT_NEAR(p[0].toDouble(), -2.0 * q[2], 1e-4);
        EXPECT_NEAR(p[1].toDouble(), 2.0 * q[1], 1e-4);
        EXPECT_NEAR(p[2].toDouble(), 2.0 * q[0], 1e-4);
    }
    {
        // A parameter section that grows past one block moves DATA_START and
        // the block count with it; the points still read back.
        bool sawTwoBlocks = false;
        // The counts are spread so that the parameter section passes through different sizes; the
        // flag makes the test fail if none of them gives exactly two blocks.
        for (int count : {1, 20, 40, 60, 100}) {
            std::vector<std::string> names;
            for (int i = 0; i < count; ++i) names.push_back("Marker" + std::to_string(i));
            auto s = markedSkeleton(names);
            const std::string path = dir.file("n" + std::to_string(count) + ".c3d");
            C3DWriter w(path, Rational{100, 1}, 1.0, 2, 1);
            // The longest name, Marker99, has eight characters. The default of four would cut the
            // names, and they could not be compared directly.
            w.maximumLabelLength = 12;
            w.setCharacter(s);
            ASSERT_TRUE(w.write(movingPoses(*s, 2)));
            const QJsonObject f = readC3D(path, true);
            const int blocks = f["parameterBlocks"].toInt();
            sawTwoBlocks = sawTwoBlocks || blocks == 2;
            EXPECT_EQ(f["header"].toObject()["dataStart"].toInt(), blocks + 2) << count;
            EXPECT_EQ(param(f, "POINT", "DATA_START")["value"].toInt(), blocks + 2) << count;
            EXPECT_EQ(strings(param(f, "POINT", "LABELS")["value"]), names);
            EXPECT_EQ(f["frames"].toArray().size(), 2);
            // Header and parameters take blocks + 1 blocks, and the points of two frames are
            // rounded up to whole blocks. With 100 markers they need 3200 bytes and occupy seven
            // blocks, 3584 bytes.
            EXPECT_EQ(f["size"].toInt(), (blocks + 1) * 512 + ((2 * count * 16 + 511) / 512) * 512) << count;
        }
        EXPECT_TRUE(sawTwoBlocks);
    }
    {
        // Zero poses: parameters and padding only. Rotations without events
        // get group -6 and a rotation block start.
        auto s = markedSkeleton({"M"});
        const std::string path = dir.file("z.c3d");
        C3DWriter w(path, Rational{50, 1}, 1.0, 2, 1);
        w.segmentRotations = true;
        w.rotationLabels = true;
        w.setCharacter(s);
        ASSERT_TRUE(w.write({}));
        const QJsonObject f = readC3D(path, false);
        EXPECT_EQ(f["header"].toObject()["lastFrame"].toInt(), 0);
        // Without frames neither a point block nor a rotation block follows the parameters,
        // although the ROTATION group is still described.
        EXPECT_EQ(f["size"].toInt(), (f["parameterBlocks"].toInt() + 1) * 512);
        EXPECT_EQ(f["groupIds"].toObject()["ROTATION"].toInt(), 6);
        EXPECT_EQ(param(f, "ROTATION", "USED")["value"].toInt(), 21);
        EXPECT_EQ(strings(param(f, "ROTATION", "LABELS")["value"])[20], "pelvis_shifted_4X4");
    }
}

// A take long enough that its points and its rotations each fill several of
// the pieces the writer hands to the file, the last one partly: every frame is
// where the header and the rotation block start say, with its own values.
TEST(C3DWriter, SegmentRotationBlock) {
    if (!havePython("json")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 not available";
    auto s = clinical::loadActor();
    TempDir dir;
    const std::string path = dir.file("r.c3d");
    C3DWriter w(path, Rational{60, 1}, 1.0, 2, 1);
    w.segmentRotations = true;
    // The event is there for its effect on numbering: EVENT takes group 7, so ROTATION moves from
    // 6, its number without events, to 8.
    w.setEvents({{1, 0, "e"}});
    w.setCharacter(s);
    // A fixed seed gives the same poses on every run.
    std::mt19937 rng(4);
    const size_t markers = s->markers.size();
    // The marker count is a divisor in the next step.
    ASSERT_GT(markers, 0u);
    // Over 700 KB of points and twice as much of rotations.
    const size_t frames = 700000 / (markers * 16) + 7;
    Poses poses;
    for (size_t f = 0; f < frames; ++f) poses.push_back(pose(clinical::randomPose(*s, rng, 0.5f)));
    ASSERT_TRUE(w.write(poses));
    const QJsonObject f = readC3D(path, true);
    EXPECT_EQ(f["groupIds"].toObject()["ROTATION"].toInt(), 8);
    const int start = param(f, "ROTATION", "DATA_START")["value"].toInt();
    const std::string bytes = readFile(path);
    // Block numbers start at 1, so a start of 5 means byte 2048.
    const size_t at = size_t(start - 1) * 512;
    const size_t data = size_t(f["header"].toObject()["dataStart"].toInt() - 1) * 512;
    // The rotation block begins on the block after the point data and the file
    // ends with the padding after the last rotation record.
    EXPECT_EQ(at, (data + frames * markers * 16 + 511) / 512 * 512);
    // A rotation record has 68 bytes: 16 matrix entries of four bytes and one more float, which is
    // checked to be zero below. With 21 slots a frame takes 1428 bytes.
    EXPECT_EQ(bytes.size(), (at + frames * 21 * 68 + 511) / 512 * 512);
    // floatAt copies from the raw bytes without a bounds check, so the size has to be established
    // before the loop.
    ASSERT_GE(bytes.size(), at + frames * 21 * 68);
    auto floatAt = [&](size_t o) {
        float v;
        std::memcpy(&v, bytes.data() + o, 4);
        return v;
    };
    // Slot 0 is the identity with 0 in the last diagonal entry; the other
    // slots their records' global transforms in scene units, frame by frame.
    std::vector<int> slotJoints(21, -1);
    const char* names[21] = {nullptr,          "Spine_rx",        "LeftUpLeg_ry",   "LeftLeg_rz",      "LeftFoot_rz",
                             "LeftToeBase_rx", "RightUpLeg_ry",   "RightLeg_rz",    "RightFoot_rz",    "RightToeBase_rx",
                             "Spine3_rx",      "LeftShoulder_rz", "LeftArm_ry",     "LeftForeArmRoll", "LeftHand_ry",
                             "RightShoulder_rz", "RightArm_ry",   "RightForeArmRoll", "RightHand_ry",  "Head_rx",
                             "Spine_rx"};
    // A name the actor does not have leaves a negative index, and the comparison then expects the
    // identity for that slot. Slot 0 has no name and is checked separately.
    for (int k = 1; k < 21; ++k) slotJoints[size_t(k)] = s->getJointIndex(names[k]);
    // If no name were found, every slot would be compared with the identity; this makes sure that
    // at least the first is a real joint.
    ASSERT_GE(slotJoints[1], 0);
    const QJsonArray points = f["frames"].toArray();
    ASSERT_EQ(points.size(), int(frames));
    SkeletonState st(s);
    for (size_t fr = 0; fr < frames; ++fr) {
        st.update(poses[fr]->getPose());
        const size_t record = at + fr * 21 * 68;
        // Byte 0 is the first matrix entry and byte 60 the sixteenth, the last on the diagonal.
        ASSERT_EQ(floatAt(record + 0), 1.0f) << fr;
        ASSERT_EQ(floatAt(record + 60), 0.0f) << fr;
        for (size_t k = 1; k < 21; ++k) {
            // The entries are compared exactly, without a tolerance, because they should reach the
            // file as the same floats; the axis change applied to the points does not touch them.
            const Transform4f T =
                slotJoints[k] >= 0 ? st.jointPositions().globalTransforms[size_t(slotJoints[k])] : identityTransform();
            for (size_t e = 0; e < 16; ++e)
                ASSERT_EQ(floatAt(record + k * 68 + 4 * e), T[e]) << "frame " << fr << " slot " << k << " entry " << e;
            ASSERT_EQ(floatAt(record + k * 68 + 64), 0.0f) << fr << " " << k;
        }
        // Up +Y, forward +X: the file point of (x, y, z) is (-z, y, x).
        const QJsonArray pts = points[int(fr)].toArray();
        // Rotations have a block of their own and must not add to the points of a frame.
        ASSERT_EQ(pts.size(), int(markers));
        for (size_t m = 0; m < markers; ++m) {
            const Float3& q = st.getMarkerPositions()[m];
            const QJsonArray p = pts[int(m)].toArray();
            ASSERT_NEAR(p[0].toDouble(), -q[2], 1e-3) << "frame " << fr << " marker " << m;
            ASSERT_NEAR(p[1].toDouble(), q[1], 1e-3) << "frame " << fr << " marker " << m;
            ASSERT_NEAR(p[2].toDouble(), q[0], 1e-3) << "frame " << fr << " marker " << m;
        }
    }
}

// Thirteen angle points after the markers: names in POINT:ANGLES, cut labels,
// values -angle x factor from the clinical angle code, -0 for the constant
// components.
TEST(C3DWriter, JointAnglePoints) {
    if (!havePython("json")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 not available";
    auto s = clinical::loadActor();
    TempDir dir;
    std::mt19937 rng(7);
    Poses poses;
    for (int f = 0; f < 4; ++f) poses.push_back(pose(clinical::randomPose(*s, rng, 0.4f)));
    const std::string path = dir.file("angles.c3d");
    C3DWriter w(path, Rational{25, 1}, 1.0, 2, 1);
    w.jointAngles = true;
    w.setCharacter(s);
    ASSERT_TRUE(w.write(poses));
    const QJsonObject f = readC3D(path, true);
    const size_t markers = s->markers.size();
    const auto labels = strings(param(f, "POINT", "LABELS")["value"]);
    ASSERT_EQ(labels.size(), markers + 13);
    // This is the order of the points in a frame, and the point numbers in the checks below are
    // positions in this list.
    const std::vector<std::string> cutNames{"RHip", "LHip", "RKne", "LKne", "RAnk", "LAnk", "RSho",
                                            "LSho", "RElb", "LElb", "RWri", "LWri", "Neck"};
    EXPECT_EQ(std::vector<std::string>(labels.begin() + long(markers), labels.end()), cutNames);
    EXPECT_EQ(strings(param(f, "POINT", "ANGLES")["value"])[6], "RShoulderAngles");
    // All names in the list share one length, that of the longest; RShoulderAngles has 15
    // characters.
    EXPECT_EQ(param(f, "POINT", "ANGLES")["dims"].toArray()[0].toInt(), 15);
    EXPECT_EQ(param(f, "POINT", "ANGLE_UNITS")["value"].toString(), "deg");

    const std::string bytes = readFile(path);
    const size_t data = size_t(f["header"].toObject()["dataStart"].toInt() - 1) * 512;
    // The angle points follow the markers within each frame, so they widen the frame instead of
    // forming a separate block.
    const size_t frameBytes = (markers + 13) * 16;
    auto floatAt = [&](size_t o) {
        float v;
        std::memcpy(&v, bytes.data() + o, 4);
        return v;
    };
    // Each row ties a point and one of its three components to the clinical angle expected there,
    // with the body side matching the label: point 3 is LKne, so left is true. The neck has no
    // side of its own and is asked for with left set.
    const struct {
        int point, component, angle;
        bool left;
    } checks[] = {{0, 0, HipFlexionExtension, false}, {3, 1, KneeVarusValgus, true},
                  {4, 2, AnklePronationSupination, false}, {8, 0, ElbowFlexionExtension, false},
                  {11, 1, WristRadialUlnarDeviation, true}, {12, 2, NeckRotation, true}};
    for (size_t fr = 0; fr < poses.size(); ++fr) {
        for (const auto& c : checks) {
            std::vector<float> v;
            ASSERT_TRUE(computePhysiologicalAngle(v, c.angle, *s, nullptr, 0, poses[fr].get(), c.left, false));
            // The offset skips whole frames, then the markers, then the earlier angle points.
            // Component 1 of point 3 is at (markers + 3) * 16 + 4 within its frame.
            const float got = floatAt(data + fr * frameBytes + (markers + size_t(c.point)) * 16 + 4 * size_t(c.component));
            // The angle code returns radians and the file holds negated degrees, so 0.1 comes out
            // as about -5.73.
            EXPECT_NEAR(got, -v[0] * 57.29578f, 1e-3) << fr << " point " << c.point;
        }
        const float elbowY = floatAt(data + fr * frameBytes + (markers + 8) * 16 + 4);
        const float wristZ = floatAt(data + fr * frameBytes + (markers + 10) * 16 + 8);
        // Since -0 compares equal to 0, the sign bit has to be checked as well.
        EXPECT_TRUE(elbowY == 0.0f && std::signbit(elbowY));
        EXPECT_TRUE(wristZ == 0.0f && std::signbit(wristZ));
    }
    // A skeleton without the clinical records gives (0, 0, 0) angle points.
    auto plain = markedSkeleton({"M"});
    const std::string path2 = dir.file("plain.c3d");
    C3DWriter w2(path2, Rational{25, 1}, 1.0, 2, 1);
    w2.jointAngles = true;
    w2.setCharacter(plain);
    ASSERT_TRUE(w2.write(movingPoses(*plain, 1)));
    const QJsonObject f2 = readC3D(path2, true);
    const QJsonArray pts = f2["frames"].toArray()[0].toArray();
    // Point 0 is the single marker, so the thirteen angle points are 1 to 13.
    for (int k = 1; k < 14; ++k)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(pts[k].toArray()[c].toDouble(), 0.0) << k;
}

TEST(C3DWriter, CountsBeyondTheFormatAreRefused) {
    TempDir dir;
    const std::string path = dir.file("big.c3d");
    writeFile(path, "previous");
    auto s = markedSkeleton({"M"});
    {
        C3DWriter w(path, Rational{100, 1}, 1.0, 2, 1);
        w.setCharacter(s);
        // One frame more than an unsigned 16-bit count can hold. The entries share a single pose,
        // which keeps the long list cheap.
        EXPECT_FALSE(w.write(Poses(65536, pose(zeros(*s)))));
    }
    {
        std::vector<std::string> names;
        for (int i = 0; i < 256; ++i) names.push_back("M" + std::to_string(i));
        auto many = markedSkeleton(names);
        C3DWriter w(path, Rational{100, 1}, 1.0, 2, 1);
        w.setCharacter(many);
        // The 256 markers are refused as a whole; the list is not cut to a number that fits.
        EXPECT_FALSE(w.write(movingPoses(*many, 1)));
    }
    {
        C3DWriter w(path, Rational{100, 1}, 1.0, 2, 1);
        w.setCharacter(s);
        w.setEvents(std::vector<C3DEvent>(256, C3DEvent{1, 0, "e"}));
        EXPECT_FALSE(w.write(movingPoses(*s, 1)));
    }
    EXPECT_EQ(readFile(path), "previous");
    // This has to run before readC3D puts its JSON into the folder. One entry means that none of
    // the three refusals left a temporary file.
    EXPECT_EQ(run("test $(ls '" + dir.path() + "' | wc -l) -eq 1"), 0);
    // The refusals above need no Python and have been checked by now, so a skip here affects just
    // the reading back.
    if (!havePython("json")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 not available: the long file was not read back";
    {
        // 65535 frames still fit the unsigned word; texts are cut to 255.
        C3DWriter w(path, Rational{100, 1}, 1.0, 2, 1);
        w.software = std::string(300, 's');
        w.setCharacter(s);
        ASSERT_TRUE(w.write(Poses(65535, pose(zeros(*s)))));
        const QJsonObject f = readC3D(path, false);
        EXPECT_EQ(f["header"].toObject()["lastFrame"].toInt(), 65535);
        EXPECT_EQ(param(f, "POINT", "FRAMES")["value"].toInt(), -1); // int16 -1 is 65535 unsigned
        EXPECT_EQ(param(f, "MANUFACTURER", "SOFTWARE")["value"].toString().size(), 255);
    }
}

TEST(C3DWriter, FullDiskAndReadOnlyFolderKeepThePreviousFile) {
    auto s = markedSkeleton({"A", "B", "C"});
    TempDir dir;
    const std::string path = dir.file("m.c3d");
    writeFile(path, "previous");
    // The points alone take 500 * 3 * 16 = 24000 bytes, well over the 8192 allowed in the first
    // run.
    const Poses poses = movingPoses(*s, 500);
    auto writer = [&] {
        C3DWriter w(path, Rational{100, 1}, 1.0, 2, 1);
        w.setCharacter(s);
        return w.write(poses);
    };
    EXPECT_EQ(runWriter(writer, 8192), Outcome::Failed);
    EXPECT_EQ(readFile(path), "previous");
    // Unlike the BVH writer, which throws when it cannot open its file, this one reports the
    // read-only folder by returning false.
    EXPECT_EQ(runWriter(writer, 0, dir.path(), true), Outcome::Failed);
    EXPECT_EQ(readFile(path), "previous");
    EXPECT_EQ(run("test $(ls '" + dir.path() + "' | wc -l) -eq 1"), 0);
    // The same writer succeeds without a limit, which shows that the failures above came from the
    // conditions and not from the data. It has to run last because it replaces the previous file.
    EXPECT_EQ(runWriter(writer, 0), Outcome::Succeeded);
    EXPECT_EQ(readFile(path).size() % 512, 0u);
}
