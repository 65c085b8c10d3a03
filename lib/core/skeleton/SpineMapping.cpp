/*
 * Pairs the spine joints of two skeletons by their height between hip and shoulder, and refits the
 * bone offsets of one skeleton to the proportions of another. mapSpineJoints writes four parallel
 * lists, which fixBoneOffsets uses to find the model joint for each end of a bone; without a model
 * it takes its targets from 3D markers. newRootPos works independently of that mapping: it matches
 * joints by name and rescales offsets around a newly placed root. Both fitting functions edit and
 * return a copy, so the skeleton passed in stays as it was.
 */
#include "core/skeleton/SpineMapping.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/MarkerBuffer.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

Eigen::Vector3f vec(const Float3& p) { return Eigen::Vector3f(p[0], p[1], p[2]); }

// The names keep their trailing underscore because splitJointName cuts off just the two-letter
// suffix: "Spine3_rx" becomes "Spine3_".
const std::unordered_set<std::string>& spineBases() {
    static const std::unordered_set<std::string> names{"Root_",   "Hips_",   "Spine_",  "Spine1_",
                                                       "Spine2_", "Spine3_", "Spine4_", "Spine5_"};
    return names;
}

// Hip at 0, shoulder at 1. Equal reference heights would divide by zero: the
// heights are then taken relative to the hip in millimetres, with a warning.
float normalised(float y, float hip, float shoulder) {
    const float span = shoulder - hip;
    return span != 0.0f ? (y - hip) / span : y - hip;
}

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Gives the index of the last joint in the complex joint of i, which relies on its members being
// consecutive: a complex joint starting at 10 with 3 members ends at 12. A count below 1 is
// treated as 1, and an unknown joint gives -1.
int endJoint(const Skeleton& s, int i) {
    const Joint* j = s.getJoint(i);
    if (!j) return -1;
    const Joint* first = s.getJoint(j->complexJointIndex);
    const int count = first ? std::max(1, first->complexJointCount) : 1;
    return j->complexJointIndex + count - 1;
}

} // namespace

// Splits "Spine1_rx" into "Spine1_" and "rx". A name without one of the six suffixes comes back
// whole with an empty second part, so callers can use the first part in either case. Names shorter
// than two characters fail the check.
std::pair<std::string, std::string> splitJointName(const std::string& jName) {
    VELLIM_CHECK(jName.size() >= 2);
    const std::string suffix = jName.substr(jName.size() - 2);
    static const char* const known[] = {"rx", "ry", "rz", "tx", "ty", "tz"};
    for (const char* k : known)
        if (suffix == k) return {jName.substr(0, jName.size() - 2), suffix};
    return {jName, std::string()};
}

// Compares whole base names, so the entries of bases must include the underscore. The first match
// wins, and -1 means that none was found.
int findJointBaseIndex(const std::string& jointName, const std::vector<std::string>& bases) {
    const std::string base = splitJointName(jointName).first;
    for (size_t i = 0; i < bases.size(); ++i)
        if (bases[i] == base) return static_cast<int>(i);
    return -1;
}

