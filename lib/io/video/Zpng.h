#pragma once
// ZPNG: the lossless frame codec of camera streams. A frame is filtered byte-wise
// (key frame: differences to the left neighbour in a layout that suits the pixel
// size; delta frame: differences to the previous frame of the stream with escapes
// for large changes) and the filtered bytes are compressed with zstd.
// The codec keeps no state between calls: the caller holds the previous frame.
#include <cstddef>
#include <cstdint>

constexpr uint16_t ZPNG_KEY_MAGIC = 0xFBF8;
constexpr uint16_t ZPNG_DELTA_MAGIC = 0xF8FB;
constexpr uint32_t ZPNG_HEADER_SIZE = 8;
// A delta frame holds at most this many escaped bytes; one more and the frame is
// stored as a key frame instead.
constexpr uint32_t ZPNG_MAX_ESCAPES = 1000;
// Largest raw frame the decoder accepts (bytes); headers claiming more are refused
// before anything is allocated.
constexpr uint64_t ZPNG_MAX_FRAME_BYTES = uint64_t(1) << 30;

// Encoder input. bytesPerChannel above 8 (taken as unsigned, so -1 qualifies)
// marks a Bayer mosaic of one channel.
struct ZpngImage {
    const uint8_t* data = nullptr;
    size_t bytes = 0;           // readable bytes from data
    int32_t bytesPerChannel = 1;
    int32_t channels = 1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t strideBytes = 0;    // bytes from one row to the next (at least width x bytes per pixel)
};

// Encoder output. A nonzero size on input is the capacity of a caller-owned
// buffer; a zero size lets the encoder allocate (with new[]; the caller frees it
// with zpngFreeBuffer).
struct ZpngBuffer {
    uint8_t* data = nullptr;
    size_t size = 0;
};

// Decoder output; the pixels belong to the record until zpngFreeDecoded.
struct ZpngDecoded {
    uint8_t* data = nullptr;
    size_t size = 0;            // width x height x bytes per pixel
    bool key = true;            // false when the frame was applied as a delta
    int32_t bytesPerChannel = 0;
    int32_t channels = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowBytes = 0;       // width x bytes per pixel; rows are unpadded
};

// Bytes per pixel of an image description; 0 when it is not one the codec handles.
int zpngBytesPerPixel(int32_t bytesPerChannel, int32_t channels);

// Encodes the image. With a reference (the previous frame's unpadded raw bytes,
// referenceSize of them, which must be exactly the frame's raw size) a delta frame
// is made, otherwise a key frame. On failure the output record is left unchanged.
// Returns whether a frame was written.
bool zpngEncode(const uint8_t* reference, size_t referenceSize, const ZpngImage& image, ZpngBuffer& out);
bool zpngEncodeKey(const ZpngImage& image, ZpngBuffer& out);

// Decodes one encoded frame. A delta frame needs the reference it was encoded
// against, whose size must be the frame's raw size. The data pointer of the result
// is null when the frame cannot be decoded.
ZpngDecoded zpngDecode(const uint8_t* reference, size_t referenceSize, const uint8_t* frame, size_t length);
void zpngFreeDecoded(ZpngDecoded& decoded);
void zpngFreeBuffer(ZpngBuffer& buffer);

// Capacity a caller-owned output buffer needs for the image.
size_t zpngMaxEncodedSize(const ZpngImage& image);

// Whether an encoded frame is a delta frame (false for anything that is not a
// ZPNG frame header).
bool zpngIsDeltaFrame(const uint8_t* frame, size_t length);
