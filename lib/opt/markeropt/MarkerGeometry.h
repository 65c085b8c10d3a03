#pragma once
// Geometry shared by the marker energy and its derivatives. Internal to the
// marker term.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>

#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonMath.h"
#include "core/skeleton/SkeletonState.h"

namespace markeropt {

using skelmath::add;
using skelmath::cross;
using skelmath::dot;
using skelmath::scale;
using skelmath::sub;

// Image, spatial and angular scale of the sums.
constexpr float IMAGE_SCALE = 10.0f;
constexpr float SPATIAL_SCALE = 1e-7f;
constexpr float ANGULAR_SCALE = 0.001f;
constexpr float LN2 = 0.6931472f;

inline float norm(const Float3& a) { return std::sqrt(dot(a, a)); }

// Robust cost of a point distance: quadratic near, linear far (continuous at 150).
inline float pointCost(float r) { return r < 150.0f ? 0.5f * r * r : 150.0f * (r - 75.0f); }

// Unit quaternion of the rotation part of a joint transform, its scale divided out.
inline Float4 jointQuaternion(const Transform4f& g) {
    float m[3][3] = {{g[0], g[4], g[8]}, {g[1], g[5], g[9]}, {g[2], g[6], g[10]}};
    const float det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                      m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                      m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    const float s = std::pow(det, 0.33333334f);
    for (auto& row : m)
        for (float& v : row) v /= s;
    return skelmath::quaternionFromMatrix(m);
}

// R v for the unscaled rotation of a joint transform.
inline Float3 rotateByJoint(const Transform4f& g, const Float3& v) {
    const float det = g[0] * (g[5] * g[10] - g[9] * g[6]) - g[4] * (g[1] * g[10] - g[9] * g[2]) +
                      g[8] * (g[1] * g[6] - g[5] * g[2]);
    const float s = std::pow(det, 0.33333334f);
    return scale(skelmath::transformVector(g, v), 1.0f / s);
}

inline Float4 conjugateInverse(const Float4& q) {
    const float n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (!(n > 0.0f)) return Float4{0, 0, 0, 0};
    return Float4{-q[0] / n, -q[1] / n, -q[2] / n, q[3] / n};
}

// Angle between the rotation q1 (or q1^-1 q2 with a second joint) and the
// target orientation, the sign of the quaternion aligned first.
inline float rotationAngle(const Float4& q1, const Float4* q2, const Float4& target) {
    Float4 q = q2 ? skelmath::multiply(conjugateInverse(q1), *q2) : q1;
    float x = q[0] * target[0] + q[1] * target[1] + q[2] * target[2] + q[3] * target[3];
    if (x < 0.0f) x = -x;
    x = std::min(1.0f, std::max(-1.0f, x));
    return std::acos(x);
}

// Quaternion of a rotation by angle about a unit axis.
inline Float4 axisQuaternion(const Float3& a, float angle) {
    const float s = std::sin(0.5f * angle);
    return Float4{a[0] * s, a[1] * s, a[2] * s, std::cos(0.5f * angle)};
}

// Angle between the joint-rotated axis and the world direction; x its cosine.
inline float axisAngle(const Transform4f& g, const Float3& axis, const Float3& direction, float& x, Float3& v,
                       Float3& n) {
    v = rotateByJoint(g, axis);
    n = direction;
    const float len2 = dot(n, n);
    if (len2 > 0.0f) n = scale(n, 1.0f / std::sqrt(len2));
    x = std::min(1.0f, std::max(-1.0f, dot(n, v)));
    return std::acos(x);
}

// Visits the joints of the chain from start up to (not including) stop or
// through the root, passing over fixed joints and joints without dofs.
template <class F>
void walkChain(const Skeleton& skel, int start, int stop, const std::set<int32_t>& fixed, F&& visit) {
    const int n = skel.getNumJoints();
    for (int j = start; j >= 0 && j != stop; j = skel.joints[static_cast<size_t>(j)].parent) {
        VELLIM_CHECK(j < n);
        const Joint& joint = skel.joints[static_cast<size_t>(j)];
        if (joint.influences.empty() || fixed.count(j)) continue;
        visit(j, joint);
    }
}

} // namespace markeropt
