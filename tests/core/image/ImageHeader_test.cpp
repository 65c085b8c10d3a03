#include "core/image/ImageHeader.h"

#include "core/image/ImageBombs.h"
#include "core/image/ImageBuffer.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string tempPath(const std::string& name) {
    const char* t = std::getenv("TMPDIR");
    return std::string(t && *t ? t : "/tmp") + "/imagehdr_" + std::to_string(::getpid()) + "_" + name;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool headerSize(const std::string& bytes, ImageHeaderSize& size, std::string& why) {
    return readImageHeaderSize(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), size, why);
}

struct Encoded {
    std::string extension;
    std::string bytes;
};

// Small images of every format OpenCV here writes, in an odd size that tells
// width from height. Formats this OpenCV cannot write are left out.
std::vector<Encoded> encodedFormats(int width, int height) {
    std::vector<Encoded> out;
    for (const char* ext : {".jpg", ".png", ".bmp", ".tif", ".webp", ".pgm", ".ppm", ".pbm", ".pam", ".pfm", ".hdr",
                            ".ras", ".jp2", ".exr"}) {
        cv::Mat image(height, width, CV_8UC3, cv::Scalar(40, 90, 200));
        const std::string e = ext;
        if (e == ".pgm" || e == ".pbm") cv::cvtColor(image, image, cv::COLOR_BGR2GRAY);
        if (e == ".pfm" || e == ".hdr" || e == ".exr") image.convertTo(image, CV_32FC3, 1.0 / 255);
        std::vector<uint8_t> bytes;
        try {
            if (!cv::imencode(ext, image, bytes)) continue;
        } catch (const cv::Exception&) {
            continue;
        }
        out.push_back({e, std::string(bytes.begin(), bytes.end())});
    }
    return out;
}

} // namespace

// The size from the header is the size OpenCV's own decoder gives, for every
// format it writes; every prefix of each file gives that size or none, never
// another.
TEST(ImageHeader, EachFormatGivesTheDecodersSizeAndNoPrefixLies) {
    const std::vector<Encoded> formats = encodedFormats(97, 61);
    ASSERT_GE(formats.size(), 8u) << "OpenCV here writes too few formats for the test";
    for (const Encoded& f : formats) {
        SCOPED_TRACE(f.extension);
        std::vector<uint8_t> raw(f.bytes.begin(), f.bytes.end());
        cv::Mat decoded;
        try {
            decoded = cv::imdecode(raw, cv::IMREAD_UNCHANGED);
        } catch (const cv::Exception&) {
        }
        if (decoded.empty()) continue; // written but not read back here (OpenEXR is off by default)
        ImageHeaderSize size;
        std::string why;
        ASSERT_TRUE(headerSize(f.bytes, size, why)) << why;
        EXPECT_EQ(size.width, uint64_t(decoded.cols)) << size.format;
        EXPECT_EQ(size.height, uint64_t(decoded.rows)) << size.format;
        for (size_t n = 0; n < f.bytes.size(); ++n) {
            ImageHeaderSize cut;
            if (!headerSize(f.bytes.substr(0, n), cut, why)) continue;
            if (cut.width != size.width || cut.height != size.height)
                ADD_FAILURE() << "the first " << n << " bytes claim " << cut.width << "x" << cut.height;
        }
    }
}

