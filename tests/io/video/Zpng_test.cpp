/*
 * Checks the Zpng encoder and decoder through round trips, exact payload bytes and damaged input.
 * The helpers build test bytes, wrap them as an image, encode them into an owned vector and unpack
 * the zstd payload that follows the 8-byte frame header. A null reference asks for a key frame;
 * with a reference the encoder may write a delta frame, which decodes only against a reference of
 * the same size. References and decoded pictures are tightly packed, while the encoder's input
 * rows may be padded.
 */
#include <zstd.h>

#include <random>

#include "io/video/Zpng.h"

namespace {

struct Layout {
    const char* name;
    int32_t bytesPerChannel;
    int32_t channels;
};

// A random walk with steps of -3 to 3, so neighbouring bytes are close, as in a picture. Each 97th
// byte is an outlier that does not move the walk. The fixed seed makes the bytes repeatable.
std::vector<uint8_t> correlatedBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    uint8_t last = 0;
    for (size_t i = 0; i < n; ++i) {
        last = uint8_t(last + int(rng() % 7) - 3);
        v[i] = (i % 97 == 0) ? uint8_t(rng()) : last;
    }
    return v;
}

// The image borrows the vector's memory, so the vector must outlive it. A bpc of -1 marks a Bayer
// mosaic.
ZpngImage imageOf(const std::vector<uint8_t>& bytes, int w, int h, int32_t bpc, int32_t ch, int stride) {
    ZpngImage img;
    img.data = bytes.data();
    img.bytes = bytes.size();
    img.bytesPerChannel = bpc;
    img.channels = ch;
    img.width = w;
    img.height = h;
    img.strideBytes = stride;
    return img;
}

// Unpadded rows of a padded image.
std::vector<uint8_t> unpadded(const std::vector<uint8_t>& bytes, int w, int h, int g, int stride) {
    std::vector<uint8_t> out(size_t(w) * h * g);
    for (int y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * w * g], &bytes[size_t(y) * stride], size_t(w) * g);
    return out;
}

// Starts with an empty buffer record, so the encoder supplies the memory; it is copied out before
// zpngFreeBuffer releases it.
std::vector<uint8_t> encode(const uint8_t* ref, size_t refSize, const ZpngImage& img) {
    ZpngBuffer out;
    EXPECT_TRUE(zpngEncode(ref, refSize, img, out));
    std::vector<uint8_t> v(out.data, out.data + out.size);
    zpngFreeBuffer(out);
    return v;
}

// The zstd frame starts after the 8 header bytes and records its own unpacked size, which sizes
// the output.
std::vector<uint8_t> decompressedPayload(const std::vector<uint8_t>& frame) {
    const unsigned long long n = ZSTD_getFrameContentSize(frame.data() + 8, frame.size() - 8);
    std::vector<uint8_t> out(static_cast<size_t>(n));
    EXPECT_EQ(ZSTD_decompress(out.data(), out.size(), frame.data() + 8, frame.size() - 8), n);
    return out;
}

} // namespace

TEST(Zpng, KeyAndDeltaFramesRoundTripForEveryLayout) {
    // After the Bayer case, bytes per channel times channels runs through 1 to 8 bytes per pixel,
    // for example 2 x 3 = 6 for g6.
    const Layout layouts[] = {{"bayer", -1, 1}, {"g1", 1, 1}, {"g2", 2, 1}, {"g3", 1, 3}, {"g4", 1, 4},
                              {"g5", 1, 5}, {"g6", 2, 3}, {"g7", 1, 7}, {"g8", 2, 4}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const int w = 38, h = 12;
        const int g = zpngBytesPerPixel(l.bytesPerChannel, l.channels);
        ASSERT_GT(g, 0);
        const int stride = w * g + 5; // padded rows are read with their stride
        const auto first = correlatedBytes(size_t(stride) * h, 1);
        auto second = first;
        // Each 13th byte changes: where the index also divides by 3, as at 0 and 39, it gains 200,
        // which wraps to -56 as a signed difference; the others gain 3. That gives the delta both
        // large and small steps.
        for (size_t i = 0; i < second.size(); i += 13) second[i] = uint8_t(second[i] + (i % 3 == 0 ? 200 : 3));

        const auto key = encode(nullptr, 0, imageOf(first, w, h, l.bytesPerChannel, l.channels, stride));
        // The magic is stored low byte first.
        EXPECT_EQ(key[0] | key[1] << 8, ZPNG_KEY_MAGIC);
        ZpngDecoded d = zpngDecode(nullptr, 0, key.data(), key.size());
        ASSERT_NE(d.data, nullptr);
        const auto firstRows = unpadded(first, w, h, g, stride);
        EXPECT_TRUE(d.key);
        EXPECT_EQ(d.width, w);
        EXPECT_EQ(d.height, h);
        EXPECT_EQ(d.rowBytes, w * g);
        EXPECT_EQ(std::vector<uint8_t>(d.data, d.data + d.size), firstRows);
        zpngFreeDecoded(d);

        // The reference is the unpadded picture, the same bytes the decoder returned for the key
        // frame, although the new image still has padded rows.
        const auto delta =
            encode(firstRows.data(), firstRows.size(), imageOf(second, w, h, l.bytesPerChannel, l.channels, stride));
        EXPECT_EQ(delta[0] | delta[1] << 8, ZPNG_DELTA_MAGIC);
        d = zpngDecode(firstRows.data(), firstRows.size(), delta.data(), delta.size());
        ASSERT_NE(d.data, nullptr);
        EXPECT_FALSE(d.key);
        EXPECT_EQ(std::vector<uint8_t>(d.data, d.data + d.size), unpadded(second, w, h, g, stride));
        zpngFreeDecoded(d);
    }
}

