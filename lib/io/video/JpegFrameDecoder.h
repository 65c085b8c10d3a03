#pragma once
// TurboJPEG decoding of one JPEG frame of a stream straight at a resolution level,
// shared by the loaders whose frames are complete JPEG images.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/image/ImageBuffer.h"

// Width and height from the JPEG header; false when it cannot be read.
bool readJpegHeaderSize(const uint8_t* data, size_t size, int& width, int& height);

// The frame of a width x height stream at level 0 to 4 (levels 1 to 3 by the
// decoder's own scaling, 1/16 by scaling a 1/8 decode). Empty, with a warning
// naming `path`, when the data does not decode or is not of the stream's size.
std::shared_ptr<ImageBuffer> decodeJpegFrame(const uint8_t* data, size_t size, uint32_t width, uint32_t height,
                                             int32_t level, int64_t timestamp, videoframe_t frame, bool pinned,
                                             const std::string& path);
