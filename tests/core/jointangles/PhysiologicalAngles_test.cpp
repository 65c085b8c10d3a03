/*
 * Checks the joint angle measures, the angular speed and the record lookups against poses whose
 * answers are known, and against a Python reference. Most tests load the clinical actor, start
 * from its zero pose, set one or a few dofs and read a measure back, through measure() for a lone
 * pose or by a direct call for a track. Measures go by number from 0 to 69, and many come as a
 * signed value with its positive and negative parts. The reference tests write the skeleton and
 * poses to a text file, run the script and compare its lines in the order pose, side, measure, so
 * both ends must keep that order.
 */
#include "core/jointangles/PhysiologicalAngles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

#include "core/buffer/DataBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "testpaths.h"

using clinical::loadActor;
using clinical::setDof;
using clinical::zeroPose;

namespace {

// Dofs and angle measures are in radians: 30 * DEG is about 0.5236.
constexpr float DEG = 3.14159265358979f / 180.0f;

// One measure of one pose (no track), or NaN when the call answers false.
float measure(const Skeleton& s, const std::vector<float>& pose, int angle, bool left) {
    PoseBuffer buffer(pose, 0, 0);
    std::vector<float> values;
    // A lone pose gives one value whatever the last-frame argument is, so the 1 has no effect
    // here. A refused call becomes NaN, which fails an EXPECT_NEAR because no comparison with NaN
    // holds.
    if (!computePhysiologicalAngle(values, angle, s, nullptr, 1, &buffer, left, false)) return NAN;
    EXPECT_EQ(values.size(), 1u);
    return values.empty() ? NAN : values[0];
}

// One row says which measures must react when a single dof is turned. Joint and axis are joined
// behind "Left" or "Right" to give the dof name, such as LeftUpLeg_rz.
struct Turn {
    const char* joint; // record name without the side
    const char* axis;  // "_rx", "_ry", "_rz" or "" for a full name
    // The two parts carry the next two numbers, but in either order: signed measure 0 has its
    // positive part in 1, while signed measure 3 has it in 5.
    int signedMeasure;
    float leftSign, rightSign; // signed value = sign x turn
    int positivePart, negativePart; // measures taking nonNeg(c) and nonNeg(-c)
};

// Each joint turned about each of its axes: the signed value and which part
// carries it, per side (the knee's flexion is -tx, the hip's and ankle's +tx;
// the frontal and transverse values mirror between the sides).
const Turn TURNS[] = {
    {"Leg", "_rx", 0, -1, -1, 1, 2},
    {"Leg", "_rz", 3, 1, -1, 5, 4},
    {"Leg", "_ry", 6, -1, 1, 8, 7},
    {"UpLeg", "_rx", 9, 1, 1, 10, 11},
    {"UpLeg", "_rz", 12, 1, -1, 14, 13},
    {"UpLeg", "_ry", 15, -1, 1, 16, 17},
    {"Foot", "_rx", 18, 1, 1, 19, 20},
    {"Foot", "_rz", 21, 1, -1, 23, 22},
    {"Foot", "_ry", 24, -1, 1, 26, 25},
    {"Arm", "_ry", 27, 1, 1, 28, 29},
    {"Arm", "_rx", 31, 1, -1, 33, 32},
    // The shoulder reads the arm's middle record: its z turn comes from the girdle.
    {"Shoulder", "_rz", 34, -1, 1, 36, 35},
};

} // namespace

TEST(PhysiologicalAngles, NamesFollowTheCatalogue) {
    EXPECT_STREQ(physiologicalAngleNames[KneeFlexionExtension], "Knee Flexion/Extension");
    EXPECT_STREQ(physiologicalAngleNames[HipAbAdduction], "Hip Ab & Adduction");
    EXPECT_STREQ(physiologicalAngleNames[ShoulderTotalFlexion], "Shoulder Total Flexion");
    EXPECT_STREQ(physiologicalAngleNames[WristRadialUlnarDeviation], "Wrist Radial/Ulnar Deviation");
    EXPECT_STREQ(physiologicalAngleNames[CenterOfGravityX], "Center of Gravity X");
    EXPECT_STREQ(physiologicalAngleNames[HeadRotationRight], "Head Rotation Right");
    EXPECT_STREQ(physiologicalAngleNames[TorsoFlexion], "Torso Flexion");
    EXPECT_EQ(PhysiologicalAngleCount, 70);
    // Building strings makes the set compare text and not pointers, so a name used twice would
    // leave the set smaller than the count.
    std::set<std::string> distinct(physiologicalAngleNames, physiologicalAngleNames + PhysiologicalAngleCount);
    EXPECT_EQ(distinct.size(), size_t(PhysiologicalAngleCount));
}

TEST(PhysiologicalAngles, JointTurnsGiveTheirSignedValuesAndParts) {
    auto s = loadActor();
    for (const Turn& t : TURNS) {
        for (bool left : {true, false}) {
            for (float turn : {30 * DEG, -30 * DEG}) {
                std::vector<float> pose = zeroPose(*s);
                // Only one dof leaves zero in each round, so whatever the measures show comes from
                // that turn alone.
                setDof(*s, pose, std::string(left ? "Left" : "Right") + t.joint + t.axis, turn);
                // For RightUpLeg_rz turned by +30 degrees the sign is -1, so c is -30 degrees:
                // measure 12 must be -0.5236, its positive part 14 must be 0 and its negative part
                // 13 must be 0.5236.
                const float c = (left ? t.leftSign : t.rightSign) * turn;
                SCOPED_TRACE(std::string(t.joint) + t.axis + (left ? " left " : " right ") + std::to_string(turn));
                EXPECT_NEAR(measure(*s, pose, t.signedMeasure, left), c, 1e-5);
                EXPECT_NEAR(measure(*s, pose, t.positivePart, left), std::max(c, 0.0f), 1e-5);
                EXPECT_NEAR(measure(*s, pose, t.negativePart, left), std::max(-c, 0.0f), 1e-5);
            }
        }
    }
}

