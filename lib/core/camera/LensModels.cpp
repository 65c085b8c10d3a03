/*
 * Implements seven lens models that move a point between its distorted and undistorted position,
 * in unit coordinates with y upwards. Apart from Motive, which computes nothing, each model copies
 * its parameters and the sensor values into a Setup on every call, and a free function works from
 * that Setup alone. One direction is a direct formula and the other inverts it by iteration, then
 * judges the result before answering true. Single points and rows share these functions, except
 * OpenCV's distortRow, which has its own loop. A point without a finite answer comes back
 * unchanged with false. createLensModel picks the model by name; parameters and sensor values must
 * be set before a model is evaluated.
 */
#include "core/camera/LensModels.h"

#include "platform/lenskit/LensKitModels.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

using namespace ldpk;

namespace {

// The fixed-point inversions run at least the usual five steps and go on while
// they still move, up to this many; a result whose forward image misses the
// input by more than the tolerance (in image widths) is reported as failure.
constexpr int kMinSteps = 5;
// The loops bounded by this start at step 1 because one evaluation precedes them, so 40 counts
// evaluations in total.
constexpr int kMaxSteps = 40;
// In an image 1920 pixels wide this is about 0.002 pixel. Models that work in half widths or half
// heights compare with twice this value.
constexpr float kTolerance = 1e-6f;
// A step that moves the estimate by no more than this has reached float precision.
constexpr float kStill = 2e-7f;

// Float arguments widen to double without loss, so a float that overflowed to infinity is still
// recognised here.
bool finite2(double a, double b) { return std::isfinite(a) && std::isfinite(b); }

// c ? p : q, chosen on the bits. Written as a plain choice, the compiler moves
// the work that computes p behind a branch taken only where c holds, and then
// will not run that loop on vectors (the moved work might raise a floating-point
// exception the branch would have avoided); on the bits both sides are always
// computed.
inline double chooseBits(bool c, double p, double q) {
    // memcpy reads the bits of a double without breaking the aliasing rules, which a pointer cast
    // would do.
    uint64_t bp, bq;
    std::memcpy(&bp, &p, 8);
    std::memcpy(&bq, &q, 8);
    // True gives 0 - 1, which wraps to all ones and keeps p; false gives 0 and keeps q. The
    // unselected value may be NaN or infinite without affecting the result, which arithmetic
    // blending could not promise.
    const uint64_t mask = 0 - static_cast<uint64_t>(c);
    const uint64_t r = (bp & mask) | (bq & ~mask);
    double out;
    std::memcpy(&out, &r, 8);
    return out;
}

} // namespace

// The filmback width is the unit of length for both axes, so a 3.2 by 1.8 filmback has aspect
// 0.5625 and v runs from 0 to 0.5625.
double ldp_own_model::aspect() const { return height() / width(); }
double ldp_own_model::principalX() const { return builtin(BUILTIN_LENS_CENTER_OFFSET_X) / width() + 0.5; }
double ldp_own_model::principalY() const {
    return aspect() * 0.5 - builtin(BUILTIN_LENS_CENTER_OFFSET_Y) / width();
}

// ---------------------------------------------------------------------------
// OpenCV: radial K1, K2, K3 and tangential P1, P2 on focal-normalised
// coordinates. K4..K6 are kept but take no part.

ldp_opencv::ldp_opencv()
    : ldp_own_model("OpenCV Distortion Model", {{"K1", 0, -10, 10},
                                                {"K2", 0, -10, 10},
                                                {"P1", 0, -10, 10},
                                                {"P2", 0, -10, 10},
                                                {"K3", 0, -10, 10},
                                                {"K4", 0, -10, 10},
                                                {"K5", 0, -10, 10},
                                                {"K6", 0, -10, 10}}) {}

// Outside the anonymous namespace, as are the other models' terms below: each
// model's setup, a member of the model's class, holds them.
struct OpenCVTerms {
    // The order follows the parameter list, where K3 comes after the tangential pair; setup()
    // fills these fields by position.
    float k1, k2, p1, p2, k3;
    // The direct formula on focal-normalised coordinates. With k1 = 0.1, p2 = 0.01 and the rest 0,
    // the point (0.5, 0) has r2 = 0.25 and radial = 1.025, so xd = 0.5125 + 0.01 * 0.75 = 0.52.
    void distort(float x, float y, float& xd, float& yd) const {
        float r2 = x * x + y * y;
        float radial = 1 + r2 * (k1 + r2 * (k2 + r2 * k3));
        xd = x * radial + 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
        yd = y * radial + p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
    }
};

