#pragma once
// The retargeting solver's records: the per-complex-joint rotation record, the
// cached factorisation of a mapping's target skeleton and the helpers the
// solver is built from. Include only where Eigen is used anyway.
//
// How a pose is carried over (Retargeting::solveRetargeting):
//  1. every joint pair of the mapping gives its baked target joint a desired
//     global rotation (the source joint's, optionally blended with a second
//     source joint, without scale, times the pair's offset), a scale and, when
//     asked, a weighted world position;
//  2. each target complex joint with a desired rotation becomes a
//     JointRotationTarget; walking parents before children, the rotation
//     relative to the frame the parent actually reached is split into angles
//     about the complex joint's own axes;
//  3. one sparse least-squares solve maps the desired joint values onto the
//     dofs (each joint value is a weighted sum of dofs; dofs no joint uses are
//     held at 0). H^T H is factorised once per target structure;
//  4. the weighted mean offset between the position targets and the posed
//     joints is absorbed by the translation joints of the root complex joint.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include "core/skeleton/SkeletonState.h"

class Skeleton;

// One complex joint of the baked target skeleton that receives a rotation.
struct JointRotationTarget {
    JointRotationTarget();
    JointRotationTarget(const JointRotationTarget& other);
    // The plain member-by-member copy the record list uses when it grows.
    JointRotationTarget& operator=(const JointRotationTarget& other);

    // Rotation joints in ascending index order, padded with -1.
    int32_t rotJointIndices[3];
    // First joint of the complex joint.
    int32_t firstIndex;
    // The complex joint's scale joint, or -1.
    int32_t scaleJoint;
    // Axes that go with rotJointIndices (completed to three by fillRotationAxes).
    Eigen::Vector3f axes[3];
    // Desired global rotation.
    Eigen::Matrix3f targetRotation;
    // Scale recorded for the key joint.
    float scale;
    // Desired rotation relative to the parent's realised frame.
    Eigen::Matrix3f relativeRotation;
    // The global frame the decomposed angles actually reach.
    Eigen::Matrix3f realisedFrame;
    // Index of the nearest ancestor's record, or -1.
    int32_t parentTarget;
    bool done;
};

// The same record under the name the joint-record tables use.
using SolverJointRecord = JointRotationTarget;

// Fills the record's three axes from its rotation joints in skel, completing
// missing ones by cross products. Fails its check when rotJointIndices[0] is no
// joint of skel; the record is then unchanged.
void fillRotationAxes(JointRotationTarget& target, const Skeleton* skel);

// One weighted world position asked of a baked target joint.
struct PositionTarget {
    int32_t joint = -1;
    Eigen::Vector3f position = Eigen::Vector3f::Zero();
    float weight = 0.0f;
};

// The cache a mapping keeps for its baked target skeleton: the factorisation of
// H^T H, H^T and the number of regularisation rows, plus the work vectors that
// each frame reuses. It depends on the joints, dofs and dof influences of the
// skeleton only; `matches` tells whether it still fits a (re-baked) skeleton.
class TargetSkeletonSolver {
public:
    using SparseMatrix = Eigen::SparseMatrix<float>;
    using LU = Eigen::SparseLU<SparseMatrix, Eigen::COLAMDOrdering<int>>;

    TargetSkeletonSolver();

    // Tells caches apart: unlike an address, which the allocator hands to the
    // next cache once this one is freed, a generation is never given twice in
    // a process.
    const uint64_t generation;

    // Builds H for skel and factorises H^T H; false when the factorisation failed.
    bool build(const Skeleton& skel);
    // Whether the skeleton has the joints, dofs and influences this cache was built for.
    bool matches(const Skeleton& skel) const;
    // x minimising |H x - (desired, 0...)|^2; false (x untouched) when the solve
    // failed or gave a non-finite value.
    bool solve(const std::vector<float>& desired, std::vector<float>& x);

    // The least-squares matrix H: one row per joint, then extraRows rows that
    // hold unused dofs at zero; one column per dof.
    SparseMatrix buildH(const Skeleton& skel) const;

    LU lu;
    SparseMatrix Ht;
    int extraRows = 0;

    // Structure the cache was built for.
    int numJoints = 0;
    int numDofs = 0;
    std::vector<int32_t> influenceDofs;
    std::vector<float> influenceWeights;
    std::vector<int32_t> influenceCounts;

    // Joint indices of the mapping's pairs, looked up again only when a pair's
    // names or the skeletons change (pairs are edited in place by the panel).
    struct PairJoints {
        static constexpr int UNRESOLVED = -2;
        std::string sourceJoint, blendJoint, targetJoint;
        int source = UNRESOLVED, blend = -1, target = -1;
    };
    std::vector<PairJoints> pairJoints;
    const Skeleton* pairSourceSkel = nullptr;
    const Skeleton* pairTargetSkel = nullptr;
    int pairSourceJoints = -1;
    int pairTargetJoints = -1;

    // Per-frame work, kept between frames.
    Eigen::VectorXf rhs;
    Eigen::VectorXf projected;
    Eigen::VectorXf solution;
    SkeletonState sourceState;
    SkeletonState targetState;
    std::vector<Eigen::Matrix3f> desiredRotation;
    std::vector<uint8_t> hasDesiredRotation;
    std::vector<float> desiredScale;
    std::vector<int32_t> owner;
    std::vector<float> desiredValues;
    std::vector<JointRotationTarget> records;
    std::vector<PositionTarget> positionTargets;
};
