#pragma once
// A small standing figure whose legs and arms are lengthened by two shared
// scale dofs ("leg_scale", "arm_scale": factor 2^value), rendered as proxy
// discs in a ring of cameras at several poses, for the scaling and snapping
// tests and the multi-pose benchmark.
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "TrackingScene.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "opt/actorinit/ActorInitializationTypes.h"

namespace scalingfigure {

constexpr float THIGH = 420, SHIN = 420, UPPER_ARM = 280, FOREARM = 260; // mm

// A joint driven by dof (value = weight x dof); returns its index.
inline int addJoint(Skeleton& s, const std::string& name, int parent, char type, Float3 offset, Float3 axis, int dof,
                    float weight = 1.0f) {
    Joint j = skeltest::makeJoint(name, parent, type, '-', offset, dof, weight);
    j.setAxis(axis);
    s.addJoint(j);
    return s.getNumJoints() - 1;
}

// A new dof and the joint it drives.
inline int addDofJoint(Skeleton& s, const std::string& name, int parent, char type, Float3 offset, Float3 axis,
                       float weight = 1.0f, uint8_t flags = Dof::ENABLED) {
    const int dof = s.getNumDofs();
    s.resizeDofs(size_t(dof) + 1);
    s.setDofName(dof, name);
    s.setDofFlags(dof, flags);
    return addJoint(s, name, parent, type, offset, axis, dof, weight);
}

inline void addProxy(Skeleton& s, int joint, Float3 position, float size, const std::string& name) {
    Proxy p;
    p.jointIndex = joint;
    p.position = position;
    p.size = size;
    p.name = name;
    s.proxies.push_back(p);
}

// Root translations in metres ("translate_x/y/z"), a heading, legs with hip
// and knee, a spine with both arms (shoulder, elbow) and a head. The two
// scale dofs come first and are shared by all poses.
inline std::shared_ptr<Skeleton> makeFigure() {
    auto s = std::make_shared<Skeleton>();
    s->name = "figure";
    s->resizeDofs(2);
    s->setDofName(0, "leg_scale");
    s->setDofFlags(0, Dof::ENABLED | Dof::SHARED);
    s->setDofName(1, "arm_scale");
    s->setDofFlags(1, Dof::ENABLED | Dof::SHARED);
    int j = addDofJoint(*s, "translate_x", -1, 't', {0, 0, 0}, {1, 0, 0}, 1000);
    j = addDofJoint(*s, "translate_y", j, 't', {0, 0, 0}, {0, 1, 0}, 1000);
    j = addDofJoint(*s, "translate_z", j, 't', {0, 0, 0}, {0, 0, 1}, 1000);
    const int root = addDofJoint(*s, "Hips", j, 'r', {0, 0, 0}, {0, 1, 0});
    addProxy(*s, root, {0, 0, 0}, 120, "Hips");
    for (int side = 0; side < 2; ++side) {
        const std::string n = side == 0 ? "Left" : "Right";
        const float x = side == 0 ? -100.0f : 100.0f;
        const int hip = addDofJoint(*s, n + "UpLeg", root, 'r', {x, -50, 0}, {1, 0, 0});
        const int scale = addJoint(*s, n + "LegScale", hip, 's', {0, 0, 0}, {1, 0, 0}, 0);
        addProxy(*s, scale, {0, -140, 0}, 75, n + "UpLeg");
        addProxy(*s, scale, {0, -280, 0}, 65, n + "UpLeg");
        const int knee = addDofJoint(*s, n + "Leg", scale, 'r', {0, -THIGH, 0}, {1, 0, 0});
        addProxy(*s, knee, {0, -140, 0}, 55, n + "Leg");
        addProxy(*s, knee, {0, -280, 0}, 50, n + "Leg");
        const int foot = addJoint(*s, n + "Foot", knee, 'r', {0, -SHIN, 0}, {1, 0, 0}, -1);
        addProxy(*s, foot, {0, 0, 50}, 50, n + "Foot");
    }
    const int spine = addDofJoint(*s, "Spine", root, 'r', {0, 100, 0}, {1, 0, 0});
    addProxy(*s, spine, {0, 150, 0}, 140, "Spine");
    addProxy(*s, spine, {0, 350, 0}, 140, "Spine");
    addProxy(*s, spine, {0, 620, 0}, 100, "Head");
    for (int side = 0; side < 2; ++side) {
        const std::string n = side == 0 ? "Left" : "Right";
        const float x = side == 0 ? -210.0f : 210.0f;
        const int shoulder = addDofJoint(*s, n + "Arm", spine, 'r', {x, 450, 0}, {0, 0, 1});
        const int scale = addJoint(*s, n + "ArmScale", shoulder, 's', {0, 0, 0}, {1, 0, 0}, 1);
        addProxy(*s, scale, {0, -90, 0}, 50, n + "Arm");
        addProxy(*s, scale, {0, -190, 0}, 45, n + "Arm");
        const int elbow = addDofJoint(*s, n + "ForeArm", scale, 'r', {0, -UPPER_ARM, 0}, {1, 0, 0});
        addProxy(*s, elbow, {0, -90, 0}, 40, n + "ForeArm");
        addProxy(*s, elbow, {0, -180, 0}, 38, n + "ForeArm");
        const int hand = addJoint(*s, n + "Hand", elbow, 'r', {0, -FOREARM, 0}, {1, 0, 0}, -1);
        addProxy(*s, hand, {0, -60, 0}, 40, n + "Hand");
    }
    s->finalize();
    s->setProxies(s->proxies, true);
    return s;
}

inline int dof(const Skeleton& s, const char* name) { return s.getDofIndex(name); }

// Four poses of the figure (heading, arms raised and bent, a step, knees
// bent), standing on the floor, with the scale dofs set to legScale/armScale.
inline std::vector<std::vector<float>> fourPoses(const Skeleton& s, float legScale, float armScale) {
    struct P {
        float x, z, heading, leftArm, rightArm, leftElbow, rightElbow, leftHip, rightHip, leftKnee, rightKnee;
    };
    const P table[4] = {
        {0, 0, 0.0f, -1.3f, 1.3f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        {150, -100, 0.7f, -0.6f, 1.5f, -0.8f, 0.0f, 0.35f, -0.25f, 0.0f, 0.3f},
        {-120, 80, 1.5f, -1.5f, 0.7f, 0.0f, -0.9f, -0.3f, 0.3f, 0.4f, 0.0f},
        {60, 150, -0.8f, -1.0f, 1.0f, -1.2f, -1.2f, 0.2f, 0.2f, 0.3f, 0.3f},
    };
    std::vector<std::vector<float>> poses;
    for (const P& p : table) {
        std::vector<float> v(size_t(s.getNumDofs()), 0.0f);
        v[size_t(dof(s, "leg_scale"))] = legScale;
        v[size_t(dof(s, "arm_scale"))] = armScale;
        v[size_t(dof(s, "translate_x"))] = p.x * 0.001f;
        v[size_t(dof(s, "translate_z"))] = p.z * 0.001f;
        v[size_t(dof(s, "Hips"))] = p.heading;
        v[size_t(dof(s, "LeftArm"))] = p.leftArm;
        v[size_t(dof(s, "RightArm"))] = p.rightArm;
        v[size_t(dof(s, "LeftForeArm"))] = p.leftElbow;
        v[size_t(dof(s, "RightForeArm"))] = p.rightElbow;
        v[size_t(dof(s, "LeftUpLeg"))] = p.leftHip;
        v[size_t(dof(s, "RightUpLeg"))] = p.rightHip;
        v[size_t(dof(s, "LeftLeg"))] = p.leftKnee;
        v[size_t(dof(s, "RightLeg"))] = p.rightKnee;
        // Lowest sphere bottom onto the floor.
        SkeletonState state(&s, v);
        float lowest = 1e9f;
        const auto& ps = state.getProxyState();
        for (size_t k = 0; k < ps.position.size(); ++k) lowest = std::min(lowest, ps.position[k][1] - ps.variance[k]);
        v[size_t(dof(s, "translate_y"))] -= lowest * 0.001f;
        poses.push_back(v);
    }
    return poses;
}

// Distance between two joints of the posed skeleton.
inline float jointDistance(const Skeleton& s, const std::vector<float>& pose, const char* a, const char* b) {
    SkeletonState state(&s, pose);
    const Float3& p = state.jointPositions().jointPositions[size_t(s.getJointIndex(a))];
    const Float3& q = state.jointPositions().jointPositions[size_t(s.getJointIndex(b))];
    return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

// The background model of view i.
inline std::shared_ptr<BackgroundModelBuffer> backgroundOf(const trackingscene::Scene& scene, size_t i, int64_t t) {
    return trackingscene::backgroundBuffer(scene, i, t);
}

struct RenderedPoses {
    std::vector<multiposeData_t> poses;
    std::unordered_map<uint32_t, Camera> cameras;
    std::unordered_map<uint32_t, std::shared_ptr<BackgroundModelBuffer>> backgrounds;
    std::vector<trackingscene::Scene> scenes;
};

// Every truth pose rendered in the camera ring at timestamps 0, 100000, ...;
// each pose record carries the images, the true masks and start (its dofs).
inline RenderedPoses render(const std::shared_ptr<Skeleton>& skel, const std::vector<std::vector<float>>& truths,
                            const std::vector<std::vector<float>>& starts, const trackingscene::SceneOptions& options) {
    RenderedPoses r;
    for (size_t k = 0; k < truths.size(); ++k) {
        const int64_t t = int64_t(k) * 100000;
        r.scenes.push_back(trackingscene::renderDiscScene(skel, truths[k], options));
        const trackingscene::Scene& scene = r.scenes.back();
        multiposeData_t p;
        for (size_t i = 0; i < scene.views.size(); ++i) {
            p.images.push_back(trackingscene::imageBuffer(scene, i, t));
            p.masks.push_back(trackingscene::maskBuffer(scene, i, t));
            if (k == 0) {
                r.cameras[uint32_t(i)] = scene.cameras[i].record;
                r.backgrounds[uint32_t(i)] = backgroundOf(scene, i, t);
            }
        }
        p.pose = std::make_shared<PoseBuffer>(starts[k], t, 1);
        p.frame = int(k);
        r.poses.push_back(std::move(p));
    }
    return r;
}

} // namespace scalingfigure