TEST(PhysiologicalAngles, ParameterMeasuresReadTheRecordValues) {
    auto s = loadActor();
    std::vector<float> pose = zeroPose(*s);
    // The forearm and wrist flexion values are the record's value negated: 0.3 gives -0.3 and -0.2
    // gives 0.2. The wrist deviation takes LeftHand_rx with its own sign.
    setDof(*s, pose, "LeftForeArmRoll", 0.3f);
    setDof(*s, pose, "LeftHand_ry", -0.2f);
    setDof(*s, pose, "LeftHand_rx", 0.25f);
    // Flexion, lateral bending and head rotation add the neck and head records: -(0.1 + 0.15) =
    // -0.25, -(-0.1 - 0.2) = 0.3 and 0.2 + 0.05 = 0.25. NeckRotation leaves the head out and stays
    // at 0.2.
    setDof(*s, pose, "Neck_rx", 0.1f);
    setDof(*s, pose, "Head_rx", 0.15f);
    setDof(*s, pose, "Neck_ry", 0.2f);
    setDof(*s, pose, "Head_ry", 0.05f);
    setDof(*s, pose, "Neck_rz", -0.1f);
    setDof(*s, pose, "Head_rz", -0.2f);
    const struct {
        int angle;
        float expected;
    } rows[] = {{ForearmPronationSupination, -0.3f}, {ForearmPronation, 0}, {ForearmSupination, 0.3f},
                {WristFlexionExtension, 0.2f},      {WristFlexion, 0.2f}, {WristExtension, 0},
                {WristRadialUlnarDeviation, 0.25f}, {WristRadialDeviation, 0.25f}, {WristUlnarDeviation, 0},
                {NeckFlexionExtension, -0.25f},     {NeckFlexion, 0},     {NeckExtension, 0.25f},
                {NeckRotation, 0.2f},               {NeckLateralBending, 0.3f}, {HeadRotation, 0.25f},
                {HeadRotationLeft, 0.25f},          {HeadRotationRight, -0.25f}};
    // HeadRotationLeft and HeadRotationRight are not cut off at zero like the other parts: with a
    // rotation of 0.25 the right one is -0.25.
    for (const auto& row : rows) EXPECT_NEAR(measure(*s, pose, row.angle, true), row.expected, 1e-6) << row.angle;
}

TEST(PhysiologicalAngles, UnknownMeasuresAreRefusedAndLeaveTheValues) {
    auto s = loadActor();
    PoseBuffer pose(zeroPose(*s), 0, 0);
    // 70 equals the number of measures, so it is the first number past the end.
    for (int angle : {70, 71, -1}) {
        std::vector<float> values{1.0f, 2.0f};
        EXPECT_FALSE(computePhysiologicalAngle(values, angle, *s, nullptr, 1, &pose, true, false));
        EXPECT_EQ(values, (std::vector<float>{1.0f, 2.0f}));
        // Starting from valid-looking indices shows that an unknown measure overwrites both
        // outputs with -1, where a missing record leaves them as they were.
        int child = 5, parent = 6;
        EXPECT_EQ(getPhysiologicalAngleDofs(angle, s, true, &child, &parent), -1);
        EXPECT_EQ(child, -1);
        EXPECT_EQ(parent, -1);
    }
}

TEST(PhysiologicalAngles, MissingRecordsFailOnlyTheirSide) {
    auto s = std::make_shared<Skeleton>(*loadActor());
    // Records are looked up by name, so renaming this one hides it from measures 40 to 42 on the
    // left, while the right side still finds its own.
    s->joints[static_cast<size_t>(s->getJointIndex("LeftForeArmRoll"))].name = "LeftForeArmTwist";
    PoseBuffer pose(zeroPose(*s), 0, 0);
    for (int angle : {40, 41, 42}) {
        std::vector<float> values{7.0f};
        EXPECT_FALSE(computePhysiologicalAngle(values, angle, *s, nullptr, 1, &pose, true, false));
        EXPECT_EQ(values, std::vector<float>{7.0f});
        // The same vector is passed on to the right side, which has to succeed with the left
        // record still missing.
        EXPECT_TRUE(computePhysiologicalAngle(values, angle, *s, nullptr, 1, &pose, false, false));
        int child = 3;
        EXPECT_EQ(getPhysiologicalAngleDofs(angle, s, true, &child, nullptr), -1);
        // The lookup gives up before it writes the child, so the caller's 3 survives. A caller
        // must test the returned index before using the child.
        EXPECT_EQ(child, 3);
        EXPECT_EQ(getPhysiologicalAngleDofs(angle, s, false, &child, nullptr), s->getJointIndex("RightForeArmRoll"));
    }
}

TEST(PhysiologicalAngles, AHandRecordWithoutPredecessorIsMissing) {
    // A skeleton whose first record is the hand: the deviation has no record before it.
    auto s = std::make_shared<Skeleton>();
    Joint j;
    j.setName("LeftHand_ry");
    j.type = 'r';
    j.axisType = 'y';
    j.axis = {0, 1, 0};
    // The single record is driven by dof 0 with weight 1, so its turn equals the pose value.
    j.influences.push_back(Influence{0, 1.0f});
    s->addJoint(j);
    s->resizeDofs(1);
    s->setDofName(0, "LeftHand_ry");
    s->finalize();
    PoseBuffer pose(std::vector<float>{0.4f}, 0, 0);
    std::vector<float> values{9.0f};
    // The deviation is read from the record just before LeftHand_ry. Here that record has index 0
    // and nothing comes before it, so the measure must be refused instead of reading index -1.
    for (int angle : {46, 47, 48}) {
        EXPECT_FALSE(computePhysiologicalAngle(values, angle, *s, nullptr, 1, &pose, true, false));
        EXPECT_EQ(getPhysiologicalAngleDofs(angle, s, true, nullptr, nullptr), -1);
    }
    EXPECT_EQ(values, std::vector<float>{9.0f});
    // Flexion reads the LeftHand_ry record itself and so works without a predecessor: 0.4 comes
    // back as -0.4.
    ASSERT_TRUE(computePhysiologicalAngle(values, WristFlexionExtension, *s, nullptr, 1, &pose, true, false));
    EXPECT_FLOAT_EQ(values.at(0), -0.4f);
}

