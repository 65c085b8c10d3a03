#include "core/camera/DistortionMap.h"

#include "core/camera/Camera.h"
#include "core/image/ImageRemap.h"
#include "core/misc/VellimException.h"
#include "platform/lenskit/LensKit.h"

#include <opencv2/imgproc.hpp>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void combine(uint64_t& h, uint64_t v) { h ^= v + 0x9e3779b9ULL + (h << 6) + (h >> 2); }

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

int parameterCount(const Camera& camera) {
    int n = 0;
    if (tde4_ld_plugin* m = camera.getLensModel()) m->getNumParameters(n);
    int listed = static_cast<int>(camera.getDistortion().size());
    return n < listed ? n : listed;
}

// One row through the camera's lens model in the units distortPoint and
// undistortPoint use.
void lensRow(const Camera& camera, bool distort, const float* x, float y, int n, CamVec2* out, bool* ok) {
    if (n <= 0) return;
    tde4_ld_plugin* model = camera.getLensModel();
    if (!model) {
        for (int i = 0; i < n; ++i) {
            out[i] = CamVec2{x[i], y};
            ok[i] = true;
        }
        return;
    }
    const float aspect = camera.getImageAspect();
    // Each thread keeps its scratch rows: map building asks for a row at a time.
    thread_local std::vector<double> scratch;
    if (scratch.size() < 3 * static_cast<size_t>(n)) scratch.resize(3 * static_cast<size_t>(n));
    double* x0 = scratch.data();
    double* x1 = x0 + n;
    double* y1 = x1 + n;
    for (int i = 0; i < n; ++i) x0[i] = x[i];
    const double y0 = 1.0 - double(y) / aspect;
    if (distort)
        model->distortRow(x0, y0, n, x1, y1, ok);
    else
        model->undistortRow(x0, y0, n, x1, y1, ok);
    for (int i = 0; i < n; ++i) out[i] = CamVec2{float(x1[i]), float((1.0 - y1[i]) * aspect)};
}

} // namespace

void cameraDistortRow(const Camera& camera, const float* x, float y, int n, CamVec2* out, bool* ok) {
    lensRow(camera, true, x, y, n, out, ok);
}

void cameraUndistortRow(const Camera& camera, const float* x, float y, int n, CamVec2* out, bool* ok) {
    lensRow(camera, false, x, y, n, out, ok);
}

size_t DistortionKeyHash::operator()(const DistortionKey& key) const {
    uint64_t h = 0;
    combine(h, static_cast<uint64_t>(static_cast<int64_t>(key.width)));
    combine(h, static_cast<uint64_t>(static_cast<int64_t>(key.height)));
    combine(h, key.values.size());
    for (int32_t v : key.values) {
        // Wrapping addition, as in 32-bit arithmetic, then sign-extended.
        int32_t shifted = static_cast<int32_t>(static_cast<uint32_t>(v) + 100000u);
        combine(h, static_cast<uint64_t>(static_cast<int64_t>(shifted)));
    }
    combine(h, std::hash<std::string>()(key.model));
    for (uint32_t e : key.exact) combine(h, e);
    return static_cast<size_t>(h);
}

DistortionKey makeDistortionKey(int32_t width, int32_t height, const Camera& camera) {
    DistortionKey key;
    key.width = width;
    key.height = height;
    const int n = parameterCount(camera);
    const std::vector<float>& d = camera.getDistortion();
    // Quantised like the stored calibration values; out-of-range products
    // saturate instead of overflowing.
    auto quantise = [](float v) {
        float p = v * 10000.0f;
        if (!(p == p)) return int32_t(0);
        if (p >= 2147483520.0f) return INT32_MAX;
        if (p <= -2147483648.0f) return INT32_MIN;
        return static_cast<int32_t>(p);
    };
    key.values.reserve(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i) key.values.push_back(quantise(d[static_cast<size_t>(i)]));
    key.values.push_back(quantise(camera.getUndistortionScale()));
    key.model = camera.getDistortionModel();
    for (int i = 0; i < n; ++i) key.exact.push_back(bits(d[static_cast<size_t>(i)]));
    const CamMat4& K = camera.getIntrinsics();
    CamVec2 s = camera.getSensorSize();
    for (float v : {camera.getUndistortionScale(), camera.getImageAspect(), K(0, 0), K(1, 1), K(0, 2), K(1, 2), s.x, s.y})
        key.exact.push_back(bits(v));
    return key;
}

bool cameraHasDistortion(const Camera& camera) {
    tde4_ld_plugin* model = camera.getLensModel();
    if (!model) return false;
    const int n = parameterCount(camera);
    const std::vector<float>& d = camera.getDistortion();
    char name[256];
    for (int i = 0; i < n; ++i) {
        double def = 0;
        if (model->getParameterName(i, name, sizeof(name))) model->getParameterDefaultValue(name, def);
        double v = d[static_cast<size_t>(i)];
        if (!(v == def)) return true;
    }
    return false;
}

