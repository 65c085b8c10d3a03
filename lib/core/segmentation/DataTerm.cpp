#include "core/segmentation/DataTerm.h"
#include "core/segmentation/DataTermRows.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "core/buffer/BackgroundModelBuffer.h"
#include "core/camera/Camera.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

// Measured relative noise at every sixteenth brightness (and at 255); the
// curve between them is smooth enough for straight lines. The lines are drawn
// in double precision: the shadow test divides by ratios of these entries and
// then cancels nearly equal vectors, so their last bit shows in the result.
constexpr std::array<double, 17> NOISE_KNOTS = {0.6378, 1.1877, 1.3419, 1.3389, 1.4208, 1.5669,
                                                1.6716, 1.7708, 1.8441, 1.7891, 1.7591, 1.7689,
                                                1.8000, 1.8481, 1.8728, 1.8740, 1.8740};

std::array<float, 256> makeNoiseTable() {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
        const int k = std::min(i / 16, 15);
        const int x0 = k * 16, x1 = (k == 15) ? 255 : x0 + 16;
        const double slope = (NOISE_KNOTS[size_t(k) + 1] - NOISE_KNOTS[size_t(k)]) / double(x1 - x0);
        t[size_t(i)] = float(slope * double(i - x0) + NOISE_KNOTS[size_t(k)]);
    }
    return t;
}

const std::array<float, 256>& brightnessNoiseTable() {
    static const std::array<float, 256> table = makeNoiseTable();
    return table;
}

constexpr float EDGE0 = 0.67f;
constexpr float EDGE1 = 1.4925373f;

inline float smoothstep(float x) {
    float t = (x - EDGE0) / (EDGE1 - EDGE0);
    t = std::min(std::max(t, 0.0f), 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

inline float brightness(const uint8_t* p) {
    return 0.2989f * float(p[0]) + 0.5869f * float(p[1]) + 0.1139f * float(p[2]) + 1.0f;
}

inline int roundHalfUp(float v) { return int(v + 0.5f); }

} // namespace

namespace {

// Inlined into the data term's pixel loop; the public function calls it too.
inline float probability(const uint8_t* I, const uint8_t* B, const uint8_t* N, float x, const float* table) {
    float sigma[3], d[3];
    float dd = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float i = float(I[c]);
        // Bright pixels near saturation are less reliable.
        sigma[c] = float(N[c]) * 0.1f * 3.5f + x + (x * 0.0039215684f) * i + std::max(i - 230.0f, 0.0f) * 0.1f;
        d[c] = (i - float(B[c])) / sigma[c];
        dd += d[c] * d[c];
    }
    float u = (std::sqrt(dd) - 0.67f) / 0.82253724f;
    u = std::min(std::max(u, 0.0f), 1.0f);
    const float E = u * u * (3.0f - 2.0f * u);
    if (E == 0.0f) return 0.0f;

    const float LI = brightness(I), LB = brightness(B);
    // Much darker than the background, or clearly brighter in channel 1: the
    // change counts by its size alone.
    const float H = std::max(smoothstep(LB / (2.0f * LI)), smoothstep(d[1]));
    const float J = E * (1.0f - H);
    if (J == 0.0f) return H * E;

    // Otherwise only a change of hue counts: a change along the background's
    // colour direction (a shadow, a brighter light) leaves little behind.
    const float rescale = table[int(LI)] / table[int(LB)];
    float iv[3], bv[3];
    float bb = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float s = sigma[c] * rescale;
        iv[c] = float(I[c]) / s;
        bv[c] = float(B[c]) / s;
        bb += bv[c] * bv[c];
    }
    if (bb > 0.0f) {
        const float n = std::sqrt(bb);
        for (float& v : bv) v /= n;
    }
    const float ib = iv[0] * bv[0] + iv[1] * bv[1] + iv[2] * bv[2];
    float rr = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float r = iv[c] - ib * bv[c];
        rr += r * r;
    }
    const float S = smoothstep(rr / 0.7225f);
    return H * E + S * J;
}

} // namespace

