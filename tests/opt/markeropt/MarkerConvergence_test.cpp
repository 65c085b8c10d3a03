// The optimiser with a marker term, end to end through its ports: poses
// recovered from markers placed from a known pose.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/skeleton/skeleton_io.h"
#include "core/stream/VellimIStream.h"
#include "opt/OptTestUtil.h"
#include "opt/flooropt/FloorContactOptimizeeNode.h"
#include "opt/limitopt/LimitOpt.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"
#include "testpaths.h"

using namespace opttest;

namespace {

struct Settings {
    const char* label;
    unsigned minIterations, maxIterations;
    float convergence;
    float tolerance;
};
// The motion filter's and the retargeting set-up's settings.
const Settings MOTION_FILTER{"motion filter", 200, 200, 0.0f, 1e-3f};
const Settings RETARGETING{"retargeting", 50, 100, 1.0f, 2e-3f};

struct Rig {
    EmitterNode<SkeletonBuffer> skeletons{"skeletons"};
    EmitterNode<PoseBuffer> poses{"poses"};
    EmitterNode<MarkerBuffer> markers{"markers"};
    EmitterNode<CameraBuffer> cameras{"cameras"};
    ls_optimizer opt;
    MarkerOptimizeeNode term;
    receiver<PoseBuffer> out{"out"};

    Rig(const Settings& s) {
        opt.setName("optimizer filter motion");
        opt.setCacheSize("pose", 1);
        for (EmitterNodeBase* e : std::initializer_list<EmitterNodeBase*>{&skeletons, &poses, &markers, &cameras})
            e->setCacheSize("emitter", 8);
        connectNodes(&opt, "skeleton", &skeletons, "emitter");
        connectNodes(&opt, "initpose", &poses, "emitter");
        connectNodes(&term, "marker", &markers, "emitter");
        connectNodes(&term, "camera", &cameras, "emitter");
        connectReceiverDirectly(&out, &opt, "pose");
        opt.addOptimizee(&term);
        opt.setMinIterations(s.minIterations);
        opt.setMaxIterations(s.maxIterations);
        opt.setConvergence(s.convergence);
    }
    std::vector<float> solve(const std::shared_ptr<Skeleton>& skel, const std::vector<float>& start,
                             std::vector<Marker> ms) {
        skeletons.emitter.addBuffer(std::make_shared<SkeletonBuffer>(skel, 0));
        poses.addBuffer(std::make_shared<PoseBuffer>(start, 0, 1));
        markers.addBuffer(std::make_shared<MarkerBuffer>(ms, 0));
        out.pull(0, 0);
        EXPECT_EQ(out.data.size(), 1u);
        return out.data.empty() ? std::vector<float>() : out.data.back()->pose;
    }
};

Float3 pointOf(const SkeletonState& s, int joint, const Float3& offset) {
    return skelmath::transformPoint(s.joints.globalTransforms[size_t(joint)], offset);
}

// A 3D marker at offset from the joint, its target where it stands in the
// posed skeleton.
Marker markerAt(const SkeletonState& posed, int joint, const Float3& offset) {
    Marker m;
    m.type = Marker::MARKER_3D;
    m.joint = joint;
    m.offset = offset;
    m.target = pointOf(posed, joint, offset);
    m.weight = 100;
    return m;
}

// The root mean square distance (mm) from the markers to their targets with
// the skeleton posed with p.
double markerRms(const Skeleton& skel, const std::vector<Marker>& ms, const std::vector<float>& p) {
    SkeletonState s(&skel, p);
    double sum = 0;
    for (const Marker& m : ms) {
        const Float3 d = skelmath::sub(pointOf(s, m.joint, m.offset), m.target);
        sum += skelmath::dot(d, d);
    }
    return std::sqrt(sum / double(ms.size()));
}

Camera camera(CamVec3 eye) {
    Camera c("cam");
    c.lookAt(eye, CamVec3{300, 0, 0}, CamVec3{0, 1, 0}, 0.9f, 0.7f, 0.75f);
    return c;
}

} // namespace

