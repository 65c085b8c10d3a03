/*
 * Exercises the image class from creation through scaling, packing, debayering, JPEG decoding,
 * colour correction, remapping and release, and pins down its exact sizes, rounding, error codes
 * and log texts. The helpers at the top make images with predictable or seeded bytes, so expected
 * pixels can be computed by hand or looked up in the source. Refusals are checked by turning
 * exceptions into a code or a text, warnings by counting log lines while a LogCapture is alive.
 * Tests that read frame statistics first clear the process-wide registry and then look their entry
 * up by the image's timestamp. The last test checks which threads OpenCV loops may use.
 */
#include "core/image/ImageBuffer.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/graph/FrameStatistics.h"
#include "core/image/DistortionMap.h"
#include "core/image/ImageBufferCv.h"
#include "core/image/ImageBufferTestUtil.h"
#include "core/image/vellimMemPool.h"
#include "core/misc/VellimException.h"
#include "core/misc/VellimThread.h"
#include "core/testutil/LogCapture.h"

namespace {

using Ptr = ImageBuffer::Ptr;
const videoframe_t kFrame{2, 17};

// Byte i holds (7 * i + 3) mod 256. As 7 is odd, 256 consecutive bytes are all different, so a
// pixel fetched from a nearby wrong place shows up. Pixel (x, y) starts at byte 3 * (y * w + x).
// The vector dies on return, so the image needs its own copy of the bytes.
Ptr filledImage(uint32_t w, uint32_t h, int32_t scale = FULL) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + 3);
    return ImageBuffer::createFromImageData(w, h, rgb.data(), false, 1000, kFrame, scale, false);
}

// Gives the code of a thrown VellimException, or 0 when nothing was thrown, so comparing with 0
// asserts success. Exceptions of other types pass through and fail the test.
template <class F> int checkCode(F&& f) {
    try {
        f();
    } catch (const VellimException& e) {
        return e.getCode();
    }
    return 0;
}

// An empty result means that nothing was thrown; comparing with a non-empty text therefore also
// asserts that the call did throw.
template <class F> std::string errorText(F&& f) {
    try {
        f();
    } catch (const VellimException& e) {
        return e.what();
    }
    return "";
}

// A Bayer image of the given layout code with the mosaic attached as source data.
Ptr mosaicImage(uint32_t sourceType, int w, int h, int32_t scale, std::vector<uint8_t>& mosaic) {
    // The bytes stay in the caller's vector, so that a test can work out expected colours from the
    // raw mosaic. The fixed seed gives the same mosaic on each run.
    mosaic.resize(size_t(w) * h);
    std::mt19937 rng(5);
    for (auto& b : mosaic) b = uint8_t(rng());
    // Level n divides each side by 2^n and rounds up, as getScaled does: a side of 5 at level 1
    // becomes (5 + 1) >> 1 = 3. The mosaic itself keeps the full w x h.
    const uint32_t iw = uint32_t((w + (1 << scale) - 1) >> scale), ih = uint32_t((h + (1 << scale) - 1) >> scale);
    Ptr img = ImageBuffer::create(iw, ih, false, 5000, kFrame, scale, false);
    img->fromOpenCV(cv::Mat(h, w, CV_8UC1, mosaic.data()), sourceType, true, true);
    // subsampleColorMap refuses an image whose creation time is still the largest int64, so a real
    // value has to be set before the tests call it.
    img->setCreationTime(123);
    return img;
}

TEST(ImageBuffer, ScaleNames) {
    EXPECT_STREQ(imageScaleName(FULL), "full");
    EXPECT_STREQ(imageScaleName(HALF), "half");
    EXPECT_STREQ(imageScaleName(2), "1/4");
    EXPECT_STREQ(imageScaleName(4), "1/16");
    EXPECT_STREQ(imageScaleName(INEXISTENT), "inexistent");
}

// One scaling step: the size and level an image starts with, the level asked for, and the size
// expected there. The levels are absolute, so the shrink factor is 2^(to - from).
struct LevelCase {
    uint32_t w, h;
    int32_t from, to;
    uint32_t ew, eh;
};

TEST(ImageBuffer, LevelArithmeticOfGetScaled) {
    const LevelCase cases[] = {
        {1001, 601, FULL, 2, 251, 151}, {1920, 1080, FULL, HALF, 960, 540}, {1920, 1080, FULL, 4, 120, 68},
        {5, 3, FULL, HALF, 3, 2},       {1, 1, FULL, 4, 1, 1},              {960, 540, HALF, 3, 240, 135},
        {1001, 601, FULL, FULL, 1001, 601},
    };
    for (const LevelCase& c : cases) {
        Ptr img = filledImage(c.w, c.h, c.from);
        // Sides round up: 1001 x 601 by 4 is 250.25 x 150.25 and gives 251 x 151. From level 1 to
        // level 3 the factor is again 4, so 960 x 540 gives 240 x 135.
        Ptr s = img->getScaled(c.to, cv::INTER_AREA);
        EXPECT_EQ(s->getWidth(), c.ew) << c.w << "x" << c.h << " " << c.from << "->" << c.to;
        EXPECT_EQ(s->getHeight(), c.eh);
        EXPECT_EQ(s->getScale(), c.to);
        EXPECT_TRUE(s->hasData());
        EXPECT_EQ(s->getParent(), nullptr);
        // The full width is computed back from the level's own width, so the rounding stays in it:
        // 251 << 2 is 1004, not the 1001 the picture started with.
        EXPECT_EQ(s->getFullWidth(), c.ew << c.to);
    }
}

