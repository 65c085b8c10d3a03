// JPEG decoding into pool memory, checked against the libjpeg-turbo command-line
// tools (cjpeg makes the stream, djpeg decodes it independently) and OpenCV.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>
#include <random>

#include "core/image/ImageBufferCv.h"
#include "core/image/ImageBufferTestUtil.h"
#include "core/testutil/LogCapture.h"

namespace fs = std::filesystem;

namespace {

// True when the shell finds the tool on the PATH: "command -v" exits with 0 then, and its output
// is thrown away.
bool toolAvailable(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check the
// size.
std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Takes 8-bit, three-channel pixels already in RGB order. Rows are written one by one, because a
// cv::Mat may have padding between them.
void writePpm(const fs::path& p, const cv::Mat& rgb) {
    std::ofstream f(p, std::ios::binary);
    f << "P6\n" << rgb.cols << " " << rgb.rows << "\n255\n";
    for (int y = 0; y < rgb.rows; ++y) f.write(reinterpret_cast<const char*>(rgb.ptr(y)), rgb.cols * 3);
}

// Binary PPM as written by djpeg (no comments), RGB order.
cv::Mat readPpm(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxv = 0;
    f >> magic >> w >> h >> maxv;
    // Exactly one whitespace byte separates the header from the pixels. Left unread, it would
    // shift every sample by one byte.
    f.get();
    if (magic != "P6" || w <= 0 || h <= 0 || maxv != 255) return cv::Mat();
    cv::Mat m(h, w, CV_8UC3);
    f.read(reinterpret_cast<char*>(m.data), std::streamsize(m.total() * 3));
    // A file shorter than its header promises sets the stream's fail state, and the caller gets an
    // empty matrix instead of a half-filled one.
    return f ? m : cv::Mat();
}

// Each level halves both sides, rounding up as libjpeg's scaling does: 333x251 at level 3 becomes
// (333 + 7) >> 3 = 42 by (251 + 7) >> 3 = 32. Rounding down would give 41x31 and disagree with
// djpeg's output.
ImageBuffer::Ptr decodeAtLevel(const std::vector<uint8_t>& jpeg, int fullW, int fullH, int level) {
    const uint32_t w = uint32_t((fullW + (1 << level) - 1) >> level), h = uint32_t((fullH + (1 << level) - 1) >> level);
    ImageBuffer::Ptr img = ImageBuffer::create(w, h, false, 0, {}, level, false);
    img->fromOpenCV(cv::Mat(1, int(jpeg.size()), CV_8UC1, const_cast<uint8_t*>(jpeg.data())), JPEG, false, false);
    img->decodeJpeg(jpeg.data(), jpeg.size(), false);
    return img;
}

// The parameter is the picture's width and height.
class JpegAgainstDjpeg : public ::testing::TestWithParam<std::pair<int, int>> {
protected:
    void SetUp() override {
        if (!toolAvailable("cjpeg") || !toolAvailable("djpeg")) ORVANTI_SKIP_OR_FAIL_UNDER_CI() << "cjpeg/djpeg not installed";
        // The process id keeps simultaneous runs apart, but only the width tells the parameters
        // apart, so sizes added below need different widths.
        dir = fs::temp_directory_path() / ("orvanti_jpeg_" + std::to_string(::getpid()) + "_" +
                                           std::to_string(GetParam().first));
        fs::create_directories(dir);
    }
    void TearDown() override {
        // With an error code remove_all reports failure without throwing, which also covers a
        // skipped SetUp that left dir empty.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// Within 2 per channel of djpeg (same fast integer DCT) at full size and at every
// level that libjpeg scaling provides.
TEST_P(JpegAgainstDjpeg, DecodesLikeDjpegAtEveryLevel) {
    const int W = GetParam().first, H = GetParam().second;
    writePpm(dir / "in.ppm", makeTestPicture(W, H));
    const std::string cj = "cjpeg -quality 88 -outfile '" + (dir / "in.jpg").string() + "' '" + (dir / "in.ppm").string() + "'";
    ASSERT_EQ(std::system(cj.c_str()), 0);
    const std::vector<uint8_t> jpeg = readFile(dir / "in.jpg");
    ASSERT_GT(jpeg.size(), 100u);
    // Levels 0 to 3 correspond to djpeg's scales 1/1, 1/2, 1/4 and 1/8.
    for (int level = 0; level <= 3; ++level) {
        const std::string out = (dir / ("out" + std::to_string(level) + ".ppm")).string();
        const std::string dj = "djpeg -dct fast -scale 1/" + std::to_string(1 << level) + " -ppm -outfile '" + out +
                               "' '" + (dir / "in.jpg").string() + "'";
        ASSERT_EQ(std::system(dj.c_str()), 0);
        const cv::Mat reference = readPpm(out);
        ASSERT_FALSE(reference.empty());
        ImageBuffer::Ptr img = decodeAtLevel(jpeg, W, H, level);
        ASSERT_TRUE(img->hasData()) << "level " << level;
        EXPECT_EQ(int(img->getWidth()), reference.cols) << "level " << level;
        EXPECT_EQ(int(img->getHeight()), reference.rows) << "level " << level;
        EXPECT_LE(maxAbsDifference(img->convertToOpenCV(), reference), 2) << "level " << level;
    }
}
// 640x360 divides evenly by 8, so no level rounds; 333x251 has to round up at each reduced level,
// for example to 167x126 at level 1.
INSTANTIATE_TEST_SUITE_P(Sizes, JpegAgainstDjpeg,
                         ::testing::Values(std::make_pair(640, 360), std::make_pair(333, 251)));

// OpenCV decodes with the accurate DCT: allow a little more.
TEST(JpegDecode, AgreesWithOpenCvImdecode) {
    const cv::Mat picture = makeTestPicture(320, 240);
    const std::vector<uint8_t> jpeg = encodeJpeg(picture, 92);
    cv::Mat bgr = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    ASSERT_FALSE(bgr.empty());
    cv::Mat rgb;
    // imdecode returns BGR while the decoded image is compared as RGB; without the swap red and
    // blue would be compared with each other.
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    ImageBuffer::Ptr img = decodeAtLevel(jpeg, 320, 240, FULL);
    ASSERT_TRUE(img->hasData());
    EXPECT_LE(maxAbsDifference(img->convertToOpenCV(), rgb), 4);
}

TEST(JpegDecode, BrokenStreamsLeaveTheImageWithoutData) {
    LogCapture log;
    const std::vector<uint8_t> jpeg = encodeJpeg(makeTestPicture(64, 48));
    // The fixed seed makes the junk and the damaged streams the same on every run.
    std::mt19937 rng(3);
    std::vector<uint8_t> junk(500);
    for (auto& b : junk) b = uint8_t(rng());
    ImageBuffer::Ptr a = decodeAtLevel(junk, 64, 48, FULL);
    EXPECT_FALSE(a->hasData());
    EXPECT_GE(log.count("decompressing JPEG to 64x48"), 1);
    // Cut streams and streams with flipped bytes never read or write out of bounds.
    for (size_t n : {size_t(2), size_t(20), jpeg.size() / 3, jpeg.size() - 2}) {
        std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + long(n));
        decodeAtLevel(cut, 64, 48, HALF);
    }
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> bad = jpeg;
        // The XOR value lies between 1 and 255, never 0, so each step really changes the byte it
        // picks.
        for (int k = 0; k < 4; ++k) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
        decodeAtLevel(bad, 64, 48, FULL);
    }
    // A stream of another size fills what it can; the rest is black, not stale memory.
    ImageBuffer::Ptr bigger = decodeAtLevel(jpeg, 80, 48, FULL);
    // Either outcome is accepted, refusal or a partial picture; only a partial picture has its
    // last pixel checked, at column 79, beyond the stream's 64 columns.
    if (bigger->hasData()) {
        EXPECT_EQ(bigger->getColor(79, 47), (std::array<uint8_t, 3>{0, 0, 0}));
    }
}

TEST(JpegDecode, BayerJpegIsNotDecoded) {
    LogCapture log;
    const std::vector<uint8_t> jpeg = encodeJpeg(makeTestPicture(16, 16));
    ImageBuffer::Ptr img = ImageBuffer::create(16, 16, false, 0, {}, FULL, false);
    // The last argument marks the stream as Bayer; decodeAtLevel passes false there.
    img->decodeJpeg(jpeg.data(), jpeg.size(), true);
    EXPECT_FALSE(img->hasData());
    EXPECT_EQ(log.count("Bayer JPEG not supported on windows."), 1);
    // The trace entry is stamped even though the decode was refused.
    EXPECT_NE(img->trace[5], TIMESTAMP_DUMMY_VALUE);
}

} // namespace
