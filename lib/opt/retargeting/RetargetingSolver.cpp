// The retargeting solver: joint-pair constraints to desired joint values, one
// cached sparse least-squares solve to dofs, and the root translation.
#include "opt/retargeting/RetargetingSolver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <opencv2/core.hpp>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/vellimmath/VellimMathEigen.h"
#include "opt/retargeting/Retargeting.h"

// ---------------------------------------------------------------------------
// The rotation record

JointRotationTarget::JointRotationTarget()
    : rotJointIndices{-1, -1, -1}, firstIndex(-1), scaleJoint(-1),
      axes{Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero(), Eigen::Vector3f::Zero()},
      targetRotation(Eigen::Matrix3f::Identity()), scale(1.0f), relativeRotation(Eigen::Matrix3f::Identity()),
      realisedFrame(Eigen::Matrix3f::Identity()), parentTarget(-1), done(false) {}

// Delegates to the assignment operator, so the list of copied fields exists once. A field added to
// the record must be added there too, or a copy carries an indeterminate value for it.
JointRotationTarget::JointRotationTarget(const JointRotationTarget& other) { *this = other; }

JointRotationTarget& JointRotationTarget::operator=(const JointRotationTarget& other) {
    for (int k = 0; k < 3; ++k) {
        rotJointIndices[k] = other.rotJointIndices[k];
        axes[k] = other.axes[k];
    }
    firstIndex = other.firstIndex;
    scaleJoint = other.scaleJoint;
    targetRotation = other.targetRotation;
    scale = other.scale;
    relativeRotation = other.relativeRotation;
    realisedFrame = other.realisedFrame;
    parentTarget = other.parentTarget;
    done = other.done;
    return *this;
}

namespace {
// A zero vector comes back unchanged instead of being divided by zero, so the cross product of two
// parallel axes stays zero rather than becoming NaN.
Eigen::Vector3f normalised(const Eigen::Vector3f& v) {
    const float n2 = v.squaredNorm();
    return n2 > 0.0f ? Eigen::Vector3f(v / std::sqrt(n2)) : v;
}
Eigen::Vector3f toVector(const Float3& a) { return Eigen::Vector3f(a[0], a[1], a[2]); }
} // namespace

void fillRotationAxes(JointRotationTarget& target, const Skeleton* skel) {
    // The check runs before anything is written and the axes are gathered in locals first. Only
    // rotJointIndices[0] is required; the other two may be -1.
    const int32_t* rotJointIndices = target.rotJointIndices;
    VELLIM_CHECK(rotJointIndices[0] >= 0 && rotJointIndices[0] < (int) skel->getNumJoints());
    const int i1 = target.rotJointIndices[1];
    const int i2 = target.rotJointIndices[2];
    const Eigen::Vector3f a0 = toVector(skel->getJoint(target.rotJointIndices[0])->axis);
    Eigen::Vector3f a1, a2;
    if (i1 >= 0) {
        a1 = toVector(skel->getJoint(i1)->axis);
        a2 = i2 >= 0 ? toVector(skel->getJoint(i2)->axis) : normalised(a0.cross(a1));
    } else {
        // A single hinge: two axes across it, the first chosen away from the hinge.
        const Eigen::Vector3f h = std::fabs(a0.y()) > std::fabs(a0.x()) ? Eigen::Vector3f(1, 0, 0)
                                                                          : Eigen::Vector3f(0, 1, 0);
        // For a hinge about (0,0,1), h is (0,1,0), which gives a1 = (-1,0,0) and a2 = (0,-1,0).
        // Choosing h by the larger of x and y keeps it from being parallel to the hinge, where the
        // cross product would vanish.
        a1 = normalised(a0.cross(h));
        a2 = normalised(a0.cross(a1));
    }
    target.axes[0] = a0;
    target.axes[1] = a1;
    target.axes[2] = a2;
}

// ---------------------------------------------------------------------------
// The cached factorisation

