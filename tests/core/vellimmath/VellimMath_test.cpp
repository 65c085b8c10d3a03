/*
 * Checks the rotation helpers by building a matrix from known angles, taking it apart and building
 * it again. Comparing matrices rather than angles matters wherever several triples describe one
 * rotation; where angles are compared, a reference triple settles which solution comes first. The
 * float, double and plain-array forms are covered, along with gimbal lock, half turns and
 * non-finite input. Random cases use fixed seeds, so a failing index can be reproduced.
 */
#include "core/vellimmath/VellimMath.h"
#include "core/vellimmath/VellimMathEigen.h"

#include <Eigen/Geometry>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace {

using Eigen::Matrix3f;
using Eigen::Vector3f;

// Normalises the axis itself, so a rotation vector can be passed as it is together with its
// length.
Matrix3f rot(const Vector3f& axis, float angle) { return Eigen::AngleAxisf(angle, axis.normalized()).toRotationMatrix(); }

// The product applies a2 first and a0 last to a column vector. The decomposition tests rely on
// this order.
Matrix3f compose(const Vector3f& a0, const Vector3f& a1, const Vector3f& a2, const Vector3f& t) {
    return rot(a0, t[0]) * rot(a1, t[1]) * rot(a2, t[2]);
}

TEST(DecomposeRotation, KnownSolutionsAndOrder) {
    const Vector3f z = Vector3f::UnitZ(), y = Vector3f::UnitY(), x = Vector3f::UnitX();
    const Matrix3f R = compose(z, y, x, Vector3f(0.3f, 0.2f, 0.1f));
    Vector3f o1, o2;
    // The return value reports gimbal lock, not success: false means that two separate solutions
    // were found.
    EXPECT_FALSE(decomposeRotation(R, z, y, x, Vector3f::Zero(), o1, o2));
    EXPECT_NEAR(o1[0], 0.3f, 1e-5);
    EXPECT_NEAR(o1[1], 0.2f, 1e-5);
    EXPECT_NEAR(o1[2], 0.1f, 1e-5);
    // The second solution turns both outer angles by pi and mirrors the middle one: (0.3, 0.2,
    // 0.1) becomes about (-2.842, 2.942, -3.042), which is the same rotation.
    EXPECT_NEAR(o2[0], 0.3f - M_PI, 1e-5);
    EXPECT_NEAR(o2[1], M_PI - 0.2f, 1e-5);
    EXPECT_NEAR(o2[2], 0.1f - M_PI, 1e-5);
    EXPECT_TRUE(compose(z, y, x, o2).isApprox(R, 1e-5f));
    // With a reference near the second solution, it comes first.
    Vector3f p1, p2;
    decomposeRotation(R, z, y, x, Vector3f(-2.8f, 2.9f, -3.0f), p1, p2);
    EXPECT_TRUE(p1.isApprox(o2, 1e-5f));
    EXPECT_TRUE(p2.isApprox(o1, 1e-5f));

    // The plain-array form gives the same.
    float Rm[9], a0[3] = {0, 0, 1}, a1[3] = {0, 1, 0}, a2[3] = {1, 0, 0}, ref[3] = {0, 0, 0}, f1[3], f2[3];
    // Eigen fills the nine floats column by column, and the array form has to read them that way.
    // Reading them by rows would decompose the inverse rotation.
    Eigen::Map<Matrix3f> rmap(Rm);
    rmap = R;
    decomposeRotation(Rm, a0, a1, a2, ref, f1, f2);
    EXPECT_NEAR(f1[0], 0.3f, 1e-5);
    EXPECT_NEAR(f2[1], M_PI - 0.2f, 1e-5);
}

