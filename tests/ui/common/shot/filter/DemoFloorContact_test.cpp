// The floor-contact correction on the demo walk, with each default character
// walking it: the motion filter's floor stage keeps the foot markers that
// stand on the floor there, lowers the touching ones above it, hardly moves
// the knees, and has nothing to warn about.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/shot/filter/FilterMotion.h"
#include "core/buffer/DataBlockReader.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/mesh/Character.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/testutil/LogCapture.h"
#include "io/mesh/CharacterFiles.h"
#include "testpaths.h"

namespace {

const char* const FOOT_MARKERS[12] = {"LeftHeelInner",     "LeftHeelOuter",    "LeftToeBaseInner",
                                      "LeftToeBaseOuter",  "LeftFootEEInner",  "LeftFootEEOuter",
                                      "RightHeelInner",    "RightHeelOuter",   "RightToeBaseInner",
                                      "RightToeBaseOuter", "RightFootEEInner", "RightFootEEOuter"};

// The demo shot's walk as the generator writes it for one character: the
// actor's skeleton (with its markers) and its poses.
struct Walk {
    std::shared_ptr<Skeleton> skeleton;
    FilterMotion::Poses poses;
    Rational rate{0, 1};
    std::string error;
};

Walk makeWalk(const std::string& character, const QTemporaryDir& dir) {
    Walk w;
    const std::string project = dir.path().toStdString() + "/demo";
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QString::fromStdString(orvanti_test::binaryDir() + "/../tools/orvanti_make_demo_project"),
            {QString::fromStdString("--output=" + project),
             QString::fromStdString("--character=" + orvanti_test::sourceDir() + "/resources/Ravarid/data/" +
                                    character + ".skel"),
             "--width=160", "--height=90"});
    if (!p.waitForStarted(60000) || !p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit ||
        p.exitCode() != 0) {
        w.error = "the demo project generator failed: " + p.readAll().toStdString();
        return w;
    }
    const std::string shot = project + "/walk";
    std::vector<float> dofs;
    auto actor = loadCharacter(shot + "/Walker.skel", dofs, 1.0f);
    if (!actor || !actor->skeleton) {
        w.error = "the walker's skeleton does not load";
        return w;
    }
    w.skeleton = std::make_shared<Skeleton>(*actor->skeleton);
    DataTrack motion("motion");
    DataBlockReader reader(shot + "/Walker.motion");
    if (reader.isEmpty() || reader.getRoot()->children.size() != 1 ||
        !reader.openGroup(reader.getRoot()->children.front()->name) || !motion.deserialize(reader)) {
        w.error = "the walker's motion does not load";
        return w;
    }
    auto track = motion.getBuffer(motion.findTrack("poses"));
    if (!track) {
        w.error = "the walker's motion has no poses";
        return w;
    }
    w.rate = track->getFrameRate();
    for (int f = 0; f < track->size(); ++f) {
        auto pose = std::dynamic_pointer_cast<const PoseBuffer>(track->getFrame(f));
        if (!pose || pose->getPose().size() != size_t(w.skeleton->getNumDofs())) {
            w.error = "frame " + std::to_string(f) + " of the walk has no pose of the walker";
            return w;
        }
        w.poses.push_back(pose->getPose());
    }
    return w;
}

double distance(const Float3& a, const Float3& b) {
    return std::sqrt(double(a[0] - b[0]) * (a[0] - b[0]) + double(a[1] - b[1]) * (a[1] - b[1]) +
                     double(a[2] - b[2]) * (a[2] - b[2]));
}

// The floor stage run on one character's demo walk, without a warning: the
// walk, its foot markers' and knees' records, the poses before and after the
// stage and the contacts the stage finds in the walk it is given.
struct CorrectedWalk {
    Walk walk;
    int markers[12];
    int knees[2];
    FilterMotion::Poses out;
    std::vector<SkeletonState> before, after;
    std::vector<FilterMotion::MarkerContacts> contacts;
};