struct ldp_opencv::Setup {
    // The centre and the focal lengths are all in image widths, so one scale serves both axes; v
    // points downwards.
    float a, cx, cy, fx, fy;
    OpenCVTerms t;
};

ldp_opencv::Setup ldp_opencv::setup() const {
    const float a = float(aspect()), cx = float(principalX()), cy = float(principalY());
    // The focal value arrives in centimetres, like the filmback.
    const float fx = float(builtin(BUILTIN_FOCAL_LENGTH) / width()), fy = fx * float(builtin(BUILTIN_PIXEL_ASPECT));
    return {a, cx, cy, fx, fy, OpenCVTerms{float(param(0)), float(param(1)), float(param(2)), float(param(3)), float(param(4))}};
}

namespace {

// Distorts by the direct formula: unit coordinates to image widths, to focal-normalised
// coordinates, through the terms and back. A focal length of 0 makes the division yield infinity
// or NaN, which the finite test turns into the unchanged input and false.
bool opencvDistort(const ldp_opencv::Setup& S, double x0, double y0, double& x1, double& y1) {
    const float a = S.a, cx = S.cx, cy = S.cy, fx = S.fx, fy = S.fy;
    const OpenCVTerms& t = S.t;
    // Flips y and scales it to image widths: y0 = 1, the top edge, gives v = 0, and y0 = 0 gives v
    // = a. The last assignment to y1 is the reverse of this.
    float u = float(x0), v = float((1 - y0) * a);
    float xn = (u - cx) / fx, yn = (v - cy) / fy, xd, yd;
    t.distort(xn, yn, xd, yd);
    float uu = xd * fx + cx, vv = yd * fy + cy;
    if (!finite2(uu, vv)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    x1 = uu;
    y1 = 1 - vv / a;
    return true;
}

// Inverts the distortion in two stages: fixed-point steps bring the estimate near the solution,
// and Newton steps refine it. The input itself is the first guess, which suits the usual case of a
// small displacement.
bool opencvUndistort(const ldp_opencv::Setup& S, double x0, double y0, double& x1, double& y1) {
    const float a = S.a, cx = S.cx, cy = S.cy, fx = S.fx, fy = S.fy;
    const OpenCVTerms& t = S.t;
    float u = float(x0), v = float((1 - y0) * a);
    float xn = (u - cx) / fx, yn = (v - cy) / fy;
    float x = xn, y = yn;
    for (int step = 0; step < kMinSteps; ++step) {
        float r2 = x * x + y * y;
        // Each step takes the tangential shift and the radial factor at the current estimate and
        // removes them from the target (xn, yn), so a correct estimate maps onto itself.
        float k = 1 / (1 + r2 * (t.k1 + r2 * (t.k2 + r2 * t.k3)));
        float dx = 2 * t.p1 * x * y + t.p2 * (r2 + 2 * x * x);
        float dy = t.p1 * (r2 + 2 * y * y) + 2 * t.p2 * x * y;
        x = (xn - dx) * k;
        y = (yn - dy) * k;
    }
    // Newton steps finish what the fixed-point steps left; they stop at once
    // where those already converged.
    for (int step = 0; step < 10 && finite2(x, y); ++step) {
        float xd, yd;
        t.distort(x, y, xd, yd);
        // The residual is the forward image of the estimate minus the target; driving it to zero
        // is what solves the inversion.
        float ex = xd - xn, ey = yd - yn;
        if (std::fabs(ex) + std::fabs(ey) <= kStill) break;
        float r2 = x * x + y * y;
        float R = 1 + r2 * (t.k1 + r2 * (t.k2 + r2 * t.k3));
        // The derivative of the radial factor with respect to r2. The chain rule through r2 = x *
        // x + y * y supplies the factors 2x and 2y in the entries below.
        float dR = t.k1 + r2 * (2 * t.k2 + 3 * t.k3 * r2);
        // The Jacobian of OpenCVTerms::distort. It is symmetric, so jxy serves both off-diagonal
        // places; a change to the formula in distort must be carried over here.
        float jxx = R + 2 * x * x * dR + 2 * t.p1 * y + 6 * t.p2 * x;
        float jxy = 2 * x * y * dR + 2 * t.p1 * x + 2 * t.p2 * y;
        float jyy = R + 2 * y * y * dR + 6 * t.p1 * y + 2 * t.p2 * x;
        float det = jxx * jyy - jxy * jxy;
        // Near a fold of the distortion the Jacobian is almost singular and a step would jump far
        // away, so the last estimate is kept. The negated comparison also stops on a NaN
        // determinant.
        if (!(std::fabs(det) > 1e-12f)) break;
        x -= (jyy * ex - jxy * ey) / det;
        y -= (jxx * ey - jxy * ex) / det;
    }
    float uu = x * fx + cx, vv = y * fy + cy;
    float xd, yd;
    // The estimate is sent forward once more because the loops can end without having converged.
    // Multiplying the error by the focal length turns it into image widths, the unit of the
    // tolerance.
    t.distort(x, y, xd, yd);
    bool ok = finite2(uu, vv) && std::fabs(xd - xn) * std::fabs(fx) < kTolerance &&
              std::fabs(yd - yn) * std::fabs(fy) < kTolerance;
    // Only a non-finite estimate is replaced by the input. A finite one that misses the tolerance
    // is still written out, together with false, so callers must check the answer and not the
    // position.
    if (!finite2(uu, vv)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    x1 = uu;
    y1 = 1 - vv / a;
    return ok;
}

} // namespace

bool ldp_opencv::undistort(double x0, double y0, double& x1, double& y1) { return opencvUndistort(setup(), x0, y0, x1, y1); }

// Prepares the parameters once and runs the same function as the single-point call, so each entry
// equals what undistort gives for that point. y0 is shared by the whole row.
void ldp_opencv::undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = opencvUndistort(S, x0[i], y0, x1[i], y1[i]);
}

bool ldp_opencv::distort(double x0, double y0, double& x1, double& y1) { return opencvDistort(setup(), x0, y0, x1, y1); }

// opencvDistort for a row, written so that the compiler can run it on vectors:
// the row's y terms once, no branches. Every operation is the scalar one, in
// the same order, so the answers are the same bit for bit.
void ldp_opencv::distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    // Any change to opencvDistort must be repeated in this loop with the same float and double
    // types, or rows and single points stop agreeing.
    const Setup S = setup();
    const float a = S.a, cx = S.cx, cy = S.cy, fx = S.fx, fy = S.fy;
    const OpenCVTerms t = S.t;
    const float v = float((1 - y0) * a);
    const float yn = (v - cy) / fy;
    for (int i = 0; i < n; ++i) {
        const float u = float(x0[i]);
        const float xn = (u - cx) / fx;
        float xd, yd;
        t.distort(xn, yn, xd, yd);
        const float uu = xd * fx + cx, vv = yd * fy + cy;
        // A float is finite exactly when its magnitude is at most FLT_MAX (NaN
        // fails); both tests always run (&, not &&), which keeps the loop free
        // of branches.
        const bool finite = (std::fabs(uu) <= FLT_MAX) & (std::fabs(vv) <= FLT_MAX);
        // Both values are computed even for a failed point, and the selection below then puts the
        // input position in their place.
        const double across = uu, down = 1 - vv / a;
        x1[i] = chooseBits(finite, across, x0[i]);
        y1[i] = chooseBits(finite, down, y0);
        ok[i] = finite;
    }
}

