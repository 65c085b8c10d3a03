/*
 * Records streams with VideoWriterMJPEG and checks the files from three sides: the bytes at fixed
 * header positions, the opinion of ffprobe where it is installed, and what AviStreamReader gets
 * back from them. The tests cover metadata, padding, index chunks, files of several RIFF segments,
 * refused codings and the raw, cBYR and ZPNG mosaic streams. A file is examined only after the
 * writer was closed or destroyed, since sizes and counts in the headers are final only then.
 */
#include "core/misc/VellimException.h"
#include "io/video/AviBytes.h"
#include "io/video/AviStreamReader.h"
#include "io/video/VideoTestUtil.h"
#include "io/video/VideoWriter.h"
#include "io/video/Zpng.h"

using namespace videotest;

namespace {

// What ffprobe reports about a file. frames stays -1 if no count was printed, so it cannot be
// mistaken for an empty stream.
struct Probe {
    std::string codec, rate;
    long frames = -1;
    bool ok = false;
};

// Runs ffprobe and picks three values out of its key=value lines. Error messages are redirected
// into the same output, so ok requires an exit status of 0 and also that the word error appears
// nowhere. With -count_frames the number of frames comes from reading the stream, not from the
// header.
Probe ffprobe(const std::string& path) {
    Probe p;
    int status = 0;
    const std::string out = runCommand("ffprobe -v error -count_frames -show_streams -of default=nw=1 '" + path + "' 2>&1",
                                       &status);
    p.ok = status == 0 && out.find("error") == std::string::npos;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // The number passed to substr is the length of the key with its equals sign, here 11. It
        // has to change along with the key.
        if (line.rfind("codec_name=", 0) == 0) p.codec = line.substr(11);
        if (line.rfind("r_frame_rate=", 0) == 0) p.rate = line.substr(13);
        if (line.rfind("nb_read_frames=", 0) == 0) p.frames = std::atol(line.c_str() + 15);
    }
    return p;
}

// Reads a value at an absolute file position, which must lie at least four bytes before the end of
// the file.
uint32_t u32(const std::vector<uint8_t>& f, size_t at) { return avi::rd32(&f[at]); }

// The four characters of a chunk id, list type or codec at an absolute file position.
std::string cc(const std::vector<uint8_t>& f, size_t at) { return std::string(f.begin() + long(at), f.begin() + long(at) + 4); }

// For tests that lean on ffprobe throughout. The others ask haveTool() around the ffprobe part
// alone, so their remaining checks also run without the program.
#define SKIP_WITHOUT_FFPROBE() ORVANTI_REQUIRE_PROGRAMS("ffprobe")

} // namespace