TEST(PhysiologicalAngles, FrameCountsOfPosesAndTracks) {
    auto s = loadActor();
    std::vector<float> bent = zeroPose(*s);
    setDof(*s, bent, "LeftLeg_rx", 0.5f);
    PoseBuffer pose(bent, 0, 0);
    // The three poses cover frames 10 to 12.
    auto track = clinical::makeTrack({bent, bent, bent}, Rational{100, 1}, 10);
    std::vector<float> values{1.0f};

    // Neither track nor pose: true, and the values are emptied.
    EXPECT_TRUE(computePhysiologicalAngle(values, 0, *s, nullptr, 5, nullptr, true, false));
    EXPECT_TRUE(values.empty());
    // One pose without a track: exactly one value, whatever lastFrame says.
    for (int lastFrame : {-1, 0, 1, 7}) {
        // A negative lastFrame must not give an empty result either.
        ASSERT_TRUE(computePhysiologicalAngle(values, 0, *s, nullptr, lastFrame, &pose, true, false));
        ASSERT_EQ(values.size(), 1u) << lastFrame;
        EXPECT_NEAR(values[0], -0.5f, 1e-6);
    }
    // A pose with a track: lastFrame + 1 copies, the track unread.
    ASSERT_TRUE(computePhysiologicalAngle(values, 0, *s, track.get(), 4, &pose, true, false));
    // With lastFrame 4 the pose's value is repeated for frames 0 to 4. The track's offset of 10
    // puts no NaN in front, which shows that its frames were not used.
    EXPECT_EQ(values, std::vector<float>(5, values.at(0)));

    // Frames before the track's offset have no pose.
    ASSERT_TRUE(computePhysiologicalAngle(values, 0, *s, track.get(), 12, nullptr, true, false));
    // Values are indexed by absolute frame: lastFrame 12 gives 13 values, NaN for frames 0 to 9
    // and the knee's -0.5 for 10 to 12.
    ASSERT_EQ(values.size(), 13u);
    for (int f = 0; f < 10; ++f) EXPECT_TRUE(std::isnan(values[static_cast<size_t>(f)])) << f;
    for (int f = 10; f < 13; ++f) EXPECT_NEAR(values[static_cast<size_t>(f)], -0.5f, 1e-6) << f;
    // With the last argument true the result has as many values as the track has poses, so 3 and
    // not 15, although lastFrame lies past the end of the track.
    ASSERT_TRUE(computePhysiologicalAngle(values, 0, *s, track.get(), 14, nullptr, true, true));
    EXPECT_EQ(values.size(), 3u);

    // A pose whose values all lie within 0.00001 of zero is no pose.
    std::vector<float> tiny(bent.size(), 0.000009f);
    // Frame 1 stays just under the 0.00001 limit in every value. The rule applies to poses from a
    // track: a lone zero pose is still measured, as the neutral pose test relies on.
    auto sparse = clinical::makeTrack({bent, tiny, bent}, Rational{100, 1});
    // An empty buffer pointer inside the track is allowed and reads as a frame without a pose.
    sparse->data[2].reset();
    ASSERT_TRUE(computePhysiologicalAngle(values, 0, *s, sparse.get(), 2, nullptr, true, false));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NEAR(values[0], -0.5f, 1e-6);
    EXPECT_TRUE(std::isnan(values[1]));
    EXPECT_TRUE(std::isnan(values[2]));
}

TEST(PhysiologicalAngles, NeutralAndSymmetricPoses) {
    auto s = loadActor();
    const std::vector<float> zero = zeroPose(*s);
    for (bool left : {true, false}) {
        EXPECT_NEAR(measure(*s, zero, PelvisTilt, left), 0.0f, 1e-6);
        // The drop is held at zero from below, so a level pelvis gives exactly 0 and needs no
        // tolerance.
        EXPECT_EQ(measure(*s, zero, PelvisDrop, left), 0.0f);
        // The arms are straight in the rest pose.
        for (int a : {37, 38, 39}) EXPECT_NEAR(measure(*s, zero, a, left), 0.0f, 1e-6) << a;
        EXPECT_NEAR(measure(*s, zero, KneeFlexionExtension, left), 0.0f, 1e-6);
        EXPECT_NEAR(measure(*s, zero, TorsoRotation, left), 0.0f, 1e-3);
    }
    // Lifting the right hip drops the pelvis on the left.
    std::vector<float> tilted = zero;
    setDof(*s, tilted, "Root_rz", 5 * DEG);
    // The tilt of 5 degrees shows up on one side only and the other side reads exactly 0. Taking
    // the larger and the smaller value checks this without fixing which side carries it.
    const float left = measure(*s, tilted, PelvisDrop, true), right = measure(*s, tilted, PelvisDrop, false);
    EXPECT_NEAR(std::max(left, right), 5 * DEG, 1e-5);
    EXPECT_EQ(std::min(left, right), 0.0f);
    // Tipping the pelvis forwards changes the tilt by that angle.
    std::vector<float> tipped = zero;
    setDof(*s, tipped, "Root_rx", 10 * DEG);
    // Only the size of the change is checked; the sign is left open.
    EXPECT_NEAR(std::fabs(measure(*s, tipped, PelvisTilt, true)), 10 * DEG, 1e-5);
}

