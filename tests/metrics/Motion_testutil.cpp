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
        const bool leftDown = s.leftSole.z < 0.002 || std::fabs(s.leftSole.z - s.leftGround) < 0.002;
        const bool rightDown = s.rightSole.z < 0.002 || std::fabs(s.rightSole.z - s.rightGround) < 0.002;
        rec.truth.push_back((leftDown ? 1 : 0) | (rightDown ? 2 : 0));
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

Stance stillStance(double yaw = 0) {
    Stance s;
    s.pelvis = {0, 0, STAND};
    s.yaw = yaw;
    s.leftSole = body({0, 0, 0}, yaw, 0, HIP_HALF_WIDTH, 0);
    s.rightSole = body({0, 0, 0}, yaw, 0, -HIP_HALF_WIDTH, 0);
    return s;
}

int framesOf(double rate, double seconds) { return int(std::lround(rate * seconds)); }

} // namespace

Motion standing(double rate, double seconds) {
    return {"standing", rate, framesOf(rate, seconds), [](double) { return stillStance(); }};
}

// Over-ground walk at 1 m/s, one stride a second, each foot down 60 % of it.
Motion walk(double rate, double seconds, double direction, double start) {
    Motion m{"walk", rate, framesOf(rate, seconds), nullptr};
    const double yaw = direction > 0 ? 0.0 : M_PI;
    m.at = [yaw, start](double t) {
        t += start;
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
                // The foot has stopped moving forward before it sets down.
                forward = here + (next - here) * glide(u / 0.8);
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

// ---- Stepping ----

namespace {

// Soles of a standing body at pelvis (x, y) with heading yaw.
Vec3 soleAt(Vec3 pelvis, double yaw, bool left, double forward = 0) {
    Vec3 p = body({pelvis.x, pelvis.y, 0}, yaw, forward, left ? HIP_HALF_WIDTH : -HIP_HALF_WIDTH, 0);
    p.z = 0;
    return p;
}

Vec3 raised(Vec3 p, double dz) { return {p.x, p.y, p.z + dz}; }

} // namespace

Motion stepOut(double rate, bool leftFoot) {
    return {leftFoot ? "stepOutLeft" : "stepOutRight", rate, framesOf(rate, 4.0), [leftFoot](double t) {
                Stance s = stillStance();
                const Vec3 home = soleAt({0, 0, 0}, 0, leftFoot), out = soleAt({0, 0, 0}, 0, leftFoot, 0.4);
                Vec3 sole = t < 2.0 ? swing(home, out, 1.0, 1.5, 0.06, t) : swing(out, home, 2.5, 3.0, 0.06, t);
                const double share = t < 2.0 ? glide((t - 1.0) / 0.5) : 1 - glide((t - 2.5) / 0.5);
                s.pelvis.x = 0.2 * share;
                (leftFoot ? s.leftSole : s.rightSole) = sole;
                return s;
            }};
}

// Both feet step forward 0.3 m, one after the other; the pelvis follows.
Motion stepInTurn(double rate, bool rightFirst) {
    return {rightFirst ? "stepInTurnRight" : "stepInTurnLeft", rate, framesOf(rate, 4.0), [rightFirst](double t) {
                Stance s = stillStance();
                const bool firstLeft = !rightFirst;
                const Vec3 a0 = soleAt({0, 0, 0}, 0, firstLeft), a1 = soleAt({0, 0, 0}, 0, firstLeft, 0.3);
                const Vec3 b0 = soleAt({0, 0, 0}, 0, !firstLeft), b1 = soleAt({0, 0, 0}, 0, !firstLeft, 0.3);
                (firstLeft ? s.leftSole : s.rightSole) = swing(a0, a1, 1.0, 1.5, 0.06, t);
                (firstLeft ? s.rightSole : s.leftSole) = swing(b0, b1, 2.0, 2.5, 0.06, t);
                s.pelvis.x = 0.3 * glide((t - 1.0) / 1.5);
                return s;
            }};
}

// Steps down from a 0.15 m step, one foot after the other; the step carries.
Motion stepDown(double rate, bool rightFirst) {
    return {rightFirst ? "stepDownRight" : "stepDownLeft", rate, framesOf(rate, 4.0), [rightFirst](double t) {
                const double box = 0.15;
                Stance s = stillStance();
                s.leftGround = s.rightGround = box;
                const bool firstLeft = !rightFirst;
                const Vec3 a0 = raised(soleAt({0, 0, 0}, 0, firstLeft), box), a1 = soleAt({0, 0, 0}, 0, firstLeft, 0.35);
                const Vec3 b0 = raised(soleAt({0, 0, 0}, 0, !firstLeft), box), b1 = soleAt({0, 0, 0}, 0, !firstLeft, 0.35);
                (firstLeft ? s.leftSole : s.rightSole) = swing(a0, a1, 1.0, 1.5, 0.05, t);
                (firstLeft ? s.rightSole : s.leftSole) = swing(b0, b1, 2.0, 2.5, 0.05, t);
                s.pelvis.x = 0.35 * glide((t - 1.0) / 1.5);
                s.pelvis.z = STAND + box - box * glide((t - 1.0) / 1.5);
                return s;
            }};
}

// A lunge: one foot steps 0.5 m forward, the pelvis lowers 0.15 m and rises,
// the foot steps back.
Motion lunge(double rate, bool rightFoot) {
    return {rightFoot ? "lungeRight" : "lungeLeft", rate, framesOf(rate, 4.5), [rightFoot](double t) {
                Stance s = stillStance();
                const Vec3 home = soleAt({0, 0, 0}, 0, !rightFoot), out = soleAt({0, 0, 0}, 0, !rightFoot, 0.5);
                (rightFoot ? s.rightSole : s.leftSole) =
                    t < 2.25 ? swing(home, out, 1.0, 1.5, 0.06, t) : swing(out, home, 3.0, 3.5, 0.06, t);
                const double share = t < 2.25 ? glide((t - 1.0) / 0.5) : 1 - glide((t - 3.0) / 0.5);
                s.pelvis.x = 0.25 * share;
                s.pelvis.z = STAND - 0.02 * share - 0.15 * std::sin(M_PI * clamp01((t - 1.5) / 1.5));
                return s;
            }};
}

// ---- Jumps and hops ----

namespace {

constexpr double G = 9.80665;

// One flight from t0 for T seconds: the pelvis rises ballistically, the soles
// leave with it and tuck up to 6 cm mid-flight. Before it a countermovement
// dip of depth d over 0.3 s, after it a landing squat of the same depth.
struct Flight {
    double t0, T, d = 0.1;
    Vec3 shift{};       // horizontal pelvis and sole displacement over the flight
    double lift(double t) const {
        if (t <= t0 || t >= t0 + T) return 0;
        const double s = t - t0, v0 = G * T / 2;
        return v0 * s - G * s * s / 2;
    }
    double tuck(double t) const { return t <= t0 || t >= t0 + T ? 0 : 0.06 * std::sin(M_PI * (t - t0) / T); }
    double dip(double t) const {
        if (t > t0 - 0.3 && t < t0) return -d * std::sin(M_PI * (t - (t0 - 0.3)) / 0.3);
        if (t > t0 + T && t < t0 + T + 0.3) return -d * std::sin(M_PI * (t - t0 - T) / 0.3);
        return 0;
    }
    // The push-off straightens the legs 3 cm beyond standing, through the
    // flight to the touch.
    double extension(double t) const {
        if (t <= t0 - 0.1 || t >= t0 + T + 0.1) return 0;
        if (t < t0) return 0.03 * (0.5 - 0.5 * std::cos(M_PI * (t - (t0 - 0.1)) / 0.1));
        if (t > t0 + T) return 0.03 * (0.5 + 0.5 * std::cos(M_PI * (t - (t0 + T)) / 0.1));
        return 0.03;
    }
    double share(double t) const { return clamp01((t - t0) / T); }
    bool flying(double t) const { return t > t0 && t < t0 + T; }
};

// A foot held up beside and behind the standing leg.
Vec3 heldUp(Vec3 pelvis, double yaw, bool left) {
    Vec3 p = body({pelvis.x, pelvis.y, 0}, yaw, -0.15, left ? HIP_HALF_WIDTH : -HIP_HALF_WIDTH, 0);
    p.z = 0.2 + (pelvis.z - STAND);
    return p;
}

// Stance of flights in sequence. feet[i] is the support before flight i
// (1 left, 2 right, 3 both); feet[flights] the support after the last one.
Stance flights(double t, const std::vector<Flight>& fs, const std::vector<int>& feet, Vec3 start = {0, 0, 0}) {
    Stance s = stillStance();
    Vec3 base = start;
    int support = feet[0];
    double z = STAND, soleRise = 0, tuck = 0;
    bool air = false;
    for (size_t i = 0; i < fs.size(); ++i) {
        const Flight& f = fs[i];
        z += f.dip(t) + f.lift(t) + f.extension(t);
        if (t >= f.t0 + f.T) {
            base = add(base, f.shift);
            support = feet[i + 1];
        } else if (f.flying(t)) {
            base = add(base, mul(f.shift, f.share(t)));
            soleRise = f.lift(t);
            tuck = f.tuck(t);
            air = true;
            // The landing foot leads: it is the one that carries afterwards.
            support = feet[i + 1] | feet[i];
        }
    }
    s.pelvis = {base.x, base.y, z};
    // During a flight the feet that carry before and after it follow the
    // pelvis; a foot that lands swings down from its held-up place, and one
    // that is picked up swings up to it, both arriving with the flight.
    int before = feet[0], after = feet[0];
    double u = 0;
    for (size_t i = 0; i < fs.size(); ++i) {
        if (t >= fs[i].t0 + fs[i].T) before = after = feet[i + 1];
        else if (fs[i].flying(t)) {
            before = feet[i];
            after = feet[i + 1];
            u = fs[i].share(t);
        }
    }
    (void)support;
    for (int side = 0; side < 2; ++side) {
        const bool left = side == 0;
        const int bit = left ? 1 : 2;
        Vec3 ground = soleAt(s.pelvis, 0, left);
        if (air) ground.z = soleRise + tuck;
        const Vec3 held = heldUp(s.pelvis, 0, left);
        const bool cb = before & bit, ca = after & bit;
        const double w = 0.5 - 0.5 * std::cos(M_PI * u);
        Vec3 sole = held;
        if (cb && ca) sole = ground;
        else if (cb) sole = air ? lerp(ground, held, w) : ground;
        else if (ca) sole = air ? lerp(held, ground, w) : held;
        (left ? s.leftSole : s.rightSole) = sole;
    }
    return s;
}

} // namespace

Motion verticalJump(double rate) {
    return {"verticalJump", rate, framesOf(rate, 3.5),
            [](double t) { return flights(t, {{1.3, 0.45}}, {3, 3}); }};
}

Motion oneFootJump(double rate, bool rightFoot) {
    const int f = rightFoot ? 2 : 1;
    return {rightFoot ? "oneFootJumpRight" : "oneFootJumpLeft", rate, framesOf(rate, 3.5),
            [f](double t) { return flights(t, {{1.3, 0.3, 0.08}}, {f, f}); }};
}

Motion forwardJump(double rate) {
    return {"forwardJump", rate, framesOf(rate, 3.5),
            [](double t) { return flights(t, {{1.3, 0.45, 0.1, {0.6, 0, 0}}}, {3, 3}); }};
}

Motion forwardHop(double rate, bool rightFoot) {
    const int f = rightFoot ? 2 : 1;
    return {rightFoot ? "forwardHopRight" : "forwardHopLeft", rate, framesOf(rate, 3.5),
            [f](double t) { return flights(t, {{1.3, 0.35, 0.08, {0.4, 0, 0}}}, {f, f}); }};
}

Motion hops(double rate, bool rightFoot, int count) {
    const int f = rightFoot ? 2 : 1;
    std::vector<Flight> fs;
    for (int i = 0; i < count; ++i) fs.push_back({1.3 + 0.65 * i, 0.35, 0.08});
    return {rightFoot ? "hopsRight" : "hopsLeft", rate, framesOf(rate, 2.3 + 0.65 * count),
            [fs, f](double t) { return flights(t, fs, std::vector<int>(fs.size() + 1, f)); }};
}

Motion hopOntoOther(double rate, bool fromLeft) {
    const int a = fromLeft ? 1 : 2, b = fromLeft ? 2 : 1;
    return {fromLeft ? "hopLeftToRight" : "hopRightToLeft", rate, framesOf(rate, 3.5),
            [a, b](double t) { return flights(t, {{1.3, 0.35, 0.08, {0.5, 0, 0}}}, {a, b}); }};
}

// Across a line to the right and back (leftFirst), or to the left and back.
Motion doubleHopAcross(double rate, bool leftFirst) {
    const int a = leftFirst ? 1 : 2, b = leftFirst ? 2 : 1;
    const double side = leftFirst ? -0.4 : 0.4; // the first hop goes away from the standing foot
    return {leftFirst ? "doubleHopLeftFirst" : "doubleHopRightFirst", rate, framesOf(rate, 4.0),
            [a, b, side](double t) {
                return flights(t, {{1.3, 0.3, 0.08, {0, side, 0}}, {2.3, 0.3, 0.08, {0, -side, 0}}}, {a, b, a});
            }};
}

Motion sideJump(double rate, bool towardsLeft) {
    const int a = towardsLeft ? 1 : 2, b = towardsLeft ? 2 : 1;
    const double side = towardsLeft ? 0.4 : -0.4;
    return {towardsLeft ? "sideJumpLeft" : "sideJumpRight", rate, framesOf(rate, 4.0),
            [a, b, side](double t) {
                return flights(t, {{1.3, 0.3, 0.08, {0, side, 0}}, {2.3, 0.3, 0.08, {0, -side, 0}}}, {a, b, a});
            }};
}

// Off a 0.3 m box: a fall onto the floor (both feet, or one), a squat and a
// rebound jump on the same feet.
Motion boxDrop(double rate, int feet) {
    const int f = feet == 0 ? 3 : feet;
    return {feet == 0 ? "boxDrop" : (feet == 1 ? "boxDropLeft" : "boxDropRight"), rate, framesOf(rate, 4.0),
            [f](double t) {
                const double box = 0.3, t0 = 1.0, fall = std::sqrt(2 * box / G), land = t0 + fall;
                Stance s;
                if (t < land) {
                    const double drop = t <= t0 ? 0 : 0.5 * G * (t - t0) * (t - t0);
                    Stance on = flights(0, {{10, 0.3}}, {f, f});
                    on.pelvis.z += box - drop;
                    on.pelvis.x = 0.3 * clamp01((t - t0) / fall);
                    for (Vec3* sole : {&on.leftSole, &on.rightSole}) {
                        sole->z += box - drop;
                        sole->x += on.pelvis.x;
                    }
                    return on;
                }
                s = flights(t, {{land + 0.3 + 0.3, 0.4, 0.12}}, {f, f}, {0.3, 0, 0});
                // The landing squat before the rebound's own dip.
                if (t < land + 0.3) s.pelvis.z -= 0.12 * std::sin(M_PI * (t - land) / 0.3);
                return s;
            }};
}

// A small jump whose feet leave sharply and land softer (both feet, the left
// leaving and the right landing 0.08 s earlier), or a hop on the right foot.
Motion landing(double rate, bool bothFeet) {
    return {bothFeet ? "landingBoth" : "landingRight", rate, framesOf(rate, 3.0), [bothFeet](double t) {
                const int f = bothFeet ? 3 : 2;
                Stance s = flights(0, {{10, 0.3}}, {f, f});
                // Up at 2 m/s, braking at 20 m/s^2 for 0.1 s, then down for 0.2 s
                // at 5 m/s^2 to 1 m/s at the touch.
                auto lift = [](double u) {
                    if (u <= 0 || u >= 0.3) return 0.0;
                    if (u < 0.1) return 2 * u - 10 * u * u;
                    const double d = u - 0.1;
                    return 0.1 - 2.5 * d * d;
                };
                // A flight of T seconds: the same heights, the speeds scaled.
                auto flight = [&](double u, double T) { return lift(u * 0.3 / T); };
                const double t0 = 1.2;
                s.pelvis.z += lift(t - t0);
                if (bothFeet) {
                    s.leftSole.z += flight(t - (t0 - 0.08), 0.38);
                    s.rightSole.z += flight(t - t0, 0.22);
                } else {
                    s.rightSole.z += lift(t - t0);
                    s.leftSole.z = s.rightSole.z + 0.2;
                }
                return s;
            }};
}

// Standing on a 0.2 m box facing -x, a hop back onto the floor into a split
// stance, then a walk towards -x.
Motion walkAfterBox(double rate) {
    return {"walkAfterBox", rate, framesOf(rate, 5.0), [](double t) {
                const double t0 = 1.0, t1 = 1.25, t2 = 1.3, box = 0.2, back = 0.35;
                const Motion w = walk(100, 10, -1);
                Stance start = w.at(0);
                auto shifted = [&](Stance s, double dx, double dz) {
                    s.pelvis.x += dx;
                    s.pelvis.z += dz;
                    s.leftSole.x += dx;
                    s.rightSole.x += dx;
                    s.leftSole.z += dz;
                    s.rightSole.z += dz;
                    return s;
                };
                if (t >= t2) return shifted(w.at(t - t2), 0, 0);
                if (t < t0) return shifted(start, -back, box);
                if (t < t1) { // the hop back: faster and faster, down onto the floor
                    const double u = (t - t0) / (t1 - t0);
                    Stance s = shifted(start, -back + back * u * u, box * (1 - u * u) + 0.05 * std::sin(M_PI * u));
                    return s;
                }
                Stance s = start; // on the floor; the pelvis settles onto the walk's start
                return s;
            }};
}

} // namespace metricstest
