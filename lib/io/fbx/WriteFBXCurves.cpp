// Animation curve keys and their reduction: without a tolerance every sample is
// a linear key; with one the samples are fitted by a chain of cubic Bezier
// segments (end tangents, least-squares inner control points, split at the
// worst sample, uniform parameters, long ranges halved first), and every
// segment end becomes a cubic key with broken tangents.
#include <cmath>

#include "core/misc/log.h"
#include "io/fbx/WriteFBX.h"
#include "platform/fbx/FbxWriteScene.h"

namespace {

// Longer ranges are halved before any least-squares work.
constexpr int MAX_FIT_RANGE = 1000;

// A zero vector stays zero instead of becoming NaN, so two samples at the same point yield a zero
// tangent.
void normalise(float v[2]) {
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
    }
}

// Unit vector in the frame-value plane. Callers pass the neighbour inside the segment as the
// target, so a tangent at the right end points back towards smaller frames.
void direction(const CurveSample& from, const CurveSample& to, float out[2]) {
    out[0] = to.frame - from.frame;
    out[1] = to.value - from.value;
    normalise(out);
}

} // namespace

// De Casteljau's scheme: each pass blends neighbouring points until one is left. The local arrays
// hold four points, so degree may be at most 3. For x = 0, 1, 2, 3 and t = 0.5 the passes give
// 0.5, 1.5, 2.5, then 1, 2, then 1.5.
void evaluateBezier(int degree, const float px[4], const float py[4], double t, float& x, float& y) {
    float vx[4], vy[4];
    for (int i = 0; i <= degree; ++i) {
        vx[i] = px[i];
        vy[i] = py[i];
    }
    for (int i = 1; i <= degree; ++i)
        for (int j = 0; j <= degree - i; ++j) {
            // Ascending j lets the pass work in place: entry j + 1 still holds the previous pass's
            // value when entry j is overwritten.
            vx[j] = static_cast<float>((1.0 - t) * vx[j] + t * vx[j + 1]);
            vy[j] = static_cast<float>((1.0 - t) * vy[j] + t * vy[j + 1]);
        }
    x = vx[0];
    y = vy[0];
}

// The end points and tangent directions are fixed, so the least-squares fit has two unknowns: the
// distances of the inner points along tL and tR. u needs one parameter per sample, last - first +
// 1 in all.
BezierSegment generateBezier(const CurveSample* s, int first, int last, const std::vector<double>& u,
                             const float tLin[2], const float tRin[2]) {
    float tL[2] = {tLin[0], tLin[1]}, tR[2] = {tRin[0], tRin[1]};
    normalise(tL);
    normalise(tR);
    const CurveSample& p0 = s[first];
    const CurveSample& p3 = s[last];
    double c00 = 0, c01 = 0, c11 = 0, x0 = 0, x1 = 0;
    for (int k = 0; k <= last - first; ++k) {
        const double t = u[size_t(k)], mt = 1.0 - t;
        const double b0 = mt * mt * mt, b1 = 3 * t * mt * mt, b2 = 3 * t * t * mt, b3 = t * t * t;
        const double a0x = tL[0] * b1, a0y = tL[1] * b1;
        const double a1x = tR[0] * b2, a1y = tR[1] * b2;
        // What is left of the sample once both inner points are placed on their end points; the
        // two tangent terms have to make up this remainder.
        const double dx = s[first + k].frame - (p0.frame * (b0 + b1) + p3.frame * (b2 + b3));
        const double dy = s[first + k].value - (p0.value * (b0 + b1) + p3.value * (b2 + b3));
        c00 += a0x * a0x + a0y * a0y;
        c01 += a0x * a1x + a0y * a1y;
        c11 += a1x * a1x + a1y * a1y;
        x0 += a0x * dx + a0y * dy;
        x1 += a1x * dx + a1y * dy;
    }
    const double det = c00 * c11 - c01 * c01;
    double alphaL = 0, alphaR = 0;
    // Cramer's rule for the symmetric 2 x 2 system. With a zero determinant both distances stay 0
    // and the fallback below replaces them.
    if (det != 0.0) {
        alphaL = (x0 * c11 - x1 * c01) / det;
        alphaR = (c00 * x1 - x0 * c01) / det;
    }
    const double segLength = std::hypot(double(p3.frame) - p0.frame, double(p3.value) - p0.value);
    const double epsilon = 1e-6 * segLength;
    // A negative or vanishing distance would turn a handle round or collapse it, and the slopes
    // are later divided by the handle's frame extent. Both distances then become a third of the
    // chord: 5/3 for ends (0, 0) and (3, 4).
    if (alphaL < epsilon || alphaR < epsilon) alphaL = alphaR = segLength / 3.0;
    BezierSegment seg;
    seg.x[0] = p0.frame;
    seg.y[0] = p0.value;
    seg.x[1] = static_cast<float>(p0.frame + tL[0] * alphaL);
    seg.y[1] = static_cast<float>(p0.value + tL[1] * alphaL);
    // tR points back into the segment, hence the plus sign here too.
    seg.x[2] = static_cast<float>(p3.frame + tR[0] * alphaR);
    seg.y[2] = static_cast<float>(p3.value + tR[1] * alphaR);
    seg.x[3] = p3.frame;
    seg.y[3] = p3.value;
    return seg;
}