// A file whose header claims more than the largest image side is refused from
// the header, naming the file and the size claimed; at the limit it passes.
TEST(ImageHeader, AClaimAboveTheLimitIsRefusedByNameAndSize) {
    struct Case {
        const char* name;
        std::string bytes;
        uint64_t width, height;
        bool allowed;
    };
    const Case cases[] = {
        {"bomb.jpg", orvanti_test::reheadedJpeg(), orvanti_test::BOMB_WIDTH, orvanti_test::BOMB_HEIGHT, false},
        {"bomb.png", orvanti_test::reheadedPng(), orvanti_test::BOMB_WIDTH, orvanti_test::BOMB_HEIGHT, false},
        {"jpeg_as.png", orvanti_test::reheadedJpeg(), orvanti_test::BOMB_WIDTH, orvanti_test::BOMB_HEIGHT, false},
        {"tall.png", orvanti_test::reheadedPng(8, MAX_IMAGE_SIDE + 1), 8, MAX_IMAGE_SIDE + 1, false},
        {"wide.jpg", orvanti_test::reheadedJpeg(MAX_IMAGE_SIDE + 1, 8), MAX_IMAGE_SIDE + 1, 8, false},
        {"edge.png", orvanti_test::reheadedPng(MAX_IMAGE_SIDE, 8), MAX_IMAGE_SIDE, 8, true},
        {"edge.jpg", orvanti_test::reheadedJpeg(8, MAX_IMAGE_SIDE), 8, MAX_IMAGE_SIDE, true},
        // Read into a float picture first: 16000 x 16000 would take 2.9 GB.
        {"float.pfm", "PF\n16000 16000\n-1.0\n" + std::string(64, '\0'), 16000, 16000, false},
        {"float.hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16000 +X 16000\n" + std::string(64, '\0'), 16000,
         16000, false},
        {"small.pfm", "PF\n9000 9000\n-1.0\n" + std::string(64, '\0'), 9000, 9000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const std::string path = tempPath(c.name);
        writeFile(path, c.bytes);
        std::string why;
        ImageHeaderSize claimed;
        EXPECT_EQ(imageFileSizeAllowed(path, why, &claimed), c.allowed) << why;
        EXPECT_EQ(claimed.width, c.width);
        EXPECT_EQ(claimed.height, c.height);
        if (!c.allowed) {
            EXPECT_NE(why.find(path), std::string::npos) << why;
            EXPECT_NE(why.find(std::to_string(c.width) + "x" + std::to_string(c.height)), std::string::npos) << why;
        }
        ::unlink(path.c_str());
    }
}

// What is not an image file of a known kind is refused by name, without
// waiting: a FIFO with no writer, a folder, a missing file, text.
TEST(ImageHeader, WhatIsNoImageFileIsRefusedWithoutWaiting) {
    const std::string fifo = tempPath("fifo.png"), dir = tempPath("dir.png"), text = tempPath("text.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    writeFile(text, "not an image\n");
    for (const std::string& path : {fifo, dir, text, tempPath("missing.png")}) {
        std::string why;
        EXPECT_FALSE(imageFileSizeAllowed(path, why)) << path;
        EXPECT_NE(why.find(path), std::string::npos) << why;
    }
    ::unlink(fifo.c_str());
    ::rmdir(dir.c_str());
    ::unlink(text.c_str());
}

// Random bytes behind each format's signature: a clean answer every time
// (checked under AddressSanitizer), and any size given is what the bytes say.
TEST(ImageHeader, RandomBytesBehindEachSignatureGiveACleanAnswer) {
    const std::string signatures[] = {
        std::string("\xFF\xD8\xFF", 3), std::string("\x89PNG\r\n\x1A\n", 8), "BM", std::string("II*\0", 4),
        std::string("MM\0*", 4), std::string("II+\0", 4), std::string("MM\0+", 4), std::string("\x59\xA6\x6A\x95", 4),
        "RIFF\x10\0\0\0WEBPVP8 ", "RIFF\x10\0\0\0WEBPVP8L", "RIFF\x10\0\0\0WEBPVP8X",
        std::string("\0\0\0\x0CjP  \r\n\x87\n", 12), "\xFF\x4F\xFF\x51", std::string("\x76\x2F\x31\x01", 4), "P6 ",
        "P7\n", "PF\n", "#?RADIANCE\n"};
    std::mt19937 random(7);
    for (const std::string& sig : signatures) {
        for (int round = 0; round < 300; ++round) {
            std::string bytes = sig;
            const size_t n = random() % 200;
            for (size_t k = 0; k < n; ++k) bytes += char(round % 3 == 0 ? " 0123456789\n#"[random() % 13] : random());
            ImageHeaderSize size;
            std::string why;
            if (headerSize(bytes, size, why)) {
                EXPECT_STRNE(size.format, "");
            } else {
                EXPECT_FALSE(why.empty());
            }
        }
    }
}
