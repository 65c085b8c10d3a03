/*
 * Converts rotations between matrices, angle triples and rotation vectors, and composes affine
 * transforms. The decomposition is one template behind the float and double overloads, and the
 * array overload maps its arguments onto Eigen types and calls the float one. It settles the
 * middle angle first, because the outer two are computed from it, and then orders its two
 * solutions by distance to the reference. No state is kept between calls.
 */
#include "core/vellimmath/VellimMath.h"
#include "core/vellimmath/VellimMathEigen.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>
#include <utility>

namespace {

constexpr float PI_F = 3.1415927f;
constexpr float TWO_PI_F = 6.2831855f;
constexpr float HALF_PI_F = 1.5707964f;

// The angle constants of each precision: the float ones as the float routines
// have always used them, the double ones exact to a double's precision.
template <typename T> struct Turns;
template <> struct Turns<float> {
    static constexpr float pi = PI_F, twoPi = TWO_PI_F, halfPi = HALF_PI_F;
};
template <> struct Turns<double> {
    static constexpr double pi = 3.14159265358979323846, twoPi = 2 * pi, halfPi = pi / 2;
};

template <typename T> using Vec3 = Eigen::Matrix<T, 3, 1>;
template <typename T> using Mat3 = Eigen::Matrix<T, 3, 3>;

// Values that are not finite leave first, since subtracting turns never brings infinity into
// range. An angle of 4 becomes about -2.283.
template <typename T> T wrapAngle(T a) {
    if (!std::isfinite(a)) return a;
    while (a > Turns<T>::pi) a -= Turns<T>::twoPi;
    while (a < -Turns<T>::pi) a += Turns<T>::twoPi;
    return a;
}

template <typename T> Mat3<T> axisRotation(const Vec3<T>& axis, T angle) {
    return Eigen::AngleAxis<T>(angle, axis).toRotationMatrix();
}

template <typename T> bool finite3(const Vec3<T>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// One algorithm for both precisions; the float instance is the one every
// float caller has always had.
template <typename T>
bool decompose(const Mat3<T>& R, const Vec3<T>& a0, const Vec3<T>& a1, const Vec3<T>& a2, const Vec3<T>& ref,
               Vec3<T>& out1, Vec3<T>& out2) {
    using V = Vec3<T>;
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(R.data()[i])) {
            out1.setZero();
            out2.setZero();
            return false;
        }
    }
    // Middle angle from the component of R that does not depend on the outer angles.
    const double d01 = a0.dot(a1), d12 = a1.dot(a2);
    const double A = a0.dot(a2) - d01 * d12;
    const double B = a0.dot(a1.cross(a2));
    // The outer rotations leave their own axes a0 and a2 fixed, so a0' R a2 depends on the middle
    // angle t alone, and C = A cos t + B sin t. For axes X, Y, Z, A is 0 and B is 1; C of 0.5 then
    // gives phi 90 and psi 60 degrees, hence t of 150 or 30.
    const double C = double(a0.transpose() * R * a2) - d01 * d12;
    const double phi = std::atan2(B, A);
    // Rounding can push the difference just below zero, where the root would be NaN.
    const double psi = std::atan2(std::sqrt(std::max(0.0, A * A + B * B - C * C)), C);
    out1[1] = wrapAngle(static_cast<T>(phi + psi));
    out2[1] = wrapAngle(static_cast<T>(phi - psi));

    bool gimbal = false;
    const T halfPi = Turns<T>::halfPi;
    if (std::fabs(std::fabs(out1[1]) - halfPi) < T(2e-5)) {
        gimbal = true;
        const T middle = out1[1] > 0 ? halfPi : -halfPi;
        out1[1] = out2[1] = middle;
        const V u = R.transpose() * a0;
        const V s = R.transpose() * a1;
        const T gamma = -std::atan2(s.dot(a2.cross(a1)), a1.dot(s) * (T(1) - a1.dot(a2)));
        // The first and third axes now lie on one line: if they point the same way gamma is t0 +
        // t2, otherwise t2 - t0. out1 spreads the change equally over both angles, while out2
        // keeps one reference angle. With reference angles 0.2 and 0.4 and a sum of 1, out1 gets
        // 0.4 and 0.6, out2 gets 0.2 and 0.8.
        if (u.dot(a2) > 0) {
            const T h = (gamma - ref[0] - ref[2]) / 2;
            out1[0] = ref[0] + h;
            out1[2] = ref[2] + h;
            out2[0] = ref[0];
            out2[2] = gamma - ref[0];
        } else {
            const T h = (ref[2] - ref[0] - gamma) / 2;
            out1[0] = ref[0] + h;
            out1[2] = ref[0] + gamma + h;
            out2[2] = ref[2];
            out2[0] = ref[2] - gamma;
        }
    } else {
        for (V* out : {&out1, &out2}) {
            const T t1 = (*out)[1];
            // The third rotation leaves a2 alone, so v is w turned by the first rotation only, and
            // the angle about a0 from w to v is t0.
            const V v = R * a2;
            const V w = axisRotation(a1, t1) * a2;
            (*out)[0] = std::atan2(v.dot(a0.cross(w)), v.dot(w) - a0.dot(w) * a0.dot(v));
            // The transpose runs the rotations backwards, so the angle about a2 from w2 to u is
            // -t2, hence the minus sign.
            const V u = R.transpose() * a0;
            const V w2 = axisRotation(a1, -t1) * a0;
            (*out)[2] = -std::atan2(u.dot(a2.cross(w2)), u.dot(w2) - a2.dot(w2) * a2.dot(u));
        }
    }
    // At a gimbal lock a reference that is not finite can reach the angles; the return value still
    // reports the lock.
    if (!finite3(out1) || !finite3(out2)) {
        out1.setZero();
        out2.setZero();
    }
    // Plain differences without wrapping: 3.1 and -3.1 count as 6.2 apart. A tie keeps the order.
    if ((out2 - ref).squaredNorm() < (out1 - ref).squaredNorm()) std::swap(out1, out2);
    return gimbal;
}

} // namespace