namespace {

#if CV_SIMD128
// The probability of four pixels at once, every step the same single-precision
// operation in the same order as the scalar function above, so that each lane
// gives exactly its result; the scalar function's early returns become
// selections. The comparisons and clamps are written as std::max and std::min
// define them (the second argument when the first is smaller) rather than with
// the processor's max and min, which answer differently for a not-a-number.
using cv::v_float32x4;

inline v_float32x4 vmax(const v_float32x4& a, const v_float32x4& b) { return cv::v_select(a < b, b, a); }
inline v_float32x4 vmin(const v_float32x4& a, const v_float32x4& b) { return cv::v_select(b < a, b, a); }
inline v_float32x4 all(float v) { return cv::v_setall_f32(v); }

inline v_float32x4 smoothstep4(const v_float32x4& x) {
    v_float32x4 t = (x - all(EDGE0)) / all(EDGE1 - EDGE0);
    t = vmin(vmax(t, all(0.0f)), all(1.0f));
    return t * t * (all(3.0f) - all(2.0f) * t);
}

inline v_float32x4 brightness4(const v_float32x4 p[3]) {
    return all(0.2989f) * p[0] + all(0.5869f) * p[1] + all(0.1139f) * p[2] + all(1.0f);
}

inline v_float32x4 lookup4(const float* table, const v_float32x4& v) {
    int index[4];
    cv::v_store(index, cv::v_trunc(v));
    return v_float32x4(table[index[0]], table[index[1]], table[index[2]], table[index[3]]);
}

// The first stage: the noise per channel, the normalised differences and E.
inline v_float32x4 change4(const v_float32x4 I[3], const v_float32x4 B[3], const v_float32x4 N[3], float x,
                           v_float32x4 sigma[3], v_float32x4 d[3]) {
    const float xPerByte = x * 0.0039215684f;
    for (int c = 0; c < 3; ++c) {
        sigma[c] = N[c] * all(0.1f) * all(3.5f) + all(x) + all(xPerByte) * I[c] +
                   vmax(I[c] - all(230.0f), all(0.0f)) * all(0.1f);
        d[c] = (I[c] - B[c]) / sigma[c];
    }
    const v_float32x4 dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    v_float32x4 u = (cv::v_sqrt(dd) - all(0.67f)) / all(0.82253724f);
    u = vmin(vmax(u, all(0.0f)), all(1.0f));
    return u * u * (all(3.0f) - all(2.0f) * u);
}

// The pre-test of DataTermRows.h on four pixels.
inline v_float32x4 surelyUnchanged4(const v_float32x4 I[3], const v_float32x4 B[3], const v_float32x4 N[3],
                                    float x) {
    const float xPerByte = x * 0.0039215684f;
    v_float32x4 s[3], q[3];
    for (int c = 0; c < 3; ++c) {
        const v_float32x4 sigma = N[c] * all(0.1f) * all(3.5f) + all(x) + all(xPerByte) * I[c];
        s[c] = sigma * sigma;
        const v_float32x4 d = I[c] - B[c];
        q[c] = d * d;
    }
    const v_float32x4 s12 = s[1] * s[2];
    const v_float32x4 lhs = q[0] * s12 + (q[1] * s[2] + q[2] * s[1]) * s[0];
    return lhs < all(dataterm::SCREEN_LIMIT) * s[0] * s12;
}

v_float32x4 probability4(const v_float32x4 I[3], const v_float32x4 B[3], const v_float32x4 N[3], float x,
                         const float* table) {
    v_float32x4 sigma[3], d[3];
    const v_float32x4 E = change4(I, B, N, x, sigma, d);
    if (cv::v_check_all(E == all(0.0f))) return all(0.0f);

    const v_float32x4 LI = brightness4(I), LB = brightness4(B);
    const v_float32x4 H = vmax(smoothstep4(LB / (all(2.0f) * LI)), smoothstep4(d[1]));
    const v_float32x4 J = E * (all(1.0f) - H);
    const v_float32x4 HE = H * E;
    if (cv::v_check_all((E == all(0.0f)) | (J == all(0.0f))))
        return cv::v_select(E == all(0.0f), all(0.0f), HE);

    const v_float32x4 rescale = lookup4(table, LI) / lookup4(table, LB);
    v_float32x4 iv[3], bv[3];
    for (int c = 0; c < 3; ++c) {
        const v_float32x4 sc = sigma[c] * rescale;
        iv[c] = I[c] / sc;
        bv[c] = B[c] / sc;
    }
    const v_float32x4 bb = bv[0] * bv[0] + bv[1] * bv[1] + bv[2] * bv[2];
    const v_float32x4 positive = bb > all(0.0f);
    const v_float32x4 n = cv::v_sqrt(bb);
    for (v_float32x4& v : bv) v = cv::v_select(positive, v / n, v);
    const v_float32x4 ib = iv[0] * bv[0] + iv[1] * bv[1] + iv[2] * bv[2];
    v_float32x4 r[3];
    for (int c = 0; c < 3; ++c) r[c] = iv[c] - ib * bv[c];
    const v_float32x4 rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    const v_float32x4 S = smoothstep4(rr / all(0.7225f));

    return cv::v_select(E == all(0.0f), all(0.0f), cv::v_select(J == all(0.0f), HE, HE + S * J));
}

// Sixteen bytes as four vectors of four floats.
inline void toFloats(const cv::v_uint8x16& bytes, v_float32x4 out[4]) {
    cv::v_uint16x8 lo, hi;
    cv::v_expand(bytes, lo, hi);
    cv::v_uint32x4 a, b, c, d;
    cv::v_expand(lo, a, b);
    cv::v_expand(hi, c, d);
    out[0] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(a));
    out[1] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(b));
    out[2] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(c));
    out[3] = cv::v_cvt_f32(cv::v_reinterpret_as_s32(d));
}
#endif

} // namespace