// ---------------------------------------------------------------------------
// Nuke: undistorted = distorted * F(r^2), in half image widths about the lens
// centre; distorting divides by F of the undistorted radius.

ldp_nuke::ldp_nuke()
    : ldp_own_model("Nuke Distortion Model", {{"Radial Distortion 1", 0, -10, 10}, {"Radial Distortion 2", 0, -10, 10}}) {}

struct NukeFrame {
    // cX and cY are the lens centre in unit coordinates with y upwards, unlike the downward image
    // widths of the OpenCV model; a is height over width.
    double cX, cY, a, k1, k2;
    double F(double s) const { return 1 + k1 * s + k2 * s * s; }
};

static NukeFrame nukeFrame(double w, double h, double ox, double oy, double k1, double k2) {
    return {ox / w + 0.5, oy / h + 0.5, h / w, k1, k2};
}

struct ldp_nuke::Setup {
    NukeFrame n;
};

ldp_nuke::Setup ldp_nuke::setup() const {
    return {nukeFrame(width(), height(), builtin(BUILTIN_LENS_CENTER_OFFSET_X), builtin(BUILTIN_LENS_CENTER_OFFSET_Y),
                      param(0), param(1))};
}

namespace {

// Direct, because the factor depends on the undistorted radius and the input is undistorted. The
// factor a brings Y to the same half-width unit as X; without it the radius would not be circular.
bool nukeDistort(const ldp_nuke::Setup& S, double x0, double y0, double& x1, double& y1) {
    const NukeFrame& n = S.n;
    double X = 2 * (x0 - n.cX), Y = 2 * n.a * (n.cY - y0);
    double f = n.F(X * X + Y * Y);
    double Xd = X / f, Yd = Y / f;
    if (!finite2(Xd, Yd)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    x1 = n.cX + Xd / 2;
    y1 = n.cY - Yd / (2 * n.a);
    return true;
}

// The factor belongs to the undistorted radius, which is not known yet, so f is iterated until f =
// F(|f * (X, Y)|^2). With k1 = 0.1, X = 1 and Y = 0, f runs 1.1, 1.121, 1.1257 and settles near
// 1.12702.
bool nukeUndistort(const ldp_nuke::Setup& S, double x0, double y0, double& x1, double& y1) {
    const NukeFrame& n = S.n;
    double X = 2 * (x0 - n.cX), Y = 2 * n.a * (n.cY - y0);
    double f = n.F(X * X + Y * Y);
    for (int step = 1; step < kMaxSteps; ++step) {
        double ux = f * X, uy = f * Y;
        double next = n.F(ux * ux + uy * uy);
        double change = std::fabs(next - f);
        f = next;
        if (!std::isfinite(f)) break;
        // The evaluation before the loop counts as the first, so step 4 is the fifth and the
        // earliest that may stop. This model works in doubles, hence a bound far below kStill.
        if (step + 1 >= kMinSteps && change <= 1e-12) break;
    }
    double Xu = f * X, Yu = f * Y;
    if (!finite2(Xu, Yu)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    // Distorts the result again and compares it with the input. If g is NaN the comparisons are
    // false, so the point is reported as failed.
    double g = n.F(Xu * Xu + Yu * Yu);
    bool ok = std::fabs(Xu / g - X) < 2 * kTolerance && std::fabs(Yu / g - Y) < 2 * kTolerance;
    x1 = n.cX + Xu / 2;
    y1 = n.cY - Yu / (2 * n.a);
    return ok;
}

} // namespace

bool ldp_nuke::undistort(double x0, double y0, double& x1, double& y1) { return nukeUndistort(setup(), x0, y0, x1, y1); }

void ldp_nuke::undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = nukeUndistort(S, x0[i], y0, x1[i], y1[i]);
}

bool ldp_nuke::distort(double x0, double y0, double& x1, double& y1) { return nukeDistort(setup(), x0, y0, x1, y1); }

void ldp_nuke::distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = nukeDistort(S, x0[i], y0, x1[i], y1[i]);
}

