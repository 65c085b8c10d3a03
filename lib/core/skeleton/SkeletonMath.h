/*
 * Supplies stateless inline arithmetic on small fixed-size float arrays. Transforms are
 * column-major, so entry (row, col) sits at g[col * 4 + row] and the translation at g[12] to
 * g[14]; quaternions are ordered x, y, z, w. To get a rotation from a transform, its upper 3 x 3
 * part is regrouped by rows and then converted.
 */
#pragma once
// Small geometry helpers shared by the skeleton sources (not part of the
// public skeleton headers).
#include <cmath>

#include "core/skeleton/SkeletonTypes.h"

namespace skelmath {

inline Float3 add(const Float3& a, const Float3& b) { return Float3{a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Float3 sub(const Float3& a, const Float3& b) { return Float3{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Float3 scale(const Float3& a, float s) { return Float3{a[0] * s, a[1] * s, a[2] * s}; }
inline float dot(const Float3& a, const Float3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float squaredNorm(const Float3& a) { return dot(a, a); }
inline Float3 cross(const Float3& a, const Float3& b) {
    return Float3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Point p carried by the affine transform g (column-major).
inline Float3 transformPoint(const Transform4f& g, const Float3& p) {
    return Float3{g[0] * p[0] + g[4] * p[1] + g[8] * p[2] + g[12], g[1] * p[0] + g[5] * p[1] + g[9] * p[2] + g[13],
                  g[2] * p[0] + g[6] * p[1] + g[10] * p[2] + g[14]};
}
// Leaves out the translation, so a direction turns and scales with g but does not shift.
inline Float3 transformVector(const Transform4f& g, const Float3& v) {
    return Float3{g[0] * v[0] + g[4] * v[1] + g[8] * v[2], g[1] * v[0] + g[5] * v[1] + g[9] * v[2],
                  g[2] * v[0] + g[6] * v[1] + g[10] * v[2]};
}

// Quaternion (x, y, z, w) of a 3 x 3 matrix given by its entries m[row][col],
// by the usual trace-based conversion (the matrix is not orthonormalised).
inline Float4 quaternionFromMatrix(const float m[3][3]) {
    const float trace = m[0][0] + m[1][1] + m[2][2];
    float x, y, z, w;
    // Each branch divides by a component that is large enough: here trace > 0 means s > 2. The
    // identity has trace 3, so s = 4, w = 1 and x, y, z are 0.
    if (trace > 0.0f) {
        const float s = std::sqrt(trace + 1.0f) * 2.0f;
        w = 0.25f * s;
        x = (m[2][1] - m[1][2]) / s;
        y = (m[0][2] - m[2][0]) / s;
        z = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        // A half turn about x, diag(1, -1, -1), has trace -1 and lands here: s = sqrt(4) * 2 = 4,
        // so x = 1 and w = 0.
        const float s = std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]) * 2.0f;
        w = (m[2][1] - m[1][2]) / s;
        x = 0.25f * s;
        y = (m[0][1] + m[1][0]) / s;
        z = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const float s = std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]) * 2.0f;
        w = (m[0][2] - m[2][0]) / s;
        x = (m[0][1] + m[1][0]) / s;
        y = 0.25f * s;
        z = (m[1][2] + m[2][1]) / s;
    } else {
        const float s = std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]) * 2.0f;
        w = (m[1][0] - m[0][1]) / s;
        x = (m[0][2] + m[2][0]) / s;
        y = (m[1][2] + m[2][1]) / s;
        z = 0.25f * s;
    }
    return Float4{x, y, z, w};
}

inline Float4 quaternionFromTransform(const Transform4f& g) {
    // m is indexed by row, so each row gathers every fourth element of g.
    const float m[3][3] = {{g[0], g[4], g[8]}, {g[1], g[5], g[9]}, {g[2], g[6], g[10]}};
    return quaternionFromMatrix(m);
}

// Hamilton product a * b (b applied first).
inline Float4 multiply(const Float4& a, const Float4& b) {
    // The order of a and b matters: swapping them flips the sign of the cross-product terms.
    return Float4{a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1],
                  a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
                  a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3],
                  a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
}

} // namespace skelmath
