// Bone scales of a mapping's pairs and the target bind pose they give.
#include <cmath>
#include <unordered_map>

#include <Eigen/Core>

#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "opt/retargeting/RetargetingGeometry.h"

namespace {
// Turns a Float3 into an Eigen vector for the arithmetic below.
Eigen::Vector3f vec(const Float3& v) { return Eigen::Vector3f(v[0], v[1], v[2]); }

// An estimate that is no usable factor (a zero distance, an overflow) keeps the
// scale the pair already has: log2 of it becomes a dof value.
bool usableScale(float s) { return std::isfinite(s) && s > 0.0f; }

// The first scale record of the complex joint that holds record r, or -1.
int scaleRecordOf(const Skeleton& skel, int r) {
    const Joint* joint = skel.getJoint(r);
    if (!joint) return -1;
    const int first = joint->complexJointIndex;
    const int size = joint->complexJointCount > 0 ? joint->complexJointCount : 1;
    for (int k = first; k < first + size; ++k) {
        const Joint* j = skel.getJoint(k);
        if (j && j->type == 's') return k;
    }
    return -1;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
} // namespace

// Looks at the ancestors of j only, not at j itself. Each step must lead to a smaller index, so a
// malformed parent list ends the walk instead of looping; an index out of range gives false.
bool hasAncestorOfClass(const std::vector<std::string>& classes, int j, const std::vector<int>& parents,
                        const std::string& word) {
    if (j < 0 || j >= static_cast<int>(parents.size())) return false;
    int p = parents[static_cast<size_t>(j)];
    int guard = j;
    while (p >= 0 && p < guard && p < static_cast<int>(classes.size())) {
        if (classes[static_cast<size_t>(p)] == word) return true;
        guard = p;
        p = parents[static_cast<size_t>(p)];
    }
    return false;
}

// Sums the offsets from constraint j up to the root of its tree. The parent is found by searching
// the child sets, as no parent link is stored. Offsets that were already scaled enter with their
// scaled values.
Float3 accumulateConstraintOffsets(int j, const std::vector<Float3>& O, const std::vector<std::set<int>>& children) {
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    // Every constraint has at most one parent and the tree has no cycles; the
    // step bound only protects against a malformed children table.
    for (size_t steps = 0; j >= 0 && j < static_cast<int>(O.size()) && steps <= O.size(); ++steps) {
        sum += vec(O[static_cast<size_t>(j)]);
        int parent = -1;
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i].count(j)) {
                parent = static_cast<int>(i);
                break;
            }
        }
        j = parent;
    }
    return Float3{sum.x(), sum.y(), sum.z()};
}

