// Filling, normalising, smoothing and baking colour histograms, and combining sets.
#include <cmath>
#include <cstring>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/StringUtils.h"
#include "core/misc/VellimException.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"

namespace {

// bake receives this weight and the probability below whenever setSmoothing ends up with a zero,
// and on both bakes in updateMergedSkeletonHistograms.
constexpr float DEFAULT_FOREGROUND_WEIGHT = 2.0f;
constexpr float DEFAULT_MID_PROBABILITY = 0.8f;
// Keeps R / (1 - R) finite in combineClassifiers: a bin seen only in the foreground has R = 1, is
// cut to 0.99 and is stored as about 99.
constexpr float COMBINATION_CAP = 0.99f;
// Absolute difference up to which getBaked treats a requested parameter as the one already baked.
constexpr float BAKE_CACHE_TOLERANCE = 0.001f;

// Gaussian widths as a fraction of the axis length: dark and unsaturated colours
// get wide smoothing, all others practically none.
float smoothingWidth(int i) { return 0.25f / (1.0f + (0.4f * i) * (0.4f * i)); }

// NaN fails both comparisons and is returned unchanged; in bake it then fails the range check on
// val.
float clamp01(float f) { return f < 0.0f ? 0.0f : (f > 1.0f ? 1.0f : f); }

} // namespace

// Approximates e^x as 2^y with y = x * log2(e). The whole part n goes straight into the float's
// exponent, and a quadratic approximates 2^t for the remaining fraction t. For x = -1: y =
// -1.4427, n = -2, t = 0.5573, p = 1.4730, and p / 4 = 0.3682 against the exact 0.3679. At x = 0
// the result is 1.0017, not exactly 1, so callers should divide by the sum of their weights.
float histogramFastExp(float x) {
    // Besides cutting off negligible values, this keeps n at -29 or above, so the exponent
    // arithmetic below cannot run under the range of normal floats.
    if (x < -20.0f) return 0.0f;
    const float y = 1.442695f * x;
    const float n = std::floor(y);
    const float t = y - n;
    const float p = (0.33718944f * t + 0.6576363f) * t + 1.0017247f;
    // p lies in [1, 2): adding n to its exponent overflows from n = 128 on, and
    // a non-finite x gives no exponent at all.
    if (!std::isfinite(n) || n >= 128.0f) return 0.0f;
    int32_t bits;
    std::memcpy(&bits, &p, sizeof(bits));
    // The exponent starts at bit 23 of a float. The product is used because n can be negative, and
    // shifting a negative number left is not defined in older C++ standards.
    bits += static_cast<int32_t>(n) * (1 << 23);
    float r;
    std::memcpy(&r, &bits, sizeof(r));
    return std::isfinite(r) ? r : 0.0f;
}

// Spreads one HSV sample of weight w over the eight bins around it, by trilinear interpolation.
// Component values 0 and 1 fall exactly on the first and last bin of their axis. Hue does not wrap
// here; only the smoothing in normalize joins the two ends of the hue axis.
void HistogramClassifier::addSample(const Float3& c, float w) {
    // Outside [0, 1] a colour would address bins outside the histogram.
    VELLIM_CHECK(c[0] >= 0.0f && c[0] <= 1.0f && c[1] >= 0.0f && c[1] <= 1.0f && c[2] >= 0.0f && c[2] <= 1.0f);
    int lo[3], hi[3];
    float wl[3], wh[3];
    for (int a = 0; a < 3; ++a) {
        const float last = static_cast<float>(histSize[a] - 1);
        float f = last * c[a];
        if (f > last) f = last;
        lo[a] = static_cast<int>(std::floor(f));
        hi[a] = static_cast<int>(std::ceil(f));
        // For f = 2.25 the bins 2 and 3 get 0.75 and 0.25. For a whole f both indices are equal,
        // wl is 0 and wh is 1, so the full weight still arrives once.
        wl[a] = static_cast<float>(hi[a]) - f;
        wh[a] = 1.0f - wl[a];
    }
    // Bits 0, 1 and 2 of k choose the lower or upper bin for hue, saturation and value. The eight
    // weights add up to one, so the histogram gains w in total, up to rounding.
    for (int k = 0; k < 8; ++k) {
        const int h = (k & 1) ? hi[0] : lo[0];
        const int s = (k & 2) ? hi[1] : lo[1];
        const int v = (k & 4) ? hi[2] : lo[2];
        const float weight = ((k & 1) ? wh[0] : wl[0]) * ((k & 2) ? wh[1] : wl[1]) * ((k & 4) ? wh[2] : wl[2]);
        binsCount[binIndex(h, s, v)] += w * weight;
    }
}

