// The data term's two pixel loops (portable vectors, and AVX2 where the
// processor has it) against the pixel function, bit for bit, with many pixels
// right at the noise limit where their pre-test hands pixels on to the full
// computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/segmentation/DataTerm.h"
#include "core/segmentation/DataTermRows.h"

namespace {

struct Pixel {
    uint8_t i, b, n;
};

// Single-channel changes whose squared normalised size lies within a relative
// 2e-2 of the limit 0.67^2, on both sides, found by trying every image,
// background and noise byte with the noise model in double precision. (Just
// above the limit the probability is too small to show in the data term; a
// pre-test that let through changes a percent above it would show.)
std::vector<Pixel> pixelsAtTheLimit(float minNoise) {
    std::vector<Pixel> out;
    const double limit = 0.67 * 0.67;
    for (int n = 0; n < 256; n += 3)
        for (int i = 0; i < 256; ++i) {
            const double sigma = n * 0.35 + minNoise + minNoise / 255.0 * i + std::max(i - 230, 0) * 0.1;
            for (int b = 0; b < 256; ++b) {
                const double d = (i - b) / sigma;
                if (std::fabs(d * d - limit) < 2e-2 * limit)
                    out.push_back({uint8_t(i), uint8_t(b), uint8_t(n)});
            }
        }
    return out;
}

struct Images {
    cv::Mat image, background, noise;
};

// Rows of pixels at the limit (in a random channel, the others unchanged),
// mixed with unchanged, noise-sized and large changes; the last pixel of the
// image is a large change, so that the loops read the matrices' last bytes.
Images makeImages(int width, int height, int noiseChannels, float minNoise, cv::RNG& rng) {
    const std::vector<Pixel> limit = pixelsAtTheLimit(minNoise);
    Images m;
    m.image.create(height, width, CV_8UC3);
    m.background.create(height, width, CV_8UC3);
    m.noise.create(height, width, CV_8UC(noiseChannels));
    rng.fill(m.background, cv::RNG::UNIFORM, 0, 256);
    rng.fill(m.noise, cv::RNG::UNIFORM, 0, 40);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = m.image.ptr<uint8_t>(y) + 3 * x;
            uint8_t* b = m.background.ptr<uint8_t>(y) + 3 * x;
            uint8_t* n = m.noise.ptr<uint8_t>(y) + noiseChannels * x;
            std::memcpy(p, b, 3);
            const int kind = int(rng.uniform(0, 8));
            if (kind < 5 && !limit.empty()) {
                const Pixel& q = limit[size_t(rng.uniform(0, int(limit.size())))];
                const int c = int(rng.uniform(0, 3));
                p[c] = q.i;
                b[c] = q.b;
                n[c] = q.n;
            } else if (kind == 5) {
                for (int c = 0; c < 3; ++c)
                    p[c] = cv::saturate_cast<uint8_t>(b[c] + rng.uniform(-8, 9));
            } else if (kind == 6) {
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t(rng.uniform(0, 256));
            }
        }
    uint8_t* last = m.image.ptr<uint8_t>(height - 1) + 3 * (width - 1);
    const uint8_t* lastB = m.background.ptr<uint8_t>(height - 1) + 3 * (width - 1);
    for (int c = 0; c < 3; ++c)
        last[c] = uint8_t(255 - lastB[c]);
    return m;
}

using Rows = void (*)(const cv::Mat&, const cv::Mat&, const cv::Mat&, float, float, cv::Mat&, int, int);

// The pixels of D that differ from the pixel function (not-a-number equals
// not-a-number).
int differingPixels(const Images& m, const cv::Mat& D, float weight, float minNoise) {
    int differing = 0;
    for (int y = 0; y < D.rows; ++y)
        for (int x = 0; x < D.cols; ++x) {
            const float P =
                foregroundProbability(m.image.ptr<uint8_t>(y) + 3 * x, m.background.ptr<uint8_t>(y) + 3 * x,
                                      m.noise.ptr<uint8_t>(y) + m.noise.channels() * x, minNoise);
            const float expected = (P - 0.5f) * 10.0f * weight;
            const float got = D.at<float>(y, x);
            const bool same = std::isnan(expected) ? std::isnan(got) : std::memcmp(&got, &expected, 4) == 0;
            if (!same && ++differing <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << got << " instead of " << expected;
        }
    return differing;
}

} // namespace

