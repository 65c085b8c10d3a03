#pragma once
// Image files that claim a size their bytes do not hold: a real tiny image
// whose header is rewritten to claim another size. A decoder believes the
// header, so a few hundred bytes ask for a picture of gigabytes.
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace orvanti_test {

// The claim of the damaged files seen in the wild: 28160 x 16129, 1.3 GB of RGB.
constexpr uint32_t BOMB_WIDTH = 28160;
constexpr uint32_t BOMB_HEIGHT = 16129;

inline std::string encodedImage(const char* extension, int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(x * 29), uint8_t(y * 17), 99);
    std::vector<uint8_t> bytes;
    cv::imencode(extension, image, bytes);
    return std::string(bytes.begin(), bytes.end());
}

inline void putBigEndian16(std::string& s, size_t at, uint32_t v) {
    s[at] = char((v >> 8) & 0xff);
    s[at + 1] = char(v & 0xff);
}

inline void putBigEndian32(std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + size_t(k)] = char((v >> (24 - 8 * k)) & 0xff);
}

// A baseline JPEG of 8 x 8 pixels whose frame header (SOF0) claims width x height.
inline std::string reheadedJpeg(uint32_t width = BOMB_WIDTH, uint32_t height = BOMB_HEIGHT) {
    std::string bytes = encodedImage(".jpg", 8, 8);
    const size_t sof = bytes.find("\xFF\xC0");
    if (sof == std::string::npos || sof + 9 > bytes.size()) return std::string();
    putBigEndian16(bytes, sof + 5, height);
    putBigEndian16(bytes, sof + 7, width);
    return bytes;
}

inline uint32_t pngCrc(const std::string& bytes, size_t from, size_t n) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = from; i < from + n; ++i) {
        crc ^= uint8_t(bytes[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG of 8 x 8 pixels whose IHDR claims width x height, its checksum made
// right so that the decoder takes the claim.
inline std::string reheadedPng(uint32_t width = BOMB_WIDTH, uint32_t height = BOMB_HEIGHT) {
    std::string bytes = encodedImage(".png", 8, 8);
    if (bytes.size() < 33 || bytes.compare(12, 4, "IHDR") != 0) return std::string();
    putBigEndian32(bytes, 16, width);
    putBigEndian32(bytes, 20, height);
    putBigEndian32(bytes, 29, pngCrc(bytes, 12, 17));
    return bytes;
}

} // namespace orvanti_test
