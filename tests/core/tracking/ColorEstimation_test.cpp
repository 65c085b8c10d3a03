// The colour model learnt from views of a rendered scene at the true pose:
// every proxy's samples are its own disc's colour, the background's only the
// grey backdrop, and pixels the mask leaves undecided feed neither.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "core/histogram_textures/HistogramClassifiers.h"
#include "core/misc/StringUtils.h"
#include "core/tracking/ColorEstimation.h"
#include "core/tracking/GaussTestRig.h"

using namespace gausstest;

namespace {

// The mean HSV (in [0, 1]) of the samples splatted into a histogram: linear
// splatting keeps the first moment, so the weighted mean bin position is the
// mean sample position.
std::array<double, 4> meanHsv(const HistogramClassifier& h) {
    const int H = h.histSize[0], S = h.histSize[1], V = h.histSize[2];
    double m[3] = {0, 0, 0}, total = 0;
    for (int v = 0; v < V; ++v)
        for (int s = 0; s < S; ++s)
            for (int x = 0; x < H; ++x) {
                const double w = h.binsCount[h.binIndex(x, s, v)];
                m[0] += w * x / (H - 1);
                m[1] += w * s / (S - 1);
                m[2] += w * v / (V - 1);
                total += w;
            }
    if (total > 0)
        for (double& c : m) c /= total;
    return {m[0], m[1], m[2], total};
}

} // namespace

TEST(ColorEstimation, ProxySamplesAreTheirDiscsAndTheBackgroundIsGrey) {
    std::vector<float> truth;
    auto skel = defaultCharacter(truth, false);
    const trackingscene::Scene scene = trackingscene::renderDiscScene(skel, truth, {});

    std::vector<ColorEstimationView> views;
    for (size_t i = 0; i < scene.views.size(); ++i) {
        ColorEstimationView v;
        cv::Mat rgb = scene.views[i].rgb.clone();
        cv::Mat mask;
        cv::cvtColor(scene.views[i].mask, mask, cv::COLOR_GRAY2RGB);
        // A band the mask leaves undecided, painted magenta over the person and
        // the backdrop: it must reach no histogram.
        // Its edges lie on the pyramid's 2x2 blocks, so no level mixes it in.
        const cv::Rect band(0, 256, rgb.cols, 32);
        rgb(band).setTo(cv::Scalar(255, 0, 255));
        mask(band).setTo(cv::Scalar::all(96));
        v.image = ImageBuffer::fromColorImage(rgb, true, 0, videoframe_t{int32_t(i), 0}, FULL);
        v.mask = ImageBuffer::fromColorImage(mask, true, 0, videoframe_t{int32_t(i), 0}, FULL);
        v.camera = scene.cameras[i].record;
        v.pose = truth;
        views.push_back(v);
    }
    // A second view of camera 0 feeds the proxies only.
    views.push_back(views[0]);

    ColoringOptions options;
    const auto original = skel->getClassifiers();
    auto model = estimateColors(*skel, views, options, nullptr, nullptr, nullptr);
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->isInitialized);
    ASSERT_EQ(model->histograms.size(), skel->proxies.size());
    EXPECT_EQ(skel->getClassifiers(), original); // the input keeps its own model
    EXPECT_NE(model, original);

    // Background: all weight at hue 0, saturation 0 and the grey's value.
    const HistogramClassifier& bg = model->background;
    const int H = bg.histSize[0], S = bg.histSize[1];
    const float greyBin = (bg.histSize[2] - 1) * trackingscene::BACKGROUND_GREY / 255.0f;
    double outside = 0, inside = 0;
    for (size_t k = 0; k < bg.binsCount.size(); ++k) {
        const int x = int(k) % H, s = (int(k) / H) % S, v = int(k) / (H * S);
        const bool grey = x == 0 && s == 0 && std::abs(v - greyBin) < 1.0f;
        (grey ? inside : outside) += bg.binsCount[k];
    }
    EXPECT_GT(inside, 1000.0);
    EXPECT_EQ(outside, 0.0);

    int checked = 0;
    for (size_t p = 0; p < skel->proxies.size(); ++p) {
        const std::array<double, 4> m = meanHsv(model->histograms[p]);
        if (m[3] < 20) continue; // too small to be seen
        const auto rgb = hsv2rgb(float(m[0]), float(m[1]), float(m[2]));
        const auto& disc = scene.proxyColours[p];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[size_t(c)] * 255.0, disc[size_t(c)], 3.0) << skel->proxies[p].name << " channel " << c;
        ++checked;
    }
    EXPECT_GE(checked, 20);

    // Cancelled: the work is discarded.
    const int32_t cancel = 1;
    EXPECT_FALSE(estimateColors(*skel, views, options, &cancel, nullptr, nullptr));
}

TEST(ColorEstimation, NoViewsGiveAFinishedEmptyModel) {
    auto skel = makeFigure();
    auto model = estimateColors(*skel, {}, ColoringOptions(), nullptr, nullptr, nullptr);
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->isInitialized);
    EXPECT_EQ(model->histograms.size(), skel->proxies.size());
}