// The data term of rows [first, end): D = (P - 0.5) * 10 * weight per pixel.
// The pre-test runs over every pixel; the pixels it cannot pass (a change
// larger than the noise: the person, and some of the background) are
// collected and go through the whole computation four at a time, so that
// lanes of unchanged pixels do not carry the costly shadow test along.
void dataterm::rowsPortable(const cv::Mat& image, const cv::Mat& bgr, const cv::Mat& noise, float weight,
                            float minNoise, cv::Mat& D, int first, int end) {
    const int noiseStep = noise.channels();
    const float* table = dataterm::noiseTable();
    const float unchanged = (0.0f - 0.5f) * 10.0f * weight; // P = 0
    // Room for every pixel of a row and one more: each lane's index is written,
    // and the count moves on only for changed pixels (no branch to mispredict
    // on a noisy background).
    std::vector<int> changed(size_t(D.cols) + 1);
    size_t count = 0;
#if CV_SIMD128
    const bool screen = dataterm::screenUsable(minNoise);
#endif
    for (int y = first; y < end; ++y) {
        const uint8_t* ip = image.ptr<uint8_t>(y);
        const uint8_t* bp = bgr.ptr<uint8_t>(y);
        const uint8_t* np = noise.ptr<uint8_t>(y);
        float* dp = D.ptr<float>(y);
        int x = 0;
#if CV_SIMD128
        count = 0;
        for (; x + 16 <= D.cols; x += 16) {
            cv::v_uint8x16 i8[3], b8[3], n8[4];
            cv::v_load_deinterleave(ip + 3 * x, i8[0], i8[1], i8[2]);
            cv::v_load_deinterleave(bp + 3 * x, b8[0], b8[1], b8[2]);
            if (noiseStep == 4)
                cv::v_load_deinterleave(np + 4 * x, n8[0], n8[1], n8[2], n8[3]);
            else
                cv::v_load_deinterleave(np + 3 * x, n8[0], n8[1], n8[2]);
            v_float32x4 I[3][4], B[3][4], N[3][4];
            for (int c = 0; c < 3; ++c) {
                toFloats(i8[c], I[c]);
                toFloats(b8[c], B[c]);
                toFloats(n8[c], N[c]);
            }
            for (int q = 0; q < 4; ++q) {
                const v_float32x4 Iq[3] = {I[0][q], I[1][q], I[2][q]};
                const v_float32x4 Bq[3] = {B[0][q], B[1][q], B[2][q]};
                const v_float32x4 Nq[3] = {N[0][q], N[1][q], N[2][q]};
                cv::v_store(dp + x + 4 * q, all(unchanged));
                const int zero = screen ? cv::v_signmask(surelyUnchanged4(Iq, Bq, Nq, minNoise)) : 0;
                for (int lane = 0; lane < 4; ++lane) {
                    changed[count] = x + 4 * q + lane;
                    count += size_t(((zero >> lane) & 1) ^ 1);
                }
            }
        }
        // The changed pixels, four at a time; a last group of fewer repeats its
        // last pixel and stores only its own.
        for (size_t k = 0; k < count; k += 4) {
            int at[4];
            for (size_t j = 0; j < 4; ++j) at[j] = changed[std::min(k + j, count - 1)];
            v_float32x4 I[3], B[3], N[3];
            for (int c = 0; c < 3; ++c) {
                auto gather = [&](const uint8_t* p, int step) {
                    return v_float32x4(float(p[step * at[0] + c]), float(p[step * at[1] + c]),
                                       float(p[step * at[2] + c]), float(p[step * at[3] + c]));
                };
                I[c] = gather(ip, 3);
                B[c] = gather(bp, 3);
                N[c] = gather(np, noiseStep);
            }
            float out[4];
            cv::v_store(out, (probability4(I, B, N, minNoise, table) - all(0.5f)) * all(10.0f) * all(weight));
            for (size_t j = 0; j < 4 && k + j < count; ++j) dp[at[j]] = out[j];
        }
#endif
        for (; x < D.cols; ++x)
            dp[x] = (probability(ip + 3 * x, bp + 3 * x, np + noiseStep * x, minNoise, table) - 0.5f) * 10.0f * weight;
    }
}

