// The CPU core's image Gaussians and their colour similarities with the proxies.
#include <algorithm>
#include <cmath>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The table corners around a colour and their trilinear weights (the same for
// every proxy's row), in corner order; corners of weight 0 are left out, their
// products would add +0 to a sum that is never negative. Returns the count.
int trilinearCorners(const uint8_t* colour, const std::array<float, 3>& colorGains,
                     const std::array<int32_t, 3>& lookupBins, int corner[8], float cornerWeight[8]) {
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
    int m = 0;
    for (int k = 0; k < 8; ++k) {
        const int ih = (k & 1) ? hi[0] : lo[0];
        const int is = (k & 2) ? hi[1] : lo[1];
        const int iv = (k & 4) ? hi[2] : lo[2];
        const float weight = ((k & 1) ? wh[0] : wl[0]) * ((k & 2) ? wh[1] : wl[1]) * ((k & 4) ? wh[2] : wl[2]);
        if (weight == 0.0f) continue;
        corner[m] = (iv * bs + is) * bh + ih;
        cornerWeight[m] = weight;
        ++m;
    }
    return m;
}

// A proxy's similarity from its table row, rounded to the table's bytes.
float lookupSimilarity(const uint8_t* rowBytes, const int corner[8], const float cornerWeight[8], int corners) {
    float q = 0.0f;
    for (int k = 0; k < corners; ++k) q += float(rowBytes[corner[k]]) * cornerWeight[k];
    const int qi = int(q + 0.5f);
    return float(qi) * LOOKUP_BYTE_TO_UNIT * 2.0f - 1.0f;
}

// lookupSimilarity for LOOKUP_BLOCK proxies side by side, from their bytes in
// the table by bin (a bin's bytes stride apart): each sum runs over the
// corners in their order, as for one proxy alone.
template <size_t BLOCK>
void lookupBlockOf(const uint8_t* bytes, size_t stride, const int corner[8], const float cornerWeight[8], int corners,
                   float out[BLOCK]) {
#ifdef __SSE2__
    if constexpr (BLOCK == 8) {
        // The same products and sums, four lanes at a time (bytes widened as
        // integers, not converted one by one).
        const __m128i zero = _mm_setzero_si128();
        __m128 q0 = _mm_setzero_ps(), q1 = _mm_setzero_ps();
        for (int k = 0; k < corners; ++k) {
            const __m128i b8 =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + size_t(corner[k]) * stride));
            const __m128i b16 = _mm_unpacklo_epi8(b8, zero);
            const __m128 weight = _mm_set1_ps(cornerWeight[k]);
            q0 = _mm_add_ps(q0, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(b16, zero)), weight));
            q1 = _mm_add_ps(q1, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(b16, zero)), weight));
        }
        const __m128 half = _mm_set1_ps(0.5f), unit = _mm_set1_ps(LOOKUP_BYTE_TO_UNIT), two = _mm_set1_ps(2.0f),
                     one = _mm_set1_ps(1.0f), floorValue = _mm_set1_ps(UNREACHED);
        auto finish = [&](__m128 q) {
            const __m128 qi = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_add_ps(q, half)));
            return _mm_max_ps(floorValue, _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(qi, unit), two), one));
        };
        _mm_storeu_ps(out, finish(q0));
        _mm_storeu_ps(out + 4, finish(q1));
        return;
    }
#endif
    float q[BLOCK] = {0.0f};
    for (int k = 0; k < corners; ++k) {
        const uint8_t* b = bytes + size_t(corner[k]) * stride;
        const float weight = cornerWeight[k];
        for (size_t j = 0; j < BLOCK; ++j) q[j] += float(b[j]) * weight;
    }
    for (size_t j = 0; j < BLOCK; ++j) {
        const int qi = int(q[j] + 0.5f);
        out[j] = std::max(UNREACHED, float(qi) * LOOKUP_BYTE_TO_UNIT * 2.0f - 1.0f);
    }
}

// The block sums of one row of column sums for a step known at compile time
// (the common ones): the loop over a block's columns unrolls, and the
// division by the block's area becomes the compiler's exact multiply.
template <int S>
void blockSums(const uint16_t* p, int width, uint8_t* out) {
    constexpr unsigned AREA = unsigned(S * S);
    for (int x = 0; x < width; ++x, out += 3, p += 3 * S) {
        unsigned sum0 = 0, sum1 = 0, sum2 = 0;
        for (int c = 0; c < S; ++c) {
            sum0 += p[3 * c];
            sum1 += p[3 * c + 1];
            sum2 += p[3 * c + 2];
        }
        out[0] = uint8_t(sum0 / AREA);
        out[1] = uint8_t(sum1 / AREA);
        out[2] = uint8_t(sum2 / AREA);
    }
}

} // namespace