TEST(ImageBuffer, GetScaledCarriesTheRegionAndRefusesFinerLevels) {
    Ptr img = filledImage(1001, 601);
    img->roiLeft = 3;
    img->roiTop = 5;
    img->roiWidth = 100;
    img->roiHeight = 50;
    Ptr s = img->getScaled(2, cv::INTER_NEAREST);
    // Each region value is divided by 4 and rounded up: 3 becomes 1, 5 becomes 2, 100 becomes 25
    // and 50 becomes 13. The 5 tells rounding up from rounding to nearest, which would give 1.
    EXPECT_EQ(s->roiLeft, 1);
    EXPECT_EQ(s->roiTop, 2);
    EXPECT_EQ(s->roiWidth, 25);
    EXPECT_EQ(s->roiHeight, 13);
    // The image is at level 2 now, so HALF would mean enlarging it, and that is refused.
    EXPECT_EQ(checkCode([&] { s->getScaled(HALF, cv::INTER_NEAREST); }), VELLIM_CHECK_CODE);
    // Same level: a same-size copy with its own pixels.
    Ptr same = img->getScaled(FULL, cv::INTER_NEAREST);
    EXPECT_NE(same->imageData().ptr, img->imageData().ptr);
    EXPECT_EQ(maxAbsDifference(same->convertToOpenCV(), img->convertToOpenCV()), 0);
}

TEST(ImageBuffer, CreateRefusesWideImagesAtCoarseLevels) {
    // The width limit lies between 1999 and 2000 at level HALF. The 4000 accepted at FULL shows
    // that it does not apply to full-size images.
    EXPECT_EQ(checkCode([] { ImageBuffer::create(1999, 10, false, 0, {}, HALF, false); }), 0);
    EXPECT_EQ(checkCode([] { ImageBuffer::create(2000, 10, false, 0, {}, HALF, false); }), VELLIM_CHECK_CODE);
    EXPECT_EQ(checkCode([] { ImageBuffer::create(4000, 10, false, 0, {}, FULL, false); }), 0);
    Ptr e = ImageBuffer::create(4000, 10, true, 77, kFrame, FULL, false);
    EXPECT_FALSE(e->hasData());
    EXPECT_EQ(e->imageData().type, ImageBuffer::DATABLOB_NONE);
    // The largest int64 stands for "no creation time yet". The time 77 given to create goes into
    // trace slot 4 instead, and the region already spans the whole width although there are no
    // pixels.
    EXPECT_EQ(e->getCreationTime(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(e->trace[4], 77);
    EXPECT_EQ(e->getTypeId(), 4);
    EXPECT_EQ(e->roiWidth, 4000);
}

TEST(ImageBuffer, PackedFormRoundTrip) {
    Ptr img = filledImage(4, 2, 2);
    img->colorsCorrectedFlag = true;
    img->setTimestamp(0x0102030405060708LL);
    // The header takes 29 bytes: type id at 0 (4 bytes), timestamp at 4 (8), width at 12, height
    // at 16, level at 20, colour-corrected flag at 24 (4 each) and the data flag at 28 (1). The
    // pixels add 4 * 2 * 3 = 24, which makes 53.
    ASSERT_EQ(img->getPackedSize(), 53u);
    std::vector<uint8_t> bytes(53);
    // A buffer one byte too small makes pack return 0, so callers must compare the result with the
    // expected size.
    EXPECT_EQ(img->pack(bytes.data(), 52), 0u);
    ASSERT_EQ(img->pack(bytes.data(), 53), 53u);
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[4], 0x08); // little-endian timestamp
    EXPECT_EQ(bytes[12], 4);
    EXPECT_EQ(bytes[16], 2);
    EXPECT_EQ(bytes[20], 2);
    EXPECT_EQ(bytes[24], 1);
    EXPECT_EQ(bytes[28], 1);

    ImageBuffer back(bytes.data(), 53, false);
    EXPECT_EQ(back.getWidth(), 4u);
    EXPECT_EQ(back.getHeight(), 2u);
    EXPECT_EQ(back.getScale(), 2);
    EXPECT_TRUE(back.colorsCorrected());
    EXPECT_TRUE(back.hasData());
    EXPECT_EQ(back.getTimestamp(), 0x0102030405060708LL);
    EXPECT_EQ(back.roiLeft, 0);
    EXPECT_EQ(back.roiWidth, 4);
    EXPECT_EQ(back.roiHeight, 2);
    EXPECT_EQ(std::memcmp(back.imageData().ptr, img->imageData().ptr, 24), 0);

    // One byte short: refused, the image stays empty.
    ImageBuffer shortOne(bytes.data(), 52, false);
    EXPECT_EQ(shortOne.getWidth(), 0u);
    EXPECT_FALSE(shortOne.hasData());
    EXPECT_EQ(shortOne.getTimestamp(), 0);
    // A failed unpack into an image that already has content returns 0 and leaves that content in
    // place.
    EXPECT_EQ(back.unpack(bytes.data(), 52), 0u);
    EXPECT_EQ(back.getScale(), 2); // unchanged
    // Unpacking a packed image of another size into an existing one replaces its pixels.
    Ptr other = filledImage(6, 5);
    std::vector<uint8_t> otherBytes(other->getPackedSize());
    other->pack(otherBytes.data(), uint32_t(otherBytes.size()));
    // unpack returns the number of bytes it consumed: 29 for the header and 6 * 5 * 3 = 90 for the
    // pixels.
    EXPECT_EQ(back.unpack(otherBytes.data(), uint32_t(otherBytes.size())), 29u + 90u);
    EXPECT_EQ(back.getWidth(), 6u);
    EXPECT_EQ(back.getColor(5, 4), other->getColor(5, 4));

    // Header only, data flag 0.
    bytes[28] = 0;
    // With the data flag at 0, 29 bytes are a complete image: the size is taken over, no pixels
    // are expected, and packing it again would need just those 29 bytes.
    ImageBuffer header(bytes.data(), 29, false);
    EXPECT_EQ(header.getWidth(), 4u);
    EXPECT_FALSE(header.hasData());
    EXPECT_EQ(header.getPackedSize(), 29u);
}

TEST(ImageBuffer, UnpackFactoryBuildsImages) {
    Ptr img = filledImage(3, 3);
    std::vector<uint8_t> bytes(img->getPackedSize());
    img->pack(bytes.data(), uint32_t(bytes.size()));
    std::unique_ptr<Buffer> b = unpackBuffer(bytes.data(), uint32_t(bytes.size()));
    ASSERT_NE(b, nullptr);
    // The factory returns the base type and picks the class by the type id in the first four
    // bytes, so the cast verifies that choice.
    auto* back = dynamic_cast<ImageBuffer*>(b.get());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->hasData());
    EXPECT_EQ(back->getColor(2, 2), img->getColor(2, 2));
}

