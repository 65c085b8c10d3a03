/*
 * Drives the Bayer frame codec from both ends: mosaics are encoded and decoded back sample by
 * sample, while frames put together by hand pin the byte layout, the clipping of rectangles and a
 * second, bitwise coding. The first byte of a frame holds the pattern, plus 4 when a rectangle
 * follows and 8 for the fast coding. BitWriter and zigzag build the bit stream carried by a frame
 * without the 8.
 */
#include <random>

#include "io/video/CompressedBayer.h"
#include "io/video/VideoTestUtil.h"

namespace {

// Bits of the adaptive coding, lowest bit of each byte first.
struct BitWriter {
    std::vector<uint8_t> bytes;
    size_t bits = 0;
    void put(int b) {
        // A byte is opened only once the one before is full, so the unused high bits of the last
        // byte stay zero.
        if (bits % 8 == 0) bytes.push_back(0);
        if (b) bytes.back() |= uint8_t(1u << (bits % 8));
        ++bits;
    }
    // Writes v / 8 ones, a zero that ends them, then the low three bits from the highest down. For
    // v = 14 that is 1, 0, 1, 1, 0, which makes a fresh byte 13. v must not be negative.
    void code(int v) { // 8q + 4a + 2b + c
        for (int i = 0; i < v / 8; ++i) put(1);
        put(0);
        put((v >> 2) & 1);
        put((v >> 1) & 1);
        put(v & 1);
    }
};

// Folds signed differences into codes from 0 up, small ones first: 0, -1, 1, -2, 2 become 0, 1, 2,
// 3, 4, and -128 becomes 255.
int zigzag(int d) { return d >= 0 ? 2 * d : -2 * d - 1; }

} // namespace

TEST(CompressedBayer, FastCodingRoundTripsWholeFramesAndRectangles) {
    struct Case {
        int w, h, noise;
        CompressedBayerRect rect;
    } cases[] = {{64, 16, 2, {}}, {64, 16, 120, {}}, {2, 3, 40, {}}, {40, 20, 5, {6, 4, 20, 10}},
                 {40, 20, 100, {0, 2, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " noise " << c.noise);
        const auto mosaic = videotest::randomMosaic(c.w, c.h, uint32_t(c.w + c.noise), c.noise);
        std::vector<uint8_t> out(compressedBayerMaxSize(c.w, c.h));
        const size_t n = encodeCompressedBayer(mosaic.data(), size_t(c.w), c.w, c.h, CBYR_GB, c.rect, out.data(),
                                               out.size());
        ASSERT_GT(n, 0u);
        // The rectangle {0, 2, 0, 0} is not whole although its size is zero: its top of 2 alone
        // makes the header carry the 4.
        const bool whole = c.rect.left == 0 && c.rect.top == 0 && c.rect.width == 0 && c.rect.height == 0;
        EXPECT_EQ(out[0], uint8_t(CBYR_GB | 8 | (whole ? 0 : 4)));
        std::vector<uint8_t> decoded(mosaic.size(), 0);
        int pattern = -1;
        ASSERT_TRUE(decodeCompressedBayerFrame(out.data(), n, decoded.data(), size_t(c.w), c.w, c.h, &pattern));
        EXPECT_EQ(pattern, CBYR_GB);
        // A zero width or height reaches to the mosaic's edge: {0, 2, 0, 0} in 40 x 20 covers 40 x
        // 18 samples.
        const int w = c.rect.width ? c.rect.width : c.w - c.rect.left;
        const int h = c.rect.height ? c.rect.height : c.h - c.rect.top;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const bool inside = x >= c.rect.left && x < c.rect.left + w && y >= c.rect.top && y < c.rect.top + h;
                ASSERT_EQ(decoded[size_t(y) * c.w + x], inside ? mosaic[size_t(y) * c.w + x] : 0) << x << "," << y;
            }
    }
}

TEST(CompressedBayer, SmallDifferencesAreNibblesLargeOnesEscape) {
    // Row: 100, 50, then +7 (code 14) and -8 (escape with the sample).
    const std::vector<uint8_t> row = {100, 50, 107, 42};
    std::vector<uint8_t> out(compressedBayerMaxSize(4, 1));
    const size_t n = encodeCompressedBayer(row.data(), 4, 4, 1, CBYR_RG, {}, out.data(), out.size());
    // One header byte, two raw samples that have no left neighbour of their colour, one byte with
    // two nibbles and one escaped sample.
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(out[0], 8); // whole frame: no rectangle bit
    EXPECT_EQ(out[1], 100);
    EXPECT_EQ(out[2], 50);
    // The earlier sample sits in the low nibble. 42 - 50 = -8 would fold to 15, the escape value
    // itself, so nibbles reach only from -7 to 7.
    EXPECT_EQ(out[3], 14 | (15 << 4));
    EXPECT_EQ(out[4], 42);
}

