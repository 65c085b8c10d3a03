// The CPU core's image Gaussians and their colour similarities with the proxies.
#include <algorithm>
#include <cmath>

#include "core/buffer/GaussImageBuffer.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/skeleton/Skeleton.h"
#include "core/tracking/CpuCore.h"

namespace {

constexpr float BYTE_TO_UNIT = 0.0039215689f;        // 1/255
constexpr float LOOKUP_BYTE_TO_UNIT = 0.0039215684f; // one float step below 1/255
constexpr float UNREACHED = -100.0f;
constexpr int DEFAULT_BINS = 16;

} // namespace

void downsampleImage(const cv::Mat& input, int pixelStep, cv::Size size, cv::Mat& output) {
    VELLIM_CHECK(size.width * pixelStep == input.cols);
    VELLIM_CHECK(size.height * pixelStep == input.rows);
    output.create(size.height, size.width, CV_8UC3);
    const int s = pixelStep;
    const int area = s * s;
    std::vector<int> sums(size_t(size.width) * 3);
    for (int y = 0; y < size.height; ++y) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int r = y * s; r < y * s + s; ++r) {
            const uint8_t* row = input.ptr<uint8_t>(r);
            for (int x = 0; x < size.width; ++x) {
                const uint8_t* p = row + size_t(x) * size_t(s) * 3;
                int* acc = &sums[size_t(x) * 3];
                for (int c = 0; c < s; ++c, p += 3) {
                    acc[0] += p[0];
                    acc[1] += p[1];
                    acc[2] += p[2];
                }
            }
        }
        uint8_t* out = output.ptr<uint8_t>(y);
        for (size_t i = 0; i < sums.size(); ++i) out[i] = uint8_t(sums[i] / area);
    }
}

void CpuCore::refreshLookup() {
    const Skeleton* S = skeletonState.getRawSkeleton();
    if (S->uniqueId == lookupSerial && parameters.textureThreshold == lookupThreshold) return;
    const std::shared_ptr<HistogramClassifiers>& tex = S->getClassifiers();
    if (tex && tex->isInitialized) {
        cv::Mat transposed;
        tex->getBaked(colorLookup, transposed, 2.0f, parameters.textureThreshold);
        const Int3& bins = tex->getHistogramSize();
        lookupBins = {bins[0], bins[1], bins[2]};
    } else {
        const int rows = int(S->proxies.size());
        const int cols = DEFAULT_BINS * DEFAULT_BINS * DEFAULT_BINS;
        if (colorLookup.rows != rows || colorLookup.cols != cols || colorLookup.type() != CV_8UC1)
            colorLookup.create(rows, cols, CV_8UC1);
        colorLookup.setTo(0);
        lookupBins = {DEFAULT_BINS, DEFAULT_BINS, DEFAULT_BINS};
    }
    lookupSerial = S->uniqueId;
    lookupThreshold = parameters.textureThreshold;
    // Every proxy reads a row of its own.
    VELLIM_CHECK(colorLookup.rows >= int(skeletonState.getNumProxies()));
    VELLIM_CHECK(colorLookup.cols >= lookupBins[0] * lookupBins[1] * lookupBins[2]);
}

void CpuCore::computeSimilarities() {
    refreshLookup();
    simBuffers.assign(viewData.size(), nullptr);
    for (size_t v = 0; v < viewData.size(); ++v) {
        ImageBuffer& I = *viewData[v].image;
        auto g = std::make_shared<GaussImageBuffer>(I.getVideoFrame(), int32_t(I.getWidth()), int32_t(I.getHeight()),
                                                    I.getTimestamp());
        simBuffers[v] = std::make_shared<SimilarityBuffer>(g, I.getTimestamp());
    }
    for (const ImageCell& cell : imageCells) calculateSimilarity(cell);
}

void CpuCore::calculateSimilarity(const ImageCell& cell) {
    const uint32_t V = cell.viewIndex;
    const size_t n = skeletonState.getNumProxies();
    std::vector<float> tSimilarity(n);
    std::vector<int32_t> inGroup(n, 0);
    for (uint32_t p : bodyPartGroups[cell.groupIndex].proxies)
        if (p < n) inGroup[p] = 1;
    SimilarityBuffer& sim = *simBuffers[V];
    // The buffer is ours until it is handed out: fill its Gaussian image in place.
    auto& G = const_cast<GaussImageBuffer&>(*sim.gaussImage);
    const ViewData& vd = viewData[V];
    if (cell.rect.width <= 0 || cell.rect.height <= 0) return;

    const cv::Mat image = vd.image->convertToOpenCV();
    cv::Mat small;
    downsampleImage(image(cell.rect), cell.pixelStep, cv::Size(cell.rectSteps.width, cell.rectSteps.height), small);

    const float w = 1.0f / float(vd.image->getWidth());
    const float step = float(cell.pixelStep);
    const float sigma = (w * 0.5f) * step * 1.4142135f;
    const int32_t camera = vd.image->getVideoFrame().camera;
    std::vector<SimilarityEntry> positive, group;
    const bool negativeBlobs = parameters.useNegativeBlobs;
    for (int r = 0; r < small.rows; ++r) {
        const uint8_t* row = small.ptr<uint8_t>(r);
        for (int c = 0; c < small.cols; ++c) {
            std::fill(tSimilarity.begin(), tSimilarity.end(), UNREACHED);
            const std::array<float, 4> sample{((float(c) + 0.5f) * step + float(cell.rect.x)) * w,
                                              ((float(r) + 0.5f) * step + float(cell.rect.y)) * w, sigma,
                                              sigma * sigma};
            const uint8_t* colour = row + size_t(c) * 3;
            sampleSimilarity(tSimilarity, colour, sample, vd.proxies2d, vd.pruningRadii, camera, cell.colorGains);
            int64_t gindex = -1;
            for (size_t j = 0; j < n; ++j) {
                const float D = tSimilarity[j];
                if (!(D > -2.0f)) continue;
                if (!((negativeBlobs && inGroup[j] == 1) || D > 0.0f)) continue;
                if (gindex < 0) {
                    gindex = int64_t(G.gaussians.size());
                    G.gaussians.push_back(sample);
                    G.colors.push_back({colour[0], colour[1], colour[2]});
                    G.weights.push_back(cell.weight);
                }
                const SimilarityEntry e{D, uint32_t(gindex), uint32_t(j)};
                if (inGroup[j] == 1) group.push_back(e);
                if (D > 0.0f) positive.push_back(e);
            }
        }
    }
    sim.positiveSimilarities.insert(sim.positiveSimilarities.end(), positive.begin(), positive.end());
    sim.groupSimilarities.insert(sim.groupSimilarities.end(), group.begin(), group.end());
}

