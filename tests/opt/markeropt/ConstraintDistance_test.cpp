// A distance constraint set on a tracking controller reaches the optimiser
// through the controller's constraint markers and bends the arm until the
// hand is at the set distance from the head.
#include <gtest/gtest.h>

#include <cmath>

#include "core/buffer/ConstraintsBuffer.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/tracking/TrackingNodes.h"
#include "opt/OptTestUtil.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"

namespace {

// Empty overrides keep the tracking loop from running, so the test itself calls the constraint
// functions in the order it needs.
class ShotController : public TrackingController {
public:
    void finish() override {}
    void startThread(int32_t, int32_t, int32_t, int32_t) override {}
};

// Returns the first joint with that name, or -1; callers must check before using the result as an
// index.
int jointNamed(const Skeleton& s, const std::string& name) {
    for (int j = 0; j < s.getNumJoints(); ++j)
        if (s.joints[size_t(j)].name == name) return j;
    return -1;
}

} // namespace

TEST(ConstraintDistance, PullsTheHandToTheSetLength) {
    // Two actors, so the constraint's own joint is a merged-skeleton index and
    // its target joint one relative to the target actor.
    const auto single = skeltest::makeHumanoid();
    const auto merged = Skeleton::merge({single, skeltest::makeHumanoid()}, {0u, 5u});
    // Added to a joint index of the single humanoid, this gives the index of the same joint of
    // actor 5 in the merged skeleton.
    const int first = merged->getSubSkeleton(5).jointOffset;
    const int hand = jointNamed(*single, "LeftHand_rz"), head = jointNamed(*single, "Head_rz");
    ASSERT_GE(hand, 0);
    ASSERT_GE(head, 0);
    const Float3 handTip{-80, 0, 0}, headTop{0, 100, 0};
    const float length = 400;

    EmitterNode<SkeletonBuffer> skeletons{"skeletons"};
    EmitterNode<PoseBuffer> poses{"poses"};
    EmitterNode<MarkerBuffer> constraintMarkers{"constraint markers"};
    EmitterNode<CameraBuffer> cameras{"cameras"};
    ls_optimizer opt;
    MarkerOptimizeeNode term;
    receiver<PoseBuffer> out{"out"};
    opt.setCacheSize("pose", 1);
    for (EmitterNodeBase* e : std::initializer_list<EmitterNodeBase*>{&skeletons, &poses, &constraintMarkers, &cameras})
        e->setCacheSize("emitter", 8);
    connectNodes(&opt, "skeleton", &skeletons, "emitter");
    connectNodes(&opt, "initpose", &poses, "emitter");
    connectNodes(&term, "marker", &constraintMarkers, "emitter");
    connectNodes(&term, "camera", &cameras, "emitter");
    connectReceiverDirectly(&out, &opt, "pose");
    opt.addOptimizee(&term);
    // Equal limits together with a convergence threshold of 0 are meant to give a fixed run of 200
    // iterations.
    opt.setMinIterations(200);
    opt.setMaxIterations(200);
    opt.setConvergence(0.0f);

    ShotController controller;
    controller.constraintsNode = &constraintMarkers;
    // No loop runs to supply the skeleton, so it is set by hand before the constraints are turned
    // into markers.
    controller.lastSkeleton = merged;
    Constraint c;
    c.type = static_cast<int32_t>(ConstraintType::DISTANCE);
    c.originActor = 5;
    c.originJoint = first + hand;
    c.originOffset = {handTip[0], handTip[1], handTip[2]};
    c.targetActor = 5;
    c.targetJoint = head;
    c.targetOffset = {headTop[0], headTop[1], headTop[2]};
    c.value = length;
    c.weight = 100;
    controller.setConstraints(std::make_shared<ConstraintsBuffer>(std::vector<Constraint>{c}, 0));
    // Has to come before the pull below, because the term reads its markers from the node filled
    // here, at time 0.
    controller.updateConstraintMarkers(0);

    // Measures the result by forward kinematics from the pose alone, independent of the
    // optimiser's own error. Both joints are looked up in the merged skeleton, so the head needs
    // the offset here too.
    auto distance = [&](const std::vector<float>& pose) {
        SkeletonState s(merged.get(), pose);
        const Float3 a = skelmath::transformPoint(s.joints.globalTransforms[size_t(first + hand)], handTip);
        const Float3 b = skelmath::transformPoint(s.joints.globalTransforms[size_t(first + head)], headTop);
        const Float3 d = skelmath::sub(a, b);
        return std::sqrt(skelmath::dot(d, d));
    };
    const std::vector<float> start(size_t(merged->getNumDofs()), 0.0f);
    // The start must be more than 700 away, otherwise ending near 400 would prove little.
    ASSERT_GT(distance(start), length + 300); // the arm hangs out sideways

    skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(merged, 0));
    poses.addBuffer(std::make_shared<PoseBuffer>(start, 0, 1));
    // Skeleton, start pose and markers all sit at time 0, so asking for that single instant drives
    // the solve and leaves one pose in the receiver.
    out.pull(0, 0);
    ASSERT_EQ(out.data.size(), 1u);
    const float reached = distance(out.data.back()->pose);
    RecordProperty("reached distance", std::to_string(reached));
    EXPECT_NEAR(reached, length, 2.0f);
}
