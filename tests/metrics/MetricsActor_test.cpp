// The actor record, the analysis driver, named channels, support phases and
// the known answers of the whole analysis on posed skeletons.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

#include "core/buffer/PoseBuffer.h"
#include "core/jointangles/ClinicalActor.h"
#include "core/skeleton/Skeleton.h"
#include "metrics/ActorFill.h"
#include "metrics/cproc.h"

using metricstest::fillActor;

namespace {

// Poses and joint slots hold radians, so tests state angles in degrees and multiply: 40 * DEG is
// about 0.698.
constexpr double DEG = M_PI / 180.0;

// A zeroed record released at the end of the scope.
struct Actor {
    cprocActor a;
    // Zeroing gives the pointers a defined null value before any fill. The destructor needs that,
    // because some tests leave frames or the phase arrays unallocated.
    Actor() { std::memset(&a, 0, sizeof a); }
    ~Actor() { cprocFreeActor(&a); }
    // A copy would hold the same frame and phase pointers, and both destructors would then release
    // them.
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;
    // Points straight into frame f, so tests write through it as well as read. Neither index is
    // checked here; f must be below frameCount.
    double* seg(int f, int k) { return cprocSegmentBlock(&a.frames[f], k); }
    double* joint(int f, int j) { return cprocJointBlock(&a.frames[f], j); }
};

// A record of n frames at 100 fps whose every double holds a distinct value.
void numbered(Actor& actor, int n) {
    // An ASSERT in a helper returns from the helper alone; the calling test carries on after a
    // failure here.
    ASSERT_TRUE(cprocInitActor(&actor.a, "numbered", n, 100.0));
    // Slot 13 of frame 2 becomes 0.013 + 2 + 0.5 = 2.513, so a channel that reads the neighbouring
    // slot or frame gives a different number.
    for (int f = 0; f < n; ++f)
        for (int d = 0; d < CPROC_FRAME_DOUBLES; ++d) actor.a.frames[f].d[d] = 0.001 * d + f + 0.5;
    // Runs after the pattern, which has also filled the time slot. The relativeTime checks need
    // real times, such as 0.02 for frame 2.
    for (int f = 0; f < n; ++f) actor.a.frames[f].d[CPROC_TIME] = f / 100.0;
}

// Owns a two-row dataset: row 0 holds the first named channel and row 1 the second. It is
// brace-initialised from the call's result and must not be copied, since each copy would free the
// same rows.
struct Free2D {
    cprocDataset ds;
    ~Free2D() { cprocFree2D(ds, 2); }
};

} // namespace

TEST(MetricsActor, FillerDescriptorsAndWindow) {
    Actor actor;
    ASSERT_TRUE(cprocInitActor(&actor.a, "a name that is longer than twenty-seven characters", 25, 100.0));
    // The name is cut to 27 characters instead of being refused or running on past its field.
    EXPECT_EQ(std::strlen(actor.a.name), 27u);
    EXPECT_EQ(actor.a.bodyMass, 80);
    // The weight is the mass times gravity: 80 * 9.80665002864 = 784.5320022912.
    EXPECT_DOUBLE_EQ(actor.a.bodyWeight, 784.5320022912);
    EXPECT_EQ(actor.a.segmentCount, 21);
    // Ten frames are left out at each end, so 25 frames give a window that starts at 10 and is 25
    // - 2 * 10 = 5 long.
    EXPECT_EQ(actor.a.windowStart, 10);
    EXPECT_EQ(actor.a.windowLength, 5);
    EXPECT_EQ(actor.a.dataMode, 3);
    EXPECT_DOUBLE_EQ(actor.a.sampleInterval, 0.01);
    // Links are segment indices and -1 means none. Segment 1 branches to 2 and 9, segment 5 ends
    // its chain, and segment 20 hangs from nothing.
    EXPECT_EQ(actor.a.segments[1].child, 2);
    EXPECT_EQ(actor.a.segments[1].secondChild, 9);
    EXPECT_EQ(actor.a.segments[2].secondChild, 3);
    EXPECT_EQ(actor.a.segments[5].child, -1);
    EXPECT_EQ(actor.a.segments[12].parent, 11);
    EXPECT_EQ(actor.a.segments[20].parent, -1);
}

TEST(MetricsActor, SegmentDatasetReadsOriginAndVelocity) {
    Actor actor;
    numbered(actor, 30);
    // Length 8, first frame 10 and a tail of 3: columns 0 to 4 read frames 10 to 14, and the last
    // three columns stay zero.
    Free2D d{cprocGetSegmentDataset(8, 10, 3, "matrix44DB", "frameID", 4, &actor.a)};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(d.ds[0][i], actor.seg(10 + i, 4)[13]);
        // frameID counts from one, so frame 10 reads as 11, although numbered has put its own
        // pattern in the stored index slot.
        EXPECT_EQ(d.ds[1][i], 11.0 + i);
    }
    for (int i = 5; i < 8; ++i) EXPECT_EQ(d.ds[0][i] + d.ds[1][i], 0.0);
    Free2D v{cprocGetSegmentDataset(4, 0, 0, "velocityz", "relativeTime", 8, &actor.a)};
    EXPECT_DOUBLE_EQ(v.ds[0][2], actor.seg(2, 8)[21]);
    EXPECT_DOUBLE_EQ(v.ds[1][2], 0.02);
    // An unrecognised second name leaves row 1 at zero here and the call still returns. A bad
    // first name ends the process, as the next test shows, and so does a bad second name given to
    // cprocGetDataset.
    Free2D other{cprocGetSegmentDataset(4, 0, 0, "velocityx", "seconds", 8, &actor.a)};
    EXPECT_EQ(other.ds[1][2], 0.0);
}

