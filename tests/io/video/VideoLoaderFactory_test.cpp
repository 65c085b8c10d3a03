/*
 * Builds small stream files in a temporary directory and checks that the right loader opens each
 * one and returns correct frames, times and camera data. Some files come from the project's own
 * AVI writer, some are assembled in memory, and the rest are made by running ffmpeg and
 * ImageMagick. The tests open them through createVideoLoader, whose last argument allows a
 * placeholder, or with a loader class directly. Loaders share a frame cache, so the fixture
 * empties it around each test. A false as the last argument of getImage bypasses that cache.
 */
#include "core/testutil/LogCapture.h"
#include "io/video/AviStreamReader.h"
#include "io/video/LibAVDecoder.h"
#include "io/video/VideoLoaderFactory.h"
#include "io/video/VideoLoaderLibAV.h"
#include "io/video/VideoLoaderMJPEG.h"
#include "io/video/VideoTestUtil.h"
#include "io/video/VideoWriter.h"

#include <cstring>
#include <turbojpeg.h>

using namespace videotest;

namespace {

// The shell runs the command with its output thrown away, so a failing or absent tool shows only
// as a false return, which the callers turn into a test failure.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool makeVideo(const std::string& path, const std::string& options, int frames) {
    return run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
               std::to_string(frames) + " " + options + " '" + path + "'");
}

// An MJPEG AVI written by our own writer, with camera identification.
void writeAvi(const std::string& path, int frames, Rational rate) {
    VideoWriterMJPEG writer(path, rate);
    writer.softwareName = "OrvantiViewer";
    writer.softwareVersion = "1.0";
    writer.cameraManufacturer = "Maker";
    writer.cameraModel = "M1";
    writer.cameraSerial = "SN42";
    // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper:
    // the calling test goes on with whatever file exists.
    for (int i = 0; i < frames; ++i) ASSERT_TRUE(writer.writeImage(rgbImage(96, 64, i)));
    ASSERT_TRUE(writer.close(frames));
}

