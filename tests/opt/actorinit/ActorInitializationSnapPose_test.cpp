// Snapping one frame: the snap skeleton and its first pose on the floor, the
// initial-pose step (a test provider standing in for the body-part
// detector), the finish with and without scaling, the torso colour, and the
// test against actors already tracked.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "ScalingFigure.h"
#include "core/misc/VellimException.h"
#include "core/testutil/LogCapture.h"
#include "core/tracking/TrackingNodes.h"
#include "opt/actorinit/ActorInitialization.h"

using namespace scalingfigure;

namespace {

// The figure as a default skeleton: the snap poses it brings and an actor
// record. The leg scale is a basic scaling dof, which a snap scales; the
// arm scale is not.
std::shared_ptr<Skeleton> defaultFigure() {
    auto s = makeFigure();
    s->dofs[size_t(dof(*s, "leg_scale"))].flags |= Dof::BASIC;
    for (const char* n : {"Snap_USERPROVIDED__", "Snap_THEONLYSNAPPOSE__", "Snap_THEONLYSNAPPOSE_FIXED_ORIENTATION__", "Kept"}) {
        s->namedPoses[n] = std::vector<float>(size_t(s->getNumDofs()), 0.0f);
        s->namedPoseConstraints[n] = {Constraint()};
    }
    assignActorId(s, 4);
    return s;
}

struct SnapScene {
    std::shared_ptr<Skeleton> skel = defaultFigure();
    std::vector<std::vector<float>> truths = fourPoses(*skel, std::log2(1.1f), std::log2(0.95f));
    trackingscene::Scene scene;
    std::unordered_map<uint32_t, std::shared_ptr<ImageBuffer>> images;
    std::unordered_map<uint32_t, Camera> cameras;
    std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>> backgrounds;

    explicit SnapScene(int cameraCount, int width = 480, int height = 270) {
        trackingscene::SceneOptions o;
        o.cameras = cameraCount;
        o.width = width;
        o.height = height;
        scene = trackingscene::renderDiscScene(skel, truths[0], o);
        for (size_t i = 0; i < scene.views.size(); ++i) {
            images[uint32_t(i)] = trackingscene::imageBuffer(scene, i, 1000 * int64_t(i + 1));
            cameras[uint32_t(i)] = scene.cameras[i].record;
            backgrounds[uint32_t(i)] = backgroundOf(scene, i, 0);
        }
    }
};

// What the provider saw and answers: the scene's truth with unscaled limbs
// and a few degrees off.
struct Provider {
    std::vector<float> answer;
    int calls = 0;
    std::vector<float> seenPose;
    int64_t seenTime = -1, seenWindow = -1;
    size_t seenImages = 0;
    size_t seenMasks = 0;
    bool returnNull = false;
    InitialPoseProvider make() {
        return [this](const std::shared_ptr<Skeleton>&, const snapParams_t&, const std::vector<multiposeData_t>& poses,
                      int64_t t, int64_t w, int&) -> std::shared_ptr<PoseBuffer> {
            ++calls;
            seenPose = poses.at(0).pose->pose;
            seenTime = t;
            seenWindow = w;
            seenImages = poses[0].images.size();
            for (const auto& m : poses[0].masks) seenMasks += m != nullptr;
            if (returnNull) return nullptr;
            return std::make_shared<PoseBuffer>(answer, t, w);
        };
    }
};

float lowestPoint(const Skeleton& s, const std::vector<float>& pose) {
    SkeletonState state(&s, pose);
    float lowest = 1e9f;
    const auto& ps = state.getProxyState();
    for (size_t k = 0; k < ps.position.size(); ++k) lowest = std::min(lowest, ps.position[k][1] - ps.variance[k]);
    return lowest;
}

snapParams_t request(bool doScaling, bool hasColors) {
    snapParams_t r;
    r.doScaling = doScaling;
    r.hasColors = hasColors;
    return r;
}

} // namespace