TEST(AviWriter, MjpegStreamPassesFfprobeAndReopensWithItsTimestamps) {
    TempDir dir;
    const std::string path = dir.file("stream00.avi");
    const int w = 160, h = 120, n = 40;
    {
        VideoWriterMJPEG writer(path, Rational{30000, 1001});
        writer.softwareName = "OrvantiViewer";
        writer.softwareVersion = "1.0";
        writer.creationTime = 1700000000;
        writer.cameraManufacturer = "Maker";
        writer.cameraModel = "M1";
        writer.cameraSerial = "SN42";
        writer.quality = 95;
        for (int i = 0; i < n; ++i) ASSERT_TRUE(writer.writeImage(rgbImage(w, h, i)));
        ASSERT_TRUE(writer.close(n));
    }
    const auto bytes = readFile(path);
    EXPECT_EQ(cc(bytes, 0), "RIFF");
    EXPECT_EQ(u32(bytes, 4), bytes.size() - 8);
    // The main header data starts at byte 32 with the microseconds per frame; 1001/30000 s is
    // 33366.67 us, stored without the fraction. The frame count follows at 48. Scale and rate in
    // the stream header, at 128 and 132, keep the exact fraction.
    EXPECT_EQ(u32(bytes, 32), 33366u);
    EXPECT_EQ(u32(bytes, 48), uint32_t(n));
    EXPECT_EQ(u32(bytes, 128), 1001u);
    EXPECT_EQ(u32(bytes, 132), 30000u);
    // With the metadata set, an INFO list of 1024 bytes in total sits between the headers and the
    // movi list, which therefore moves from 3444 to 4468.
    EXPECT_EQ(cc(bytes, 3444), "LIST");
    EXPECT_EQ(cc(bytes, 3452), "INFO");
    EXPECT_EQ(cc(bytes, 4468), "LIST");
    EXPECT_EQ(cc(bytes, 4476), "movi");

    if (haveTool("ffprobe")) {
        const Probe p = ffprobe(path);
        EXPECT_TRUE(p.ok);
        EXPECT_EQ(p.codec, "mjpeg");
        EXPECT_EQ(p.rate, "30000/1001");
        EXPECT_EQ(p.frames, n);
    } else {
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffprobe is not installed";
    }

    AviStreamReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.getFrameCount(), n);
    EXPECT_EQ(reader.getFramerate(), (Rational{30000, 1001}));
    EXPECT_EQ(reader.getCompression(), AVI_CODING_MJPEG);
    EXPECT_EQ(reader.getManufacturer(), "Maker");
    EXPECT_EQ(reader.getModel(), "M1");
    EXPECT_EQ(reader.getSerial(), "SN42");
    for (int i = 1; i < n; ++i) {
        const int64_t step = reader.frameTimestamp(i) - reader.frameTimestamp(i - 1);
        // The exact step is 33366 and two thirds of a microsecond. Timestamps are rounded down
        // from the exact time and not added up, so frames 0 to 3 lie at 0, 33366, 66733 and
        // 100100.
        EXPECT_TRUE(step == 33366 || step == 33367) << step;
    }
    EXPECT_EQ(reader.frameTimestamp(1), 33366);
    for (int i = 0; i < n; i += 7) {
        auto img = reader.decodeFrame(videoframe_t{3, i}, FULL);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->getVideoFrame().camera, 3);
        EXPECT_EQ(img->timestamp, reader.frameTimestamp(i));
        const auto ref = testPicture(w, h, i);
        // JPEG is lossy, so the picture is compared by its signal to noise ratio instead of byte
        // for byte.
        EXPECT_GT(psnr(pixelsOf(*img).data(), ref.data(), ref.size()), 30.0);
        // Level 2 divides each side by four: 160x120 becomes 40x30.
        auto half = reader.decodeFrame(videoframe_t{3, i}, 2);
        ASSERT_TRUE(half);
        EXPECT_EQ(half->getWidth(), 40u);
        EXPECT_EQ(half->getHeight(), 30u);
    }
    // Valid indexes end at n - 1.
    EXPECT_FALSE(reader.decodeFrame(videoframe_t{0, n}, FULL));
}

