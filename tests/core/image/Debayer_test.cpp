#include "core/image/Debayer.h"

#include <gtest/gtest.h>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

struct Mosaic {
    int w, h;
    std::vector<uint8_t> s;
    Mosaic(int w_, int h_, uint8_t fill = 0) : w(w_), h(h_), s(size_t(w_) * h_, fill) {}
    uint8_t& at(int x, int y) { return s[size_t(y) * w + x]; }
};

struct Rgb {
    int w, h;
    std::vector<uint8_t> d;
    Rgb(int w_, int h_) : w(w_), h(h_), d(size_t(w_) * h_ * 3, 0xAB) {}
    int at(int x, int y, int c) const { return d[(size_t(y) * w + x) * 3 + c]; }
};

// Channel (0 red, 1 green, 2 blue) sampled at (x, y) for a layout.
int channelAt(BayerLayout layout, int x, int y) {
    static const int table[4][2][2] = {
        {{1, 0}, {2, 1}}, // GR: row 0 G R, row 1 B G
        {{0, 1}, {1, 2}}, // RG
        {{1, 2}, {0, 1}}, // GB
        {{2, 1}, {1, 0}}, // BG
    };
    return table[layout][y & 1][x & 1];
}

TEST(Debayer, ReciprocalTable) {
    const uint32_t* t = debayerReciprocalTable();
    EXPECT_EQ(t[0], 1024u);
    EXPECT_EQ(t[1], 65536u);
    EXPECT_EQ(t[3], 21845u);
    EXPECT_EQ(t[100], 655u);
    EXPECT_EQ(t[255], 257u);
}

TEST(Debayer, BlockAndCellKernelsOnOneGrCell) {
    Mosaic m(2, 2);
    m.at(0, 0) = 10;
    m.at(1, 0) = 200;
    m.at(0, 1) = 50;
    m.at(1, 1) = 13;
    Rgb full(2, 2);
    debayerBlocks(full.d.data(), m.s.data(), 2, 2, 2, BAYER_GR);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(full.at(x, y, 0), 200);
            EXPECT_EQ(full.at(x, y, 1), 11); // truncated mean
            EXPECT_EQ(full.at(x, y, 2), 50);
        }
    Rgb half(1, 1);
    debayerHalfResolution(half.d.data(), m.s.data(), 2, 2, 2, BAYER_GR);
    EXPECT_EQ(half.at(0, 0, 0), 200);
    EXPECT_EQ(half.at(0, 0, 1), 12); // rounded mean
    EXPECT_EQ(half.at(0, 0, 2), 50);
}

TEST(Debayer, CellKernelOfA2x2RgMosaicGivesOnePixel) {
    Mosaic m(2, 2);
    m.at(0, 0) = 1;
    m.at(1, 0) = 2;
    m.at(0, 1) = 3;
    m.at(1, 1) = 4;
    std::vector<uint8_t> out(6, 0xEE); // one pixel plus a guard pixel
    debayerHalfResolution(out.data(), m.s.data(), 2, 2, 2, BAYER_RG);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 3); // (2 + 3 + 1) >> 1
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(out[3], 0xEE);
}

class HueRatioUniform : public ::testing::TestWithParam<int> {};

// All samples 100: green stays 100, samples copied from their own site stay 100,
// every interpolated red or blue value is 99 (T[100] = 655).
TEST_P(HueRatioUniform, InterpolatedValuesAre99) {
    const int p = GetParam();
    const int W = 8, H = 6;
    Mosaic m(W, H, 100);
    Rgb out(W, H);
    debayerHueRatio(out.d.data(), W * 3, m.s.data(), W, H, W, p);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            EXPECT_EQ(out.at(x, y, 1), 100) << x << "," << y;
            const bool c1Site = x % 2 == 0 && y % 2 == 0;
            const bool c2Copied = (x == 1 && y == 1) || (x % 2 == 1 && y % 2 == 1 && x >= 3 && y >= 3);
            EXPECT_EQ(out.at(x, y, p), c1Site ? 100 : 99) << x << "," << y;
            EXPECT_EQ(out.at(x, y, 2 - p), c2Copied ? 100 : 99) << x << "," << y;
        }
}
INSTANTIATE_TEST_SUITE_P(RgAndBg, HueRatioUniform, ::testing::Values(0, 2));

