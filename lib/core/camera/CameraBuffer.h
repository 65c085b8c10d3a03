#pragma once
// One camera's calibration as a time-stamped buffer of the processing graph.
#include <cstdint>

#include "core/buffer/Buffer.h"
#include "core/camera/Camera.h"

class CameraBuffer : public Buffer {
public:
    // Offset of the distortion values in the packed form.
    static constexpr uint32_t PACKED_FIXED_SIZE = 124;

    explicit CameraBuffer(const Camera& camera = Camera("Camera"), int32_t cameraNumber = -1, int64_t timestamp = 0);

    // 124 bytes plus 4 per distortion value.
    uint32_t getPackedSize() const override;
    uint32_t pack(uint8_t* destination, uint32_t capacity) const override;
    // Sets intrinsics, camera-to-world matrix and distortion values through the
    // record's setters; the sensor size is not read back. 0 (and no change) when
    // the bytes are fewer than the fixed part or than the values they announce.
    uint32_t unpack(const uint8_t* source, uint32_t size) override;
    // copy() is the Buffer default: a plain buffer without camera data.

    Camera camera;
    int32_t cameraNumber;
};