// EXPECT_EXIT runs the call in a child process and matches the text against its stderr, so the
// lookup's exit with code 1 does not take the test program down.
TEST(MetricsActorDeathTest, UnknownNamesEndTheProcess) {
    Actor actor;
    numbered(actor, 30);
    EXPECT_EXIT(cprocGetSegmentDataset(4, 0, 0, "matrix44DD", "frameID", 1, &actor.a), testing::ExitedWithCode(1),
                "No dataset found for one of these:matrix44DD, frameID");
    // A known channel name with one letter added must be refused, which rules out a match by
    // prefix.
    EXPECT_EXIT(cprocGetDataset(4, 0, 0, "LeftKneeFlexionX", "relativeTime", &actor.a), testing::ExitedWithCode(1),
                "No dataset found for one of these:LeftKneeFlexionX, relativeTime");
    EXPECT_EXIT(cprocGetDataset(4, 0, 0, "LeftKneeFlexion", "time", &actor.a), testing::ExitedWithCode(1),
                "No dataset found for one of these:LeftKneeFlexion, time");
}

TEST(MetricsActor, PhaseChangesAndTransitions) {
    const struct {
        // One support label per frame: 0 for no foot down, 1 for the left, 2 for the right and 3
        // for both.
        std::vector<int> labels;
        int changes;
        // Old label, new label and the first frame that has the new one. In 3 1 1 3 2 2 0 the
        // label differs from its predecessor at frames 1, 3, 4 and 6, which gives four entries
        // beginning with {3, 1, 1}.
        std::vector<std::array<int, 3>> transitions;
    } cases[] = {
        {{3, 3, 3, 3}, 0, {}},
        {{3, 1, 1, 3, 2, 2, 0}, 4, {{3, 1, 1}, {1, 3, 3}, {3, 2, 4}, {2, 0, 6}}},
        {{0, 2, 0, 2}, 3, {{0, 2, 1}, {2, 0, 2}, {0, 2, 3}}},
    };
    for (const auto& c : cases) {
        Actor actor;
        actor.a.frameCount = int(c.labels.size());
        // Comes from calloc because the record takes ownership and releases the array in the
        // destructor. No frames are allocated, as the two passes under test need just the labels
        // and their count.
        actor.a.supportPhase = static_cast<int32_t*>(calloc(c.labels.size(), sizeof(int32_t)));
        for (size_t i = 0; i < c.labels.size(); ++i) actor.a.supportPhase[i] = c.labels[i];
        cprocMarkPhaseChanges(&actor.a);
        cprocListPhaseTransitions(&actor.a);
        EXPECT_EQ(actor.a.transitionCount, c.changes);
        // Frame 0 has no predecessor, so it is not a change whatever its label.
        EXPECT_EQ(actor.a.phaseChanged[0], 0);
        int marked = 0;
        for (size_t i = 0; i < c.labels.size(); ++i) marked += actor.a.phaseChanged[i];
        EXPECT_EQ(marked, c.changes);
        // The record stores the table by field, with one column per transition, while the cases
        // list one triple per transition; hence the swapped indices. The constant case has no
        // transitions, so its table is not read.
        for (size_t k = 0; k < c.transitions.size(); ++k)
            for (int r = 0; r < 3; ++r) EXPECT_EQ(actor.a.phaseTransitions[r][k], c.transitions[k][size_t(r)]) << k;
    }
}

TEST(MetricsActor, AnalysisRefusesTooFewFramesAndRunsFrom21) {
    auto skeleton = clinical::loadActor();
    // With ten frames cut at each end, 20 frames leave a window of length 0 and 21 leave one
    // frame, the shortest record that can be analysed. The filler must still accept the shorter
    // ones, including zero frames.
    for (int n : {0, 1, 2, 20, 21}) {
        Actor actor;
        ASSERT_TRUE(fillActor(actor.a, *skeleton, metricstest::still(clinical::zeroPose(*skeleton), n), 100.0));
        // Only one stderr capture can be open at a time, so it must be closed by GetCapturedStderr
        // before the next pass of the loop starts another.
        testing::internal::CaptureStderr();
        const int done = cprocAnalyzeActor(&actor.a, 60, 2, 0.0);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(done, n >= 21 ? 1 : 0) << n;
        if (n < 21) {
            EXPECT_NE(message.find(std::to_string(n) + " frames are too few"), std::string::npos) << message;
            // A refusal comes before event detection has allocated anything, so the record still
            // has no labels.
            EXPECT_EQ(actor.a.supportPhase, nullptr);
        } else {
            EXPECT_NE(actor.a.supportPhase, nullptr);
            // The knee of the zero pose is straight, an included angle of pi. Frame 15 lies
            // outside the one-frame window at 10, so this also shows that joint angles are
            // computed beyond the window.
            EXPECT_NEAR(actor.joint(15, 3)[CPROC_JOINT_ANGLE], M_PI, 1e-6);
        }
    }
    // A hand-filled window that leaves the frames is refused too.
    Actor bad;
    ASSERT_TRUE(fillActor(bad.a, *skeleton, metricstest::still(clinical::zeroPose(*skeleton), 30), 100.0));
    // The window starts at 10, so a length of 25 would end at frame 35 of 30.
    bad.a.windowLength = 25;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cprocAnalyzeActor(&bad.a, 60, 2, 0.0), 0);
    // The text is of no interest here, but the capture must be closed or the next one would abort.
    testing::internal::GetCapturedStderr();
}