TEST(PhysiologicalAngles, ElbowSignFollowsTheBendDirection) {
    auto s = loadActor();
    for (float bend : {40 * DEG, -40 * DEG}) {
        std::vector<float> pose = zeroPose(*s);
        setDof(*s, pose, "LeftForeArm_rz", bend);
        // The test does not say which way of bending is flexion. It reads the sign of the combined
        // measure and then asks the two parts to agree: +40 degrees means flexion 40 and extension
        // 0, -40 means flexion 0 and extension 40.
        const float signedValue = measure(*s, pose, ElbowFlexionExtension, true);
        EXPECT_NEAR(std::fabs(signedValue), 40 * DEG, 1e-5);
        const float flexion = measure(*s, pose, ElbowFlexion, true), extension = measure(*s, pose, ElbowExtension, true);
        if (signedValue > 0) {
            EXPECT_NEAR(flexion, signedValue, 1e-6);
            EXPECT_EQ(extension, 0.0f);
        } else {
            EXPECT_EQ(flexion, 0.0f);
            EXPECT_NEAR(extension, -signedValue, 1e-6);
        }
    }
}

// On our characters the forearm record turns about the upper arm's bone, so
// the bend normal of the elbow is undefined; the sign then comes from the
// forward direction. A forearm bent forward is flexion on both sides, on both
// default characters and the test actor, whatever rounding noise the pose
// carries.
TEST(PhysiologicalAngles, AForearmBentForwardIsFlexion) {
    std::vector<std::pair<std::string, std::shared_ptr<Skeleton>>> skeletons = {{"test actor", loadActor()}};
    for (const char* name : {"defaultLive", "defaultLiveHandsFace"}) {
        // The default characters load in two steps like the test actor: the .skel file first, then
        // the .dofs file into the same skeleton.
        auto s = std::make_shared<Skeleton>();
        VellimIFileStream in(orvanti_test::sourceDir() + "/resources/Ravarid/data/" + name + ".skel");
        loadSkeleton(*s, in, 1.0f);
        std::vector<float> scaling;
        s->loadParametersFile(orvanti_test::sourceDir() + "/resources/Ravarid/data/" + name + ".dofs", scaling);
        skeletons.emplace_back(name, s);
    }
    for (const auto& entry : skeletons) {
        const Skeleton& s = *entry.second;
        for (bool left : {true, false}) {
            SCOPED_TRACE(entry.first + (left ? " left" : " right"));
            const std::string side = left ? "Left" : "Right";
            // The hand's position shows where the forearm points, so its record has to exist on
            // each character.
            const int hand = s.getJointIndex(side + "Hand_ry");
            ASSERT_GE(hand, 0);
            // The forearm dof and direction that bring the hand forward (-Z).
            std::vector<float> bent;
            // Starting at 0 rejects turns that leave the hand level or move it backwards.
            float forward = 0;
            // The axis that lifts the forearm can differ between skeletons, so all six turns
            // (three axes, both directions) are tried and the one that brings the hand furthest
            // forward is kept. setDof throws if one of the three dofs is absent.
            for (const char* axis : {"_rx", "_ry", "_rz"})
                for (float bend : {50 * DEG, -50 * DEG}) {
                    std::vector<float> pose = zeroPose(s);
                    setDof(s, pose, side + "ForeArm" + axis, bend);
                    const SkeletonState st(&s, pose);
                    // Forward is -Z, so the sign is flipped to make a larger number mean further
                    // forward.
                    const float z = -st.jointPositions().jointPositions[size_t(hand)][2];
                    if (z > forward) {
                        forward = z;
                        bent = pose;
                    }
                }
            // Stops the test before `bent`, which is still empty if no turn helped, is used as a
            // pose. It also asks for more than 100 mm, so that the bend is a clear one.
            ASSERT_GT(forward, 100.0f) << "no forearm turn brings the hand forward";
            std::mt19937 rng(5);
            std::uniform_real_distribution<float> noise(-1e-6f, 1e-6f);
            // Trial 0 measures the exact pose. The other 19 shift every dof by up to 1e-6, enough
            // to flip the sign at random if it were taken from a bend normal made of rounding
            // noise.
            for (int trial = 0; trial < 20; ++trial) {
                std::vector<float> pose = bent;
                if (trial > 0)
                    for (float& v : pose) v += noise(rng);
                const float flexion = measure(s, pose, ElbowFlexion, left);
                EXPECT_NEAR(flexion, 50 * DEG, 1e-4) << trial;
                // These two checks are exact: a forward bend must put the whole angle into
                // flexion, leave extension at 0 and keep the combined measure positive.
                EXPECT_EQ(measure(s, pose, ElbowExtension, left), 0.0f) << trial;
                EXPECT_EQ(measure(s, pose, ElbowFlexionExtension, left), flexion) << trial;
            }
        }
    }
}

TEST(PhysiologicalAngles, CentreOfGravityNeedsProxies) {
    auto s = loadActor();
    const std::vector<float> zero = zeroPose(*s);
    // The test actor is left/right symmetric: its centre lies on x = 0.
    EXPECT_NEAR(measure(*s, zero, CenterOfGravityX, true), 0.0f, 1e-3);
    // A standing body has its centre well above the floor; lengths are in mm.
    EXPECT_GT(measure(*s, zero, CenterOfGravityY, true), 800.0f);
    auto bare = std::make_shared<Skeleton>(*s);
    // The proxies are emptied on a copy, so `s` keeps its own.
    bare->setProxies({}, true);
    // Measure 60 depends on the centre of gravity as well, so it turns into NaN together with the
    // three coordinates.
    for (int a : {54, 55, 56, 60}) EXPECT_TRUE(std::isnan(measure(*bare, zero, a, true))) << a;
}

