/*
 * Supplies the image tests with a repeatable three-channel picture, an in-memory JPEG encoder and
 * a single number for how far two pictures differ. A test can encode the picture, decode it
 * elsewhere and hold the result to a tolerance.
 */
#pragma once
// Small helpers shared by the image tests.
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <turbojpeg.h>
#include <vector>

// A smooth colourful test picture (gradients plus a few soft blobs), deterministic.
inline cv::Mat makeTestPicture(int width, int height) {
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            cv::Vec3b& p = m.at<cv::Vec3b>(y, x);
            p[0] = cv::saturate_cast<uint8_t>(40 + 180 * u + 20 * std::sin(9 * v));
            p[1] = cv::saturate_cast<uint8_t>(30 + 150 * v + 40 * std::cos(7 * u));
            p[2] = cv::saturate_cast<uint8_t>(200 - 120 * u * v + 30 * std::sin(5 * (u + v)));
        }
    return m;
}

// RGB picture to a baseline JPEG (4:2:0) through TurboJPEG.
inline std::vector<uint8_t> encodeJpeg(const cv::Mat& rgb, int quality = 90) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The null pointer and zero size make TurboJPEG allocate the output, so it has to go back
    // through tjFree. The pitch comes from step, which keeps padded rows correct.
    tjCompress2(tj, rgb.data, rgb.cols, int(rgb.step), rgb.rows, TJPF_RGB, &out, &size, TJSAMP_420, quality, 0);
    std::vector<uint8_t> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// Pictures of different size or type return 1 << 20 = 1048576, far above the 255 that 8-bit
// channels can differ by, so a tolerance check fails instead of throwing. reshape(1) turns
// channels into plain columns, so one maximum covers them together.
inline int maxAbsDifference(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size() || a.type() != b.type()) return 1 << 20;
    cv::Mat d;
    cv::absdiff(a, b, d);
    double mx = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &mx);
    return int(mx);
}
