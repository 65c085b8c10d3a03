/*
 * Draws the colour histogram view of one actor: its proxies tinted by how much their histogram
 * overlaps the background's, plus a point cloud of the histogram bins. The overlap pass yields
 * both the proxy tints and the summed proxy histogram, and the cloud runs that pass again to turn
 * the sum into a mean. Each bin is then placed in HSV, opponent and RGB layouts, and the points
 * are sorted by depth before blending. Skeletons without classifiers draw nothing. The one piece
 * of shared state is the flag that limits the bin mismatch warning.
 */
#include "character/HistogramView.h"

#include <GL/gl.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "common/viewport/CentralWindow.h"
#include "common/viewport/renderSkeleton.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/StringUtils.h"
#include "core/misc/log.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"

namespace {

std::atomic<bool> g_binWarningGiven{false};

// The side is divided by the bin count of each axis when points are placed, so more bins give a
// smaller cloud.
constexpr float CUBE_SIDE = 12800.0f;
// Shifts along y that set the three colour layouts apart.
constexpr float OFFSET_HSV = -1050.0f, OFFSET_OPPONENT = -3050.0f, OFFSET_RGB = -4050.0f;
constexpr float X_MEAN = 2000.0f, X_OVERLAP = 1000.0f;
constexpr float POINT_SIZE = 20.0f;
constexpr float WEIGHT_TO_ALPHA = 200.0f;

// Maps 0..1 to 0..bins-1. The negated comparison also sends NaN to bin 0, and the final min
// catches a product that rounds up to bins for a value just below 1.
int directBin(float value, int bins) {
    if (bins <= 0) return 0;
    if (value >= 1.0f) return bins - 1;
    if (!(value > 0.0f)) return 0;
    return std::min(bins - 1, int(float(bins) * value));
}

// The table entry of an 8-bit code; values of 1.0 (and beyond) read the last
// entry instead of one past the table.
int tableBin(const std::array<uint8_t, 256>& table, float value, float rounding) {
    // The rounding term is 0.5 when indices are cross-checked and 0 when a bin centre is looked
    // up.
    int code = int(256.0f * value + rounding);
    code = std::max(0, std::min(255, code));
    return table[size_t(code)];
}

// Takes the midpoint of the bin's two edges, or assumes uniform bins when the edge list is too
// short: bin 3 of 16 gives 3.5 / 16 = 0.21875.
float binCentre(const std::array<uint8_t, 256>& table, const std::vector<float>& edges, float value, int bins) {
    const int b = tableBin(table, value, 0.0f);
    if (size_t(b) + 1 < edges.size()) return 0.5f * (edges[size_t(b)] + edges[size_t(b) + 1]);
    return (float(b) + 0.5f) / float(std::max(1, bins));
}

} // namespace

// Blends smoothly from green at no overlap to red at HISTOGRAM_OVERLAP_SCALE and beyond. A quarter
// of the scale gives t = 2.5 * 0.0625 = 0.156, still mostly green.
std::array<float, 3> overlapColour(float overlap) {
    float s = overlap / HISTOGRAM_OVERLAP_SCALE;
    s = std::max(0.0f, std::min(1.0f, s));
    const float t = (3 - 2 * s) * s * s;
    return {t, 1 - t, 0};
}

void resetHistogramBinWarning() { g_binWarningGiven = false; }

int histogramBinIndex(float u, float v, float w, const HistogramClassifier& layout) {
    const int b0 = layout.histSize[0], b1 = layout.histSize[1], b2 = layout.histSize[2];
    // The first channel varies fastest. With sizes 4, 4, 4, bins 2, 1, 3 give (3 * 4 + 1) * 4 + 2
    // = 54.
    const int direct = (directBin(w, b2) * b1 + directBin(v, b1)) * b0 + directBin(u, b0);
    const int table = (tableBin(layout.valueLookup, w, 0.5f) * b1 + tableBin(layout.saturationLookup, v, 0.5f)) * b0 +
                      tableBin(layout.hueLookup, u, 0.5f);
    // The table result serves only as a check. The exchange runs just on a mismatch, so one
    // warning is logged until the flag is reset.
    if (direct != table && !g_binWarningGiven.exchange(true))
        logWarning("bins don't match for %.3f %.3f %.3f (old %d vs new %d)", u, v, w, direct, table);
    return direct;
}