// ---------------------------------------------------------------------------
// SynthEyes: distorted = undistorted * G(r), r measured in half image heights.

ldp_syntheyes::ldp_syntheyes()
    : ldp_own_model("SynthEyes Distortion Model", {{"Distortion", 0, -10, 10}, {"Cubic Distortion", 0, -10, 10}}) {}

struct SynthEyesFrame {
    // ratio2 is the squared width over height. X arrives in half widths and Y in half heights, so
    // scaling X * X by it puts both in half heights.
    float cX, cY, ratio2, k, c;
    // At the right edge of a 16:9 image, X = 1 and Y = 0 give r2 = 3.1605; with k = -0.05 and c =
    // 0 the factor is 0.842. The cubic term needs r itself, hence the square root.
    float G(float X, float Y) const {
        float r2 = ratio2 * X * X + Y * Y;
        float r = std::sqrt(r2);
        return 1 + k * r2 + c * r2 * r;
    }
};

static SynthEyesFrame synthEyesFrame(double w, double h, double ox, double oy, double k, double c) {
    float ratio = float(w / h);
    return {float(ox / w + 0.5), float(oy / h + 0.5), ratio * ratio, float(k), float(c)};
}

struct ldp_syntheyes::Setup {
    SynthEyesFrame s;
};

ldp_syntheyes::Setup ldp_syntheyes::setup() const {
    return {synthEyesFrame(width(), height(), builtin(BUILTIN_LENS_CENTER_OFFSET_X),
                           builtin(BUILTIN_LENS_CENTER_OFFSET_Y), param(0), param(1))};
}

