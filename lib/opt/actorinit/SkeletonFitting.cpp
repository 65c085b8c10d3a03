#include "opt/actorinit/SkeletonFitting.h"

#include <cmath>
#include <string>

#include "core/bakeskeleton/ExportNaming.h"
#include "core/graph/Emitter.h"
#include "core/graph/Receiver.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonBuffer.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SpineMapping.h"
#include "opt/markeropt/MarkerOptimizeeNode.h"
#include "opt/optimizer/LsOptimizer.h"

namespace {

// A model's markers do not say how the spine divides nor how far the hip
// joints sit below the pelvis, so these two shape dofs never move in a fit.
bool isFixedShapeDof(const std::string& name) { return name == "spine_stretch" || name == "hip_updown"; }

// The optimiser's steps are its gradient times a step factor of at most 1, so
// the marker term's weight sets how fast the fit closes in: at a tenth of the
// term's usual weight, 2000 iterations leave an elbow or a knee of a person
// standing in another pose 10 to 40 mm off its marker; at the usual weight the
// joints come within 2 mm.
constexpr float MARKER_TERM_WEIGHT = 1.0f;

float distance(const Float3& a, const Float3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

Float3 mean(const Float3& a, const Float3& b) { return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; }

void setEnabled(Dof& d, bool on) {
    if (on) d.flags = static_cast<uint8_t>(d.flags | Dof::ENABLED);
    else d.flags = static_cast<uint8_t>(d.flags & ~Dof::ENABLED);
}

// The model's position of a named point: "UpLeg" and "Arm" are the centres
// between the two hip or shoulder joints, any other text a joint of that name.
// False when the model lacks a joint it needs.
bool modelPoint(const Skeleton& model, const SkeletonState& state, const std::string& name, Float3& out) {
    const std::vector<Float3>& p = state.jointPositions().jointPositions;
    auto at = [&](const std::string& joint, Float3& q) {
        const int i = model.getJointIndex(joint);
        if (i < 0) return false;
        q = p[size_t(i)];
        return true;
    };
    if (name == "UpLeg" || name == "Arm") {
        Float3 l, r;
        if (!at("Left" + name + "_rx", l) || !at("Right" + name + "_rx", r)) return false;
        out = mean(l, r);
        return true;
    }
    return at(name, out);
}

} // namespace

void printMarkerDistances(const SkeletonState& state, const MarkerBuffer& markers) {
    VELLIM_CHECK(state.isValid());
    const Skeleton* skel = state.getRawSkeleton();
    const std::vector<Float3>& p = state.jointPositions().jointPositions;
    for (const Marker& m : markers.markers) {
        VELLIM_CHECK(m.type == Marker::MARKER_3D);
        // A marker whose joint the skeleton lacks (a file's label without a
        // counterpart) has no distance to report; the optimiser leaves it out too.
        if (m.joint < 0 || size_t(m.joint) >= p.size()) {
            logNote("marker on joint %d: no such joint", int(m.joint));
            continue;
        }
        const Float3& j = p[size_t(m.joint)];
        logNote("%s: (%g, %g, %g) -> (%g, %g, %g) ~ %g", skel->joints[size_t(m.joint)].name.c_str(), double(j[0]),
                double(j[1]), double(j[2]), double(m.target[0]), double(m.target[1]), double(m.target[2]),
                double(distance(j, m.target)));
    }
}

void printBoneLengths(const SkeletonState& state) {
    VELLIM_CHECK(state.isValid());
    const Skeleton* skel = state.getRawSkeleton();
    const std::vector<Float3>& p = state.jointPositions().jointPositions;
    static const char* const bones[8][2] = {
        {"RightUpLeg_rx", "RightLeg_rx"},     {"RightLeg_rx", "RightFoot_rx"},    {"LeftUpLeg_rx", "LeftLeg_rx"},
        {"LeftLeg_rx", "LeftFoot_rx"},        {"RightArm_rx", "RightForeArm_rx"}, {"RightForeArm_rx", "RightHand_rx"},
        {"LeftArm_rx", "LeftForeArm_rx"},     {"LeftForeArm_rx", "LeftHand_rx"}};
    for (const auto& bone : bones) {
        const int a = skel->getJointIndex(bone[0]), b = skel->getJointIndex(bone[1]);
        if (a >= 0 && b >= 0)
            logNote("printBoneLengths: bone %s -> %s: %g", bone[0], bone[1],
                    double(distance(p[size_t(a)], p[size_t(b)])));
        else
            logNote("printBoneLengths: bone %s -> %s not found!", bone[0], bone[1]);
    }
}

std::vector<float> optimizeDofsToMarkers(std::shared_ptr<Skeleton> skeleton, const std::vector<float>& startDofs,
                                         std::shared_ptr<MarkerBuffer> markers) {
    EmitterNode<SkeletonBuffer> skeletonNode("emitterNode");
    EmitterNode<PoseBuffer> poseNode("emitterNode");
    EmitterNode<MarkerBuffer> markerNode("emitterNode");
    for (EmitterNodeBase* node : {static_cast<EmitterNodeBase*>(&skeletonNode), static_cast<EmitterNodeBase*>(&poseNode),
                                  static_cast<EmitterNodeBase*>(&markerNode)})
        node->setCacheSize("emitter", 1);
    markerNode.addBuffer(markers);
    poseNode.addBuffer(std::make_shared<PoseBuffer>(startDofs, 0, 100));
    skeletonNode.addBuffer(std::make_shared<SkeletonBuffer>(skeleton, 0));

    MarkerOptimizeeNode term;
    connectNodes(&term, "marker", &markerNode, "emitter");
    term.setWeight(MARKER_TERM_WEIGHT);

    ls_optimizer optimizer;
    optimizer.setMinIterations(2000);
    optimizer.setMaxIterations(2000);
    optimizer.setCacheSize("pose", 1);
    connectNodes(&optimizer, "initpose", &poseNode, "emitter");
    connectNodes(&optimizer, "skeleton", &skeletonNode, "emitter");
    bool listed = false;
    for (const Optimizee* o : optimizer.optimizees) listed = listed || o == &term;
    if (!listed) optimizer.addOptimizee(&term);

    receiver<PoseBuffer> poseReceiver("poseReceiver");
    poseReceiver.setUpdate(1);
    connectReceiverDirectly(&poseReceiver, &optimizer, "pose");
    poseReceiver.pull(-105, 105);
    VELLIM_CHECK(poseReceiver.data.size() == 1);
    return poseReceiver.data.front()->pose;
}

std::vector<float> fitSkeletonDofs(std::shared_ptr<Skeleton> skeleton, std::vector<float> dofs,
                                   std::shared_ptr<Skeleton> model, std::vector<float> modelDofs,
                                   std::shared_ptr<MarkerBuffer> markers) {
    SkeletonState state(skeleton, dofs);
    std::shared_ptr<MarkerBuffer> targets = std::make_shared<MarkerBuffer>(std::vector<Marker>(), 0);

    if (model) {
        SkeletonState modelState(model, modelDofs);
        std::vector<std::string> bases, modelJoints, secondPoints;
        std::vector<float> weights;
        mapSpineJoints(skeleton, model, bases, modelJoints, secondPoints, weights);

        // Move the skeleton onto the model first, so that the optimiser starts
        // near its goal instead of crawling there in small steps.
        const int hip = skeleton->getJointIndex("LeftUpLeg_rx"), modelHip = model->getJointIndex("LeftUpLeg_rx");
        if (hip >= 0 && modelHip >= 0 && dofs.size() >= 3) {
            const Float3 a = state.jointPositions().jointPositions[size_t(hip)];
            const Float3 b = modelState.jointPositions().jointPositions[size_t(modelHip)];
            const Float3 d{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            logNote("inSkeleton dofs: %s  %s %s", skeleton->getDofName(0).c_str(), skeleton->getDofName(1).c_str(),
                    skeleton->getDofName(2).c_str());
            for (size_t k = 0; k < 3; ++k) dofs[k] += 0.001f * d[k];
            state.update(dofs);
            const Float3 c = state.jointPositions().jointPositions[size_t(hip)];
            logNote("fitSkeletonToModel: global translation fix: %g -> %g", double(distance(a, b)),
                    double(distance(c, b)));
        }

        // One target per complex joint: its first sub-joint that the mapping
        // pairs with a joint the model has.
        const std::vector<Float3>& mp = modelState.jointPositions().jointPositions;
        for (int t = 0; t < skeleton->getNumJoints(); ++t) {
            const Joint& start = skeleton->joints[size_t(t)];
            if (start.complexJointIndex != t) continue;
            const int count = std::max(1, int(start.complexJointCount));
            for (int s = t; s < t + count && s < skeleton->getNumJoints(); ++s) {
                const int e = findJointBaseIndex(skeleton->joints[size_t(s)].name, bases);
                if (e < 0) continue;
                const int m = model->getJointIndex(modelJoints[size_t(e)]);
                if (m < 0) continue;
                const float w = weights[size_t(e)];
                Float3 target = mp[size_t(m)];
                if (w != 1.0f) {
                    Float3 second{0, 0, 0};
                    if (!modelPoint(*model, modelState, secondPoints[size_t(e)], second)) break;
                    for (size_t k = 0; k < 3; ++k) target[k] = w * target[k] + (1.0f - w) * second[k];
                }
                const int last = t + count - 1;
                targets->addMarker(target, last, Float3{0, 0, 0}, -1, 1.0f);
                logNote("add3dMarker: %s -> %s * %g + %s * %g ~ (%g, %g, %g)", skeleton->joints[size_t(last)].name.c_str(),
                        modelJoints[size_t(e)].c_str(), double(w), secondPoints[size_t(e)].c_str(), double(1.0f - w),
                        double(target[0]), double(target[1]), double(target[2]));
                break;
            }
        }
    } else if (markers) {
        targets = markers;
    }

    // First run: the pose and the overall size; the body's proportions stay.
    for (Dof& d : skeleton->dofs) {
        if (d.name == "global_scale") setEnabled(d, true);
        else if (isFixedShapeDof(d.name)) setEnabled(d, false);
        else setEnabled(d, !d.isShared());
    }
    logNote("\n\nMarker distances before optimization");
    printMarkerDistances(state, *targets);

    const std::vector<float> first = optimizeDofsToMarkers(skeleton, dofs, targets);
    state.update(first);
    logNote("\n\nMarker distances after first optimization");
    printMarkerDistances(state, *targets);

    // Second run: the proportions as well.
    for (Dof& d : skeleton->dofs) setEnabled(d, !isFixedShapeDof(d.name));
    const std::vector<float> second = optimizeDofsToMarkers(skeleton, first, targets);
    state.update(second);
    logNote("\n\nMarker distances after second optimization");
    printMarkerDistances(state, *targets);
    return second;
}

FittedSkeleton fitSkeletonToModel(std::shared_ptr<Skeleton> skeleton, std::vector<float> dofs,
                                  std::shared_ptr<Skeleton> model, std::shared_ptr<MarkerBuffer> markers,
                                  bool fineTune) {
    if (!skeleton) raiseError("fitSkeletonToModel: no skeleton to fit");
    if (!model && !markers) raiseError("fitSkeletonToModel: neither a model nor markers to fit to");
    std::vector<float> modelDofs;
    if (model) {
        renameJointsForExport(*model);
        modelDofs.assign(size_t(model->getNumDofs()), 0.0f);
        model->finalize();
    }

    auto copy = std::make_shared<Skeleton>(*skeleton);
    const std::vector<float> fitted = fitSkeletonDofs(copy, dofs, model, modelDofs, markers);
    if (!fineTune) return {copy, fitted};

    // Keep the body's shape, drop the pose.
    std::vector<float> shape(dofs.size(), 0.0f);
    for (size_t d = 0; d < shape.size() && d < copy->dofs.size() && d < fitted.size(); ++d)
        if (copy->dofs[d].isShared()) shape[d] = fitted[d];

    std::vector<float> modelFit;
    if (model) modelFit = fitSkeletonDofs(model, modelDofs, copy, shape, markers);
    std::shared_ptr<Skeleton> result = fixBoneOffsets(copy, shape, model, modelFit, markers);

    logNote("inputSState:");
    printBoneLengths(SkeletonState(skeleton, dofs));
    logNote("outputSState:");
    printBoneLengths(SkeletonState(result, shape));
    if (model) {
        logNote("modelSState:");
        printBoneLengths(SkeletonState(model, modelDofs));
    }
    return {result, shape};
}
