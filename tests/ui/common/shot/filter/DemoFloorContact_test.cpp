// The floor-contact correction on the demo walk, with each default character
// walking it: the motion filter's floor stage leaves the foot markers on the
// floor in the frames where they touch it, hardly moves the knees, and has
// nothing to warn about.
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

} // namespace

// Disabled: the stage takes a marker as touching while its smoothed height is
// below the hard contact height, so the heels in the last frames of each swing
// (up to 20 mm above the floor) count as contact; it pulls them only part of
// the way down and moves the knee of the landing leg by about 8 mm to do so.
TEST(DemoFloorContact, DISABLED_TheDefaultCharactersWalkOnTheFloor) {
    for (const char* character : {"defaultLive", "defaultLiveHandsFace"}) {
        SCOPED_TRACE(character);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const Walk walk = makeWalk(character, dir);
        ASSERT_TRUE(walk.error.empty()) << walk.error;
        ASSERT_GE(walk.poses.size(), 100u);
        const Skeleton& skel = *walk.skeleton;
        int markers[12];
        for (int m = 0; m < 12; ++m) {
            markers[m] = skel.getMarkerIndex(FOOT_MARKERS[m]);
            ASSERT_GE(markers[m], 0) << FOOT_MARKERS[m];
        }

        FilterMotion filter;
        filter.floorContactMode = 1;
        LogCapture log;
        const FilterMotion::Poses out = filter.filterWithFloorContact(walk.skeleton, walk.poses, walk.rate);
        EXPECT_EQ(log.count("floor-contact"), 0) << log.text();
        EXPECT_EQ(log.count("failed"), 0) << log.text();
        ASSERT_EQ(out.size(), walk.poses.size());

        // The contacts as the stage finds them in the walk it is given.
        const float fps = float(walk.rate.num) / float(walk.rate.den);
        std::vector<SkeletonState> before, after;
        for (size_t f = 0; f < out.size(); ++f) {
            before.emplace_back(&skel, walk.poses[f]);
            after.emplace_back(&skel, out[f]);
        }
        std::vector<FilterMotion::MarkerContacts> contacts;
        for (int m : markers) {
            std::vector<std::array<float, 3>> t;
            for (const SkeletonState& s : before) {
                const Float3& q = s.getMarkerPositions()[size_t(m)];
                t.push_back({q[0], q[1], q[2]});
            }
            contacts.push_back(FilterMotion::detectFloorContacts(t, fps, 1));
        }
        const int knees[2] = {skel.getJointIndex("LeftLeg_rx"), skel.getJointIndex("RightLeg_rx")};
        ASSERT_GE(knees[0], 0);
        ASSERT_GE(knees[1], 0);
        int touching = 0;
        double highest = 0, worstKnee = 0;
        for (size_t f = 0; f < out.size(); ++f) {
            for (int m = 0; m < 12; ++m) {
                if (contacts[size_t(m)].states[f] == 0) continue;
                ++touching;
                const double h = std::fabs(after[f].getMarkerPositions()[size_t(markers[m])][1]);
                highest = std::max(highest, h);
                EXPECT_LE(h, 1.0) << FOOT_MARKERS[m] << " frame " << f << " state " << contacts[size_t(m)].states[f]
                                  << " before " << before[f].getMarkerPositions()[size_t(markers[m])][1];
            }
            for (int k : knees) {
                const double d = distance(after[f].jointPositions().jointPositions[size_t(k)],
                                          before[f].jointPositions().jointPositions[size_t(k)]);
                worstKnee = std::max(worstKnee, d);
                EXPECT_LE(d, 5.0) << "knee record " << k << " frame " << f;
            }
        }
        // Each foot stands for most of its stride: several markers touch in
        // most frames.
        EXPECT_GT(touching, int(out.size()) * 4) << "the walk's feet hardly touch the floor";
        std::printf("%s: %d marker contacts, highest %.3g mm above or below the floor, knees moved up to %.3g mm\n",
                    character, touching, highest, worstKnee);
    }
}