namespace {

// Direct, since the factor is taken at the undistorted input. Y needs no aspect here because it is
// already in half heights, and the same factor scales both axes, so points move along the line
// through the centre.
bool synthEyesDistort(const ldp_syntheyes::Setup& S, double x0, double y0, double& x1, double& y1) {
    const SynthEyesFrame& s = S.s;
    float X = 2 * (float(x0) - s.cX), Y = 2 * (s.cY - float(y0));
    float g = s.G(X, Y);
    float Xd = g * X, Yd = g * Y;
    if (!finite2(Xd, Yd)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    x1 = s.cX + Xd / 2;
    y1 = s.cY - Yd / 2;
    return true;
}

// Iterates the reciprocal factor until g = 1 / G(g * X, g * Y), at which point distorting (g * X,
// g * Y) returns (X, Y).
bool synthEyesUndistort(const ldp_syntheyes::Setup& S, double x0, double y0, double& x1, double& y1) {
    const SynthEyesFrame& s = S.s;
    float X = 2 * (float(x0) - s.cX), Y = 2 * (s.cY - float(y0));
    float g = 1 / s.G(X, Y);
    for (int step = 1; step < kMaxSteps; ++step) {
        float next = 1 / s.G(g * X, g * Y);
        float change = std::fabs(next - g);
        g = next;
        if (!std::isfinite(g)) break;
        if (step + 1 >= kMinSteps && change <= kStill) break;
    }
    float Xu = g * X, Yu = g * Y;
    if (!finite2(Xu, Yu)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    float G = s.G(Xu, Yu);
    bool ok = std::fabs(G * Xu - X) < 2 * kTolerance && std::fabs(G * Yu - Y) < 2 * kTolerance;
    x1 = s.cX + Xu / 2;
    y1 = s.cY - Yu / 2;
    return ok;
}

} // namespace

bool ldp_syntheyes::undistort(double x0, double y0, double& x1, double& y1) { return synthEyesUndistort(setup(), x0, y0, x1, y1); }

void ldp_syntheyes::undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = synthEyesUndistort(S, x0[i], y0, x1[i], y1[i]);
}

bool ldp_syntheyes::distort(double x0, double y0, double& x1, double& y1) { return synthEyesDistort(setup(), x0, y0, x1, y1); }

void ldp_syntheyes::distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = synthEyesDistort(S, x0[i], y0, x1[i], y1[i]);
}

// ---------------------------------------------------------------------------
// PFBarrel: undistorted = distorted * F(r^2), r normalised so that the image
// diagonal has length 2, the vertical offset divided by the anamorphic squeeze.

ldp_pfbarrel::ldp_pfbarrel()
    : ldp_own_model("PFBarrel Distortion Model", {{"Low order distortion", 0, -10, 10},
                                                  {"High order distortion", 0, -10, 10},
                                                  {"Anamorphic squeeze", 1, -10, 10}}) {}

struct PFBarrelFrame {
    // n scales image widths to the model's radius unit, and s is the squeeze that divides the
    // vertical offset.
    float n, cX, cY, a, s, k1, k2;
    float F(float X, float Y) const {
        float t = X * X + Y * Y;
        return 1 + k1 * t + k2 * t * t;
    }
};

// The centre is the lens centre in unit coordinates (y upwards), as for the
// other models: offset over the filmback height, not its width.
static PFBarrelFrame pfFrame(double w, double h, double ox, double oy, double k1, double k2, double squeeze) {
    // With a = 0.5625, n is about 1.2326. For a centred lens and squeeze 1 a corner then lies at X
    // = 0.616, Y = 0.347, so F sees t = 0.5 there.
    float a = float(h / w);
    return {std::sqrt(2 / (a * a + 1)), float(ox / w + 0.5), float(0.5 + oy / h), a, float(squeeze), float(k1),
            float(k2)};
}

struct ldp_pfbarrel::Setup {
    PFBarrelFrame p;
};

ldp_pfbarrel::Setup ldp_pfbarrel::setup() const {
    return {pfFrame(width(), height(), builtin(BUILTIN_LENS_CENTER_OFFSET_X), builtin(BUILTIN_LENS_CENTER_OFFSET_Y),
                    param(0), param(1), param(2))};
}