// Entry k of the four lists describes one actor joint: weights[k] is the share of modelJoints[k],
// and the rest belongs to secondPoints[k]. An empty second point goes with weight 1.
void mapSpineJoints(std::shared_ptr<const Skeleton> actor, std::shared_ptr<const Skeleton> model,
                    std::vector<std::string>& bases, std::vector<std::string>& modelJoints,
                    std::vector<std::string>& secondPoints, std::vector<float>& weights) {
    // Each state is posed before its positions are read, because the accessor checks for that. ap
    // and mp refer to arrays inside the two states, so the states must outlive them.
    SkeletonState actorState(actor);
    actorState.resetPose();
    SkeletonState modelState(model);
    modelState.resetPose();
    const std::vector<Float3>& ap = actorState.jointPositions().jointPositions;
    const std::vector<Float3>& mp = modelState.jointPositions().jointPositions;

    // These values stay in force when a skeleton has no "LeftUpLeg_" or "LeftArm_" joint; a height
    // of 500 then normalises to 0.5.
    float actorHip = 0.0f, actorShoulder = 1000.0f;
    std::vector<std::pair<std::string, float>> actorEntries; // base, height; first-seen order
    for (int i = 0; i < actor->getNumJoints(); ++i) {
        const std::string base = splitJointName(actor->getJoint(i)->name).first;
        const float y = ap[static_cast<size_t>(i)][1];
        // Several joints can share a base name, one per axis. The last one in the list sets the
        // height, here and for the spine entries below.
        if (base == "LeftUpLeg_") actorHip = y;
        if (base == "LeftArm_") actorShoulder = y;
        if (!spineBases().count(base)) continue;
        auto it = std::find_if(actorEntries.begin(), actorEntries.end(),
                               [&](const std::pair<std::string, float>& e) { return e.first == base; });
        if (it == actorEntries.end()) actorEntries.emplace_back(base, y);
        else it->second = y;
    }
    float modelHip = 0.0f, modelShoulder = 1000.0f;
    std::vector<std::pair<int, float>> modelEntries; // joint, height
    for (int i = 0; i < model->getNumJoints(); ++i) {
        const Joint* j = model->getJoint(i);
        // On the model side the first joint of a complex joint represents it, so a spine joint
        // with three rotations adds one entry and not three.
        if (j->complexJointIndex != i) continue;
        const std::string base = splitJointName(j->name).first;
        const float y = mp[static_cast<size_t>(i)][1];
        if (base == "LeftUpLeg_") modelHip = y;
        if (base == "LeftArm_") modelShoulder = y;
        if (spineBases().count(base)) modelEntries.emplace_back(i, y);
    }
    if (actorShoulder == actorHip || modelShoulder == modelHip)
        logWarning("mapSpineJoints: hip and shoulder at the same height; spine heights are not normalised");
    // With the hip at 900 and the shoulder at 1400, a joint at 1150 gets 0.5. This makes skeletons
    // of different size comparable.
    for (auto& e : actorEntries) e.second = normalised(e.second, actorHip, actorShoulder);
    for (auto& e : modelEntries) e.second = normalised(e.second, modelHip, modelShoulder);
    auto byHeight = [](const auto& a, const auto& b) { return a.second < b.second; };
    // Ascending order is needed both for pairing by rank and for the search for neighbours. The
    // stable sort keeps joints of equal height in the order in which they were found.
    std::stable_sort(actorEntries.begin(), actorEntries.end(), byHeight);
    std::stable_sort(modelEntries.begin(), modelEntries.end(), byHeight);

    // Cleared ahead of the early return, so the caller gets empty lists and not the contents of a
    // previous call.
    bases.clear();
    modelJoints.clear();
    secondPoints.clear();
    weights.clear();
    if (!actorEntries.empty() && modelEntries.empty()) {
        // Nothing on the model to pair with: no entries rather than made-up points.
        logWarning("mapSpineJoints: the model has no spine joints");
        logNote("mapped %d spine joints to %d", static_cast<int>(actorEntries.size()), 0);
        return;
    }
    auto name = [&](size_t m) { return model->getJoint(modelEntries[m].first)->name; };
    // With equal counts the joints are paired by rank from the bottom up, even if their normalised
    // heights differ.
    if (actorEntries.size() == modelEntries.size()) {
        for (size_t r = 0; r < actorEntries.size(); ++r) {
            bases.push_back(actorEntries[r].first);
            modelJoints.push_back(name(r));
            secondPoints.emplace_back();
            weights.push_back(1.0f);
            logNote("%s (%g) -> %s (%g)", actorEntries[r].first.c_str(), static_cast<double>(actorEntries[r].second),
                    name(r).c_str(), static_cast<double>(modelEntries[r].second));
        }
    } else {
        for (const auto& a : actorEntries) {
            const float h = a.second;
            bases.push_back(a.first);
            // Finds the first model joint strictly above h. A joint level with a model joint
            // therefore has that one as its lower neighbour.
            size_t i = 0;
            while (i < modelEntries.size() && !(modelEntries[i].second > h)) ++i;
            if (i == modelEntries.size()) {
                // Above the highest model spine joint: shared with the shoulder
                // centre (height 1) by the linear share of the joint.
                const float top = modelEntries.back().second;
                modelJoints.push_back(name(modelEntries.size() - 1));
                secondPoints.emplace_back("Arm");
                // With top = 0.8 and h = 0.9 the model joint keeps (1 - 0.9) / (1 - 0.8) = 0.5.
                // Joints above the shoulder are clamped to 0, and a top at or above 1 gives weight
                // 1, which avoids a division by zero or a negative span.
                weights.push_back(top < 1.0f ? clamp01((1.0f - h) / (1.0f - top)) : 1.0f);
            } else if (i == 0) {
                // Below the lowest: shared with the hip centre (height 0).
                const float low = modelEntries[0].second;
                modelJoints.push_back(name(0));
                secondPoints.emplace_back("UpLeg");
                // With low = 0.2 and h = 0.05 the weight is 0.25. A lowest joint at or below the
                // hip leaves no span to share, so it takes the full weight.
                weights.push_back(low > 0.0f ? clamp01(h / low) : 1.0f);
            } else {
                // The search ensures lo <= h < hi, so the divisor is positive. For lo = 0.2, hi =
                // 0.6 and h = 0.3 the upper joint gets 1 - 0.3 / 0.4 = 0.25; at h = lo it gets 0.
                const float hi = modelEntries[i].second, lo = modelEntries[i - 1].second;
                modelJoints.push_back(name(i));
                secondPoints.push_back(name(i - 1));
                weights.push_back(1.0f - (hi - h) / (hi - lo));
            }
        }
    }
    logNote("mapped %d spine joints to %d", static_cast<int>(actorEntries.size()),
            static_cast<int>(modelEntries.size()));
}