TEST(PhysiologicalAngles, ContinuityFollowsTheMotionPastAQuarterTurn) {
    auto s = loadActor();
    // Hip flexion sweeping to 170 degrees with a little abduction: the nearer
    // of the two decompositions of each frame follows the previous frame.
    std::vector<std::vector<float>> poses;
    // Steps of 5 degrees from 0 to 170 pass 90 degrees at frame 18.
    for (int f = 0; f <= 34; ++f) {
        std::vector<float> pose = zeroPose(*s);
        setDof(*s, pose, "LeftUpLeg_rx", f * 5 * DEG);
        // The constant abduction also keeps frame 0 from being all zeros, which a track would
        // treat as no pose and answer with NaN.
        setDof(*s, pose, "LeftUpLeg_rz", 10 * DEG);
        poses.push_back(pose);
    }
    auto track = clinical::makeTrack(poses, Rational{100, 1});
    std::vector<float> values;
    ASSERT_TRUE(computePhysiologicalAngle(values, HipFlexionExtension, *s, track.get(), 34, nullptr, true, false));
    ASSERT_EQ(values.size(), 35u);
    // Every frame must read its own angle, 100 degrees at frame 20 for example. A jump to the
    // other decomposition at any frame would miss the tolerance by far.
    for (int f = 0; f <= 34; ++f) EXPECT_NEAR(values[static_cast<size_t>(f)], f * 5 * DEG, 1e-4) << f;
    // A single call starts from (0, 0, 0) whatever came before.
    const float alone = measure(*s, poses[20], HipFlexionExtension, true);
    EXPECT_NEAR(alone, measure(*s, poses[20], HipFlexionExtension, true), 0.0f);
}

TEST(PhysiologicalAngles, APoseThatDoesNotFitFailsTheValidCheck) {
    auto s = loadActor();
    // Three values are fewer than the actor has dofs. For a lone pose there is no earlier frame to
    // fall back on, so the call throws.
    PoseBuffer wrong(std::vector<float>(3, 0.1f), 0, 0);
    std::vector<float> values;
    EXPECT_THROW(computePhysiologicalAngle(values, 0, *s, nullptr, 1, &wrong, true, false), VellimException);

    // After a pose that fits, one that does not is refused and the previous
    // pose gives the frame's value.
    std::vector<float> bent = zeroPose(*s), other = zeroPose(*s);
    setDof(*s, bent, "LeftLeg_rx", 0.5f);
    setDof(*s, other, "LeftLeg_rx", 0.2f);
    // The middle pose is filled with 0.1 to stay clear of the near-zero rule, so that its length
    // is the only thing wrong with it.
    auto track = clinical::makeTrack({bent, std::vector<float>(3, 0.1f), other}, Rational{100, 1});
    ASSERT_TRUE(computePhysiologicalAngle(values, 0, *s, track.get(), 2, nullptr, true, false));
    ASSERT_EQ(values.size(), 3u);
    EXPECT_NEAR(values[0], -0.5f, 1e-6);
    // The misfit repeats the value of frame 0 exactly, unlike a missing pose, which gives NaN.
    EXPECT_EQ(values[1], values[0]);
    // Frame 2 is read from its own pose again, so one misfit does not spoil what follows.
    EXPECT_NEAR(values[2], -0.2f, 1e-6);
}

TEST(PhysiologicalAngles, CurveDispatchers) {
    auto s = loadActor();
    PoseBuffer pose(zeroPose(*s), 0, 0);
    std::vector<float> values{4.0f};
    // Kinds 0 to 2 answer true but compute nothing: the 4.0 in the vector and the preset child and
    // parent must come through unchanged. A true result alone therefore does not mean that new
    // values were written.
    for (int kind : {0, 1, 2}) {
        EXPECT_TRUE(computeCurveValues(kind, values, 0, *s, nullptr, 1, &pose, true, false));
        EXPECT_EQ(values, std::vector<float>{4.0f});
        int child = 8, parent = 9;
        EXPECT_EQ(getCurveSourceDofs(kind, 0, s, true, &child, &parent), -1);
        EXPECT_EQ(child, 8);
        EXPECT_EQ(parent, 9);
    }
    // Kind 4 is unknown and refused, while kind 3 passes the number on to the joint angle measures
    // and replaces the old 4.0 with one value.
    EXPECT_FALSE(computeCurveValues(4, values, 0, *s, nullptr, 1, &pose, true, false));
    EXPECT_TRUE(computeCurveValues(3, values, 0, *s, nullptr, 1, &pose, true, false));
    EXPECT_EQ(values.size(), 1u);
    // Null output pointers are accepted when only the anchor record is wanted.
    EXPECT_EQ(getCurveSourceDofs(3, 0, s, true, nullptr, nullptr), s->getJointIndex("LeftLeg_rz"));
}

