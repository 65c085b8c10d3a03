// The tracking-shot generator's leg scale: the person is rendered with legs
// longer than the actor's, standing on the same floor, while the shot's actor
// and its stored poses keep the character's own legs; leg scales outside the
// allowed range are refused with a message.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TrackingShot.h"
#include "TrackingScene.h"
#include "common/shot/Shot.h"
#include "core/buffer/DataBuffer.h"
#include "core/buffer/DataTrack.h"
#include "core/buffer/PoseBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "testpaths.h"

namespace {

struct Extent {
    int top = -1, bottom = -1;
};

// The rows the person covers in a frame of a stream, as OpenCV's own video
// reader decodes it.
bool personRows(const std::string& video, int frame, Extent& e) {
    QTemporaryDir dir;
    const std::string out = dir.path().toStdString() + "/extent.txt";
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/person_extent.py' '" + video +
                            "' " + std::to_string(frame) + " " +
                            std::to_string(int(trackingscene::BACKGROUND_GREY)) + " > '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream in(out);
    int left = 0, right = 0;
    return bool(in >> e.top >> e.bottom >> left >> right);
}

float lowestPoint(const Skeleton& s, const std::vector<float>& pose) {
    SkeletonState state(&s, pose);
    const auto& ps = state.getProxyState();
    float lowest = 1e9f;
    for (size_t k = 0; k < ps.position.size(); ++k) lowest = std::min(lowest, ps.position[k][1] - ps.variance[k]);
    return lowest;
}

struct Generated {
    QTemporaryDir dir;
    TrackingShotTruth truth;
    std::string error;
    bool ok = false;
    explicit Generated(float legScale) {
        TrackingShotOptions o;
        o.frames = 2;
        o.cameras = 2;
        o.legScale = legScale;
        ok = makeTrackingShot(dir.path().toStdString(), orvanti_test::sourceDir(), o, truth, error);
    }
    std::string path() const { return dir.path().toStdString(); }
};

} // namespace

TEST(TrackingShotLegs, ThePersonsLegsAreScaledAndTheActorsAreNot) {
    Generated plain(1.0f), longer(1.1f);
    ASSERT_TRUE(plain.ok) << plain.error;
    ASSERT_TRUE(longer.ok) << longer.error;
    Shot shot;
    ASSERT_TRUE(shot.metaData(longer.path(), ~shotid_t(0), false, false));
    ASSERT_EQ(shot.actorIds().size(), 1u);
    const int id = shot.actorIds()[0];
    const std::shared_ptr<Skeleton> skel = shot.getSkeletonShared(id);
    const std::vector<float>& rest = shot.getActor(id).fixedPose;
    ASSERT_EQ(rest.size(), size_t(skel->getNumDofs()));

    // The true poses: thighs and shins 1.1 times the actor's, the rest of
    // the shape the actor's; the stored poses: the actor's whole shape.
    DataTrack* track = shot.getSkeletonData(id);
    ASSERT_NE(track, nullptr);
    auto poses = track->getBuffer(track->findTrack("poses"));
    ASSERT_TRUE(poses);
    const std::map<std::string, double> actorLegs = skeltest::legBones(*skel, rest);
    ASSERT_EQ(actorLegs.size(), 4u);
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(testing::Message() << "frame " << f);
        auto stored = std::dynamic_pointer_cast<const PoseBuffer>(poses->getFrame(f));
        ASSERT_TRUE(stored);
        for (size_t d = 0; d < skel->dofs.size(); ++d) {
            if (!skel->dofs[d].isShared()) continue;
            SCOPED_TRACE(skel->dofs[d].name);
            const bool leg = skel->dofs[d].name == "upper_leg_length" || skel->dofs[d].name == "lower_leg_length";
            if (leg)
                EXPECT_NE(longer.truth.poses[size_t(f)][d], rest[d]);
            else
                EXPECT_FLOAT_EQ(longer.truth.poses[size_t(f)][d], rest[d]);
            EXPECT_FLOAT_EQ(plain.truth.poses[size_t(f)][d], rest[d]);
            EXPECT_FLOAT_EQ(stored->getPose()[d], rest[d]);
        }
        const std::map<std::string, double> personLegs = skeltest::legBones(*skel, longer.truth.poses[size_t(f)]);
        for (const auto& bone : actorLegs)
            EXPECT_NEAR(personLegs.at(bone.first) / bone.second, 1.1, 1e-4) << bone.first;
        const std::map<std::string, double> plainLegs = skeltest::legBones(*skel, plain.truth.poses[size_t(f)]);
        for (const auto& bone : actorLegs) EXPECT_NEAR(plainLegs.at(bone.first), bone.second, 1e-3) << bone.first;
    }
    // The longer-legged person stands on the same floor.
    EXPECT_NEAR(lowestPoint(*skel, longer.truth.poses[0]), lowestPoint(*skel, plain.truth.poses[0]), 0.5);

    // In the rendered stream the feet stay on their rows and the head rises
    // by the legs' extra length: about 0.1 x 820 mm of a person of about
    // 1750 mm, some 5% of the person's height in the image.
    if (std::system("/usr/bin/python3 -c 'import cv2, numpy' >/dev/null 2>&1") != 0)
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with OpenCV and numpy is not available";
    for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(testing::Message() << "camera " << c);
        char name[32];
        std::snprintf(name, sizeof name, "/stream%02d.avi", c);
        Extent a, b;
        ASSERT_TRUE(personRows(plain.path() + name, 0, a));
        ASSERT_TRUE(personRows(longer.path() + name, 0, b));
        EXPECT_NEAR(b.bottom, a.bottom, 2);
        const double growth = double(b.bottom - b.top) / double(a.bottom - a.top);
        EXPECT_GT(growth, 1.03);
        EXPECT_LT(growth, 1.08);
    }
}

TEST(TrackingShotLegs, ALegScaleOutsideItsRangeIsRefused) {
    for (float scale : {0.0f, 0.49f, 2.01f, -1.0f, std::nanf("")}) {
        SCOPED_TRACE(scale);
        QTemporaryDir dir;
        TrackingShotOptions o;
        o.frames = 1;
        o.legScale = scale;
        TrackingShotTruth truth;
        std::string error;
        EXPECT_FALSE(makeTrackingShot(dir.path().toStdString(), orvanti_test::sourceDir(), o, truth, error));
        EXPECT_NE(error.find("leg scale"), std::string::npos) << error;
    }
}