TEST(ImageBuffer, MalformedPackedBytesAreRefusedCleanly) {
    // A valid 2 x 2 image at level 0: a 29-byte header and 2 * 2 * 3 = 12 pixel bytes. Each put
    // call moves the pointer on, so the order of the calls is the byte layout.
    std::vector<uint8_t> good(29 + 12);
    uint8_t* p = good.data();
    packed::putI32(p, 4);
    packed::putI64(p, 9);
    packed::putI32(p, 2);
    packed::putI32(p, 2);
    packed::putI32(p, 0);
    packed::putI32(p, 0);
    packed::putU8(p, 1);
    // Overwrites one 32-bit header field of the valid image. Offsets follow the packed layout, so
    // 12 is the width, 16 the height, 20 the level and 0 the type id.
    struct Patch {
        size_t offset;
        int32_t value;
        const char* what;
    } patches[] = {
        {12, 0x7fffffff, "huge width"}, {16, 0x7fffffff, "huge height"}, {12, -4, "negative width"},
        {20, 99, "unknown level"},      {0, 5, "another type id"},
    };
    for (const Patch& pt : patches) {
        // Each case starts from a fresh copy, so a refusal comes from its one patched field and
        // not from an earlier patch.
        std::vector<uint8_t> b = good;
        uint8_t* q = b.data() + pt.offset;
        packed::putI32(q, pt.value);
        ImageBuffer img(b.data(), uint32_t(b.size()), false);
        EXPECT_FALSE(img.hasData()) << pt.what;
        EXPECT_EQ(img.getWidth(), 0u) << pt.what;
    }
    // A header without pixels may not claim more than the largest image side
    // either: packing it again or touching its pixels would allocate w x h x 3.
    struct Header {
        int32_t w, h;
        bool accepted;
    } headers[] = {{MAX_IMAGE_SIDE, MAX_IMAGE_SIDE, true}, {int32_t(MAX_IMAGE_SIDE) + 1, 2, false},
                   {2, int32_t(MAX_IMAGE_SIDE) + 1, false}, {0x7fffffff, 0x7fffffff, false}};
    for (const Header& hd : headers) {
        std::vector<uint8_t> b(29);
        uint8_t* q = b.data();
        packed::putI32(q, 4);
        packed::putI64(q, 9);
        packed::putI32(q, hd.w);
        packed::putI32(q, hd.h);
        packed::putI32(q, 0);
        packed::putI32(q, 0);
        packed::putU8(q, 0);
        // Created anew for each header, so the count starts at zero. It is read before the factory
        // call, which unpacks the same bytes a second time and may log again.
        LogCapture log;
        ImageBuffer img(b.data(), uint32_t(b.size()), false);
        EXPECT_EQ(img.getWidth(), hd.accepted ? uint32_t(hd.w) : 0u) << hd.w << "x" << hd.h;
        EXPECT_FALSE(img.hasData());
        EXPECT_EQ(log.count("exceeds the largest side of 16384"), hd.accepted ? 0 : 1);
        auto viaFactory = unpackBuffer(b.data(), uint32_t(b.size()));
        auto* asImage = dynamic_cast<ImageBuffer*>(viaFactory.get());
        // The factory still hands back an object for a refused header. A width of 0 is what tells
        // the refusal apart, so a null check alone would not notice it.
        ASSERT_NE(asImage, nullptr);
        EXPECT_EQ(asImage->getWidth(), hd.accepted ? uint32_t(hd.w) : 0u);
    }
    // Tries each length from 0 to 40. Below 29 the header itself is cut off; from 29 to 40 it is
    // whole and promises 12 pixel bytes that are not all there.
    for (uint32_t n = 0; n < good.size(); ++n) {
        ImageBuffer img(good.data(), n, false);
        EXPECT_FALSE(img.hasData()) << n;
    }
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> b(size_t(rng() % 80));
        for (auto& x : b) x = uint8_t(rng());
        // Random bytes would seldom start with the image's type id, so odd rounds write 4 there in
        // little-endian form and get as far as the header checks.
        if (b.size() >= 4 && i % 2) b[0] = 4, b[1] = b[2] = b[3] = 0;
        auto buf = unpackBuffer(b.data(), uint32_t(b.size()));
        auto* img = dynamic_cast<ImageBuffer*>(buf.get());
        if (img && img->hasData()) {
            // The rule for whatever is accepted: header plus claimed pixels fit in the bytes
            // given. The size_t cast keeps the product from wrapping at 32 bits. Other inputs may
            // yield null or an image without data.
            EXPECT_LE(29 + size_t(img->getWidth()) * img->getHeight() * 3, b.size());
        }
    }
}