namespace {

// Here undistorting is the direct direction, as the factor is taken at the distorted input. A
// squeeze of 0 makes Y infinite or NaN, and the finite test then answers with the input and false.
bool pfBarrelUndistort(const ldp_pfbarrel::Setup& S, double x0, double y0, double& x1, double& y1) {
    const PFBarrelFrame& p = S.p;
    float X = (float(x0) - p.cX) * p.n, Y = (p.cY - float(y0)) * p.n * p.a / p.s;
    float f = p.F(X, Y);
    float Xu = f * X, Yu = f * Y;
    // Undoes the scaling of X and Y exactly, squeeze included; the two must be changed together or
    // a lens without distortion would no longer map points to themselves.
    float ox = Xu / p.n + p.cX, oy = p.cY - Yu * p.s / (p.n * p.a);
    if (!finite2(ox, oy)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    x1 = ox;
    y1 = oy;
    return true;
}

// Iterates the reciprocal factor at the distorted estimate, the inverse of pfBarrelUndistort,
// starting from the factor at the undistorted input.
bool pfBarrelDistort(const ldp_pfbarrel::Setup& S, double x0, double y0, double& x1, double& y1) {
    const PFBarrelFrame& p = S.p;
    float X = (float(x0) - p.cX) * p.n, Y = (p.cY - float(y0)) * p.n * p.a / p.s;
    float g = 1 / p.F(X, Y);
    for (int step = 1; step < kMaxSteps; ++step) {
        float next = 1 / p.F(g * X, g * Y);
        float change = std::fabs(next - g);
        g = next;
        if (!std::isfinite(g)) break;
        if (step + 1 >= kMinSteps && change <= kStill) break;
    }
    float Xd = g * X, Yd = g * Y;
    float ox = Xd / p.n + p.cX, oy = p.cY - Yd * p.s / (p.n * p.a);
    if (!finite2(ox, oy)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    // The check undistorts the result and compares in the model's scaled units, not in image
    // widths.
    float F = p.F(Xd, Yd);
    bool ok = std::fabs(F * Xd - X) < kTolerance && std::fabs(F * Yd - Y) < kTolerance;
    x1 = ox;
    y1 = oy;
    return ok;
}

} // namespace

bool ldp_pfbarrel::undistort(double x0, double y0, double& x1, double& y1) { return pfBarrelUndistort(setup(), x0, y0, x1, y1); }

void ldp_pfbarrel::undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = pfBarrelUndistort(S, x0[i], y0, x1[i], y1[i]);
}

bool ldp_pfbarrel::distort(double x0, double y0, double& x1, double& y1) { return pfBarrelDistort(setup(), x0, y0, x1, y1); }

void ldp_pfbarrel::distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = pfBarrelDistort(S, x0[i], y0, x1[i], y1[i]);
}

// ---------------------------------------------------------------------------
// OptiTrack: undistorted = R(r^2) * distorted + tangential terms, in image
// widths about the principal point.

ldp_optitrack::ldp_optitrack()
    : ldp_own_model("OptiTrack Distortion Model",
                    {{"k1", 0, -1, 1}, {"k2", 0, -1, 1}, {"k3", 0, -1, 1}, {"t1", 0, -1, 1}, {"t2", 0, -1, 1}}) {}

struct OptiTrackTerms {
    float k1, k2, k3, t1, t2;
    float R(float s) const { return 1 + s * (k1 + s * (k2 + s * k3)); }
    // The tangential shift alone, kept apart from the radial factor because the inversion
    // subtracts the one and divides by the other.
    void T(float p, float q, float& tx, float& ty) const {
        float r2 = p * p + q * q;
        tx = 2 * t1 * p * q + t2 * (r2 + 2 * p * p);
        ty = t1 * (r2 + 2 * q * q) + 2 * t2 * p * q;
    }
    // Maps distorted to undistorted coordinates; optiTrackUndistort uses it as the answer and
    // optiTrackDistort as its check.
    void forward(float p, float q, float& X, float& Y) const {
        float tx, ty;
        T(p, q, tx, ty);
        float r = R(p * p + q * q);
        X = p * r + tx;
        Y = q * r + ty;
    }
};

struct ldp_optitrack::Setup {
    // a is height over width, pa the pixel aspect, and (cX, cV) the principal point in image
    // widths with v downwards.
    float a, pa, cX, cV;
    OptiTrackTerms t;
};

ldp_optitrack::Setup ldp_optitrack::setup() const {
    const float a = float(aspect()), pa = float(builtin(BUILTIN_PIXEL_ASPECT));
    const float cX = float(principalX()), cV = float(principalY());
    return {a, pa, cX, cV, OptiTrackTerms{float(param(0)), float(param(1)), float(param(2)), float(param(3)), float(param(4))}};
}