TEST(PhysiologicalAngles, AnchorsAndNeighbourGroups) {
    auto s = loadActor();
    auto idx = [&](const char* n) { return s->getJointIndex(n); };
    // The anchor is the record the call returns; child and parent are records of the neighbouring
    // joint groups, further from the root and nearer to it.
    const struct {
        int angle;
        bool left;
        const char *anchor, *child, *parent;
    } rows[] = {
        {KneeFlexion, true, "LeftLeg_rz", "LeftFoot_rx", "LeftUpLeg_rx"},
        {KneeRotation, false, "RightLeg_ry", "RightFoot_rx", "RightUpLeg_rx"},
        {HipAbduction, true, "LeftUpLeg_rz", "LeftLeg_rx", "Root_tx"},
        {AnkleRotation, true, "LeftFootScale", "LeftToeBase_rx", "LeftLeg_rx"},
        {ShoulderFlexion, false, "RightArm_ry", "RightForeArm_rx", "RightShoulder_rx"},
        {ElbowFlexion, true, "LeftForeArm_rz", "LeftForeArmRoll", "LeftArm_rx"},
        {ForearmPronation, true, "LeftForeArmRoll", "LeftHand_rx", "LeftForeArm_rx"},
        {WristRadialDeviation, true, "LeftHand_rx", "LeftHandEE", "LeftForeArmRoll"},
        {NeckRotation, true, "Head_rx", "HeadEE", "Neck_rx"},
        {ToeIn, false, "RightToeBase_rx", "RightFootEE", "RightFoot_rx"},
        {TorsoInclination, true, "Spine3_rx", "Spine4_rx", "Spine2_rx"},
        {TorsoFlexion, true, "Root_tx", "Spine_rx", nullptr},
        {TorsoFlexion, false, "Root_tx", "Spine_rx", nullptr},
    };
    for (const auto& row : rows) {
        // -7 is neither an index nor the -1 for "none", so an output that was never written shows
        // up.
        int child = -7, parent = -7;
        EXPECT_EQ(getPhysiologicalAngleDofs(row.angle, s, row.left, &child, &parent), idx(row.anchor)) << row.angle;
        EXPECT_EQ(child, idx(row.child)) << row.angle;
        // A null parent in the table marks a measure on the root, where the call must answer -1.
        EXPECT_EQ(parent, row.parent ? idx(row.parent) : -1) << row.angle;
    }
    // The centre of gravity belongs to no single joint, so it has no anchor and both outputs are
    // reset to -1.
    for (int a : {54, 55, 56}) {
        int child = 1, parent = 1;
        EXPECT_EQ(getPhysiologicalAngleDofs(a, s, true, &child, &parent), -1);
        EXPECT_EQ(child, -1);
        EXPECT_EQ(parent, -1);
    }
    // A group nothing hangs off has no child; the root group has no parent.
    EXPECT_EQ(getAdjacentJointGroups(s, idx("LeftHandEE")).first, -1);
    EXPECT_EQ(getAdjacentJointGroups(s, idx("Root_ry")).second, -1);
    // An index past the last record and a null skeleton both give a pair of -1 and do not fail.
    EXPECT_EQ(getAdjacentJointGroups(s, 10000), std::make_pair(-1, -1));
    EXPECT_EQ(getAdjacentJointGroups(nullptr, 0), std::make_pair(-1, -1));
    EXPECT_EQ(getPhysiologicalAngleDofs(0, nullptr, true, nullptr, nullptr), -1);
}

TEST(PhysiologicalAngles, AngularSpeedOfATurningRecord) {
    auto s = loadActor();
    // The record measured is not the one that moves: LeftLeg_rx turns while LeftLeg_rz stays at 0.
    // The speed therefore includes turns passed down from records above it.
    const int record = s->getJointIndex("LeftLeg_rz");
    const float w = 0.01f; // radians per frame
    std::vector<std::vector<float>> poses;
    for (int f = 0; f < 20; ++f) {
        std::vector<float> pose = zeroPose(*s);
        setDof(*s, pose, "LeftLeg_rx", 0.2f + w * f);
        poses.push_back(pose);
    }
    auto track = clinical::makeTrack(poses, Rational{100, 1});
    std::vector<float> values{42.0f};
    ASSERT_TRUE(computePhysiologicalAngles(values, record, *s, track.get(), 20));
    // The 42 already in the vector plus one value for each of the 20 samples.
    ASSERT_EQ(values.size(), 21u);
    EXPECT_EQ(values[0], 42.0f); // appended, not cleared
    // The first and last samples lack a neighbour on one side and are set to 0.
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(values[20], 0.0f);
    // Each inner value comes from the samples on both sides: 0.02 radians across two frames at 100
    // frames per second is 1 radian per second. Index k is shifted by one because of the 42 in
    // front.
    for (size_t k = 2; k < 20; ++k) EXPECT_NEAR(values[k], 100 * w, 1e-3) << k;

    // A missing frame zeroes its neighbours; its own value spans them.
    track->data[5].reset();
    values.clear();
    ASSERT_TRUE(computePhysiologicalAngles(values, record, *s, track.get(), 20));
    EXPECT_EQ(values[4], 0.0f);
    EXPECT_EQ(values[6], 0.0f);
    EXPECT_NEAR(values[5], 100 * w, 1e-3);

    // Zero, one or two samples give two zeros; no track gives nothing.
    for (int n : {0, 1, 2}) {
        values.clear();
        ASSERT_TRUE(computePhysiologicalAngles(values, record, *s, track.get(), n));
        // Two zeros are the shortest answer, even when no sample is asked for.
        EXPECT_EQ(values, (std::vector<float>{0.0f, 0.0f})) << n;
    }
    EXPECT_FALSE(computePhysiologicalAngles(values, record, *s, nullptr, 20));
    // Without a track the call refuses and leaves the two zeros of the last round in place.
    EXPECT_EQ(values.size(), 2u);
}

TEST(PhysiologicalAngles, AngularSpeedTakesEverySubPoseAsASample) {
    auto s = loadActor();
    const int record = s->getJointIndex("LeftLeg_rz");
    std::vector<std::vector<float>> frames;
    auto combined = std::make_shared<DataBuffer>(BUFFER_TYPE_POSE, "poses", Rational{50, 1}, 0);
    for (int f = 0; f < 3; ++f) {
        // The buffer starts with an empty pose; its data comes from the two sub-poses added below.
        auto buffer = std::make_shared<PoseBuffer>(std::vector<float>{}, f, 0);
        for (int k = 0; k < 2; ++k) {
            std::vector<float> pose = zeroPose(*s);
            // The angle runs on without a break through the frames: 0, 0.02, 0.04 and so on up to
            // 0.10 over six samples.
            setDof(*s, pose, "LeftLeg_rx", 0.02f * (2 * f + k));
            buffer->addSubpose(k, pose);
        }
        combined->data.push_back(buffer);
    }
    std::vector<float> values;
    ASSERT_TRUE(computePhysiologicalAngles(values, record, *s, combined.get(), 3));
    // The count passed in is in frames, the result is in samples: 3 frames of 2 sub-poses give 6
    // values.
    ASSERT_EQ(values.size(), 6u);
    // 0.02 rad per sample, two samples apart, at 50 frames per second.
    for (size_t k = 1; k < 5; ++k) EXPECT_NEAR(values[k], 50 * 0.02f, 1e-3) << k;
}