TEST(ImageBuffer, SubsampleColorMapOfAnRgMosaic) {
    std::vector<uint8_t> s;
    Ptr img = mosaicImage(SOURCE_BAYER_RG8, 1920, 1080, FULL, s);
    Ptr half = img->subsampleColorMap(HALF);
    ASSERT_EQ(half->getWidth(), 960u);
    ASSERT_EQ(half->getHeight(), 540u);
    EXPECT_EQ(half->getScale(), HALF);
    EXPECT_EQ(half->getParent(), nullptr);
    EXPECT_FALSE(half->colorsCorrected());
    auto S = [&](int x, int y) { return int(s[size_t(y) * 1920 + x]); };
    const auto c = half->getColor(0, 0);
    EXPECT_EQ(c[0], S(0, 0));
    // An RG block holds red at (0, 0), green at (1, 0) and (0, 1), and blue at (1, 1). The mean of
    // the greens rounds up here: 10 and 13 give (10 + 13 + 1) >> 1 = 12. doFullResolution rounds
    // down, so the two results may differ by one.
    EXPECT_EQ(c[1], (S(1, 0) + S(0, 1) + 1) >> 1);
    EXPECT_EQ(c[2], S(1, 1));
    const auto c2 = half->getColor(10, 7);
    // Half pixel (i, j) comes from the block at (2i, 2j), so (10, 7) takes red from (20, 14) and
    // blue one step right and down, from (21, 15).
    EXPECT_EQ(c2[0], S(20, 14));
    EXPECT_EQ(c2[2], S(21, 15));

    Ptr quarter = img->subsampleColorMap(2);
    ASSERT_EQ(quarter->getWidth(), 480u);
    ASSERT_EQ(quarter->getHeight(), 270u);
    // Level 2 keeps every second half-level pixel in both directions, without averaging. The
    // strides 37 and 41 sample the picture instead of comparing each pixel.
    for (int j = 0; j < 270; j += 37)
        for (int i = 0; i < 480; i += 41) EXPECT_EQ(quarter->getColor(i, j), half->getColor(2 * i, 2 * j));
}

TEST(ImageBuffer, SubsampleColorMapChecks) {
    std::vector<uint8_t> s;
    Ptr img = mosaicImage(SOURCE_BAYER_GR8, 64, 32, FULL, s);
    img->setCreationTime(std::numeric_limits<int64_t>::max());
    EXPECT_NE(errorText([&] { img->subsampleColorMap(HALF); }).find("creationTime != TIMESTAMP_MAX"), std::string::npos);
    // A usable creation time is put back so that the next two refusals come from the level and
    // from the undistorted flag, not from the check above.
    img->setCreationTime(5);
    EXPECT_EQ(checkCode([&] { img->subsampleColorMap(FULL); }), VELLIM_CHECK_CODE);
    img->setUndistorted(true);
    EXPECT_EQ(checkCode([&] { img->subsampleColorMap(HALF); }), VELLIM_CHECK_CODE);

    // Grey source: the scaled picture of the image data with nearest neighbour.
    Ptr grey = filledImage(64, 32);
    grey->fromOpenCV(cv::Mat(32, 64, CV_8UC1, cv::Scalar(9)), SOURCE_MONO8, true, false);
    Ptr g = grey->subsampleColorMap(2);
    EXPECT_EQ(g->getWidth(), 16u);
    // Level 2 with nearest neighbour maps (3, 2) to (12, 8). That pixel starts at byte 3 * (8 * 64
    // + 12) = 1572 and holds 255, 6, 13, whereas the grey source is 9 everywhere, so the result
    // must come from the image data.
    EXPECT_EQ(g->getColor(3, 2), grey->getColor(12, 8));

    Ptr depth = ImageBuffer::create(8, 8, false, 0, {}, FULL, false);
    depth->fromOpenCV(cv::Mat(8, 8, CV_32FC1, cv::Scalar(1.5f)), SOURCE_FLOAT_IMAGE, true, false);
    EXPECT_EQ(errorText([&] { depth->subsampleColorMap(HALF); }), "ImageBuffer::subsampleColorMap not supported at the moment!");
    EXPECT_EQ(errorText([&] { depth->colorMapCopy(); }), "ImageBuffer::colorMapCopy() not supported");
}