namespace {

bool optiTrackUndistort(const ldp_optitrack::Setup& S, double x0, double y0, double& x1, double& y1) {
    const float a = S.a, pa = S.pa, cX = S.cX, cV = S.cV;
    const OptiTrackTerms& t = S.t;
    // The vertical offset is multiplied by the pixel aspect before the terms and divided by it
    // afterwards, so the radius is measured in one unit on both axes.
    float X = float(x0) - cX, Y = (float((1 - y0) * a) - cV) * pa;
    float Xu, Yu;
    t.forward(X, Y, Xu, Yu);
    float ox = Xu + cX, ov = Yu / pa + cV;
    if (!finite2(ox, ov)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    x1 = ox;
    y1 = 1 - ov / a;
    return true;
}

// Inverts OptiTrackTerms::forward by fixed-point steps, in up to ten batches of twenty. It
// succeeds when the estimate stops changing at all, or when the check after a batch finds it close
// enough.
bool optiTrackDistort(const ldp_optitrack::Setup& S, double x0, double y0, double& x1, double& y1) {
    const float a = S.a, pa = S.pa, cX = S.cX, cV = S.cV;
    const OptiTrackTerms& t = S.t;
    float X = float(x0) - cX, Y = (float((1 - y0) * a) - cV) * pa;
    float p = X, q = Y;
    bool ok = false;
    for (int batch = 0; batch < 10 && !ok; ++batch) {
        for (int step = 0; step < 20; ++step) {
            float tx, ty;
            t.T(p, q, tx, ty);
            float r = t.R(p * p + q * q);
            float np = (X - tx) / r, nq = (Y - ty) / r;
            // Compared for exact equality before p and q are overwritten. Rounding can make the
            // estimate alternate between neighbouring floats for ever, which is why the batch
            // check below exists as a second way to finish.
            bool still = np == p && nq == q;
            p = np;
            q = nq;
            if (still) {
                ok = true;
                break;
            }
        }
        // Once the estimate is infinite or NaN, further batches cannot recover it; the finite test
        // after the loop then returns the input.
        if (!finite2(p, q)) break;
        if (!ok) {
            float fx, fy;
            t.forward(p, q, fx, fy);
            // This bound is far wider than kTolerance: 0.001 image widths is about 1.9 pixels at a
            // width of 1920. It is reached only if twenty steps did not bring the estimate to
            // rest.
            ok = std::fabs(fx - X) < 0.001f && std::fabs(fy - Y) < 0.001f;
        }
    }
    float ox = p + cX, ov = q / pa + cV;
    if (!finite2(ox, ov)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    x1 = ox;
    y1 = 1 - ov / a;
    return ok;
}

} // namespace

bool ldp_optitrack::undistort(double x0, double y0, double& x1, double& y1) { return optiTrackUndistort(setup(), x0, y0, x1, y1); }

void ldp_optitrack::undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = optiTrackUndistort(S, x0[i], y0, x1[i], y1[i]);
}

bool ldp_optitrack::distort(double x0, double y0, double& x1, double& y1) { return optiTrackDistort(setup(), x0, y0, x1, y1); }

void ldp_optitrack::distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = optiTrackDistort(S, x0[i], y0, x1[i], y1[i]);
}

// ---------------------------------------------------------------------------
// Vicon: undistorted = principal point + F(s) * (distorted - distortion centre),
// s the squared distance from the distortion centre in image widths.

ldp_vicon::ldp_vicon()
    : ldp_own_model("Vicon Distortion Model",
                    {{"w0", 0, -1, 1}, {"w1", 0, -1, 1}, {"w2", 0, -1, 1}, {"dc_x", 0, 1, 10000}, {"dc_y", 0, -1, 1}}) {}

// With a distortion centre of 0 and all weights 0, undistorting would add the principal point to
// every position and shift the image. Taking the principal point as the default makes the unset
// model the identity. The sensor values must be present before this is asked; a null identifier
// goes on to the base class.
bool ldp_vicon::getParameterDefaultValue(const char* identifier, double& value) {
    if (identifier && std::strcmp(identifier, "dc_x") == 0) {
        value = principalX();
        return true;
    }
    if (identifier && std::strcmp(identifier, "dc_y") == 0) {
        value = principalY();
        return true;
    }
    return ldp_own_model::getParameterDefaultValue(identifier, value);
}

struct ViconTerms {
    float w0, w1, w2;
    float F(float s) const { return 1 + s * (w0 + s * (w1 + s * w2)); }
};

struct ldp_vicon::Setup {
    // Two centres, both in image widths with v downwards: (cx, cy) is the principal point and
    // (dcx, dcy) the distortion centre.
    float a, cx, cy, dcx, dcy;
    ViconTerms t;
};

ldp_vicon::Setup ldp_vicon::setup() const {
    const float a = float(aspect()), cx = float(principalX()), cy = float(principalY());
    return {a, cx, cy, float(param(3)), float(param(4)), ViconTerms{float(param(0)), float(param(1)), float(param(2))}};
}