// Interior red pixel (3, 2) of an RG mosaic between the red sites (2, 2) and (4, 2).
// The greens there are interpolated vertically from `otherGreen`, so the ratio
// result differs from the plain mean whenever the target's own green differs.
struct RatioCase {
    int otherGreen;
    int targetGreen;
    int red;
    int leftRed;
    int expected;
    const char* why;
};

TEST(Debayer, HueRatioUsesRatiosOnlyWhereTheyAreReliable) {
    const RatioCase cases[] = {
        {64, 32, 100, 100, 50, "green 32: ratios used"},
        {64, 31, 100, 100, 100, "green 31: plain mean"},
        {32, 48, 128, 128, 192, "ratio exactly 0x40000 (128 * 2048) is still usable"},
        {32, 48, 128, 129, 128, "ratio 129 * 2048 above 0x40000: plain mean"},
    };
    for (const RatioCase& c : cases) {
        const int W = 8, H = 8;
        Mosaic m(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) m.at(x, y) = uint8_t(channelAt(BAYER_RG, x, y) == 1 ? c.otherGreen : c.red);
        m.at(3, 2) = uint8_t(c.targetGreen);
        m.at(2, 2) = uint8_t(c.leftRed);
        Rgb out(W, H);
        debayerHueRatio(out.d.data(), W * 3, m.s.data(), W, H, W, 0);
        EXPECT_EQ(out.at(3, 2, 0), c.expected) << c.why;
    }
}

// A colour chart of flat 16 x 16 patches survives mosaic -> demosaic: exactly for the
// block and cell kernels, within 2 per channel for the hue-ratio kernel, on every
// pixel at least 2 pixels away from a patch edge.
TEST(Debayer, ColourChartRoundTrip) {
    const int P = 16, W = 6 * P, H = 4 * P;
    std::vector<std::array<int, 3>> colours;
    std::srand(7);
    for (int i = 0; i < 24; ++i) colours.push_back({std::rand() % 256, 20 + std::rand() % 236, std::rand() % 256});
    auto truth = [&](int x, int y, int c) { return colours[size_t((y / P) * 6 + x / P)][size_t(c)]; };
    auto interior = [&](int x, int y) {
        const int px = x % P, py = y % P;
        return px >= 2 && px < P - 2 && py >= 2 && py < P - 2;
    };
    for (int l = 0; l < 4; ++l) {
        const BayerLayout layout = static_cast<BayerLayout>(l);
        Mosaic m(W, H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) m.at(x, y) = uint8_t(truth(x, y, channelAt(layout, x, y)));
        Rgb out(W, H);
        int tolerance = 0;
        if (layout == BAYER_RG || layout == BAYER_BG) {
            debayerHueRatio(out.d.data(), W * 3, m.s.data(), W, H, W, layout == BAYER_RG ? 0 : 2);
            tolerance = 2;
        } else {
            debayerBlocks(out.d.data(), m.s.data(), W, W, H, layout);
        }
        int worst = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                if (interior(x, y))
                    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(out.at(x, y, c) - truth(x, y, c)));
        EXPECT_LE(worst, tolerance) << "layout " << l;

        Rgb half(W / 2, H / 2);
        debayerHalfResolution(half.d.data(), m.s.data(), W, W, H, layout);
        for (int j = 0; j < H / 2; ++j)
            for (int i = 0; i < W / 2; ++i)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(half.at(i, j, c), truth(2 * i, 2 * j, c)) << "layout " << l;
    }
}

// Odd sizes: every output pixel is written and nothing outside the output is touched.
TEST(Debayer, OddSizesFillEveryPixel) {
    for (int W : {1, 5, 7})
        for (int H : {1, 3, 6}) {
            Mosaic m(W, H, 90);
            std::vector<uint8_t> a(size_t(W) * H * 3 + 3, 0xAB), b(size_t(W) * H * 3 + 3, 0xAB);
            debayerBlocks(a.data(), m.s.data(), W, W, H, BAYER_GB);
            debayerHueRatio(b.data(), W * 3, m.s.data(), W, H, W, 2);
            for (size_t i = 0; i < size_t(W) * H * 3; ++i) {
                ASSERT_NE(a[i], 0xAB) << W << "x" << H;
                ASSERT_NE(b[i], 0xAB) << W << "x" << H;
            }
            EXPECT_EQ(a.back(), 0xAB);
            EXPECT_EQ(b.back(), 0xAB);
        }
}

} // namespace
