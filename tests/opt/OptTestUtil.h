#pragma once
// Shared pieces of the optimiser tests: small skeletons and a central-
// difference check of a term's gradient.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "opt/optimizer/Optimizee.h"

namespace opttest {

// Appends a joint driven by a new dof (value = factor * dof); returns its index.
inline int addDofJoint(Skeleton& s, const std::string& name, int parent, char type, char axisType, Float3 offset,
                       Float3 axis, float factor = 1.0f) {
    const int dof = s.getNumDofs();
    Joint j = skeltest::makeJoint(name, parent, type, axisType, offset, dof, factor);
    j.setAxis(axis);
    s.addJoint(j);
    s.resizeDofs(size_t(dof) + 1);
    s.setDofName(dof, name);
    s.setDofFlags(dof, Dof::ENABLED);
    return s.getNumJoints() - 1;
}

// Three rotations 300 mm apart: about y at the origin, about z at 300 mm,
// about y at 600 mm; the tip lies 300 mm further along x.
inline std::shared_ptr<Skeleton> makeChain() {
    auto s = std::make_shared<Skeleton>();
    s->name = "chain";
    int j = addDofJoint(*s, "j0", -1, 'r', '-', {0, 0, 0}, {0, 1, 0});
    j = addDofJoint(*s, "j1", j, 'r', '-', {300, 0, 0}, {0, 0, 1});
    addDofJoint(*s, "j2", j, 'r', '-', {300, 0, 0}, {0, 1, 0});
    s->finalize();
    return s;
}

// One timed state at (0, pose).
inline TimedStates single(const std::shared_ptr<SkeletonState>& state, int pose = 0) {
    TimedStates ts;
    ts[{0, pose}] = TimedState{0, state};
    return ts;
}

struct GradientCheck {
    std::vector<float> analytic;
    std::vector<double> numeric;
    double analyticNorm = 0;
    double worstError = 0;
};

// The term's gradient at params against central differences (step h) of its
// energy over the timed states ts, of which state is the one that params pose;
// or of the value derivatives returns when viaDerivatives is set. With
// fourthOrder the differences take two steps each way (error of order h^4),
// so that a larger step keeps single-precision rounding of the energy small.
inline GradientCheck checkGradientAmong(Optimizee& term, const TimedStates& ts,
                                        const std::shared_ptr<SkeletonState>& state, std::vector<float> params,
                                        bool viaDerivatives = false, double h = 1e-3, bool fourthOrder = false) {
    GradientCheck r;
    auto value = [&]() -> double {
        state->update(params);
        if (!viaDerivatives) return term.energy(ts);
        std::vector<float> scratch(params.size(), 0.0f);
        return term.derivatives(scratch, ts);
    };
    state->update(params);
    r.analytic.assign(params.size(), 0.0f);
    term.derivatives(r.analytic, ts);
    for (size_t i = 0; i < params.size(); ++i) {
        const float keep = params[i];
        auto at = [&](double step) {
            params[i] = float(keep + step);
            return value();
        };
        const double up = at(h), down = at(-h);
        if (fourthOrder) {
            const double up2 = at(2 * h), down2 = at(-2 * h);
            r.numeric.push_back((8 * (up - down) - (up2 - down2)) / (12 * h));
        } else {
            r.numeric.push_back((up - down) / (2 * h));
        }
        params[i] = keep;
    }
    state->update(params);
    for (float g : r.analytic) r.analyticNorm += double(g) * g;
    r.analyticNorm = std::sqrt(r.analyticNorm);
    for (size_t i = 0; i < params.size(); ++i)
        r.worstError = std::max(r.worstError, std::fabs(r.analytic[i] - r.numeric[i]));
    return r;
}

// As checkGradientAmong with state alone, at (0, the term's pose index).
inline GradientCheck checkGradient(Optimizee& term, const std::shared_ptr<SkeletonState>& state,
                                   std::vector<float> params, bool viaDerivatives = false, double h = 1e-3) {
    return checkGradientAmong(term, single(state, term.getPoseIndex()), state, std::move(params), viaDerivatives, h);
}

inline std::string describe(const GradientCheck& c) {
    std::string s;
    for (size_t i = 0; i < c.analytic.size(); ++i)
        s += "  " + std::to_string(i) + ": " + std::to_string(c.analytic[i]) + " vs " + std::to_string(c.numeric[i]) +
             "\n";
    return s;
}

// Within tolerance of the gradient's norm, and not a zero gradient.
inline void expectGradient(const GradientCheck& c, double tolerance) {
    EXPECT_GT(c.analyticNorm, 0.0) << describe(c);
    EXPECT_LE(c.worstError, tolerance * c.analyticNorm) << describe(c);
}

} // namespace opttest