// Turns one segment into key data: slopes are value per frame, weights the handle's share of the
// segment's frame length. Ends (0, 0) and (3, 6) with a first inner point (1, 2) give a right
// slope of 2 and a right weight of 1/3.
void checkBezierKeys(const BezierSegment& seg, std::vector<FittedKey>& keys, const CurveSample* samples) {
    const float bx = seg.x[1] - seg.x[0], by = seg.y[1] - seg.y[0];
    const float ex = seg.x[3] - seg.x[2], ey = seg.y[3] - seg.y[2];
    const float length = seg.x[3] - seg.x[0];
    if (keys.empty()) {
        FittedKey k;
        k.frame = static_cast<int32_t>(seg.x[0]);
        k.value = seg.y[0];
        k.rightSlope = by / bx;
        k.rightWeight = bx / length;
        keys.push_back(k);
    } else {
        // A later segment starts at the key the previous one ended with, so only that key's right
        // side is filled in. Segments must therefore arrive from left to right.
        FittedKey& last = keys.back();
        if (std::fabs(static_cast<float>(last.frame) - seg.x[0]) > 0.1f)
            logWarning("FBX Animation Compression: consecutive key frames don't match: have %d, new %g", last.frame,
                       static_cast<double>(seg.x[0]));
        last.rightSlope = by / bx;
        last.rightWeight = bx / length;
    }
    FittedKey end;
    end.frame = static_cast<int32_t>(seg.x[3]);
    end.value = seg.y[3];
    end.leftSlope = ey / ex;
    end.leftWeight = ex / length;
    // The frame number serves as the index into the samples, so sample i has to carry frame i.
    const float sample = samples[end.frame].value;
    if (std::fabs(seg.y[3] - sample) > 0.1f)
        logWarning("FBX Animation Compression: key at frame %d doesn't match value: value %g, key %g", end.frame,
                   static_cast<double>(sample), static_cast<double>(seg.y[3]));
    keys.push_back(end);
}

// Fits the inclusive range first..last and recurses where one segment is not enough. The left part
// goes first because checkBezierKeys extends the last key in out.
void fitBezierCurve(const CurveSample* s, int first, int last, const float tL[2], const float tR[2], double tolerance,
                    std::vector<FittedKey>& out) {
    const int nPts = last - first + 1;
    if (nPts > MAX_FIT_RANGE) {
        const int split = (first + last) / 2;
        float tC1[2], tC2[2];
        // The split sample belongs to both halves, and each takes its tangent from its own
        // neighbour, so the curve may have a corner there.
        direction(s[split], s[split - 1], tC1);
        fitBezierCurve(s, first, split, tL, tC1, tolerance, out);
        direction(s[split], s[split + 1], tC2);
        fitBezierCurve(s, split, last, tC2, tR, tolerance, out);
        return;
    }
    // Two samples leave nothing to fit, which ends the recursion; the handles get a third of the
    // distance between them.
    if (nPts == 2) {
        const float dist = std::hypot(s[last].frame - s[first].frame, s[last].value - s[first].value) / 3.0f;
        BezierSegment seg;
        seg.x[0] = s[first].frame;
        seg.y[0] = s[first].value;
        seg.x[1] = seg.x[0] + tL[0] * dist;
        seg.y[1] = seg.y[0] + tL[1] * dist;
        seg.x[3] = s[last].frame;
        seg.y[3] = s[last].value;
        seg.x[2] = seg.x[3] + tR[0] * dist;
        seg.y[2] = seg.y[3] + tR[1] * dist;
        checkBezierKeys(seg, out, s);
        return;
    }
    std::vector<double> u(size_t(last - first + 1));
    u[0] = 0.0;
    // Uniform parameters: five samples get 0, 0.25, 0.5, 0.75 and 1.
    for (size_t k = 1; k < u.size(); ++k) u[k] = u[k - 1] + 1.0 / double(last - first);
    const BezierSegment seg = generateBezier(s, first, last, u, tL, tR);
    double maxError = 0.0;
    int splitPoint = first + 1;
    for (int i = first + 1; i <= last - 1; ++i) {
        float px, py;
        evaluateBezier(3, seg.x, seg.y, u[size_t(i - first)], px, py);
        const double dx = double(px) - s[i].frame, dy = double(py) - s[i].value;
        const double e = dx * dx + dy * dy;
        // Among equal errors the last sample wins. The split stays strictly inside the range, so
        // both parts are shorter.
        if (e >= maxError) {
            maxError = e;
            splitPoint = i;
        }
    }
    // maxError is a squared distance: a tolerance of 0.01 accepts samples less than 0.1 away.
    if (tolerance > maxError) {
        checkBezierKeys(seg, out, s);
        return;
    }
    float tC1[2], tC2[2];
    direction(s[splitPoint], s[splitPoint - 1], tC1);
    fitBezierCurve(s, first, splitPoint, tL, tC1, tolerance, out);
    direction(s[splitPoint], s[splitPoint + 1], tC2);
    fitBezierCurve(s, splitPoint, last, tC2, tR, tolerance, out);
}