bool decomposeRotation(const Eigen::Matrix3f& R, const Eigen::Vector3f& a0, const Eigen::Vector3f& a1,
                       const Eigen::Vector3f& a2, const Eigen::Vector3f& ref, Eigen::Vector3f& out1,
                       Eigen::Vector3f& out2) {
    return decompose(R, a0, a1, a2, ref, out1, out2);
}

bool decomposeRotation(const Eigen::Matrix3d& R, const Eigen::Vector3d& a0, const Eigen::Vector3d& a1,
                       const Eigen::Vector3d& a2, const Eigen::Vector3d& ref, Eigen::Vector3d& out1,
                       Eigen::Vector3d& out2) {
    return decompose(R, a0, a1, a2, ref, out1, out2);
}

bool decomposeRotation(const float R[9], const float a0[3], const float a1[3], const float a2[3],
                       const float reference[3], float out1[3], float out2[3]) {
    // Local results let out1 or out2 be the same array as an input.
    Eigen::Vector3f o1, o2;
    const bool r = decomposeRotation(Eigen::Map<const Eigen::Matrix3f>(R), Eigen::Map<const Eigen::Vector3f>(a0),
                                     Eigen::Map<const Eigen::Vector3f>(a1), Eigen::Map<const Eigen::Vector3f>(a2),
                                     Eigen::Map<const Eigen::Vector3f>(reference), o1, o2);
    for (int i = 0; i < 3; ++i) {
        out1[i] = o1[i];
        out2[i] = o2[i];
    }
    return r;
}

Eigen::Vector3f eulerToRotationVector(const Eigen::Vector3f& angles) {
    const Eigen::Quaternionf q = Eigen::Quaternionf(Eigen::AngleAxisf(angles[0], Eigen::Vector3f::UnitX())) *
                                 Eigen::Quaternionf(Eigen::AngleAxisf(angles[1], Eigen::Vector3f::UnitY())) *
                                 Eigen::Quaternionf(Eigen::AngleAxisf(angles[2], Eigen::Vector3f::UnitZ()));
    const Eigen::Matrix3f R = q.normalized().toRotationMatrix();
    if ((R - Eigen::Matrix3f::Identity()).norm() < 1e-7f) return Eigen::Vector3f::Zero();
    // Rounding can take the trace past 3, and acos of more than 1 is NaN.
    const float c = std::max(-1.0f, std::min(1.0f, (R.trace() - 1.0f) / 2.0f));
    const float angle = std::acos(c);
    Eigen::Vector3f axis(R(2, 1) - R(1, 2), R(0, 2) - R(2, 0), R(1, 0) - R(0, 1));
    // The vector's length is 2 sin(angle), so this also catches tiny angles that passed the
    // identity test.
    if (axis.norm() < 1e-6f) {
        // Near a half turn the antisymmetric part vanishes; take the axis from the
        // rotation's own angle-axis form instead.
        const Eigen::AngleAxisf aa(R);
        return aa.axis().normalized() * aa.angle();
    }
    return axis.normalized() * angle;
}

void eulerToRotationVector(const float angles[3], float out[3]) {
    const Eigen::Vector3f r = eulerToRotationVector(Eigen::Vector3f(angles[0], angles[1], angles[2]));
    for (int i = 0; i < 3; ++i) out[i] = r[i];
}

// The bottom rows of a and b are not read, so a projective part in either is dropped.
Eigen::Matrix4f affineProduct(const Eigen::Matrix4f& a, const Eigen::Matrix4f& b) {
    Eigen::Matrix4f r;
    r.topLeftCorner<3, 3>() = a.topLeftCorner<3, 3>() * b.topLeftCorner<3, 3>();
    r.topRightCorner<3, 1>() = a.topLeftCorner<3, 3>() * b.topRightCorner<3, 1>() + a.topRightCorner<3, 1>();
    r.row(3) << 0, 0, 0, 1;
    return r;
}

float determinant3(const Eigen::Matrix3f& m) { return m.determinant(); }

std::array<float, 3> chooseEulerAngles(std::array<float, 3> first, std::array<float, 3> second) {
    float sumFirst = 0.0f, sumSecond = 0.0f;
    for (int k = 0; k < 3; ++k) {
        // A single turn is enough for angles up to 3 pi either way. First (3.5, 0, 0) becomes
        // -2.783 with sum 7.75, beats second (0, 2.8, 0) with 7.84, and is returned in its wrapped
        // form.
        for (float* a : {&first[k], &second[k]}) {
            if (*a < -PI_F) *a += TWO_PI_F;
            if (*a > PI_F) *a -= TWO_PI_F;
        }
        sumFirst += first[k] * first[k];
        sumSecond += second[k] * second[k];
    }
    return sumSecond > sumFirst ? first : second;
}
