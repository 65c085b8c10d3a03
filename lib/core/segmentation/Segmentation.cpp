#include "core/segmentation/Segmentation.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/detail/gcgraph.hpp>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/VellimException.h"

namespace {

// 1/255 in single precision, applied to each byte before subtracting.
constexpr float BYTE_SCALE = 0.003921569f;
// Terminal weight per unit of pair capacity that the fixed pixels around the
// refinement band exert on their band neighbours.
constexpr float BAND_ANCHOR = 10000.0f;

struct Neighbour {
    int dx, dy;
    float factor;
};
// The four forward neighbours first (each undirected pair is added once from
// the earlier pixel), then the four backward ones.
constexpr Neighbour NEIGHBOURS[8] = {{1, 0, 1.0f},  {1, 1, 0.5f},   {0, 1, 1.0f},  {-1, 1, 0.5f},
                                     {-1, 0, 1.0f}, {-1, -1, 0.5f}, {0, -1, 1.0f}, {1, -1, 0.5f}};

void directCut(const cv::Mat& imageFull, const cv::Mat& weightTermFull, cv::Mat& mask, float beta, float gamma) {
    VELLIM_CHECK(imageFull.type() == CV_8UC3);
    VELLIM_CHECK(weightTermFull.type() == CV_32FC1);
    const unsigned width = unsigned(imageFull.cols), height = unsigned(imageFull.rows);
    VELLIM_CHECK((uint) weightTermFull.rows == height && (uint) weightTermFull.cols == width);
    const int W = int(width), H = int(height);

    cv::detail::GCGraph<float> graph;
    graph.create(width * height, 4 * width * height);
    for (int i = 0; i < W * H; ++i) graph.addVtx();
    for (int y = 0; y < H; ++y) {
        const float* w = weightTermFull.ptr<float>(y);
        for (int x = 0; x < W; ++x) {
            if (w[x] >= 0.0f)
                graph.addTermWeights(y * W + x, w[x], 0.0f);
            else
                graph.addTermWeights(y * W + x, 0.0f, -w[x]);
        }
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* p = imageFull.ptr<uint8_t>(y) + 3 * x;
            for (int k = 0; k < 4; ++k) {
                const int qx = x + NEIGHBOURS[k].dx, qy = y + NEIGHBOURS[k].dy;
                if (qx < 0 || qx >= W || qy >= H) continue;
                const float c =
                    Segmentation::pairCapacity(p, imageFull.ptr<uint8_t>(qy) + 3 * qx, NEIGHBOURS[k].factor, beta, gamma);
                graph.addEdges(y * W + x, qy * W + qx, c, c);
            }
        }
    graph.maxFlow();
    if (mask.dims != 2 || mask.type() != CV_8UC1 || mask.rows != H || mask.cols != W || mask.data == nullptr)
        mask.create(H, W, CV_8UC1);
    for (int y = 0; y < H; ++y) {
        uint8_t* m = mask.ptr<uint8_t>(y);
        for (int x = 0; x < W; ++x) m[x] = graph.inSourceSegment(y * W + x) ? 255 : 0;
    }
}

} // namespace

float Segmentation::pairCapacity(const uint8_t* p, const uint8_t* q, float f, float beta, float gamma) {
    float d2 = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float d = float(p[c]) * BYTE_SCALE - float(q[c]) * BYTE_SCALE;
        d2 += d * d;
    }
    // The diagonal factor scales the distance inside the exponent, not the capacity.
    const float e = -gamma * (d2 * f);
    float g = 0.0f;
    if (e >= -20.0f) {
        g = histogramFastExp(e);
        if (!std::isfinite(g)) g = 0.0f;
    }
    return beta * g;
}