TEST(MarkerConvergence, ThreeJointChain) {
    auto chain = makeChain();
    const std::vector<float> truth{0.2f, -0.3f, 0.4f};
    SkeletonState posed(chain.get(), truth);
    const Float3 end{300, 0, 0};
    const Camera cams[2] = {camera(CamVec3{300, 200, 2500}), camera(CamVec3{2800, 400, 600})};
    for (bool image : {false, true})
        for (const Settings& s : {MOTION_FILTER, RETARGETING}) {
            SCOPED_TRACE(std::string(s.label) + (image ? ", MARKER_2D in two cameras" : ", MARKER_3D"));
            Rig rig(s);
            std::vector<Marker> ms;
            for (int j = 0; j < 3; ++j) {
                const Float3 P = pointOf(posed, j, end);
                if (!image) {
                    ms.push_back(markerAt(posed, j, end));
                    continue;
                }
                for (int c = 0; c < 2; ++c) {
                    const CamMat4& A = cams[c].getProjection();
                    float h[3];
                    for (int r = 0; r < 3; ++r) h[r] = A(r, 0) * P[0] + A(r, 1) * P[1] + A(r, 2) * P[2] + A(r, 3);
                    Marker m;
                    m.type = Marker::MARKER_2D;
                    m.camera = c;
                    m.joint = j;
                    m.offset = end;
                    m.target = {h[0] / h[2], h[1] / h[2], 0};
                    m.weight = 100;
                    ms.push_back(m);
                }
            }
            for (int c = 0; c < 2; ++c) rig.cameras.addBuffer(std::make_shared<CameraBuffer>(cams[c], c, 0));
            std::vector<float> start = truth;
            for (float& v : start) v += 0.3f;
            const std::vector<float> result = rig.solve(chain, start, ms);
            ASSERT_EQ(result.size(), 3u);
            for (size_t i = 0; i < 3; ++i) {
                EXPECT_NEAR(result[i], truth[i], s.tolerance) << i;
                RecordProperty(std::string(s.label) + (image ? " 2D" : " 3D") + " error " + std::to_string(i),
                               std::to_string(result[i] - truth[i]));
            }
            if (s.convergence == 0) { EXPECT_EQ(rig.opt.lastIterations, 200); }
        }
}

TEST(MarkerConvergence, HumanoidWithFortyMarkers) {
    auto humanoid = skeltest::makeHumanoid();
    ASSERT_EQ(humanoid->getNumJoints(), 70);
    ASSERT_EQ(humanoid->getNumDofs(), 66);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> pose(-0.3f, 0.3f);
    std::vector<float> truth(66, 0.0f);
    for (size_t i = 0; i < truth.size(); ++i) truth[i] = i < 3 ? 20.0f * pose(rng) : pose(rng);
    SkeletonState posed(humanoid.get(), truth);

    // Two markers on the last joint of every ball joint (the rotations about
    // z), forty in all.
    std::vector<Marker> ms;
    for (int j = 0; j < humanoid->getNumJoints() && ms.size() < 40; ++j) {
        const Joint& joint = humanoid->joints[size_t(j)];
        if (joint.getAxisType() != 'z' || joint.type != 'r') continue;
        for (const Float3& offset : {Float3{60, 40, 20}, Float3{-30, 50, -40}}) {
            if (ms.size() == 40) break;
            ms.push_back(markerAt(posed, j, offset));
        }
    }
    ASSERT_EQ(ms.size(), 40u);
    auto rms = [&](const std::vector<float>& p) { return markerRms(*humanoid, ms, p); };
    std::vector<float> start = truth;
    std::bernoulli_distribution sign;
    for (size_t i = 3; i < start.size(); ++i) start[i] += sign(rng) ? 0.1f : -0.1f;
    Rig rig(MOTION_FILTER);
    const std::vector<float> result = rig.solve(humanoid, start, ms);
    ASSERT_EQ(result.size(), 66u);
    const double before = rms(start), after = rms(result);
    EXPECT_LT(after, 0.1 * before) << "marker RMS " << before << " -> " << after;
    RecordProperty("markerRmsBefore", std::to_string(before));
    RecordProperty("markerRmsAfter", std::to_string(after));
}