namespace {

// Runs the reference script on the actor and poses; answers its lines.
bool runReference(const Skeleton& s, const std::vector<std::vector<float>>& poses, bool sequence,
                  std::vector<std::string>& lines) {
    const std::string script = std::string(ORVANTI_TEST_TOOLS) + "/clinical_angles_reference.py";
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("orvanti_clinical_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "input.txt", out = dir / "output.txt";
    {
        // The inner block closes the stream, and so flushes the file, before the script opens it.
        std::ofstream f(in);
        // Nine significant digits are enough to write any float and read back the same value. With
        // fewer, rounding in the file would eat into the tight tolerances.
        f.precision(9);
        f << "joints " << s.getNumJoints() << "\n";
        for (const Joint& j : s.joints) {
            // Fields are separated by spaces and their order is the format the script reads, so a
            // change here needs the same change there. The influence count comes last because it
            // says how many dof and weight pairs follow.
            f << j.name << " " << j.parent << " " << char(j.type) << " " << j.axis[0] << " " << j.axis[1] << " "
              << j.axis[2] << " " << j.offset[0] << " " << j.offset[1] << " " << j.offset[2] << " " << j.mapConstant
              << " " << j.complexJointIndex << " " << j.complexJointCount << " " << j.influences.size();
            for (const Influence& inf : j.influences) f << " " << inf.dof << " " << inf.weight;
            f << "\n";
        }
        f << "proxies " << s.proxies.size() << "\n";
        for (const Proxy& p : s.proxies)
            f << p.jointIndex << " " << p.position[0] << " " << p.position[1] << " " << p.position[2] << " " << p.size
              << "\n";
        f << "mode " << (sequence ? "sequence" : "single") << "\n";
        // The header gives the number of poses and of dofs, so that the reader knows the size of
        // the table that follows.
        f << "poses " << poses.size() << " " << s.getNumDofs() << "\n";
        for (const auto& pose : poses) {
            for (float v : pose) f << v << " ";
            f << "\n";
        }
    }
    // The paths are quoted so that a space in the temporary directory does not split them.
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + in.string() + "' '" + out.string() + "'";
    const bool ok = std::system(cmd.c_str()) == 0;
    // The output must be read before the directory is removed. If the script wrote nothing,
    // opening fails quietly and `lines` stays empty, with `ok` telling the caller.
    std::ifstream result(out);
    std::string line;
    while (std::getline(result, line)) lines.push_back(line);
    std::filesystem::remove_all(dir);
    return ok;
}

// Picks the measures given in mm, which need another tolerance and no conversion to degrees when
// printed.
bool isLength(int angle) { return (angle >= 54 && angle <= 56) || angle == 60; }

// Compares our values [pose][side][measure] with the reference lines: every
// angle within 1e-4 degrees, every length within 1e-3 mm. The reference leaves
// out only values that are not well defined (next to a gimbal lock, the
// +-180 degree wrap, a tie of the two decompositions or a sign flip).
void compare(const std::vector<std::string>& lines, const std::vector<std::vector<std::vector<float>>>& ours) {
    // Our angles are in radians, so the tolerance of 1e-4 degrees becomes about 1.75e-6.
    constexpr double ANGLE_TOLERANCE = 1e-4 * DEG, LENGTH_TOLERANCE = 1e-3;
    size_t line = 0;
    std::vector<int> compared(70, 0), skipped(70, 0);
    std::vector<double> worst(70, 0.0);
    for (size_t p = 0; p < ours.size(); ++p)
        for (int side = 0; side < 2; ++side) {
            const std::vector<float>& mine = ours[p][static_cast<size_t>(side)];
            for (int a = 0; a < 70; ++a) {
                // One line is used up per measure, 140 for each pose, and skipped values have a
                // line too, or the two sides would drift apart. A fatal check like this one leaves
                // only compare(), which has to return void for it.
                ASSERT_LT(line, lines.size());
                std::istringstream in(lines[line++]);
                std::string value;
                // The second field says how to compare: 0 skips the value, 2 compares the elbow by
                // magnitude alone, and other values compare it as it stands.
                int ok = 0;
                in >> value >> ok;
                ASSERT_FALSE(in.fail()) << lines[line - 1];
                ASSERT_NE(value, "none") << a;
                if (!ok) {
                    ++skipped[static_cast<size_t>(a)];
                    continue;
                }
                const double expected = std::stod(value);
                // In the magnitude case measure 37 is compared by absolute value. For 38 and 39
                // the sum of both parts is used: one of them is 0, so the sum is the bend
                // whichever part holds it.
                double got = mine[static_cast<size_t>(a)];
                // An undefined bend direction leaves only the elbow's magnitude.
                if (ok == 2) got = a == ElbowFlexionExtension ? std::fabs(got) : double(mine[38]) + mine[39];
                // Both sides count, so a measure can reach twice the number of poses. The check
                // after the loop asks for more than half of that, so that a reference skipping
                // nearly everything cannot pass.
                ++compared[static_cast<size_t>(a)];
                const double error = std::fabs(got - expected);
                // Kept in the measure's own unit; angles are turned into degrees only when
                // printed.
                worst[static_cast<size_t>(a)] = std::max(worst[static_cast<size_t>(a)], error);
                EXPECT_NEAR(got, expected, isLength(a) ? LENGTH_TOLERANCE : ANGLE_TOLERANCE)
                    << "measure " << a << " side " << side << " pose " << p;
            }
        }
    // Every measure is checked on most poses.
    for (int a = 0; a < 70; ++a) EXPECT_GT(compared[static_cast<size_t>(a)], int(ours.size())) << "measure " << a;
    std::printf("largest difference from the reference per measure (degrees; mm for 54-56, 60), and the values\n"
                "left out where the measure is not well defined:\n");
    // Two measures share a row: even numbers end in spaces, odd ones in a newline.
    for (int a = 0; a < 70; ++a)
        std::printf("%2d %-32s %9.3g %4d%s", a, physiologicalAngleNames[a], isLength(a) ? worst[a] : worst[a] / DEG,
                    skipped[a], a % 2 ? "\n" : "   ");
}

} // namespace

TEST(PhysiologicalAngles, AllMeasuresMatchAnIndependentReference) {
    // Importing both modules checks the interpreter and the libraries in one go, with the output
    // thrown away.
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    auto s = loadActor();
    // The fixed seed gives the same poses on each run, so a failing pose number can be looked up
    // again.
    std::mt19937 rng(38);
    std::vector<std::vector<float>> poses;
    // 0.9 radians is about 52 degrees, so no single rotation dof reaches a quarter turn.
    for (int i = 0; i < 500; ++i) poses.push_back(clinical::randomPose(*s, rng, 0.9f));
    std::vector<std::vector<std::vector<float>>> ours(poses.size(), std::vector<std::vector<float>>(2));
    for (size_t p = 0; p < poses.size(); ++p) {
        PoseBuffer pose(poses[p], 0, 0);
        // Side 0 is the left one, and sides and measures run in the order in which compare() reads
        // the lines.
        for (int side = 0; side < 2; ++side)
            for (int a = 0; a < 70; ++a) {
                std::vector<float> values;
                ASSERT_TRUE(computePhysiologicalAngle(values, a, *s, nullptr, 1, &pose, side == 0, false)) << a;
                ours[p][static_cast<size_t>(side)].push_back(values.at(0));
            }
    }
    std::vector<std::string> lines;
    // `false` selects the single mode, in which each pose stands alone, matching the calls above
    // that pass no track.
    ASSERT_TRUE(runReference(*s, poses, false, lines));
    compare(lines, ours);
}

TEST(PhysiologicalAngles, AMotionMatchesTheReferenceFrameByFrame) {
    if (std::system("/usr/bin/python3 -c 'import numpy, scipy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy and scipy is not available";
    auto s = loadActor();
    // Every dof swings on its own sine: wide enough to pass a quarter turn on
    // some joints, so the continuity of the decompositions matters.
    std::mt19937 rng(7);
    // An amplitude of up to 1.8 radians is about 103 degrees, past a quarter turn.
    std::uniform_real_distribution<float> amplitude(0.2f, 1.8f), phase(0.0f, 6.2f), speed(0.5f, 2.0f);
    const int frames = 300;
    std::vector<std::vector<float>> poses(frames, zeroPose(*s));
    for (const Joint& j : s->joints) {
        // Scale records are left at 0, as in randomPose.
        if (j.influences.empty() || (j.type != 'r' && j.type != 't')) continue;
        const size_t d = static_cast<size_t>(j.influences[0].dof);
        // Translations swing by 20 to 180 mm. The three draws are made in the order written, which
        // together with the seed fixes the motion.
        const float a = j.type == 't' ? 100.0f * amplitude(rng) : amplitude(rng), ph = phase(rng), w = speed(rng);
        // 300 frames span 6 units of time, so at the top speed of 2 a dof swings through almost
        // two full periods.
        for (int f = 0; f < frames; ++f) poses[static_cast<size_t>(f)][d] = a * std::sin(w * f / 50.0f + ph);
    }
    auto track = clinical::makeTrack(poses, Rational{100, 1});
    std::vector<std::vector<std::vector<float>>> ours(frames, std::vector<std::vector<float>>(2));
    for (int side = 0; side < 2; ++side)
        for (int a = 0; a < 70; ++a) {
            std::vector<float> values;
            // The whole motion goes through one call, because each frame's decomposition is chosen
            // by the frame before it. Single calls would start afresh every time.
            ASSERT_TRUE(computePhysiologicalAngle(values, a, *s, track.get(), frames - 1, nullptr, side == 0, false));
            ASSERT_EQ(values.size(), size_t(frames));
            // Values arrive by measure and then by frame, and are sorted here into pose, side and
            // measure. Because `a` is the outer loop, each list still fills in measure order.
            for (int f = 0; f < frames; ++f)
                ours[static_cast<size_t>(f)][static_cast<size_t>(side)].push_back(values[static_cast<size_t>(f)]);
        }
    std::vector<std::string> lines;
    // `true` selects the sequence mode, so the reference also treats the poses as one motion.
    ASSERT_TRUE(runReference(*s, poses, true, lines));
    compare(lines, ours);
}

TEST(PhysiologicalAngles, EveryMeasureAnswersOnTheDefaultCharacter) {
    const std::string base = orvanti_test::sourceDir() + "/resources/Ravarid/data/defaultLive";
    auto s = std::make_shared<Skeleton>();
    VellimIFileStream in(base + ".skel");
    loadSkeleton(*s, in, 1.0f);
    std::vector<float> scaling;
    s->loadParametersFile(base + ".dofs", scaling);
    std::mt19937 rng(3);
    // The 0.5 radian limit keeps the turns moderate; this test asks only whether each measure can
    // be computed, not for its value.
    PoseBuffer pose(clinical::randomPose(*s, rng, 0.5f), 0, 0);
    for (bool left : {true, false})
        for (int a = 0; a < PhysiologicalAngleCount; ++a) {
            std::vector<float> values;
            ASSERT_TRUE(computePhysiologicalAngle(values, a, *s, nullptr, 1, &pose, left, false))
                << physiologicalAngleNames[a] << (left ? " left" : " right");
            ASSERT_EQ(values.size(), 1u);
            // The three centre of gravity coordinates have no anchor record and answer -1 by
            // design, so they are left out of this check.
            if (a < CenterOfGravityX || a > CenterOfGravityZ) {
                EXPECT_GE(getPhysiologicalAngleDofs(a, s, left, nullptr, nullptr), 0) << physiologicalAngleNames[a];
            }
        }
}
