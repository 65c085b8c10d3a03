/*
 * Turns violations of joint bounds and rotation grids into an energy and a gradient over the
 * degrees of freedom. energy sums limitEnergy over the states of this node's pose, while
 * derivatives walks the same states and limits itself, adds gradients and returns its own value.
 * Both skip the limits that limitFits refuses before they index joint values, and both take their
 * bounds from drivenBound. For grids, derivatives first works out a displacement into the grid,
 * through eulerDisplacement for single-axis joints and directly from the grid otherwise. The
 * displacements then reach the degrees of freedom through the joints' influences.
 */
#include "opt/limitopt/LimitOpt.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/JointLimits.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/vellimmath/VellimMath.h"
#include "opt/optimizer/Optimizer.h"

namespace {

constexpr float PI_F = 3.1415927f;
constexpr float TWO_PI_F = 6.2831855f;

bool hasCustomRotationAxis(const SkeletonState& s) { return !s.localRotationAxis.empty(); }

bool hasGrid(const JointLimit& l) { return !l.gridCells.empty(); }

// A driver of -1 means a constant bound. Otherwise the driver's value is clamped to its range
// before the line is applied: with range 0 to 1, slope 0.5 and offset 0.2, a driver at 1.6 counts
// as 1 and gives the bound 0.7.
float drivenBound(const JointLimit& l, const std::vector<float>& jp, bool lowerBound) {
    const int32_t driver = lowerBound ? l.polyLowerJoint : l.polyUpperJoint;
    if (driver == -1) return lowerBound ? l.lower : l.upper;
    const float lo = lowerBound ? l.polyLowerMin : l.polyUpperMin;
    const float hi = lowerBound ? l.polyLowerMax : l.polyUpperMax;
    const float slope = lowerBound ? l.polyLowerSlope : l.polyUpperSlope;
    const float offset = lowerBound ? l.polyLowerOffset : l.polyUpperOffset;
    const float v = std::min(std::max(jp[static_cast<size_t>(driver)], lo), hi);
    return v * slope + offset;
}

// The three grid values of the limit on joint j: the joint values, or the
// rotation vector of the rotation they compose.
std::array<float, 3> gridPoint(const JointLimit& l, const std::vector<float>& jp, size_t j) {
    std::array<float, 3> a{jp[j], jp[j + 1], jp[j + 2]};
    if (l.rvLimits) {
        float rv[3];
        eulerToRotationVector(a.data(), rv);
        a = {rv[0], rv[1], rv[2]};
    }
    return a;
}

bool inAdmissibleCell(const JointLimit& l, const JointLimitGrid& grid, const std::array<float, 3>& a) {
    int index = 0;
    if (!grid.lookup(a[0], a[1], a[2], index)) return false;
    return index >= 0 && static_cast<size_t>(index) < l.gridCells.size() &&
           l.gridCells[static_cast<size_t>(index)].type == GRID_INSIDE;
}

// The 3 x 3 part of a column-major transform with its scale divided out.
std::array<float, 9> unscaledRotation(const Transform4f& g) {
    std::array<float, 9> r{g[0], g[1], g[2], g[4], g[5], g[6], g[8], g[9], g[10]};
    // The determinant of a uniformly scaled rotation is the cube of the scale: scale 2 gives 8,
    // whose cube root is 2 again. A zero determinant leaves the matrix undivided.
    const float det = r[0] * (r[4] * r[8] - r[7] * r[5]) - r[3] * (r[1] * r[8] - r[7] * r[2]) +
                      r[6] * (r[1] * r[5] - r[4] * r[2]);
    const float s = std::cbrt(det);
    if (s != 0.0f)
        for (float& v : r) v /= s;
    return r;
}

// Column-major 3 x 3 products.
std::array<float, 9> multiply(const std::array<float, 9>& a, const std::array<float, 9>& b) {
    std::array<float, 9> c{};
    for (int col = 0; col < 3; ++col)
        for (int row = 0; row < 3; ++row)
            c[col * 3 + row] = a[row] * b[col * 3] + a[3 + row] * b[col * 3 + 1] + a[6 + row] * b[col * 3 + 2];
    return c;
}
std::array<float, 9> transposed(const std::array<float, 9>& a) {
    return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}
std::array<float, 9> axisRotation(const Float3& axis, float angle) {
    const float s = std::sin(angle), c = std::cos(angle), C = 1.0f - c;
    const float x = axis[0], y = axis[1], z = axis[2];
    return {c + C * x * x,     C * y * x + s * z, C * z * x - s * y, C * x * y - s * z, c + C * y * y,
            C * z * y + s * x, C * x * z + s * y, C * y * z - s * x, c + C * z * z};
}

bool isZeroTriple(const float t[3]) {
    return std::fabs(t[0]) <= 1e-5f && std::fabs(t[1]) <= 1e-5f && std::fabs(t[2]) <= 1e-5f;
}

// Corrects by one turn at most, enough for the difference of two angles within plus and minus pi:
// 3.0 minus -3.0 is 6.0 and becomes about -0.283.
float wrapOnce(float a) {
    if (a < -PI_F) a += TWO_PI_F;
    if (a > PI_F) a -= TWO_PI_F;
    return a;
}

// Angle differences that move the triple of joint j (single-axis rotations)
// into the grid, in the state's own rotation axes. False when the limit
// contributes nothing.
bool eulerDisplacement(const SkeletonState& state, const Skeleton& skel, const JointLimit& l,
                       const JointLimitGrid& grid, size_t j, float D[3]) {
    const auto& G = state.joints.globalTransforms;
    const int parent = skel.joints[j].parent;
    const std::array<float, 9> child = unscaledRotation(G[j + 2]);
    // Rotation of the triple's last joint relative to the parent of its first one, so the pose of
    // the rest of the body drops out. A triple at the root has no parent to remove.
    const std::array<float, 9> R =
        parent >= 0 ? multiply(transposed(unscaledRotation(G[static_cast<size_t>(parent)])), child) : child;

    const std::vector<float>& reference = state.eulerReferenceParameters;
    for (size_t i = j; i <= j + 2; ++i) VELLIM_CHECK(i < reference.size());
    const Float3& a0 = skel.joints[j].axis;
    const Float3& a1 = skel.joints[j + 1].axis;
    const Float3& a2 = skel.joints[j + 2].axis;
    const float ref[3] = {reference[j], reference[j + 1], reference[j + 2]};
    float s1[3], s2[3];
    decomposeRotation(R.data(), a0.data(), a1.data(), a2.data(), ref, s1, s2);
    if (isZeroTriple(s1) && isZeroTriple(s2)) return false;
    const std::array<float, 3> a = chooseEulerAngles({s1[0], s1[1], s1[2]}, {s2[0], s2[1], s2[2]});
    if (inAdmissibleCell(l, grid, a)) return false;

    // clamp returns an offset, not a point: adding it to the angles moves them into the grid. The
    // target rotation T is built from the moved angles in the skeleton's axes.
    const Float3 c = grid.clamp(a[0], a[1], a[2]);
    const std::array<float, 9> T =
        multiply(multiply(axisRotation(a0, a[0] + c[0]), axisRotation(a1, a[1] + c[1])), axisRotation(a2, a[2] + c[2]));
    const std::vector<float>& jp = state.jointParameters;
    const std::vector<Float3>& custom = state.localRotationAxis;
    // The grid is laid out in the skeleton's axes, but the state may turn its joints about custom
    // ones. T is therefore decomposed again in the state's axes, which makes D a difference of
    // actual joint values.
    const Float3& b0 = j < custom.size() ? custom[j] : a0;
    const Float3& b1 = j + 1 < custom.size() ? custom[j + 1] : a1;
    const Float3& b2 = j + 2 < custom.size() ? custom[j + 2] : a2;
    const float current[3] = {jp[j], jp[j + 1], jp[j + 2]};
    decomposeRotation(T.data(), b0.data(), b1.data(), b2.data(), current, s1, s2);
    if (isZeroTriple(s1) && isZeroTriple(s2)) return false;
    const std::array<float, 3> b = chooseEulerAngles({s1[0], s1[1], s1[2]}, {s2[0], s2[1], s2[2]});
    for (int k = 0; k < 3; ++k) D[k] = wrapOnce(b[static_cast<size_t>(k)] - current[k]);
    return true;
}

} // namespace