TEST(AviWriter, HeaderLayoutOfEmptyAndPlainStreams) {
    TempDir dir;
    {
        VideoWriterMJPEG writer(dir.file("empty.avi"), Rational{25, 1});
        ASSERT_TRUE(writer.close(0));
    }
    auto f = readFile(dir.file("empty.avi"));
    // The headers take up 3444 bytes even without frames, and the empty movi list adds its 12: id,
    // size and type. No index chunk is written for zero frames.
    ASSERT_EQ(f.size(), 3444u + 12 + 32 * 0);
    EXPECT_EQ(cc(f, 8), "AVI ");
    EXPECT_EQ(cc(f, 12), "LIST");
    // The size counts from byte 20, so the header list ends at 20 + 3424 = 3444, where the next
    // list begins.
    EXPECT_EQ(u32(f, 16), 3424u);
    EXPECT_EQ(cc(f, 20), "hdrl");
    EXPECT_EQ(u32(f, 32), 40000u);
    EXPECT_EQ(u32(f, 64), 16u);
    EXPECT_EQ(cc(f, 112), "MJPG");
    EXPECT_EQ(cc(f, 3444), "LIST");
    EXPECT_EQ(u32(f, 3448), 4u);
    EXPECT_EQ(cc(f, 3452), "movi");

    // Odd frames are padded; every chunk starts at an even position; -1 is stored as given.
    {
        VideoWriterMJPEG writer(dir.file("odd.avi"), Rational{25, 1});
        const uint8_t five[5] = {1, 2, 3, 4, 5}, four[4] = {6, 7, 8, 9};
        // writeFrame() takes the bytes as they are; these are no JPEG images, which does not
        // matter for checking the layout.
        ASSERT_TRUE(writer.writeFrame(five, 5, 32, 16, JPEG));
        ASSERT_TRUE(writer.writeFrame(four, 4, 32, 16, JPEG));
        ASSERT_TRUE(writer.writeFrame(nullptr, 0, 32, 16, JPEG));
        ASSERT_TRUE(writer.close(-1));
    }
    f = readFile(dir.file("odd.avi"));
    EXPECT_EQ(cc(f, 3456), "00dc");
    EXPECT_EQ(u32(f, 3460), 5u);
    // The first chunk has its id at 3456, its size at 3460 and its data from 3464 to 3468. Byte
    // 3469 is the padding, so the next chunk starts at 3470.
    EXPECT_EQ(f[3469], 0);
    EXPECT_EQ(cc(f, 3470), "00dc");
    EXPECT_EQ(cc(f, 3482), "00dc");
    EXPECT_EQ(u32(f, 3486), 0u);
    EXPECT_EQ(cc(f, 3490), "ix00");
    // The count given to close() lands in both headers, at 48 in the main header and at 140 in the
    // stream header. As an unsigned number, -1 is larger than any real count, and the reader below
    // settles on the three frames it finds.
    EXPECT_EQ(u32(f, 48), 0xFFFFFFFFu);
    EXPECT_EQ(u32(f, 140), 0xFFFFFFFFu);
    EXPECT_EQ(u32(f, 224), 1u); // one standard index in the super index
    AviStreamReader reader;
    ASSERT_TRUE(reader.open(dir.file("odd.avi")));
    EXPECT_EQ(reader.getFrameCount(), 3);
    std::vector<uint8_t> raw;
    ASSERT_TRUE(reader.readRawFrame(0, raw));
    EXPECT_EQ(raw, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_TRUE(reader.readRawFrame(2, raw));
    EXPECT_TRUE(raw.empty());
    EXPECT_FALSE(reader.decodeFrame(videoframe_t{0, 2}, FULL)); // an empty chunk gives no image
}

// One index chunk covers at most 15000 frames, so a single frame more forces a second one. The
// frames are ten zero bytes each, which keeps the test small; the file is only opened and counted,
// never decoded.
TEST(AviWriter, IndexChunksOfFifteenThousandFrames) {
    TempDir dir;
    const std::string path = dir.file("many.avi");
    {
        VideoWriterMJPEG writer(path, Rational{100, 1});
        const uint8_t bytes[10] = {0};
        for (int i = 0; i < 15001; ++i) ASSERT_TRUE(writer.writeFrame(bytes, sizeof bytes, 8, 8, JPEG));
        ASSERT_TRUE(writer.close(15001));
    }
    const auto f = readFile(path);
    EXPECT_EQ(u32(f, 224), 2u);
    // The super index entries start at byte 244 and take 16 bytes each: an 8-byte file position, a
    // 4-byte size and, at offset 12, the number of frames covered.
    EXPECT_EQ(u32(f, 244 + 12), 15000u);
    EXPECT_EQ(u32(f, 260 + 12), 1u);
    // The position in the first entry must lead to the id of the index chunk itself.
    EXPECT_EQ(cc(f, size_t(avi::rd64(&f[244]))), "ix00");
    AviStreamReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.getFrameCount(), 15001);
}

