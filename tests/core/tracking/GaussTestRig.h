#pragma once
// Shared pieces of the image-energy tests: small skeletons with every joint
// kind, a compute core set up on a rendered scene, and a central-difference
// check of its gradient.
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "TrackingScene.h"
#include "core/buffer/BackgroundModelBuffer.h"
#include "core/buffer/PoseBuffer.h"
#include "core/camera/CameraBuffer.h"
#include "core/image/ImageBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "core/tracking/CpuCore.h"
#include "testpaths.h"

namespace gausstest {

// Appends a joint driven by a new dof; returns its index.
inline int addJoint(Skeleton& s, const std::string& name, int parent, char type, Float3 offset, Float3 axis) {
    const int dof = s.getNumDofs();
    Joint j = skeltest::makeJoint(name, parent, type, '-', offset, dof, 1.0f);
    j.setAxis(axis);
    s.addJoint(j);
    s.resizeDofs(size_t(dof) + 1);
    s.setDofName(dof, name);
    s.setDofFlags(dof, Dof::ENABLED);
    return s.getNumJoints() - 1;
}

inline void addProxy(Skeleton& s, int joint, Float3 position, float size, const std::string& name) {
    Proxy p;
    p.jointIndex = joint;
    p.position = position;
    p.size = size;
    p.name = name;
    s.proxies.push_back(p);
}

// A standing figure of every joint kind: root translations and rotation, a
// scale joint (the upper body), a size joint (the arm's thickness) and a
// bending arm, with proxies on each part. origin: its root position.
inline void appendFigure(Skeleton& s, Float3 origin, const std::string& prefix) {
    int j = addJoint(s, prefix + "tx", -1, 't', origin, {1, 0, 0});
    j = addJoint(s, prefix + "ty", j, 't', {0, 0, 0}, {0, 1, 0});
    j = addJoint(s, prefix + "tz", j, 't', {0, 0, 0}, {0, 0, 1});
    const int root = addJoint(s, prefix + "ry", j, 'r', {0, 0, 0}, {0, 1, 0});
    addProxy(s, root, {0, 0, 0}, 130, prefix + "Hips");
    addProxy(s, root, {-90, -450, 0}, 90, prefix + "LeftUpLeg");
    addProxy(s, root, {90, -450, 0}, 90, prefix + "RightUpLeg");
    const int scale = addJoint(s, prefix + "scale", root, 's', {0, 100, 0}, {1, 0, 0});
    addProxy(s, scale, {0, 250, 0}, 150, prefix + "Spine");
    addProxy(s, scale, {0, 520, 0}, 100, prefix + "Head");
    const int shoulder = addJoint(s, prefix + "shoulder", scale, 'r', {200, 380, 0}, {0, 0, 1});
    const int size = addJoint(s, prefix + "size", shoulder, 'v', {0, 0, 0}, {1, 0, 0});
    addProxy(s, size, {120, 0, 0}, 60, prefix + "LeftArm");
    const int elbow = addJoint(s, prefix + "elbow", size, 'r', {260, 0, 0}, {0, 0, 1});
    addProxy(s, elbow, {130, 0, 0}, 50, prefix + "LeftForeArm");
}

inline std::shared_ptr<Skeleton> makeFigure() {
    auto s = std::make_shared<Skeleton>();
    s->name = "figure";
    appendFigure(*s, {0, 950, 0}, "");
    s->finalize();
    return s;
}

// Root height and a pose with a bent arm; values per dof of makeFigure.
inline std::vector<float> figurePose() { return {0, 0, 0, 0.3f, 0.1f, 0.4f, 0.2f, 0.5f}; }

// The default character with hands and face, with size joints for its proxies.
inline std::shared_ptr<Skeleton> defaultCharacter(std::vector<float>& pose, bool sizeJoints) {
    auto s = trackingscene::loadDefaultHandsFace(orvanti_test::sourceDir(), pose);
    if (sizeJoints) Skeleton::insertJoints(*s, pose, 8, 1.0f);
    return s;
}

// A core prepared on a scene: the graph's buffers of every view and the core.
struct CoreRig {
    trackingscene::Scene scene;
    std::vector<std::shared_ptr<CameraBuffer>> cameraBuffers;
    std::unordered_map<int32_t, const Camera*> cameras;
    std::vector<std::shared_ptr<ImageBuffer>> images;
    std::unordered_map<int32_t, std::shared_ptr<BackgroundModelBuffer>> backgrounds;
    CpuCore core;

