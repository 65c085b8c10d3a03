/*
 * Smooths signals without shifting them in time by running a low-pass once forward and once
 * backward. Number sequences go through the iir Butterworth filter, either whole or, when a mask
 * is given, run by run through the same virtual filter. Rotation sequences use a recursion written
 * here, whose coefficients are computed once and whose steps work on rotation vectors relative to
 * the current input.
 */
#include "core/filters/OrvantiSignalFilter.h"

#include <cmath>
#include <exception>

#include <Eigen/Geometry>

#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "platform/iir/ButterworthLowPass.h"

namespace {
// Priming steps: enough for the slowest cutoff the settings offer to settle
// close to the first value before the signal starts.
constexpr int PRIMING_STEPS = 100;
} // namespace

std::vector<float> OrvantiSignalFilter::filterWithMask(const std::vector<float>& inSignal,
                                                       const std::vector<int32_t>& pointIsValid) const {
    if (pointIsValid.empty()) return filter(inSignal);
    VELLIM_CHECK(pointIsValid.size() == inSignal.size());
    std::vector<float> out = inSignal;
    const size_t n = inSignal.size();
    size_t i = 0;
    while (i < n) {
        if (pointIsValid[i] == 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && pointIsValid[end] != 0) ++end;
        if (end - i >= 2) {
            const std::vector<float> run(inSignal.begin() + static_cast<std::ptrdiff_t>(i),
                                         inSignal.begin() + static_cast<std::ptrdiff_t>(end));
            const std::vector<float> filtered = filter(run);
            for (size_t k = 0; k < filtered.size() && i + k < end; ++k) out[i + k] = filtered[k];
        }
        i = end;
    }
    return out;
}

std::vector<float> ButterworthSignalFilter::filter(const std::vector<float>& inSignal) const {
    float used = cutoff;
    // At 30 frames per second a cutoff of 20 gives 0.67, so 15 is used.
    if (cutoff / frameRate > 0.5f) {
        used = 0.5f * frameRate;
        logWarning("Butterworth cutoff frequency is too high (%g). reducing cutoff to %g = framerate / 2.",
                   double(cutoff), double(used));
    }
    try {
        iir::ButterworthLowPass2 f;
        f.setup(double(frameRate), double(used));
        const size_t n = inSignal.size();
        std::vector<float> out(n);
        if (n == 0) return out;
        const double first = double(inSignal[0]);
        for (int k = 0; k < PRIMING_STEPS; ++k) f.filter(first);
        for (size_t i = 0; i < n; ++i) out[i] = float(f.filter(double(inSignal[i])));
        // Runs in place, reading out[i] before overwriting it. The index is unsigned, so it is
        // tested before the decrement and the loop ends after 0.
        for (size_t i = n; i-- > 0;) out[i] = float(f.filter(double(out[i])));
        return out;
    } catch (const std::exception&) {
        logWarning("Butterworth filtering failed. Using unfiltered data.");
        return inSignal;
    }
}

RotationFilterCoefficients::RotationFilterCoefficients(float rate, float cut) : sampleRate(rate), cutoff(cut) {
    // With cut / rate = 0.25, c is 1, b0 = 0.293, b1 = 0.586, a1 = 0 and a2 = -0.172. The b and a
    // values add up to 1, so a constant input passes unchanged.
    const float r = cut / rate;
    const double c = 1.0 / std::tan(M_PI * double(r));
    const double c2 = c * c;
    b0 = float(1.0 / (1.0 + M_SQRT2 * c + c2));
    const double k = double(b0);
    b2 = b0;
    b1 = float(2.0 * k);
    a1 = float(2.0 * (c2 - 1.0) * k);
    a2 = float(-(1.0 - M_SQRT2 * c + c2) * k);
}

namespace {

// Rotation vector of R (axis times angle, angle in [0, pi]).
Eigen::Vector3f rotationVector(const Eigen::Matrix3f& R) {
    const Eigen::Quaternionf q(R);
    const Eigen::Vector3f v = q.vec();
    const float s = v.norm();
    if (!(s > 0.0f)) return Eigen::Vector3f::Zero();
    // q and -q are the same rotation. Using |w| keeps the angle within pi, and the axis is flipped
    // below to match: w = -0.5 gives 120 degrees, not 240.
    const float angle = 2.0f * std::atan2(s, std::fabs(q.w()));
    Eigen::Vector3f axis = v / s;
    if (q.w() < 0.0f) axis = -axis;
    return axis * angle;
}

} // namespace

Eigen::Matrix3f rotationFilterStep(const RotationFilterCoefficients& c, const Eigen::Matrix3f& x0,
                                   const Eigen::Matrix3f& x1, const Eigen::Matrix3f& x2,
                                   const Eigen::Matrix3f& y1, const Eigen::Matrix3f& y2) {
    // Neighbours are taken relative to x0, whose own rotation vector is then zero, so b0 drops out
    // of the sum.
    const Eigen::Matrix3f t = x0.transpose();
    const Eigen::Vector3f u = c.b1 * rotationVector(t * x1) + c.b2 * rotationVector(t * x2) +
                              c.a1 * rotationVector(t * y1) + c.a2 * rotationVector(t * y2);
    const float len = u.norm();
    // Keeps u / len from dividing by almost nothing; a NaN length also ends here.
    if (!(len > 1e-8f)) return x0;
    return x0 * Eigen::AngleAxisf(len, u / len).toRotationMatrix();
}

std::vector<Eigen::Matrix3f> filterRotationSignal(const RotationFilterCoefficients& c,
                                                  const std::vector<Eigen::Matrix3f>& x) {
    const size_t n = x.size();
    if (n <= 2) return x;
    std::vector<Eigen::Matrix3f> y(n);
    y[0] = x[0];
    y[1] = x[1];
    for (size_t i = 2; i < n; ++i) y[i] = rotationFilterStep(c, x[i], x[i - 1], x[i - 2], y[i - 1], y[i - 2]);
    std::vector<Eigen::Matrix3f> z(n);
    z[n - 1] = y[n - 1];
    z[n - 2] = y[n - 2];
    // For n = 5 this visits k = 2, 1, 0. Each step needs the forward results after k as well as
    // the backward ones, hence the second array.
    for (size_t k = n - 2; k-- > 0;) z[k] = rotationFilterStep(c, y[k], y[k + 1], y[k + 2], z[k + 1], z[k + 2]);
    return z;
}
