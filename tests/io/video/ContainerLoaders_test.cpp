/*
 * Tests two video loaders on files written into a scratch directory: vpeg containers of JPEG
 * frames, and sequences of raw float depth images. The helpers build a container byte by byte, so
 * that a test can then overwrite its count, sizes or rate, or cut it short, before a loader opens
 * it. Checks cover frame offsets, reduced decode levels, the memory a mapped file keeps resident,
 * refusal of malformed input and the colours given to depth values.
 */
#include "io/video/VideoLoaderRawDepthSequence.h"
#include "io/video/VideoLoaderVpeg.h"

#include "LoaderTestUtil.h"
#include "core/image/ImageBufferCv.h"
#include "core/testutil/LogCapture.h"
#include "core/testutil/ResidentMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <turbojpeg.h>

namespace {

videoframe_t vf(int32_t f) {
    videoframe_t v;
    v.camera = 0;
    v.frame = f;
    return v;
}

// Encodes a picture of one flat colour. Only red varies between callers, so a decoded frame can be
// told from another by its red value, within a few steps for the JPEG loss.
std::vector<uint8_t> jpegOf(int w, int h, uint8_t red) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        rgb[3 * i] = red;
        rgb[3 * i + 1] = 80;
        rgb[3 * i + 2] = 160;
    }
    tjhandle tj = tjInitCompress();
    // A null buffer with size 0 lets TurboJPEG allocate the output, which therefore has to go back
    // through tjFree once it is copied.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, 95, 0);
    std::vector<uint8_t> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// Stores v with its low byte first, so 0x01020304 becomes 04 03 02 01. The four bytes must already
// exist in b.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A vpeg container of the given frames (an empty frame has size 0).
std::vector<uint8_t> vpegOf(const std::vector<std::vector<uint8_t>>& frames, float fps) {
    const uint32_t n = uint32_t(frames.size());
    // A 16-byte header holds the frame count at 4 and the rate at 12. A 12-byte entry per frame
    // follows, with the frame's size in its last four bytes, and then the JPEGs back to back.
    std::vector<uint8_t> b(16 + 12 * size_t(n), 0);
    put32(b, 4, n);
    uint32_t bits;
    // The rate is stored as the float's bit pattern, not as a converted integer.
    std::memcpy(&bits, &fps, 4);
    put32(b, 12, bits);
    for (uint32_t i = 0; i < n; ++i) put32(b, 16 + 12 * size_t(i) + 8, uint32_t(frames[i].size()));
    for (const auto& f : frames) b.insert(b.end(), f.begin(), f.end());
    return b;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // loader opened next reads the complete file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

} // namespace

TEST(VideoLoaderVpeg, OffsetsRateAndDecoding) {
    ScratchDir dir;
    const auto a = jpegOf(64, 48, 200), b = jpegOf(64, 48, 40);
    writeBytes(dir.file("v.vpeg"), vpegOf({a, {}, b}, 29.97f));
    VideoLoaderVpeg l(0, 0);
    ASSERT_TRUE(l.open(dir.file("v.vpeg")));
    EXPECT_EQ(l.getFrameCount(), 3);
    // The expected rate goes through the same float, because 29.97f widened to double is not the
    // double 29.97.
    EXPECT_EQ(l.getFramerate(), approximateRational(double(29.97f)));
    // There is one offset more than frames, the last being the end of the data. Data starts at 16
    // + 3 * 12 = 52, and the empty frame shows as two equal offsets.
    const std::vector<uint64_t> offsets{52, 52 + a.size(), 52 + a.size(), 52 + a.size() + b.size()};
    EXPECT_EQ(l.frameOffsets(), offsets);
    EXPECT_EQ(l.getWidth(), 64);
    LogCapture log;
    EXPECT_EQ(l.decodeFrame(vf(1), 0), nullptr); // empty frame: no image, no message
    EXPECT_EQ(log.size(), 0u);
    auto f2 = l.decodeFrame(vf(2), 1);
    ASSERT_NE(f2, nullptr);
    EXPECT_EQ(f2->getWidth(), 32u);
    EXPECT_NEAR(f2->getColor(4, 4)[0], 40, 4);
    // A level halves the sides that many times: level 1 gave 32 columns above, and level 4 gives
    // 64 / 16 = 4.
    auto f0 = l.getImage(vf(0), false, 4, true);
    ASSERT_NE(f0, nullptr);
    EXPECT_EQ(f0->getWidth(), 4u);
    EXPECT_NEAR(f0->getColor(1, 1)[0], 200, 4);
    EXPECT_EQ(l.decodeFrame(vf(3), 0), nullptr);
    EXPECT_EQ(l.decodeFrame(vf(-1), 0), nullptr);
    clearFrameCache();
}

