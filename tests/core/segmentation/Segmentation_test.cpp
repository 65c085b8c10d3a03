// The colour segmentation: its cut against networkx's minimum cut, the
// coarse-to-fine path against the direct cut it is built from, hard
// decisions, masks of the person, and the checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/detail/gcgraph.hpp>

#include "core/misc/VellimException.h"
#include "core/segmentation/DataTerm.h"
#include "core/segmentation/PersonScene.h"
#include "core/segmentation/Segmentation.h"

using namespace personscene;

namespace {

cv::Mat guidanceOf(const PersonView& v) {
    dataTermParams_t p;
    return computeDataTermFromBackgroundSubtraction(v.rgb, model(v.background, v.noise), &p, false);
}

std::string checkText(const std::function<void()>& f) {
    try {
        f();
    } catch (const VellimException& e) {
        return e.what();
    }
    return "no exception";
}

// The coarse-to-fine path as first written: the coarse cut (the direct path
// on the reduced images), then the band refined over a full-size index of
// every pixel, each of the eight neighbours looked up in it. The library's
// path visits only the band; its graph, and so its mask, must be this one's.
cv::Mat indexedReferenceMask(const cv::Mat& image, const cv::Mat& w, segmentationParams_t params) {
    const int W = image.cols, H = image.rows;
    int Wr = W, Hr = H;
    float betaReduced = params.beta;
    while (Wr > Segmentation::DIRECT_MAX_WIDTH || Hr > Segmentation::DIRECT_MAX_HEIGHT) {
        Wr /= 2;
        Hr /= 2;
        betaReduced *= 0.5f;
    }
    cv::Mat imageReduced, weightReduced, maskReduced, mask;
    cv::resize(image, imageReduced, cv::Size(Wr, Hr), 0, 0, cv::INTER_AREA);
    cv::resize(w, weightReduced, cv::Size(Wr, Hr), 0, 0, cv::INTER_AREA);
    Segmentation().segment(imageReduced, weightReduced, maskReduced, segmentationParams_t{betaReduced, params.gamma});
    cv::resize(maskReduced, mask, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);

    struct Neighbour {
        int dx, dy;
        float factor;
    };
    const Neighbour neighbours[8] = {{1, 0, 1.0f},  {1, 1, 0.5f},   {0, 1, 1.0f},  {-1, 1, 0.5f},
                                     {-1, 0, 1.0f}, {-1, -1, 0.5f}, {0, -1, 1.0f}, {1, -1, 0.5f}};
    cv::Mat index(H, W, CV_32SC1);
    std::vector<cv::Point> band;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t& m = mask.at<uint8_t>(y, x);
            const float g = w.at<float>(y, x);
            if (g < -Segmentation::HARD_DECISION) m = 0;
            if (g > Segmentation::HARD_DECISION) m = 255;
            if (m >= 1 && m <= 254) {
                index.at<int32_t>(y, x) = int32_t(band.size());
                band.emplace_back(x, y);
            } else {
                index.at<int32_t>(y, x) = -1;
            }
        }
    const int n = int(band.size());
    if (n == 0) return mask;
    cv::detail::GCGraph<float> graph;
    graph.create(unsigned(n), 4u * unsigned(n));
    for (int i = 0; i < n; ++i) graph.addVtx();
    std::vector<float> anchor(size_t(n), 0.0f);
    for (int v = 0; v < n; ++v) {
        const int x = band[size_t(v)].x, y = band[size_t(v)].y;
        for (int k = 0; k < 8; ++k) {
            const int qx = x + neighbours[k].dx, qy = y + neighbours[k].dy;
            if (qx < 0 || qx >= W || qy < 0 || qy >= H) continue;
            const float G = Segmentation::pairCapacity(image.ptr<uint8_t>(y) + 3 * x, image.ptr<uint8_t>(qy) + 3 * qx,
                                                       neighbours[k].factor, params.beta, params.gamma);
            const int u = index.at<int32_t>(qy, qx);
            if (u < 0)
                anchor[size_t(v)] += (mask.at<uint8_t>(qy, qx) >= 128 ? 10000.0f : -10000.0f) * G;
            else if (k < 4)
                graph.addEdges(v, u, G, G);
        }
    }
    for (int i = 0; i < n; ++i) {
        if (anchor[size_t(i)] >= 0.0f)
            graph.addTermWeights(i, anchor[size_t(i)], 0.0f);
        else
            graph.addTermWeights(i, 0.0f, -anchor[size_t(i)]);
    }
    graph.maxFlow();
    for (int v = 0; v < n; ++v) mask.at<uint8_t>(band[size_t(v)]) = graph.inSourceSegment(v) ? 255 : 0;
    return mask;
}

} // namespace

