// The debug picture of one view's similarities.
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/buffer/GaussImageBuffer.h"
#include "core/camera/Camera.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/tracking/CoreBase.h"

namespace {

// Blue-green-red fractions of a similarity: blues for negative values, red
// through yellow to white for positive ones.
cv::Vec3b similarityColour(float v) {
    // The ranges meet without a jump except at 0, where u2 = 0.5 gives way to u0 = 0.5. For
    // example, v = -0.25 gives (0, 0, 191) and v = 0.5 gives (255, 127, 0).
    double u0 = 0, u1 = 0, u2 = 0;
    if (v <= -0.5f) {
        u1 = -(v + 0.5f);
        u2 = 1;
    } else if (v < 0.0f) {
        u2 = 0.5f - v;
    } else if (v < 1.0f / 3.0f) {
        u0 = 1.5 * double(v) + 0.5;
    } else if (v < 2.0f / 3.0f) {
        u0 = 1;
        u1 = 3.0f * (v - 1.0f / 3.0f);
    } else {
        u0 = 1;
        u1 = 1;
        u2 = 3.0f * (v - 2.0f / 3.0f);
    }
    // A similarity above 1 pushes u2 past 1; the clamp keeps the byte conversion in range.
    auto byte = [](double u) { return uint8_t(std::max(0.0, std::min(255.0, std::trunc(u * 255.0)))); };
    return cv::Vec3b(byte(u0), byte(u1), byte(u2));
}

} // namespace

// Gives each proxy a square cell showing the image around its projected centre, then paints that
// proxy's group similarities over it. Entries found only in the positive list do not appear.
cv::Mat& renderSimilarityImage(const SimilarityBuffer& sim, cv::Mat& out, const cv::Mat& image,
                               const SkeletonState& pstate, const Camera& camera) {
    logNote("Create pstateImg");
    cv::Mat A = image.clone();
    cv::Mat P = cv::Mat::zeros(A.size(), CV_8UC3);
    const int W = image.cols;
    const int b = W / 5;
    // An odd side leaves b pixels on either side of the centre: W = 100 gives b = 20 and c = 41.
    const int c = 2 * b + 1;
    const int n = pstate.getRawSkeleton() ? int(pstate.getNumProxies()) : 0;
    // g * g always exceeds n, so every proxy has a cell, and g is at least 1 even without proxies.
    // Nine proxies give a 4 x 4 grid.
    const int g = int(std::sqrt(float(n)) + 1.0f);
    const CamMat4& M = camera.getProjection();
    const float f = camera.getFocalLength();
    std::vector<cv::Point> centre(static_cast<size_t>(n));
    if (n > 0) {
        const auto& ps = pstate.getProxyState();
        for (int k = 0; k < n; ++k) {
            const Float3& p = ps.position[size_t(k)];
            float q[4];
            for (int r = 0; r < 4; ++r) q[r] = M(r, 0) * p[0] + M(r, 1) * p[1] + M(r, 2) * p[2] + M(r, 3);
            const float s = 1.0f / q[2];
            // Both axes scale by the width, matching the units of the Gaussians, whose y is also
            // divided by the image width.
            centre[size_t(k)] = cv::Point(int(q[0] * s * float(W) + 0.5f), int(q[1] * s * float(W) + 0.5f));
            const float radius = f * ps.variance[size_t(k)] * s * float(W);
            // A proxy behind the camera has no disc to draw.
            if (std::isfinite(radius) && radius >= 0.0f && radius < 1e6f)
                cv::circle(P, centre[size_t(k)], int(radius), cv::Scalar(255, 255, 255), cv::FILLED, cv::LINE_8);
        }
    }
    // Blending into the clone leaves the caller's image untouched.
    cv::addWeighted(A, 0.5, P, 0.5, 0.0, A);
    cv::Mat R = cv::Mat::zeros(c * g + 1, c * g + 1, CV_8UC3);
    if (sim.groupSimilarities.empty()) {
        out = R;
        return out;
    }
    logNote("Initialize ret image cells! (gridDim: %d, cellWidth: %d)", g, c);
    for (int k = 0; k < n; ++k) {
        const cv::Point o = centre[size_t(k)];
        for (int dy = -b; dy <= b; ++dy)
            for (int dx = -b; dx <= b; ++dx) {
                const int sx = o.x + dx, sy = o.y + dy;
                // Pixels beyond the image border stay black in the cell.
                if (sx < 0 || sy < 0 || sx >= A.cols || sy >= A.rows) continue;
                R.at<cv::Vec3b>(c * (k / g) + b + dy, c * (k % g) + b + dx) = A.at<cv::Vec3b>(sy, sx);
            }
    }
    logNote("similarities!");
    const auto& gaussians = sim.gaussImage->gaussians;
    for (const SimilarityEntry& e : sim.groupSimilarities) {
        const uint32_t k = e.gauss3;
        if (k >= uint32_t(n)) logWarning("s.gauss3 = %u", k);
        const int numProxies = n;
        VELLIM_CHECK(e.gauss3 < uint32_t(numProxies));
        const int cx = c * int(k % uint32_t(g)) + b, cy = c * int(k / uint32_t(g)) + b;
        const cv::Vec3b colour = similarityColour(e.value);
        VELLIM_CHECK(e.gauss2 < gaussians.size());
        const auto& G = gaussians[e.gauss2];
        // Undoes the factor sqrt(2) in sigma, giving half a sample block: a 4 pixel step yields h
        // * W = 2.
        const float h = G[2] * 0.70710677f;
        const int x0 = int((G[0] - h) * float(W) + 0.5f), x1 = int((G[0] + h) * float(W) + 0.5f);
        const int y0 = int((G[1] - h) * float(W) + 0.5f), y1 = int((G[1] + h) * float(W) + 0.5f);
        const cv::Point o = centre[k];
        // Squares are clipped to the proxy's own cell, so they cannot spill into a neighbour's;
        // where they overlap, the later entry wins.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (std::abs(x - o.x) < b && std::abs(y - o.y) < b) R.at<cv::Vec3b>(cy + y - o.y, cx + x - o.x) = colour;
    }
    logNote("finished!");
    // Swaps channels 0 and 2 of the patches and the similarity colours alike, so it has to follow
    // all drawing.
    cv::cvtColor(R, R, cv::COLOR_BGR2RGB);
    out = R;
    return out;
}
