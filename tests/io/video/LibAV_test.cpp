#include <climits>

#include "io/video/AviStreamReader.h"
#include "io/video/LibAVDecoder.h"
#include "io/video/VideoTestUtil.h"

using namespace videotest;

namespace {

#define SKIP_WITHOUT_FFMPEG()                                                                                          \
    if (!haveTool("ffmpeg")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "ffmpeg is not installed"

bool makeVideo(const std::string& path, const std::string& options, int frames) {
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                            std::to_string(frames) + " " + options + " '" + path + "' 2>&1";
    int status = 0;
    runCommand(cmd, &status);
    return status == 0;
}

// ffmpeg's own decode of a file as RGB frames, with exact chroma interpolation (its
// default conversion alone differs from libjpeg's by about 28 dB on this picture).
std::vector<uint8_t> ffmpegFrames(const std::string& path) {
    const std::string out =
        runCommand("ffmpeg -v error -threads 1 -i '" + path + "' -f rawvideo -sws_flags accurate_rnd+full_chroma_int+bilinear -pix_fmt rgb24 - 2>/dev/null");
    return std::vector<uint8_t>(out.begin(), out.end());
}

} // namespace

// ffmpeg decodes MJPEG with its own decoder and converts to RGB with swscale; our
// decodes agree with it to better than 30 dB PSNR.
constexpr double kMjpegPsnr = 30.0;

TEST(VideoFiles, MjpegAviFromFfmpegMatchesFfmpegsDecode) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir;
    const std::string path = dir.file("ffmpeg.avi");
    ASSERT_TRUE(makeVideo(path, "-c:v mjpeg -q:v 2 -pix_fmt yuvj420p", 20));
    const auto reference = ffmpegFrames(path);
    const size_t frameBytes = 320 * 240 * 3;
    ASSERT_EQ(reference.size(), frameBytes * 20);

    AviStreamReader reader;
    ASSERT_TRUE(reader.open(path));
    EXPECT_EQ(reader.getFrameCount(), 20);
    EXPECT_EQ(reader.getFramerate(), (Rational{25, 1}));
    LibAVDecoder libav;
    ASSERT_TRUE(libav.open(path));
    EXPECT_EQ(libav.getFrameCount(), 20);
    for (int f = 0; f < 20; f += 3) {
        auto a = reader.decodeFrame(videoframe_t{0, f}, FULL);
        auto b = libav.decodeFrame(videoframe_t{0, f}, FULL);
        ASSERT_TRUE(a && b);
        EXPECT_GT(psnr(pixelsOf(*a).data(), &reference[frameBytes * f], frameBytes), kMjpegPsnr) << f;
        EXPECT_GT(psnr(pixelsOf(*b).data(), &reference[frameBytes * f], frameBytes), kMjpegPsnr) << f;
    }
}

TEST(VideoFiles, H264FrameIsTheSameAfterASeekAsInOrder) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir;
    const std::string path = dir.file("gop12.mp4");
    ASSERT_TRUE(makeVideo(path, "-c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p", 120));
    LibAVDecoder inOrder;
    ASSERT_TRUE(inOrder.open(path));
    EXPECT_EQ(inOrder.getFrameCount(), 120);
    EXPECT_EQ(inOrder.getFramerate(), (Rational{25, 1}));
    std::shared_ptr<ImageBuffer> ordered;
    for (int f = 0; f <= 37; ++f) {
        ordered = inOrder.decodeFrame(videoframe_t{1, f}, FULL);
        ASSERT_TRUE(ordered) << f;
        EXPECT_EQ(ordered->getVideoFrame().frame, f);
    }
    EXPECT_EQ(inOrder.getSeekCount(), 0); // reading in order never seeks
    EXPECT_EQ(inOrder.getKeyFrameOf(37), 36);

    LibAVDecoder seeking;
    ASSERT_TRUE(seeking.open(path));
    ASSERT_TRUE(seeking.decodeFrame(videoframe_t{1, 100}, FULL));
    auto sought = seeking.decodeFrame(videoframe_t{1, 37}, FULL);
    ASSERT_TRUE(sought);
    EXPECT_GE(seeking.getSeekCount(), 1);
    EXPECT_EQ(pixelsOf(*sought), pixelsOf(*ordered));
    EXPECT_EQ(sought->timestamp, 37 * 40000);
    // A request at the decoder's position converts again without decoding.
    auto again = seeking.decodeFrame(videoframe_t{1, 37}, 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getWidth(), 160u);
    auto half = seeking.decodeFrame(videoframe_t{1, 37}, -1);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->getScale(), 1);
    EXPECT_FALSE(seeking.decodeFrame(videoframe_t{1, 120}, FULL));
    EXPECT_FALSE(seeking.decodeFrame(videoframe_t{1, -1}, FULL));
}

TEST(VideoFiles, WebmReportsItsRealFrameCount) {
    SKIP_WITHOUT_FFMPEG();
    TempDir dir;
    const std::string path = dir.file("clip.webm");
    ASSERT_TRUE(makeVideo(path, "-c:v libvpx -b:v 200k", 45));
    LibAVDecoder libav;
    ASSERT_TRUE(libav.open(path));
    EXPECT_EQ(libav.getFrameCount(), 45);
    EXPECT_TRUE(libav.decodeFrame(videoframe_t{0, 44}, 2));
    EXPECT_TRUE(libav.decodeFrame(videoframe_t{0, 3}, 0));
    // Files that are no video are refused without a message.
    const std::string text = dir.file("notes.txt");
    writeFile(text, {'h', 'e', 'l', 'l', 'o'});
    LibAVDecoder none;
    EXPECT_FALSE(none.open(text));
    EXPECT_FALSE(none.decodeFrame(videoframe_t{0, 0}, 0));
}

// The forward-seek decision on measured costs: the next frame is always decoded
// on, even when a loaded machine made one decode look slower than a seek.
TEST(VideoFiles, ForwardSeekOnlyWhenItCanPay) {
    const int32_t unknown = INT32_MAX;
    struct Case {
        int32_t current, target, keyOfCurrent, keyOfTarget;
        double decode, seek;
        bool seeks;
    } cases[] = {
        {31, 32, 24, unknown, 0.050, 0.010, false}, // in order, decodes measured slow
        {31, 32, 24, 32, 1.0, 0.001, false},        // in order onto a key frame
        {10, 40, 0, unknown, 0.010, 0.030, true},   // far ahead: a seek pays
        {10, 40, 0, 36, 0.010, 0.030, true},
        {10, 11 + 1, 0, 12, 0.010, 0.030, false},   // two frames ahead: cheaper to decode on
        {10, 20, 0, 0, 1.0, 0.001, false},          // same group of pictures
        {10, 20, 0, 8, 1.0, 0.001, false},          // its key frame lies behind
    };
    for (const Case& c : cases)
        EXPECT_EQ(LibAVDecoder::forwardSeekPays(c.current, c.target, c.keyOfCurrent, c.keyOfTarget, c.decode, c.seek),
                  c.seeks)
            << c.current << " -> " << c.target;
}