TEST(DecomposeRotation, BothSolutionsReproduceRandomRotations) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(-3.0f, 3.0f), comp(-1, 1);
    int checked = 0;
    for (int i = 0; i < 500; ++i) {
        // Joint axes need not be orthogonal.
        Vector3f a0(comp(rng), comp(rng), comp(rng)), a1(comp(rng), comp(rng), comp(rng)), a2(comp(rng), comp(rng), comp(rng));
        if (i % 2 == 0) {
            a0 = Vector3f::UnitX();
            a1 = Vector3f::UnitY();
            a2 = Vector3f::UnitZ();
        }
        // A very short vector gives a poorly defined direction once normalised, so such draws are
        // dropped.
        if (a0.norm() < 0.2f || a1.norm() < 0.2f || a2.norm() < 0.2f) continue;
        a0.normalize();
        a1.normalize();
        a2.normalize();
        const Vector3f t(angle(rng), angle(rng), angle(rng));
        const Matrix3f R = compose(a0, a1, a2, t);
        Vector3f o1, o2;
        if (decomposeRotation(R, a0, a1, a2, t, o1, o2)) continue; // gimbal lock: tested below
        EXPECT_TRUE(compose(a0, a1, a2, o1).isApprox(R, 2e-3f)) << i;
        EXPECT_TRUE(compose(a0, a1, a2, o2).isApprox(R, 2e-3f)) << i;
        // The reference was the generating triple: it is the nearer solution.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::remainder(o1[k] - t[k], 2 * M_PI), 0, 2e-2) << i;
        ++checked;
    }
    // The loop skips short axes and locked cases, so this makes sure that enough rotations were
    // really compared.
    EXPECT_GT(checked, 200);
}

TEST(DecomposeRotation, GimbalLockSplitsAroundReference) {
    const Vector3f z = Vector3f::UnitZ(), y = Vector3f::UnitY(), x = Vector3f::UnitX();
    for (float middle : {float(M_PI / 2), float(-M_PI / 2)}) {
        SCOPED_TRACE(middle);
        // The angle about z is 0 here. With the middle at +pi/2 only x minus z is defined, and it
        // must be 0.25. The reference has 0.4 - 0.2 = 0.2, so out1 shares the missing 0.05 and
        // gives z = 0.175 and x = 0.425. At -pi/2 the sum is what counts.
        const Matrix3f R = rot(y, middle) * rot(x, 0.25f);
        const Vector3f ref(0.2f, 0, 0.4f);
        Vector3f o1, o2;
        EXPECT_TRUE(decomposeRotation(R, z, y, x, ref, o1, o2));
        EXPECT_FLOAT_EQ(o1[1], middle > 0 ? 1.5707964f : -1.5707964f);
        EXPECT_FLOAT_EQ(o2[1], o1[1]);
        // Only a sum or difference of the outer angles is defined; out1 shares the
        // change evenly between them, out2 keeps one at its reference value.
        EXPECT_NEAR(std::fabs(o1[0] - ref[0]), std::fabs(o1[2] - ref[2]), 1e-5);
        // Exact equality is meant: the kept angle is the reference value itself, not one worked
        // out again.
        EXPECT_TRUE(o2[0] == ref[0] || o2[2] == ref[2]);
        EXPECT_TRUE(compose(z, y, x, o1).isApprox(R, 1e-4f));
        EXPECT_TRUE(compose(z, y, x, o2).isApprox(R, 1e-4f));
    }
}

TEST(DecomposeRotation, NonFiniteInputGivesZeros) {
    Matrix3f R = Matrix3f::Identity();
    R(1, 2) = std::numeric_limits<float>::quiet_NaN();
    // Starting from ones shows that the outputs are overwritten with zeros rather than left alone.
    Vector3f o1(1, 1, 1), o2(1, 1, 1);
    EXPECT_FALSE(decomposeRotation(R, Vector3f::UnitZ(), Vector3f::UnitY(), Vector3f::UnitX(), Vector3f::Zero(), o1, o2));
    EXPECT_EQ(o1, Vector3f::Zero());
    EXPECT_EQ(o2, Vector3f::Zero());
    R(1, 2) = std::numeric_limits<float>::infinity();
    EXPECT_FALSE(decomposeRotation(R, Vector3f::UnitZ(), Vector3f::UnitY(), Vector3f::UnitX(), Vector3f::Zero(), o1, o2));
}