// Low limits make a short recording run through several RIFF segments, which otherwise takes a
// very large file. The same frames are then copied through writeFrame(), since encoded and copied
// frames enter the writer by different calls.
TEST(AviWriter, SegmentsPastTheFirstRiffStayValid) {
    SKIP_WITHOUT_FFPROBE();
    TempDir dir;
    const std::string encoded = dir.file("segments.avi"), copied = dir.file("copied.avi");
    const int w = 160, h = 120, n = 150;
    {
        VideoWriterMJPEG writer(encoded, Rational{30, 1});
        writer.setSegmentLimitsForTesting(100000, 150000);
        for (int i = 0; i < n; ++i) ASSERT_TRUE(writer.writeImage(rgbImage(w, h, i)));
        // The position goes beyond the sum of both limits, 100000 + 150000, so the recording has
        // outgrown two segments before it is closed.
        EXPECT_GT(writer.getPosition(), 250000u);
        ASSERT_TRUE(writer.close(n));
    }
    auto f = readFile(encoded);
    EXPECT_EQ(cc(f, 0), "RIFF");
    EXPECT_EQ(cc(f, 12), "LIST");
    EXPECT_EQ(u32(f, 16), 3424u);
    EXPECT_EQ(cc(f, 20), "hdrl");
    // The RIFF size leaves out the id and the size field, hence the 8 to reach the first byte
    // behind the first segment.
    const uint64_t second = u32(f, 4) + 8;
    ASSERT_LT(second + 24, f.size());
    EXPECT_EQ(cc(f, size_t(second)), "RIFF");
    EXPECT_EQ(cc(f, size_t(second) + 8), "AVIX");
    Probe p = ffprobe(encoded);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.frames, n);

    AviStreamReader reader;
    ASSERT_TRUE(reader.open(encoded));
    EXPECT_EQ(reader.getFrameCount(), n);
    int roots = 0;
    for (const ChunkNode& c : reader.getChunkTree())
        if (c.id == avi::fourcc("RIFF")) ++roots;
    EXPECT_GE(roots, 3);
    // The last frame lies in the last segment, so decoding it shows that the index entries of
    // later segments point to the right place.
    auto last = reader.decodeFrame(videoframe_t{0, n - 1}, FULL);
    ASSERT_TRUE(last);
    const auto ref = testPicture(w, h, n - 1);
    EXPECT_GT(psnr(pixelsOf(*last).data(), ref.data(), ref.size()), 30.0);

    // Frames copied unchanged start segments as well and arrive byte for byte.
    {
        VideoWriterMJPEG writer(copied, Rational{30, 1});
        writer.setSegmentLimitsForTesting(100000, 150000);
        std::vector<uint8_t> raw;
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(reader.readRawFrame(i, raw));
            ASSERT_TRUE(writer.writeFrame(raw.data(), raw.size(), w, h, JPEG));
        }
        ASSERT_TRUE(writer.close(n));
    }
    f = readFile(copied);
    // The second segment begins at the stored size plus 8, and its type is another 8 bytes in.
    EXPECT_EQ(cc(f, size_t(u32(f, 4)) + 16), "AVIX");
    p = ffprobe(copied);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.frames, n);
    AviStreamReader copy;
    ASSERT_TRUE(copy.open(copied));
    ASSERT_EQ(copy.getFrameCount(), n);
    std::vector<uint8_t> a, b;
    for (int i = 0; i < n; i += 10) {
        ASSERT_TRUE(reader.readRawFrame(i, a));
        ASSERT_TRUE(copy.readRawFrame(i, b));
        EXPECT_EQ(a, b);
    }
}

// No call to close(): the destructor at the end of the block has to fill in the sizes and the
// frame count by itself.
TEST(AviWriter, DestroyedWriterLeavesAFinishedFile) {
    TempDir dir;
    const std::string path = dir.file("dropped.avi");
    {
        VideoWriterMJPEG writer(path, Rational{30, 1});
        for (int i = 0; i < 12; ++i) ASSERT_TRUE(writer.writeImage(rgbImage(64, 48, i)));
    }
    const auto f = readFile(path);
    EXPECT_EQ(u32(f, 4), f.size() - 8);
    EXPECT_EQ(u32(f, 48), 12u);
    AviStreamReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.getFrameCount(), 12);
    if (haveTool("ffprobe")) {
        EXPECT_EQ(ffprobe(path).frames, 12);
    } else {
        ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffprobe is not installed";
    }
}