void Segmentation::segment(const cv::Mat& imageFullIn, const cv::Mat& weightTermFull, cv::Mat& mask,
                           segmentationParams_t params) const {
    const cv::Mat imageFull = imageFullIn;
    const int W = imageFull.cols, H = imageFull.rows;
    if (W <= 0 || H <= 0) {
        mask.release();
        return;
    }
    int Wr = W, Hr = H;
    float betaReduced = params.beta;
    while (Wr > DIRECT_MAX_WIDTH || Hr > DIRECT_MAX_HEIGHT) {
        Wr /= 2;
        Hr /= 2;
        betaReduced *= 0.5f;
    }
    // Small enough, or so thin that the reduction would leave no pixels: cut
    // at full size.
    if ((Wr == W && Hr == H) || Wr == 0 || Hr == 0) {
        directCut(imageFull, weightTermFull, mask, params.beta, params.gamma);
        return;
    }

    // Steps below read the guidance at full size next to the image.
    {
        const unsigned width = unsigned(W), height = unsigned(H);
        VELLIM_CHECK((uint) weightTermFull.rows == height && (uint) weightTermFull.cols == width);
    }
    cv::Mat imageReduced, weightReduced, maskReduced;
    cv::resize(imageFull, imageReduced, cv::Size(Wr, Hr), 0, 0, cv::INTER_AREA);
    cv::resize(weightTermFull, weightReduced, cv::Size(Wr, Hr), 0, 0, cv::INTER_AREA);
    directCut(imageReduced, weightReduced, maskReduced, betaReduced, params.gamma);
    cv::resize(maskReduced, mask, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);

    // Hard decisions from the full-size guidance, then the band of undecided
    // pixels along the up-sampled boundary, numbered in row-major order, in
    // one pass (each pixel's band membership depends only on itself).
    cv::Mat index(H, W, CV_32SC1);
    std::vector<cv::Point> band;
    for (int y = 0; y < H; ++y) {
        const float* w = weightTermFull.ptr<float>(y);
        uint8_t* m = mask.ptr<uint8_t>(y);
        int32_t* id = index.ptr<int32_t>(y);
        for (int x = 0; x < W; ++x) {
            if (w[x] < -HARD_DECISION) m[x] = 0;
            if (w[x] > HARD_DECISION) m[x] = 255;
            if (m[x] >= 1 && m[x] <= 254) {
                id[x] = int32_t(band.size());
                band.emplace_back(x, y);
            } else {
                id[x] = -1;
            }
        }
    }
    const int n = int(band.size());
    if (n == 0) return;

    cv::detail::GCGraph<float> graph;
    graph.create(unsigned(n), 4u * unsigned(n));
    for (int i = 0; i < n; ++i) graph.addVtx();
    std::vector<float> anchor(size_t(n), 0.0f);
    for (int v = 0; v < n; ++v) {
        const int x = band[size_t(v)].x, y = band[size_t(v)].y;
        const uint8_t* p = imageFull.ptr<uint8_t>(y) + 3 * x;
        for (int k = 0; k < 8; ++k) {
            const int qx = x + NEIGHBOURS[k].dx, qy = y + NEIGHBOURS[k].dy;
            if (qx < 0 || qx >= W || qy < 0 || qy >= H) continue;
            const float G =
                pairCapacity(p, imageFull.ptr<uint8_t>(qy) + 3 * qx, NEIGHBOURS[k].factor, params.beta, params.gamma);
            const int u = index.at<int32_t>(qy, qx);
            if (u < 0)
                anchor[size_t(v)] += (mask.at<uint8_t>(qy, qx) >= 128 ? BAND_ANCHOR : -BAND_ANCHOR) * G;
            else if (k < 4)
                graph.addEdges(v, u, G, G);
        }
    }
    for (int i = 0; i < n; ++i) {
        const float a = anchor[size_t(i)];
        if (a >= 0.0f)
            graph.addTermWeights(i, a, 0.0f);
        else
            graph.addTermWeights(i, 0.0f, -a);
    }
    graph.maxFlow();
    for (int v = 0; v < n; ++v) mask.at<uint8_t>(band[size_t(v)]) = graph.inSourceSegment(v) ? 255 : 0;
}