// Changes one bone at a time so that it matches the model's pose or the marker targets. With
// neither a model nor markers the wanted bone equals the present one and the offsets get a zero
// change.
std::shared_ptr<Skeleton> fixBoneOffsets(std::shared_ptr<const Skeleton> skeleton, const std::vector<float>& dofs,
                                         std::shared_ptr<const Skeleton> model, const std::vector<float>& modelDofs,
                                         std::shared_ptr<const MarkerBuffer> markers) {
    std::vector<std::string> bases, modelJoints, secondPoints;
    std::vector<float> weights;
    std::vector<Float3> modelPositions;
    if (model) {
        // The target positions come from the model posed with modelDofs, whereas the pairing in
        // mapSpineJoints uses the reset pose of both skeletons.
        SkeletonState modelState(model, modelDofs);
        modelPositions = modelState.jointPositions().jointPositions;
        mapSpineJoints(skeleton, model, bases, modelJoints, secondPoints, weights);
    }
    auto copy = std::make_shared<Skeleton>(*skeleton);
    // The model's end joint paired one to one with the first of joints first..last.
    auto modelEnd = [&](int from, int downTo) {
        // Runs upwards or downwards depending on the two bounds, both included. Entries shared
        // between two points are skipped because no single model joint stands for them. bases
        // holds spine names alone, so other joints yield -1.
        for (int k = from; from <= downTo ? k <= downTo : k >= downTo; k += from <= downTo ? 1 : -1) {
            const int e = findJointBaseIndex(copy->getJoint(k)->name, bases);
            if (e < 0 || weights[static_cast<size_t>(e)] != 1.0f) continue;
            const int mj = model->getJointIndex(modelJoints[static_cast<size_t>(e)]);
            if (mj >= 0) return endJoint(*model, mj);
        }
        return -1;
    };
    auto markerOn = [&](int joint) -> const Marker* {
        if (!markers) return nullptr;
        for (const Marker& m : markers->markers)
            if (m.type == Marker::MARKER_3D && m.joint == joint) return &m;
        return nullptr;
    };
    for (int i = 0; i < copy->getNumJoints(); ++i) {
        // Posed afresh for each joint, because offsets corrected in earlier rounds move the joints
        // that hang below them.
        SkeletonState state(copy, dofs);
        const Joint* joint = copy->getJoint(i);
        // A joint with zero offset has no bone to adjust, and a root has no parent to measure
        // from.
        if (vec(joint->offset).norm() == 0.0f || joint->parent < 0) continue;
        const int j = joint->parent;
        const std::vector<Float3>& pos = state.jointPositions().jointPositions;
        // The bone is measured between the last joints of the two complex joints, so the offsets
        // inside them are included.
        const int endI = endJoint(*copy, i), endJ = endJoint(*copy, j);
        const Eigen::Vector3f b = vec(pos[static_cast<size_t>(endI)]) - vec(pos[static_cast<size_t>(endJ)]);
        const float length = b.norm();
        Eigen::Vector3f m = b;
        if (model) {
            // With a model, a joint that has an offset is required to be the first of its complex
            // joint, since the search below counts its members from i.
            VELLIM_CHECK(joint->getComplexJointIndex() == i);
            const int count = std::max(1, joint->complexJointCount);
            const int mi = modelEnd(i, i + count - 1);
            const int mjEnd = modelEnd(j, copy->getJoint(j)->complexJointIndex);
            // The bone keeps its present offset, and the loop goes on with the next joint.
            if (mi < 0 || mjEnd < 0) {
                logWarning("cannot fix offset for joint %s (joint or parent joint not found on the other skeleton)",
                           joint->name.c_str());
                continue;
            }
            m = vec(modelPositions[static_cast<size_t>(mi)]) - vec(modelPositions[static_cast<size_t>(mjEnd)]);
        } else {
            const Marker* mi = markerOn(endI);
            const Marker* mj = markerOn(endJ);
            // Both ends need a marker. With just one of them m stays equal to b, so the change
            // below is zero.
            if (mi && mj) m = vec(mi->target) - vec(mj->target);
        }
        // Transform4f is stored by columns, which is Eigen's default order, so the map reads it
        // without a transpose.
        const Transform4f& g = state.jointPositions().globalTransforms[static_cast<size_t>(j)];
        Eigen::Affine3f parentTransform(Eigen::Map<const Eigen::Matrix4f>(g.data()));
        Eigen::Matrix3f rotation, scaling;
        parentTransform.computeRotationScaling(&rotation, &scaling);
        // One diagonal entry serves as the scale, so the parent is taken to scale all three axes
        // alike.
        const float s = scaling(0, 0);
        // Stops at a bone whose end joints coincide, before the offset is touched and before
        // length is used as a divisor.
        VELLIM_CHECK(length > 0.0f);
        Joint* target = copy->getJoint(i);
        // Positions include the parent's scale but offsets do not: at scale 2, a difference of 4
        // changes the offset by 2.
        const Eigen::Vector3f change = (m - b) / s;
        for (int a = 0; a < 3; ++a) target->offset[static_cast<size_t>(a)] += change[a];
        const float coeff = m.norm() / length;
        logNote("%s: modelOffset: (%g, %g, %g), inputOffset: (%g, %g, %g), coeff: %g", joint->name.c_str(),
                static_cast<double>(m[0]), static_cast<double>(m[1]), static_cast<double>(m[2]),
                static_cast<double>(b[0]), static_cast<double>(b[1]), static_cast<double>(b[2]),
                static_cast<double>(coeff));
        // Poses the copy again so that the second note shows the bone actually reached beside the
        // wanted one.
        SkeletonState after(copy, dofs);
        const std::vector<Float3>& pa = after.jointPositions().jointPositions;
        const Eigen::Vector3f nb = vec(pa[static_cast<size_t>(endI)]) - vec(pa[static_cast<size_t>(endJ)]);
        logNote("%s: modelOffset: (%g, %g, %g), inputOffset: (%g, %g, %g), coeff: %g", target->name.c_str(),
                static_cast<double>(m[0]), static_cast<double>(m[1]), static_cast<double>(m[2]),
                static_cast<double>(nb[0]), static_cast<double>(nb[1]), static_cast<double>(nb[2]),
                static_cast<double>(coeff));
    }
    return copy;
}

