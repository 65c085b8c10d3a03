#include "core/camera/DistortionMap.h"

#include "core/camera/Camera.h"
#include "core/misc/VellimException.h"
#include "platform/lenskit/LensKit.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>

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
    struct Columns {
        std::vector<int> index;
        std::vector<float> x;
    } sparse, all;
    for (int x = 0; x < W; ++x) {
        const float px = b + s * float(x) / float(W);
        all.index.push_back(x);
        all.x.push_back(px);
        if ((x % 2) == 0 || x == W - 1) {
            sparse.index.push_back(x);
            sparse.x.push_back(px);
        }
    }
    struct RowScratch {
        std::vector<CamVec2> answer;
        std::unique_ptr<bool[]> ok;
    };
    auto store = [&](const Columns& c, const RowScratch& r, size_t row, float* mx, float* my) {
        for (size_t k = 0; k < c.index.size(); ++k) {
            const size_t i = row + static_cast<size_t>(c.index[k]);
            const CamVec2& P = r.answer[k];
            if (r.ok[k] && std::isfinite(P.x) && std::isfinite(P.y)) {
                mx[i] = (P.x - b) * toPixels;
                my[i] = (P.y - d) * toPixels;
            } else {
                mx[i] = my[i] = DISTORTION_MAP_INVALID;
            }
        }
    };
    // An average touching a failed sample fails too.
    auto average = [](float p, float q) {
        return (p == DISTORTION_MAP_INVALID || q == DISTORTION_MAP_INVALID) ? DISTORTION_MAP_INVALID : 0.5f * (p + q);
    };
    auto sampledRow = [&](int y, RowScratch& r) {
        const bool lastRow = y == H - 1;
        const Columns& c = lastRow ? all : sparse;
        const int n = static_cast<int>(c.index.size());
        if (r.answer.empty()) {
            r.answer.resize(w);
            r.ok.reset(new bool[w]);
        }
        const float py = d + s * float(y) / float(W);
        const size_t row = static_cast<size_t>(y) * w;
        if (undistorting) {
            cameraDistortRow(camera, c.x.data(), py, n, r.answer.data(), r.ok.get());
            store(c, r, row, ux, uy);
        }
        if (distorting) {
            cameraUndistortRow(camera, c.x.data(), py, n, r.answer.data(), r.ok.get());
            store(c, r, row, dx, dy);
        }
        if (lastRow) return;
        for (int x = 1; x < W - 1; x += 2) {
            const size_t i = row + static_cast<size_t>(x);
            if (undistorting) {
                ux[i] = average(ux[i - 1], ux[i + 1]);
                uy[i] = average(uy[i - 1], uy[i + 1]);
            }
            if (distorting) {
                dx[i] = average(dx[i - 1], dx[i + 1]);
                dy[i] = average(dy[i - 1], dy[i + 1]);
            }
        }
    };

    // Even rows and the last row first, in parallel; then the odd rows between them.
    const int sampledRows = (H + 1) / 2 + ((H % 2) == 0 ? 1 : 0);
    cv::parallel_for_(cv::Range(0, sampledRows), [&](const cv::Range& range) {
        RowScratch scratch;
        for (int k = range.start; k < range.end; ++k) {
            int y = 2 * k;
            if (y > H - 1) y = H - 1;
            sampledRow(y, scratch);
        }
    });
    auto averageRows = [&](float* m, size_t row) {
        for (size_t x = 0; x < w; ++x) m[row + x] = average(m[row + x - w], m[row + x + w]);
    };
    cv::parallel_for_(cv::Range(0, H / 2), [&](const cv::Range& range) {
        for (int k = range.start; k < range.end; ++k) {
            const int y = 2 * k + 1;
            if (y >= H - 1) continue;
            const size_t row = static_cast<size_t>(y) * w;
            if (undistorting) {
                averageRows(ux, row);
                averageRows(uy, row);
            }
            if (distorting) {
                averageRows(dx, row);
                averageRows(dy, row);
            }
        }
    });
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
    cv::remap(input, out, m1, m2, bilinear ? cv::INTER_LINEAR : cv::INTER_NEAREST, cv::BORDER_CONSTANT,
              cv::Scalar::all(0));
    return out;
}
