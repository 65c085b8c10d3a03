#include "metrics/Motion.h"

#include <algorithm>
#include <cmath>

namespace metricstest {

namespace {

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 mul(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec3 unit(Vec3 a) { return mul(a, 1.0 / std::sqrt(dot(a, a))); }

// Body dimensions, metres.
constexpr double HIP_HALF_WIDTH = 0.1, THIGH = 0.42, SHANK = 0.40, ANKLE = 0.08;
constexpr double STAND = 0.86; // pelvis centre height standing

// A point given in the body's heading frame (forward, left, up) from an origin.
Vec3 body(Vec3 origin, double yaw, double forward, double left, double up) {
    const double c = std::cos(yaw), s = std::sin(yaw);
    return {origin.x + c * forward - s * left, origin.y + s * forward + c * left, origin.z + up};
}

// Knee of a two-link leg from hip to ankle, bent forward along the heading.
Vec3 knee(Vec3 hip, Vec3 ankle, double yaw) {
    Vec3 d = sub(ankle, hip);
    double len = std::sqrt(dot(d, d));
    const Vec3 u = mul(d, 1.0 / len);
    len = std::min(len, THIGH + SHANK - 1e-6);
    const Vec3 f{std::cos(yaw), std::sin(yaw), 0};
    Vec3 w = sub(f, mul(u, dot(f, u)));
    w = unit(w);
    const double a = (THIGH * THIGH - SHANK * SHANK + len * len) / (2 * len);
    const double h = std::sqrt(std::max(0.0, THIGH * THIGH - a * a));
    return add(add(hip, mul(u, a)), mul(w, h));
}

struct Segment {
    Vec3 a, b;
    bool vertical = false; // lateral axis from up instead of from the body's right
};

// Library point (x, y, z) in metres to the filler's skeleton point (mm, y up).
void toSkeleton(Vec3 p, double scale, double out[3]) {
    out[0] = p.y * scale;
    out[1] = p.z * scale;
    out[2] = p.x * scale;
}

} // namespace

Recording fillMotion(cprocActor& actor, const Motion& motion) {
    Recording rec;
    if (!cprocInitActor(&actor, motion.name.c_str(), motion.frames, motion.frameRate)) return rec;
    for (int f = 0; f < motion.frames; ++f) {
        const double t = f / motion.frameRate;
        const Stance s = motion.at(t);
        rec.stances.push_back(s);
        rec.truth.push_back((s.leftSole.z < 0.002 ? 1 : 0) | (s.rightSole.z < 0.002 ? 2 : 0));
        const double yaw = s.yaw;
        const Vec3 P = s.pelvis;
        const Vec3 LH = body(P, yaw, 0, HIP_HALF_WIDTH, 0), RH = body(P, yaw, 0, -HIP_HALF_WIDTH, 0);
        auto foot = [&](Vec3 sole, double pitch, Vec3& ankle, Vec3& heel, Vec3& toe) {
            ankle = add(sole, {0, 0, ANKLE});
            const double c = std::cos(pitch), si = std::sin(pitch);
            // heel 6 cm behind and toe 16 cm ahead of the ankle, 6 cm below it, pitched about the ankle
            auto at = [&](double fwd, double down) { return body(ankle, yaw, fwd * c + down * si, 0, -down * c + fwd * -si); };
            heel = at(-0.06, 0.06);
            toe = at(0.16, 0.06);
        };
        Vec3 LA, LHe, LT, RA, RHe, RT;
        foot(s.leftSole, s.leftPitch, LA, LHe, LT);
        foot(s.rightSole, s.rightPitch, RA, RHe, RT);
        const Vec3 LK = knee(LH, LA, yaw), RK = knee(RH, RA, yaw);
        auto up = [&](double z) { return add(P, {0, 0, z}); };
        const Vec3 spine = up(0.10), spine2 = up(0.20), spine3 = up(0.32), spine4 = up(0.42), neck = up(0.52);
        const Vec3 head = up(0.60), headEE = up(0.80);
        const Vec3 rClav = body(neck, yaw, 0, -0.04, -0.02), lClav = body(neck, yaw, 0, 0.04, -0.02);
        const Vec3 rArm = body(neck, yaw, 0, -0.19, -0.04), lArm = body(neck, yaw, 0, 0.19, -0.04);
        const Vec3 rElbow = body(rArm, yaw, 0.02, -0.02, -0.30), lElbow = body(lArm, yaw, 0.02, 0.02, -0.30);
        const Vec3 rWrist = body(rElbow, yaw, 0.05, 0, -0.26), lWrist = body(lElbow, yaw, 0.05, 0, -0.26);
        const Vec3 rHand = body(rWrist, yaw, 0.01, 0, -0.08), lHand = body(lWrist, yaw, 0.01, 0, -0.08);
        // The channels read the limbs' endA as the proximal and endB as the
        // distal joint, the trunk's endA as the upper one.
        const Segment seg[CPROC_FILLED_SEGMENTS] = {
            {neck, spine4},   {spine3, spine2}, {spine, P},         {LH, LK},         {LK, LA},
            {LHe, LT},        {RH, RK},         {RK, RA},           {RHe, RT},        {head, neck},
            {headEE, head},   {rArm, rClav, true}, {rArm, rElbow},  {rElbow, rWrist}, {rWrist, rHand},
            {lArm, lClav, true}, {lArm, lElbow}, {lElbow, lWrist},  {lWrist, lHand}};
        const Vec3 right = body({0, 0, 0}, yaw, 0, -1, 0);
        cprocSetFrameTime(&actor, f, t);
        for (int k = 0; k < CPROC_FILLED_SEGMENTS; ++k) {
            const Vec3 C = unit(sub(seg[k].a, seg[k].b));
            const Vec3 ref = seg[k].vertical ? Vec3{0, 0, 1} : right;
            const Vec3 A = unit(sub(ref, mul(C, dot(C, ref))));
            const Vec3 B = cross(C, A);
            double ea[3], eb[3], ax[3], bx[3], cx[3];
            toSkeleton(seg[k].a, 1000, ea);
            toSkeleton(seg[k].b, 1000, eb);
            toSkeleton(A, 1, ax);
            toSkeleton(B, 1, bx);
            toSkeleton(C, 1, cx);
            cprocSetSegment(&actor, f, k, ea, eb, ax, bx, cx);
            if (f == 0) actor.segments[k].length = std::sqrt(dot(sub(seg[k].a, seg[k].b), sub(seg[k].a, seg[k].b)));
        }
    }
    cprocFinishFrames(&actor);
    return rec;
}

namespace {

double clamp01(double u) { return u < 0 ? 0 : (u > 1 ? 1 : u); }
double ease(double u) { return 0.5 - 0.5 * std::cos(M_PI * clamp01(u)); }

// Share of the way covered at u in [0, 1] with a velocity that ramps up over
// the first and down over the last fifth and holds in between: the speed
// crosses its thresholds close to the swing's ends.
double glide(double u) {
    u = clamp01(u);
    const double r = 0.2, k = 1.0 / (1.0 - r);
    if (u < r) return k * u * u / (2 * r);
    if (u > 1 - r) return 1.0 - k * (1 - u) * (1 - u) / (2 * r);
    return k * (u - r / 2);
}

Vec3 lerp(Vec3 a, Vec3 b, double s) { return add(a, mul(sub(b, a), s)); }

// Swing of a sole from a to b over [t0, t1] with a lift of h.
Vec3 swing(Vec3 a, Vec3 b, double t0, double t1, double h, double t) {
    if (t <= t0) return a;
    if (t >= t1) return b;
    const double u = (t - t0) / (t1 - t0);
    Vec3 p = lerp(a, b, glide(u));
    p.z += h * std::sin(M_PI * u);
    return p;
}

Stance still(double yaw = 0) {
    Stance s;
    s.pelvis = {0, 0, STAND};
    s.yaw = yaw;
    s.leftSole = body({0, 0, 0}, yaw, 0, HIP_HALF_WIDTH, 0);
    s.rightSole = body({0, 0, 0}, yaw, 0, -HIP_HALF_WIDTH, 0);
    return s;
}

int framesOf(double rate, double seconds) { return int(std::lround(rate * seconds)); }

// A flight of the pelvis and both soles: ballistic from take-off t0 with the
// soles leaving at once, landing at t1; a countermovement dip before and a
// squat after, each of depth d and length 0.3 s.
double jumpHeight(double t, double t0, double t1, double d) {
    const double g = 9.80665;
    if (t < t0 - 0.3) return 0;
    if (t < t0) { // dip and push off: down, then up with rising speed
        const double u = (t - (t0 - 0.3)) / 0.3;
        return -d * std::sin(M_PI * u);
    }
    if (t < t1) {
        const double T = t1 - t0, v0 = g * T / 2, s = t - t0;
        return v0 * s - g * s * s / 2;
    }
    if (t < t1 + 0.3) return -d * std::sin(M_PI * (t - t1) / 0.3);
    return 0;
}

double soleLift(double t, double t0, double t1) {
    if (t <= t0 || t >= t1) return 0;
    const double T = t1 - t0, g = 9.80665, v0 = g * T / 2, s = t - t0;
    return v0 * s - g * s * s / 2;
}

} // namespace

Motion standing(double rate, double seconds) {
    return {"standing", rate, framesOf(rate, seconds), [](double) { return still(); }};
}

// Over-ground walk at 1 m/s, one stride a second, each foot down 60 % of it.
Motion walk(double rate, double seconds, double direction) {
    Motion m{"walk", rate, framesOf(rate, seconds), nullptr};
    const double yaw = direction > 0 ? 0.0 : M_PI;
    m.at = [yaw](double t) {
        const double v = 1.0, stride = 1.0, stance = 0.6, reach = v * stance * stride / 2;
        Stance s;
        s.yaw = yaw;
        const double x = v * t;
        s.pelvis = body({0, 0, 0.80}, yaw, x, 0, 0);
        for (int side = 0; side < 2; ++side) {
            const double offset = side == 0 ? 0.0 : 0.5;
            const double cycle = t / stride + offset;
            const double k = std::floor(cycle), phase = cycle - k;
            // Footfall at the start of stance k: under the pelvis + reach.
            const double landAt = (k - offset) * stride;
            const double here = v * landAt + reach;
            double forward, lift = 0;
            if (phase < stance) {
                forward = here;
            } else {
                const double u = (phase - stance) / (1 - stance);
                const double next = v * (landAt + stride) + reach;
                forward = here + (next - here) * glide(u);
                lift = 0.08 * std::sin(M_PI * u);
            }
            Vec3 sole = body({0, 0, 0}, yaw, forward, side == 0 ? HIP_HALF_WIDTH : -HIP_HALF_WIDTH, 0);
            sole.z = lift;
            (side == 0 ? s.leftSole : s.rightSole) = sole;
        }
        return s;
    };
    return m;
}

} // namespace metricstest