// The default characters hold lone 'x' records (the forearm rolls, followed by
// the hands' translation and triple): the optimiser's free-axis form leaves
// them on their own axes and the solve brings the arms back onto their
// markers, on the character with fingers too.
TEST(MarkerConvergence, DefaultCharactersWithLoneRollRecords) {
    for (const char* name : {"defaultLive", "defaultLiveHandsFace"}) {
        SCOPED_TRACE(name);
        auto skel = skeltest::loadActorSkeleton(name);
        // The body's shape stays as it is; only the pose is solved.
        for (Dof& d : skel->dofs)
            if (d.isShared()) d.flags = static_cast<uint8_t>(d.flags & ~Dof::ENABLED);
        const int rolls[2] = {skel->getJointIndex("LeftForeArmRoll"), skel->getJointIndex("RightForeArmRoll")};
        ASSERT_GE(rolls[0], 0);
        ASSERT_GE(rolls[1], 0);
        // The rolls are the lone kind: the record after each is no 'y' rotation.
        for (int r : rolls) ASSERT_FALSE(skel->joints[size_t(r + 1)].type == 'r' &&
                                         skel->joints[size_t(r + 1)].getAxisType() == 'y');

        std::mt19937 rng(13);
        std::uniform_real_distribution<float> turn(-0.3f, 0.3f);
        std::vector<float> truth(size_t(skel->getNumDofs()), 0.0f);
        std::vector<size_t> rotations;
        for (const Joint& j : skel->joints)
            if (j.type == 'r' && j.influences.size() == 1 && skel->dofs[size_t(j.influences[0].dof)].isEnabled())
                rotations.push_back(size_t(j.influences[0].dof));
        for (size_t d : rotations) truth[d] = turn(rng);
        SkeletonState posed(skel.get(), truth);

        // Two markers off the axis of every rotation that ends a triple and of
        // the rolls, so that each roll is seen; the fingers go without (the
        // solve is about the arms).
        auto finger = [](const std::string& n) {
            for (const char* f : {"Thumb", "Index", "Middle", "Ring", "Pinky"})
                if (n.find(f) != std::string::npos) return true;
            return false;
        };
        std::vector<Marker> ms;
        for (int j = 0; j < skel->getNumJoints(); ++j) {
            const Joint& joint = skel->joints[size_t(j)];
            if (joint.type != 'r' || finger(joint.name)) continue;
            if (joint.getAxisType() != 'z' && j != rolls[0] && j != rolls[1]) continue;
            for (const Float3& offset : {Float3{60, 40, 20}, Float3{-30, 50, -40}}) {
                ms.push_back(markerAt(posed, j, offset));
            }
        }
        auto rms = [&](const std::vector<float>& p) { return markerRms(*skel, ms, p); };
        std::vector<float> start = truth;
        std::bernoulli_distribution sign;
        // The arms, from the upper arms to the hands, start off their poses.
        for (size_t d : rotations) {
            const std::string& dof = skel->dofs[d].name;
            if (dof.find("Arm") != std::string::npos || dof.rfind("LeftHand_r", 0) == 0 ||
                dof.rfind("RightHand_r", 0) == 0)
                start[d] += sign(rng) ? 0.1f : -0.1f;
        }
        Rig rig(MOTION_FILTER);
        std::vector<float> result;
        ASSERT_NO_THROW(result = rig.solve(skel, start, ms));
        ASSERT_EQ(result.size(), truth.size());
        for (float v : result) ASSERT_TRUE(std::isfinite(v));
        // The rolls about the arm's bone are shared by three records (the
        // upper arm's, the forearm's and the roll), so no single roll is
        // recovered and 200 steps leave part of the error.
        const double before = rms(start), after = rms(result);
        EXPECT_LT(after, 0.25 * before) << "marker RMS " << before << " -> " << after;
        RecordProperty(std::string(name) + "MarkerRmsAfter", std::to_string(after));
    }
}