TEST(ActorInitializationSnap, WithAProviderTheSnapScalesAndCleansUp) {
    SnapScene s(4);
    ActorInitialization ai(400, 300);
    ai.setCamerasAndBackgrounds(s.cameras, s.backgrounds);
    Provider provider;
    provider.answer = s.truths[0];
    provider.answer[size_t(dof(*s.skel, "leg_scale"))] = 0;
    provider.answer[size_t(dof(*s.skel, "arm_scale"))] = 0;
    provider.answer[size_t(dof(*s.skel, "LeftArm"))] += 0.08f;
    ai.setInitialPoseProvider(provider.make());

    // A scaling pose off the floor and off the search location.
    std::vector<float> scalingPose(size_t(s.skel->getNumDofs()), 0.0f);
    scalingPose[size_t(dof(*s.skel, "translate_y"))] = 0.3f;
    scalingPose[size_t(dof(*s.skel, "translate_x"))] = 2.0f;
    snapParams_t r = request(true, false);
    r.location[0] = 150;
    r.location[2] = -250;
    r.radius = 1000;
    r.estimateTorsoColor = true;
    std::shared_ptr<Skeleton> out;
    multiposeData_t outPose;
    LogCapture log;
    ASSERT_TRUE(ai.snapPoseDNN(s.skel, scalingPose, s.images, {}, r, out, outPose, debugOutput_t()));

    // The first pose: on the search location, its lowest sphere on the floor,
    // at the images' mean time.
    ASSERT_EQ(provider.calls, 1);
    EXPECT_FLOAT_EQ(provider.seenPose[size_t(dof(*s.skel, "translate_x"))], 0.15f);
    EXPECT_FLOAT_EQ(provider.seenPose[size_t(dof(*s.skel, "translate_z"))], -0.25f);
    EXPECT_NEAR(lowestPoint(*s.skel, provider.seenPose), 0.0f, 1e-3f);
    EXPECT_EQ(provider.seenTime, 2500);
    EXPECT_EQ(provider.seenWindow, int64_t((4000 - 1000 + 2) * 0.66));
    EXPECT_EQ(provider.seenImages, 4u);
    EXPECT_EQ(provider.seenMasks, 4u);
    EXPECT_EQ(log.count("snapPose lowest point: "), 1) << log.text();

    // Refined and scaled towards the person, then made ready for tracking.
    ASSERT_TRUE(out && outPose.pose);
    const float thigh = jointDistance(*out, outPose.pose->pose, "LeftUpLeg", "LeftLeg");
    EXPECT_LT(std::fabs(thigh / (THIGH * 1.1f) - 1.0f), 0.03f) << thigh;
    EXPECT_NEAR(jointDistance(*out, outPose.pose->pose, "LeftArm", "LeftForeArm"), UPPER_ARM, 1e-3f);
    EXPECT_TRUE(out->getSubSkeletons().empty());
    for (const char* n : {"Snap_USERPROVIDED__", "Snap_THEONLYSNAPPOSE__", "Snap_THEONLYSNAPPOSE_FIXED_ORIENTATION__"}) {
        EXPECT_EQ(out->namedPoses.count(n), 0u) << n;
        EXPECT_EQ(out->namedPoseConstraints.count(n), 0u) << n;
    }
    EXPECT_EQ(out->namedPoses.count("Kept"), 1u);
    for (const Dof& d : out->dofs) EXPECT_TRUE(d.flags & Dof::ENABLED) << d.name;
    ASSERT_TRUE(out->getClassifiers());
    // The default skeleton is untouched.
    EXPECT_EQ(s.skel->getSubSkeletons().size(), 1u);
    EXPECT_EQ(s.skel->namedPoses.size(), 4u);

    // The torso's name from the colour the spine proxies learnt: the colours
    // the scene painted them in.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out->name, m, std::regex("TorsoColor_R(\\d+)_G(\\d+)_B(\\d+)"))) << out->name;
    float painted[3] = {0, 0, 0};
    int spines = 0;
    for (size_t i = 0; i < out->proxies.size(); ++i)
        if (out->joints[size_t(out->proxies[i].jointIndex)].name.find("Spine") != std::string::npos) {
            for (int c = 0; c < 3; ++c) painted[c] += s.scene.proxyColours[i][size_t(c)];
            ++spines;
        }
    ASSERT_GT(spines, 0);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(std::stof(m[c + 1]), painted[c] / float(spines), 24.0f) << out->name;
    EXPECT_EQ(log.count("outputHeight: "), 1) << log.text();
}