namespace {

// An average touching a failed sample fails too. Worked out on the bits, with
// no branch, so that loops over rows run on vectors; the marker is a plain
// number (no NaN, no signed zero), so equal bits mean equal values.
inline float averageOf(float p, float q) {
    uint32_t bp, bq, bm, invalid;
    const float mean = 0.5f * (p + q), marker = DISTORTION_MAP_INVALID;
    std::memcpy(&bp, &p, 4);
    std::memcpy(&bq, &q, 4);
    std::memcpy(&bm, &mean, 4);
    std::memcpy(&invalid, &marker, 4);
    const uint32_t failed = 0u - static_cast<uint32_t>((bp == invalid) | (bq == invalid));
    const uint32_t r = (bm & ~failed) | (invalid & failed);
    float out;
    std::memcpy(&out, &r, 4);
    return out;
}

// valid ? p : the invalid mark, chosen on the bits: written as a plain choice,
// the compiler moves the arithmetic that computes p behind a branch (it might
// raise a floating-point exception the branch would have avoided) and then
// will not run the loop on vectors.
inline float orInvalid(bool valid, float p) {
    uint32_t bp, invalid;
    const float marker = DISTORTION_MAP_INVALID;
    std::memcpy(&bp, &p, 4);
    std::memcpy(&invalid, &marker, 4);
    const uint32_t keep = 0u - static_cast<uint32_t>(valid);
    const uint32_t r = (bp & keep) | (invalid & ~keep);
    float out;
    std::memcpy(&out, &r, 4);
    return out;
}

void averageRows(const float* __restrict above, const float* __restrict below, float* __restrict out, size_t n) {
    for (size_t x = 0; x < n; ++x) out[x] = averageOf(above[x], below[x]);
}

// A sampled row's map entries: the lens answers in pixels (failures marked),
// then, unless every column was sampled, the odd columns between them.
void storeRow(const CamVec2* __restrict answer, const bool* __restrict ok, int n, bool allColumns, float b, float d,
              float toPixels, float* __restrict sx, float* __restrict sy, float* __restrict mx,
              float* __restrict my, int W) {
    // The flags read as bytes: loaded as bool, they keep the loop off vectors.
    const unsigned char* found = reinterpret_cast<const unsigned char*>(ok);
    for (int k = 0; k < n; ++k) {
        const float Px = answer[k].x, Py = answer[k].y;
        // A float is finite exactly when its magnitude is at most FLT_MAX (NaN fails).
        const bool valid = (found[k] != 0) & (std::fabs(Px) <= FLT_MAX) & (std::fabs(Py) <= FLT_MAX);
        const float px = (Px - b) * toPixels, py = (Py - d) * toPixels;
        sx[k] = orInvalid(valid, px);
        sy[k] = orInvalid(valid, py);
    }
    if (allColumns) {
        std::memcpy(mx, sx, sizeof(float) * size_t(W));
        std::memcpy(my, sy, sizeof(float) * size_t(W));
        return;
    }
    // Samples k sit at column 2k, the last one at W - 1 (which is 2k too for
    // an odd width); odd columns below W - 1 average their two neighbours.
    const int pairs = (W - 1) / 2; // the odd columns below W - 1
    for (int k = 0; k < pairs; ++k) {
        mx[2 * k] = sx[k];
        my[2 * k] = sy[k];
        mx[2 * k + 1] = averageOf(sx[k], sx[k + 1]);
        my[2 * k + 1] = averageOf(sy[k], sy[k + 1]);
    }
    if (W % 2 == 0) {
        // Columns W - 2 (sample pairs) and W - 1 (the last sample).
        mx[W - 2] = sx[pairs];
        my[W - 2] = sy[pairs];
        mx[W - 1] = sx[pairs + 1];
        my[W - 1] = sy[pairs + 1];
    } else {
        mx[W - 1] = sx[pairs];
        my[W - 1] = sy[pairs];
    }
}

} // namespace