TargetSkeletonSolver::SparseMatrix TargetSkeletonSolver::buildH(const Skeleton& skel) const {
    // Each joint contributes one row whose entries are its dof weights, so H times the dofs gives
    // the joint values.
    const int n = skel.getNumJoints();
    const int m = skel.getNumDofs();
    std::vector<Eigen::Triplet<float>> triplets;
    std::vector<int> used(static_cast<size_t>(m), 0);
    for (int r = 0; r < n; ++r)
        for (const Influence& inf : skel.getJoint(r)->influences) {
            // Influences come from skeleton files: one naming no dof is a broken skeleton.
            VELLIM_CHECK(inf.dof >= 0 && inf.dof < m);
            triplets.emplace_back(r, inf.dof, inf.weight);
            ++used[static_cast<size_t>(inf.dof)];
        }
    int e = 0;
    // A dof that no joint names would leave an empty column and make H^T H singular, so it gets
    // its own row with a 1. With 5 joints and 3 dofs of which dof 1 is unused, H is 6 by 3 and row
    // 5 holds the 1 in column 1.
    for (int d = 0; d < m; ++d)
        if (!used[static_cast<size_t>(d)]) triplets.emplace_back(n + e++, d, 1.0f);
    SparseMatrix H(n + e, m);
    // Entries with the same row and column are summed, so a joint that names one dof twice gets
    // the total of both weights.
    H.setFromTriplets(triplets.begin(), triplets.end());
    return H;
}

namespace {
// Atomic, so caches constructed on different threads still get different numbers. The increment
// comes before the read, so the first generation is 1.
std::atomic<uint64_t> solverGenerations{0};
}

TargetSkeletonSolver::TargetSkeletonSolver() : generation(++solverGenerations) {}

// Takes down the structure for matches() before factorising. The influences of all joints lie end
// to end in two flat lists, and influenceCounts tells where each joint's share ends: counts 2, 0,
// 1 go with three entries.
bool TargetSkeletonSolver::build(const Skeleton& skel) {
    numJoints = skel.getNumJoints();
    numDofs = skel.getNumDofs();
    influenceDofs.clear();
    influenceWeights.clear();
    influenceCounts.assign(static_cast<size_t>(numJoints), 0);
    for (int r = 0; r < numJoints; ++r) {
        const auto& infl = skel.getJoint(r)->influences;
        influenceCounts[static_cast<size_t>(r)] = static_cast<int32_t>(infl.size());
        for (const Influence& inf : infl) {
            influenceDofs.push_back(inf.dof);
            influenceWeights.push_back(inf.weight);
        }
    }

    const SparseMatrix H = buildH(skel);
    // Rows beyond the joints belong to unused dofs. solve() needs this number to give its
    // right-hand side the height of H.
    extraRows = static_cast<int>(H.rows()) - numJoints;
    Ht = H.transpose();
    // A skeleton without dofs has nothing to solve (and the LU cannot size itself for it).
    if (numDofs == 0) return true;
    // The normal equations turn the tall system into a square one of numDofs by numDofs. H itself
    // is not kept, since solve() needs only its transpose and the factors.
    const SparseMatrix G = Ht * H;
    // The symbolic analysis fixes the column ordering and has to come before the numeric
    // factorisation that uses it.
    lu.analyzePattern(G);
    lu.factorize(G);
    return lu.info() == Eigen::Success;
}

// Walks the joints in the order build() stored them. Weights are compared exactly because they are
// the entries of H: a slightly changed weight already makes the factors wrong.
bool TargetSkeletonSolver::matches(const Skeleton& skel) const {
    if (skel.getNumJoints() != numJoints || skel.getNumDofs() != numDofs) return false;
    size_t k = 0;
    for (int r = 0; r < numJoints; ++r) {
        const auto& infl = skel.getJoint(r)->influences;
        // Comparing the count first keeps k inside the flat lists and stops influences from being
        // matched against those of a neighbouring joint.
        if (static_cast<int32_t>(infl.size()) != influenceCounts[static_cast<size_t>(r)]) return false;
        for (const Influence& inf : infl) {
            if (inf.dof != influenceDofs[k] || inf.weight != influenceWeights[k]) return false;
            ++k;
        }
    }
    return true;
}