TEST(Zpng, BayerKeyFilterSplitsThePlanes) {
    const std::vector<uint8_t> mosaic = {10, 11, 12, 13, 14, 15, 16, 17};
    const auto frame = encode(nullptr, 0, imageOf(mosaic, 4, 2, -1, 1, 4));
    // Header byte 6 holds the channels and byte 7 the bytes per channel, where -1 is stored as
    // 255.
    EXPECT_EQ(frame[6], 1);
    EXPECT_EQ(frame[7], 255);
    // The four Bayer positions become planes of two samples, each sample stored as the difference
    // from the one before: 10 12 gives 10 2, then the diagonal neighbours 15 17 give 15 2,
    // followed by 11 13 and 14 16.
    EXPECT_EQ(decompressedPayload(frame), (std::vector<uint8_t>{10, 2, 15, 2, 11, 2, 14, 2}));
}

TEST(Zpng, ThreeChannelFramesAreStoredAsDecorrelatedPlanes) {
    const std::vector<uint8_t> rgb = {1, 2, 3, 5, 7, 9};
    // The pixels are (1, 2, 3) and (5, 7, 9). The first plane 3, 9 is stored as 3, 6; the second,
    // -1, -2, as 255, 255; the third, 1, 2, as 1, 1.
    const auto frame = encode(nullptr, 0, imageOf(rgb, 2, 1, 1, 3, 6));
    // b2, (b1 - b2), (b1 - b0) per pixel, each minus the previous pixel's value.
    EXPECT_EQ(decompressedPayload(frame),
              (std::vector<uint8_t>{3, 6, 255, 255, 1, 1}));
}

TEST(Zpng, DeltaEscapesAndFallbackToKeyFrame) {
    const int w = 64, h = 32;
    const std::vector<uint8_t> ref(size_t(w) * h, 128);
    // Differences from -127 to 127 take one byte, while -128 needs an escape that adds a byte.
    // With 2048 pixels, 1000 escapes still give a delta frame of 3048 payload bytes, and 1001 make
    // the encoder write a key frame.
    struct Case {
        int change;
        int changedBytes;
        bool delta;
        size_t escapes;
    } cases[] = {{0, 0, true, 0},       {127, 50, true, 0},        {-127, 50, true, 0},
                 {-128, 50, true, 50},  {-128, 1000, true, 1000},  {-128, 1001, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.change << " x " << c.changedBytes);
        auto cur = ref;
        // Changing even positions spreads the differences out; 1001 changes end at index 2000,
        // inside the 2048 bytes.
        for (int i = 0; i < c.changedBytes; ++i) cur[size_t(i) * 2] = uint8_t(128 + c.change);
        // The encoder reports escapes on standard output, so the text is captured and checked as
        // part of its behaviour.
        testing::internal::CaptureStdout();
        const auto frame = encode(ref.data(), ref.size(), imageOf(cur, w, h, -1, 1, w));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(frame[0] | frame[1] << 8, c.delta ? ZPNG_DELTA_MAGIC : ZPNG_KEY_MAGIC);
        if (c.delta) {
            const auto payload = decompressedPayload(frame);
            EXPECT_EQ(payload.size(), ref.size() + c.escapes);
            if (c.change == 0) {
                EXPECT_EQ(std::count(payload.begin(), payload.end(), 0), long(ref.size()));
            }
            EXPECT_EQ(printed, c.escapes ? "overflow: " + std::to_string(c.escapes) + "\n" : "");
        } else {
            EXPECT_EQ(printed, "");
        }
        // The reference is passed for the key frame as well, and the picture must still come back
        // exactly.
        ZpngDecoded d = zpngDecode(ref.data(), ref.size(), frame.data(), frame.size());
        ASSERT_NE(d.data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(d.data, d.data + d.size), cur);
        zpngFreeDecoded(d);
    }
}