namespace {

// Images of fewer pixels per thread than this use fewer threads: starting a
// thread costs more than it saves on them.
constexpr int64_t PIXELS_PER_THREAD = 64 * 1024;
// A 1920 x 1080 term is a few milliseconds of work for one thread. Beyond
// eight threads each further one costs more to start than it takes over, and
// on a busy machine it is one more that may be held back with the last block
// while the others wait.
constexpr unsigned MAX_THREADS = 8;
// Rows are handed out in blocks of about this many pixels.
constexpr int64_t PIXELS_PER_BLOCK = 16 * 1024;

// Runs work(first, end) over blocks of rows on several threads, the calling
// thread among them. Each thread takes the next block until none is left, so
// that a thread the machine holds back (or one with the costlier rows) leaves
// more of the work to the others instead of keeping them waiting. A thread
// that cannot be started leaves its share to the others; what a block throws
// (running out of memory) is thrown on the calling thread once all have ended.
template <class Rows> void inRowBlocks(int rows, int cols, Rows&& work) {
    if (rows <= 0) return;
    const int64_t pixels = int64_t(rows) * int64_t(std::max(cols, 1));
    const int blockRows = int(std::max<int64_t>(1, PIXELS_PER_BLOCK / std::max(cols, 1)));
    const int blocks = (rows + blockRows - 1) / blockRows;
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = unsigned(std::min<int64_t>(
        {int64_t(hardware), int64_t(MAX_THREADS), std::max<int64_t>(1, pixels / PIXELS_PER_THREAD), int64_t(blocks)}));
    std::atomic<int> next{0};
    std::vector<std::exception_ptr> failures(threads);
    auto worker = [&](unsigned k) {
        try {
            for (int b = next.fetch_add(1); b < blocks; b = next.fetch_add(1))
                work(b * blockRows, std::min(rows, (b + 1) * blockRows));
        } catch (...) {
            failures[k] = std::current_exception();
        }
    };
    // Room for every thread up front: a vector growing while threads run
    // could throw with them unjoined.
    std::vector<std::thread> helpers;
    helpers.reserve(threads);
    for (unsigned k = 1; k < threads; ++k) {
        try {
            helpers.emplace_back(worker, k);
        } catch (const std::system_error&) {
            break; // the threads already running and this one share the blocks
        }
    }
    worker(0);
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& e : failures)
        if (e) std::rethrow_exception(e);
}

} // namespace

const float* dataterm::noiseTable() { return brightnessNoiseTable().data(); }

