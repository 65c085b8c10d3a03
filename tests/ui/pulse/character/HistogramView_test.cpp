// The colour-histogram view's figures: proxy colours from the overlap with the
// background, bins of channel values at the ends of the range (1.0 read the
// tables past their end), the one-time bin warning and the cloud's layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "character/HistogramView.h"
#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/skeleton/Skeleton.h"
#include "core/skeleton/SkeletonState.h"
#include "core/skeleton/SkeletonTestUtil.h"
#include "ui/pulse/liveview/LiveViewTestSupport.h"

namespace {

// The test humanoid with n proxies and histograms of 4 x 4 x 4 bins: the
// background holds mass 1 in bin 0; each part puts `overlap` into bin 0 and
// the rest into bin 63.
std::shared_ptr<Skeleton> histogramSkeleton(const std::vector<float>& overlaps) {
    auto s = skeltest::makeHumanoid();
    std::vector<Proxy> proxies(overlaps.size());
    for (size_t i = 0; i < proxies.size(); ++i) {
        proxies[i].jointIndex = 0;
        proxies[i].size = 50;
    }
    s->setProxies(proxies, true);
    auto c = std::make_shared<HistogramClassifiers>(overlaps.size(), Int3{4, 4, 4});
    c->background.setHistSize(Int3{4, 4, 4});
    c->background.binsNormalized.assign(64, 0.0f);
    c->background.binsNormalized[0] = 1.0f;
    for (size_t i = 0; i < overlaps.size(); ++i) {
        HistogramClassifier& h = c->histograms[i];
        h.setHistSize(Int3{4, 4, 4});
        h.binsNormalized.assign(64, 0.0f);
        h.binsNormalized[0] = overlaps[i];
        h.binsNormalized[63] = 1.0f - overlaps[i];
    }
    s->setClassifiers(c);
    return s;
}

} // namespace

TEST(HistogramView, OverlapGivesGreenToRed) {
    const struct {
        float overlap;
        std::array<float, 3> colour;
    } cases[] = {
        {0.0f, {0, 1, 0}},
        {0.05f, {0.5f, 0.5f, 0}},
        {0.1f, {1, 0, 0}},
        {0.7f, {1, 0, 0}},
        {0.025f, {0.15625f, 0.84375f, 0}}, // s = 0.25: (3 - 0.5) / 16
    };
    std::vector<float> overlaps;
    for (const auto& c : cases) {
        const auto got = overlapColour(c.overlap);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[size_t(k)], c.colour[size_t(k)], 1e-5) << c.overlap;
        overlaps.push_back(c.overlap);
    }
    // Through a posed skeleton: one colour per proxy, in proxy order.
    auto skeleton = histogramSkeleton(overlaps);
    SkeletonState state{std::shared_ptr<const Skeleton>(skeleton)};
    state.update(std::vector<float>(state.getNumParameters(), 0.0f));
    std::vector<float> sum;
    const auto colours = proxyOverlapColours(state, &sum);
    ASSERT_EQ(colours.size(), overlaps.size());
    for (size_t i = 0; i < overlaps.size(); ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(colours[i][size_t(k)], cases[i].colour[size_t(k)], 1e-5);
    ASSERT_EQ(sum.size(), 64u);
    EXPECT_NEAR(sum[0], 0.875f, 1e-5);
}

TEST(HistogramView, ProxyWithoutItsOwnHistogramIsWhiteAndAddsNothing) {
    auto skeleton = histogramSkeleton({0.0f, 0.1f, 0.0f});
    skeleton->classifiers->histograms[1].binsNormalized.resize(8); // another length
    skeleton->classifiers->histograms.pop_back();                  // no classifier for proxy 2
    SkeletonState state{std::shared_ptr<const Skeleton>(skeleton)};
    state.update(std::vector<float>(state.getNumParameters(), 0.0f));
    std::vector<float> sum;
    const auto colours = proxyOverlapColours(state, &sum);
    ASSERT_EQ(colours.size(), 3u);
    EXPECT_EQ(colours[0], (std::array<float, 3>{0, 1, 0}));
    EXPECT_EQ(colours[1], (std::array<float, 3>{1, 1, 1}));
    EXPECT_EQ(colours[2], (std::array<float, 3>{1, 1, 1}));
    EXPECT_NEAR(sum[63], 1.0f, 1e-6) << "only proxy 0 adds to the sum";
}

TEST(HistogramView, BinsAtTheEndsOfTheRangeAndTheWarningOnce) {
    HistogramClassifier layout(Int3{16, 16, 16});
    resetHistogramBinWarning();
    uitest_log::Capture log;
    // Channel values of 1.0 read the tables at code 256 unless clamped: the
    // last bin, under AddressSanitizer without a read past the table.
    EXPECT_EQ(histogramBinIndex(1.0f, 1.0f, 1.0f, layout), 16 * 16 * 16 - 1);
    EXPECT_EQ(histogramBinIndex(0.0f, 0.0f, 0.0f, layout), 0);
    EXPECT_EQ(histogramBinIndex(0.5f, 0.0f, 0.0f, layout), 8);
    EXPECT_EQ(histogramBinIndex(0.0f, 0.0f, 1.0f, layout), 15 * 256);
    // Whatever the tables say, the warning is given at most once per run.
    int mismatches = 0;
    for (int i = 0; i <= 256; ++i) {
        const float u = float(i) / 256.0f;
        const int direct = std::min(15, int(16 * u));
        if (histogramBinIndex(u, 0.0f, 0.0f, layout) != direct) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0) << "the result is always the direct index";
    EXPECT_LE(log.count("bins don't match"), 1);

    // A table forced to disagree: one warning for two mismatching bins.
    resetHistogramBinWarning();
    HistogramClassifier odd(Int3{4, 4, 4});
    odd.hueLookup.fill(3);
    const int before = log.count("bins don't match");
    histogramBinIndex(0.0f, 0.0f, 0.0f, odd);
    histogramBinIndex(0.26f, 0.0f, 0.0f, odd);
    EXPECT_EQ(log.count("bins don't match") - before, 1);
    EXPECT_EQ(log.count("bins don't match for 0.000 0.000 0.000 (old 0 vs new 3)"), 1);
}

TEST(HistogramView, CloudLaysOutThreeColourSpaces) {
    auto skeleton = histogramSkeleton({0.05f});
    // Mass everywhere in the background, so every bin shows a point.
    skeleton->classifiers->background.binsNormalized.assign(64, 1.0f / 64);
    SkeletonState state{std::shared_ptr<const Skeleton>(skeleton)};
    state.update(std::vector<float>(state.getNumParameters(), 0.0f));
    const auto cloud = histogramCloud(state, {0, 0, -10000}, {0, 0, 1});
    ASSERT_FALSE(cloud.empty());
    int background = 0, belowHsv = 0;
    for (const auto& p : cloud) {
        if (std::fabs(p.weight - 1.0f / 64) < 1e-7f) ++background;
        if (p.y < -1050 - 1) ++belowHsv; // only the opponent and RGB layouts reach there
        EXPECT_NEAR(p.depth, p.z + 10000, 1e-2) << "depth along the view from the camera";
    }
    // Every background bin in the HSV layout, and again in the other two where
    // its colour lies inside the unit cube (always, for these bin centres);
    // the overlap histogram equals the background in the part's two bins.
    EXPECT_GE(background, 3 * 64);
    EXPECT_LE(background, 3 * 64 + 6);
    EXPECT_GT(belowHsv, 0);
}