// Starting with a null buffer and size 0 makes TurboJPEG allocate the output. That memory has to
// go back through tjFree, so the bytes are copied into the vector first.
std::vector<uint8_t> jpegOf(int w, int h, int frame) {
    const auto rgb = testPicture(w, h, frame);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    std::vector<uint8_t> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// Stores v with its lowest byte first: 0x01020304 becomes 04 03 02 01. The four bytes from at
// onwards must already exist, as nothing here grows the vector.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A vpeg container: frame count, rate, a table of frame sizes, then the JPEGs.
std::vector<uint8_t> vpegOf(int frames, float fps) {
    // The header takes 16 bytes and the table 12 bytes per frame, so with 4 frames the first JPEG
    // starts at byte 64. Bytes not set below stay zero.
    std::vector<uint8_t> b(16 + 12 * size_t(frames), 0);
    put32(b, 4, uint32_t(frames));
    uint32_t bits;
    // Copying the bits keeps the float's representation; converting 30.0f to uint32_t would store
    // the integer 30 instead.
    std::memcpy(&bits, &fps, 4);
    put32(b, 12, bits);
    for (int i = 0; i < frames; ++i) {
        const auto j = jpegOf(64, 48, i);
        // The size goes into the last four bytes of a table entry, for frame 1 at 16 + 12 + 8 =
        // 36. The offsets stay right while the vector grows behind the table.
        put32(b, 16 + 12 * size_t(i) + 8, uint32_t(j.size()));
        b.insert(b.end(), j.begin(), j.end());
    }
    return b;
}

struct LoaderTest : ::testing::Test {
    void SetUp() override { clearFrameCache(); }
    void TearDown() override { clearFrameCache(); }
};

// Has to come before the first makeVideo of a test, whose ASSERT would otherwise fail wherever the
// tool is missing.
#define SKIP_WITHOUT_FFMPEG()                                                                                          \
    if (!haveTool("ffmpeg")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffmpeg is not installed"

} // namespace

TEST_F(LoaderTest, AviFromOurWriterReopensThroughTheFactoryWithItsTimestamps) {
    TempDir dir;
    const std::string path = dir.file("stream00.avi");
    const int n = 40;
    writeAvi(path, n, Rational{30000, 1001});

    auto loader = createVideoLoader(path, 3, 0, false);
    ASSERT_TRUE(loader);
    EXPECT_STREQ(loader->getLoaderName(), "MJPEG Video Loader");
    EXPECT_TRUE(loader->canDecodeConcurrently());
    EXPECT_EQ(loader->getFileExtensions(), std::vector<std::string>{"avi"});
    EXPECT_EQ(loader->getFrameCount(), n);
    EXPECT_EQ(loader->getFramerate(), (Rational{30000, 1001}));
    EXPECT_EQ(loader->getFilename(), path);
    EXPECT_EQ(loader->getWidth(), 96);
    EXPECT_EQ(loader->getHeight(), 64);
    EXPECT_EQ(loader->getStatus(), 4);
    EXPECT_EQ(loader->getCompression(), AVI_CODING_MJPEG);
    EXPECT_FALSE(loader->isDepthCamera());
    EXPECT_STREQ(loader->getManufacturer(), "Maker");
    EXPECT_STREQ(loader->getModel(), "M1");
    EXPECT_STREQ(loader->getSerial(), "SN42");
    int32_t x, y, w, h;
    loader->getFrameRect(x, y, w, h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    int64_t previous = 0;
    for (int f = 0; f < n; ++f) {
        auto img = loader->getImage(videoframe_t{3, f}, false, FULL, false);
        ASSERT_TRUE(img) << f;
        EXPECT_EQ(img->timestamp, loader->frameTimestamp(f));
        EXPECT_EQ(img->getVideoFrame().camera, 3);
        EXPECT_EQ(loader->getCurrentVideoFrame().frame, f);
        if (f > 0) {
            const int64_t step = img->timestamp - previous;
            // A frame lasts 1001/30000 s, about 33366.67 microseconds. Cutting the exact times to
            // whole microseconds puts frames 1, 2 and 3 at 33366, 66733 and 100100, so the step
            // between neighbours is one of these two values.
            EXPECT_TRUE(step == 33366 || step == 33367) << f << ": " << step;
        }
        previous = img->timestamp;
    }
    EXPECT_EQ(loader->frameTimestamp(1), 33366);
    EXPECT_FALSE(loader->getImage(videoframe_t{3, n}, false, FULL, false));

    // Frames are stamped by the loader's rule, so a rate set on the loader moves them.
    ASSERT_TRUE(loader->setFramerate(Rational{50, 1}));
    // Ten frames at 50 per second are 10 * 20000 microseconds, and level 1 halves the stored width
    // of 96 to 48.
    auto img = loader->decodeFrame(videoframe_t{3, 10}, 1);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->timestamp, 200000);
    EXPECT_EQ(img->getWidth(), 48u);

    std::vector<uint8_t> raw;
    ASSERT_TRUE(loader->readRawFrame(5, raw));
    // Asserted, not just expected, because the next lines index the bytes. FF D8 is the marker
    // that opens a JPEG.
    ASSERT_GT(raw.size(), 4u);
    EXPECT_EQ(raw[0], 0xFF);
    EXPECT_EQ(raw[1], 0xD8); // the stored JPEG as written
    EXPECT_FALSE(loader->readRawFrame(n, raw));

    // A start time moves every frame.
    VideoLoaderMJPEG later(0, 1000000);
    ASSERT_TRUE(later.open(path));
    // The start time of 1000000 is added to the 33366 that frame 1 has without it.
    EXPECT_EQ(later.frameTimestamp(1), 1033366);
    EXPECT_EQ(later.decodeFrame(videoframe_t{0, 1}, FULL)->timestamp, 1033366);
    later.close();
    EXPECT_FALSE(later.isOpen());
    EXPECT_FALSE(later.decodeFrame(videoframe_t{0, 1}, FULL));
}

// Frame 37 is read once by going through 0 to 37 and once after jumping back from frame 100, and
// the pixels must match exactly. Key frames are at most 12 frames apart and B-frames are stored
// out of display order, so after a seek the decoder has to start from an earlier key frame and run
// forward to the wanted picture.
TEST_F(LoaderTest, H264FrameThroughTheLoaderIsTheSameAfterASeekAsInOrder) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir;
    const std::string path = dir.file("gop12.mp4");
    ASSERT_TRUE(makeVideo(path, "-c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p", 120));

    VideoLoaderLibAV inOrder(2, 0);
    ASSERT_TRUE(inOrder.open(path));
    EXPECT_STREQ(inOrder.getLoaderName(), "LibAV Video Loader");
    EXPECT_FALSE(inOrder.canDecodeConcurrently());
    EXPECT_EQ(inOrder.getFrameCount(), 120);
    EXPECT_EQ(inOrder.getFramerate(), (Rational{25, 1}));
    EXPECT_EQ(inOrder.getWidth(), 320);
    EXPECT_EQ(inOrder.getHeight(), 240);
    EXPECT_TRUE(inOrder.isOpen());
    std::shared_ptr<ImageBuffer> ordered;
    // Each request follows the one before, so the decoder only runs forward and the seek count
    // checked below stays 0.
    for (int f = 0; f <= 37; ++f) ordered = inOrder.getImage(videoframe_t{2, f}, false, FULL, false);
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->getVideoFrame().frame, 37);
    EXPECT_EQ(inOrder.decoder().getSeekCount(), 0);

    VideoLoaderLibAV seeking(2, 500);
    ASSERT_TRUE(seeking.open(path));
    // Frame 100 comes first so that 37 lies behind the decoder's position and can't be reached by
    // reading on.
    ASSERT_TRUE(seeking.getImage(videoframe_t{2, 100}, false, FULL, false));
    EXPECT_EQ(seeking.getCurrentVideoFrame().frame, 100);
    auto sought = seeking.getImage(videoframe_t{2, 37}, false, FULL, false);
    ASSERT_TRUE(sought);
    // At least 1, because the jump from the start to frame 100 may count as a seek of its own.
    EXPECT_GE(seeking.decoder().getSeekCount(), 1);
    EXPECT_EQ(pixelsOf(*sought), pixelsOf(*ordered));
    // At 25 frames per second a frame lasts 40000 microseconds, so with the start time of 500 this
    // is 1480500.
    EXPECT_EQ(sought->timestamp, 500 + 37 * 40000);
    EXPECT_EQ(sought->getVideoFrame().camera, 2);
    EXPECT_EQ(seeking.getCurrentVideoFrame().frame, 37);
    // close releases the decoder; the loader stays marked open.
    seeking.close();
    EXPECT_FALSE(seeking.decodeFrame(videoframe_t{2, 5}, FULL));
}