TEST(Segmentation, CutIsAMinimumCutByNetworkx) {
    if (!pythonHas("cv2, numpy, networkx")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with OpenCV, numpy and networkx is not available";
    // Noisy guidance, so that colour edges and guidance disagree here and there.
    const PersonView v = makePersonView(64, 48, 6.0);
    cv::Mat w = guidanceOf(v);
    cv::Mat jitter(w.size(), CV_32FC1);
    cv::RNG rng(11);
    rng.fill(jitter, cv::RNG::NORMAL, 0.0, 3.0);
    w += jitter;
    for (const auto& params : {segmentationParams_t{2.0f, 400.0f}, segmentationParams_t{6.0f, 40.0f}}) {
        SCOPED_TRACE("beta " + std::to_string(params.beta) + " gamma " + std::to_string(params.gamma));
        cv::Mat labels;
        Segmentation().segment(v.rgb, w, labels, params);
        ASSERT_EQ(labels.type(), CV_8UC1);
        ASSERT_EQ(labels.size(), w.size());
        const std::string dir = tempFolder("segmentation_cut");
        ASSERT_FALSE(dir.empty());
        cv::imwrite(dir + "/image.png", v.rgb);
        cv::imwrite(dir + "/labels.png", labels);
        writeFloatImage(dir + "/weight.f32", w);
        FILE* f = std::fopen((dir + "/params.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, "%.9g %.9g\n", double(params.beta), double(params.gamma));
        std::fclose(f);
        const std::string cmd =
            "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/segmentation_cut_check.py' '" + dir + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
}

TEST(Segmentation, FindsThePerson) {
    struct Size {
        int w, h;
    };
    for (const Size s : {Size{640, 480}, Size{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h));
        const PersonView v = makePersonView(s.w, s.h, 3.0, 7, false);
        const cv::Mat w = guidanceOf(v);
        cv::Mat mask;
        Segmentation().segment(v.rgb, w, mask, segmentationParams_t());
        ASSERT_EQ(mask.size(), v.rgb.size());
        EXPECT_GE(iou(mask, v.mask), 0.95);
        // Only the two labels.
        EXPECT_EQ(cv::countNonZero(mask == 0) + cv::countNonZero(mask == 255), int(mask.total()));
    }
}

TEST(Segmentation, LargeImagesRefineTheHalvedCutAlongItsBoundary) {
    // 641 columns: one halving to 320 x 240 with beta halved.
    const PersonView v = makePersonView(641, 480, 3.0, 9, false);
    const cv::Mat w = guidanceOf(v);
    cv::Mat mask;
    Segmentation().segment(v.rgb, w, mask, segmentationParams_t{2.0f, 400.0f});

    cv::Mat smallImage, smallWeight, coarse, up;
    cv::resize(v.rgb, smallImage, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
    cv::resize(w, smallWeight, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
    Segmentation().segment(smallImage, smallWeight, coarse, segmentationParams_t{1.0f, 400.0f});
    cv::resize(coarse, up, v.rgb.size(), 0, 0, cv::INTER_LINEAR);
    int band = 0, changedOutside = 0;
    for (int y = 0; y < up.rows; ++y)
        for (int x = 0; x < up.cols; ++x) {
            const uint8_t u = up.at<uint8_t>(y, x);
            if (u != 0 && u != 255)
                ++band;
            else
                changedOutside += mask.at<uint8_t>(y, x) != u;
        }
    EXPECT_EQ(changedOutside, 0);
    EXPECT_GT(band, 0);
    // The band is a thin boundary, not the area.
    EXPECT_LT(band, int(mask.total() / 20));
    EXPECT_GE(iou(mask, v.mask), 0.95);
}

TEST(Segmentation, BandRefinementEqualsTheCutOverAFullSizeIndex) {
    // Person scenes at sizes with one, two and three halvings and ragged row
    // ends (no multiple of sixteen columns); some with hard decisions and
    // undefined guidance sprinkled in (also inside the band), and one whose
    // person touches the image's edges, so the band runs along them.
    struct Case {
        int width, height;
        bool sprinkle, edges;
    };
    const Case cases[] = {{641, 480, false, false}, {1283, 967, true, false}, {1920, 1080, true, false},
                          {1290, 485, false, true}, {2570, 1450, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const PersonView v = makePersonView(c.width, c.height, 3.0, uint32_t(c.width), false);
        cv::Mat w = guidanceOf(v);
        if (c.edges) {
            w.colRange(0, c.width / 9).setTo(3.0f);
            w.rowRange(c.height - c.height / 7, c.height).setTo(3.0f);
        }
        if (c.sprinkle) {
            std::mt19937 rng(uint32_t(c.height));
            std::uniform_int_distribution<int> px(0, c.width - 1), py(0, c.height - 1);
            const float values[] = {9000.0f, -9000.0f, std::nanf(""), 8000.0f, -8000.0f};
            for (int i = 0; i < 4000; ++i) w.at<float>(py(rng), px(rng)) = values[i % 5];
        }
        const segmentationParams_t params{2.0f, 400.0f};
        cv::Mat mask;
        Segmentation().segment(v.rgb, w, mask, params);
        const cv::Mat expected = indexedReferenceMask(v.rgb, w, params);
        ASSERT_EQ(mask.size(), expected.size());
        EXPECT_EQ(cv::countNonZero(mask != expected), 0);
        // The cut decides every pixel.
        EXPECT_EQ(cv::countNonZero((mask != 0) & (mask != 255)), 0);
    }
}

TEST(Segmentation, ReductionsEqualOpenCvsAreaResize) {
    // Bit for bit against cv::resize: factors 4 and 8 (the vector loops),
    // 3 (colour only), sizes that are no whole multiple (the library's own
    // path), and guidance with every kind of float: zeros of both signs,
    // subnormals, infinities, undefined values and wide magnitudes, and
    // colour blocks whose averages end in exactly one half.
    struct Case {
        int width, height, reducedWidth, reducedHeight;
    };
    const Case cases[] = {{1920, 1080, 480, 270}, {3840, 2160, 480, 270}, {1280, 960, 320, 240}, {1283, 967, 320, 241},
                          {1300, 20, 325, 5},     {964, 484, 241, 121},   {36, 12, 9, 3},        {9, 9, 3, 3}};
    // Every bit, except which undefined value a block with several kinds of
    // them gives (the order of an addition's operands decides it, and
    // compilers may swap them): both results are undefined there.
    auto same = [](const cv::Mat& a, const cv::Mat& b) {
        if (a.size() != b.size() || a.type() != b.type()) return false;
        for (int y = 0; y < a.rows; ++y) {
            if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) == 0) continue;
            if (a.type() != CV_32FC1) return false;
            for (int x = 0; x < a.cols; ++x) {
                const float u = a.at<float>(y, x), v = b.at<float>(y, x);
                if (std::memcmp(&u, &v, sizeof u) != 0 && !(std::isnan(u) && std::isnan(v))) return false;
            }
        }
        return true;
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const cv::Size reduced(c.reducedWidth, c.reducedHeight);
        cv::Mat noise(c.height, c.width, CV_8UC3), halves(c.height, c.width, CV_8UC3);
        cv::randu(noise, 0, 256);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < 3 * c.width; ++x) halves.ptr<uint8_t>(y)[x] = uint8_t((x / 3 + y) % 2 ? 7 : 8 + x % 3);
        cv::Mat uniform(c.height, c.width, CV_32FC1), special(c.height, c.width, CV_32FC1);
        cv::randu(uniform, -5.0f, 5.0f);
        const float kinds[] = {0.0f, -0.0f, 1e-40f, -3e-39f, INFINITY, -INFINITY, std::nanf(""), 1e30f};
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const unsigned k = rng() % 24;
                special.at<float>(y, x) = k < 8 ? kinds[k]
                                                : std::ldexp(float(int(rng() % 2000001) - 1000000), int(rng() % 40) - 30);
            }
        const cv::Mat inputs[] = {noise, halves, uniform, special};
        for (size_t i = 0; i < 4; ++i) {
            cv::Mat ours, theirs;
            Segmentation::reduceArea(inputs[i], ours, reduced.width, reduced.height);
            cv::resize(inputs[i], theirs, reduced, 0, 0, cv::INTER_AREA);
            EXPECT_TRUE(same(ours, theirs)) << "input " << i;
        }
    }
}

TEST(Segmentation, GuidanceBeyondEightThousandDecidesOutright) {
    for (const cv::Size size : {cv::Size(320, 240), cv::Size(1280, 960)}) {
        SCOPED_TRACE(std::to_string(size.width));
        cv::Mat image(size, CV_8UC3, cv::Scalar(90, 120, 150));
        cv::Mat w(size, CV_32FC1, cv::Scalar(-1.0f));
        w(cv::Rect(size.width / 4, size.height / 4, size.width / 2, size.height / 2)).setTo(1.0f);
        // Single pixels against their surroundings, both ways.
        const cv::Point fg(10, 11), bg(size.width / 2 + 1, size.height / 2 + 1);
        w.at<float>(fg) = 8000.5f;
        w.at<float>(bg) = -8000.5f;
        cv::Mat mask;
        Segmentation().segment(image, w, mask, segmentationParams_t());
        EXPECT_EQ(mask.at<uint8_t>(fg), 255);
        EXPECT_EQ(mask.at<uint8_t>(bg), 0);
        EXPECT_EQ(mask.at<uint8_t>(size.height / 2, size.width / 2 - 5), 255);
        EXPECT_EQ(mask.at<uint8_t>(size.height - 3, 3), 0);
    }
}

TEST(Segmentation, OutputAndChecks) {
    const Segmentation seg;
    const cv::Mat image(48, 64, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat w(48, 64, CV_32FC1, cv::Scalar(2.0f));
    {
        SCOPED_TRACE("an output of the right type and size is written in place; others are replaced");
        cv::Mat right(48, 64, CV_8UC1, cv::Scalar(7));
        const uint8_t* before = right.data;
        seg.segment(image, w, right, segmentationParams_t());
        EXPECT_EQ(right.data, before);
        EXPECT_EQ(cv::countNonZero(right == 255), 64 * 48);
        for (cv::Mat wrong : {cv::Mat(48, 64, CV_8UC3), cv::Mat(47, 64, CV_8UC1), cv::Mat()}) {
            seg.segment(image, w, wrong, segmentationParams_t());
            EXPECT_EQ(wrong.type(), CV_8UC1);
            EXPECT_EQ(wrong.size(), image.size());
        }
    }
    struct Bad {
        const char* what;
        cv::Mat image, weight;
        const char* text;
    };
    const char* SIZE_TEXT = "(uint) weightTermFull.rows == height && (uint) weightTermFull.cols == width";
    const Bad bad[] = {
        {"grey image", cv::Mat(48, 64, CV_8UC1), w, "imageFull.type() == CV_8UC3"},
        {"integer guidance", image, cv::Mat(48, 64, CV_32SC1), "weightTermFull.type() == CV_32FC1"},
        {"guidance of another size", image, cv::Mat(48, 63, CV_32FC1), SIZE_TEXT},
        {"coarse path, guidance of another size", cv::Mat(960, 1280, CV_8UC3), cv::Mat(480, 640, CV_32FC1),
         SIZE_TEXT},
        {"coarse path, grey image", cv::Mat(960, 1280, CV_8UC1), cv::Mat(960, 1280, CV_32FC1),
         "imageFull.type() == CV_8UC3"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        cv::Mat out(3, 3, CV_8UC1, cv::Scalar(9));
        const std::string text = checkText([&] { seg.segment(b.image, b.weight, out, segmentationParams_t()); });
        EXPECT_NE(text.find(b.text), std::string::npos) << text;
        EXPECT_EQ(out.rows, 3);
    }
    {
        SCOPED_TRACE("no rows or columns: an empty mask; a row too thin to halve: cut at full size");
        cv::Mat out(3, 3, CV_8UC1);
        seg.segment(cv::Mat(0, 10, CV_8UC3), cv::Mat(0, 10, CV_32FC1), out, segmentationParams_t());
        EXPECT_TRUE(out.empty());
        cv::Mat thinW(1, 1300, CV_32FC1, cv::Scalar(-3.0f));
        thinW.colRange(0, 100).setTo(3.0f);
        seg.segment(cv::Mat(1, 1300, CV_8UC3, cv::Scalar::all(50)), thinW, out, segmentationParams_t());
        ASSERT_EQ(out.size(), cv::Size(1300, 1));
        EXPECT_EQ(out.at<uint8_t>(0, 10), 255);
        EXPECT_EQ(out.at<uint8_t>(0, 1000), 0);
    }
}

TEST(Segmentation, PairCapacity) {
    const uint8_t a[3] = {10, 20, 30}, b[3] = {10, 20, 30}, c[3] = {255, 0, 255};
    // Alike colours: beta times fastExp(0).
    EXPECT_FLOAT_EQ(Segmentation::pairCapacity(a, b, 1.0f, 2.0f, 400.0f), 2.0f * 1.0017247f);
    // Far beyond the cut-off of -20: nothing.
    EXPECT_EQ(Segmentation::pairCapacity(a, c, 1.0f, 2.0f, 400.0f), 0.0f);
    // The diagonal factor acts inside the exponent.
    const uint8_t d[3] = {14, 20, 30};
    const float dd = (14 * 0.003921569f - 10 * 0.003921569f);
    EXPECT_NEAR(Segmentation::pairCapacity(a, d, 0.5f, 2.0f, 400.0f), 2.0 * std::exp(-400.0 * dd * dd * 0.5), 0.02);
}

// The up-sampled coarse mask against cv::resize's bilinear enlargement, as
// the band refinement reads it (0, 255, or in between): random blobs and
// single pixels, stripes along the edges, by two and four (the vector loop,
// with ragged ends) and by three and a non-whole factor (the library's).
TEST(Segmentation, UpsampledMaskClassesEqualOpenCvsBilinearResize) {
    struct Case {
        int width, height, factorW, factorH;
    } cases[] = {{480, 270, 4, 4}, {320, 240, 2, 2}, {37, 5, 4, 4}, {1, 1, 4, 4}, {19, 33, 2, 2},
                 {40, 30, 3, 3},   {40, 30, 4, 2},   {17, 17, 0, 0}};
    auto classes = [](const cv::Mat& m) {
        cv::Mat c(m.size(), CV_8UC1);
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                const uint8_t v = m.at<uint8_t>(y, x);
                c.at<uint8_t>(y, x) = v == 0 ? 0 : v == 255 ? 2 : 1;
            }
        return c;
    };
    cv::RNG rng(23);
    for (const Case& c : cases) {
        const cv::Size full = c.factorW ? cv::Size(c.width * c.factorW, c.height * c.factorH) : cv::Size(50, 61);
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " to " + std::to_string(full.width) +
                     "x" + std::to_string(full.height));
        cv::Mat coarse(c.height, c.width, CV_8UC1, cv::Scalar(0));
        for (int i = 0; i < 1 + c.width * c.height / 40; ++i)
            cv::circle(coarse, cv::Point(rng.uniform(0, c.width), rng.uniform(0, c.height)), rng.uniform(0, 6),
                       cv::Scalar(255), cv::FILLED);
        coarse.col(c.width - 1).setTo(255);
        coarse.row(0).setTo(rng.uniform(0, 2) * 255);
        for (int i = 0; i < c.width * c.height / 20; ++i)
            coarse.at<uint8_t>(rng.uniform(0, c.height), rng.uniform(0, c.width)) ^= 255;
        cv::Mat ours(full, CV_8UC1, cv::Scalar(99)), theirs;
        const uint8_t* before = ours.data;
        Segmentation::upsampleMask(coarse, ours, full.width, full.height);
        cv::resize(coarse, theirs, full, 0, 0, cv::INTER_LINEAR);
        EXPECT_EQ(ours.data, before) << "a mask of the right size is written in place";
        EXPECT_EQ(cv::countNonZero(classes(ours) != classes(theirs)), 0);
    }
    // A coarse mask with values between: cv::resize's values exactly.
    cv::Mat grey(20, 30, CV_8UC1), ours, theirs;
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    Segmentation::upsampleMask(grey, ours, 120, 80);
    cv::resize(grey, theirs, cv::Size(120, 80), 0, 0, cv::INTER_LINEAR);
    EXPECT_EQ(cv::countNonZero(ours != theirs), 0);
}

// The band refinement's capacities, four at a time, against the pair function
// bit for bit: every grey difference 0..255 (through the cut-off at -20 and
// the rounding of the exponent's integer part), random colours, the image's
// edges and corners, and contrasts from none to extreme, not-a-number and
// negative (the last two outside the fast exponent's range).
TEST(Segmentation, NeighbourCapacitiesEqualThePairFunction) {
    cv::Mat image(40, 256, CV_8UC3);
    cv::RNG rng(17);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    for (int x = 0; x < 256; ++x) {
        image.at<cv::Vec3b>(0, x) = cv::Vec3b(0, 0, 0);
        image.at<cv::Vec3b>(1, x) = cv::Vec3b(uint8_t(x), uint8_t(x), uint8_t(x));
        image.at<cv::Vec3b>(2, x) = cv::Vec3b(uint8_t(x), 0, 0);
    }
    struct Params {
        float beta, gamma;
    } params[] = {{2.0f, 400.0f}, {0.5f, 400.0f}, {2.0f, 0.0f}, {2.0f, 1e-3f},
                  {2.0f, 3.0f}, {2.0f, 1e6f}, {2.0f, NAN}, {2.0f, -5.0f}};
    for (const Params& p : params) {
        SCOPED_TRACE("beta " + std::to_string(p.beta) + " gamma " + std::to_string(p.gamma));
        int differing = 0;
        for (int y = 0; y < image.rows; ++y)
            for (int x = 0; x < image.cols; ++x) {
                float G[8];
                Segmentation::neighbourCapacities(image, x, y, p.beta, p.gamma, G);
                const int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
                for (int k = 0; k < 8; ++k) {
                    const int qx = x + dx[k], qy = y + dy[k];
                    if (qx < 0 || qx >= image.cols || qy < 0 || qy >= image.rows) continue;
                    const float expected =
                        Segmentation::pairCapacity(image.ptr<uint8_t>(y) + 3 * x, image.ptr<uint8_t>(qy) + 3 * qx,
                                                   k % 2 ? 0.5f : 1.0f, p.beta, p.gamma);
                    if (std::memcmp(&G[k], &expected, 4) != 0 && ++differing <= 5)
                        ADD_FAILURE() << "(" << x << ", " << y << ") direction " << k << ": " << G[k] << " instead of "
                                      << expected;
                }
            }
        EXPECT_EQ(differing, 0);
    }
}

TEST(SegmentationThreads, SeveralCutsAtOnce) {
    // No state in the object or the evidence functions: four threads on one
    // instance, each with its own output, give the serial results.
    const PersonView v = makePersonView(641, 480, 3.0, 5, false);
    const auto bg = model(v.background, v.noise);
    dataTermParams_t p;
    const Segmentation seg;
    const cv::Mat serialD = computeDataTermFromBackgroundSubtraction(v.rgb, bg, &p, false);
    cv::Mat serial;
    seg.segment(v.rgb, serialD, serial, segmentationParams_t());
    std::vector<cv::Mat> masks(4), terms(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            terms[i] = computeDataTermFromBackgroundSubtraction(v.rgb, bg, &p, false);
            seg.segment(v.rgb, terms[i], masks[i], segmentationParams_t());
        });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cv::norm(terms[i], serialD, cv::NORM_INF), 0.0) << i;
        EXPECT_EQ(cv::countNonZero(masks[i] != serial), 0) << i;
    }
}