bool LimitOpt::updateInputs() {
    VELLIM_CHECK(start <= end);
    for (ReceiverBase* r : getReceivers()) r->pull(start, end);
    return true;
}

// Has to pass before joint values are indexed. A grid limit also needs the two joints after its
// own, so with 20 joints a grid may start at joint 17 at the latest.
bool LimitOpt::limitFits(const SkeletonState& state, int limitIndex) {
    const Skeleton& skel = *state.getRawSkeleton();
    const JointLimit& l = skel.limits[static_cast<size_t>(limitIndex)];
    const int n = skel.getNumJoints();
    auto isJoint = [n](int32_t j) { return j >= 0 && j < n; };
    const bool fits = isJoint(l.jointIndex) && (!hasGrid(l) || isJoint(l.jointIndex + 2)) &&
                      (l.polyLowerJoint == -1 || isJoint(l.polyLowerJoint)) &&
                      (l.polyUpperJoint == -1 || isJoint(l.polyUpperJoint));
    if (!fits && reportedLimits.insert(limitIndex).second)
        logWarning("LimitOpt: limit %d refers to joints outside the skeleton (joint %d, drivers %d and %d); skipped",
                   limitIndex, l.jointIndex, l.polyLowerJoint, l.polyUpperJoint);
    return fits;
}