// The double form is the same decomposition without the float's rounding: it
// gives the generating angles back to double precision, where the float form
// is good to about 1e-6 radians, and it keeps the gimbal and non-finite rules.
TEST(DecomposeRotation, TheDoubleFormRecoversAnglesToDoublePrecision) {
    using Eigen::Matrix3d;
    using Eigen::Vector3d;
    // Unlike rot, this takes the axis as it stands, so callers must pass a unit vector.
    auto rotd = [](const Vector3d& axis, double angle) { return Matrix3d(Eigen::AngleAxisd(angle, axis)); };
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(-3.0, 3.0), comp(-1, 1);
    int checked = 0;
    for (int i = 0; i < 400; ++i) {
        Vector3d a0 = Vector3d::UnitZ(), a1 = Vector3d::UnitY(), a2 = Vector3d::UnitX();
        if (i % 2) {
            a0 = Vector3d(comp(rng), comp(rng), comp(rng));
            a1 = Vector3d(comp(rng), comp(rng), comp(rng));
            a2 = Vector3d(comp(rng), comp(rng), comp(rng));
            if (a0.norm() < 0.2 || a1.norm() < 0.2 || a2.norm() < 0.2) continue;
            a0.normalize();
            a1.normalize();
            a2.normalize();
        }
        const Vector3d t(angle(rng), angle(rng), angle(rng));
        const Matrix3d R = rotd(a0, t[0]) * rotd(a1, t[1]) * rotd(a2, t[2]);
        Vector3d o1, o2;
        if (decomposeRotation(R, a0, a1, a2, t, o1, o2)) continue;
        // Far enough from gimbal lock for the angles to be well conditioned.
        if (std::fabs(std::fabs(o1[1]) - M_PI / 2) < 0.05) continue;
        // The remainder compares angles modulo a full turn, so 3.1 and -3.1 count as 0.083 apart.
        // A tolerance of 1e-11 is out of reach for anything rounded to float on the way.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::remainder(o1[k] - t[k], 2 * M_PI), 0, 1e-11) << i;
        EXPECT_TRUE((rotd(a0, o2[0]) * rotd(a1, o2[1]) * rotd(a2, o2[2])).isApprox(R, 1e-12)) << i;
        Vector3f f1, f2;
        // Both forms get the same input and must pick the same solution first. The wide tolerance
        // allows for float errors, which grow towards gimbal lock.
        decomposeRotation(Matrix3f(R.cast<float>()), a0.cast<float>(), a1.cast<float>(), a2.cast<float>(),
                          t.cast<float>(), f1, f2);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(std::remainder(f1[k] - o1[k], 2 * M_PI), 0, 2e-2) << i;
        ++checked;
    }
    EXPECT_GT(checked, 150);

    const Vector3d z = Vector3d::UnitZ(), y = Vector3d::UnitY(), x = Vector3d::UnitX();
    Vector3d o1, o2;
    // One millionth of a radian short of a quarter turn already counts as locked, and the middle
    // angle then snaps to exactly pi/2.
    const Matrix3d locked = rotd(y, M_PI / 2 - 1e-6) * rotd(x, 0.25);
    EXPECT_TRUE(decomposeRotation(locked, z, y, x, Vector3d(0.2, 0, 0.4), o1, o2));
    EXPECT_EQ(o1[1], M_PI / 2);
    EXPECT_EQ(o2[1], M_PI / 2);
    Matrix3d bad = Matrix3d::Identity();
    bad(2, 0) = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(decomposeRotation(bad, z, y, x, Vector3d::Zero(), o1, o2));
    EXPECT_EQ(o1, Vector3d::Zero());
    EXPECT_EQ(o2, Vector3d::Zero());
}

