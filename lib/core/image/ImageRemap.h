#pragma once
// Bilinear remapping of camera images through the fixed-point maps of a
// distortion map: the one table pass every undistorted frame of playback takes.
#include <cstdint>

namespace cv {
class Mat;
}

// Remaps an 8-bit three-channel image through remap's fixed-point pair for
// bilinear lookup (positions as CV_16SC2, fractions as the CV_16UC1 table
// cv::convertMaps makes) with a constant black border, into dst (8-bit three
// channels, the maps' size, allocated by the caller and not overlapping src).
// The pixels are those cv::remap gives for the same maps, bit for bit: the
// same 1/32 fractions, the same weights of 15 bits, the same rounding, the
// same border. It is quicker because it takes the pixels whose four
// neighbours lie inside the image in one pass, several at a time, and writes
// the output around the cache (the next reader is another pass over the
// whole image, by which time a 6 MB frame has left it anyway).
// Runs its rows through OpenCV's parallel loop, so that inside SerialImageWork
// it stays on the calling thread. Answers false, leaving dst untouched, when
// the arguments are not of that form or the processor lacks the instructions;
// the caller then remaps with cv::remap.
bool remapBilinearFixedPoint(const cv::Mat& src, cv::Mat& dst, const cv::Mat& positions, const cv::Mat& fractions);

// Whether remapBilinearFixedPoint does the work itself on this processor.
bool fixedPointRemapAvailable();