TEST_F(LoaderTest, WebmThroughTheFactoryReportsItsRealFrameCount) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir;
    const std::string path = dir.file("clip.webm");
    ASSERT_TRUE(makeVideo(path, "-c:v libvpx -b:v 200k", 45));
    auto loader = createVideoLoader(path, 0, 0, false);
    ASSERT_TRUE(loader);
    EXPECT_STREQ(loader->getLoaderName(), "LibAV Video Loader");
    EXPECT_EQ(loader->getFrameCount(), 45);
    // Frame 44 is the last of 45 and frame 45 lies just past the end, so a count that is off by
    // one fails on one side or the other.
    EXPECT_TRUE(loader->getImage(videoframe_t{0, 44}, false, 2, true));
    EXPECT_FALSE(loader->getImage(videoframe_t{0, 45}, false, FULL, true));
}

// Every kind of stream file, through the factory with and without a placeholder.
TEST_F(LoaderTest, FactoryPicksTheLoaderForEveryKindOfStreamFile) {
    // The MP4, JPEG and PNG rows read files that ffmpeg and ImageMagick make.
    ORVANTI_REQUIRE_PROGRAMS("ffmpeg convert");
    TempDir dir;
    writeAvi(dir.file("cam.avi"), 5, Rational{30, 1});
    writeFile(dir.file("cam.vpeg"), vpegOf(4, 30.0f));
    {
        // Each file holds 1920 x 1080 values of 4 bytes, 8294400 bytes in all. Starting the
        // product with size_t keeps it out of int arithmetic.
        std::vector<uint8_t> depth(size_t(1920) * 1080 * 4, 0);
        writeFile(dir.file("d_000.depth_f"), depth);
        writeFile(dir.file("d_001.depth_f"), depth);
    }
    // The fixed seed gives the same bytes on every run. They are stored as .avi and as .bin, so a
    // video extension alone must not be enough to get a loader.
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(4096);
    for (auto& b : noise) b = uint8_t(rng());
    writeFile(dir.file("noise.avi"), noise);
    writeFile(dir.file("noise.bin"), noise);
    {
        ASSERT_TRUE(makeVideo(dir.file("clip.mp4"), "-c:v libx264 -pix_fmt yuv420p", 10));
        // This name differs from clip.mp4 only in case, so the file system must tell upper from
        // lower case. The lengths 10 and 12 show which of the two was opened.
        ASSERT_TRUE(makeVideo(dir.file("clip.MP4"), "-f mp4 -c:v mpeg4", 12));
        ASSERT_TRUE(makeVideo(dir.file("jpg_%04d.jpg"), "-q:v 3", 6));
        // Key and value are separated by a tab. The temporary stream closes at the end of the
        // statement, so the file is complete before a loader reads it.
        std::ofstream(dir.file("video.pattern")) << "Pattern\t" << dir.file("clip.MP4") << "\n";
    }
    {
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(run("convert -size 32x24 xc:'rgb(10,60,200)' PNG24:'" + dir.file("img_000" + std::to_string(i)) +
                            ".png'"));
        ASSERT_TRUE(run("convert -size 32x24 xc:red PNG24:'" + dir.file("photo.png") + "'"));
        // The pattern here is a bare file name, unlike the full path in video.pattern, so the
        // three expected frames have to be found in the pattern file's own directory.
        std::ofstream(dir.file("seq.pattern")) << "Pattern\timg_%04d.png\nFramerate\t25\n";
    }
    std::ofstream(dir.file("other.pattern")) << "Name\tleft\n";

    const char* kNone = nullptr;
    // Rows without a loader come in two kinds: content that can't be decoded warns, while a
    // missing file or a single still picture leads to the placeholder silently.
    struct Case {
        std::string file;
        const char* loader; // null: no loader accepts it
        bool warns;         // the factory's warning when a placeholder is allowed
        bool fromFfmpeg, fromMagick; // made by ffmpeg or ImageMagick
        int32_t frames;
    } cases[] = {
        {"cam.avi", "MJPEG Video Loader", false, false, false, 5},
        {"cam.vpeg", "Vpeg Loader", false, false, false, 4},
        {"d_%03d.depth_f", "Raw Depth Sequence Loader", false, false, false, 2},
        {"clip.mp4", "LibAV Video Loader", false, true, false, 10},
        {"video.pattern", "LibAV Video Loader", false, true, false, 12}, // redirect, extension ignoring case
        {"jpg_%04d.jpg", "JPEG Sequence Loader", false, true, false, 6},
        {"img_%04d.png", "Image Sequence Loader", false, false, true, 3},
        {"seq.pattern", "Image Sequence Loader", false, false, true, 3}, // the sequence loader reads it
        {"photo.png", kNone, false, false, true, 0},                     // a single still image
        {"absent.avi", kNone, false, false, false, 0},                   // names nothing
        {"absent.pattern", kNone, false, false, false, 0},
        {"noise.avi", kNone, true, false, false, 0},
        {"noise.bin", kNone, true, false, false, 0},
        {"other.pattern", kNone, true, false, false, 0}, // no "Pattern" key: tried as it is
    };
    uint64_t placeholderUid = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.file(c.file);
        {
            // The inner block ends this capture and releases the first loader before the same path
            // is opened again. Without a placeholder allowed, no row may warn.
            LogCapture log;
            auto l = createVideoLoader(path, 4, 0, false);
            EXPECT_EQ(log.count("no decoder found"), 0);
            if (!c.loader) {
                EXPECT_FALSE(l);
            } else {
                ASSERT_TRUE(l);
                EXPECT_STREQ(l->getLoaderName(), c.loader);
                EXPECT_TRUE(l->isOpen());
                EXPECT_EQ(l->getFrameCount(), c.frames);
                EXPECT_EQ(l->getCameraNumber(), 4);
                // The last frame has to decode, so a reported count that is too high fails here.
                EXPECT_TRUE(l->getImage(videoframe_t{4, c.frames - 1}, false, FULL, true));
                // The vpeg reader, not FFmpeg's JPEG demuxer, keeps the container's own rate.
                if (c.file == "cam.vpeg") {
                    EXPECT_EQ(l->getFramerate(), (Rational{30, 1}));
                }
            }
        }
        LogCapture log;
        auto l = createVideoLoader(path, 4, 0, true);
        ASSERT_TRUE(l);
        EXPECT_EQ(log.count("Failed to open video " + path + ", no decoder found."), c.warns ? 1 : 0);
        if (c.loader) {
            EXPECT_STREQ(l->getLoaderName(), c.loader);
            // The checks below describe the placeholder and would fail for a real loader.
            continue;
        }
        EXPECT_STREQ(l->getLoaderName(), "DummyVideoLoader");
        EXPECT_EQ(l->getFramerate(), (Rational{50, 1}));
        EXPECT_EQ(l->getFrameCount(), 0);
        EXPECT_EQ(l->getCameraNumber(), 4);
        EXPECT_FALSE(l->getImage(videoframe_t{4, 0}, false, FULL, true));
        EXPECT_FALSE(l->decodeFrame(videoframe_t{4, 0}, FULL));
        // Placeholders made for different paths must carry the same uid. Zero means none has been
        // seen yet, so the first one only records its own.
        if (placeholderUid) {
            EXPECT_EQ(l->getUid(), placeholderUid);
        }
        placeholderUid = l->getUid();
    }
}