TEST(MetricsActor, EmptyPoseSlotsAndNaNPosesDoNotBreakTheAnalysis) {
    auto skeleton = clinical::loadActor();
    auto poses = metricstest::still(clinical::zeroPose(*skeleton), 40);
    // Two empty slots in a row, so that frame 13 has no usable neighbour before it either.
    poses[12].reset();
    poses[13].reset();
    std::vector<float> broken = clinical::zeroPose(*skeleton);
    // One NaN in the pose can spread into the segments computed from it, and from there into
    // filters and derivatives.
    broken[5] = NAN;
    poses[20] = std::make_shared<PoseBuffer>(broken, 20, 0);
    // A fresh record for each skeleton kind, because the analysis writes its results into the
    // record it reads.
    for (int kind : {1, 2, 3}) {
        Actor actor;
        ASSERT_TRUE(fillActor(actor.a, *skeleton, poses, 100.0));
        // An empty slot leaves the segment blocks at zero but still gets its time, 12 / 100 =
        // 0.12, and its index. The stored index counts from zero, unlike the frameID channel.
        EXPECT_EQ(actor.seg(12, 3)[CPROC_SEG_END_A], 0.0);
        EXPECT_DOUBLE_EQ(actor.a.frames[12].d[CPROC_TIME], 0.12);
        EXPECT_EQ(actor.a.frames[12].d[CPROC_FRAME_INDEX], 12.0);
        EXPECT_EQ(cprocAnalyzeActor(&actor.a, 60, kind, 0.0), 1);
    }
}