// Runs on the calling thread only. Maps are built once per lens and size, on
// whichever thread first asks (often one of the loader scheduler's workers,
// which are already as many as the machine has cores): a thread pool here would
// nest a second level of parallelism inside theirs and spend its time handing
// rows around on a loaded machine.
void sampleDistortionMaps(const Camera& camera, int32_t W, int32_t H, float* ux, float* uy, float* dx, float* dy) {
    VELLIM_CHECK(W > 0 && H > 0);
    const bool undistorting = ux && uy, distorting = dx && dy;
    if (!undistorting && !distorting) return;
    const float s = camera.getUndistortionScale();
    const float a = camera.getImageAspect();
    const float b = (1 - s) / 2, d = b * a;
    const float toPixels = float(W) / s;
    const size_t w = static_cast<size_t>(W);

    // The samples of one row go through the lens model together: the columns
    // sampled (all of them on the last row, else the even ones and the last)
    // and their positions, the same for every row.
    std::vector<float> allX(w), sparseX;
    sparseX.reserve(w / 2 + 2);
    for (int x = 0; x < W; ++x) {
        const float px = b + s * float(x) / float(W);
        allX[static_cast<size_t>(x)] = px;
        if ((x % 2) == 0 || x == W - 1) sparseX.push_back(px);
    }
    std::vector<CamVec2> answer(w);
    std::unique_ptr<bool[]> ok(new bool[w]);
    std::vector<float> sx(w), sy(w);
    auto sampledRow = [&](int y) {
        const bool lastRow = y == H - 1;
        const std::vector<float>& xs = lastRow ? allX : sparseX;
        const int n = static_cast<int>(xs.size());
        const float py = d + s * float(y) / float(W);
        const size_t row = static_cast<size_t>(y) * w;
        if (undistorting) {
            cameraDistortRow(camera, xs.data(), py, n, answer.data(), ok.get());
            storeRow(answer.data(), ok.get(), n, lastRow, b, d, toPixels, sx.data(), sy.data(), ux + row, uy + row, W);
        }
        if (distorting) {
            cameraUndistortRow(camera, xs.data(), py, n, answer.data(), ok.get());
            storeRow(answer.data(), ok.get(), n, lastRow, b, d, toPixels, sx.data(), sy.data(), dx + row, dy + row, W);
        }
    };
    // Sampled rows (the even ones and the last) in order; each odd row in
    // between is filled as soon as the row below it is there, while both of its
    // neighbours are still in the cache.
    for (int y = 0; y < H; y += 2) {
        sampledRow(y);
        if (y > 0) {
            const size_t row = static_cast<size_t>(y - 1) * w;
            if (undistorting) {
                averageRows(ux + row - w, ux + row + w, ux + row, w);
                averageRows(uy + row - w, uy + row + w, uy + row, w);
            }
            if (distorting) {
                averageRows(dx + row - w, dx + row + w, dx + row, w);
                averageRows(dy + row - w, dy + row + w, dy + row, w);
            }
        }
    }
    // An even height ends on an odd row, sampled in full.
    if (H % 2 == 0) sampledRow(H - 1);
}

void toFixedPointMaps(const cv::Mat& x, const cv::Mat& y, cv::Mat& bilinearMap, cv::Mat& table, cv::Mat& nearest) {
    VELLIM_CHECK(x.type() == CV_32FC1 && y.type() == CV_32FC1 && x.size() == y.size());
    // Remap's fixed-point form: whole pixels in the map, the 1/32 fractions of x
    // and y packed into the table entry; positions rounded and saturated. OpenCV's
    // own conversion computes exactly that, with vector instructions.
    cv::convertMaps(x, y, bilinearMap, table, CV_16SC2, false);
    cv::Mat unused;
    cv::convertMaps(x, y, nearest, unused, CV_16SC2, true);
}

std::shared_ptr<distortionMap_t> buildDistortionMap(const Camera& camera, int32_t W, int32_t H) {
    auto map = std::make_shared<distortionMap_t>();
    map->width = W;
    map->height = H;
    if (!cameraHasDistortion(camera)) return map;
    VELLIM_CHECK(W > 0 && H > 0);
    cv::Mat ux(H, W, CV_32FC1), uy(H, W, CV_32FC1), dx(H, W, CV_32FC1), dy(H, W, CV_32FC1);
    sampleDistortionMaps(camera, W, H, ux.ptr<float>(), uy.ptr<float>(), dx.ptr<float>(), dy.ptr<float>());
    toFixedPointMaps(ux, uy, map->undistortBilinear[0], map->undistortBilinear[1], map->undistortNearest[0]);
    toFixedPointMaps(dx, dy, map->distortBilinear[0], map->distortBilinear[1], map->distortNearest[0]);
    return map;
}

cv::Mat remapWithDistortionMap(const distortionMap_t& map, const cv::Mat& input, bool bilinear, bool undistort) {
    VELLIM_CHECK(map.hasDistortion());
    VELLIM_CHECK(input.cols == map.width && input.rows == map.height);
    const cv::Mat* pair = undistort ? (bilinear ? map.undistortBilinear : map.undistortNearest)
                                    : (bilinear ? map.distortBilinear : map.distortNearest);
    const cv::Mat &m1 = pair[0], &m2 = pair[1];
    cv::Mat out;
    if (bilinear && input.type() == CV_8UC3) {
        out.create(m1.size(), CV_8UC3);
        if (remapBilinearFixedPoint(input, out, m1, m2)) return out;
    }
    cv::remap(input, out, m1, m2, bilinear ? cv::INTER_LINEAR : cv::INTER_NEAREST, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
    return out;
}
