#pragma once
// Turns wanted joint values back into dof values. Every joint value of a
// skeleton is a fixed linear function of the dofs (the joint's constant plus
// factor times dof over its dof-mapping entries); the solver finds the dofs
// whose joint values come closest to the wanted ones in the least-squares
// sense. Built once per skeleton and frame range, then used for every frame;
// one thread at a time, no locks. solveDofs does not change the solver.
#include <cstdint>
#include <memory>
#include <vector>

class Skeleton;

class DofsSolver {
public:
    explicit DofsSolver(const std::shared_ptr<const Skeleton>& skeleton);
    ~DofsSolver();
    DofsSolver(const DofsSolver&) = delete;
    DofsSolver& operator=(const DofsSolver&) = delete;

    // wanted: one value per joint of the skeleton; pose: the dof vector the
    // result starts from (dofs no joint maps keep their values). A solver
    // whose factorisation failed answers the pose unchanged with a warning.
    std::vector<float> solveDofs(const std::vector<float>& wanted, const std::vector<float>& pose) const;

    bool isReady() const { return ready; }
    uint32_t getNumMappedDofs() const { return numMappedDofs; }
    uint32_t getNumMappedJoints() const { return numMappedJoints; }

private:
    struct Factor;
    std::unique_ptr<Factor> factor; // Cholesky factor of N = A^T A and A^T
    std::vector<int32_t> dofMap;
    std::vector<int32_t> jointMap;
    std::vector<float> jointOffsets;
    uint32_t numMappedDofs = 0;
    uint32_t numMappedJoints = 0;
    bool ready = false;
};

// How far every joint's descendants reach in the zero pose, and the weight
// of its linear speed (1 for every joint). The joints of one group share the
// reach of the group's last joint.
struct JointReach {
    std::vector<float> reach;
    std::vector<float> weight;
};

JointReach computeJointReach(const Skeleton& skeleton);