void CpuCore::sampleSimilarity(std::vector<float>& tSimilarity, const uint8_t* colour,
                               const std::array<float, 4>& sample, const std::vector<std::array<float, 4>>& proxies2d,
                               const std::vector<float>& pruningRadii, int32_t /*cameraId*/,
                               const std::array<float, 3>& colorGains) const {
    VELLIM_CHECK(tSimilarity.size() == proxies2d.size());
    const float x = sample[0], y = sample[1];
    const size_t n = proxies2d.size();
    if (parameters.useSilhouettes) {
        const float s = float(colour[0]) * BYTE_TO_UNIT * 2.0f - 1.0f;
        for (size_t i = 0; i < n; ++i) {
            const float dx = proxies2d[i][0] - x, dy = proxies2d[i][1] - y;
            if (dx * dx + dy * dy <= pruningRadii[i] * pruningRadii[i]) tSimilarity[i] = s;
        }
        return;
    }
    // Trilinear corners and weights are the same for every proxy: work them out
    // only once a proxy reaches the sample.
    bool prepared = false;
    int corner[8] = {0};
    float cornerWeight[8] = {0};
    for (size_t i = 0; i < n; ++i) {
        const float dx = proxies2d[i][0] - x, dy = proxies2d[i][1] - y;
        if (!(dx * dx + dy * dy <= pruningRadii[i] * pruningRadii[i])) continue;
        if (!prepared) {
            const float R = float(colour[0]) * colorGains[0] * BYTE_TO_UNIT;
            const float Gc = float(colour[1]) * colorGains[1] * BYTE_TO_UNIT;
            const float B = float(colour[2]) * colorGains[2] * BYTE_TO_UNIT;
            const std::array<float, 3> hsv = rgb2hsv(R, Gc, B);
            int lo[3], hi[3];
            float wl[3], wh[3];
            for (int a = 0; a < 3; ++a) {
                const int bins = lookupBins[size_t(a)];
                // Gains may push a channel past 1: such colours read the
                // table's last bin instead of bytes outside the row.
                float l = float(bins - 1) * hsv[size_t(a)];
                if (!(l >= 0.0f)) l = 0.0f;
                if (l > float(bins - 1)) l = float(bins - 1);
                const float f = std::floor(l), c = std::ceil(l);
                lo[a] = int(f);
                hi[a] = int(c);
                wl[a] = c - l;
                wh[a] = 1.0f - (c - l);
                if (lo[a] == hi[a]) {
                    wl[a] = 1.0f;
                    wh[a] = 0.0f;
                }
            }
            const int bh = lookupBins[0], bs = lookupBins[1];
            for (int k = 0; k < 8; ++k) {
                const int ih = (k & 1) ? hi[0] : lo[0];
                const int is = (k & 2) ? hi[1] : lo[1];
                const int iv = (k & 4) ? hi[2] : lo[2];
                corner[k] = (iv * bs + is) * bh + ih;
                cornerWeight[k] = ((k & 1) ? wh[0] : wl[0]) * ((k & 2) ? wh[1] : wl[1]) * ((k & 4) ? wh[2] : wl[2]);
            }
            prepared = true;
        }
        const uint8_t* rowBytes = colorLookup.ptr<uint8_t>(int(i));
        float q = 0.0f;
        for (int k = 0; k < 8; ++k) q += float(rowBytes[corner[k]]) * cornerWeight[k];
        const int qi = int(q + 0.5f);
        const float P = float(qi) * LOOKUP_BYTE_TO_UNIT * 2.0f - 1.0f;
        tSimilarity[i] = std::max(tSimilarity[i], P);
    }
}

void CpuCore::getBuffers(int32_t /*kind*/, std::vector<std::shared_ptr<GaussImageBuffer>>& gaussImages,
                         std::vector<std::shared_ptr<SimilarityBuffer>>& similarities) {
    if (&similarities != &simBuffers) similarities = simBuffers;
    gaussImages.clear();
    for (const auto& s : similarities)
        gaussImages.push_back(std::const_pointer_cast<GaussImageBuffer>(s->gaussImage));
}