TEST(CompressedBayer, AdaptiveCodingDecodes) {
    const int w = 4, h = 3;
    const std::vector<uint8_t> expected = {10, 20, 12, 17, 200, 3, 205, 0, 190, 30, 188, 31};
    BitWriter bw;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Colours repeat every second column and row, so a sample is predicted from two to its
            // left, in the first two columns from two rows above, and from 0 where neither exists.
            const int pred = x >= 2 ? expected[size_t(y) * w + x - 2] : (y >= 2 ? expected[size_t(y - 2) * w + x] : 0);
            int d = int(expected[size_t(y) * w + x]) - pred;
            // Differences wrap modulo 256 to fit a signed byte: 190 after 10 gives 180, sent as
            // -76, and 10 - 76 = -66 is 190 again in a byte.
            if (d > 127) d -= 256;
            if (d < -128) d += 256;
            bw.code(zigzag(d));
        }
    std::vector<uint8_t> frame = {uint8_t(CBYR_BG)};
    frame.insert(frame.end(), bw.bytes.begin(), bw.bytes.end());
    std::vector<uint8_t> decoded(size_t(w) * h, 0);
    int pattern = -1;
    ASSERT_TRUE(decodeCompressedBayerFrame(frame.data(), frame.size(), decoded.data(), w, w, h, &pattern));
    EXPECT_EQ(decoded, expected);
    EXPECT_EQ(pattern, CBYR_BG);
    // A bit stream cut short fails.
    EXPECT_FALSE(decodeCompressedBayerFrame(frame.data(), frame.size() - 2, decoded.data(), w, w, h));
}

TEST(CompressedBayer, RectanglesOutsideTheMosaicAreClipped) {
    const auto mosaic = videotest::randomMosaic(8, 4, 7, 3);
    std::vector<uint8_t> out(compressedBayerMaxSize(8, 4));
    const size_t n = encodeCompressedBayer(mosaic.data(), 8, 8, 4, CBYR_RG, {}, out.data(), out.size());
    // The same samples claimed at 4, 2 of a larger frame, decoded into a small mosaic.
    std::vector<uint8_t> frame = {uint8_t(8 | 4), 4, 0, 2, 0, 8, 0, 4, 0};
    // The encoder's own first byte is skipped, since the header above replaces it with one that
    // has a rectangle: left, top, width and height in two bytes each, low byte first.
    frame.insert(frame.end(), out.begin() + 1, out.begin() + std::ptrdiff_t(n));
    // Of the 8 x 4 rectangle at 4, 2, only columns 4 and 5 of row 2 fall inside 6 x 3.
    std::vector<uint8_t> small(6 * 3, 0);
    ASSERT_TRUE(decodeCompressedBayerFrame(frame.data(), frame.size(), small.data(), 6, 6, 3));
    EXPECT_EQ(small[2 * 6 + 4], mosaic[0]);
    EXPECT_EQ(small[2 * 6 + 5], mosaic[1]);
    EXPECT_EQ(small[0], 0);
    // The encoder refuses rectangles that do not lie inside the mosaic or have odd widths.
    EXPECT_EQ(encodeCompressedBayer(mosaic.data(), 8, 8, 4, 0, {4, 0, 6, 2}, out.data(), out.size()), 0u);
    EXPECT_EQ(encodeCompressedBayer(mosaic.data(), 8, 8, 4, 0, {0, 0, 3, 2}, out.data(), out.size()), 0u);
    // An output buffer of 10 bytes is refused with 0 too.
    EXPECT_EQ(encodeCompressedBayer(mosaic.data(), 8, 8, 4, 0, {}, out.data(), 10), 0u);
}

TEST(CompressedBayer, RandomAndTruncatedFramesFailCleanly) {
    std::mt19937 rng(5);
    const int w = 32, h = 16;
    const auto mosaic = videotest::randomMosaic(w, h, 1, 60);
    std::vector<uint8_t> good(compressedBayerMaxSize(w, h));
    // The arguments are evaluated before the resize, so the encoder sees the full buffer, which
    // then shrinks to the bytes written. The frame must not come out empty, as its size is a
    // divisor below.
    good.resize(encodeCompressedBayer(mosaic.data(), w, w, h, 0, {2, 2, 20, 10}, good.data(), good.size()));
    std::vector<uint8_t> target(size_t(w) * h);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> frame = good;
        if (round % 3 == 0) frame.resize(rng() % frame.size());
        else if (round % 3 == 1) for (int k = 0; k < 4; ++k) frame[rng() % frame.size()] ^= uint8_t(1u << (rng() % 8));
        else for (auto& b : frame) b = uint8_t(rng());
        // The result is ignored because a damaged frame may still decode, for instance when a
        // flipped bit only changes a sample. What counts is that the call returns and keeps to the
        // w * h bytes of the target.
        decodeCompressedBayerFrame(frame.data(), frame.size(), target.data(), w, w, h);
    }
}
