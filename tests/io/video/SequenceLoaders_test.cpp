#include "io/video/VideoLoaderImageSequence.h"
#include "io/video/VideoLoaderJpegSequence.h"

#include "LoaderTestUtil.h"
#include "core/testutil/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

videoframe_t vf(int32_t f) {
    videoframe_t v;
    v.camera = 0;
    v.frame = f;
    return v;
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Frames 7..10 of ffmpeg's test picture as JPEG files img_0007.jpg ...
bool makeJpegSequence(const ScratchDir& dir, int w, int h, int count, const char* name = "img_%04d.jpg") {
    return run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=" + std::to_string(w) + "x" + std::to_string(h) +
               ":rate=25 -frames:v " + std::to_string(count) + " -start_number 7 -q:v 3 '" + dir.file(name) + "'");
}

// Flat PNG frames made by ImageMagick, one grey level per frame.
bool makePngSequence(const ScratchDir& dir, int first, int last, const char* format = "img_%04d.png") {
    for (int n = first; n <= last; ++n) {
        char name[64];
        std::snprintf(name, sizeof(name), format, n);
        const int g = 10 * (n - first) + 20;
        if (!run("convert -size 64x48 xc:'rgb(" + std::to_string(g) + ",60,200)' PNG24:'" + dir.file(name) + "'"))
            return false;
    }
    return true;
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

struct SequenceTest : ::testing::Test {
    void SetUp() override { clearFrameCache(); }
    void TearDown() override { clearFrameCache(); }
};

TEST_F(SequenceTest, JpegSequenceOpensWithLevelsAndTimestamps) {
    if (!haveTool("ffmpeg")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffmpeg missing";
    ScratchDir dir;
    ASSERT_TRUE(makeJpegSequence(dir, 1920, 1080, 4));
    VideoLoaderJpegSequence l(3, 1000);
    l.setFramerate(Rational{25, 1});
    ASSERT_TRUE(l.open(dir.file("img_%04d.jpg")));
    EXPECT_EQ(l.getFrameCount(), 4);
    EXPECT_EQ(l.firstIndex(), 7);
    EXPECT_EQ(l.getWidth(), 1920);
    EXPECT_STREQ(l.getLoaderName(), "JPEG Sequence Loader");
    EXPECT_EQ(l.getScaledSizes().size(), 5u);
    const std::pair<int, std::pair<uint32_t, uint32_t>> levels[] = {
        {0, {1920, 1080}}, {1, {960, 540}}, {2, {480, 270}}, {3, {240, 135}}, {4, {120, 68}}};
    for (const auto& lv : levels) {
        auto img = l.decodeFrame(vf(3), lv.first);
        ASSERT_NE(img, nullptr) << lv.first;
        EXPECT_EQ(img->getWidth(), lv.second.first);
        EXPECT_EQ(img->getHeight(), lv.second.second);
        EXPECT_EQ(img->getTimestamp(), 1000 + 120000);
        EXPECT_TRUE(img->hasData());
    }
    EXPECT_EQ(l.decodeFrame(vf(4), 0), nullptr);
    EXPECT_EQ(l.decodeFrame(vf(-1), 0), nullptr);
    // A level-2 request after a full one is served without a decode: no file is read.
    auto full = l.getImage(vf(1), false, FULL, true);
    ASSERT_NE(full, nullptr);
    std::remove(dir.file("img_0008.jpg").c_str());
    auto quarter = l.getImage(vf(1), false, 2, true);
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(quarter->getWidth(), 480u);
    LogCapture log;
    EXPECT_EQ(l.getImage(vf(1), false, 1, false), nullptr);
    EXPECT_EQ(log.count("cannot open JPEG image"), 1);
}

TEST_F(SequenceTest, JpegLoaderProbesQuietly) {
    if (!haveTool("ffmpeg")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffmpeg missing";
    ScratchDir dir;
    ASSERT_TRUE(makeJpegSequence(dir, 64, 48, 2, "up_%03d.JPG"));
    LogCapture log;
    VideoLoaderJpegSequence upper(0, 0);
    EXPECT_TRUE(upper.open(dir.file("up_%03d.JPG")));
    for (const std::string& p : {dir.file("up_%03d.jpeg"), dir.file("none_%03d.jpg"), dir.file("plain.jpg"),
                                 dir.file("up_%03d.JPG").substr(0, 3)}) {
        VideoLoaderJpegSequence l(0, 0);
        EXPECT_FALSE(l.open(p)) << p;
    }
    EXPECT_EQ(log.size(), 0u);
    VideoLoaderJpegSequence unreadable(0, 0); // the directory scan reports its own error
    EXPECT_FALSE(unreadable.open("/nonexistent/x%03d.jpg"));
    // Not a JPEG at all behind the right name.
    writeText(dir.file("bad_001.jpg"), "not a jpeg");
    VideoLoaderJpegSequence bad(0, 0);
    EXPECT_FALSE(bad.open(dir.file("bad_%03d.jpg")));
}

TEST_F(SequenceTest, ImageSequenceFromPathAndPatternFile) {
    if (!haveTool("convert")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ImageMagick missing";
    ScratchDir dir;
    ASSERT_TRUE(makePngSequence(dir, 7, 12));
    VideoLoaderImageSequence direct(0, 0);
    ASSERT_TRUE(direct.open(dir.file("img_%04d.png")));
    EXPECT_EQ(direct.getFrameCount(), 6);
    EXPECT_EQ(direct.getWidth(), 64);
    auto f0 = direct.getImage(vf(0), false, FULL, true);
    ASSERT_NE(f0, nullptr);
    EXPECT_EQ(f0->getColor(5, 5), (std::array<uint8_t, 3>{20, 60, 200})); // img_0007.png, RGB order
    auto half = direct.decodeFrame(vf(2), HALF);
    EXPECT_EQ(half->getWidth(), 32u);
    EXPECT_EQ(half->getColor(5, 5)[0], 40);

    // A ".pattern" file beside the images, with a relative pattern.
    writeText(dir.file("cam.pattern"), "Pattern\timg_%04d.png\nFramerate\t30000/1001\nFirstImage\t8\nLastImage\t"
                                       "11\nSerial\tSN-7\nName\tleft\n");
    LogCapture log;
    VideoLoaderImageSequence fromFile(1, 0);
    ASSERT_TRUE(fromFile.open(dir.file("cam.pattern")));
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(fromFile.getFrameCount(), 4);
    EXPECT_EQ(fromFile.getFramerate(), (Rational{30000, 1001}));
    EXPECT_STREQ(fromFile.getSerial(), "SN-7");
    EXPECT_STREQ(fromFile.getName(), "left");
    EXPECT_EQ(fromFile.getFilename(), dir.file("img_%04d.png"));
    EXPECT_EQ(fromFile.getImage(vf(0), false, FULL, true)->getColor(1, 1)[0], 30); // img_0008.png
}

TEST_F(SequenceTest, PatternFileKeys) {
    if (!haveTool("convert")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ImageMagick missing";
    ScratchDir dir;
    ASSERT_TRUE(makePngSequence(dir, 3, 5));
    struct Case {
        std::string text;
        bool opens;
        int frames;
        Rational rate;
        const char* message; // a fragment expected in the log, or ""
    };
    const Rational unchanged{7, 1};
    const Case cases[] = {
        {"Pattern\timg_%04d.png\nFramerate\t25\n", true, 3, {25, 1}, "recommended to add \"FirstImage\""},
        {"Pattern\timg_%04d.png\nFramerate\t12.5\n", true, 3, {25, 2}, ""},
        {"Pattern\timg_%04d.png\n", true, 3, unchanged, "it is highly recommended to add \"Framerate\" field"},
        {"Pattern\timg_%04d.png\nFramerate\tfast\n", true, 3, unchanged, "\"Framerate\" should be a fraction"},
        {"Pattern\timg_%04d.png\nFramerate\t30/0\n", true, 3, unchanged, "\"Framerate\" should be a fraction"},
        {"Pattern\timg_%04d.png\nFirstImage\t3\n", false, 0, unchanged, "FirstImage (3) > LastImage (-1)"},
        {"Pattern\timg_%04d.png\nLastImage\t4\n", false, 0, unchanged, ""},
        {"Pattern\timg_%04d.png\nFirstImage\t-2\nLastImage\t4\n", false, 0, unchanged,
         "\"FirstImage\" must be a positive integer"},
        {"Pattern\timg_%04d.png\nFirstImage\t4\nLastImage\t4\n", true, 1, unchanged, ""},
        {"Framerate\t25\n", false, 0, unchanged, "invalid pattern file. Missing \"Pattern\" field"},
        {"Pattern\t%s%n\n", false, 0, unchanged, "no integer conversion"},
        {"Pattern\timg%99999d.png\n", false, 0, unchanged, "unsupported conversion"},
        {"Pattern\timg_%04d_%d.png\n", false, 0, unchanged, "more than one integer conversion"},
        {"Pattern\timg_%04d.png\nFirstImage\t1\nLastImage\t2147483647\n", false, 0, unchanged,
         "cannot load first image"},
    };
    for (const Case& c : cases) {
        writeText(dir.file("s.pattern"), c.text);
        LogCapture log;
        VideoLoaderImageSequence l(0, 0);
        l.setFramerate(unchanged);
        EXPECT_EQ(l.open(dir.file("s.pattern")), c.opens) << c.text;
        if (c.opens) { EXPECT_EQ(l.getFrameCount(), c.frames) << c.text; }
        EXPECT_EQ(l.getFramerate(), c.rate) << c.text;
        if (*c.message) { EXPECT_EQ(log.count(c.message), 1) << c.text; }
    }
    LogCapture log;
    VideoLoaderImageSequence missing(0, 0);
    EXPECT_FALSE(missing.open(dir.file("absent.pattern")));
    EXPECT_EQ(log.count("invalid pattern file"), 1);
}

TEST_F(SequenceTest, HostileDirectPathsAreRefused) {
    LogCapture log;
    for (const char* p : {"/tmp/a%d_%03d.png", "/tmp/x%099999d.jpg"}) {
        VideoLoaderImageSequence a(0, 0);
        EXPECT_FALSE(a.open(p));
        VideoLoaderJpegSequence b(0, 0);
        EXPECT_FALSE(b.open(p));
    }
    EXPECT_GE(log.count("no usable sequence pattern"), 3);
    VideoLoaderImageSequence plain(0, 0);
    EXPECT_FALSE(plain.open("/tmp/%s%n.png")); // no conversion: a plain file name, not a sequence
}

TEST_F(SequenceTest, FrameOfAnotherSizeIsRefused) {
    if (!haveTool("convert")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ImageMagick missing";
    ScratchDir dir;
    ASSERT_TRUE(makePngSequence(dir, 0, 1));
    ASSERT_TRUE(run("convert -size 16x16 xc:red PNG24:'" + dir.file("img_0002.png") + "'"));
    VideoLoaderImageSequence l(0, 0);
    ASSERT_TRUE(l.open(dir.file("img_%04d.png")));
    LogCapture log;
    EXPECT_EQ(l.getImage(vf(2), false, FULL, true), nullptr);
    EXPECT_EQ(log.count("the sequence 64x48"), 1);
}

} // namespace