namespace {

bool viconUndistort(const ldp_vicon::Setup& S, double x0, double y0, double& x1, double& y1) {
    const float a = S.a, cx = S.cx, cy = S.cy;
    const ViconTerms& t = S.t;
    // Offsets are taken from the distortion centre but added to the principal point below, so the
    // distortion centre itself lands on the principal point.
    float X = float(x0) - S.dcx, Y = float((1 - y0) * a) - S.dcy;
    float f = t.F(X * X + Y * Y);
    float u = cx + f * X, v = cy + f * Y;
    if (!finite2(u, v)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    x1 = u;
    y1 = 1 - v / a;
    return true;
}

// The exact inverse of undistort: solve F(|P|^2) P = undistorted - principal
// point, the distorted point being distortion centre + P.
bool viconDistort(const ldp_vicon::Setup& S, double x0, double y0, double& x1, double& y1) {
    // The two centres change roles compared with viconUndistort: the principal point is subtracted
    // here and the distortion centre added at the end.
    const float a = S.a, cx = S.cx, cy = S.cy;
    const ViconTerms& t = S.t;
    float X = float(x0) - cx, Y = float((1 - y0) * a) - cy;
    float p = X, q = Y;
    bool ok = false;
    for (int step = 0; step < 10; ++step) {
        float s = p * p + q * q;
        float F = t.F(s);
        // Twice the derivative of F with respect to s, so F + D * p * p is the derivative of F * p
        // along p.
        float D = 2 * t.w0 + 4 * t.w1 * s + 6 * t.w2 * s * s;
        // A Newton step for each axis alone; the cross term D * p * q is left out, and repetition
        // makes up for it. With w0 = 0.1, X = 0.5 and Y = 0, F = 1.025 and D = 0.2, so p drops by
        // 0.0125 / 1.075 to 0.48837, whose forward value is 0.50002.
        float dp = (F * p - X) / (F + D * p * p);
        float dq = (F * q - Y) / (F + D * q * q);
        p -= dp;
        q -= dq;
        if (!finite2(p, q)) break;
        // Success is judged by the size of the last step, in image widths, and not by a forward
        // check as in the other inversions. Ten steps without reaching it return the last estimate
        // with false.
        if (std::fabs(dp) < 1e-5f && std::fabs(dq) < 1e-5f) {
            ok = true;
            break;
        }
    }
    float u = S.dcx + p, v = S.dcy + q;
    if (!finite2(u, v)) {
        x1 = x0;
        y1 = y0;
        return false;
    }
    x1 = u;
    y1 = 1 - v / a;
    return ok;
}

} // namespace

bool ldp_vicon::undistort(double x0, double y0, double& x1, double& y1) { return viconUndistort(setup(), x0, y0, x1, y1); }

void ldp_vicon::undistortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = viconUndistort(S, x0[i], y0, x1[i], y1[i]);
}

bool ldp_vicon::distort(double x0, double y0, double& x1, double& y1) { return viconDistort(setup(), x0, y0, x1, y1); }

void ldp_vicon::distortRow(const double* x0, double y0, int n, double* x1, double* y1, bool* ok) {
    const Setup S = setup();
    for (int i = 0; i < n; ++i) ok[i] = viconDistort(S, x0[i], y0, x1[i], y1[i]);
}

// ---------------------------------------------------------------------------

ldp_motive::ldp_motive() : ldp_own_model("Motive Distortion Model", {}) {}

// The position is filled in even though the answer is false, so a caller that ignores the flag
// sees an image without distortion, while one that checks it gets no valid point.
bool ldp_motive::undistort(double x0, double y0, double& x1, double& y1) {
    x1 = x0;
    y1 = y0;
    return false;
}

bool ldp_motive::distort(double x0, double y0, double& x1, double& y1) {
    x1 = x0;
    y1 = y0;
    return false;
}

// Names must match exactly, including case. Each call makes a new object, so parameters set on one
// camera's model do not reach another's.
std::shared_ptr<ldp_builtin> createLensModel(const std::string& name) {
    if (name == "OpenCV") return std::make_shared<ldp_opencv>();
    if (name == "SynthEyes") return std::make_shared<ldp_syntheyes>();
    if (name == "PFBarrel") return std::make_shared<ldp_pfbarrel>();
    if (name == "Nuke") return std::make_shared<ldp_nuke>();
    if (name == "Vicon") return std::make_shared<ldp_vicon>();
    if (name == "OptiTrack") return std::make_shared<ldp_optitrack>();
    if (name == "Motive") return std::make_shared<ldp_motive>();
    // Reached only when no name above matched, so a name listed above takes precedence over the
    // kit's; the kit's answer is passed on as it is.
    return createKitModel(name);
}