void CpuCore::lookupBlock(const uint8_t* bytes, size_t stride, const int corner[8], const float cornerWeight[8],
                          int corners, float* out) {
    lookupBlockOf<LOOKUP_BLOCK>(bytes, stride, corner, cornerWeight, corners, out);
}

void downsampleImage(const cv::Mat& input, int pixelStep, cv::Size size, cv::Mat& output) {
    VELLIM_CHECK(size.width * pixelStep == input.cols);
    VELLIM_CHECK(size.height * pixelStep == input.rows);
    output.create(size.height, size.width, CV_8UC3);
    const int s = pixelStep;
    const int area = s * s;
    const size_t rowValues = size_t(input.cols) * 3;
    // Whole rows are summed first (a contiguous loop the compiler vectorises;
    // at most 32 rows of bytes fit 16 bits), then each block's s columns.
    VELLIM_CHECK(pixelStep >= 1 && pixelStep <= 32);
    // A block sum is below 2^18 (32 x 32 bytes): multiplying by 2^40 / area,
    // rounded up, and shifting back gives exactly the integer quotient (the
    // rounding adds less than 2^-22, less than any quotient's distance 1/area
    // to the next integer), without a division per channel.
    const uint64_t inverse = (uint64_t(1) << 40) / uint64_t(area) + 1;
    auto divide = [inverse](int sum) { return uint8_t((uint64_t(sum) * inverse) >> 40); };
    std::vector<uint16_t> columnSums(rowValues);
    // The s rows are summed a stretch of values at a time, so that the sums
    // stay in registers while the rows stream past.
    constexpr size_t STRETCH = 32;
    for (int y = 0; y < size.height; ++y) {
        size_t k0 = 0;
        for (; k0 + STRETCH <= rowValues; k0 += STRETCH) {
            uint16_t acc[STRETCH] = {0};
            for (int r = y * s; r < y * s + s; ++r) {
                const uint8_t* row = input.ptr<uint8_t>(r) + k0;
                for (size_t k = 0; k < STRETCH; ++k) acc[k] = uint16_t(acc[k] + row[k]);
            }
            std::copy(acc, acc + STRETCH, columnSums.begin() + std::ptrdiff_t(k0));
        }
        if (k0 < rowValues) {
            std::fill(columnSums.begin() + std::ptrdiff_t(k0), columnSums.end(), 0);
            for (int r = y * s; r < y * s + s; ++r) {
                const uint8_t* row = input.ptr<uint8_t>(r);
                for (size_t k = k0; k < rowValues; ++k) columnSums[k] = uint16_t(columnSums[k] + row[k]);
            }
        }
        uint8_t* out = output.ptr<uint8_t>(y);
        const uint16_t* p = columnSums.data();
        switch (s) {
        case 2: blockSums<2>(p, size.width, out); break;
        case 3: blockSums<3>(p, size.width, out); break;
        case 4: blockSums<4>(p, size.width, out); break;
        case 5: blockSums<5>(p, size.width, out); break;
        case 6: blockSums<6>(p, size.width, out); break;
        case 8: blockSums<8>(p, size.width, out); break;
        default:
            for (int x = 0; x < size.width; ++x, out += 3) {
                int sum[3] = {0, 0, 0};
                for (int c = 0; c < s; ++c, p += 3) {
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                }
                out[0] = divide(sum[0]);
                out[1] = divide(sum[1]);
                out[2] = divide(sum[2]);
            }
        }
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
    buildLookupByBin();
}

void CpuCore::buildLookupByBin() {
    const size_t rows = size_t(std::max(0, colorLookup.rows));
    const size_t bins = size_t(lookupBins[0]) * size_t(lookupBins[1]) * size_t(lookupBins[2]);
    lookupBlocks_ = (rows + LOOKUP_BLOCK - 1) / LOOKUP_BLOCK;
    const size_t stride = lookupBlocks_ * LOOKUP_BLOCK;
    lookupByBin_.assign(bins * stride, 0);
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* row = colorLookup.ptr<uint8_t>(int(r));
        for (size_t b = 0; b < bins; ++b) lookupByBin_[b * stride + r] = row[b];
    }
    lookupByBinOf_ = colorLookup.data;
}