// Frames played from a container do not stay resident in the process (its
// mapped file would grow it towards the file's size), and read the same again.
TEST(VideoLoaderVpeg, DecodedFramesDoNotStayResidentAndDecodeTheSameAgain) {
    ScratchDir dir;
    constexpr int kFrames = 32, kW = 640, kH = 480;
    std::vector<std::vector<uint8_t>> frames;
    std::mt19937 random(11);
    std::vector<uint8_t> rgb(size_t(kW) * kH * 3);
    tjhandle tj = tjInitCompress();
    for (int i = 0; i < kFrames; ++i) {
        // Noise at quality 95 without chroma subsampling hardly compresses. The file must exceed
        // 16 MiB, so the 32 frames need more than 512 KiB each on average, out of 900 KiB of raw
        // pixels.
        for (size_t k = 0; k < rgb.size(); k += 4) {
            const uint32_t r = random();
            std::memcpy(&rgb[k], &r, std::min<size_t>(4, rgb.size() - k));
        }
        unsigned char* out = nullptr;
        unsigned long size = 0;
        ASSERT_EQ(tjCompress2(tj, rgb.data(), kW, kW * 3, kH, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0), 0);
        frames.emplace_back(out, out + size);
        tjFree(out);
    }
    tjDestroy(tj);
    const std::vector<uint8_t> file = vpegOf(frames, 25.0f);
    ASSERT_GT(file.size(), size_t(16) << 20); // far more than the large pages a read maps along
    const std::string path = dir.file("noisy.vpeg");
    writeBytes(path, file);

    VideoLoaderVpeg l(0, 0);
    ASSERT_TRUE(l.open(path));
    // Order-dependent checksum of a decoded frame, with 0 kept for a missing or wrongly sized
    // image. It starts at 1 so that an all-black image gives a power of 31, which is odd and stays
    // nonzero when it wraps.
    auto sum = [&](int f) -> uint64_t {
        auto img = l.decodeFrame(vf(f), 0);
        if (!img || img->getWidth() != uint32_t(kW) || img->getHeight() != uint32_t(kH)) return 0;
        const uint8_t* d = img->getCpuData();
        uint64_t s = 1;
        for (size_t i = 0; i < size_t(kW) * kH * 3; ++i) s = s * 31 + d[i];
        return s;
    };
    std::vector<uint64_t> sums;
    for (int f = 0; f < kFrames; ++f) {
        sums.push_back(sum(f));
        ASSERT_NE(sums.back(), 0u) << "frame " << f;
    }
    // Measured while the loader is still open, as its mapping is what is being counted. A negative
    // result means the system cannot tell, which fails under CI and skips elsewhere.
    const int64_t resident = residentBytesOfMappedFile(path);
    if (resident < 0) {
        if (orvanti_test::underCI()) FAIL() << "no /proc/self/smaps to count resident pages";
        GTEST_SKIP() << "no /proc/self/smaps to count resident pages";
    }
    EXPECT_LT(uint64_t(resident), file.size() / 4);
    // Going backwards reads the earlier parts of the file again, so pages that were let go must
    // come back with the same content.
    for (int f = kFrames - 1; f >= 0; --f) EXPECT_EQ(sum(f), sums[size_t(f)]) << "frame " << f;
    EXPECT_LT(uint64_t(residentBytesOfMappedFile(path)), file.size() / 4);
}