TEST(MetricsActor, AFailedFrameAllocationIsReported) {
    Actor actor;
    testing::internal::CaptureStderr();
    // A negative count drives the failure path. The record must come back with no frames and a
    // count of zero, which leaves it in a state the destructor can release.
    EXPECT_EQ(cprocAllocFrames(&actor.a, -5), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(actor.a.frames, nullptr);
    EXPECT_EQ(actor.a.frameCount, 0);
}

TEST(MetricsChannels, PlainChannelsReadTheirSlots) {
    Actor actor;
    numbered(actor, 30);
    // numbered allocates no labels, and the footstate channel further down reads them.
    actor.a.supportPhase = static_cast<int32_t*>(calloc(30, sizeof(int32_t)));
    for (int f = 0; f < 30; ++f) actor.a.supportPhase[f] = f % 4;
    // name, block (-1 header, 0..22 segment, 100 + j joint), slot, sign, offset.
    const struct {
        const char* name;
        int block, slot;
        // The offset is added before the sign is applied, so RightUpperLegRotation yields -(raw +
        // pi / 2): a raw 20.7 reads as about -22.27.
        double sign, offset;
    } rows[] = {
        {"forceright", -1, 7, 1, 0},         {"ForcePlate", -1, 9, 1, 0},          {"percentdiff", -1, 15, 1, 0},
        {"CenterOfMassZ", -1, 18, 1, 0},     {"RightFootY", 8, 13, 1, 0},          {"RightHeelZ", 8, 31, 1, 0},
        {"RightToeVelocityY", 8, 45, 1, 0},  {"LeftToeAccelerationZ", 5, 49, 1, 0}, {"LeftHeelVelocityZ", 5, 34, 1, 0},
        {"LeftAnkleVelocityX", 4, 44, 1, 0}, {"RightKneeZ", 6, 43, 1, 0},          {"LeftHipY", 3, 30, 1, 0},
        {"LowerTorsoAccelerationZ", 2, 24, 1, 0}, {"SacrumX", 2, 41, 1, 0},       {"UpperNeckY", 9, 30, 1, 0},
        {"HeadNeckZ", 9, 43, 1, 0},          {"LeftShoulderX", 16, 29, 1, 0},      {"RightElbowY", 12, 42, 1, 0},
        {"LeftWristVelocityZ", 17, 46, 1, 0}, {"LeftLowerArmZ", 17, 14, 1, 0},     {"RightHandForceZ", 14, 27, 1, 0},
        {"LeftUpperArmForceX", 16, 25, 1, 0}, {"LeftKneeTorque", 4, 28, 1, 0},     {"RightAnkleTorque", 8, 28, 1, 0},
        {"MidTorsoRotation", 1, 18, 1, 0},   {"HeadAbduction", 10, 17, -1, 0},     {"RightUpperLegLateralTilt", 6, 17, -1, 0},
        {"RightUpperLegRotation", 6, 18, -1, M_PI / 2}, {"LeftLowerLegRotation", 4, 18, 1, M_PI / 2},
        {"rf_rotation", 8, 18, -1, M_PI / 2}, {"LeftHipAngularAcceleration", 102, 13, 1, 0},
        {"RightKneeFlexionVelocity", 106, 4, 1, 0}, {"LeftAnkleRotation", 104, 3, 1, 0},
        {"RightShoulderHorizontalAbduction", 108, 0, 1, 0}, {"LeftElbowAngularVelocity", 112, 10, 1, 0},
        {"LowUpperSpineAbduction", 114, 2, 1, 0}, {"LeftKneeValgus", 103, 2, 1, 0},
    };
    // The rows expect the record as numbered left it. The changes to skeletonKind and dataMode
    // further down must stay after this loop, because they alter what LeftKneeValgus and others
    // return.
    for (const auto& row : rows) {
        // Six columns with a tail of 2 fill four, from frames 20 to 23. Starting away from zero
        // shows up a channel that ignores the first frame.
        Free2D d{cprocGetDataset(6, 20, 2, row.name, "relativeTime", &actor.a)};
        for (int i = 0; i < 4; ++i) {
            cprocFrame* f = &actor.a.frames[20 + i];
            const double raw = row.block < 0 ? f->d[row.slot]
                               : row.block >= 100 ? cprocJointBlock(f, row.block - 100)[row.slot]
                                                  : cprocSegmentBlock(f, row.block)[row.slot];
            EXPECT_DOUBLE_EQ(d.ds[0][i], row.sign * (raw + row.offset)) << row.name;
            EXPECT_DOUBLE_EQ(d.ds[1][i], f->d[CPROC_TIME]) << row.name;
        }
        EXPECT_EQ(d.ds[0][4] + d.ds[0][5] + d.ds[1][4] + d.ds[1][5], 0.0) << row.name;
    }
    // Formulas over a few slots.
    Free2D stride{cprocGetDataset(3, 0, 0, "StrideLength", "frameID", &actor.a)};
    // Segment 8 is the right foot and 5 the left; slots 12 to 14 hold the origin. The stride is
    // the horizontal distance alone, because component 2 is the height.
    const double* r = actor.seg(1, 8) + 12;
    const double* l = actor.seg(1, 5) + 12;
    EXPECT_DOUBLE_EQ(stride.ds[0][1], std::hypot(r[0] - l[0], r[1] - l[1]));
    EXPECT_EQ(stride.ds[1][1], 2.0);
    Free2D dx{cprocGetDataset(3, 0, 0, "FootDX", "frameID", &actor.a)};
    // Unlike the stride this is signed, right minus left, and so turns negative when the left foot
    // has the larger x.
    EXPECT_DOUBLE_EQ(dx.ds[0][1], r[0] - l[0]);
    Free2D speed{cprocGetDataset(3, 0, 0, "RightWristVelocity", "frameID", &actor.a)};
    const double* v = actor.seg(1, 13) + 44;
    EXPECT_DOUBLE_EQ(speed.ds[0][1], std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    Free2D torsion{cprocGetDataset(3, 0, 0, "RightKneeTorsion", "frameID", &actor.a)};
    // Lower leg minus upper leg, negated because this is the right side, as with the right leg's
    // rotations in the table above.
    EXPECT_DOUBLE_EQ(torsion.ds[0][1], -(actor.seg(1, 7)[18] - actor.seg(1, 6)[18]));
    Free2D offset{cprocGetDataset(3, 5, 0, "LeftUpperLegRotationOffset", "frameID", &actor.a)};
    EXPECT_DOUBLE_EQ(offset.ds[0][0], actor.seg(5, 3)[18] - actor.seg(5, 4)[18]);
    // The lower leg's rotation is held at the dataset's first frame, 5, while the upper leg's
    // moves on. The pattern grows by 1 per frame, so element 2 is 2 above element 0; a reference
    // that moved along would make them equal.
    EXPECT_DOUBLE_EQ(offset.ds[0][2], actor.seg(7, 3)[18] - actor.seg(5, 4)[18]);
    Free2D lower{cprocGetDataset(3, 5, 0, "LeftLowerLegRotationOffset", "frameID", &actor.a)};
    EXPECT_EQ(lower.ds[0][0], 0.0);
    Free2D head{cprocGetDataset(3, 0, 0, "HeadFlexionOffset", "frameID", &actor.a)};
    EXPECT_DOUBLE_EQ(head.ds[0][1], M_PI - actor.seg(1, 10)[16] - actor.seg(1, 0)[16]);
    Free2D state{cprocGetDataset(6, 0, 0, "footstate", "frameID", &actor.a)};
    // The labels were set to f % 4, and 5 % 4 is 1.
    EXPECT_EQ(state.ds[0][5], 1.0);
    Free2D ids{cprocGetDataset(3, 10, 0, "frameID", "relativeTime", &actor.a)};
    EXPECT_EQ(ids.ds[0][0], 11.0);
    EXPECT_DOUBLE_EQ(ids.ds[1][0], 0.1);
    // Out-of-range arguments give NaN, except the clavicle angles, which give 0.
    Free2D tilt{cprocGetDataset(1, 0, 0, "rcc", "frameID", &actor.a)};
    EXPECT_EQ(tilt.ds[0][0], 0.0);
    Free2D humeral{cprocGetDataset(1, 0, 0, "LHumeralFlexion", "frameID", &actor.a)};
    EXPECT_TRUE(std::isnan(humeral.ds[0][0]));
    // The knee valgus flips with the skeleton kind in data mode 3.
    actor.a.skeletonKind = 2;
    Free2D valgus{cprocGetDataset(1, 0, 0, "LeftKneeValgus", "frameID", &actor.a)};
    EXPECT_DOUBLE_EQ(valgus.ds[0][0], -actor.joint(0, 3)[2]);
    // Below data mode 3 the lumbo-pelvic angles are joint 1's.
    actor.a.dataMode = 1;
    Free2D alt{cprocGetDataset(1, 0, 0, "AltLumboPelvicFlexion", "frameID", &actor.a)};
    EXPECT_DOUBLE_EQ(alt.ds[0][0], actor.joint(0, 1)[1]);
    // A window of zero length still finds the name.
    Free2D none{cprocGetDataset(2, 0, 2, "ForcePlate", "frameID", &actor.a)};
    EXPECT_EQ(none.ds[0][0] + none.ds[1][1], 0.0);
}

TEST(MetricsEvents, ContactClassifierAndTestCodes) {
    Actor actor;
    ASSERT_TRUE(cprocInitActor(&actor.a, "feet", 4, 100.0));
    // heights (origin z, endA z, endB z) of the right foot (8) and the left foot (5) per frame.
    const double right[4][3] = {{0.02, -0.001, 0.03}, {0.02, 0.01, 0.03}, {0.0, 0.02, 0.05}, {0.1, 0.1, 0.1}};
    const double left[4][3] = {{0.02, 0.01, 0.01}, {0.01, 0.02, 0.03}, {0.05, 0.0, 0.02}, {0.1, 0.2, 0.1}};
    for (int f = 0; f < 4; ++f) {
        for (int k : {5, 8}) {
            const double* h = k == 8 ? right[f] : left[f];
            // The height components of the three points sit in slots 14, 31 and 43 of the foot's
            // block.
            actor.seg(f, k)[14] = h[0];
            actor.seg(f, k)[31] = h[1];
            actor.seg(f, k)[43] = h[2];
        }
    }
    // With contact height 0, frame 0 has the right end A at -0.001 and the left foot's lowest
    // point at 0.01, so the label is 2. In frame 1 both feet stay at 0.01 or higher, giving 0. In
    // frame 2 each foot has a point at 0.0, giving 1 + 2 = 3.
    const int expected[4] = {2, 0, 3, 0};
    // These codes all end in the contact classifier.
    for (int code : {60, 192, -1, 0, 80, 82}) {
        cprocDetectEvents(code, &actor.a, 0.0);
        for (int f = 0; f < 4; ++f) EXPECT_EQ(actor.a.supportPhase[f], expected[f]) << code << " " << f;
        // cprocDetectEvents allocates the labels on each call, so the old array is freed first.
        // Resetting the pointer keeps the destructor from freeing it again.
        free(actor.a.supportPhase);
        actor.a.supportPhase = nullptr;
    }
    // These codes put one label on all frames and ignore the heights.
    for (const auto& [code, label] : {std::pair<int, int>{30, 3}, {191, 3}, {9, 2}, {174, 1}, {10, 1}}) {
        cprocDetectEvents(code, &actor.a, 0.0);
        for (int f = 0; f < 4; ++f) EXPECT_EQ(actor.a.supportPhase[f], label) << code;
        free(actor.a.supportPhase);
        actor.a.supportPhase = nullptr;
    }
    // A higher contact height puts both feet down in frame 1.
    actor.a.supportPhase = static_cast<int32_t*>(calloc(4, sizeof(int32_t)));
    // The classifier writes into labels the caller has allocated. In frame 1 both feet reach down
    // to 0.01, which is below 0.015.
    cprocClassifyFootContact(&actor.a, 0.015);
    EXPECT_EQ(actor.a.supportPhase[1], 3);
}

TEST(MetricsEvents, WindowStatisticsAndExtremumFinders) {
    // Row 1 holds 10 + i, so a result that mixes up index and time shows at once.
    const double y[] = {2.0, 1.0, 3.0, 3.0, 0.5, 4.0, 2.0};
    cprocDataset ds = cprocAlloc2D(2, 7);
    for (int i = 0; i < 7; ++i) {
        ds[0][i] = y[i];
        ds[1][i] = 10 + i;
    }
    // The result holds the value, its time and its index, here 3.0, 12.0 and 2.0.
    cprocWindowStat max = cprocWindowMax(7, ds, 1, 4);
    EXPECT_EQ(max[0], 3.0);
    EXPECT_EQ(max[1], 12.0);
    EXPECT_EQ(max[2], 2.0); // the first of two equal maxima
    // The end is exclusive, so 5 to 5 holds no element. The answer is then the element at the
    // start, 4.0 at index 5.
    cprocWindowStat empty = cprocWindowMin(7, ds, 5, 5);
    EXPECT_EQ(empty[0], 4.0);
    EXPECT_EQ(empty[2], 5.0);
    // A start past the end takes the last element instead of reading past the row.
    cprocWindowStat outside = cprocWindowMax(7, ds, 9, 12);
    EXPECT_EQ(outside[0], 2.0);
    EXPECT_EQ(outside[2], 6.0);
    double* ms = cprocWindowMeanStd(7, ds, 0, 4);
    // Elements 0 to 3 are 2, 1, 3 and 3, with mean 9 / 4 = 2.25. The deviation divides by the
    // count 4, not by 3.
    EXPECT_DOUBLE_EQ(ms[0], 2.25);
    EXPECT_DOUBLE_EQ(ms[1], std::sqrt((0.0625 + 1.5625 + 0.5625 + 0.5625) / 4));
    // These results are plain blocks released with free, unlike the row-wise datasets, which need
    // cprocFree2D and their row count.
    free(max);
    free(empty);
    free(outside);
    free(ms);
    cprocFree2D(ds, 2);

    // Peaks of a row starting at 2.0 with threshold 0 must exceed 2.1.
    const int n = 200;
    cprocDataset wave = cprocAlloc2D(2, n);
    for (int i = 0; i < n; ++i) {
        const double bump = i < 100 ? 0.05 : 1.0; // a low hump, then a high one
        // The row is flat at 2.0 outside samples 0 to 49 and 100 to 149. The humps top out near
        // 2.05 and 3.0 (at samples 124 and 125), so only the second passes the 2.1 limit.
        wave[0][i] = 2.0 + bump * std::sin(M_PI * (i % 50 + 0.5) / 50.0) * (i % 100 < 50 ? 1 : 0);
        wave[1][i] = i;
    }
    // The caller provides the output arrays, here one place per ten samples, 20 in all.
    std::vector<double> v(n / 10), t(n / 10), idx(n / 10);
    const int peaks = cprocFindPeaks(n, wave, 0, n, 10, 0.0, 0, v.data(), t.data(), idx.data());
    ASSERT_EQ(peaks, 1);
    EXPECT_NEAR(v[0], 3.0, 1e-3);
    EXPECT_NEAR(idx[0], 125, 5);
    int valleys = -1;
    // Valleys come back in a newly allocated three-row table, with the count through the pointer;
    // the caller releases it.
    double** low = cprocFindValleys(n, wave, 0, n, 10, 2.5, 0, &valleys);
    EXPECT_GE(valleys, 1);
    for (int k = 0; k < valleys; ++k) EXPECT_LT(low[0][k], 2.5);
    cprocFree2D(low, 3);
    // A range of five samples at the very end holds no valley. The count must be reset to 0, and
    // the table still belongs to the caller.
    double** none = cprocFindValleys(n, wave, n - 5, n, 10, 2.5, 0, &valleys);
    EXPECT_EQ(valleys, 0);
    cprocFree2D(none, 3);
    cprocFree2D(wave, 2);
}

// ---- Known answers of the whole analysis ----

// The filler's thigh frame has its axis C down the bone (hip to knee), so the
// right hip abducted by its z turn reads +15 degrees here. The program fills
// the record with the partner's segment frames (axis C along the hip joint's
// own y axis, up the bone) and reads the same stance as -15 degrees, adduction
// positive: the joint-angle export tests check that through prepareNuvaActor.
TEST(MetricsAnalysis, StandingWithAFlexedKneeAndAnAbductedHip) {
    auto skeleton = clinical::loadActor();
    std::vector<float> pose = clinical::zeroPose(*skeleton);
    // The knee bends by 40 degrees, so its included angle must read 180 - 40 = 140. Its flexion is
    // compared by magnitude, which leaves the sign open.
    clinical::setDof(*skeleton, pose, "LeftLeg_rx", float(-40 * DEG));
    clinical::setDof(*skeleton, pose, "RightUpLeg_rz", float(15 * DEG));
    Actor actor;
    ASSERT_TRUE(fillActor(actor.a, *skeleton, metricstest::still(pose, 120), 100.0));
    ASSERT_EQ(cprocAnalyzeActor(&actor.a, 60, 2, 0.0), 1);
    // The first, a middle and the last frame of the window: 120 frames less ten at each end run
    // from 10 to 109.
    for (int f : {10, 60, 109}) {
        EXPECT_NEAR(std::fabs(actor.joint(f, 3)[CPROC_JOINT_FLEXION]), 40 * DEG, 0.05 * DEG) << f;
        EXPECT_NEAR(actor.joint(f, 3)[CPROC_JOINT_ANGLE], 140 * DEG, 0.05 * DEG) << f;
        EXPECT_NEAR(actor.joint(f, 5)[CPROC_JOINT_ABDUCTION], 15 * DEG, 0.05 * DEG) << f;
        // The right knee was not moved. Zero flexion and a straight angle show that the bent left
        // knee and the turned right hip do not leak into it.
        EXPECT_NEAR(actor.joint(f, 6)[CPROC_JOINT_FLEXION], 0.0, 0.05 * DEG) << f;
        EXPECT_NEAR(actor.joint(f, 6)[CPROC_JOINT_ANGLE], M_PI, 0.05 * DEG) << f;
        // Joint slots 11..15 mark the joint number.
        EXPECT_EQ(actor.joint(f, 7)[11], 7.0);
        EXPECT_EQ(actor.joint(f, 7)[15], 1.0);
    }
}

TEST(MetricsAnalysis, AtRestTheGroundCarriesTheBodyWeightSharedEvenly) {
    auto skeleton = clinical::loadActor();
    Actor actor;
    ASSERT_TRUE(fillActor(actor.a, *skeleton, metricstest::still(clinical::zeroPose(*skeleton), 60), 100.0));
    ASSERT_EQ(cprocAnalyzeActor(&actor.a, 60, 2, 0.0), 1);
    // Covers frames outside the window too, since forces and shares are written for the whole
    // record.
    for (int f = 0; f < 60; f += 7) {
        const double* h = actor.a.frames[f].d;
        // The filter's eight-decimal coefficients leave a trace of motion near the ends.
        EXPECT_NEAR(h[CPROC_GROUND_FORCE], 784.5320022912, 1e-2) << f;
        EXPECT_NEAR(h[CPROC_PERCENT_LEFT], 0.5, 1e-9);
        EXPECT_NEAR(h[CPROC_PERCENT_RIGHT], 0.5, 1e-9);
        EXPECT_NEAR(h[CPROC_PERCENT_DIFF], 0.0, 1e-9);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(h[CPROC_NET_FORCE + i], 0.0, 1e-2);
        // The centre of mass is the mass-weighted mean of the segment mass centres.
        double com[3] = {0, 0, 0};
        // Sums 80 times each segment's mass fraction times its mass centre; dividing by the same
        // 80 below gives the weighted mean.
        for (int k = 0; k < 21; ++k)
            for (int i = 0; i < 3; ++i)
                com[i] += 80 * cprocMassFraction[k] * cprocSegmentBlock(&actor.a.frames[f], k)[CPROC_SEG_MASS_CENTER + i];
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(h[CPROC_CENTER_OF_MASS + i], com[i] / 80, 1e-12);
        EXPECT_NEAR(h[CPROC_CENTER_OF_MASS + 1], 0.0, 1e-9); // x of the skeleton: symmetric
        EXPECT_GT(h[CPROC_CENTER_OF_MASS + 2], 0.8);
    }
    // Segments 19 and 20 stay zero; 21 and 22 are never touched.
    for (int k : {19, 20, 21, 22})
        for (int s = 0; s < CPROC_SEGMENT_DOUBLES; ++s) EXPECT_EQ(actor.seg(30, k)[s], 0.0) << k << " " << s;
}

namespace {

// Writes the segment axes to a text file, lets the Python script compute the joint table and reads
// it back. A failed script gives an empty vector, which the caller's size check catches.
std::vector<double> jointTableReference(Actor& actor) {
    std::ostringstream in;
    // Seventeen significant digits bring a double back unchanged from text.
    in.precision(17);
    in << actor.a.frameCount << " " << actor.a.dataMode << " " << actor.a.skeletonKind << "\n";
    for (int f = 0; f < actor.a.frameCount; ++f)
        for (int k = 0; k < 23; ++k) {
            const double* s = actor.seg(f, k);
            // These nine slots are the three axes of the segment's frame; 3, 7 and 11 are the
            // fourth places between them and are left out.
            for (int slot : {0, 1, 2, 4, 5, 6, 8, 9, 10}) in << s[slot] << " ";
            in << "\n";
        }
    // The process id keeps test programs that run side by side out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("orvanti_joints_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // script reads it.
    std::ofstream(dir / "in.txt") << in.str();
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/metrics_reference.py' joints '" +
                            (dir / "in.txt").string() + "' '" + (dir / "out.txt").string() + "'";
    std::vector<double> values;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(dir / "out.txt");
        double v;
        while (f >> v) values.push_back(v);
    }
    std::filesystem::remove_all(dir);
    return values;
}

} // namespace

TEST(MetricsAnalysis, JointTableOfARandomMotionEqualsNumpy) {
    if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with numpy is not available";
    auto skeleton = clinical::loadActor();
    // A fixed seed makes a failing frame reproducible.
    std::mt19937 rng(19);
    std::vector<std::shared_ptr<const PoseBuffer>> poses;
    for (int f = 0; f < 40; ++f)
        poses.push_back(std::make_shared<PoseBuffer>(clinical::randomPose(*skeleton, rng, 0.8f), f, 0));
    Actor actor;
    ASSERT_TRUE(fillActor(actor.a, *skeleton, poses, 100.0));
    ASSERT_EQ(cprocAnalyzeActor(&actor.a, 60, 3, 0.0), 1);
    // Taken after the analysis, so both sides compute from the axes the record ends up with.
    const std::vector<double> expected = jointTableReference(actor);
    // 40 frames of 15 joints with 4 slots make 2400 values. The check also protects the indexing
    // below: frame 1, joint 2, slot 3 is value (15 + 2) * 4 + 3 = 71.
    ASSERT_EQ(expected.size(), size_t(40 * 15 * 4));
    for (int f = 0; f < 40; ++f)
        for (int j = 0; j < 15; ++j)
            for (int s = 0; s < 4; ++s) {
                // The included angle takes its square roots in single precision.
                const double tolerance = s == 0 ? 1e-6 : 1e-9;
                EXPECT_NEAR(actor.joint(f, j)[s], expected[size_t((f * 15 + j) * 4 + s)], tolerance)
                    << "frame " << f << " joint " << j << " slot " << s;
            }
}

TEST(MetricsAnalysis, AWalkGivesItsSupportPhasesAndStepLength) {
    auto skeleton = clinical::loadActor();
    metricstest::Walk walk = metricstest::makeWalk(*skeleton, metricstest::Walk());
    Actor actor;
    ASSERT_TRUE(fillActor(actor.a, *skeleton, walk.poses, walk.frameRate));
    // Above the 1 cm at which the planned stance holds the toe joint, so that a foot standing on
    // the floor counts as down.
    const double contact = 0.04;
    ASSERT_EQ(cprocAnalyzeActor(&actor.a, 60, 2, contact), 1);

    // Each frame's label matches the true contact of a frame at most one away.
    const int n = actor.a.frameCount;
    // Builds the label the way the classifier does, 1 for the left plus 2 for the right, from the
    // generated motion's lowest foot heights.
    auto truth = [&](int f) {
        return (walk.leftLowest[size_t(f)] <= contact ? 1 : 0) | (walk.rightLowest[size_t(f)] <= contact ? 2 : 0);
    };
    int labelsOfBothFeet = 0, singleSupport = 0;
    // The first and last frames are left out because each comparison looks one frame to either
    // side.
    for (int f = 1; f + 1 < n; ++f) {
        const int label = actor.a.supportPhase[f];
        EXPECT_TRUE(label == truth(f - 1) || label == truth(f) || label == truth(f + 1))
            << "frame " << f << " label " << label << " truth " << truth(f);
        labelsOfBothFeet += label == 3;
        singleSupport += label == 1 || label == 2;
    }
    // Without these counts, a walk that had lost its double or single support could still pass the
    // loop above.
    EXPECT_GT(labelsOfBothFeet, 20);
    EXPECT_GT(singleSupport, 100);
    // A planned stance puts the sole on the floor (the toe joint 1 cm above it).
    for (int f = 0; f < n; ++f) {
        if (walk.leftDown[size_t(f)]) { EXPECT_NEAR(walk.leftLowest[size_t(f)], 0.01, 1e-4) << f; }
        if (walk.rightDown[size_t(f)]) { EXPECT_NEAR(walk.rightLowest[size_t(f)], 0.01, 1e-4) << f; }
    }

    // The foot distance peaks (double support) at the walk's step length.
    Free2D stride{cprocGetDataset(actor.a.windowLength, actor.a.windowStart, 0, "StrideLength", "frameID", &actor.a)};
    // The window is no longer than n, so n / 10 + 1 places are enough for one peak per ten
    // samples.
    std::vector<double> v(size_t(n / 10 + 1)), t(v.size()), idx(v.size());
    const int peaks = cprocFindPeaks(actor.a.windowLength, stride.ds, 0, actor.a.windowLength, 10, 0.1, 0, v.data(),
                                     t.data(), idx.data());
    ASSERT_GE(peaks, 4);
    double trueStep = 0;
    for (double d : walk.footDistance) trueStep = std::max(trueStep, d);
    for (int p = 0; p < peaks; ++p) EXPECT_NEAR(v[size_t(p)], trueStep, 0.01) << p;
    EXPECT_FALSE(walk.heelStrikes.empty());
    EXPECT_FALSE(walk.toeOffs.empty());
}

TEST(MetricsAnalysis, WeightShiftAroundSupportTransitions) {
    Actor actor;
    const int n = 60;
    ASSERT_TRUE(cprocInitActor(&actor.a, "shift", n, 100.0));
    for (int f = 0; f < n; ++f) {
        cprocSetFrameTime(&actor.a, f, f / 100.0);
        // Equal shares everywhere, so any other value afterwards was written by the weight shift.
        actor.a.frames[f].d[CPROC_PERCENT_LEFT] = actor.a.frames[f].d[CPROC_PERCENT_RIGHT] = 0.5;
    }
    // both -> right at 10, right -> both at 20, both -> left at 30, left -> both at 40.
    const int table[4][3] = {{3, 2, 10}, {2, 3, 20}, {3, 1, 30}, {1, 3, 40}};
    actor.a.transitionCount = 4;
    // The destructor releases this table, so it must come from the library's allocator with its
    // three rows.
    actor.a.phaseTransitions = cprocAlloc2DInt(3, 4);
    for (int k = 0; k < 4; ++k)
        for (int r = 0; r < 3; ++r) actor.a.phaseTransitions[r][k] = table[k][r];
    // Reads the transitions, the frame times and the starting shares, then rewrites the shares in
    // place.
    cprocWeightShift(&actor.a);
    auto L = [&](int f) { return actor.a.frames[f].d[CPROC_PERCENT_LEFT]; };
    auto R = [&](int f) { return actor.a.frames[f].d[CPROC_PERCENT_RIGHT]; };
    // The lead-in ramps the left share from its start to 0 at the first event.
    EXPECT_NEAR(L(0), 0.5, 1e-12);
    EXPECT_NEAR(L(10), 0.0, 1e-12);
    for (int f = 0; f <= 10; ++f) EXPECT_NEAR(L(f) + R(f), 1.0, 1e-12) << f;
    // Single support on the right from 10, on the left from 30.
    for (int f = 12; f < 18; ++f) EXPECT_EQ(R(f), 1.0) << f;
    // Between the events at 30 and 40 the left foot carries everything.
    for (int f = 32; f < 40; ++f) {
        EXPECT_EQ(L(f), 1.0) << f;
        EXPECT_EQ(R(f), 0.0) << f;
    }
    // The double support between them hands the load over smoothly.
    for (int f = 18; f <= 31; ++f) EXPECT_NEAR(L(f) + R(f), 1.0, 1e-12) << f;
    // The right share falls from 1 just before the event at 20 to 0 at the event at 30. Around the
    // middle, frame 24, both feet must carry a real part, hence the bounds 0.2 and 0.8.
    EXPECT_NEAR(R(19), 1.0, 1e-9);
    EXPECT_NEAR(R(30), 0.0, 1e-9);
    EXPECT_GT(R(22), R(27));
    EXPECT_GT(R(24), 0.2);
    EXPECT_LT(R(24), 0.8);
    // After the last event (into both feet) nothing changes.
    EXPECT_EQ(L(50), 0.5);
}
