/*
 * Makes and cleans up what the video tests work on: scratch folders, shell commands, raw files,
 * synthetic pictures and mosaics, and a quality measure for comparing results. The generators
 * depend on their arguments alone, so a test can build the expected picture again instead of
 * storing it. pixelsOf and sourceOf turn an image's padded rows into tight byte vectors, which is
 * the form psnr and plain vector comparison take.
 */
#pragma once
// Helpers of the video tests: temporary folders, external tools, test images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/image/ImageBuffer.h"
#include "core/image/ImageBufferCv.h"

namespace videotest {

// mkdtemp writes the unique name into its argument, so the pattern has to be a writable array and
// not a string literal. If it fails, the result is /tmp itself.
inline std::string makeTempDir() {
    char pattern[] = "/tmp/orvanti_video_XXXXXX";
    const char* d = mkdtemp(pattern);
    return d ? std::string(d) : std::string("/tmp");
}

// The prefix test keeps the /tmp fallback of makeTempDir from being deleted as a whole.
inline void removeDir(const std::string& dir) {
    if (dir.rfind("/tmp/orvanti_video_", 0) == 0) std::system(("rm -rf '" + dir + "'").c_str());
}

struct TempDir {
    std::string path = makeTempDir();
    ~TempDir() { removeDir(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline bool haveTool(const char* name) {
    return orvanti_test::haveProgram(name);
}

// Collects standard output until end of file. The status is the raw value from pclose, so 0 means
// success, but another value needs WEXITSTATUS to give the exit code. When popen fails, status is
// left untouched.
inline std::string runCommand(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A smooth moving test picture: gradients and a bright square that moves with the frame.
inline std::vector<uint8_t> testPicture(int w, int h, int frame) {
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            // The max keeps a picture one pixel wide or high from dividing by zero.
            p[0] = uint8_t((x * 255) / std::max(1, w - 1));
            p[1] = uint8_t((y * 255) / std::max(1, h - 1));
            p[2] = uint8_t((frame * 16 + x / 4) & 0xFF);
            // The square's corner wraps before it would leave the picture: with w = 64, frame 10
            // gives 50 % 48 = 2.
            const int sx = (frame * 5) % std::max(1, w - 16), sy = (frame * 3) % std::max(1, h - 16);
            if (x >= sx && x < sx + 16 && y >= sy && y < sy + 16) p[0] = p[1] = p[2] = 250;
        }
    return rgb;
}

inline ImageBuffer::Ptr rgbImage(int w, int h, int frame) {
    const auto rgb = testPicture(w, h, frame);
    return ImageBuffer::createFromImageData(uint32_t(w), uint32_t(h), rgb.data(), false, 0, videoframe_t{0, frame},
                                            FULL, false);
}

inline ImageBuffer::Ptr bayerImage(const std::vector<uint8_t>& mosaic, int w, int h, uint32_t type) {
    auto img = ImageBuffer::create(uint32_t(w), uint32_t(h), false, 0, videoframe_t{0, 0}, FULL, false);
    // cv::Mat wraps the mosaic's memory without copying and takes a non-const pointer, hence the
    // cast.
    img->fromOpenCV(cv::Mat(h, w, CV_8UC1, const_cast<uint8_t*>(mosaic.data())), type, true, true);
    return img;
}

inline std::vector<uint8_t> randomMosaic(int w, int h, uint32_t seed, int noise) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> m(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int base = (x * 3 + y * 2) & 0xFF;
            // noise = 2 draws 0 to 4 and shifts it to -2 to 2. The sum wraps at the byte limits,
            // so base 0 with -1 becomes 255.
            m[size_t(y) * w + x] = uint8_t(base + int(rng() % uint32_t(2 * noise + 1)) - noise);
        }
    return m;
}

inline double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Equal inputs would divide by zero, so they get a fixed 99 dB. For comparison, an error of 1
    // in each byte gives about 48.1 dB.
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

// The image's RGB rows without padding.
inline std::vector<uint8_t> pixelsOf(const ImageBuffer& img) {
    std::vector<uint8_t> out(size_t(img.getWidth()) * img.getHeight() * 3);
    const size_t row = size_t(img.getWidth()) * 3;
    for (uint32_t y = 0; y < img.getHeight(); ++y)
        std::memcpy(&out[y * row], img.imageDataCpu.ptr + size_t(y) * size_t(img.imageDataCpu.step), row);
    return out;
}

inline std::vector<uint8_t> sourceOf(const ImageBuffer& img) {
    const auto& b = *img.sourceDataCpu;
    std::vector<uint8_t> out(size_t(b.width) * size_t(b.height));
    for (int y = 0; y < b.height; ++y)
        std::memcpy(&out[size_t(y) * b.width], b.ptr + size_t(y) * size_t(b.step), size_t(b.width));
    return out;
}

} // namespace videotest
