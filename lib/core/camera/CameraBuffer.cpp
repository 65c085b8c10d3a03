#include "core/camera/CameraBuffer.h"

#include <vector>

CameraBuffer::CameraBuffer(const Camera& cam, int32_t number, int64_t ts)
    : Buffer(BUFFER_TYPE_CAMERA, ts), camera(cam), cameraNumber(number) {}

uint32_t CameraBuffer::getPackedSize() const {
    return PACKED_FIXED_SIZE + 4u * static_cast<uint32_t>(camera.getDistortion().size());
}

uint32_t CameraBuffer::pack(uint8_t* destination, uint32_t capacity) const {
    const uint32_t size = getPackedSize();
    if (capacity < size) return 0;
    packHeader(destination);
    uint8_t* p = destination + HEADER_SIZE;
    const CamMat4& K = camera.getIntrinsics();
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) packed::putF32(p, K(r, c));
    const CamMat4& C = camera.getCameraToWorld();
    for (int i = 0; i < 16; ++i) packed::putF32(p, C.m[i]);
    CamVec2 s = camera.getSensorSize();
    packed::putF32(p, s.x);
    packed::putF32(p, s.y);
    const std::vector<float>& d = camera.getDistortion();
    packed::putU32(p, static_cast<uint32_t>(d.size()));
    for (float v : d) packed::putF32(p, v);
    return size;
}

uint32_t CameraBuffer::unpack(const uint8_t* source, uint32_t size) {
    // Judged by the announced count, not by the current one, so that a camera
    // with fewer values than this buffer's still reads back.
    if (size < PACKED_FIXED_SIZE) return 0;
    const uint8_t* countAt = source + 120;
    const uint32_t n = packed::getU32(countAt);
    // The count must fit in the bytes given (checked without overflow).
    if (n > (size - PACKED_FIXED_SIZE) / 4u) return 0;
    const uint8_t* p = source + HEADER_SIZE;
    CamMat3 K;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) K(r, c) = packed::getF32(p);
    CamMat4 C;
    for (int i = 0; i < 16; ++i) C.m[i] = packed::getF32(p);
    p += 8 + 4; // sensor size (not read back) and the count
    std::vector<float> values(n);
    for (uint32_t i = 0; i < n; ++i) values[i] = packed::getF32(p);
    // Apply to a copy first so that a refused parameter leaves the buffer unchanged.
    Camera updated(camera);
    updated.setIntrinsics(K);
    updated.setCameraToWorld(C);
    updated.setDistortionParameters(values);
    camera = updated;
    unpackHeader(source);
    return PACKED_FIXED_SIZE + 4u * n;
}