namespace {

// Central differences of the optimizer's energy.
std::vector<double> numericGradient(Optimizer& opt, std::vector<float> params) {
    std::vector<double> g(params.size());
    std::vector<float> scratch;
    for (size_t i = 0; i < params.size(); ++i) {
        const float keep = params[i];
        params[i] = keep + 1e-3f;
        const double up = opt.evaluateEnergyAndGradient(params, scratch);
        params[i] = keep - 1e-3f;
        const double down = opt.evaluateEnergyAndGradient(params, scratch);
        params[i] = keep;
        g[i] = (up - down) / 2e-3;
    }
    return g;
}

// A limb of a slider (dof 0, shared between poses), two rotations and a
// sphere at the tip, with a limit on the last rotation.
std::shared_ptr<Skeleton> fittedLimb() {
    auto s = std::make_shared<Skeleton>();
    addDofJoint(*s, "slide", -1, 't', '-', {0, 100, 0}, {0, 1, 0});
    addDofJoint(*s, "yaw", 0, 'r', '-', {0, 0, 0}, {0, 1, 0});
    addDofJoint(*s, "pitch", 1, 'r', '-', {300, 0, 0}, {0, 0, 1});
    JointLimit l;
    l.enabled = true;
    l.jointIndex = 2;
    l.lower = -0.2f;
    l.upper = 0.2f;
    l.weight = 100;
    s->setLimits({l});
    Proxy p;
    p.jointIndex = 2;
    p.position = {300, 0, 0};
    p.size = 80;
    s->proxies = {p};
    s->setDofShared(0, true);
    s->finalize();
    return s;
}

// Every term of one pose index: markers, the limit and the floor.
struct Terms {
    MarkerOptimizeeNode markers;
    LimitOpt limits;
    FloorContactOptimizeeNode floor;
    Terms(Optimizer& opt, int pose, const std::vector<int64_t>& times) {
        for (Optimizee* t : std::initializer_list<Optimizee*>{&markers, &limits, &floor}) {
            t->setPoseIndex(pose);
            opt.addOptimizee(t);
        }
        for (int64_t t : times) {
            Marker m;
            m.type = Marker::MARKER_3D;
            m.joint = 2;
            m.offset = {300, 0, 0};
            m.target = {400.0f + float(t), -100.0f + 50.0f * pose, 200};
            m.weight = 1000;
            markers.markerReceiver.data.push_back(std::make_shared<MarkerBuffer>(std::vector<Marker>{m}, t));
        }
    }
};

void expectMatches(const std::vector<float>& g, const std::vector<double>& fd, const std::vector<double>& divisor) {
    double norm = 0;
    for (float v : g) norm += double(v) * v;
    norm = std::sqrt(norm);
    ASSERT_GT(norm, 0.0);
    for (size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], fd[i] / divisor[i], 0.01 * norm) << i;
}

} // namespace

TEST(OptimizerGradient, EveryTermInEveryLayout) {
    auto skel = fittedLimb();
    auto state = [&](std::vector<float> p) {
        return std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(skel), p);
    };
    {
        SCOPED_TRACE("single pose");
        ls_optimizer opt;
        opt.numParams = 3;
        opt.timedStates[{0, 0}] = TimedState{0, state({0, 0, 0})};
        Terms terms(opt, 0, {0});
        const std::vector<float> params{-60, 0.3f, 0.45f};
        std::vector<float> g;
        opt.evaluateEnergyAndGradient(params, g);
        expectMatches(g, numericGradient(opt, params), {1, 1, 1});
    }
    {
        SCOPED_TRACE("two poses");
        ls_optimizer opt;
        opt.setMultiPose(true);
        opt.numSharedParams = 1;
        opt.numPoseParams = 2;
        opt.numParams = 5;
        opt.timedStates[{0, 0}] = TimedState{0, state({0, 0, 0})};
        opt.timedStates[{10, 1}] = TimedState{0, state({0, 0, 0})};
        Terms pose0(opt, 0, {0}), pose1(opt, 1, {10});
        const std::vector<float> params{-60, 0.3f, 0.45f, -0.2f, -0.35f};
        std::vector<float> g;
        opt.evaluateEnergyAndGradient(params, g);
        // The shared block is the sum over the poses divided by P + 1 = 2.
        expectMatches(g, numericGradient(opt, params), {2, 1, 1, 1, 1});
    }
    {
        SCOPED_TRACE("order-2 polynomial");
        ls_optimizer opt;
        opt.setPolyOrder(2);
        opt.numParams = 3;
        opt.centerTime = 100;
        opt.halfRange = 50;
        int m = 0;
        for (int64_t t : {50, 100, 150}) opt.timedStates[{t, 0}] = TimedState{m++, state({0, 0, 0})};
        Terms terms(opt, 0, {50, 100, 150});
        const std::vector<float> coeffs{-60, 0.3f, 0.45f, 10, 0.1f, -0.2f, -5, 0.05f, 0.1f};
        std::vector<float> g;
        opt.evaluateEnergyAndGradient(coeffs, g);
        expectMatches(g, numericGradient(opt, coeffs), std::vector<double>(9, 1.0));
    }
}