// out should be empty on entry, since the first segment would otherwise attach to its last key.
// Fewer than two samples add nothing.
void fitCurveKeys(const CurveSample* samples, size_t count, double tolerance, std::vector<FittedKey>& out) {
    if (count < 2) return;
    const int n = static_cast<int>(count);
    float tL[2], tR[2];
    direction(samples[0], samples[1], tL);
    direction(samples[n - 1], samples[n - 2], tR);
    fitBezierCurve(samples, 0, n - 1, tL, tR, tolerance, out);
}

void writeFittedKeys(fbx::WriteCurve& curve, const std::vector<FittedKey>& keys, int64_t ticksPerFrame,
                     double frameRate) {
    // Keys are appended, so the second loop must skip those the curve already had.
    const size_t base = curve.keys.size();
    for (const FittedKey& k : keys) {
        fbx::WriteKey key;
        key.ticks = (int64_t(k.frame) + 1) * ticksPerFrame;
        key.value = k.value;
        key.flags = fbx::KEY_CUBIC | fbx::KEY_TANGENT_USER | fbx::KEY_TANGENT_BREAK;
        curve.keys.push_back(key);
    }
    // A key's left tangent is stored on the key before it.
    for (size_t j = 0; j < keys.size(); ++j) {
        fbx::WriteKey& key = curve.keys[base + j];
        // Slopes go from per frame to per second: 2 per frame at 30 frames per second becomes 60.
        // Weights are fractions and stay as they are.
        key.rightSlope = static_cast<float>(double(keys[j].rightSlope) * frameRate);
        key.rightWeight = keys[j].rightWeight;
        // The first key's left tangent has no segment before it and is dropped, leaving any
        // earlier key of the curve untouched.
        if (j > 0) {
            fbx::WriteKey& before = curve.keys[base + j - 1];
            before.nextLeftSlope = static_cast<float>(double(keys[j].leftSlope) * frameRate);
            before.nextLeftWeight = keys[j].leftWeight;
        }
    }
}

unsigned writeCurveKeys(fbx::WriteCurve& curve, const std::vector<CurveSample>& samples, int64_t ticksPerFrame,
                        double frameRate, float tolerance) {
    if (tolerance > 0.0f && samples.size() >= 3) {
        std::vector<FittedKey> keys;
        fitCurveKeys(samples.data(), samples.size(), tolerance, keys);
        writeFittedKeys(curve, keys, ticksPerFrame, frameRate);
        // Counts the keys added by this call, not the curve's total.
        return static_cast<unsigned>(keys.size());
    }
    curve.keys.reserve(curve.keys.size() + samples.size());
    for (const CurveSample& s : samples) {
        fbx::WriteKey key;
        // Exact in 64 bits: a product in single precision loses ticks once
        // frame counts reach the thousands.
        key.ticks = (static_cast<int64_t>(s.frame) + 1) * ticksPerFrame;
        key.value = s.value;
        key.flags = fbx::KEY_LINEAR | fbx::KEY_TANGENT_AUTO;
        curve.keys.push_back(key);
    }
    return static_cast<unsigned>(samples.size());
}