// Derives binsNormalized from binsCount, which stays untouched, so more samples can be added and
// the step repeated. An empty histogram yields zeros in every bin instead of a division by zero.
void HistogramClassifier::normalize(bool smooth, bool withColor) {
    double sum = 0.0;
    for (float v : binsCount) sum += v;
    const float f = sum != 0.0 ? static_cast<float>(1.0 / sum) : 0.0f;
    // The smoothing reads from this copy while it overwrites binsNormalized; reading the output
    // instead would smooth already smoothed neighbours again.
    std::vector<float> work(binsCount.size());
    for (size_t k = 0; k < work.size(); ++k) work[k] = f * binsCount[k];
    binsNormalized = work;

    if (smooth) {
        const int H = histSize[0], S = histSize[1], V = histSize[2];
        for (int v = 0; v < V; ++v) {
            const float vc = (v + 0.5f) / V;
            for (int s = 0; s < S; ++s) {
                const float sc = (s + 0.5f) / S;
                // Hue is unreliable when a colour is dark or grey, so its row follows the smaller
                // of value and saturation, while the saturation row follows value alone. Rows from
                // 16 up, a centre of 0.25 or more, get a tiny sigma. With 32 value bins, v = 7
                // gives satRow 15 and is still smoothed, v = 8 gives 17 and is not.
                const int hueRow = static_cast<int>(std::floor(64.0f * std::min(vc, sc)));
                const int satRow = static_cast<int>(std::floor(64.0f * vc));
                const float sigmaH = hueRow < 16 ? H * smoothingWidth(hueRow) : 1e-4f;
                const float sigmaS = satRow < 16 ? S * smoothingWidth(satRow) : 1e-4f;
                // The window reaches about three sigma to each side. The tiny sigma gives a radius
                // of 0, which leaves the bin with itself alone.
                int I = static_cast<int>(std::floor(3.0f * sigmaH + 0.48f));
                if (I > 8) I = 8;
                // A window as wide as the hue circle must not count a bin twice.
                const int dEnd = (I == H / 2) ? I - 1 : I;
                const int J = static_cast<int>(std::floor(3.0f * sigmaS + 0.48f));
                // Saturation has real ends, unlike hue, so its window is clipped rather than
                // wrapped.
                const int s0 = std::max(s - J, 0), s1 = std::min(s + J, S - 1);
                for (int h = 0; h < H; ++h) {
                    float acc = 0.0f, weightSum = 0.0f;
                    for (int d = -I; d <= dEnd; ++d) {
                        int src = h + d;
                        if (src < 0) src += H;
                        if (src >= H) src -= H;
                        // One wrap is enough only for offsets up to H; whatever still lies outside
                        // on a very short hue axis is skipped.
                        if (src < 0 || src >= H) continue;
                        const float wHue = histogramFastExp(-(d * d) / (2.0f * sigmaH * sigmaH));
                        for (int s2 = s0; s2 <= s1; ++s2) {
                            const float ds = static_cast<float>(s2 - s);
                            const float w = wHue * histogramFastExp(-(ds * ds) / (2.0f * sigmaS * sigmaS));
                            acc += w * work[binIndex(src, s2, v)];
                            weightSum += w;
                        }
                    }
                    VELLIM_CHECK(weightSum != 0.0f);
                    // Dividing by the weights actually used makes up for clipped windows and for
                    // the constant error of histogramFastExp. Each bin is averaged on its own, so
                    // the bins need not add up to exactly one afterwards.
                    binsNormalized[binIndex(h, s, v)] = acc / weightSum;
                }
            }
        }
    }
    // Must come last, as the colour is taken from the smoothed bins.
    if (withColor) computeColor();
}