TEST(VideoLoaderVpeg, HeaderLimitsAndHostileFiles) {
    ScratchDir dir;
    const auto a = jpegOf(16, 16, 100);
    struct Case {
        uint32_t n;
        float fps;
        bool opens;
    };
    // The rate must be a number from 0 to 300, both ends included, and the count from 1 to 10000.
    const Case cases[] = {{1, 300.5f, false}, {1, NAN, false}, {1, -1.0f, false}, {1, INFINITY, false},
                          {0, 25.0f, false},  {10001, 25.0f, false}, {1, 300.0f, true}, {1, 0.0f, true}};
    for (const Case& c : cases) {
        auto bytes = vpegOf({a}, c.fps);
        // Only the count field changes; the file still has a single entry and a single JPEG.
        put32(bytes, 4, c.n);
        writeBytes(dir.file("h.vpeg"), bytes);
        VideoLoaderVpeg l(0, 0);
        EXPECT_EQ(l.open(dir.file("h.vpeg")), c.opens) << c.n << " " << c.fps;
    }
    // 10000 frames of one tiny JPEG each open.
    std::vector<std::vector<uint8_t>> many(10000, a);
    writeBytes(dir.file("many.vpeg"), vpegOf(many, 25.0f));
    VideoLoaderVpeg big(0, 0);
    EXPECT_TRUE(big.open(dir.file("many.vpeg")));
    EXPECT_EQ(big.getFrameCount(), 10000);

    // Truncated files, sizes pointing past the end, random bytes: clean refusals.
    const auto good = vpegOf({a, a}, 25.0f);
    // With two entries the table ends at byte 40. The cuts fall inside the header, inside the
    // first entry, right after the table and inside the last JPEG. Opening may succeed or not, but
    // frame 1 must never decode.
    for (size_t cut : {size_t(3), size_t(15), size_t(20), size_t(40), good.size() - 10}) {
        writeBytes(dir.file("t.vpeg"), std::vector<uint8_t>(good.begin(), good.begin() + long(cut)));
        VideoLoaderVpeg l(0, 0);
        if (l.open(dir.file("t.vpeg"))) {
            EXPECT_EQ(l.decodeFrame(vf(1), 0), nullptr) << cut;
        }
    }
    auto huge = good;
    // This is the size field of the second entry. Added in 32 bits, 0xFFFFFFF0 would act as -16
    // and place the frame's end before its start.
    put32(huge, 16 + 12 + 8, 0xFFFFFFF0u);
    writeBytes(dir.file("huge.vpeg"), huge);
    VideoLoaderVpeg h(0, 0);
    ASSERT_TRUE(h.open(dir.file("huge.vpeg")));
    EXPECT_EQ(h.decodeFrame(vf(1), 0), nullptr);
    // A first frame whose JPEG header claims 60000 x 60000: refused at open,
    // before any frame buffer is sized by it.
    {
        std::vector<uint8_t> claim = jpegOf(16, 16, 200);
        bool patched = false;
        // Looks for the first start-of-frame marker, baseline or progressive. After its two bytes
        // come two of length and one of precision, so height is at i + 5 and width at i + 7, high
        // byte first: 60000 is 234 * 256 + 96.
        for (size_t i = 0; i + 9 < claim.size() && !patched; ++i)
            if (claim[i] == 0xFF && (claim[i + 1] == 0xC0 || claim[i + 1] == 0xC2)) {
                claim[i + 5] = 60000 >> 8, claim[i + 6] = 60000 & 0xFF; // height
                claim[i + 7] = 60000 >> 8, claim[i + 8] = 60000 & 0xFF; // width
                patched = true;
            }
        // Without this check an unpatched JPEG would leave the size limit untested.
        ASSERT_TRUE(patched);
        writeBytes(dir.file("claim.vpeg"), vpegOf({claim, claim}, 25.0f));
        LogCapture log;
        VideoLoaderVpeg l(0, 0);
        EXPECT_FALSE(l.open(dir.file("claim.vpeg")));
        EXPECT_EQ(log.count("frame 0 is 60000x60000, above the largest image side of 16384"), 1);
    }
    std::mt19937 rng(5);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint8_t> junk(size_t(16 + rng() % 400));
        for (auto& x : junk) x = uint8_t(rng());
        // Odd rounds get a plausible count of 1 to 4, so the count is no longer a reason to refuse
        // the file.
        if (round % 2) put32(junk, 4, 1 + rng() % 4);
        writeBytes(dir.file("r.vpeg"), junk);
        VideoLoaderVpeg l(0, 0);
        if (l.open(dir.file("r.vpeg")))
            for (int f = 0; f < l.getFrameCount(); ++f) l.decodeFrame(vf(f), f % 5);
    }
    VideoLoaderVpeg none(0, 0);
    EXPECT_FALSE(none.open(dir.file("absent.vpeg")));
}

