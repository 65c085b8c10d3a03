#pragma once
// The joint-limit term: keeps a posed skeleton inside the limits its skeleton
// carries. Each limit bounds one joint value from below and above (constant
// bounds or bounds driven by another joint's value) and may hold a rotation
// grid over the three values of a ball joint. Values outside the bounds and
// rotations outside the grid's admissible cells are penalised; the energy is
// the negative penalty, times 0.1 and the term weight, divided by the number
// of timed states.
//
// energy() always penalises squared distances; derivatives() follows each
// limit's loss function (linear or quadratic) for both its value and its
// gradient. A limit whose joint, grid joints or driver joint do not exist in
// the skeleton is skipped, with one warning per limit.
#include <cstdint>
#include <set>
#include <vector>

#include "opt/optimizer/Optimizee.h"

class LimitOpt : public Optimizee {
public:
    static constexpr float LIMIT_SCALE = 0.1f;

    bool updateInputs() override;
    double energy(const TimedStates& states) override;
    float derivatives(std::vector<float>& gradient, const TimedStates& states) override;
    // Energy of one limit for one state (squared penalties).
    double limitEnergy(SkeletonState& state, int limitIndex);

private:
    // Limits already reported as pointing outside the skeleton.
    std::set<int> reportedLimits;
    bool limitFits(const SkeletonState& state, int limitIndex);
};