namespace {
// Compares source and target distances pair by pair from the root outwards. Each scale found is
// multiplied into the offsets of the constraints below, so a later scale covers only what remains.
// With a global scale of 2, a target offset of 10 counts as 20; a source distance of 25 then gives
// 1.25, in total 2.5.
void estimateScales(const SkeletonState& targetState, const SkeletonState& sourceState,
                    std::vector<RetargetingConstraint>& constraints) {
    const Skeleton& tSkel = *targetState.getRawSkeleton();
    const Skeleton& sSkel = *sourceState.getRawSkeleton();
    const auto& tPos = targetState.jointPositions().jointPositions;
    const auto& sPos = sourceState.jointPositions().jointPositions;
    const size_t n = constraints.size();

    std::vector<Eigen::Vector3f> S(n, Eigen::Vector3f::Zero()), T(n, Eigen::Vector3f::Zero());
    std::vector<int> J(n, -1);
    std::vector<Float3> O(n, Float3{0, 0, 0});
    std::vector<std::set<int>> children(n), descendants(n);
    // Ordered by target record, which makes the scale loop visit parents before their descendants.
    // A hash map would lose that order.
    std::map<int, std::vector<int>> targetGroups;
    std::unordered_map<std::string, std::vector<int>> nameGroups;
    int armConstraint = -1;
    int legConstraint = -1;
    bool globalDone = false;

    for (size_t k = 0; k < n; ++k) {
        const RetargetingConstraint& c = constraints[k];
        const int s = sSkel.getJointIndex(c.sourceJoint);
        const int t = tSkel.getJointIndex(c.targetJoint);
        // A pair whose joints are gone takes no part in the estimate.
        if (s < 0 || t < 0) continue;
        S[k] = vec(sPos[static_cast<size_t>(s)]);
        T[k] = vec(tPos[static_cast<size_t>(t)]);
        J[k] = t;
        targetGroups[t].push_back(static_cast<int>(k));
        nameGroups[c.sourceJointName].push_back(static_cast<int>(k));
        if (c.sourceJointName == "LeftArm")
            armConstraint = static_cast<int>(k);
        else if (c.sourceJointName == "LeftUpLeg")
            legConstraint = static_cast<int>(k);
    }

    // The constraint tree along the target's parent records.
    for (size_t l = 0; l < n; ++l) {
        if (J[l] < 0) continue;
        bool nearest = true;
        int guard = J[l];
        for (int r = tSkel.getJoint(J[l])->getParent(); r >= 0 && r < guard; r = tSkel.getJoint(r)->getParent()) {
            guard = r;
            auto g = targetGroups.find(r);
            if (g == targetGroups.end()) continue;
            // descendants takes in all levels and every pair on the ancestor record, whereas
            // children below links only to the first pair of the nearest mapped ancestor. Each
            // constraint thus has one parent at most, and one without a mapped ancestor keeps a
            // zero offset.
            for (int i : g->second) descendants[static_cast<size_t>(i)].insert(static_cast<int>(l));
            if (nearest) {
                const int i = g->second.front();
                children[static_cast<size_t>(i)].insert(static_cast<int>(l));
                const Eigen::Vector3f o = T[l] - T[static_cast<size_t>(i)];
                O[l] = Float3{o.x(), o.y(), o.z()};
                nearest = false;
            }
        }
    }

    // Alters the working offsets only; the joint positions in S and T stay as measured.
    auto scaleDescendants = [&](int k, float s) {
        for (int d : descendants[static_cast<size_t>(k)])
            for (float& v : O[static_cast<size_t>(d)]) v *= s;
    };
    // Pairs that share a source joint name get the same scale, including those whose own child set
    // is empty.
    auto setGroupScale = [&](const std::string& name, float s) {
        for (int i : nameGroups[name]) constraints[static_cast<size_t>(i)].scale = s;
    };

    for (const auto& group : targetGroups) {
        for (int k : group.second) {
            RetargetingConstraint& c = constraints[static_cast<size_t>(k)];
            const std::string& b = c.sourceJointName;
            if (b == "Root" || b == "GlobalScale") {
                // Needs both an arm and a leg pair as well as an unblended root pair. The first
                // pair that qualifies uses up the attempt, even if its estimate is then dropped.
                if (armConstraint < 0 || legConstraint < 0 || globalDone || !c.blendJointName.empty()) continue;
                globalDone = true;
                const float targetSpan = T[size_t(armConstraint)].y() - T[size_t(legConstraint)].y();
                if (targetSpan == 0.0f) continue;
                // The ratio of the heights between arm and upper leg: 60 in the source over 30 in
                // the target gives 2.
                const float s = std::fabs((S[size_t(armConstraint)].y() - S[size_t(legConstraint)].y()) / targetSpan);
                if (!usableScale(s)) continue;
                c.scale = s;
                scaleDescendants(k, s);
            } else if (b == "LeftShoulder" || b == "RightShoulder") {
                int arm = -1;
                for (int ch : children[static_cast<size_t>(k)]) {
                    const std::string& cn = constraints[static_cast<size_t>(ch)].sourceJointName;
                    if (cn == "LeftArm" || cn == "RightArm") {
                        arm = ch;
                        break;
                    }
                }
                if (arm < 0) continue;
                const Float3 P = accumulateConstraintOffsets(arm, O, children);
                const float ox = O[static_cast<size_t>(arm)][0];
                if (ox == 0.0f) continue;
                // Stretches the shoulder so that the arm reaches the source's x. With an offset of
                // 4, an accumulated x of 16 and a source x of 18, (4 + 18 - 16) / 4 = 1.5; the
                // offset becomes 6 and closes the gap of 2.
                const float s = std::fabs((ox + S[static_cast<size_t>(arm)].x() - P[0]) / ox);
                if (!usableScale(s)) continue;
                setGroupScale(b, s);
                scaleDescendants(k, s);
            } else if (startsWith(b, "Spine") || startsWith(b, "Neck")) {
                continue;
            } else {
                // A target joint without a scale record can't be stretched, so its pair gets 1 and
                // the offsets below it stay unscaled.
                if (scaleRecordOf(tSkel, J[static_cast<size_t>(k)]) < 0) {
                    c.scale = 1.0f;
                    continue;
                }
                const std::set<int>& ch = children[static_cast<size_t>(k)];
                if (ch.empty()) continue;
                // The vectors are averaged before their lengths are taken, so children on opposite
                // sides cancel out. A target mean shorter than 0.001 gives scale 1 instead of a
                // huge quotient; otherwise means of length 12 and 10 give 1.2.
                Eigen::Vector3f a = Eigen::Vector3f::Zero(), t = Eigen::Vector3f::Zero();
                for (int i : ch) {
                    a += S[static_cast<size_t>(i)] - S[static_cast<size_t>(k)];
                    t += vec(O[static_cast<size_t>(i)]);
                }
                a /= static_cast<float>(ch.size());
                t /= static_cast<float>(ch.size());
                const float s = t.norm() < 0.001f ? 1.0f : a.norm() / t.norm();
                if (!usableScale(s)) continue;
                setGroupScale(b, s);
                scaleDescendants(k, s);
            }
        }
    }
}
} // namespace