float brightnessNoise(int b) { return brightnessNoiseTable()[size_t(std::min(std::max(b, 0), 255))]; }

float foregroundProbability(const uint8_t* I, const uint8_t* B, const uint8_t* N, float x) {
    return probability(I, B, N, x, brightnessNoiseTable().data());
}

cv::Mat computeDataTermFromBackgroundSubtraction(cv::Mat imageRGB, const std::shared_ptr<BackgroundModelBuffer>& model,
                                                 const dataTermParams_t* params, bool useOccluder) {
    VELLIM_CHECK(params != nullptr);
    VELLIM_CHECK(imageRGB.type() == CV_8UC3);
    const cv::Size inputSize = imageRGB.size();
    if (!model || model->getBackgroundImage().empty()) return cv::Mat::zeros(inputSize, CV_32FC1);

    // Headers only: the model's images are read, never written (resizing
    // below makes new ones).
    cv::Mat bgr = model->getBackgroundImage();
    cv::Mat noise = model->getNoiseImage();
    VELLIM_CHECK(bgr.type() == CV_8UC3);
    // A background recorded at a lower resolution than the image: work at its size.
    if (bgr.cols < imageRGB.cols || bgr.rows < imageRGB.rows) {
        cv::Mat reduced;
        cv::resize(imageRGB, reduced, bgr.size(), 0, 0, cv::INTER_AREA);
        imageRGB = reduced;
    }
    VELLIM_CHECK(bgr.cols >= imageRGB.cols && bgr.rows >= imageRGB.rows);
    if ((bgr.cols % imageRGB.cols) != 0 || (bgr.rows % imageRGB.rows) != 0)
        logWarning("computeDataTermFromBackgroundSubtraction: (bgr.cols %% imageRGB.cols) != 0 || (bgr.rows %% "
                   "imageRGB.rows) != 0");
    if (bgr.size() != imageRGB.size()) {
        const float factor = float(imageRGB.cols) / float(bgr.cols);
        cv::Mat b, n;
        cv::resize(bgr, b, imageRGB.size(), 0, 0, cv::INTER_AREA);
        bgr = b;
        if (!noise.empty()) {
            cv::resize(noise, n, imageRGB.size(), 0, 0, cv::INTER_AREA);
            // The noise of an average of pixels is smaller than theirs.
            n.convertTo(noise, -1, double(factor));
        }
    }
    VELLIM_CHECK(!noise.empty());
    VELLIM_CHECK(imageRGB.size() == bgr.size());
    VELLIM_CHECK(noise.size() == bgr.size() && noise.depth() == CV_8U &&
                 (noise.channels() == 3 || noise.channels() == 4));

    // Every pixel is written below, several at a time and in blocks of rows
    // on several threads: each pixel depends on its own three pixels only,
    // and each block's rows are written by one thread.
    cv::Mat D(imageRGB.size(), CV_32FC1);
    const float weight = params->weight, minNoise = params->minNoise;
    const auto rows = dataterm::avx2Supported() ? dataterm::rowsAvx2 : dataterm::rowsPortable;
    inRowBlocks(D.rows, D.cols,
                [&](int first, int end) { rows(imageRGB, bgr, noise, weight, minNoise, D, first, end); });

    const cv::Mat& occluder = model->getOccluder();
    if (useOccluder && !occluder.empty()) {
        int s = 0;
        if (occluder.size() == D.size())
            s = 1;
        // Twice the resolution needs twice the rows as well: a shorter one
        // would be read past its end.
        else if (occluder.cols / 2 == D.cols && occluder.rows >= 2 * D.rows)
            s = 2;
        else
            logWarning("occluder image size (%dx%d) does not match image size (%dx%d), ignoring", occluder.cols,
                       occluder.rows, D.cols, D.rows);
        if (s != 0 && occluder.type() == CV_8UC1) {
            for (int y = 0; y < D.rows; ++y) {
                const uint8_t* op = occluder.ptr<uint8_t>(s * y);
                float* dp = D.ptr<float>(y);
                for (int x = 0; x < D.cols; ++x)
                    if (op[s * x] != 0) dp[x] = 0.0f;
            }
        }
    }
    if (D.size() != inputSize) {
        cv::Mat full;
        cv::resize(D, full, inputSize, 0, 0, cv::INTER_LINEAR);
        return full;
    }
    return D;
}