TEST(ImageBuffer, DoFullResolutionConvertsGreyAndBayerAndRecordsStatistics) {
    FrameStatsRegistry::clearForTesting();
    std::vector<uint8_t> s;
    Ptr img = mosaicImage(SOURCE_BAYER_GB8, 16, 8, FULL, s);
    // The argument turns on the timing records: trace slot 5 is filled here, but keeps its dummy
    // value in the grey case below, which passes false.
    img->doFullResolution(true);
    ASSERT_TRUE(img->hasData());
    // Block debayer of GB: red at (0,1), blue at (1,0), greens (0,0) and (1,1).
    const auto c = img->getColor(1, 1);
    // Pixel (1, 1) lies in the block at (0, 0). With 16 bytes per row, s[16] is (0, 1) and s[17]
    // is (1, 1). The green mean rounds down: 10 and 13 give 11.
    EXPECT_EQ(c[0], s[16]);
    EXPECT_EQ(c[1], (s[0] + s[17]) >> 1);
    EXPECT_EQ(c[2], s[1]);
    EXPECT_NE(img->trace[5], TIMESTAMP_DUMMY_VALUE);
    FrameData stats;
    // Statistics are filed under the image's timestamp, the 5000 that mosaicImage passes to
    // create, and below that under the camera of kFrame.
    ASSERT_TRUE(FrameStatsRegistry::snapshot(5000, stats));
    ASSERT_EQ(stats.deviceTimes.count(kFrame.camera), 1u);
    EXPECT_GT(stats.deviceTimes[kFrame.camera].times[4], 0);
    EXPECT_GE(stats.deviceTimes[kFrame.camera].times[5], stats.deviceTimes[kFrame.camera].times[4]);

    Ptr grey = ImageBuffer::create(3, 2, false, 0, {}, FULL, false);
    const uint8_t g[6] = {1, 2, 3, 4, 5, 6};
    grey->fromOpenCV(cv::Mat(2, 3, CV_8UC1, const_cast<uint8_t*>(g)), SOURCE_MONO8, false, false);
    grey->doFullResolution(false);
    // Grey is repeated in the three channels: (2, 1) is byte 1 * 3 + 2 = 5 of g, whose value is 6.
    EXPECT_EQ(grey->getColor(2, 1), (std::array<uint8_t, 3>{6, 6, 6}));
    EXPECT_EQ(grey->trace[5], TIMESTAMP_DUMMY_VALUE);
}

TEST(ImageBuffer, DoFullResolutionRefusesASourceSmallerThanTheImage) {
    Ptr img = ImageBuffer::create(64, 64, false, 0, {}, FULL, false);
    std::vector<uint8_t> small(32 * 32, 1);
    img->fromOpenCV(cv::Mat(32, 32, CV_8UC1, small.data()), SOURCE_BAYER_RG8, true, true);
    // A 32 x 32 mosaic cannot fill a 64 x 64 image. This gives the error code, not the check code,
    // and the image must not be marked as filled afterwards.
    EXPECT_EQ(checkCode([&] { img->doFullResolution(false); }), VELLIM_ERROR_CODE);
    EXPECT_FALSE(img->hasData());
}

TEST(ImageBuffer, FullResolutionOfAScaledImageWarnsAtMostOncePer10Seconds) {
    LogCapture log;
    std::vector<uint8_t> s;
    for (int i = 0; i < 3; ++i) {
        Ptr img = mosaicImage(SOURCE_BAYER_GR8, 8, 8, FULL, s);
        // The fields are set by hand to get a state create was not asked for: level HALF, but with
        // sides as large as the mosaic's, so the size check does not stop the call before the
        // warning.
        img->scale = HALF; // a scaled image asked for its full picture
        img->width = 8;
        img->height = 8;
        img->doFullResolution(true);
    }
    // At most one rather than exactly one, because a warning from shortly before, such as in a
    // repeated run, can suppress all three.
    EXPECT_LE(log.count("trying to do full resolution of image that is half (bayer 8x8)"), 1);
}

