/*
 * Projects sphere proxies into a camera image and, the other way round, finds a point from its
 * images. Both sphere routines send each centre through project and then inFront, and only then
 * scale the radius by focal length over depth. One gathers the circles into a single box; the
 * other paints them into label and depth images with a nearest-surface test. The triangulation
 * stacks two linear equations per camera and solves them by singular value decomposition.
 */
#include "core/vellimmath/CameraProjection.h"

#include "core/misc/VellimException.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <limits>

namespace {

struct Projected {
    float u, v, d;
};

// A centre with d of 0 yields infinite or NaN u and v, so a result has to pass inFront before it
// is used.
Projected project(const Camera& camera, const std::array<float, 3>& c) {
    const CamMat4& P = camera.getProjection();
    float x = P(0, 0) * c[0] + P(0, 1) * c[1] + P(0, 2) * c[2] + P(0, 3);
    float y = P(1, 0) * c[0] + P(1, 1) * c[1] + P(1, 2) * c[2] + P(1, 3);
    float d = P(2, 0) * c[0] + P(2, 1) * c[1] + P(2, 2) * c[2] + P(2, 3);
    return {x / d, y / d, d};
}

bool inFront(const Projected& p) { return p.d > 0 && std::isfinite(p.u) && std::isfinite(p.v); }

} // namespace

ProxyBounds projectedProxyBounds(const ProxyState& ps, const Camera& camera, float margin, bool clamp,
                                 int firstProxyIndex, int lastProxyIndex) {
    if (lastProxyIndex < 0) lastProxyIndex = static_cast<int>(ps.size()) - 1;
    VELLIM_CHECK(lastProxyIndex < (int)ps.size());
    if (firstProxyIndex < 0) firstProxyIndex = 0;
    VELLIM_CHECK(ps.radii.size() >= ps.size());
    // The box starts inside out so that ordinary circles replace all four sides. If none comes,
    // margin 0 returns x 100 and width -200, so callers must expect a negative width.
    float xmin = 100, ymin = 100, xmax = -100, ymax = -100;
    const float focal = camera.getFocalLength();
    for (int i = firstProxyIndex; i <= lastProxyIndex; ++i) {
        float r = ps.radii[static_cast<size_t>(i)];
        if (r < 0) continue;
        Projected p = project(camera, ps.centres[static_cast<size_t>(i)]);
        if (!inFront(p)) continue; // behind the camera it has no image
        // Similar triangles: radius 0.1 at depth 3 with focal length 1.2 covers 0.04 image widths.
        float pr = r * focal / p.d;
        xmin = std::min(xmin, p.u - pr);
        xmax = std::max(xmax, p.u + pr);
        ymin = std::min(ymin, p.v - pr);
        ymax = std::max(ymax, p.v + pr);
    }
    xmin -= margin;
    ymin -= margin;
    xmax += margin;
    ymax += margin;
    if (clamp) {
        xmin = std::max(xmin, 0.0f);
        ymin = std::max(ymin, 0.0f);
        xmax = std::min(xmax, 1.0f);
        ymax = std::min(ymax, camera.getImageAspect());
    }
    return {xmin, ymin, xmax - xmin, ymax - ymin};
}

