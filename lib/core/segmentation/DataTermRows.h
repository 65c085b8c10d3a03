#pragma once
// The data term's pixel loops, for the data term itself and for the tests that
// hold each of them to the pixel function: every pixel they write is exactly
// (foregroundProbability(...) - 0.5) * 10 * weight.
//
// Two loops of the same arithmetic: one with OpenCV's 128-bit vectors, which
// runs everywhere, and one with AVX2 for the processors that have it (chosen
// at run time, so that the program still runs on those without). Neither uses
// fused multiply-adds, which would round differently.
#include <opencv2/core.hpp>

namespace dataterm {

// Writes rows [first, end) of D (CV_32FC1) from the image and background
// (CV_8UC3) and the noise (CV_8UC3 or CV_8UC4), all of D's size.
void rowsPortable(const cv::Mat& image, const cv::Mat& bgr, const cv::Mat& noise, float weight,
                  float minNoise, cv::Mat& D, int first, int end);

// Whether this processor (and its operating system) runs rowsAvx2.
bool avx2Supported();
void rowsAvx2(const cv::Mat& image, const cv::Mat& bgr, const cv::Mat& noise, float weight, float minNoise,
              cv::Mat& D, int first, int end);

// The brightness noise table, 256 entries.
const float* noiseTable();

// The pre-test of both loops: a pixel whose normalised change is surely
// within the noise has E = 0 and with it probability 0, found without
// dividing. sigma_c is taken without its term for bright pixels, the rest
// formed as the full computation forms it: never more than the full sigma,
// so the test only gets stricter. With s_c = sigma_c^2 and q_c the squared
// difference, sum q_c / s_c < T is sum q_c * s_k * s_l < T * s0 * s1 * s2
// (all terms positive). T lies a relative 1e-4 below 0.67^2, far more than
// the few roundings of either side, so a pixel the test passes would also
// have been found unchanged by the divisions; the pixels near the limit get
// no answer and take the full computation. The products stay far from the
// float limits for a minimum noise in [SCREEN_MIN_NOISE, SCREEN_MAX_NOISE];
// with any other every pixel takes the full computation.
constexpr float SCREEN_LIMIT = float(0.67f * double(0.67f) * (1.0 - 1e-4));
constexpr float SCREEN_MIN_NOISE = 1e-3f, SCREEN_MAX_NOISE = 1e3f;
inline bool screenUsable(float minNoise) {
    return minNoise >= SCREEN_MIN_NOISE && minNoise <= SCREEN_MAX_NOISE;
}

} // namespace dataterm