    // Silhouettes: the images are the true masks (similarity +1 on the person).
    void build(const trackingscene::Scene& s, bool silhouettes, const std::vector<int64_t>& timestamps = {}) {
        scene = s;
        cameraBuffers.clear();
        cameras.clear();
        images.clear();
        backgrounds.clear();
        for (size_t i = 0; i < scene.views.size(); ++i) {
            const int64_t t = i < timestamps.size() ? timestamps[i] : 0;
            cameraBuffers.push_back(trackingscene::cameraBuffer(scene, i, t));
            cameras[int32_t(i)] = &cameraBuffers.back()->camera;
            images.push_back(silhouettes ? trackingscene::maskBuffer(scene, i, t)
                                         : trackingscene::imageBuffer(scene, i, t));
        }
        core.parameters.useSilhouettes = silhouettes;
        core.parameters.usePreciseMode = true;
    }

    void prepare(const std::vector<float>& pose, uint32_t polyOrder = 0, uint32_t poseIndex = 0) {
        PoseBuffer initial(pose, 0, 1);
        core.prepareFrame(polyOrder, scene.skeleton, &initial, cameras, images, backgrounds, nullptr, poseIndex);
    }

    std::shared_ptr<SkeletonState> state(const std::vector<float>& pose) const {
        return std::make_shared<SkeletonState>(std::shared_ptr<const Skeleton>(scene.skeleton), pose);
    }
};

inline TimedStates single(const std::shared_ptr<SkeletonState>& s, int64_t t = 0, int32_t pose = 0, int32_t slot = 0) {
    TimedStates ts;
    ts[{t, pose}] = TimedState{slot, s};
    return ts;
}

struct GradientCheck {
    std::vector<float> analytic;
    std::vector<double> numeric;
    double norm = 0;
};

// The core's gradient over the dofs of the state at key against central
// differences of its energy (step h). The gradient has blocks of P values.
inline GradientCheck checkGradient(CpuCore& core, TimedStates& poses, std::pair<int64_t, int32_t> key,
                                   uint32_t polyOrder, bool multiPose, size_t blocks, double h = 1e-3) {
    SkeletonState& st = *poses.at(key).state;
    const std::vector<float> base = st.parameters;
    const size_t P = base.size();
    GradientCheck r;
    r.analytic.assign(P * blocks, 0.0f);
    core.computeEnergyAndGradient(polyOrder, multiPose, r.analytic, poses, 1.0f);
    const size_t offset = P * size_t(poses.at(key).sampleIndex) * (polyOrder != 0 ? 1 : 0);
    r.numeric.assign(P, 0.0);
    for (size_t k = 0; k < P; ++k) {
        std::vector<float> p = base;
        p[k] = base[k] + float(h);
        st.update(p);
        const double up = core.computeEnergy(polyOrder, multiPose, poses);
        p[k] = base[k] - float(h);
        st.update(p);
        const double down = core.computeEnergy(polyOrder, multiPose, poses);
        r.numeric[k] = (up - down) / (2 * h);
    }
    st.update(base);
    for (size_t k = 0; k < P; ++k) r.norm += double(r.analytic[offset + k]) * r.analytic[offset + k];
    r.norm = std::sqrt(r.norm);
    if (offset) r.analytic.erase(r.analytic.begin(), r.analytic.begin() + std::ptrdiff_t(offset));
    r.analytic.resize(P);
    return r;
}

} // namespace gausstest