// Sets color to the mean RGB colour of the bin centres, weighted by binsNormalized. Averaging in
// RGB avoids the jump of the hue axis, where reds lie at both ends. Each edge array needs one
// entry more than its axis has bins. Without a positive bin the colour becomes white.
void HistogramClassifier::computeColor() {
    const int H = histSize[0], S = histSize[1], V = histSize[2];
    double r = 0, g = 0, b = 0, total = 0;
    for (int v = 0; v < V; ++v)
        for (int s = 0; s < S; ++s)
            for (int h = 0; h < H; ++h) {
                const float w = binsNormalized[binIndex(h, s, v)];
                // Written as a negation so that NaN is skipped together with zero and negative
                // bins.
                if (!(w > 0.0f)) continue;
                const float hc = 0.5f * (hueEdges[static_cast<size_t>(h)] + hueEdges[static_cast<size_t>(h) + 1]);
                const float sc = 0.5f * (saturationEdges[static_cast<size_t>(s)] + saturationEdges[static_cast<size_t>(s) + 1]);
                const float vcen = 0.5f * (valueEdges[static_cast<size_t>(v)] + valueEdges[static_cast<size_t>(v) + 1]);
                const std::array<float, 3> rgb = hsv2rgb(hc, sc, vcen);
                r += w * rgb[0];
                g += w * rgb[1];
                b += w * rgb[2];
                total += w;
            }
    if (total > 0.0)
        color = Float3{static_cast<float>(r / total), static_cast<float>(g / total), static_cast<float>(b / total)};
    else
        color = Float3{1, 1, 1};
}

// Converts RGB samples to HSV and adds them to histogram i, with one weight per colour. An empty
// colour list returns before the checks, so neither i nor the weights are looked at then.
void HistogramClassifiers::addSamples(size_t i, const std::vector<Float3>& rgbColors, const std::vector<float>& weights) {
    if (rgbColors.empty()) return;
    const std::vector<Float3>& colors = rgbColors;
    VELLIM_CHECK(colors.size() == weights.size());
    VELLIM_CHECK(i < histograms.size());
    for (size_t k = 0; k < rgbColors.size(); ++k) {
        const std::array<float, 3> hsv = rgb2hsv(rgbColors[k][0], rgbColors[k][1], rgbColors[k][2]);
        histograms[i].addSample(Float3{hsv[0], hsv[1], hsv[2]}, weights[k]);
    }
}

void HistogramClassifiers::addBackgroundSamples(const std::vector<Float3>& rgbColors, float weight) {
    for (const Float3& c : rgbColors) {
        const std::array<float, 3> hsv = rgb2hsv(c[0], c[1], c[2]);
        background.addSample(Float3{hsv[0], hsv[1], hsv[2]}, weight);
    }
}

// Turns the collected counts into usable tables. The bins must be normalised before bake reads
// them, and isInitialized must be set before the call because bake checks it. The background is
// smoothed regardless of smoothHistograms.
void HistogramClassifiers::finalize(float a, float b, bool smoothHistograms) {
    isNewFormat = true;
    background.normalize(true, true);
    for (HistogramClassifier& h : histograms) h.normalize(smoothHistograms, true);
    isInitialized = true;
    bake(a, b);
}

// Writes one byte per histogram and bin, from 0 for background to 255 for foreground, and the same
// values with rows and columns swapped. a multiplies the foreground bins; b is the foreground
// share that lands in the middle of the byte range. With a = 2, b = 0.8 and fg equal to bg, f =
// 1/3, g = 0.2, r = 0.583 and the entry is 106.
void HistogramClassifiers::bake(float a, float b) {
    VELLIM_CHECK(isInitialized == true);
    const int n = static_cast<int>(histograms.size());
    const int B = histSize[0] * histSize[1] * histSize[2];
    if (bakedTable.empty() || bakedTable.rows != n || bakedTable.cols != B || bakedTable.type() != CV_8UC1)
        bakedTable.create(n, B, CV_8UC1);
    if (bakedTableTransposed.empty() || bakedTableTransposed.rows != B || bakedTableTransposed.cols != n ||
        bakedTableTransposed.type() != CV_8UC1)
        bakedTableTransposed.create(B, n, CV_8UC1);
    bakedForegroundWeight = a;
    bakedMidProbability = b;
    if (isNewFormat) VELLIM_CHECK(background.binsNormalized.size() >= static_cast<size_t>(B));
    // f is a background share, so the midpoint b is turned into one too. At f = g, r is 0.5 and
    // the entry 127.
    const float g = 1.0f - b;
    for (int i = 0; i < n; ++i) {
        const std::vector<float>& fgBins = histograms[static_cast<size_t>(i)].binsNormalized;
        VELLIM_CHECK(fgBins.size() >= static_cast<size_t>(B));
        uint8_t* row = bakedTable.ptr<uint8_t>(i);
        // A negative first bin switches the whole histogram off: its row becomes 0, the same entry
        // as for certain background.
        if (B > 0 && fgBins[0] < 0.0f) {
            for (int k = 0; k < B; ++k) {
                row[k] = 0;
                bakedTableTransposed.at<uint8_t>(k, i) = 0;
            }
            continue;
        }
        for (int k = 0; k < B; ++k) {
            float f;
            if (isNewFormat) {
                const float fg = fgBins[static_cast<size_t>(k)];
                const float bg = background.binsNormalized[static_cast<size_t>(k)];
                // A bin empty in both histograms counts as background, which also avoids 0 / 0.
                f = (fg == 0.0f && bg == 0.0f) ? 1.0f : clamp01(bg / (a * fg + bg));
            } else {
                // In this format the bins already hold the background share, so a has no influence
                // and only b shapes the result.
                f = clamp01(fgBins[static_cast<size_t>(k)]);
            }
            // Two straight pieces that meet at 0.5: f from 0 to g maps to 0 to 0.5, and f from g
            // to 1 maps to 0.5 to 1.
            const float r = f >= g ? 0.5f + 0.5f * (f - g) / (1.0f - g) : 0.5f * f / g;
            const float val = 255.0f * (1.0f - r);
            VELLIM_CHECK(val >= 0.0f && val <= 255.0f);
            const uint8_t e = static_cast<uint8_t>(val);
            row[k] = e;
            bakedTableTransposed.at<uint8_t>(k, i) = e;
        }
    }
}