namespace {

float distance3(const Float3& a, const Float3& b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

cv::Point rounded(const cv::Point2f& p) { return cv::Point(roundHalfUp(p.x), roundHalfUp(p.y)); }

void fillQuad(cv::Mat& Q, const cv::Point2f& a, const cv::Point2f& b, const cv::Point2f& c, const cv::Point2f& d,
              double value) {
    const cv::Point pts[4] = {rounded(a), rounded(b), rounded(c), rounded(d)};
    cv::fillConvexPoly(Q, pts, 4, cv::Scalar(value), cv::LINE_8, 0);
}

// Image positions beyond this many pixels are treated as not projectable: they
// cannot be drawn and would overflow the integer coordinates.
constexpr float MAX_IMAGE_COORDINATE = 1.0e6f;

} // namespace

cv::Mat computeModelPrior(const SkeletonState& state, const Camera& camera, int32_t width, int32_t height,
                          const modelPriorParams_t& params) {
    VELLIM_CHECK(params.erosion >= 0.0f && params.erosion < 1.0f && params.weight >= 0.0f);
    VELLIM_CHECK(width >= 0 && height >= 0);
    cv::Mat Q(height, width, CV_32FC1, cv::Scalar(0));
    const Skeleton* skel = state.getRawSkeleton();
    if (params.weight == 0.0f || skel == nullptr || !state.isValid() || width == 0 || height == 0) return Q;

    const size_t numProxies = skel->proxies.size();
    const auto& posed = state.getProxyState();
    if (posed.position.size() < numProxies || posed.variance.size() < numProxies) return Q;

    // Joints that carry volume, and the links between them along the tree.
    std::set<int> volumeJoints;
    for (const Proxy& p : skel->proxies)
        if (p.size > 0.0f) volumeJoints.insert(p.jointIndex);
    std::set<std::pair<int, int>> links;
    for (int a : volumeJoints) {
        const Joint* ja = skel->getJoint(a);
        int b = ja ? ja->getParent() : -1;
        for (int guard = 0; b >= 0 && guard <= skel->getNumJoints(); ++guard) {
            if (volumeJoints.count(b)) {
                links.insert({a, b});
                links.insert({b, a});
                break;
            }
            const Joint* jb = skel->getJoint(b);
            b = jb ? jb->getParent() : -1;
        }
    }
    const int spine2 = skel->getJointIndex("Spine2_rx"), spine1 = skel->getJointIndex("Spine1_rx");
    if (spine2 >= 0 && spine1 >= 0) {
        links.insert({spine2, spine1});
        links.insert({spine1, spine2});
    }

    // Projection of every proxy of non-negative size.
    std::vector<cv::Point2f> pos(numProxies);
    std::vector<int> radius(numProxies, 0);
    std::vector<bool> visible(numProxies, false);
    const CamMat4& M = camera.getProjection();
    const float f = camera.getFocalLength();
    double sumRho2 = 0.0;
    for (size_t k = 0; k < numProxies; ++k) {
        const float s = posed.variance[k];
        if (s < 0.0f) continue;
        const Float3& p = posed.position[k];
        float h[3];
        for (int r = 0; r < 3; ++r) h[r] = M(r, 0) * p[0] + M(r, 1) * p[1] + M(r, 2) * p[2] + M(r, 3);
        const float u = float(width) * h[0] / h[2], v = float(width) * h[1] / h[2];
        const float rho = float(width) * s * f / h[2];
        if (!(h[2] > 0.0f) || !(std::fabs(u) < MAX_IMAGE_COORDINATE) || !(std::fabs(v) < MAX_IMAGE_COORDINATE) ||
            !(rho < MAX_IMAGE_COORDINATE))
            continue;
        pos[k] = cv::Point2f(float(int(u)), float(int(v)));
        radius[k] = int(rho);
        visible[k] = true;
        sumRho2 += double(rho) * double(rho);
    }
    const float R = float(std::sqrt(sumRho2 / double(numProxies)));

    // Capsules between close proxies of the same or linked joints.
    std::vector<std::vector<int>> neighbours(numProxies);
    std::set<std::pair<int, int>> pairs;
    std::vector<std::pair<int, int>> capsules;
    for (size_t i = 0; i < numProxies; ++i)
        for (size_t j = i + 1; j < numProxies; ++j) {
            const float si = posed.variance[i], sj = posed.variance[j];
            if ((si + sj) * 1.5f <= distance3(posed.position[i], posed.position[j])) continue;
            const int ji = skel->proxies[i].jointIndex, jj = skel->proxies[j].jointIndex;
            if (ji != jj && !links.count({ji, jj})) continue;
            pairs.insert({int(i), int(j)});
            pairs.insert({int(j), int(i)});
            neighbours[i].push_back(int(j));
            neighbours[j].push_back(int(i));
            capsules.push_back({int(i), int(j)});
        }
    // Quadrilaterals spanned by two pairs joined at both ends, when untwisted.
    std::vector<std::array<int, 4>> quads;
    for (const auto& ab : pairs) {
        const int A = ab.first, B = ab.second;
        if (A >= B) continue;
        for (int C : neighbours[size_t(A)]) {
            if (C == B) continue;
            for (int D : neighbours[size_t(B)]) {
                if (D == A || D == C || !pairs.count({C, D})) continue;
                const Float3 &pA = posed.position[size_t(A)], &pB = posed.position[size_t(B)],
                             &pC = posed.position[size_t(C)], &pD = posed.position[size_t(D)];
                if (distance3(pC, pB) + distance3(pD, pA) > distance3(pD, pB) + distance3(pC, pA))
                    quads.push_back({A, C, D, B});
            }
        }
    }

    const double body = 5.0 * double(params.weight);
    const float keep = 1.0f - params.erosion;
    if (!params.foregroundOnly) {
        Q.setTo(cv::Scalar(-body));
        for (size_t k = 0; k < numProxies; ++k)
            if (visible[k])
                cv::circle(Q, cv::Point(int(pos[k].x), int(pos[k].y)),
                           std::max(0, int(R * params.erosion + float(radius[k]) + 0.5f)), cv::Scalar(0), cv::FILLED,
                           cv::LINE_8, 0);
    }
    for (size_t k = 0; k < numProxies; ++k)
        if (visible[k])
            cv::circle(Q, cv::Point(int(pos[k].x), int(pos[k].y)), std::max(0, int(keep * float(radius[k]) + 0.5f)),
                       cv::Scalar(body), cv::FILLED, cv::LINE_8, 0);
    for (const auto& c : capsules) {
        const size_t i = size_t(c.first), j = size_t(c.second);
        if (!visible[i] || !visible[j]) continue;
        const cv::Point2f ci = pos[i], cj = pos[j];
        cv::Point2f n(cj.y - ci.y, ci.x - cj.x);
        const float len = std::sqrt(n.x * n.x + n.y * n.y);
        if (len > 0.0f) n *= 1.0f / len;
        const cv::Point2f Ap = ci + keep * float(radius[i]) * n, Am = ci - keep * float(radius[i]) * n;
        const cv::Point2f Bp = cj + keep * float(radius[j]) * n, Bm = cj - keep * float(radius[j]) * n;
        const cv::Point2f Mp = 0.5f * (Ap + Bp), Mm = 0.5f * (Am + Bm);
        fillQuad(Q, Ap, Am, Mm, Mp, body);
        fillQuad(Q, Bm, Bp, Mp, Mm, body);
    }
    for (const auto& q : quads) {
        bool all = true;
        for (int k : q) all = all && visible[size_t(k)];
        if (!all) continue;
        cv::Point2f P[4];
        for (int k = 0; k < 4; ++k) P[k] = pos[size_t(q[size_t(k)])];
        const cv::Point2f g = 0.25f * (P[0] + P[1] + P[2] + P[3]);
        for (int k = 0; k < 4; ++k) {
            const cv::Point2f next = 0.5f * (P[k] + P[(k + 1) % 4]);
            const cv::Point2f prev = 0.5f * (P[k] + P[(k + 3) % 4]);
            fillQuad(Q, P[k], next, g, prev, body);
        }
    }
    return Q;
}