// The result points along the axis and its length is the angle, for the product of turns about x,
// y and z in that order.
TEST(EulerToRotationVector, MatchesTheComposedRotation) {
    EXPECT_EQ(eulerToRotationVector(Vector3f(0, 0, 0)), Vector3f::Zero());
    EXPECT_TRUE(eulerToRotationVector(Vector3f(0, 0, 0.5f)).isApprox(Vector3f(0, 0, 0.5f), 1e-5f));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> angle(-3.0f, 3.0f);
    for (int i = 0; i < 200; ++i) {
        const Vector3f e(angle(rng), angle(rng), angle(rng));
        const Matrix3f R = rot(Vector3f::UnitX(), e[0]) * rot(Vector3f::UnitY(), e[1]) * rot(Vector3f::UnitZ(), e[2]);
        const Vector3f v = eulerToRotationVector(e);
        ASSERT_TRUE(std::isfinite(v.norm()));
        // A zero vector has no axis to turn about, so it is compared as the identity.
        const Matrix3f back = v.norm() > 0 ? rot(v, v.norm()) : Matrix3f::Identity();
        EXPECT_TRUE(back.isApprox(R, 2e-3f)) << i;
    }
    // A half turn has a vanishing antisymmetric part; the answer still is one.
    for (const Vector3f& e : {Vector3f(float(M_PI), 0, 0), Vector3f(0, float(M_PI), 0), Vector3f(float(M_PI), 0, float(M_PI))}) {
        const Vector3f v = eulerToRotationVector(e);
        // At a half turn v and -v are the same rotation, so length and matrix are compared, not
        // the vector. The last case, half turns about x and z, amounts to one about y.
        EXPECT_NEAR(v.norm(), M_PI, 1e-3);
        const Matrix3f R = rot(Vector3f::UnitX(), e[0]) * rot(Vector3f::UnitY(), e[1]) * rot(Vector3f::UnitZ(), e[2]);
        EXPECT_TRUE(rot(v, v.norm()).isApprox(R, 1e-3f));
    }
    float in[3] = {0, 0, 0.5f}, out[3];
    eulerToRotationVector(in, out);
    EXPECT_NEAR(out[2], 0.5f, 1e-6);
}

TEST(AffineProduct, ComposesAndForcesBottomRow) {
    Eigen::Matrix4f a = Eigen::Matrix4f::Identity(), b = Eigen::Matrix4f::Identity();
    a.topLeftCorner<3, 3>() = rot(Vector3f::UnitZ(), 0.5f);
    a.topRightCorner<3, 1>() = Vector3f(1, 2, 3);
    b.topRightCorner<3, 1>() = Vector3f(4, 0, 0);
    // If this row took part, the 9 in the corner would multiply the translation of a.
    b.row(3) << 9, 9, 9, 9; // not affine: ignored
    const Eigen::Matrix4f c = affineProduct(a, b);
    // The second translation is rotated before the first is added: (4, 0, 0) turned by 0.5 is
    // about (3.51, 1.92, 0), so the sum is (4.51, 3.92, 3).
    const Vector3f expected = rot(Vector3f::UnitZ(), 0.5f) * Vector3f(4, 0, 0) + Vector3f(1, 2, 3);
    const Vector3f translation = c.topRightCorner<3, 1>();
    EXPECT_TRUE(translation.isApprox(expected));
    EXPECT_EQ(c.row(3), Eigen::RowVector4f(0, 0, 0, 1));
    EXPECT_NEAR(determinant3(rot(Vector3f(1, 2, 3), 0.7f)), 1.0f, 1e-5);
    // A rotation has determinant 1 whatever its angle, so a scaling with 1 * 2 * 3 = 6 is checked
    // too.
    EXPECT_NEAR(determinant3(Vector3f(1, 2, 3).asDiagonal()), 6.0f, 1e-5);
}

} // namespace