TEST(ActorInitializationSnap, WithoutScalingTheSnapSkeletonAndFirstPoseComeBack) {
    SnapScene s(2, 320, 180);
    ActorInitialization ai(400, 300);
    ai.setCamerasAndBackgrounds(s.cameras, s.backgrounds);
    Provider provider;
    provider.answer = s.truths[0];
    ai.setInitialPoseProvider(provider.make());
    std::vector<float> scalingPose = s.truths[0];
    // A radius this wide keeps the scaling pose's x and z; only the height moves.
    snapParams_t r = request(false, true);
    r.radius = 500000;
    std::shared_ptr<Skeleton> out;
    multiposeData_t outPose;
    ASSERT_TRUE(ai.snapPoseDNN(s.skel, scalingPose, s.images, {}, r, out, outPose, debugOutput_t()));
    EXPECT_EQ(provider.seenPose[size_t(dof(*s.skel, "translate_x"))], scalingPose[size_t(dof(*s.skel, "translate_x"))]);
    // Standing on the floor already: the height is kept.
    EXPECT_NEAR(provider.seenPose[size_t(dof(*s.skel, "translate_y"))], scalingPose[size_t(dof(*s.skel, "translate_y"))],
                1e-6f);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->name, "figure");
    EXPECT_EQ(outPose.pose->pose, provider.answer);
    // No colouring with colours already known.
    EXPECT_FALSE(out->getClassifiers());
    // Without scaling the scale dofs were fixed during the snap; the finish
    // frees every dof again.
    for (const Dof& d : out->dofs) EXPECT_TRUE(d.flags & Dof::ENABLED) << d.name;
}

TEST(ActorInitializationSnap, ActorsAlreadyTrackedBlockSnapsStrictlyCloser) {
    SnapScene s(1, 160, 90);
    const float threshold = 500;
    ActorInitialization ai(9999, threshold);
    ai.setCamerasAndBackgrounds(s.cameras, s.backgrounds);
    Provider provider;
    std::vector<float> pose(size_t(s.skel->getNumDofs()), 0.0f);
    provider.answer = pose;
    ai.setInitialPoseProvider(provider.make());
    // Joint 5 (the left leg's scale joint) stands at x = -100, z = 0.
    struct Case {
        const char* what;
        std::vector<std::array<float, 3>> tracked;
        bool snapped;
    };
    const Case cases[] = {
        {"nobody tracked", {}, true},
        {"exactly at the distance", {{-100 + threshold, 900, 0}}, true},
        {"just inside", {{-100 + threshold - 1, 900, 0}}, false},
        {"far, then near (height ignored)", {{3000, 0, 3000}, {-100, -5000, 120}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<Skeleton> out;
        multiposeData_t outPose;
        LogCapture log;
        EXPECT_EQ(ai.snapPoseDNN(s.skel, pose, s.images, c.tracked, request(false, true), out, outPose, debugOutput_t()),
                  c.snapped);
        EXPECT_EQ(log.count("ActorInitialization::snapPoseDNN: snap failed (too close to an already tracked actor)"),
                  c.snapped ? 0 : 1)
            << log.text();
    }
}

TEST(ActorInitializationSnap, FailuresOfTheInitialPoseStep) {
    SnapScene s(1, 160, 90);
    const std::vector<float> pose(size_t(s.skel->getNumDofs()), 0.0f);
    std::shared_ptr<Skeleton> out;
    multiposeData_t outPose;
    // No provider: the check of the marker-only snap, the lock given back.
    {
        ActorInitialization ai(400, 300);
        ai.setCamerasAndBackgrounds(s.cameras, s.backgrounds);
        try {
            ai.snapPoseDNN(s.skel, pose, s.images, {}, request(true, false), out, outPose, debugOutput_t());
            ADD_FAILURE() << "snapped without a provider";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), -12345);
            EXPECT_NE(std::string(e.what()).find("0 && \"ActorInitialization: Running initial snap with markers without AI\""),
                      std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(ai.mLock.tryLock());
        ai.mLock.unlock();
    }
    // A provider that finds nobody, no cameras, a scaling pose that is not a number.
    {
        ActorInitialization ai(400, 300);
        Provider provider;
        provider.returnNull = true;
        ai.setInitialPoseProvider(provider.make());
        LogCapture log;
        EXPECT_FALSE(ai.snapPoseDNN(s.skel, pose, s.images, {}, request(true, false), out, outPose, debugOutput_t()));
        EXPECT_EQ(log.count("ActorInitialization::snapPoseDNN: no cameras!"), 1) << log.text();
        EXPECT_EQ(provider.calls, 0);
        ai.setCamerasAndBackgrounds(s.cameras, s.backgrounds);
        EXPECT_FALSE(ai.snapPoseDNN(s.skel, pose, s.images, {}, request(true, false), out, outPose, debugOutput_t()));
        EXPECT_EQ(provider.calls, 1);
        EXPECT_FALSE(out);
        std::vector<float> bad = pose;
        bad[3] = std::nanf("");
        EXPECT_THROW(ai.snapPoseDNN(s.skel, bad, s.images, {}, request(true, false), out, outPose, debugOutput_t()),
                     VellimException);
        EXPECT_TRUE(ai.mLock.tryLock());
        ai.mLock.unlock();
    }
}