// Without scaleToSource the scales already in the pairs are used. Without a target actor the
// estimate still fills in the scales and marks the dofs as shared, but no bind pose is stored.
void buildMappingConstraints(SkeletonState& targetState, const SkeletonState& sourceState,
                             std::vector<RetargetingConstraint>& constraints, int32_t targetActorId,
                             bool scaleToSource) {
    if (scaleToSource) {
        estimateScales(targetState, sourceState, constraints);
    } else if (targetActorId == -1) {
        return;
    }

    // The state binds the mapping's target skeleton read-only; that skeleton is
    // the mapping's own object, whose scale dofs the solver must keep.
    Skeleton& target = *const_cast<Skeleton*>(targetState.getRawSkeleton());
    // Starts from the state's current parameters, so dofs without a pair keep their values in the
    // bind pose.
    std::vector<float> p = targetState.getParameters();
    for (const RetargetingConstraint& c : constraints) {
        const int record = scaleRecordOf(target, target.getJointIndex(c.targetJoint));
        if (record < 0) continue;
        const Joint* joint = target.getJoint(record);
        if (joint->influences.empty()) continue;
        const int d = joint->influences.front().dof;
        if (d < 0 || d >= static_cast<int>(p.size()) || d >= target.getNumDofs()) continue;
        // Scale dofs are logarithmic: 2 becomes 1, 1 becomes 0 and 0.5 becomes -1. An unusable
        // scale is written as 0, which means no scaling. If several pairs drive one dof, the last
        // in the list decides.
        p[static_cast<size_t>(d)] = std::log2(usableScale(c.scale) ? c.scale : 1.0f);
        target.setDofShared(d, true);
    }
    if (targetActorId != -1) Retargeting::instance()->setBindPose(targetActorId, p);
}
