// Unit texts of curves, their scale and offset, and the speed and acceleration
// of a 3-D track.
#include "common/chart/Curve.h"

#include "core/misc/log.h"

#include <cmath>

// Derives a curve's unit text and computes speed and acceleration along a 3-D track. The unit is
// cached in metric: measurementUnit returns a non-empty text as it is, and setScale and setOffset
// empty it on a change so that it is worked out again. With a scale other than 1 or an offset
// other than 0 no unit is derived. On the track side, accelerationAt builds on speedAt, which uses
// maskedPoint to drop the axes a curve leaves out.
std::string Curve::measurementUnit(int /*channel*/) {
    if (!metric.empty()) return metric;
    if (scale != 1.0f || offset != 0.0f) {
        metric.clear();
        return metric;
    }
    const char* degree = "\xC2\xB0";
    const char* squared = "\xC2\xB2";
    const int kind = curveId.curveType;
    // Relies on the order of the enum: any kind placed between these two is given degrees.
    if (kind >= CurveJoint && kind <= CurveCoronalAngle) metric = degree;
    else if (kind == CurveJointVelocity) metric = "m/s";
    else if (kind == CurveJointAcceleration || kind == CurveInertialMeasurementUnit) metric = std::string("m/s") + squared;
    else if (kind == CurveDistanceAbsolute || kind == CurveDistanceSigned) metric = "mm";
    else if (kind == CurveForcePlate) metric = curveId.id <= 2 ? "N" : "Nm";
    else if (kind == CurveAnalogDigitalBoard || kind == CurveElectromyography) metric = "mV";
    else if (kind == CurveAngularVelocity) metric = std::string(degree) + "/s";
    else metric.clear();
    return metric;
}

void Curve::setScale(float value) {
    if (value == 0.0f) {
        logWarning("Curve: cannot set 0 scale!");
        return;
    }
    // Setting the same value again keeps metric, including a unit text read from a file.
    if (value != scale) {
        scale = value;
        metric.clear();
    }
}

void Curve::setOffset(float value) {
    if (value != offset) {
        offset = value;
        metric.clear();
    }
}

ChartPoint3 Curve3D::maskedPoint(size_t frame, const Curve* curve) const {
    if (frame >= points.size()) return {0.0f, 0.0f, 0.0f};
    ChartPoint3 p = points[frame];
    // The mask comes from the curve, not from the track's own axis; without a curve all three axes
    // stay.
    const int mask = curve ? curve->curveId.axis : AXIS_ALL;
    if (!(mask & AXIS_X)) p[0] = 0.0f;
    if (!(mask & AXIS_Y)) p[1] = 0.0f;
    if (!(mask & AXIS_Z)) p[2] = 0.0f;
    return p;
}

namespace {
// All three coordinates must be near zero, so (0, 0, 5) is a real point.
bool missing(const ChartPoint3& p) {
    return std::fabs(p[0]) <= 1e-5f && std::fabs(p[1]) <= 1e-5f && std::fabs(p[2]) <= 1e-5f;
}
} // namespace

// Averages the w steps that end at f: f = 10 and w = 5 cover 5 to 6 up to 9 to 10.
float Curve3D::speedAt(int64_t f, int64_t w, const Curve* curve) const {
    if (f - w < 0 || f >= static_cast<int64_t>(points.size()) || w <= 0) return 0.0f;
    double sum = 0.0;
    for (int64_t i = f - w; i < f; ++i) {
        const size_t a = static_cast<size_t>(i), b = a + 1;
        // Tests the unmasked points, so an axis masked to zero cannot make a point look missing.
        if (missing(points[a]) || missing(points[b])) continue;
        const ChartPoint3 p = curve ? maskedPoint(a, curve) : points[a];
        const ChartPoint3 q = curve ? maskedPoint(b, curve) : points[b];
        const double dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
        // Distance per frame times frames per second, then divided by 1000: 10 units per frame at
        // 100 frames per second give 1.
        sum += std::sqrt(dx * dx + dy * dy + dz * dz) * frameRate * 0.001;
    }
    return sum == 0.0 ? 0.0f : static_cast<float>(sum / static_cast<double>(w));
}

// Averages the absolute change of speed over a frames, so slowing down and speeding up add alike.
// Each speed looks back b more frames: f = 20, a = 5, b = 5 reach back to point 10.
float Curve3D::accelerationAt(int64_t f, int64_t a, int64_t b, const Curve* curve) const {
    if (f - a - b < 0 || static_cast<int64_t>(points.size()) < f || a <= 0) return 0.0f;
    double sum = 0.0;
    for (int64_t i = f - a; i < f; ++i)
        sum += std::fabs(static_cast<double>(speedAt(i, b, curve)) - speedAt(i + 1, b, curve)) * frameRate;
    return sum == 0.0 ? 0.0f : static_cast<float>(sum / static_cast<double>(a));
}
