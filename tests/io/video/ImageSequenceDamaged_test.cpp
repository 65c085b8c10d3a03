// Damaged images of a sequence: a file OpenCV refuses by throwing (a size
// beyond its limits) is an image the loader cannot read, never an exception
// out of opening or decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "core/image/ImageBuffer.h"
#include "core/testutil/LogCapture.h"
#include "io/video/LoaderTestUtil.h"
#include "io/video/VideoLoaderImageSequence.h"

namespace {

// A BMP header claiming a height beyond OpenCV's limit.
const unsigned char HUGE_BMP[] = {
    0x42, 0x4d, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x36, 0x00, 0x00, 0x00, 0x28, 0x00,
    0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x3a, 0x2f, 0x2f, 0x00, 0x18, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41, 0x57,
    0x41, 0x55, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0xa0, 0x00, 0x03, 0x08, 0x8b, 0x83, 0x23, 0x00,
    0x00, 0xdc, 0x00, 0x0c, 0xdc, 0x0b, 0x31, 0xb8, 0xc4, 0x76, 0x35, 0x1e, 0x8e, 0x47, 0xe4, 0x52,
    0x19, 0x24, 0x78, 0x00, 0x28, 0x18, 0x41, 0x57, 0x41, 0x55,
};

void writeBytes(const std::string& path, const unsigned char* data, size_t size) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

} // namespace

TEST(ImageSequenceDamaged, ImagesOpenCvRefusesByThrowingAreUnreadable) {
    ScratchDir dir;
    LogCapture log;
    // As the first image, the sequence does not open.
    writeBytes(dir.file("a_0000.bmp"), HUGE_BMP, sizeof HUGE_BMP);
    {
        VideoLoaderImageSequence loader(0, 0);
        EXPECT_FALSE(loader.open(dir.file("a_%04d.bmp")));
    }
    // As a later image, that frame has no image and the others decode.
    ASSERT_TRUE(cv::imwrite(dir.file("b_0000.bmp"), cv::Mat(12, 20, CV_8UC3, cv::Scalar(10, 20, 30))));
    writeBytes(dir.file("b_0001.bmp"), HUGE_BMP, sizeof HUGE_BMP);
    VideoLoaderImageSequence loader(0, 0);
    ASSERT_TRUE(loader.open(dir.file("b_%04d.bmp")));
    ASSERT_EQ(loader.getFrameCount(), 2);
    videoframe_t frame;
    frame.camera = 0;
    frame.frame = 1;
    EXPECT_EQ(loader.decodeFrame(frame, 0), nullptr);
    frame.frame = 0;
    const auto image = loader.decodeFrame(frame, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidth(), 20u);
    EXPECT_GE(log.count("b_0001.bmp"), 1) << log.text();
}

// A JPEG whose EXIF orientation says "turned a quarter": OpenCV hands it over
// turned, its header gives the size across. Such a sequence opens at the
// turned size and each of its frames decodes, the frames' headers notwithstanding.
TEST(ImageSequenceDamaged, AJpegSequenceTurnedByItsExifOrientationDecodes) {
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(12, 20, CV_8UC3, cv::Scalar(10, 20, 30)), jpeg));
    // APP1 "Exif": a little-endian TIFF directory of one entry, Orientation (0x0112) = 6.
    const unsigned char app1[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0x00, 0x08,
                                  0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                                  0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    jpeg.insert(jpeg.begin() + 2, app1, app1 + sizeof app1);
    ScratchDir dir;
    for (int k = 0; k < 2; ++k) writeBytes(dir.file("t_000" + std::to_string(k) + ".jpeg"), jpeg.data(), jpeg.size());
    const cv::Mat turned = cv::imread(dir.file("t_0000.jpeg"), cv::IMREAD_COLOR);
    ASSERT_EQ(turned.cols, 12) << "this OpenCV does not turn JPEGs by their EXIF orientation";
    VideoLoaderImageSequence loader(0, 0);
    ASSERT_TRUE(loader.open(dir.file("t_%04d.jpeg")));
    EXPECT_EQ(loader.getWidth(), 12);
    EXPECT_EQ(loader.getHeight(), 20);
    for (int32_t f = 0; f < 2; ++f) {
        videoframe_t frame;
        frame.camera = 0;
        frame.frame = f;
        const auto image = loader.decodeFrame(frame, 0);
        ASSERT_NE(image, nullptr) << "frame " << f;
        EXPECT_EQ(image->getWidth(), 12u);
        EXPECT_EQ(image->getHeight(), 20u);
    }
}