TEST(ImageBuffer, MagentaFrames) {
    struct Case {
        std::array<uint8_t, 3> colour;
        bool ready;
        bool expected;
    } cases[] = {{{255, 0, 255}, true, true}, {{249, 0, 255}, true, false}, {{250, 5, 250}, true, true},
                 {{255, 6, 255}, true, false}, {{255, 0, 255}, false, false}};
    for (const Case& c : cases) {
        cv::Mat m(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
        // The test points sit at a quarter and three quarters of each side, (160, 120) and (480,
        // 360); at() takes the row first. The rest stays black, so a positive answer shows that
        // these points are enough. The colours probe the limits: 250 passes and 249 fails, green 5
        // passes and 6 fails.
        m.at<cv::Vec3b>(120, 160) = cv::Vec3b(c.colour[0], c.colour[1], c.colour[2]);
        m.at<cv::Vec3b>(360, 480) = cv::Vec3b(c.colour[0], c.colour[1], c.colour[2]);
        Ptr img = ImageBuffer::fromColorImage(m, false, 0, {}, FULL);
        if (!c.ready) img->setHasData(false);
        EXPECT_EQ(img->isMagentaFrame(), c.expected) << int(c.colour[0]) << " " << c.ready;
    }
}

TEST(ImageBuffer, ParentLinksAndTheirWarnings) {
    Ptr img = filledImage(8, 4);
    {
        // The capture outlives the inner scope, so it sees what the destructor of the shared image
        // logs at that scope's end.
        LogCapture log;
        {
            Ptr shared = img->makeShared();
            EXPECT_EQ(shared->getParent(), img.get());
            EXPECT_FALSE(shared->hasData());
            EXPECT_NE(shared->getSerialNumber(), img->getSerialNumber());
            EXPECT_NE(shared->getCreationTime(), std::numeric_limits<int64_t>::max());
        }
        // makeShared leaves the parent link set, and destroying an image in that state logs a
        // warning. getScaled and clone set no link, so the block below expects none.
        EXPECT_EQ(log.count("~ImageBuffer: parentImgBuffer != nullptr"), 1);
    }
    {
        LogCapture log;
        { Ptr s = img->getScaled(HALF, cv::INTER_LINEAR); }
        { Ptr c = img->clone(); }
        EXPECT_EQ(log.count("parentImgBuffer"), 0);
    }
    // An image no shared pointer owns cannot be copied.
    std::vector<uint8_t> bytes(img->getPackedSize());
    img->pack(bytes.data(), uint32_t(bytes.size()));
    ImageBuffer loose(bytes.data(), uint32_t(bytes.size()), false);
    // std::bad_weak_ptr is what shared_from_this throws for an object without an owning
    // shared_ptr, and this image lives on the stack.
    EXPECT_THROW(loose.clone(), std::bad_weak_ptr);
}

TEST(ImageBuffer, CloneIsADeepCopy) {
    Ptr img = filledImage(5, 3);
    Ptr c = img->clone();
    EXPECT_TRUE(c->hasData());
    EXPECT_NE(c->imageData().ptr, img->imageData().ptr);
    EXPECT_EQ(maxAbsDifference(c->convertToOpenCV(), img->convertToOpenCV()), 0);
    EXPECT_EQ(c->getVideoFrame().frame, 17);
    Ptr empty = ImageBuffer::create(5, 3, false, 0, {}, FULL, false);
    EXPECT_FALSE(empty->clone()->hasData());
}

TEST(ImageBuffer, SetHasDataTwiceWarnsOnce) {
    LogCapture log;
    Ptr img = ImageBuffer::create(2, 2, false, 0, {}, FULL, false);
    img->setHasData(true);
    img->setHasData(true);
    EXPECT_EQ(log.count("ImageBuffer::setHasData(): cpuDataReady is already set!"), 1);
    EXPECT_TRUE(img->hasData());
    // A non-empty GPU status blocks clearing the data flag. It is set back to EMPTY below so that
    // the image is not destroyed in this made-up state.
    img->gpuDataStatus = 1;
    EXPECT_EQ(checkCode([&] { img->setHasData(false); }), VELLIM_CHECK_CODE);
    img->gpuDataStatus = ImageBuffer::EMPTY;
}

TEST(ImageBuffer, ColorMapCopyDecodesTheWholeJpegStream) {
    cv::Mat picture = makeTestPicture(1920, 1080);
    std::vector<uint8_t> jpeg = encodeJpeg(picture);
    Ptr img = ImageBuffer::create(480, 270, false, 0, kFrame, 2, false);
    // The compressed stream is attached as a matrix of one row with a column per byte; its shape
    // says nothing about the picture. decodeJpeg then fills the level 2 pixels, 1920 / 4 = 480 by
    // 1080 / 4 = 270.
    img->fromOpenCV(cv::Mat(1, int(jpeg.size()), CV_8UC1, jpeg.data()), JPEG, true, true);
    img->decodeJpeg(jpeg.data(), jpeg.size(), false);
    ASSERT_TRUE(img->hasData());
    Ptr full = img->colorMapCopy();
    ASSERT_EQ(full->getWidth(), 1920u);
    ASSERT_EQ(full->getHeight(), 1080u);
    EXPECT_EQ(full->getScale(), FULL);
    EXPECT_EQ(full->roiWidth, 1920);
    EXPECT_EQ(full->getParent(), nullptr);
    ASSERT_TRUE(full->hasData());
    EXPECT_LE(maxAbsDifference(full->convertToOpenCV(), picture), 40); // lossy, but the same picture
    cv::Mat down;
    // INTER_AREA averages each 4 x 4 block, which should come close to the decoder's own reduced
    // picture. The tolerance of 12 allows for the two reductions not being identical.
    cv::resize(full->convertToOpenCV(), down, cv::Size(480, 270), 0, 0, cv::INTER_AREA);
    EXPECT_LE(maxAbsDifference(down, img->convertToOpenCV()), 12);
}

TEST(ImageBuffer, CorrectColorsThroughThreeTables) {
    Ptr img = filledImage(4, 4);
    const auto before = img->getColor(1, 2);
    // Three tables of 256 entries lie one after another, so channel c looks up table[256 * c +
    // value]. Pixel (1, 2) holds 192, 199, 206 and becomes 63, 99, 206.
    uint8_t table[768];
    for (int i = 0; i < 256; ++i) {
        table[i] = uint8_t(255 - i);
        table[256 + i] = uint8_t(i / 2);
        table[512 + i] = uint8_t(i);
    }
    img->correctColorsInPlace(table);
    EXPECT_TRUE(img->colorsCorrected());
    const auto after = img->getColor(1, 2);
    EXPECT_EQ(after[0], 255 - before[0]);
    EXPECT_EQ(after[1], before[1] / 2);
    EXPECT_EQ(after[2], before[2]);
    Ptr empty = ImageBuffer::create(4, 4, false, 0, {}, FULL, false);
    EXPECT_EQ(errorText([&] { empty->correctColorsInPlace(table); }),
              "ImageBuffer::correctColorsInPlace: source image has not image data!");
}

// Makes maps for a purely horizontal shift: the undistort pair reads from x + dx, the distort pair
// from x - dx. Each comes in a bilinear and a nearest form, so a test can tell which one was used
// by where a pixel came from.
distortionMap_t shiftMaps(int w, int h, float dx) {
    cv::Mat mx(h, w, CV_32FC1), my(h, w, CV_32FC1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            mx.at<float>(y, x) = float(x) + dx;
            my.at<float>(y, x) = float(y);
        }
    distortionMap_t m;
    m.width = w;
    m.height = h;
    cv::convertMaps(mx, my, m.undistortBilinear[0], m.undistortBilinear[1], CV_16SC2, false);
    cv::convertMaps(mx, my, m.undistortNearest[0], m.undistortNearest[1], CV_16SC2, true);
    // mx already contains + dx, so taking off 2 * dx leaves x - dx. The clone is needed because a
    // plain cv::Mat assignment would share the pixels with mx.
    cv::Mat ix = mx.clone(), iy = my;
    ix -= 2 * dx;
    cv::convertMaps(ix, iy, m.distortBilinear[0], m.distortBilinear[1], CV_16SC2, false);
    cv::convertMaps(ix, iy, m.distortNearest[0], m.distortNearest[1], CV_16SC2, true);
    return m;
}

TEST(ImageBuffer, UndistortOrDistortRemapsThroughTheChosenPair) {
    FrameStatsRegistry::clearForTesting();
    Ptr img = filledImage(16, 8);
    // Replaces the timestamp 1000 from filledImage; the statistics are looked up under 40000
    // below.
    img->setTimestamp(40000);
    const distortionMap_t maps = shiftMaps(16, 8, 1.0f);
    for (bool interpolate : {false, true}) {
        Ptr u = img->undistortOrDistort(maps, interpolate, true);
        EXPECT_TRUE(u->isUndistorted());
        EXPECT_TRUE(u->hasData());
        EXPECT_EQ(u->getParent(), nullptr);
        // With a shift of exactly one pixel, bilinear and nearest agree, so both rounds expect the
        // same colours. Column 3 reads column 4; column 15 would read column 16, which lies
        // outside, and turns black.
        EXPECT_EQ(u->getColor(3, 2), img->getColor(4, 2));
        EXPECT_EQ(u->getColor(15, 2), (std::array<uint8_t, 3>{0, 0, 0})); // black border
        EXPECT_NE(u->trace[6], TIMESTAMP_DUMMY_VALUE);
        Ptr d = img->undistortOrDistort(maps, interpolate, false);
        EXPECT_FALSE(d->isUndistorted());
        EXPECT_EQ(d->getColor(4, 2), img->getColor(3, 2));
    }
    FrameData stats;
    ASSERT_TRUE(FrameStatsRegistry::snapshot(40000, stats));
    EXPECT_GT(stats.deviceTimes[kFrame.camera].times[7], 0);

    Ptr empty = ImageBuffer::create(16, 8, false, 0, {}, FULL, false);
    EXPECT_EQ(errorText([&] { empty->undistortOrDistort(maps, true, true); }),
              "ImageBuffer::undistortOrDistort: input does not have valid image data!");
    Ptr other = filledImage(8, 8);
    // The maps are 16 x 8 and the image is 8 x 8. A size mismatch is refused rather than remapped
    // in part.
    EXPECT_EQ(checkCode([&] { other->undistortOrDistort(maps, true, true); }), VELLIM_ERROR_CODE);
}

TEST(ImageBuffer, OpenCvInterop) {
    cv::Mat big(10, 12, CV_8UC3);
    cv::randu(big, 0, 255);
    // Rows of the cut-out hold 7 * 3 = 21 bytes but lie 12 * 3 = 36 apart, so copying it as one
    // block would mix in bytes from outside.
    cv::Mat padded = big(cv::Rect(2, 1, 7, 5)); // rows are padded
    Ptr img = ImageBuffer::fromColorImage(padded, true, 3, kFrame, FULL);
    EXPECT_TRUE(img->isUndistorted());
    EXPECT_EQ(maxAbsDifference(img->convertToOpenCV(), padded), 0);
    EXPECT_EQ(img->convertToOpenCV().data, img->imageData().ptr); // a view, not a copy
    EXPECT_EQ(checkCode([] { ImageBuffer::fromColorImage(cv::Mat(4, 4, CV_8UC1), false, 0, {}, FULL); }),
              VELLIM_CHECK_CODE);

    Ptr src = ImageBuffer::create(4, 4, false, 0, {}, FULL, false);
    cv::Mat paddedGrey = cv::Mat(8, 8, CV_8UC1)(cv::Rect(0, 0, 4, 4));
    // For source data padded rows are refused, unlike for colour images above: the 4-byte rows lie
    // 8 bytes apart here.
    EXPECT_EQ(checkCode([&] { src->fromOpenCV(paddedGrey, SOURCE_MONO8, true, true); }), VELLIM_CHECK_CODE);
    int released = 0;
    // The release callback captures nothing, so it reaches the counter through a static pointer.
    // That pointer is set again on each run, as the counter is a local variable.
    static int* releasedPtr;
    releasedPtr = &released;
    std::vector<uint8_t> grey(16, 5);
    // With the third argument false the image just borrows the caller's bytes, so grey has to
    // outlive their use. Attaching new source data gives the borrowed bytes up and runs the
    // callback once; with true the blob is on the heap.
    src->fromOpenCV(cv::Mat(4, 4, CV_8UC1, grey.data()), SOURCE_MONO8, false, false,
                    [](void*) { ++*releasedPtr; });
    EXPECT_EQ(src->sourceData()->type, ImageBuffer::DATABLOB_CPU_NONMEMORYOWNING);
    EXPECT_EQ(src->getSourceData().data, grey.data());
    src->fromOpenCV(cv::Mat(4, 4, CV_8UC1, grey.data()), SOURCE_MONO8, true, false);
    EXPECT_EQ(released, 1);
    EXPECT_EQ(src->sourceData()->type, ImageBuffer::DATABLOB_CPU_HEAP);

    Ptr zero = ImageBuffer::create(0, 0, false, 0, {}, FULL, false);
    EXPECT_TRUE(zero->convertToOpenCV().empty());
}

TEST(ImageBuffer, RefusedOperations) {
    Ptr img = filledImage(2, 2);
    EXPECT_EQ(errorText([&] { img->copy(); }), "calling ImageBuffer::copy() not permitted!");
    EXPECT_EQ(errorText([&] { img->colorMap(); }), "ImageBuffer::colorMap not supported now!");
    EXPECT_EQ(errorText([&] { img->cloneToCpu(); }), "cloning image to CPU without CUDA");
    LogCapture log;
    // Unlike the calls above, this one does not throw; a log line is the sole sign that nothing
    // was done.
    img->redebayer(1);
    EXPECT_EQ(log.count("ImageBuffer::redebayer not supported at the moment!"), 1);
    // An image may be created with the level INEXISTENT, but asking for its full width is refused.
    Ptr scaled = ImageBuffer::create(2, 2, false, 0, {}, INEXISTENT, false);
    EXPECT_EQ(checkCode([&] { scaled->getFullWidth(); }), VELLIM_CHECK_CODE);
}

TEST(ImageBuffer, PixelMemoryComesBackFromThePool) {
    uint8_t* first;
    {
        Ptr a = filledImage(33, 7);
        // Kept just as an address to compare, since the image that owned the block is gone after
        // the scope. The second image has the same size, 33 * 7 * 3 = 693 bytes, and is expected
        // to get the same block back.
        first = a->imageData().ptr;
        EXPECT_EQ(a->imageData().type, ImageBuffer::DATABLOB_CPU_POOL);
    }
    Ptr b = filledImage(33, 7);
    EXPECT_EQ(b->imageData().ptr, first);
    Ptr pinned = ImageBuffer::create(4, 4, false, 0, {}, FULL, true);
    pinned->getCpuData();
    EXPECT_EQ(pinned->imageData().type, ImageBuffer::DATABLOB_CPU_POOL); // requested as kind 1, recorded as 3
}

TEST(ImageBuffer, ParentDetachmentWorkerEndsAtOnce) {
    const std::string name = "ImageBuffer::imagesParentDetachmentWorkingLoop";
    for (int round = 0; round < 2; ++round) { // a second start replaces the previous holder
        ImageBuffer::startParentDetachment();
        // Joining first means that the worker has ended before the threads are listed; otherwise
        // the count below would depend on timing.
        ASSERT_TRUE(ImageBuffer::joinParentDetachment());
        const std::vector<std::string> running = listRunningThreads();
        EXPECT_EQ(std::count(running.begin(), running.end(), name), 0) << "round " << round;
    }
}

} // namespace

