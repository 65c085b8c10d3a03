/*
 * Finds the dof values whose joint parameters come closest to wanted ones, and measures how far
 * each joint's descendants extend. The constructor builds the linear map from dofs to joint
 * parameters and factors its normal equations once, so solveDofs needs only a cheap back
 * substitution per pose. If factoring fails, ready stays false and solveDofs returns the given
 * pose. computeJointReach is independent of the solver and works on the skeleton's all-zero pose.
 */
#include "core/filters/DofsSolver.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <Eigen/Cholesky>
#include <Eigen/Core>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

// The transpose is kept next to the factor because every solve needs it to form the right-hand
// side.
struct DofsSolver::Factor {
    Eigen::LLT<Eigen::MatrixXf> llt;
    Eigen::MatrixXf At;
};

DofsSolver::DofsSolver(const std::shared_ptr<const Skeleton>& skeleton) : factor(new Factor) {
    VELLIM_CHECK(skeleton != nullptr);
    const Skeleton& s = *skeleton;
    const int numDofs = s.getNumDofs();
    const int numJoints = s.getNumJoints();
    std::vector<int> uses(size_t(std::max(numDofs, 0)), 0);
    for (const Joint& j : s.joints)
        for (const Influence& in : j.influences)
            if (in.dof >= 0 && in.dof < numDofs) ++uses[size_t(in.dof)];

    // Joint parameters without influences and dofs that nothing uses are left out, as an unused
    // dof would add a zero column and make N singular. If the second of three joints has no
    // influences, jointMap becomes {0, -1, 1}.
    jointMap.assign(size_t(numJoints), -1);
    for (int i = 0; i < numJoints; ++i)
        if (!s.joints[size_t(i)].influences.empty()) jointMap[size_t(i)] = int32_t(numMappedJoints++);
    dofMap.assign(size_t(numDofs), -1);
    for (int d = 0; d < numDofs; ++d)
        if (uses[size_t(d)] != 0) dofMap[size_t(d)] = int32_t(numMappedDofs++);

    Eigen::MatrixXf A = Eigen::MatrixXf::Zero(numMappedJoints, numMappedDofs);
    jointOffsets.assign(numMappedJoints, 0.0f);
    for (int i = 0; i < numJoints; ++i) {
        const int m = jointMap[size_t(i)];
        if (m < 0) continue;
        const Joint& j = s.joints[size_t(i)];
        jointOffsets[size_t(m)] = j.mapConstant;
        for (const Influence& in : j.influences) {
            const int mappedDofId = (in.dof >= 0 && in.dof < numDofs) ? dofMap[size_t(in.dof)] : -1;
            // Every dof in range was counted above and has a column, so this fails only for an
            // influence whose dof is out of range.
            VELLIM_CHECK(mappedDofId >= 0);
            A(m, mappedDofId) = in.weight;
        }
    }
    try {
        factor->At = A.transpose();
        const Eigen::MatrixXf N = factor->At * A;
        factor->llt.compute(N);
        // A dof that reaches no joint, or one that acts as a multiple of
        // others, leaves N singular: the factor is then useless, and a solver
        // that answered with it would write garbage into every frame.
        if (factor->llt.info() != Eigen::Success) {
            logWarning("DofsSolver: decomposition failed!");
            return;
        }
        ready = true;
    } catch (const std::exception&) {
        logWarning("DofsSolver: decomposition failed!");
    }
}

DofsSolver::~DofsSolver() = default;

std::vector<float> DofsSolver::solveDofs(const std::vector<float>& wanted, const std::vector<float>& pose) const {
    if (!ready) {
        logWarning("DofsSolver::solveDofs failed!");
        return pose;
    }
    Eigen::VectorXf r = Eigen::VectorXf::Zero(numMappedJoints);
    const size_t n = std::min(wanted.size(), jointMap.size());
    for (size_t i = 0; i < n; ++i) {
        const int m = jointMap[i];
        // The constant part is taken off first because the matrix covers only the weighted dofs.
        // Entries missing from a short wanted vector keep 0, as if they asked for exactly their
        // offset.
        if (m >= 0) r(m) = wanted[i] - jointOffsets[size_t(m)];
    }
    // Least squares: if one dof drives two joint parameters with weight 1 and zero offsets, and 2
    // and 4 are wanted, At * r is 6, N is 2 and the dof becomes 3.
    const Eigen::VectorXf x = factor->llt.solve(factor->At * r);
    // Starting from the pose lets dofs without a column keep their present value.
    std::vector<float> out = pose;
    const size_t nd = std::min(out.size(), dofMap.size());
    for (size_t d = 0; d < nd; ++d)
        if (dofMap[d] >= 0) out[d] = x(dofMap[d]);
    return out;
}

JointReach computeJointReach(const Skeleton& skeleton) {
    const int n = skeleton.getNumJoints();
    JointReach out;
    out.reach.assign(size_t(n), 0.0f);
    out.weight.assign(size_t(n), 1.0f);
    SkeletonState state(&skeleton, std::vector<float>(size_t(skeleton.getNumDofs()), 0.0f));
    VELLIM_CHECK(state.isValid());
    const std::vector<Float3>& pos = state.jointPositions().jointPositions;
    VELLIM_CHECK(pos.size() >= size_t(n));
    // Each joint walks up its parents and raises their reach to its straight-line distance from
    // them, so a joint ends with the distance to its farthest descendant and a leaf keeps 0.
    for (int i = 0; i < n; ++i) {
        int a = skeleton.joints[size_t(i)].parent;
        int guard = 0;
        // The counter ends the walk after n steps, even if the parent links form a loop.
        while (a >= 0 && a < n && guard++ < n) {
            const float dx = pos[size_t(i)][0] - pos[size_t(a)][0];
            const float dy = pos[size_t(i)][1] - pos[size_t(a)][1];
            const float dz = pos[size_t(i)][2] - pos[size_t(a)][2];
            out.reach[size_t(a)] = std::max(out.reach[size_t(a)], std::sqrt(dx * dx + dy * dy + dz * dz));
            a = skeleton.joints[size_t(a)].parent;
        }
    }
    for (int i = 0; i < n; ++i) {
        const Joint& j = skeleton.joints[size_t(i)];
        // Only the first joint of a complex joint passes, so each group is handled once. With
        // index 4 and count 3, joints 4 to 6 all take the reach of joint 6, which leaves out the
        // distances between the group's own members.
        if (j.complexJointIndex != i) continue;
        const int count = std::max(j.complexJointCount, 1);
        // Clamped so that a count running past the end of the skeleton cannot index outside reach.
        const int last = std::min(i + count - 1, n - 1);
        for (int k = i; k <= last; ++k) out.reach[size_t(k)] = out.reach[size_t(last)];
    }
    return out;
}