void renderProxyLabels(const ProxyState& pstate, const Camera& camera, int32_t W, int32_t H,
                       std::vector<int32_t>& labels, std::vector<float>& depths, std::vector<PixelRect>& rects,
                       float fraction, bool useDepth) {
    VELLIM_CHECK(W >= 0 && H >= 0);
    VELLIM_CHECK(pstate.radii.size() >= pstate.size());
    const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H);
    labels.assign(n, -2);
    depths.assign(n, std::numeric_limits<float>::max());
    rects.assign(pstate.size(), PixelRect());
    const float focal = camera.getFocalLength();
    const CamVec3 centre = camera.getPosition();
    for (size_t i = 0; i < pstate.size(); ++i) {
        VELLIM_CHECK(i < pstate.size());
        const float r = pstate.radii[i];
        // Written as a negation so that NaN is skipped too; a zero radius would make r / t below 0
        // / 0.
        if (!(r > 0)) continue; // not drawn
        Projected p = project(camera, pstate.centres[i]);
        if (!inFront(p)) continue;
        // Both axes scale by W because v is in image widths too. The half pixel puts pixel centres
        // on whole numbers: u 0.5 at W 640 gives 319.5, midway between columns 319 and 320.
        const float px = p.u * W - 0.5f, py = p.v * W - 0.5f;
        const float t = W * r * focal / p.d;
        if (!std::isfinite(t) || !std::isfinite(px) || !std::isfinite(py)) continue;
        float m = p.d;
        if (!useDepth) {
            const auto& c = pstate.centres[i];
            m = std::sqrt((c[0] - centre.x) * (c[0] - centre.x) + (c[1] - centre.y) * (c[1] - centre.y) +
                          (c[2] - centre.z) * (c[2] - centre.z));
        }
        // Bounds truncated to integers and clamped to the image, in double so
        // that far-off values cannot overflow the conversion.
        auto bound = [](double v, int32_t limit) {
            if (v < 1) return 0;
            if (v > limit) return int(limit);
            return static_cast<int>(v);
        };
        // The upper ends are exclusive: px 10.2 with t 3 gives x0 7 and x1 14, thus columns 7 to
        // 13.
        const int x0 = bound(double(px) - t, W), x1 = bound(double(px) + t + 1, W);
        const int y0 = bound(double(py) - t, H), y1 = bound(double(py) + t + 1, H);
        rects[i] = {x0, y0, x1 - x0, y1 - y0};
        const float t2 = t * t, inner = (fraction * t) * (fraction * t);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                float dx = px - x, dy = py - y;
                float nn = dx * dx + dy * dy;
                if (nn > t2) continue;
                // The root is the bulge of the sphere towards the camera in pixels, and r / t
                // turns it into scene units: radius 0.1 at m 3 gives 2.9 in the middle and 3 at
                // the edge.
                float depth = m - std::sqrt(t2 - nn) * r / t;
                size_t k = static_cast<size_t>(y) * static_cast<size_t>(W) + static_cast<size_t>(x);
                // On equal depths the lower index stays. Rim pixels store their depth as well, so
                // a rim hides proxies behind it.
                if (depth >= 0 && depth < depths[k]) {
                    depths[k] = depth;
                    labels[k] = nn <= inner ? static_cast<int32_t>(i) : -1;
                }
            }
    }
}

bool triangulateRays(const std::vector<const Camera*>& cameras, const std::vector<CamVec2>& points, CamVec3& point) {
    if (cameras.size() != points.size() || cameras.size() < 2) return false;
    const int rows = static_cast<int>(2 * cameras.size());
    cv::Mat A(rows, 3, CV_64F), b(rows, 1, CV_64F);
    for (size_t i = 0; i < cameras.size(); ++i) {
        const Camera* cam = cameras[i];
        if (!cam) return false;
        CamMat3 K, R;
        CamVec3 w;
        cam->getParameters(K, R, w);
        double M[3][3], bb[3];
        for (int r = 0; r < 3; ++r) {
            bb[r] = 0;
            for (int c = 0; c < 3; ++c) {
                M[r][c] = 0;
                for (int k = 0; k < 3; ++k) M[r][c] += double(K(r, k)) * R(k, c);
            }
            for (int k = 0; k < 3; ++k) bb[r] += double(K(r, k)) * w[k];
        }
        const double x = points[i].x, y = points[i].y;
        for (int c = 0; c < 3; ++c) {
            // Multiplying out x = (M0 X + b0) / (M2 X + b2) gives (M0 - x M2) X = x b2 - b0, which
            // is linear in X; y does the same with row 1.
            A.at<double>(int(2 * i), c) = M[0][c] - x * M[2][c];
            A.at<double>(int(2 * i + 1), c) = M[1][c] - y * M[2][c];
        }
        b.at<double>(int(2 * i)) = x * bb[2] - bb[0];
        b.at<double>(int(2 * i + 1)) = y * bb[2] - bb[1];
    }
    if (cv::checkRange(A) == false || cv::checkRange(b) == false) return false;
    cv::SVD svd(A, cv::SVD::MODIFY_A);
    const double s0 = svd.w.at<double>(0), s2 = svd.w.at<double>(2);
    // The ratio is the condition number, which grows as the rays become parallel: 2 and 0.01 give
    // 200 and are refused. The negated test also catches NaN.
    if (!(s2 > 0) || s0 / s2 > 100) return false;
    cv::Mat X;
    svd.backSubst(b, X);
    point = {float(X.at<double>(0)), float(X.at<double>(1)), float(X.at<double>(2))};
    return true;
}