std::vector<std::array<float, 3>> proxyOverlapColours(const SkeletonState& state, std::vector<float>* sum) {
    std::vector<std::array<float, 3>> colours;
    const Skeleton* skeleton = state.getRawSkeleton();
    if (!skeleton || !skeleton->classifiers) return colours;
    const HistogramClassifiers& model = *skeleton->classifiers;
    const std::vector<float>& bg = model.background.binsNormalized;
    const size_t m = bg.size();
    std::vector<float> total(m, 0.0f);
    // Clamped first, because a negative count would turn into a huge size_t.
    const size_t n = size_t(std::max(0, skeleton->getNumProxies()));
    for (size_t i = 0; i < n; ++i) {
        // A proxy without its own histogram of the background's length cannot
        // be compared: white, and nothing added to the sum.
        if (i >= model.histograms.size() || model.histograms[i].binsNormalized.size() != m || m == 0) {
            colours.push_back({1, 1, 1});
            continue;
        }
        const std::vector<float>& h = model.histograms[i].binsNormalized;
        float overlap = 0;
        for (size_t j = 0; j < m; ++j) {
            // Histogram intersection: {0.5, 0.5} against {0.25, 0.75} gives 0.25 + 0.5 = 0.75.
            overlap += std::min(h[j], bg[j]);
            total[j] += h[j];
        }
        colours.push_back(overlapColour(overlap));
    }
    if (sum) *sum = std::move(total);
    return colours;
}