TEST_F(LoaderTest, PlaceholderOpensWithoutFrames) {
    // The rate and frame count given to the constructor hold only until open, which replaces them
    // with 1/1 and 0.
    VideoLoaderDummy dummy(6, 0, Rational{25, 1}, 10);
    EXPECT_EQ(dummy.getFramerate(), (Rational{25, 1}));
    EXPECT_EQ(dummy.getFrameCount(), 10);
    EXPECT_FALSE(dummy.isOpen());
    EXPECT_FALSE(dummy.getImage(videoframe_t{6, 3}, false, FULL, true)); // no frame size: no image
    EXPECT_TRUE(dummy.getFileExtensions().empty());
    LogCapture log;
    ASSERT_TRUE(dummy.open("anything"));
    EXPECT_EQ(log.count("using dummy video loader for camera 6"), 1);
    EXPECT_TRUE(dummy.isOpen());
    EXPECT_EQ(dummy.getFramerate(), (Rational{1, 1}));
    EXPECT_EQ(dummy.getFrameCount(), 0);
    EXPECT_EQ(dummy.getWidth(), 0);
    // An override has no effect on the placeholder: the rate stays at the 1/1 that open set.
    dummy.overrideFramerate(Rational{60, 1});
    EXPECT_EQ(dummy.getFramerate(), (Rational{1, 1}));
}