// Writer and reader must agree on what can be stored. For each pair writeImage() has to return
// false, and isReadableEncoding() has to give the same answer without a writer. The mosaic type
// matters as well: ENCODING_BAYER is refused with SOURCE_MONO8 but accepted with SOURCE_BAYER_RG8.
TEST(AviWriter, CodingsTheReaderCannotReadAreRefused) {
    TempDir dir;
    const auto mosaic = randomMosaic(16, 8, 1, 3);
    struct Case {
        int32_t encoding;
        uint32_t sourceType;
    } cases[] = {{ENCODING_X264, SOURCE_NONE},         {ENCODING_PNG, SOURCE_NONE},
                 {ENCODING_PNG16, SOURCE_NONE},        {ENCODING_MJPEG4, SOURCE_NONE},
                 {ENCODING_CINEFORM, SOURCE_NONE},     {ENCODING_FLCI, SOURCE_NONE},
                 {ENCODING_BAYER_JPEG, SOURCE_BAYER_RG8}, {ENCODING_ZPNG, SOURCE_MONO8},
                 {ENCODING_BAYER, SOURCE_MONO8},       {ENCODING_BAYER, SOURCE_BAYER2_RG8},
                 {42, SOURCE_NONE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        VideoWriterMJPEG writer(dir.file("refused.avi"), Rational{30, 1});
        writer.encoding = c.encoding;
        auto img = c.sourceType == SOURCE_NONE ? rgbImage(16, 8, 0) : bayerImage(mosaic, 16, 8, c.sourceType);
        EXPECT_FALSE(writer.writeImage(img));
        EXPECT_FALSE(VideoWriterMJPEG::isReadableEncoding(c.encoding, c.sourceType));
    }
    EXPECT_TRUE(VideoWriterMJPEG::isReadableEncoding(ENCODING_BAYER, SOURCE_FLOAT_IMAGE));
    // A raw stream whose mosaic changes size fails the check of the frame rectangle.
    VideoWriterMJPEG writer(dir.file("raw.avi"), Rational{30, 1});
    writer.encoding = ENCODING_BAYER;
    ASSERT_TRUE(writer.writeImage(bayerImage(mosaic, 16, 8, SOURCE_BAYER_RG8)));
    const auto other = randomMosaic(8, 8, 2, 3);
    // Unlike an unsupported coding, which is reported by returning false, a change of size in a
    // running raw stream throws. The first frame fixed the size at 16x8.
    EXPECT_THROW(writer.writeImage(bayerImage(other, 8, 8, SOURCE_BAYER_RG8)), VellimException);
}

// These codings are lossless, so the mosaic must come back byte for byte. For a raw stream the
// reported compression is the number of the source type itself, while cBYR and ZPNG have codes of
// their own.
TEST(AviWriter, BayerStreamsRoundTripTheRightWayUp) {
    TempDir dir;
    const int w = 64, h = 48;
    struct Case {
        int32_t encoding;
        uint32_t sourceType;
        int32_t coding;
    } cases[] = {{ENCODING_CBYR, SOURCE_BAYER_GR8, AVI_CODING_CBYR},
                 {ENCODING_BAYER, SOURCE_BAYER_BG8, int32_t(SOURCE_BAYER_BG8)},
                 {ENCODING_ZPNG, SOURCE_BAYER_RG8, AVI_CODING_ZPNG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string path = dir.file("bayer" + std::to_string(c.encoding) + ".avi");
        std::vector<std::vector<uint8_t>> frames;
        {
            VideoWriterMJPEG writer(path, Rational{30, 1});
            writer.encoding = c.encoding;
            for (int i = 0; i < 6; ++i) {
                // Rows differ from top to bottom, so a frame turned over cannot pass.
                auto m = randomMosaic(w, h, uint32_t(i), 20);
                for (int x = 0; x < w; ++x) m[size_t(x)] = 255;
                frames.push_back(m);
                ASSERT_TRUE(writer.writeImage(bayerImage(m, w, h, c.sourceType)));
            }
            ASSERT_TRUE(writer.close(6));
        }
        AviStreamReader reader;
        ASSERT_TRUE(reader.open(path));
        EXPECT_EQ(reader.getCompression(), c.coding);
        // Going from the last frame to the first keeps the reader from relying on the frame it
        // decoded just before.
        for (int i = 5; i >= 0; --i) {
            auto img = reader.decodeFrame(videoframe_t{0, i}, FULL);
            ASSERT_TRUE(img);
            ASSERT_TRUE(img->hasSourceData());
            EXPECT_EQ(img->getSourceType(), c.sourceType);
            EXPECT_EQ(sourceOf(*img), frames[size_t(i)]);
            auto expected = bayerImage(frames[size_t(i)], w, h, c.sourceType);
            // The expected picture is computed from the original mosaic by the image class, so the
            // reader must arrive at the same colors and not just at the same mosaic.
            expected->doFullResolution(false);
            EXPECT_EQ(pixelsOf(*img), pixelsOf(*expected));
            auto quarter = reader.decodeFrame(videoframe_t{0, i}, 2);
            ASSERT_TRUE(quarter);
            EXPECT_EQ(quarter->getWidth(), 16u);
        }
    }
}

// ZPNG stores most frames as differences to earlier ones. Every fiftieth frame, here 0, 50 and
// 100, is a key frame that stands alone, and any other frame can be rebuilt only from the run that
// starts at the key frame before it.
TEST(AviWriter, ZpngDeltaRunsDecodeAfterSeeks) {
    TempDir dir;
    const std::string path = dir.file("zpng.avi");
    const int w = 32, h = 16, n = 120;
    std::vector<std::vector<uint8_t>> frames;
    {
        VideoWriterMJPEG writer(path, Rational{30, 1});
        writer.encoding = ENCODING_ZPNG;
        auto m = randomMosaic(w, h, 1, 10);
        std::mt19937 rng(3);
        for (int i = 0; i < n; ++i) {
            // At most 20 of the 512 bytes change per frame and the changes accumulate, so
            // neighboring frames are similar but a result taken from the wrong frame is noticed.
            for (int k = 0; k < 20; ++k) m[rng() % m.size()] = uint8_t(rng());
            frames.push_back(m);
            // Keeps what is printed during encoding out of the test log. Only one capture can be
            // active at a time, so each one is ended before the next frame.
            testing::internal::CaptureStdout();
            ASSERT_TRUE(writer.writeImage(bayerImage(m, w, h, SOURCE_BAYER_RG8)));
            testing::internal::GetCapturedStdout();
        }
        ASSERT_TRUE(writer.close(n));
    }
    AviStreamReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.getBayerSourceType(), SOURCE_BAYER_RG8);
    std::vector<uint8_t> raw;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(reader.readRawFrame(i, raw));
        EXPECT_EQ(zpngIsDeltaFrame(raw.data(), raw.size()), i % 50 != 0) << i;
    }
    // Into the middle of a delta run, backwards, across a key frame, and repeated.
    for (int f : {75, 30, 31, 99, 100, 101, 3, 119, 119, 50, 49}) {
        auto img = reader.decodeFrame(videoframe_t{0, f}, FULL);
        ASSERT_TRUE(img) << f;
        EXPECT_EQ(sourceOf(*img), frames[size_t(f)]) << f;
    }
}

// A stream written at 30/1 reopens at exactly 30/1 (the main header can only
// hold 33333 us per frame): after an hour its frames are still on time.
TEST(AviWriter, IntegerRateReopensExactly) {
    SKIP_WITHOUT_FFPROBE();
    TempDir dir;
    const std::string path = dir.file("thirty.avi");
    {
        VideoWriterMJPEG writer(path, Rational{30, 1});
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer.writeImage(rgbImage(32, 16, i)));
        ASSERT_TRUE(writer.close(3));
    }
    const auto bytes = readFile(path);
    EXPECT_EQ(u32(bytes, 32), 33333u);
    EXPECT_EQ(ffprobe(path).rate, "30/1");
    AviStreamReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.getFramerate(), (Rational{30, 1}));
    EXPECT_EQ(reader.frameTimestamp(1), 33333);
    // One hour at 30 frames per second is 108000 frames. Counted in steps of 33333 us they would
    // end at 3599964000 us, 36 ms early. The file has only three frames; the timestamp follows
    // from the rate alone, so a later index can be asked for.
    EXPECT_EQ(reader.frameTimestamp(108000), int64_t(3600) * 1000000);
}