// Threads that already run one per core keep OpenCV's loops on themselves:
// inside SerialImageWork every stripe of a parallel loop runs on the calling
// thread, and a remap gives the same pixels as with the pool.
TEST(ImageBuffer, SerialImageWorkKeepsOpenCvLoopsOnTheCallingThread) {
    // Returns the ids of the threads that ran a loop of 256 stripes. The volatile sum keeps the
    // work from being optimized away, so that other threads would have time to take stripes, and
    // the mutex guards the set in case they do.
    auto threadsOfALoop = [] {
        std::mutex m;
        std::set<std::thread::id> ids;
        runImageWork([&] {
            cv::parallel_for_(
                cv::Range(0, 256),
                [&](const cv::Range& r) {
                    volatile double sink = 0;
                    for (int i = r.start; i < r.end; ++i)
                        for (int k = 0; k < 20000; ++k) sink = sink + std::sqrt(double(i + k));
                    std::lock_guard<std::mutex> l(m);
                    ids.insert(std::this_thread::get_id());
                },
                256);
        });
        return ids;
    };
    EXPECT_FALSE(imageWorkIsSerial());
    {
        const SerialImageWork serial;
        EXPECT_TRUE(imageWorkIsSerial());
        {
            const SerialImageWork nested;
            EXPECT_TRUE(imageWorkIsSerial());
        }
        // The end of the nested scope must give back the state of the outer one and not simply
        // switch serial mode off.
        EXPECT_TRUE(imageWorkIsSerial());
        EXPECT_EQ(threadsOfALoop(), std::set<std::thread::id>{std::this_thread::get_id()});
    }
    EXPECT_FALSE(imageWorkIsSerial());
    // Work someone waits for takes the pool once the wait begins; a serial
    // scope inside it is serial again, and the thread is serial after it.
    {
        // Declared before the scope object that watches it, so it is destroyed after it. Setting
        // the flag alone changes the answer, with no further call on the scope.
        std::atomic<bool> awaited{false};
        const SerialImageWork worker(awaited);
        EXPECT_TRUE(imageWorkIsSerial());
        awaited = true;
        EXPECT_FALSE(imageWorkIsSerial());
        {
            const SerialImageWork nested;
            EXPECT_TRUE(imageWorkIsSerial());
            EXPECT_EQ(threadsOfALoop(), std::set<std::thread::id>{std::this_thread::get_id()});
        }
        // Leaving the nested scope brings back the awaited worker's state, which is not serial
        // while the flag is still true.
        EXPECT_FALSE(imageWorkIsSerial());
    }
    EXPECT_FALSE(imageWorkIsSerial());
    {
        const SerialImageWork outer;
        {
            std::atomic<bool> awaited{true};
            // The innermost scope decides: a worker already awaited may use the pool even inside a
            // plain serial scope, and the thread is serial again once that worker scope ends.
            const SerialImageWork worker(awaited);
            EXPECT_FALSE(imageWorkIsSerial());
        }
        EXPECT_TRUE(imageWorkIsSerial());
    }

    Ptr img = filledImage(640, 480);
    // A shift of 2.5 pixels makes bilinear remapping blend two neighbours, so the interpolation is
    // compared too and not merely the copying.
    const distortionMap_t maps = shiftMaps(640, 480, 2.5f);
    Ptr pooled = img->undistortOrDistort(maps, true, true);
    Ptr serial;
    {
        const SerialImageWork one;
        serial = img->undistortOrDistort(maps, true, true);
    }
    const cv::Mat a = pooled->convertToOpenCV(), b = serial->convertToOpenCV();
    // NORM_INF is the largest single difference, so 0.0 demands that pooled and serial results are
    // identical in each channel.
    EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}