TEST(DataTermRows, EveryLoopEqualsThePixelFunctionAtTheNoiseLimit) {
    struct Loop {
        const char* name;
        Rows rows;
        bool available;
    } loops[] = {{"portable", dataterm::rowsPortable, true},
                 {"AVX2", dataterm::rowsAvx2, dataterm::avx2Supported()}};
    struct Case {
        const char* what;
        int width, height, noiseChannels;
        float weight, minNoise;
    } cases[] = {
        {"the usual minimum noise, ragged row ends", 203, 61, 3, 1.0f, 2.0f},
        {"four-channel noise, weight 2.5", 64, 90, 4, 2.5f, 2.0f},
        {"a small minimum noise", 131, 40, 3, 1.0f, 0.25f},
        {"no minimum noise: no pre-test, zero noise undefined", 77, 40, 3, 1.0f, 0.0f},
        {"a huge minimum noise: no pre-test", 77, 20, 4, 1.0f, 5000.0f},
        {"narrower than one group", 7, 30, 3, 1.0f, 2.0f},
    };
    cv::RNG rng(29);
    int atTheLimit = 0, unchangedAtTheLimit = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Images m = makeImages(c.width, c.height, c.noiseChannels, c.minNoise, rng);
        if (c.minNoise == 2.0f)
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const float P = foregroundProbability(
                        m.image.ptr<uint8_t>(y) + 3 * x, m.background.ptr<uint8_t>(y) + 3 * x,
                        m.noise.ptr<uint8_t>(y) + c.noiseChannels * x, c.minNoise);
                    // Pixels at the limit with a probability of exactly 0
                    // and just above it.
                    const uint8_t* p = m.image.ptr<uint8_t>(y) + 3 * x;
                    const uint8_t* b = m.background.ptr<uint8_t>(y) + 3 * x;
                    if (int(p[0] != b[0]) + int(p[1] != b[1]) + int(p[2] != b[2]) == 1) {
                        ++atTheLimit;
                        unchangedAtTheLimit += P == 0.0f;
                    }
                }
        for (const Loop& loop : loops) {
            SCOPED_TRACE(loop.name);
            if (!loop.available) {
                std::printf("note: this processor has no %s; that loop is not run\n", loop.name);
                continue;
            }
            cv::Mat D(c.height, c.width, CV_32FC1, cv::Scalar(12345.0f));
            // In two parts, as the threads take them.
            loop.rows(m.image, m.background, m.noise, c.weight, c.minNoise, D, 0, c.height / 3);
            loop.rows(m.image, m.background, m.noise, c.weight, c.minNoise, D, c.height / 3, c.height);
            EXPECT_EQ(differingPixels(m, D, c.weight, c.minNoise), 0);
        }
    }
    // Both sides of the limit were reached.
    EXPECT_GT(unchangedAtTheLimit, 100);
    EXPECT_GT(atTheLimit - unchangedAtTheLimit, 100);
}

// Views into larger matrices: rows with gaps between them, and the view's last
// pixel is not the end of the memory.
TEST(DataTermRows, ViewsOfLargerImages) {
    cv::RNG rng(5);
    const Images big = makeImages(300, 50, 3, 2.0f, rng);
    const cv::Rect r(37, 5, 219, 41);
    const Images view{big.image(r), big.background(r), big.noise(r)};
    for (Rows rows : {dataterm::rowsPortable, dataterm::rowsAvx2}) {
        if (rows == dataterm::rowsAvx2 && !dataterm::avx2Supported()) continue;
        cv::Mat D(r.height, r.width, CV_32FC1, cv::Scalar(12345.0f));
        rows(view.image, view.background, view.noise, 1.0f, 2.0f, D, 0, r.height);
        EXPECT_EQ(differingPixels(view, D, 1.0f, 2.0f), 0);
    }
}