// Bakes again only if the tables are missing, the number of histograms differs or a parameter
// moved beyond the tolerance. Changed bin contents are not noticed, so code that edits bins has to
// call bake itself.
void HistogramClassifiers::getBaked(cv::Mat& table, cv::Mat& tableTransposed, float a, float b) {
    const bool cached = !bakedTable.empty() && !bakedTableTransposed.empty() &&
                        bakedTable.rows == static_cast<int>(histograms.size()) &&
                        std::fabs(a - bakedForegroundWeight) <= BAKE_CACHE_TOLERANCE &&
                        std::fabs(b - bakedMidProbability) <= BAKE_CACHE_TOLERANCE;
    if (!cached) bake(a, b);
    // Copies are handed out because a later bake rewrites the member tables in place when their
    // size still fits.
    table = bakedTable.clone();
    tableTransposed = bakedTableTransposed.clone();
}

// Bakes again with new parameters: a negative value keeps the current one, zero selects the
// default. Negatives are resolved first, so a stored zero is replaced as well.
void HistogramClassifiers::setSmoothing(float a, float b) {
    if (a < 0.0f) a = bakedForegroundWeight;
    if (b < 0.0f) b = bakedMidProbability;
    if (a == 0.0f) a = DEFAULT_FOREGROUND_WEIGHT;
    // A zero b would make g equal to 1 in bake, and f = 1 would then divide zero by zero.
    if (b == 0.0f) b = DEFAULT_MID_PROBABILITY;
    bake(a, b);
}

// Merges sets with equal histogram sizes and proxy counts by keeping, for each proxy and bin, the
// largest foreground share R found in the sets. The share is stored as R / (1 - R) against a
// background of 1. For fg = 0.03 and bg = 0.01, R is 0.75 and the bin becomes 3, which 3 / (3 + 1)
// turns back into 0.75.
std::shared_ptr<HistogramClassifiers> combineClassifiers(const std::vector<std::shared_ptr<HistogramClassifiers>>& classifiers,
                                                         float a, float b) {
    VELLIM_CHECK(!classifiers.empty());
    VELLIM_CHECK(classifiers[0] != nullptr);
    const size_t numProxies = classifiers[0]->histograms.size();
    const Int3 hSize = classifiers[0]->getHistogramSize();
    auto out = std::make_shared<HistogramClassifiers>(numProxies, hSize, true);
    std::fill(out->background.binsCount.begin(), out->background.binsCount.end(), 1.0f);
    std::fill(out->background.binsNormalized.begin(), out->background.binsNormalized.end(), 1.0f);
    const size_t B = out->background.binsNormalized.size();
    for (size_t i = 0; i < classifiers.size(); ++i) {
        VELLIM_CHECK(classifiers[i] != nullptr);
        VELLIM_CHECK(classifiers[i]->getHistogramSize() == hSize);
        VELLIM_CHECK(classifiers[i]->histograms.size() == numProxies);
        const HistogramClassifiers& c = *classifiers[i];
        VELLIM_CHECK(c.background.binsNormalized.size() >= B);
        for (size_t p = 0; p < numProxies; ++p) {
            const std::vector<float>& fgBins = c.histograms[p].binsNormalized;
            VELLIM_CHECK(fgBins.size() >= B);
            HistogramClassifier& target = out->histograms[p];
            for (size_t k = 0; k < B; ++k) {
                const float fg = fgBins[k], bg = c.background.binsNormalized[k];
                float R = fg + bg > 0.0f ? fg / (fg + bg) : 0.0f;
                if (R > COMBINATION_CAP) R = COMBINATION_CAP;
                const float N = target.binsNormalized[k];
                // Compares shares, not stored ratios. The comparison is strict, so on a tie the
                // earlier value stays.
                if (N / (N + 1.0f) < R) {
                    target.binsNormalized[k] = R / (1.0f - R);
                    target.binsCount[k] = R / (1.0f - R);
                }
            }
        }
    }
    out->isInitialized = true;
    out->bake(a, b);
    return out;
}