void correctWalk(const char* character, CorrectedWalk& c) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    c.walk = makeWalk(character, dir);
    const Walk& walk = c.walk;
    ASSERT_TRUE(walk.error.empty()) << walk.error;
    ASSERT_GE(walk.poses.size(), 100u);
    const Skeleton& skel = *walk.skeleton;
    for (int m = 0; m < 12; ++m) {
        c.markers[m] = skel.getMarkerIndex(FOOT_MARKERS[m]);
        ASSERT_GE(c.markers[m], 0) << FOOT_MARKERS[m];
    }
    c.knees[0] = skel.getJointIndex("LeftLeg_rx");
    c.knees[1] = skel.getJointIndex("RightLeg_rx");
    ASSERT_GE(c.knees[0], 0);
    ASSERT_GE(c.knees[1], 0);

    FilterMotion filter;
    filter.floorContactMode = 1;
    LogCapture log;
    c.out = filter.filterWithFloorContact(walk.skeleton, walk.poses, walk.rate);
    EXPECT_EQ(log.count("floor-contact"), 0) << log.text();
    EXPECT_EQ(log.count("failed"), 0) << log.text();
    ASSERT_EQ(c.out.size(), walk.poses.size());

    const float fps = float(walk.rate.num) / float(walk.rate.den);
    for (size_t f = 0; f < c.out.size(); ++f) {
        c.before.emplace_back(&skel, walk.poses[f]);
        c.after.emplace_back(&skel, c.out[f]);
    }
    for (int m : c.markers) {
        std::vector<std::array<float, 3>> t;
        for (const SkeletonState& s : c.before) {
            const Float3& q = s.getMarkerPositions()[size_t(m)];
            t.push_back({q[0], q[1], q[2]});
        }
        c.contacts.push_back(FilterMotion::detectFloorContacts(t, fps, 1));
    }
}

} // namespace

// What the stage holds on the demo walk: it runs on both default characters
// without a warning, leaves everything above the hips alone, keeps the markers
// that stand on the floor there, lowers the touching markers that are above it
// (by more than half on the whole) and keeps the knees within 10 mm of where
// they were. Not every touching marker reaches the floor: the detection
// (heights smoothed at 2.5 Hz, touching below 20 mm, or below 40 mm while
// hardly moving up or down) also counts frames where a marker is up to 24 mm
// above it (the last frames of a swing, the frame after the heel strike, the
// first frames after the toe-off, the heel-off), and with the knee held the
// optimiser takes those only part of the way down.
TEST(DemoFloorContact, TheDefaultCharactersAreCorrectedWithoutWarning) {
    for (const char* character : {"defaultLive", "defaultLiveHandsFace"}) {
        SCOPED_TRACE(character);
        CorrectedWalk c;
        ASSERT_NO_FATAL_FAILURE(correctWalk(character, c));
        const auto& [walk, markers, knees, out, before, after, contacts] = c;
        const Skeleton& skel = *walk.skeleton;
        std::vector<size_t> upper;
        for (const char* j : {"Root_rx", "Spine_rx", "Spine4_rz", "LeftArm_rz", "RightForeArmRoll", "Head_ry"}) {
            const int record = skel.getJointIndex(j);
            ASSERT_GE(record, 0) << j;
            upper.push_back(size_t(skel.joints[size_t(record)].influences.at(0).dof));
        }
        int standing = 0, airborne = 0;
        double raised = 0, lowered = 0, worstKnee = 0;
        for (size_t f = 0; f < out.size(); ++f) {
            bool touching = false;
            for (int m = 0; m < 12; ++m) {
                if (contacts[size_t(m)].states[f] == 0) continue;
                touching = true;
                const double h0 = before[f].getMarkerPositions()[size_t(markers[m])][1];
                const double h1 = after[f].getMarkerPositions()[size_t(markers[m])][1];
                if (std::fabs(h0) < 0.5) {
                    // On the floor in the walk: it stays there.
                    ++standing;
                    EXPECT_LE(std::fabs(h1), 1.5) << FOOT_MARKERS[m] << " frame " << f;
                } else if (h0 > 0) {
                    // Counted as touching while above the floor: lowered, or
                    // (the heels held planted as they rise at the heel-off)
                    // kept within half a millimetre of where they were.
                    ++airborne;
                    raised += h0;
                    lowered += h1;
                    EXPECT_LE(h1, h0 + 0.5) << FOOT_MARKERS[m] << " frame " << f;
                    EXPECT_GE(h1, -1.0) << FOOT_MARKERS[m] << " frame " << f;
                }
            }
            if (!touching) continue; // (the walk always has a foot down)
            // Above the hips only the optimiser's round trip through its
            // free-axis form shows.
            for (size_t d : upper)
                EXPECT_NEAR(out[f][d], walk.poses[f][d], 1e-5f) << skel.dofs[d].name << " frame " << f;
            for (int k : knees) {
                const double d = distance(after[f].jointPositions().jointPositions[size_t(k)],
                                          before[f].jointPositions().jointPositions[size_t(k)]);
                worstKnee = std::max(worstKnee, d);
                EXPECT_LE(d, 10.0) << "knee record " << k << " frame " << f;
            }
        }
        EXPECT_GT(standing, int(out.size()) * 4) << "the walk's feet hardly stand on the floor";
        ASSERT_GT(airborne, 0);
        EXPECT_LT(lowered, 0.6 * raised) << "the touching markers above the floor are hardly lowered";
        std::printf("%s: %d markers on the floor, %d above it lowered from %.3g mm to %.3g mm on average, knees "
                    "moved up to %.3g mm\n",
                    character, standing, airborne, raised / airborne, lowered / airborne, worstKnee);
    }
}