// Squared penalty of one limit: with a lower bound of -0.1, a value of -0.3 and weight 2 it is
// 0.04 times 2, and the result is -0.008. States with custom rotation axes are refused, because
// the grid point is read straight from the joint values.
double LimitOpt::limitEnergy(SkeletonState& state, int limitIndex) {
    VELLIM_CHECK(!hasCustomRotationAxis(state));
    const Skeleton* skel = state.getRawSkeleton();
    VELLIM_CHECK(skel != nullptr);
    VELLIM_CHECK(limitIndex < skel->getNumLimits());
    VELLIM_CHECK(limitIndex >= 0);
    const JointLimit& l = skel->limits[static_cast<size_t>(limitIndex)];
    if (!l.enabled) return 0.0;
    if (!limitFits(state, limitIndex)) return 0.0;
    VELLIM_CHECK(state.isValid());
    const std::vector<float>& jp = state.jointParameters;
    const size_t j = static_cast<size_t>(l.jointIndex);
    const float v = jp[j];
    const float w = l.weight;
    float d = 0.0f;
    if (hasGrid(l)) {
        const JointLimitGrid grid(skel->limits, static_cast<size_t>(limitIndex));
        const std::array<float, 3> a = gridPoint(l, jp, j);
        // Inside an admissible cell the limit is done: the bounds below are not tested, and
        // derivatives leaves at the same point.
        if (inAdmissibleCell(l, grid, a)) return -0.0;
        const Float3 D = grid.clamp(a[0], a[1], a[2]);
        d += w * (D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
    }
    const float lo = drivenBound(l, jp, true);
    const float hi = drivenBound(l, jp, false);
    if (v < lo) d += (lo - v) * (lo - v) * w;
    if (v > hi) d += (v - hi) * (v - hi) * w;
    return -0.1 * static_cast<double>(d);
}

double LimitOpt::energy(const TimedStates& states) {
    if (states.empty()) return 0.0;
    double sum = 0.0;
    for (const auto& entry : states) {
        if (entry.first.second != poseIndex) continue;
        SkeletonState& state = *entry.second.state;
        const Skeleton* skel = state.getRawSkeleton();
        VELLIM_CHECK(skel != nullptr);
        for (int l = 0; l < skel->getNumLimits(); ++l) sum += limitEnergy(state, l);
    }
    return static_cast<double>(weight) * sum / static_cast<double>(states.size());
}

float LimitOpt::derivatives(std::vector<float>& gradient, const TimedStates& states) {
    if (states.empty()) return 0.0f;
    const float f = weight * LIMIT_SCALE / static_cast<float>(states.size());
    float P = 0.0f;
    const bool polynomial = owner && owner->polyOrder != 0;
    for (const auto& entry : states) {
        if (entry.first.second != poseIndex) continue;
        SkeletonState& state = *entry.second.state;
        const Skeleton* skel = state.getRawSkeleton();
        VELLIM_CHECK(skel != nullptr);
        // With polynomials each sample owns a block of the gradient: sample 2 of a skeleton with
        // 50 degrees of freedom starts at entry 100. Otherwise the states share one block.
        const size_t slice = polynomial ? static_cast<size_t>(entry.second.sampleIndex) * skel->dofs.size() : 0;
        for (int li = 0; li < skel->getNumLimits(); ++li) {
            const JointLimit& l = skel->limits[static_cast<size_t>(li)];
            if (!l.enabled) continue;
            if (!limitFits(state, li)) continue;
            const size_t j = static_cast<size_t>(l.jointIndex);
            const Joint& joint = skel->joints[j];
            // Without influences no degree of freedom moves the limit's first joint, so the limit
            // is left out of the returned value too; energy does count it.
            if (joint.influences.empty()) continue;
            VELLIM_CHECK(state.isValid());
            const std::vector<float>& jp = state.jointParameters;
            const float v = jp[j];
            const float w = l.weight;
            float c[3] = {0, 0, 0};

            if (hasGrid(l)) {
                const JointLimitGrid grid(skel->limits, static_cast<size_t>(li));
                float D[3] = {0, 0, 0};
                const int32_t axisType = joint.getAxisType();
                // Three single-axis joints are judged by the rotation they compose, because
                // different angle triples can stand for the same rotation. Other joints are looked
                // up by their values directly.
                if (axisType == Joint::AXIS_X || axisType == Joint::AXIS_Y || axisType == Joint::AXIS_Z) {
                    if (!eulerDisplacement(state, *skel, l, grid, j, D)) continue;
                } else {
                    const std::array<float, 3> a = gridPoint(l, jp, j);
                    if (inAdmissibleCell(l, grid, a)) continue;
                    const Float3 d = grid.clamp(a[0], a[1], a[2]);
                    D[0] = d[0];
                    D[1] = d[1];
                    D[2] = d[2];
                }
                if (l.limitLossFunction == JointLimit::QUADRATIC) {
                    P += w * (D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
                    // D points into the grid, so this is the derivative of minus w times f times D
                    // squared, and following it raises the energy.
                    for (int k = 0; k < 3; ++k) c[k] = 2.0f * w * f * D[k];
                } else {
                    VELLIM_CHECK(l.limitLossFunction == Joint::limit_t::LINEAR);
                    P += w * std::sqrt(D[0] * D[0] + D[1] * D[1] + D[2] * D[2]);
                    for (int k = 0; k < 3; ++k) c[k] = signum(D[k]) * w * f;
                }
            }

            const float lo = drivenBound(l, jp, true);
            const float hi = drivenBound(l, jp, false);
            // The bound's penalty moves joint j only.
            auto bound = [&](float diff) {
                // diff points from the value to the bound: a value 0.2 below its lower bound with
                // weight 1 and f 0.1 adds 0.04 to P and 0.04 to c[0], a push upwards. An upper
                // violation gives a negative diff and pushes down.
                if (l.limitLossFunction == JointLimit::QUADRATIC) {
                    P += w * diff * diff;
                    c[0] += 2.0f * diff * w * f;
                } else {
                    VELLIM_CHECK(l.limitLossFunction == Joint::limit_t::LINEAR);
                    P += w * std::fabs(diff);
                    c[0] += signum(diff) * w * f;
                }
            };
            if (v < lo) bound(lo - v);
            if (v > hi) bound(hi - v);

            for (size_t k = 0; k < 3; ++k) {
                if (c[k] == 0.0f) continue;
                // A push on one joint is passed to each degree of freedom that influences it, in
                // proportion to the influence's weight. Indices outside the gradient are dropped.
                for (const Influence& inf : skel->joints[j + k].influences) {
                    const size_t at = slice + static_cast<size_t>(inf.dof);
                    if (inf.dof >= 0 && at < gradient.size()) gradient[at] += inf.weight * c[k];
                }
            }
        }
    }
    return -P * f;
}