// Builds a new set from the merged skeleton's current one and overwrites the proxy range of each
// matching actor. Actors that are unknown, have no histograms or differ in histogram size are
// logged and skipped, so their range keeps the combined values. Null skeletons and differing proxy
// counts fail a check instead.
void updateMergedSkeletonHistograms(Skeleton& mergedSkeleton, const std::map<uint32_t, std::shared_ptr<Skeleton>>& actors) {
    VELLIM_CHECK(mergedSkeleton.classifiers != nullptr);
    std::shared_ptr<HistogramClassifiers> output =
        combineClassifiers({mergedSkeleton.classifiers}, DEFAULT_FOREGROUND_WEIGHT, DEFAULT_MID_PROBABILITY);
    VELLIM_CHECK(output->histograms.size() == output->colors.size());
    for (auto it = actors.begin(); it != actors.end(); ++it) {
        auto sub = mergedSkeleton.subSkeletons.find(it->first);
        if (sub == mergedSkeleton.subSkeletons.end()) {
            logWarning("updateMergedSkeletonHistograms: actor %x not in the mergedSkeleton!", it->first);
            continue;
        }
        const int numProxies = sub->second.numProxies;
        const int proxyOffset = sub->second.proxyOffset;
        VELLIM_CHECK(it->second != nullptr);
        VELLIM_CHECK(it->second->getNumProxies() == numProxies);
        const std::shared_ptr<HistogramClassifiers>& aC = it->second->classifiers;
        if (!aC) {
            logWarning("updateMergedSkeletonHistograms: actor %x has no histograms!", it->first);
            continue;
        }
        if (aC->histSize != output->histSize) {
            logWarning("updateMergedSkeletonHistograms: incompatible histogram sizes!");
            continue;
        }
        // Only the foreground histograms are copied, so they must already be relative to a
        // background of ones, as combineClassifiers produces. Against any other background their
        // values would mean something else in the output.
        for (size_t i = 0; i < aC->background.binsCount.size(); ++i) {
            VELLIM_CHECK(fabs(aC->background.binsCount[i] - 1.0f) < 0.000001f);
            VELLIM_CHECK(fabs(aC->background.binsNormalized[i] - 1.0f) < 0.000001f);
        }
        VELLIM_CHECK(aC->histograms.size() == aC->colors.size());
        VELLIM_CHECK(numProxies >= 0 && proxyOffset >= 0 && static_cast<size_t>(numProxies) <= aC->histograms.size() &&
                     static_cast<size_t>(proxyOffset) + static_cast<size_t>(numProxies) <= output->histograms.size());
        // Proxy i of the actor is proxy proxyOffset + i of the merged skeleton: three proxies at
        // offset 5 fill 5, 6 and 7.
        for (int i = 0; i < numProxies; ++i) {
            output->histograms[static_cast<size_t>(proxyOffset + i)] = aC->histograms[static_cast<size_t>(i)];
            output->colors[static_cast<size_t>(proxyOffset + i)] = aC->colors[static_cast<size_t>(i)];
        }
    }
    // The tables baked inside combineClassifiers predate the copied histograms. The skeleton
    // receives the new set only after this second bake.
    output->bake(DEFAULT_FOREGROUND_WEIGHT, DEFAULT_MID_PROBABILITY);
    mergedSkeleton.classifiers = output;
}