TEST(VideoLoaderRawDepth, OpensBySizeAndRendersDepth) {
    ScratchDir dir;
    const size_t count = size_t(1920) * 1080;
    // Positive depths span the grey range, here 500 to 4500, so 2500 gives 255 * 2000 / 4000 =
    // 127.5, cut to 127. Zero and NaN turn black and negatives red, without widening the range:
    // with 0 as its lower end, 2500 would come out as 141.
    std::vector<float> depth(count, 500.0f);
    depth[0] = 2500.0f;
    depth[1] = 4500.0f;
    depth[2] = -1.0f;
    depth[3] = 0.0f;
    depth[4] = NAN;
    // Writes exactly the asked number of bytes, padding with zeros past the depth data; the copy
    // is limited by the shorter of the two.
    auto write = [&](const std::string& name, size_t bytes) {
        std::vector<uint8_t> raw(bytes, 0);
        std::memcpy(raw.data(), depth.data(), std::min(bytes, count * 4));
        writeBytes(dir.file(name), raw);
    };
    write("d_000.depth_f", count * 4);
    write("d_001.depth_f", count * 4 - 4); // ends early
    VideoLoaderRawDepthSequence l(0, 0);
    l.setFramerate(Rational{30, 1});
    ASSERT_TRUE(l.open(dir.file("d_%03d.depth_f")));
    // The short second file still counts as a frame; only decoding it fails, further down.
    EXPECT_EQ(l.getFrameCount(), 2);
    EXPECT_STREQ(l.getLoaderName(), "Raw Depth Sequence Loader");
    auto full = l.decodeFrame(vf(0), FULL);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->getWidth(), 1920u);
    EXPECT_EQ(full->getColor(0, 0), (std::array<uint8_t, 3>{127, 127, 127}));
    EXPECT_EQ(full->getColor(1, 0), (std::array<uint8_t, 3>{255, 255, 255}));
    EXPECT_EQ(full->getColor(2, 0), (std::array<uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(full->getColor(3, 0), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(full->getColor(4, 0), (std::array<uint8_t, 3>{0, 0, 0}));
    EXPECT_EQ(full->getSourceType(), uint32_t(SOURCE_FLOAT_IMAGE));
    ASSERT_TRUE(full->hasSourceData());
    float first;
    std::memcpy(&first, full->sourceData()->ptr, 4);
    // The source data keeps the original floats beside the rendered colours, and only at full
    // size.
    EXPECT_EQ(first, 2500.0f);
    auto half = l.decodeFrame(vf(0), HALF);
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(half->getWidth(), 960u);
    EXPECT_EQ(half->getHeight(), 540u);
    EXPECT_FALSE(half->hasSourceData());
    EXPECT_EQ(l.decodeFrame(vf(1), FULL), nullptr);

    // A single byte too few or too many in the first file is enough to refuse the sequence.
    for (size_t bytes : {count * 4 - 1, count * 4 + 1}) {
        ScratchDir other;
        std::vector<uint8_t> raw(bytes, 0);
        writeBytes(other.file("e_000.depth_f"), raw);
        VideoLoaderRawDepthSequence bad(0, 0);
        EXPECT_FALSE(bad.open(other.file("e_%03d.depth_f"))) << bytes;
    }
    // A plain file name is refused even though that file exists: the loader needs a number
    // pattern.
    VideoLoaderRawDepthSequence noPattern(0, 0);
    EXPECT_FALSE(noPattern.open(dir.file("d_000.depth_f")));
}

TEST(VideoLoaderRawDepth, FlatFramesAreBlack) {
    std::vector<float> flat(6, 700.0f);
    flat[5] = -3;
    // Filled with 99 so that a byte the renderer failed to write would show up.
    std::vector<uint8_t> rgb(18, 99);
    renderDepthImage(flat.data(), flat.size(), rgb.data());
    // All valid depths are equal, so the range is empty and they render as 0. Had -3 counted as
    // the minimum, 700 would be the maximum and come out white.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rgb[3 * i], 0);
    EXPECT_EQ(rgb[15], 255);
    EXPECT_EQ(rgb[16], 0);
}
