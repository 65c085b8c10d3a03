#pragma once
// The program's own lossless coding of 8-bit Bayer mosaics ("cBYR" streams): each
// sample is predicted from a sample of the same colour and the difference stored
// in zig-zag form, in a fast nibble coding (written) or an adaptive bit coding
// (read only).
#include <cstddef>
#include <cstdint>

// Pattern codes of the flags byte.
enum CompressedBayerPattern : int { CBYR_RG = 0, CBYR_BG = 1, CBYR_GR = 2, CBYR_GB = 3 };

struct CompressedBayerRect {
    int left = 0;
    int top = 0;
    int width = 0;  // 0: to the mosaic's right edge
    int height = 0; // 0: to the mosaic's bottom edge
};

// Worst-case encoded size of a width x height rectangle.
size_t compressedBayerMaxSize(int width, int height);

// Encodes the rectangle of the mosaic (rows `stride` bytes apart) in the fast
// coding. Returns the number of bytes written, or 0 when the rectangle does not lie
// inside the mosaic, has an odd width or one below 2, or the output is too small.
size_t encodeCompressedBayer(const uint8_t* mosaic, size_t stride, int mosaicWidth, int mosaicHeight, int pattern,
                             CompressedBayerRect rect, uint8_t* out, size_t capacity);

// Decodes one frame of either coding into the mosaic (rows `stride` bytes apart).
// Samples of the coded rectangle that fall outside the mosaic are dropped; nothing
// is read past the frame's bytes. False for a frame that is cut short or malformed.
// pattern receives the pattern code when given.
bool decodeCompressedBayerFrame(const uint8_t* frame, size_t size, uint8_t* mosaic, size_t stride, int mosaicWidth,
                                int mosaicHeight, int* pattern = nullptr);