void CpuCore::computeSimilarities() {
    refreshLookup();
    // The last frame's lists that nobody else holds lend their storage to this
    // frame's: a tracker prepares frame after frame, and growing fresh arrays
    // each time costs reallocations and first touches of new pages.
    std::vector<std::shared_ptr<SimilarityBuffer>> previous;
    previous.swap(simBuffers);
    simBuffers.assign(viewData.size(), nullptr);
    for (size_t v = 0; v < viewData.size(); ++v) {
        ImageBuffer& I = *viewData[v].image;
        auto g = std::make_shared<GaussImageBuffer>(I.getVideoFrame(), int32_t(I.getWidth()), int32_t(I.getHeight()),
                                                    I.getTimestamp());
        auto s = std::make_shared<SimilarityBuffer>(g, I.getTimestamp());
        if (v < previous.size() && previous[v] && previous[v].use_count() == 1) {
            SimilarityBuffer& old = *previous[v];
            s->positiveSimilarities.swap(old.positiveSimilarities);
            s->groupSimilarities.swap(old.groupSimilarities);
            s->positiveSimilarities.clear();
            s->groupSimilarities.clear();
            if (old.gaussImage && old.gaussImage.use_count() == 1) {
                auto& oldG = const_cast<GaussImageBuffer&>(*old.gaussImage);
                g->gaussians.swap(oldG.gaussians);
                g->colors.swap(oldG.colors);
                g->weights.swap(oldG.weights);
                g->gaussians.clear();
                g->colors.clear();
                g->weights.clear();
            }
        }
        simBuffers[v] = s;
    }
    for (const ImageCell& cell : imageCells) calculateSimilarity(cell);
}

