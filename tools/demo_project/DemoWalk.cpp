#include "DemoWalk.h"

#include <algorithm>
#include <cmath>

namespace demowalk {

namespace {

constexpr double kDeg = M_PI / 180;
constexpr double kStance = double(kStanceFrames) / kStrideFrames;
constexpr double kFootFlat = 0.08; // end of the heel rocker
constexpr double kHeelOff = 0.32;  // start of the toe rocker
constexpr double kOtherHeelStrike = 0.5;
constexpr double kHeelStrikePitch = 10 * kDeg; // toes up as the heel lands
constexpr double kHipPeakPhase = 0.86;
constexpr double kKneePeakPhase = 0.71;
constexpr double kKneePeak = 60 * kDeg;
// The swing ankle: back from the push-off to a little dorsiflexion that lifts
// the toes over the floor, then down to the heel strike's angle.
constexpr double kSwingAnkle = 11 * kDeg;
constexpr double kSwingAnkleFrom = 0.72, kSwingAnkleTo = 0.88;

// Knee flexion through the cycle (phase, degrees): a little at heel strike, the
// loading flexion, mid-stance extension, the pre-swing rise, the swing peak.
constexpr double kKneePhase[] = {0, 0.13, 0.38, 0.5, 0.6, 0.71, 0.85, 1.0};
constexpr double kKneeDeg[] = {5, 16, 4, 9, 35, 60, 30, 5};
constexpr int kKneeKeys = int(sizeof(kKneePhase) / sizeof(kKneePhase[0]));

double hermite(double t, double p0, double m0, double p1, double m1, double span) {
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * p0 + (t3 - 2 * t2 + t) * span * m0 + (-2 * t3 + 3 * t2) * p1 +
           (t3 - t2) * span * m1;
}

// Monotone cubic slopes (Fritsch-Carlson) of the periodic knee keys: flat at
// every local extremum, so the curve has its extrema exactly at the keys.
double kneeSlope(int i) {
    const int n = kKneeKeys - 1; // the last key repeats the first
    auto secant = [&](int a) {
        const int b = a + 1;
        return (kKneeDeg[b] - kKneeDeg[a]) / (kKneePhase[b] - kKneePhase[a]);
    };
    const int before = i == 0 ? n - 1 : i - 1;
    const int after = i == n ? 0 : i;
    const double s0 = secant(before), s1 = secant(after);
    if (s0 * s1 <= 0) return 0;
    const double h0 = kKneePhase[before + 1] - kKneePhase[before], h1 = kKneePhase[after + 1] - kKneePhase[after];
    const double w0 = 2 * h1 + h0, w1 = h1 + 2 * h0;
    return (w0 + w1) / (w0 / s0 + w1 / s1);
}

double wrap(double phase) { return phase - std::floor(phase); }

} // namespace

Gait::Gait(const LegGeometry& geometry) : g_(geometry) {
    toeFlat_ = toesOnFloor(0);
    // The heel lands a little over a fifth of a stride ahead of the hips: the
    // hips pass over the ankle early in single stance.
    heelAhead_ = 0.23 * kStrideLength;
    // The heel rise when the other heel lands is the one that hands the hip
    // height on from this leg to the other without a jump.
    const double target = leadHipHeight(0);
    double lo = 0, hi = 1.2;
    for (int i = 0; i < 60; ++i) {
        rise50_ = (lo + hi) / 2;
        (leadHipHeight(kOtherHeelStrike - 1e-12) < target ? lo : hi) = rise50_;
    }
    // Swing: from the toe-off state to the next heel strike's, with matching
    // slopes where the limb moves smoothly (hip and knee at toe-off, hip at heel
    // strike); the ankle comes back from the push-off and lands at the angle
    // the heel strike needs.
    const double e = 1e-5;
    Leg a, b, c;
    Stance s;
    stanceLeg(kStance - e, a, s);
    stanceLeg(kStance - 2 * e, b, s);
    hipTO_ = a.hipFlexion;
    hipTOSlope_ = (a.hipFlexion - b.hipFlexion) / e;
    kneeTO_ = a.kneeFlexion;
    kneeTOSlope_ = (a.kneeFlexion - b.kneeFlexion) / e;
    ankleTO_ = ankle(a);
    pitchTO_ = a.footPitch;
    toeTO_ = a.toeBend;
    stanceLeg(0, a, s);
    stanceLeg(e, c, s);
    hipHS_ = a.hipFlexion;
    hipHSSlope_ = (c.hipFlexion - a.hipFlexion) / e;
    ankleHS_ = ankle(a);
    hipPeak_ = hipHS_ + 4 * kDeg;
}

double Gait::ankle(const Leg& leg) { return leg.footPitch - leg.hipFlexion + leg.kneeFlexion; }

void Gait::swing(double phase, Leg& leg) const {
    if (phase < kKneePeakPhase) {
        const double span = kKneePeakPhase - kStance;
        leg.kneeFlexion = hermite((phase - kStance) / span, kneeTO_, kneeTOSlope_, kKneePeak, 0, span);
    } else {
        leg.kneeFlexion = knee(phase);
    }
    if (phase < kHipPeakPhase) {
        const double span = kHipPeakPhase - kStance;
        leg.hipFlexion = hermite((phase - kStance) / span, hipTO_, hipTOSlope_, hipPeak_, 0, span);
    } else {
        const double span = 1 - kHipPeakPhase;
        leg.hipFlexion = hermite((phase - kHipPeakPhase) / span, hipPeak_, 0, hipHS_, hipHSSlope_, span);
    }
    double a = kSwingAnkle;
    if (phase < kSwingAnkleFrom) {
        const double span = kSwingAnkleFrom - kStance;
        a = hermite((phase - kStance) / span, ankleTO_, 0, kSwingAnkle, 0, span);
    } else if (phase > kSwingAnkleTo) {
        const double span = 1 - kSwingAnkleTo;
        a = hermite((phase - kSwingAnkleTo) / span, kSwingAnkle, 0, ankleHS_, 0, span);
    }
    leg.footPitch = a + leg.hipFlexion - leg.kneeFlexion;
    // The toes come back to the bend they land with early in the swing.
    const double r = std::min(1.0, (phase - kStance) / (kSwingAnkleFrom - kStance));
    leg.toeBend = toeFlat_ + (toeTO_ - toeFlat_) * (1 - r * r * (3 - 2 * r));
}

double Gait::legLength(double kneeFlexion) const {
    return std::sqrt(g_.thigh * g_.thigh + g_.shank * g_.shank + 2 * g_.thigh * g_.shank * std::cos(kneeFlexion));
}

double Gait::knee(double phase) const {
    phase = wrap(phase);
    int i = 0;
    while (i < kKneeKeys - 2 && phase >= kKneePhase[i + 1]) ++i;
    const double span = kKneePhase[i + 1] - kKneePhase[i];
    const double t = (phase - kKneePhase[i]) / span;
    return kDeg * hermite(t, kKneeDeg[i], kneeSlope(i), kKneeDeg[i + 1], kneeSlope(i + 1), span);
}

double Gait::footPitchHeelRocker(double phase) const {
    const double r = 1 - phase / kFootFlat; // the foot comes down fast and settles
    return kHeelStrikePitch * r * r;
}

double Gait::heelRise(double phase) const {
    const double r = (phase - kHeelOff) / (kOtherHeelStrike - kHeelOff);
    return rise50_ * r * r;
}

// The toe bend that lays the toe tips on the floor while the ball of the foot
// stands on it and the foot is pitched by `pitch` (zero or heel up) about the
// ball: the toe joint lies a little behind and above the ball, so it rises as
// the heel does and the toes bend further to stay down. With the toes at rest
// the tips may lie below the sole (the character's toes point down from the
// foot), so even a level foot needs some bend.
double Gait::toesOnFloor(double pitch) const {
    const double f = g_.toeJointForward - g_.ballLength, u = g_.toeJointHeight; // toe joint from the ball
    const double height = f * std::sin(pitch) + u * std::cos(pitch);
    const double reach = std::hypot(g_.toeTipForward, g_.toeTipDrop);
    if (reach <= 1e-9) return -pitch;
    // The toes' direction in the walk's plane (up positive) with the tips on the floor.
    const double along = std::atan2(g_.toeTipDrop, g_.toeTipForward) - std::asin(std::clamp(height / reach, -1.0, 1.0));
    return along - pitch;
}

// The hip height that the leading stance leg (phase below one half) gives.
double Gait::leadHipHeight(double phase) const {
    const double heel = heelAhead_ - kStrideLength * phase; // heel ahead of the hips
    double ankleAhead, ankleHeight;
    if (phase < kFootFlat) {
        const double p = footPitchHeelRocker(phase);
        ankleAhead = heel - g_.ankleHeight * std::sin(p);
        ankleHeight = g_.ankleHeight * std::cos(p);
    } else if (phase < kHeelOff) {
        ankleAhead = heel;
        ankleHeight = g_.ankleHeight;
    } else {
        const double r = heelRise(phase);
        ankleAhead = heel + g_.ballLength * (1 - std::cos(r)) + g_.ankleHeight * std::sin(r);
        ankleHeight = g_.ballLength * std::sin(r) + g_.ankleHeight * std::cos(r);
    }
    const double d = legLength(knee(phase));
    return ankleHeight + std::sqrt(std::max(0.0, d * d - ankleAhead * ankleAhead));
}

// Stance of a leg at its phase (below kStance), relative to this stance's heel
// strike: hips at kStrideLength * phase, heel at heelAhead_.
bool Gait::stanceLeg(double phase, Leg& leg, Stance& s) const {
    if (phase >= kStance) return false;
    s.hipForward = kStrideLength * phase;
    s.hipHeight = phase < kOtherHeelStrike ? leadHipHeight(phase) : leadHipHeight(phase - kOtherHeelStrike);
    const double heel = heelAhead_;
    const double ball = heel + g_.ballLength;
    auto onBall = [&](double rise) {
        s.ankleForward = ball - g_.ballLength * std::cos(rise) + g_.ankleHeight * std::sin(rise);
        s.ankleHeight = g_.ballLength * std::sin(rise) + g_.ankleHeight * std::cos(rise);
        s.pitch = -rise;
    };
    if (phase < kFootFlat) {
        s.pitch = footPitchHeelRocker(phase);
        s.ankleForward = heel - g_.ankleHeight * std::sin(s.pitch);
        s.ankleHeight = g_.ankleHeight * std::cos(s.pitch);
        leg.copForward = heel;
        leg.toeBend = toeFlat_;
    } else if (phase < kHeelOff) {
        s.pitch = 0;
        s.ankleForward = heel;
        s.ankleHeight = g_.ankleHeight;
        leg.copForward = heel + g_.ballLength * (phase - kFootFlat) / (kHeelOff - kFootFlat);
        leg.toeBend = toeFlat_;
    } else if (phase < kOtherHeelStrike) {
        onBall(heelRise(phase));
        leg.copForward = ball;
        leg.toeBend = toesOnFloor(s.pitch);
    } else {
        // Pre-swing: the hips are carried by the other leg; the heel rises as
        // far as this knee's flexion asks for.
        const double d = legLength(knee(phase));
        double lo = 0, hi = 1.5;
        for (int i = 0; i < 60; ++i) {
            const double mid = (lo + hi) / 2;
            onBall(mid);
            const double reach = std::hypot(s.hipForward - s.ankleForward, s.hipHeight - s.ankleHeight);
            (reach > d ? lo : hi) = mid;
        }
        onBall((lo + hi) / 2);
        leg.copForward = ball;
        leg.toeBend = toesOnFloor(s.pitch);
    }
    leg.stance = true;
    leg.heelForward = heel;
    ik(s, leg);
    return true;
}

void Gait::ik(const Stance& s, Leg& leg) const {
    const double du = s.ankleForward - s.hipForward, dy = s.hipHeight - s.ankleHeight;
    const double d = std::min(std::hypot(du, dy), g_.thigh + g_.shank - 1e-9);
    const double L1 = g_.thigh, L2 = g_.shank;
    const double inner = std::acos(std::clamp((L1 * L1 + L2 * L2 - d * d) / (2 * L1 * L2), -1.0, 1.0));
    leg.kneeFlexion = M_PI - inner;
    const double atHip = std::acos(std::clamp((L1 * L1 + d * d - L2 * L2) / (2 * L1 * d), -1.0, 1.0));
    leg.hipFlexion = std::atan2(du, dy) + atHip;
    leg.footPitch = s.pitch;
}

double Gait::verticalLoad(double s) {
    if (s <= 0 || s >= 1) return 0;
    return 1.15 * std::sin(M_PI * s) + 0.35 * std::sin(3 * M_PI * s);
}

double Gait::forwardLoad(double s) {
    if (s <= 0 || s >= 1) return 0;
    return -0.18 * std::sin(2 * M_PI * s);
}

Pose Gait::at(double seconds) const {
    Pose pose;
    pose.pelvisForward = kSpeed * seconds;
    for (int side = 0; side < 2; ++side) {
        const double cycles = (seconds * kFps - kFirstHeelStrike[side]) / kStrideFrames;
        const double k = std::floor(cycles);
        const double phase = cycles - k;
        const double strikeForward = kSpeed * (kFirstHeelStrike[side] + k * kStrideFrames) / kFps;
        Leg& leg = pose.legs[size_t(side)];
        leg.phase = phase;
        Stance s;
        if (stanceLeg(phase, leg, s)) {
            leg.heelForward += strikeForward;
            leg.copForward += strikeForward;
            if (phase < kOtherHeelStrike) pose.hipHeight = s.hipHeight;
            continue;
        }
        // Swing.
        leg.stance = false;
        leg.heelForward = strikeForward + kStrideLength + heelAhead_;
        swing(phase, leg);
    }
    return pose;
}

} // namespace demowalk
