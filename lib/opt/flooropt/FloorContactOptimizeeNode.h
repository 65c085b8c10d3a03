#pragma once
// The floor-contact term: keeps the body above the floor (the plane y = 0).
// The body is modelled by the skeleton's proxies, spheres attached to joints;
// a sphere whose lowest point is below the floor penetrates by its radius
// minus its centre height. The energy is minus the summed penetration, times
// the term weight and 4e-6, divided by the number of timed states; the
// gradient lifts each penetrating sphere through the joints from its own to
// the root.
#include <vector>

#include "opt/optimizer/Optimizee.h"

class FloorContactOptimizeeNode : public Optimizee {
public:
    static constexpr float FLOOR_SCALE = 4e-6f;

    bool updateInputs() override;
    double energy(const TimedStates& states) override;
    float derivatives(std::vector<float>& gradient, const TimedStates& states) override;
};