// Solves H^T H x = H^T b with the stored factors, so build() must have succeeded before. If one
// dof drives two joints with weight 1 each and they ask for 0.2 and 0.4, the result is 0.6 / 2 =
// 0.3.
bool TargetSkeletonSolver::solve(const std::vector<float>& desired, std::vector<float>& x) {
    const int rows = numJoints + extraRows;
    rhs.setZero(rows);
    // Rows past the joints stay 0, which holds the unused dofs at zero. A short desired list
    // leaves the remaining joints at 0, and surplus values are ignored.
    for (int r = 0; r < numJoints && r < static_cast<int>(desired.size()); ++r) rhs[r] = desired[static_cast<size_t>(r)];
    if (numDofs == 0) {
        x.clear();
        return true;
    }
    projected.noalias() = Ht * rhs;
    solution = lu.solve(projected);
    // Everything is tested before x is assigned. The finiteness test also catches a NaN or
    // infinity that came in through the desired values.
    if (lu.info() != Eigen::Success || solution.size() != numDofs || !solution.allFinite()) return false;
    x.assign(solution.data(), solution.data() + numDofs);
    return true;
}

// ---------------------------------------------------------------------------
// The solve

namespace {

// Transforms are stored column by column, so row r of column c lies at c * 4 + r. Rotation and
// scale are both still in the block returned here.
Eigen::Matrix3f upper(const Transform4f& t) {
    Eigen::Matrix3f m;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m(r, c) = t[static_cast<size_t>(c * 4 + r)];
    return m;
}

// Same column-major layout, with the translation in elements 12 to 14. The point counts as having
// a fourth coordinate of 1, so the translation applies in full.
Eigen::Vector3f transformPoint(const Transform4f& t, const Float3& p) {
    Eigen::Vector3f out;
    for (int r = 0; r < 3; ++r)
        out[r] = t[static_cast<size_t>(r)] * p[0] + t[static_cast<size_t>(4 + r)] * p[1] +
                 t[static_cast<size_t>(8 + r)] * p[2] + t[static_cast<size_t>(12 + r)];
    return out;
}

// Rx(x) * Ry(y) * Rz(z) of a pair's Euler offset.
Eigen::Quaternionf offsetQuaternion(const Float3& angles) {
    // Angles are in radians. Applied to a vector, the z rotation acts first and the x rotation
    // last.
    return Eigen::Quaternionf(Eigen::AngleAxisf(angles[0], Eigen::Vector3f::UnitX())) *
           Eigen::Quaternionf(Eigen::AngleAxisf(angles[1], Eigen::Vector3f::UnitY())) *
           Eigen::Quaternionf(Eigen::AngleAxisf(angles[2], Eigen::Vector3f::UnitZ()));
}

// Marks a joint value that step 5 has not written. The mark is stored and compared unchanged, so
// the exact comparison holds; the marks left over become 0 before the solve.
constexpr float UNSET_VALUE = -1000.0f;

} // namespace

