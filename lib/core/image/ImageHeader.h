#pragma once
// The size an image file claims, read from its header alone, so that an image
// is measured against MAX_IMAGE_SIDE before a decoder takes memory for its
// pixels. A file of 628 bytes can claim 28160 x 16129 pixels; OpenCV and Qt
// would allocate and fill all of them before anyone saw the size.
//
// The format is told from the file's first bytes, as OpenCV's own readers tell
// it (a JPEG named ".png" is read as the JPEG it is). Known formats and where
// their size lives:
//   JPEG      the first frame header (SOF0-SOF15 but DHT, JPG, DAC), found by
//             walking the marker segments from SOI; at most MAX_JPEG_SEGMENTS
//   PNG       IHDR, the first chunk
//   BMP       the info header after the 14-byte file header
//   TIFF      ImageWidth and ImageLength of the first directory (classic and
//             BigTIFF, either byte order); at most MAX_TIFF_ENTRIES entries
//   PBM/PGM/PPM (P1-P6), PAM (P7), PFM (PF, Pf)   the text header
//   Sun raster, WebP (VP8, VP8L, VP8X), Radiance HDR, JPEG 2000 (JP2 boxes and
//             the raw codestream's SIZ), OpenEXR (the dataWindow attribute)
// Every offset and length a header gives is checked against the bytes the file
// holds before it is followed.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// The size an image's header claims and the format it is in.
struct ImageHeaderSize {
    uint64_t width = 0;
    uint64_t height = 0;
    const char* format = "";
    // Bytes a pixel takes in the decoder's own working picture beside the
    // 8-bit picture it hands over: OpenCV reads PFM and Radiance HDR into a
    // float picture first, OpenJPEG holds 32 bits a sample.
    uint32_t workBytesPerPixel = 0;
};

// The most memory a decoder's working picture may take: that of the largest
// 8-bit RGBA image within MAX_IMAGE_SIDE.
constexpr uint64_t MAX_IMAGE_WORK_BYTES = uint64_t(16384) * 16384 * 4;

constexpr int MAX_JPEG_SEGMENTS = 4096;
constexpr int MAX_TIFF_ENTRIES = 4096;
// Text headers (PNM, PAM, HDR) and EXR's attribute list are read this far.
constexpr size_t MAX_TEXT_HEADER_BYTES = 64 * 1024;

// Reads n bytes at offset into buffer; false when the source holds fewer.
using ImageByteReader = std::function<bool(uint64_t offset, void* buffer, size_t n)>;

// The size from the header of an image of `fileSize` bytes. False, with `why`
// saying what is wrong (no known format, a header cut short or damaged), when
// no size can be read.
bool readImageHeaderSize(const ImageByteReader& read, uint64_t fileSize, ImageHeaderSize& size, std::string& why);
bool readImageHeaderSize(const uint8_t* data, size_t n, ImageHeaderSize& size, std::string& why);

// Whether the image file at path may be handed to a decoder: a regular file
// whose header claims a size within MAX_IMAGE_SIDE, whose decoder's working
// picture stays within MAX_IMAGE_WORK_BYTES. Otherwise false with
// `why` naming the file and what is wrong, its claimed size when it claims one
// above the limit. The claimed size is set whenever the header gave one.
bool imageFileSizeAllowed(const std::string& path, std::string& why, ImageHeaderSize* claimed = nullptr);
