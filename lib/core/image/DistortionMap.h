#pragma once
// Pixel lookup maps of one lens model at one output size, built by the camera and
// shared between cameras with equal lens parameters.
#include <cstdint>
#include <opencv2/core/mat.hpp>

struct distortionMap_t {
    int32_t width = 0;
    int32_t height = 0;
    // Fixed-point pairs (CV_16SC2 map plus CV_16UC1 interpolation table) for bilinear
    // lookup, and CV_16SC2 maps with an empty second matrix for nearest lookup.
    // Undistortion maps give, per undistorted output pixel, its place in the
    // distorted source; distortion maps the reverse. All empty without distortion.
    cv::Mat undistortBilinear[2];
    cv::Mat distortBilinear[2];
    cv::Mat undistortNearest[2];
    cv::Mat distortNearest[2];

    bool hasDistortion() const { return !undistortBilinear[0].empty(); }
};
