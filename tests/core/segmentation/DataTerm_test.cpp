// The background-subtraction data term: recomputed by a numpy reference
// written from the formulas, with OpenCV's Python resizes for the working
// sizes, and its edge cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

#include "core/misc/VellimException.h"
#include "core/segmentation/DataTerm.h"
#include "core/segmentation/PersonScene.h"
#include "core/testutil/LogCapture.h"

using namespace personscene;

namespace {

// Both strings are looked up in the captured log as parts of a message. The first is the text of a
// checked condition: a 320 x 240 background passes for a 160 x 120 image (remainders 0), a 240 x
// 180 one does not (remainders 80 and 60).
const char* WHOLE_MULTIPLE_WARNING = "(bgr.cols % imageRGB.cols) != 0 || (bgr.rows % imageRGB.rows) != 0";
const char* OCCLUDER_WARNING = "does not match image size";

// The conversion copies the three channels in their order and fills the fourth with 255, so a term
// that read the fourth channel, or stepped through the pixels by three bytes, would differ from
// the reference.
cv::Mat withAlpha(const cv::Mat& m) {
    cv::Mat out;
    cv::cvtColor(m, out, cv::COLOR_RGB2RGBA);
    return out;
}

} // namespace

// Each case is computed here, and its inputs, parameters and resulting term are written under one
// running number. A single run of the Python script at the end then goes over the whole folder.
TEST(DataTerm, NumpyReferenceAtEveryWorkingSize) {
    if (!pythonHas("cv2, numpy")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "python3 with OpenCV and numpy is not available";
    const PersonView v = makePersonView(320, 240);
    // The folder is deleted and made again, so files of an earlier run cannot mix with these
    // cases. An empty name means that the shell command failed.
    const std::string dir = tempFolder("data_term_reference");
    ASSERT_FALSE(dir.empty());

    cv::Mat occluder = cv::Mat::zeros(v.rgb.size(), CV_8UC1);
    occluder(cv::Rect(100, 150, 40, 30)).setTo(255);
    cv::Mat occluder2x;
    // Nearest-neighbour keeps the mask at 0 and 255. A smoothing resize would put grey values
    // along the rectangle's edge.
    cv::resize(occluder, occluder2x, cv::Size(640, 480), 0, 0, cv::INTER_NEAREST);
    cv::Mat half, double_, oneAndHalf;
    cv::resize(v.rgb, half, cv::Size(160, 120), 0, 0, cv::INTER_AREA);
    cv::resize(v.rgb, double_, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
    // 320 / 213 is not a whole number (remainder 107) and neither is 240 / 160 (remainder 80), so
    // this image takes the path for backgrounds that are no whole multiple.
    cv::resize(v.rgb, oneAndHalf, cv::Size(213, 160), 0, 0, cv::INTER_AREA);
    cv::Mat bg2x, noise2x;
    cv::resize(v.background, bg2x, cv::Size(640, 480), 0, 0, cv::INTER_LINEAR);
    // Background and noise must have equal sizes, so both are doubled.
    cv::resize(v.noise, noise2x, cv::Size(640, 480), 0, 0, cv::INTER_NEAREST);

    struct Case {
        const char* what;
        cv::Mat image, bgr, noise, occluder;
        float weight, minNoise;
        bool useOccluder;
    };
    const std::vector<Case> cases = {
        {"same size, occluder", v.rgb, v.background, v.noise, occluder, 1.0f, 2.0f, true},
        {"same size, four-channel noise, weight 2", v.rgb, v.background, withAlpha(v.noise), cv::Mat(), 2.0f, 3.0f,
         false},
        {"background twice the image, occluder at twice", half, v.background, v.noise, occluder, 1.0f, 2.0f, true},
        {"background smaller than the image", double_, v.background, v.noise, cv::Mat(), 1.0f, 2.0f, false},
        {"background 1.5 times the image", oneAndHalf, v.background, v.noise, cv::Mat(), 1.0f, 2.0f, false},
        {"occluder at twice the data term", v.rgb, bg2x, noise2x, occluder2x, 1.0f, 2.0f, true},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        dataTermParams_t p;
        p.weight = c.weight;
        p.minNoise = c.minNoise;
        // The term must have the image's size whatever size the background has. The helper model()
        // attaches an occluder only if the matrix is not empty.
        const cv::Mat D = computeDataTermFromBackgroundSubtraction(c.image, model(c.bgr, c.noise, c.occluder), &p,
                                                                   c.useOccluder);
        ASSERT_EQ(D.type(), CV_32FC1) << c.what;
        ASSERT_EQ(D.size(), c.image.size()) << c.what;
        const std::string n = std::to_string(i);
        // PNG is lossless, so the script can work on the very bytes used here. A lossy format
        // would change pixels and with them the term.
        cv::imwrite(dir + "/image" + n + ".png", c.image);
        cv::imwrite(dir + "/bgr" + n + ".png", c.bgr);
        cv::imwrite(dir + "/noise" + n + ".png", c.noise);
        // An empty matrix cannot be written as an image, so cases without an occluder leave no
        // such file.
        if (!c.occluder.empty()) cv::imwrite(dir + "/occluder" + n + ".png", c.occluder);
        FILE* f = std::fopen((dir + "/case" + n + ".txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        // Nine significant digits are enough to bring any float back exactly.
        std::fprintf(f, "%.9g %.9g %d\n", double(c.weight), double(c.minNoise), c.useOccluder ? 1 : 0);
        std::fclose(f);
        // The file holds the row and column counts as two 32-bit integers, then the raw floats row
        // by row, so nothing is rounded on the way to the script.
        writeFloatImage(dir + "/term" + n + ".f32", D);
    }
    const std::string cmd = "/usr/bin/python3 '" + std::string(ORVANTI_TEST_TOOLS) + "/data_term_reference.py' '" +
                            dir + "'";
    // Only exit status 0 passes, so a script that cannot start fails the test too. The command is
    // printed so that it can be run again by hand.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

TEST(DataTerm, ShadowsStayBackgroundAndHueChangesCount) {
    const PersonView v = makePersonView(320, 240);
    dataTermParams_t p;
    const cv::Mat D = computeDataTermFromBackgroundSubtraction(v.rgb, model(v.background, v.noise), &p, false);
    // Shadow pixels lie on the background's colour direction: background.
    EXPECT_LT(cv::mean(D(v.shadow))[0], -2.5);
    // The patch adds 40, -35 and -20 to the three channels. The texture stays within 68 to 188, 78
    // to 178 and 60 to 249, so no channel is clipped before the noise is added and the full change
    // of hue remains.
    EXPECT_GT(cv::mean(D(v.hue))[0], 4.0);
    // Outside both patches the positive term is the person.
    cv::Mat inside, outside(v.mask.size(), CV_8UC1, cv::Scalar(255));
    // A positive term means a foreground probability above one half, as the term is (P - 0.5) * 10
    // * weight.
    cv::compare(D, 0.0, inside, cv::CMP_GT);
    // Zeros in this mask make iou() pass over a pixel. At 320 x 240 the patches are 80 x 48
    // pixels, the hue patch at (230, 10) and the shadow patch at (10, 10).
    outside(v.hue).setTo(0);
    outside(v.shadow).setTo(0);
    EXPECT_GE(iou(inside, v.mask, outside), 0.97);
}

TEST(DataTerm, EdgeCases) {
    // With a sigma of 0 the image has no sensor noise, and the noise image is zero everywhere
    // because its small offsets saturate at 0.
    const PersonView v = makePersonView(160, 120, 0.0);
    dataTermParams_t p;
    p.weight = 1.5f;
    {
        SCOPED_TRACE("an image identical to its background");
        const cv::Mat D =
            computeDataTermFromBackgroundSubtraction(v.background, model(v.background, v.noise), &p, false);
        double lo, hi;
        cv::minMaxLoc(D, &lo, &hi);
        // No change gives P = 0, and (0 - 0.5) * 10 * 1.5 = -7.5. Equal minimum and maximum show
        // that every pixel has this value.
        EXPECT_FLOAT_EQ(float(lo), -7.5f);
        EXPECT_FLOAT_EQ(float(hi), -7.5f);
    }
    {
        SCOPED_TRACE("no model, or a model without a background image: zeros, silently");
        LogCapture log(LOG_WARNING);
        // The first entry is a null pointer, the second a buffer that holds no images. The
        // occluder is asked for as well, so that path has to cope with both.
        for (const auto& m : {std::shared_ptr<BackgroundModelBuffer>(), std::make_shared<BackgroundModelBuffer>(0)}) {
            const cv::Mat D = computeDataTermFromBackgroundSubtraction(v.rgb, m, &p, true);
            // The size is checked before the zeros, since an empty result would have no nonzero
            // pixels either.
            ASSERT_EQ(D.size(), v.rgb.size());
            EXPECT_EQ(cv::countNonZero(D), 0);
        }
        EXPECT_EQ(log.size(), 0u) << log.text();
    }
    {
        SCOPED_TRACE("background twice the size: no warning; 1.5 times: the whole-multiple warning");
        cv::Mat bg2, n2, bg15, n15;
        cv::resize(v.background, bg2, cv::Size(320, 240));
        cv::resize(v.noise, n2, cv::Size(320, 240));
        cv::resize(v.background, bg15, cv::Size(240, 180));
        cv::resize(v.noise, n15, cv::Size(240, 180));
        // The capture starts after the images are prepared and covers both calls. The count is
        // read between them, so the single warning found at the end belongs to the second call.
        LogCapture log(LOG_WARNING);
        computeDataTermFromBackgroundSubtraction(v.rgb, model(bg2, n2), &p, false);
        EXPECT_EQ(log.count(WHOLE_MULTIPLE_WARNING), 0) << log.text();
        computeDataTermFromBackgroundSubtraction(v.rgb, model(bg15, n15), &p, false);
        EXPECT_EQ(log.count(WHOLE_MULTIPLE_WARNING), 1) << log.text();
    }
    struct Bad {
        const char* what;
        cv::Mat image, bgr, noise;
        const char* text;
    };
    cv::Mat grey, smallNoise, oneChannelNoise;
    cv::cvtColor(v.rgb, grey, cv::COLOR_RGB2GRAY);
    cv::resize(v.noise, smallNoise, cv::Size(80, 60));
    cv::cvtColor(v.noise, oneChannelNoise, cv::COLOR_RGB2GRAY);
    // Each entry spoils one input, and its text is the condition that the exception has to quote.
    // An empty noise image also differs in size from the background, yet the message must name the
    // emptiness.
    const Bad bad[] = {
        {"no noise image", v.rgb, v.background, cv::Mat(), "!noise.empty()"},
        {"a grey image", grey, v.background, v.noise, "imageRGB.type() == CV_8UC3"},
        {"noise of another size", v.rgb, v.background, smallNoise, "noise.size() == bgr.size()"},
        {"one-channel noise", v.rgb, v.background, oneChannelNoise, "noise.channels() == 3"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        try {
            // The result is dropped, as only the exception matters. Reaching the next line is
            // itself a failure.
            computeDataTermFromBackgroundSubtraction(b.image, model(b.bgr, b.noise), &p, false);
            ADD_FAILURE() << "no exception";
        } catch (const VellimException& e) {
            EXPECT_EQ(e.getCode(), VELLIM_CHECK_CODE);
            EXPECT_NE(std::string(e.what()).find(b.text), std::string::npos) << e.what();
        }
    }
}

TEST(DataTerm, OccludersOfEverySize) {
    const PersonView v = makePersonView(160, 120);
    dataTermParams_t p;
    const auto plain = model(v.background, v.noise);
    // This is the term without any occluder, which an ignored occluder must reproduce exactly.
    const cv::Mat reference = computeDataTermFromBackgroundSubtraction(v.rgb, plain, &p, false);
    struct Case {
        cv::Size size;
        bool used;
    };
    // Twice the columns but too few rows would be read past its end: unusable,
    // like any other size.
    const Case cases[] = {{{160, 120}, true}, {{320, 240}, true},  {{321, 241}, true}, {{320, 200}, false},
                          {{320, 239}, false}, {{161, 120}, false}, {{100, 60}, false}, {{1, 1}, false}};
    // The outcomes follow integer halving: 321 x 241 gives 160 x 120 and is used, while 320 x 239
    // gives 160 x 119, one row short, and is ignored.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        // The occluder covers everything, so a used one zeroes the whole term and an ignored one
        // leaves it untouched. The two outcomes cannot be confused.
        cv::Mat occ(c.size, CV_8UC1, cv::Scalar(255));
        LogCapture log(LOG_WARNING);
        const cv::Mat D = computeDataTermFromBackgroundSubtraction(v.rgb, model(v.background, v.noise, occ), &p, true);
        ASSERT_EQ(D.size(), v.rgb.size());
        if (c.used) {
            EXPECT_EQ(cv::countNonZero(D), 0);
            EXPECT_EQ(log.count(OCCLUDER_WARNING), 0) << log.text();
        } else {
            // The infinity norm is the largest difference of any pixel, so 0 means that the terms
            // are equal throughout.
            EXPECT_EQ(cv::norm(D, reference, cv::NORM_INF), 0.0);
            EXPECT_EQ(log.count("occluder image size (" + std::to_string(c.size.width) + "x" +
                                std::to_string(c.size.height) + ") does not match image size (160x120), ignoring"),
                      1)
                << log.text();
        }
    }
}

TEST(DataTerm, DarkPixelsCountByTheirChangeAlone) {
    // Background three and a half times brighter: H = 1, so P = E.
    const uint8_t I[3] = {40, 40, 40}, B[3] = {150, 150, 150}, N[3] = {4, 4, 4};
    EXPECT_FLOAT_EQ(foregroundProbability(I, B, N, 2.0f), 1.0f);
    // A change within the noise: E = 0.
    const uint8_t near[3] = {151, 149, 150};
    // The channels differ by 1, -1 and 0. The comparison is exact because a change within the
    // noise has to be cut to zero and not merely come out small.
    EXPECT_EQ(foregroundProbability(near, B, N, 2.0f), 0.0f);
    EXPECT_FLOAT_EQ(brightnessNoise(0), 0.6378f);
    EXPECT_FLOAT_EQ(brightnessNoise(255), 1.8740f);
    // The expected value is the mean of two others, 0.91275, so brightness 8 must be interpolated
    // and not take either of them.
    EXPECT_NEAR(brightnessNoise(8), 0.5f * (0.6378f + 1.1877f), 1e-6);
}

// The data term works on four pixels at a time and on blocks of rows on
// several threads; every pixel must still be exactly what the pixel function
// gives (the numpy reference above checks that function against the
// formulas). Random bytes reach every branch: unchanged pixels, darkened ones
// (shadows), saturated ones, and with no minimum noise zero noise gives
// infinite and undefined quotients, which must come out the same too.
TEST(DataTermThreads, BlocksAndLanesEqualThePixelFunction) {
    // The widths leave different rests after groups of four: 1003 leaves 3, 640 none and 517 one,
    // while a width of 3 never fills a group.
    struct Case {
        const char* what;
        int width, height, noiseChannels;
        float weight, minNoise;
    } cases[] = {
        {"1003 x 301, several blocks and a ragged row end", 1003, 301, 3, 1.0f, 2.0f},
        {"four-channel noise, weight 2.5", 640, 480, 4, 2.5f, 3.0f},
        {"no minimum noise", 517, 263, 3, 1.0f, 0.0f},
        {"narrower than four pixels", 3, 200, 3, 1.0f, 2.0f},
    };
    // The fixed seed gives the same images on every run, so a reported pixel can be found again.
    cv::RNG rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat image(c.height, c.width, CV_8UC3), background(c.height, c.width, CV_8UC3);
        cv::Mat noise(c.height, c.width, CV_8UC(c.noiseChannels));
        rng.fill(background, cv::RNG::UNIFORM, 0, 256);
        // The upper bound is exclusive. Without a minimum noise the values are 0, 1 and 2, so
        // zeros are frequent; otherwise they run from 0 to 39.
        rng.fill(noise, cv::RNG::UNIFORM, 0, c.minNoise == 0.0f ? 3 : 40);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const cv::Vec3b b = background.at<cv::Vec3b>(y, x);
                cv::Vec3b& p = image.at<cv::Vec3b>(y, x);
                // The draw is 0 to 4, so the default branch, with three independent random bytes,
                // takes about a fifth of the pixels.
                switch (int(rng.uniform(0, 5))) {
                case 0: p = b; break; // unchanged
                case 1: // noise-sized change
                    // The change is -6 to 6. Saturation keeps 3 - 6 at 0, where a plain cast would
                    // wrap round to 253.
                    for (int k = 0; k < 3; ++k) p[k] = cv::saturate_cast<uint8_t>(b[k] + rng.uniform(-6, 7));
                    break;
                case 2: // darker along the background's colour
                    for (int k = 0; k < 3; ++k) p[k] = uint8_t(b[k] * rng.uniform(0.2, 0.9));
                    break;
                case 3: p = cv::Vec3b(0, 0, 0); break;
                default:
                    for (int k = 0; k < 3; ++k) p[k] = uint8_t(rng.uniform(0, 256));
                }
            }
        auto model = std::make_shared<BackgroundModelBuffer>(0, 0, background, noise);
        dataTermParams_t params;
        params.weight = c.weight;
        params.minNoise = c.minNoise;
        const cv::Mat D = computeDataTermFromBackgroundSubtraction(image, model, &params, false);
        ASSERT_EQ(D.size(), image.size());
        int differing = 0, undefined = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // The pointers step by bytes: three for each pixel of image and background, but
                // three or four for the noise, depending on the case.
                const float P = foregroundProbability(image.ptr<uint8_t>(y) + 3 * x,
                                                      background.ptr<uint8_t>(y) + 3 * x,
                                                      noise.ptr<uint8_t>(y) + c.noiseChannels * x, c.minNoise);
                // The result is compared bit for bit, so the order of these float operations
                // matters. Regrouping the factors could change the last bit.
                const float expected = (P - 0.5f) * 10.0f * c.weight;
                const float got = D.at<float>(y, x);
                undefined += std::isnan(expected);
                // A NaN is unequal even to itself and has many bit patterns, so any NaN is
                // accepted where one is expected. Other values must agree in all four bytes, which
                // also tells 0 from -0.
                const bool same = std::isnan(expected) ? std::isnan(got) : std::memcmp(&got, &expected, 4) == 0;
                // The counter rises only for a wrong pixel. The first five are reported one by one
                // and the rest only counted, which keeps a broad failure readable.
                if (!same && ++differing <= 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << got << " instead of " << expected;
            }
        EXPECT_EQ(differing, 0);
        if (c.minNoise == 0.0f) { EXPECT_GT(undefined, 0); } // the undefined path was reached
    }
}