TEST(Zpng, RefusesWhatItCannotDecodeExactly) {
    const int w = 16, h = 8;
    const auto ref = correlatedBytes(size_t(w) * h, 3);
    auto cur = ref;
    // One changed byte in 128 keeps the second picture close enough to the reference for a delta
    // frame.
    cur[5] ^= 0xFF;
    const auto delta = encode(ref.data(), ref.size(), imageOf(cur, w, h, -1, 1, w));
    const auto key = encode(nullptr, 0, imageOf(cur, w, h, -1, 1, w));
    // A delta frame without its reference, or against a reference of another size.
    EXPECT_EQ(zpngDecode(nullptr, 0, delta.data(), delta.size()).data, nullptr);
    EXPECT_EQ(zpngDecode(ref.data(), ref.size() - 1, delta.data(), delta.size()).data, nullptr);
    // A header that claims another size than the payload holds.
    auto bigger = key;
    // The header now claims 18 x 8 = 144 bytes, but the payload holds 128. The smaller case below
    // claims 16 x 6 = 96, so surplus data is refused too.
    bigger[2] = uint8_t(w + 2);
    EXPECT_EQ(zpngDecode(nullptr, 0, bigger.data(), bigger.size()).data, nullptr);
    auto smaller = key;
    smaller[4] = uint8_t(h - 2);
    EXPECT_EQ(zpngDecode(nullptr, 0, smaller.data(), smaller.size()).data, nullptr);
    // Short frames, wrong magic, odd Bayer sizes, more than 8 bytes per pixel.
    EXPECT_EQ(zpngDecode(nullptr, 0, key.data(), 7).data, nullptr);
    auto magic = key;
    magic[0] = 0;
    EXPECT_EQ(zpngDecode(nullptr, 0, magic.data(), magic.size()).data, nullptr);
    auto wide = key;
    // 3 channels of 3 bytes make 9 bytes per pixel, one above the limit.
    wide[6] = 3;
    wide[7] = 3;
    EXPECT_EQ(zpngDecode(nullptr, 0, wide.data(), wide.size()).data, nullptr);
    // The encoder refuses a caller buffer that is too small and leaves the record as it was.
    uint8_t small[16];
    // A record with its data pointer set offers the caller's own memory, and size then states its
    // capacity.
    ZpngBuffer out{small, sizeof small};
    EXPECT_FALSE(zpngEncodeKey(imageOf(cur, w, h, -1, 1, w), out));
    EXPECT_EQ(out.data, small);
    EXPECT_EQ(out.size, sizeof small);
    // Odd Bayer sizes and images that do not fit their byte count.
    EXPECT_FALSE(zpngEncodeKey(imageOf(cur, w - 1, h, -1, 1, w), out));
    // 9 rows of 16 bytes need 144, but the vector has 128.
    EXPECT_FALSE(zpngEncodeKey(imageOf(cur, w, h + 1, 1, 1, w), out));
}

// Damaged frames may still decode, since some bit flips leave a valid frame. What is required is
// that the decoder returns, and that a picture it does return has the size its own header fields
// imply. The generator is shared by the rounds, so one more draw anywhere changes the input of
// each later round.
TEST(Zpng, RandomAndDamagedPayloadsFailCleanly) {
    std::mt19937 rng(42);
    const int w = 24, h = 10;
    const auto ref = correlatedBytes(size_t(w) * h, 9);
    auto cur = ref;
    for (size_t i = 0; i < cur.size(); i += 7) cur[i] = uint8_t(cur[i] + 150);
    const auto delta = encode(ref.data(), ref.size(), imageOf(cur, w, h, -1, 1, w));
    const auto key = encode(nullptr, 0, imageOf(cur, w, h, 1, 1, w));
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> frame;
        switch (round % 4) {
        case 0: // random bytes behind a valid header
            frame = delta;
            for (size_t i = 8; i < frame.size(); ++i) frame[i] = uint8_t(rng());
            break;
        case 1: // bit flips anywhere
            // Rounds 1, 9, 17 damage the delta frame and rounds 5, 13, 21 the key frame. The
            // header can be hit as well.
            frame = round % 8 == 1 ? delta : key;
            for (int k = 0; k < 3; ++k) frame[rng() % frame.size()] ^= uint8_t(1u << (rng() % 8));
            break;
        case 2: // truncated
            frame = delta;
            // The remainder is below the full size, so at least one byte is lost, and an empty
            // frame is possible.
            frame.resize(rng() % frame.size());
            break;
        default: // anything
            frame.resize(rng() % 64);
            for (auto& b : frame) b = uint8_t(rng());
            if (frame.size() >= 2) frame[0] = 0xF8, frame[1] = 0xFB;
        }
        ZpngDecoded d = zpngDecode(ref.data(), ref.size(), frame.data(), frame.size());
        if (d.data) {
            EXPECT_EQ(d.size, size_t(d.width) * d.height * zpngBytesPerPixel(d.bytesPerChannel, d.channels));
            zpngFreeDecoded(d);
        }
    }
}