// Returns one value per dof of the baked target skeleton, all zero when the system cannot be
// solved. The mapping is modified on the way: a missing bake is made, and the solver cache is
// created, replaced or dropped.
std::vector<float> Retargeting::solveRetargeting(RetargetingMapping& m, const std::vector<float>& sourcePose) {
    VELLIM_CHECK(m.bakedSourceSkel != nullptr && m.targetSkel != nullptr);
    // Has to happen before the reference to the baked skeleton is taken below.
    if (!m.bakedTargetSkel) rebakeActor(m);
    VELLIM_CHECK(m.bakedTargetSkel != nullptr);
    VELLIM_CHECK(m.bakedTargetSkel->getNumJoints() > 0);
    const Skeleton& target = *m.bakedTargetSkel;
    const int n = target.getNumJoints();
    const int numDofs = target.getNumDofs();

    // A re-bake that changed the target's structure makes the cache useless:
    // its matrices would no longer have the skeleton's sizes.
    if (m.solver && !m.solver->matches(target)) m.solver.reset();

    // Work vectors of the previous frame are reused while the cache lives; a
    // fresh cache is set up below (after the pose check, which needs none).
    std::shared_ptr<TargetSkeletonSolver> work = m.solver ? m.solver : std::make_shared<TargetSkeletonSolver>();
    // work shares ownership, so this reference stays valid even when m.solver is reset further
    // down.
    TargetSkeletonSolver& w = *work;

    // 1. The source pose.
    const std::shared_ptr<const Skeleton> sourceSkel = m.bakedSourceSkel;
    // The state is rebuilt when it belongs to another skeleton or the pose length does not equal
    // the dof count; otherwise only its pose is replaced.
    if (w.sourceState.getRawSkeleton() != sourceSkel.get() ||
        sourcePose.size() != static_cast<size_t>(sourceSkel->getNumDofs()))
        w.sourceState = SkeletonState(sourceSkel, sourcePose);
    else
        w.sourceState.update(sourcePose);
    const std::vector<Transform4f>& sourceTransforms = w.sourceState.jointPositions().globalTransforms;

    // 2. Constraint pass: desired rotation, scale and positions per baked target joint.
    w.desiredRotation.resize(static_cast<size_t>(n));
    // desiredRotation is only resized and may still hold the previous frame's matrices. These
    // flags tell which entries belong to this frame.
    w.hasDesiredRotation.assign(static_cast<size_t>(n), 0);
    w.desiredScale.assign(static_cast<size_t>(n), 1.0f);
    w.positionTargets.clear();
    const std::vector<int32_t>& targetToBakedJoint = m.targetBakeRecord.jointMap;
    // Joint counts are compared besides the addresses, because a new skeleton can be allocated
    // where a freed one stood.
    if (w.pairSourceSkel != sourceSkel.get() || w.pairTargetSkel != m.targetSkel.get() ||
        w.pairSourceJoints != sourceSkel->getNumJoints() || w.pairTargetJoints != m.targetSkel->getNumJoints()) {
        w.pairJoints.clear();
        w.pairSourceSkel = sourceSkel.get();
        w.pairTargetSkel = m.targetSkel.get();
        w.pairSourceJoints = sourceSkel->getNumJoints();
        w.pairTargetJoints = m.targetSkel->getNumJoints();
    }
    // New entries start as UNRESOLVED and are looked up below. Entries that remain after the list
    // changed are checked by name, so a reordered list is resolved again where needed.
    w.pairJoints.resize(m.constraints.size());
    for (size_t k = 0; k < m.constraints.size(); ++k) {
        const RetargetingConstraint& c = m.constraints[k];
        TargetSkeletonSolver::PairJoints& pj = w.pairJoints[k];
        if (pj.source == TargetSkeletonSolver::PairJoints::UNRESOLVED || pj.sourceJoint != c.sourceJoint ||
            pj.blendJoint != c.blendJoint || pj.targetJoint != c.targetJoint) {
            pj.sourceJoint = c.sourceJoint;
            pj.blendJoint = c.blendJoint;
            pj.targetJoint = c.targetJoint;
            pj.source = sourceSkel->getJointIndex(c.sourceJoint);
            pj.blend = c.blendJoint.empty() ? -1 : sourceSkel->getJointIndex(c.blendJoint);
            pj.target = m.targetSkel->getJointIndex(c.targetJoint);
        }
        const int a = pj.source;
        const int b = pj.blend;
        const int t = pj.target;
        if (t < 0 || t >= static_cast<int>(targetToBakedJoint.size())) {
            logWarning("cannot map target joint %s", c.targetJoint.c_str());
            continue;
        }
        // Names are looked up in the unbaked target skeleton, while everything from here on is
        // indexed by baked joints; the bake record translates between them.
        const int j = targetToBakedJoint[static_cast<size_t>(t)];
        if (a == -1 || j < 0 || j >= n) continue;
        const Transform4f& Ta = sourceTransforms[static_cast<size_t>(a)];

        // The weight acts as a switch: any value other than 0 asks for the full rotation.
        if (c.rotationWeight != 0.0f) {
            const Eigen::Quaternionf q = offsetQuaternion(c.rotationOffset);
            Eigen::Matrix3f S = upper(Ta);
            // The interpolation runs from the blend joint to the source joint, so a blendWeight of
            // 0.25 stays three quarters with the blend joint, and 1 means the source joint alone.
            if (c.blendWeight != 1.0f && b != -1) {
                const Eigen::Quaternionf from(upper(sourceTransforms[static_cast<size_t>(b)]));
                const Eigen::Quaternionf to(S);
                S = from.slerp(c.blendWeight, to).toRotationMatrix();
            }
            // Uniform scale out; a mirrored block gives NaN here, which the
            // decomposition turns into zero angles.
            const float s = std::pow(S.determinant(), 0.33333334f);
            // A block scaled uniformly by 2 has determinant 8, so s is 2 and the division leaves
            // the rotation.
            S /= s;
            // The offset stands on the right and so acts in the source joint's own axes. When
            // several pairs name one target joint, the last one's rotation remains, which makes
            // the order of the constraints matter.
            w.desiredRotation[static_cast<size_t>(j)] = S * q.toRotationMatrix();
            w.hasDesiredRotation[static_cast<size_t>(j)] = 1;
        }
        // Set for pairs without a rotation as well, so the last pair of a joint decides its scale.
        // Position targets, in contrast, accumulate.
        w.desiredScale[static_cast<size_t>(j)] = scaleToSource ? c.scale : 1.0f;
        if (c.positionWeight != 0.0f) {
            // The offset is given in the source joint's frame, the factor acts on the world axes
            // afterwards: a height of 1.6 with a y factor of 0.5 asks for 0.8.
            const Eigen::Vector3f p = transformPoint(Ta, c.positionOffset);
            PositionTarget pt;
            pt.joint = j;
            pt.position = Eigen::Vector3f(c.positionFactor[0] * p.x(), c.positionFactor[1] * p.y(),
                                          c.positionFactor[2] * p.z());
            pt.weight = c.positionWeight;
            w.positionTargets.push_back(pt);
        }
    }

    // 3. One record per complex joint that has a desired rotation.
    w.owner.assign(static_cast<size_t>(n), -1);
    w.records.clear();
    for (int j = n - 1; j >= 0; --j) {
        if (!w.hasDesiredRotation[static_cast<size_t>(j)]) continue;
        JointRotationTarget rec;
        rec.targetRotation = w.desiredRotation[static_cast<size_t>(j)];
        rec.scale = w.desiredScale[static_cast<size_t>(j)];
        const int f = target.getJoint(j)->getComplexJointIndex();
        int taken = 0;
        const int recordIndex = static_cast<int>(w.records.size());
        // Walks back from the joint to the start of its complex joint and shifts each rotation
        // joint in at the front, which gives ascending order. With rotation joints 7, 8, 9 and j =
        // 9 the array goes 9,-1,-1, then 8,9,-1, then 7,8,9. Further rotation joints are ignored
        // once three are taken.
        for (int k = j; k >= f && k >= 0; --k) {
            const Joint& joint = *target.getJoint(k);
            if (joint.type == 'r' && taken < 3) {
                w.owner[static_cast<size_t>(k)] = recordIndex;
                rec.rotJointIndices[2] = rec.rotJointIndices[1];
                rec.rotJointIndices[1] = rec.rotJointIndices[0];
                rec.rotJointIndices[0] = k;
                ++taken;
            } else if (joint.type == 's') {
                rec.scaleJoint = k;
            }
        }
        // Without a rotation joint there are no axes to fill. No owner entry refers to the dropped
        // record, since owner is written only when a joint is taken.
        if (taken == 0) continue;
        rec.firstIndex = f;
        fillRotationAxes(rec, &target);
        w.records.push_back(rec);
    }

    // 4. Each record's nearest ancestor record.
    for (size_t i = 0; i < w.records.size(); ++i) {
        JointRotationTarget& rec = w.records[i];
        const int firstIndex = rec.firstIndex;
        VELLIM_CHECK(firstIndex >= 0);
        rec.parentTarget = -1;
        // Starts above the complex joint, so the record's own joints are not met first. Ancestors
        // without an owner are passed over, as they have no realised frame to be relative to.
        for (int s = target.getJoint(rec.firstIndex)->getParent(); s >= 0; s = target.getJoint(s)->getParent()) {
            const int o = w.owner[static_cast<size_t>(s)];
            if (o >= 0 && o != static_cast<int>(i)) {
                rec.parentTarget = o;
                break;
            }
        }
    }

    // 5. Angles, parents before children.
    w.desiredValues.assign(static_cast<size_t>(n), UNSET_VALUE);
    // Repeats until a pass finishes no record. Records were made from high joint indices to low,
    // so children usually stand before their parents: a chain of three is solved one record per
    // pass, root first, and a fourth pass ends the loop.
    for (bool progress = true; progress;) {
        progress = false;
        for (JointRotationTarget& rec : w.records) {
            if (rec.done) continue;
            const JointRotationTarget* parent = rec.parentTarget >= 0 ? &w.records[static_cast<size_t>(rec.parentTarget)]
                                                                      : nullptr;
            if (parent && !parent->done) continue;
            // Using the frame the parent reached, not the one it was asked for, lets a child make
            // up for rotation that a hinge above it could not perform.
            rec.relativeRotation = parent ? Eigen::Matrix3f(parent->realisedFrame.inverse() * rec.targetRotation)
                                          : rec.targetRotation;
            Eigen::Vector3f angles, other;
            decomposeRotation(rec.relativeRotation, rec.axes[0], rec.axes[1], rec.axes[2], Eigen::Vector3f::Zero(),
                              angles, other);
            Eigen::Matrix3f F = parent ? parent->realisedFrame : Eigen::Matrix3f::Identity();
            // Multiplies in joint order, starting from the parent's frame. Slots without a joint
            // are skipped, so a single hinge realises only its first angle and the rest of the
            // wanted rotation does not enter F.
            for (int k = 0; k < 3; ++k) {
                const int r = rec.rotJointIndices[k];
                if (r < 0) continue;
                F = F * Eigen::AngleAxisf(angles[k], rec.axes[k]).toRotationMatrix();
                float& v = w.desiredValues[static_cast<size_t>(r)];
                // When two records share a rotation joint, the value written first stays.
                if (v == UNSET_VALUE) v = angles[k];
            }
            // Scale joints hold the base-2 logarithm: scale 1 gives 0, 2 gives 1 and 0.5 gives -1.
            if (rec.scaleJoint != -1) w.desiredValues[static_cast<size_t>(rec.scaleJoint)] = std::log2(rec.scale);
            rec.realisedFrame = F;
            rec.done = true;
            progress = true;
        }
    }
    // The remaining joints keep their rows in the solve, so 0 is a real request: a dof they share
    // with a driven joint is pulled towards zero.
    for (float& v : w.desiredValues)
        if (v == UNSET_VALUE) v = 0.0f;

    // 6. The factorisation, once per target structure.
    if (!m.solver) {
        bool built = false;
        // An exception during the build counts as a failed build. The work object becomes the
        // mapping's cache only on success, so m.solver does not hold a cache without usable
        // factors.
        try {
            built = w.build(target);
        } catch (const std::exception&) {
            built = false;
        }
        if (built)
            m.solver = work;
        else
            logWarning("retargeting: decomposition failed!");
    }

    // 7. Joint values to dofs.
    std::vector<float> x;
    if (!m.solver || !m.solver->solve(w.desiredValues, x)) {
        // A singular system gives no usable pose: zeros, and a fresh attempt next time.
        logWarning("retargeting: decomposition failed!");
        m.solver.reset();
        return std::vector<float>(static_cast<size_t>(numDofs), 0.0f);
    }

    // 8. The root translation takes up the mean offset of the position targets.
    w.targetState.setSkeleton(m.bakedTargetSkel);
    // Poses the target with the solved dofs, so that the offsets below are measured from where its
    // joints really ended up.
    w.targetState.update(x);
    Eigen::Vector3f D = Eigen::Vector3f::Zero();
    float W = 0.0f;
    const std::vector<Float3>& posed = w.targetState.jointPositions().jointPositions;
    // Offsets of 0.1 with weight 1 and 0.3 with weight 3 sum to 1.0 over a total weight of 4,
    // which gives a mean of 0.25. Without position targets W is 0 and the root is not shifted.
    for (const PositionTarget& pt : w.positionTargets) {
        const Float3& q = posed[static_cast<size_t>(pt.joint)];
        D += (pt.position - Eigen::Vector3f(q[0], q[1], q[2])) * pt.weight;
        W += pt.weight;
    }
    const Eigen::Vector3f d = W > 0.0f ? Eigen::Vector3f(D / W) : Eigen::Vector3f::Zero();

    // Climbs from the hip joint to the top of its tree, so the shift goes to the root that carries
    // the hips. Without a hip joint, joint 0 is taken, and it must have no parent.
    const int hip = getSkeletonHipJoint(m.bakedTargetSkel);
    int root = 0;
    if (hip >= 0) {
        root = hip;
        while (target.getJoint(root)->getParent() >= 0) root = target.getJoint(root)->getParent();
    }
    const Joint* rootJ = target.getJoint(root);
    VELLIM_CHECK(rootJ->getParent() < 0);

    std::vector<int> translationJoints;
    std::vector<Eigen::Vector3f> translationAxes;
    for (int k = 0; k < rootJ->complexJointCount && root + k < n; ++k) {
        const Joint& joint = *target.getJoint(root + k);
        if (joint.type != 't') continue;
        translationJoints.push_back(root + k);
        translationAxes.push_back(toVector(joint.axis));
    }
    if (!translationJoints.empty()) {
        const int cols = static_cast<int>(translationJoints.size());
        // Finds amounts along the translation axes that add up to d. SVD also copes with fewer or
        // more than three axes and with parallel ones: with only a y axis, d = (0.1, 0.25, 0)
        // gives 0.25 and the x part is left over.
        cv::Mat A(3, cols, CV_32F), rhs(3, 1, CV_32F), y;
        for (int i = 0; i < cols; ++i)
            for (int r = 0; r < 3; ++r) A.at<float>(r, i) = translationAxes[static_cast<size_t>(i)][r];
        for (int r = 0; r < 3; ++r) rhs.at<float>(r, 0) = d[r];
        cv::solve(A, rhs, y, cv::DECOMP_SVD);
        for (int i = 0; i < cols; ++i) {
            const Joint& joint = *target.getJoint(translationJoints[static_cast<size_t>(i)]);
            if (joint.influences.empty()) continue;
            const Influence& first = joint.influences.front();
            // A translation that no dof moves (factor 0) cannot take the offset.
            if (first.weight == 0.0f || first.dof < 0 || first.dof >= numDofs) continue;
            // Converts the joint value to its dof: 0.25 with a weight of 0.5 needs a dof of 0.5.
            // The value replaces the solved one, for which translation joints had asked 0. Only
            // the first influence is set.
            x[static_cast<size_t>(first.dof)] = y.at<float>(i, 0) / first.weight;
        }
    }
    return x;
}