std::shared_ptr<Skeleton> newRootPos(std::shared_ptr<const Skeleton> skeleton, std::shared_ptr<const Skeleton> model) {
    const int inRootIndex = skeleton->getJointIndex("GlobalScale");
    const int inSpine3Index = skeleton->getJointIndex("Spine3_rx");
    const int inSpine4Index = skeleton->getJointIndex("Spine4_rx");
    VELLIM_CHECK(inRootIndex >= 0 && inSpine3Index >= 0 && inSpine4Index >= 0);
    SkeletonState modelState(model);
    modelState.resetPose();
    SkeletonState state(skeleton);
    state.resetPose();
    const std::vector<Float3>& sp = state.jointPositions().jointPositions;
    const std::vector<Float3>& mp = modelState.jointPositions().jointPositions;
    // The distances from the root to the two spine joints in the reset pose fix the ratio at which
    // the new root divides the model's segment between them.
    const float a = (vec(sp[static_cast<size_t>(inSpine3Index)]) - vec(sp[static_cast<size_t>(inRootIndex)])).norm();
    const float c = (vec(sp[static_cast<size_t>(inSpine4Index)]) - vec(sp[static_cast<size_t>(inRootIndex)])).norm();

    std::unordered_map<std::string, Eigen::Vector3f> target;
    for (int i = 0; i < model->getNumJoints(); ++i) {
        const std::string n = dofNameToJointName(model->getJoint(i)->name);
        const Eigen::Vector3f p = vec(mp[static_cast<size_t>(i)]);
        // Joints that differ just in their suffix share a key, so the last one in the list
        // supplies the position.
        target[n] = p;
        logNote("targetPosition %s: (%g, %g, %g)", n.c_str(), static_cast<double>(p[0]), static_cast<double>(p[1]),
                static_cast<double>(p[2]));
    }
    // Without both joints the root would be undefined: refused before any change.
    if (!target.count("Spine3") || !target.count("Spine4"))
        raiseError("newRootPos: the model has no %s joint", target.count("Spine3") ? "Spine4" : "Spine3");
    // With a = 30 and c = 10 the root lies 0.75 of the way from Spine3 to Spine4. If both
    // distances are zero, the midpoint is used.
    const Eigen::Vector3f root =
        target["Spine3"] + (a + c > 0.0f ? a / (a + c) : 0.5f) * (target["Spine4"] - target["Spine3"]);
    // Done after the loop so that the computed root replaces positions the model itself gave under
    // these names.
    target["Root"] = target["GlobalScale"] = target["Global"] = root;
    logNote("newRootPos: (%g, %g, %g)", static_cast<double>(root[0]), static_cast<double>(root[1]),
            static_cast<double>(root[2]));

    auto copy = std::make_shared<Skeleton>(*skeleton);
    for (int i = 0; i < copy->getNumJoints(); ++i) {
        Joint* joint = copy->getJoint(i);
        const std::string n = dofNameToJointName(joint->name);
        // The shoulders are attached to Spine3 before the scaling below, which then works with the
        // new parent and the new offset. The offset is the reset-pose difference on the input
        // skeleton, which the edits to the copy do not affect.
        if ((n == "LeftShoulder" || n == "RightShoulder") && vec(joint->offset).norm() != 0.0f) {
            joint->parent = inSpine3Index;
            const Eigen::Vector3f o = vec(sp[static_cast<size_t>(i)]) - vec(sp[static_cast<size_t>(inSpine3Index)]);
            joint->offset = Float3{o[0], o[1], o[2]};
        }
        const Eigen::Vector3f o = vec(joint->offset);
        // Also keeps a zero length out of the division for the ratio.
        if (o.norm() == 0.0f || joint->parent < 0) continue;
        const int p = joint->parent;
        const std::string pn = dofNameToJointName(copy->getJoint(p)->name);
        auto tn = target.find(n), tp = target.find(pn);
        if (tn == target.end() || tp == target.end()) {
            logWarning("Cannot adjust offset for %s", n.c_str());
            continue;
        }
        // The ratio changes the length of the offset and keeps its direction: a target distance of
        // 120 for an offset of length 100 gives 1.2.
        const float r = (tn->second - tp->second).norm() / o.norm();
        for (auto& v : joint->offset) v *= r;
        logNote("%s: newOffset (%g, %g, %g), ratio: %g", n.c_str(), static_cast<double>(joint->offset[0]),
                static_cast<double>(joint->offset[1]), static_cast<double>(joint->offset[2]), static_cast<double>(r));
        for (SkeletonMarker& m : copy->markers)
            if (m.parentJoint == p)
                for (auto& v : m.offset) v *= r;
        for (Proxy& x : copy->proxies)
            if (x.jointIndex == p)
                for (auto& v : x.position) v *= r;
    }
    return copy;
}