std::vector<HistogramPoint> histogramCloud(const SkeletonState& state, const std::array<float, 3>& p,
                                           const std::array<float, 3>& d) {
    std::vector<HistogramPoint> points;
    const Skeleton* skeleton = state.getRawSkeleton();
    if (!skeleton || !skeleton->classifiers) return points;
    const HistogramClassifiers& model = *skeleton->classifiers;
    const HistogramClassifier& layout = model.background;
    const std::vector<float>& bg = layout.binsNormalized;
    const int b0 = layout.histSize[0], b1 = layout.histSize[1], b2 = layout.histSize[2];
    // Everything below indexes by bin, so the background must hold exactly one weight per bin. The
    // product is formed in size_t to keep it from overflowing int.
    if (b0 <= 0 || b1 <= 0 || b2 <= 0 || bg.size() != size_t(b0) * size_t(b1) * size_t(b2)) return points;
    std::vector<float> sum;
    proxyOverlapColours(state, &sum);
    // Proxies without a usable histogram still count in the divisor and so lower the mean; the
    // minimum of 1 avoids dividing by zero.
    const size_t n = size_t(std::max(1, skeleton->getNumProxies()));
    std::vector<float> mean(bg.size()), ov(bg.size());
    for (size_t j = 0; j < bg.size(); ++j) {
        mean[j] = (j < sum.size() ? sum[j] : 0.0f) / float(n);
        ov[j] = std::min(bg[j], mean[j]);
    }
    auto add = [&](float r, float g, float b, int idx, float x, float y, float z) {
        if (idx < 0 || size_t(idx) >= bg.size()) return;
        const float depth = (x - p[0]) * d[0] + (y - p[1]) * d[1] + (z - p[2]) * d[2];
        const float weights[3] = {bg[size_t(idx)], mean[size_t(idx)], ov[size_t(idx)]};
        // Background, mean and overlap sit side by side in x, at offsets 0, 2000 and 1000, which
        // puts the overlap between the other two.
        const float xs[3] = {x, x + X_MEAN, x + X_MEAN - X_OVERLAP};
        for (int k = 0; k < 3; ++k)
            if (weights[k] > 0) {
                // Only x differs between the copies, so the depth shifts by that offset times the
                // view direction's x.
                const float dk = depth + (xs[k] - x) * d[0];
                points.push_back({r, g, b, weights[k], xs[k], y, z, dk});
            }
    };
    auto inUnit = [](float a) { return a >= 0.0f && a <= 1.0f; };
    for (int i = 0; i < b2; ++i)
        for (int j = 0; j < b1; ++j)
            for (int k = 0; k < b0; ++k) {
                const float u = float(k) / float(b0), v = float(j) / float(b1), w = float(i) / float(b2);
                const int idx = histogramBinIndex(u, v, w, layout);
                const float c0 = binCentre(layout.hueLookup, layout.hueEdges, u, b0);
                const float c1 = binCentre(layout.saturationLookup, layout.saturationEdges, v, b1);
                const float c2 = binCentre(layout.valueLookup, layout.valueEdges, w, b2);
                const std::array<float, 3> rgb = hsv2rgb(c0, c1, c2);
                const float r = rgb[0], g = rgb[1], b = rgb[2];
                add(r, g, b, idx, c0 * CUBE_SIDE / float(b0), c1 * CUBE_SIDE / float(b1) + OFFSET_HSV,
                    c2 * CUBE_SIDE / float(b2));
                // Colours outside the unit cube keep their HSV point but get no opponent or RGB
                // point.
                if (!(inUnit(r) && inUnit(g) && inUnit(b))) continue;
                const std::array<float, 3> hsv = rgb2hsv(r, g, b);
                // The bin is looked up anew from the converted colour, so it can differ from idx.
                const int idx2 = histogramBinIndex(hsv[0], hsv[1], hsv[2], layout);
                const float M = std::max(r, std::max(g, b));
                float ox = 0.5f, oy = 0.5f, oz = 0;
                // Black has no chroma to normalise and stays at the centre with height 0. Pure red
                // gives (1, 0.25, 1), and any grey has ox = oy = 0.5.
                if (M != 0) {
                    ox = (0.5f * r - 0.5f * b) / M + 0.5f;
                    oy = (0.5f * g - 0.25f * r - 0.25f * b) / M + 0.5f;
                    oz = M;
                }
                add(r, g, b, idx2, ox * CUBE_SIDE / float(b0), oy * CUBE_SIDE / float(b1) + OFFSET_OPPONENT,
                    oz * CUBE_SIDE / float(b2));
                add(r, g, b, idx2, r * CUBE_SIDE / float(b0), g * CUBE_SIDE / float(b1) + OFFSET_RGB,
                    b * CUBE_SIDE / float(b2));
            }
    return points;
}

void drawHistogramView(RenderSkeleton& renderer, const SkeletonState& state, float alpha, const CentralWindow& v) {
    const Skeleton* skeleton = state.getRawSkeleton();
    if (!skeleton || !skeleton->classifiers) return;
    const std::vector<std::array<float, 3>> colours = proxyOverlapColours(state);
    ColourList list;
    for (const auto& c : colours) list.push_back(Float3{c[0], c[1], c[2]});
    renderer.drawSkeletonProxies(state, list, alpha);
    // The cloud appears only in viewports whose cameraIndex is negative; the others stop at the
    // proxies.
    if (v.cameraIndex >= 0) return;

    const CamVec3 pos = v.camera.getPosition();
    const CamVec3 dir = v.camera.getViewDirection();
    std::vector<HistogramPoint> cloud = histogramCloud(state, {pos.x, pos.y, pos.z}, {dir.x, dir.y, dir.z});
    // Farthest first, because alpha blending depends on the drawing order.
    std::sort(cloud.begin(), cloud.end(), [](const HistogramPoint& a, const HistogramPoint& b) { return a.depth > b.depth; });
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPointSize(POINT_SIZE);
    glBegin(GL_POINTS);
    for (const HistogramPoint& q : cloud) {
        // Bin weights are small, so they are scaled up: 0.002 gives alpha 0.4, and 0.005 or more
        // is opaque.
        glColor4f(q.r, q.g, q.b, std::min(WEIGHT_TO_ALPHA * q.weight, 1.0f));
        glVertex3f(q.x, q.y, q.z);
    }
    glEnd();
    glDisable(GL_BLEND);
}