void CpuCore::calculateSimilarity(const ImageCell& cell) {
    const uint32_t V = cell.viewIndex;
    const size_t n = skeletonState.getNumProxies();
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
    // Cells append to the view's lists in turn, so entries go there directly.
    std::vector<SimilarityEntry>& positive = sim.positiveSimilarities;
    std::vector<SimilarityEntry>& group = sim.groupSimilarities;
    const bool negativeBlobs = parameters.useNegativeBlobs;
    const bool silhouettes = parameters.useSilhouettes;
    const auto& proxies2d = vd.proxies2d;
    const auto& radii = vd.pruningRadii;
    VELLIM_CHECK(proxies2d.size() == n && radii.size() == n);
    // What sampleSimilarity works out for one sample, for the proxies that
    // reach it only. A proxy whose pruning circle misses a row (dy^2 > r^2)
    // misses every sample on it; of the rest, each is listed at the columns its
    // circle reaches. The exact test, dx^2 + dy^2 <= r^2 in single precision,
    // holds on one run of columns of a row: the sample's x grows with the
    // column, so |dx| falls and then rises, and so does the rounded sum. The
    // run is found by testing inwards from the circle's span (widened by two)
    // at both ends, and every column inside it needs no test. Proxies go into
    // the lists in index order, so every sample meets them in that order and
    // no per-sample array over all proxies is filled or read.
    const int columns = small.cols;
    std::vector<std::vector<uint32_t>> atColumn(size_t(std::max(0, columns)));
    // The colour cache holds for this cell's gains only.
    for (ColourSlot& slot : colourSlots_) slot.key = ~0u;
    const size_t bins = size_t(lookupBins[0]) * size_t(lookupBins[1]) * size_t(lookupBins[2]);
    if (lookupByBinOf_ != colorLookup.data || lookupBlocks_ * LOOKUP_BLOCK < n ||
        lookupByBin_.size() != bins * lookupBlocks_ * LOOKUP_BLOCK)
        buildLookupByBin();
    const size_t blocks = lookupBlocks_;
    const size_t stride = blocks * LOOKUP_BLOCK;
    if (colourStamps_.size() != COLOUR_SLOTS * blocks || colourGeneration_ > 0xF0000000u) {
        colourStamps_.assign(COLOUR_SLOTS * blocks, 0u);
        colourSimilarity_.assign(COLOUR_SLOTS * stride, 0.0f);
        colourGeneration_ = 0;
    }
    const double columnOrigin = double(cell.rect.x) / double(step) + 0.5; // column of x = 0 is -columnOrigin
    const double columnsPerUnit = 1.0 / (double(w) * double(step));
    // A sample's x, the same expression wherever it is needed.
    auto sampleX = [&](int c) { return ((float(c) + 0.5f) * step + float(cell.rect.x)) * w; };
    for (int r = 0; r < small.rows; ++r) {
        const uint8_t* row = small.ptr<uint8_t>(r);
        const float y = ((float(r) + 0.5f) * step + float(cell.rect.y)) * w;
        for (auto& list : atColumn) list.clear();
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            const float dy = proxies2d[i][1] - y;
            if (!(dy * dy <= radii[i] * radii[i])) continue;
            const double px = proxies2d[i][0], R = std::fabs(double(radii[i]));
            if (!std::isfinite(px) || !std::isfinite(R)) continue; // dx^2 would be infinite or not a number
            const double lo = std::floor((px - R) * columnsPerUnit - columnOrigin) - 2.0;
            const double hi = std::ceil((px + R) * columnsPerUnit - columnOrigin) + 2.0;
            if (hi < 0.0 || lo > double(columns - 1)) continue;
            int c0 = int(std::max(0.0, lo)), c1 = int(std::min(double(columns - 1), hi));
            auto reaches = [&](int c) {
                const float dx = proxies2d[i][0] - sampleX(c);
                return dx * dx + dy * dy <= radii[i] * radii[i];
            };
            while (c0 <= c1 && !reaches(c0)) ++c0;
            while (c1 >= c0 && !reaches(c1)) --c1;
            for (int c = c0; c <= c1; ++c) atColumn[size_t(c)].push_back(uint32_t(i));
            any = any || c0 <= c1;
        }
        if (!any) continue;
        for (int c = 0; c < columns; ++c) {
            const std::vector<uint32_t>& candidates = atColumn[size_t(c)];
            if (candidates.empty()) continue;
            const std::array<float, 4> sample{sampleX(c), y, sigma, sigma * sigma};
            const uint8_t* colour = row + size_t(c) * 3;
            int64_t gindex = -1;
            const ColourSlot* slot = nullptr;
            size_t slotStamps = 0, slotValues = 0;
            auto take = [&](uint32_t j, float D) {
                if (!(D > -2.0f)) return;
                if (!((negativeBlobs && inGroup[j] == 1) || D > 0.0f)) return;
                if (gindex < 0) {
                    gindex = int64_t(G.gaussians.size());
                    G.gaussians.push_back(sample);
                    G.colors.push_back({colour[0], colour[1], colour[2]});
                    G.weights.push_back(cell.weight);
                }
                // Fields are written in place: an entry built aside and copied
                // in as a whole is read back before its parts are stored.
                auto append = [&](std::vector<SimilarityEntry>& list) {
                    list.emplace_back();
                    SimilarityEntry& e = list.back();
                    e.value = D;
                    e.gauss2 = uint32_t(gindex);
                    e.gauss3 = j;
                };
                if (inGroup[j] == 1) append(group);
                if (D > 0.0f) append(positive);
            };
            for (uint32_t i : candidates) {
                if (silhouettes) {
                    take(i, float(colour[0]) * BYTE_TO_UNIT * 2.0f - 1.0f);
                    continue;
                }
                if (!slot) {
                    const uint32_t key = uint32_t(colour[0]) | uint32_t(colour[1]) << 8 | uint32_t(colour[2]) << 16;
                    const size_t s = size_t((key * 2654435761u) >> 24) & (COLOUR_SLOTS - 1);
                    ColourSlot& found = colourSlots_[s];
                    if (found.key != key) {
                        found.key = key;
                        found.generation = ++colourGeneration_;
                        found.corners =
                            trilinearCorners(colour, cell.colorGains, lookupBins, found.corner, found.cornerWeight);
                    }
                    slot = &found;
                    slotStamps = s * blocks;
                    slotValues = s * stride;
                }
                const size_t block = i / LOOKUP_BLOCK;
                float* values = &colourSimilarity_[slotValues + block * LOOKUP_BLOCK];
                if (colourStamps_[slotStamps + block] != slot->generation) {
                    lookupBlock(lookupByBin_.data() + block * LOOKUP_BLOCK, stride, slot->corner, slot->cornerWeight,
                                slot->corners, values);
                    colourStamps_[slotStamps + block] = slot->generation;
                }
                take(i, values[i % LOOKUP_BLOCK]);
            }
        }
    }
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
    int corners = 0;
    for (size_t i = 0; i < n; ++i) {
        const float dx = proxies2d[i][0] - x, dy = proxies2d[i][1] - y;
        if (!(dx * dx + dy * dy <= pruningRadii[i] * pruningRadii[i])) continue;
        if (!prepared) {
            corners = trilinearCorners(colour, colorGains, lookupBins, corner, cornerWeight);
            prepared = true;
        }
        const float P = lookupSimilarity(colorLookup.ptr<uint8_t>(int(i)), corner, cornerWeight, corners);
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
