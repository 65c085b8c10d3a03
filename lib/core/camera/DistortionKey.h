#pragma once
// The key of a shared distortion map (kept free of OpenCV so that the camera
// base can hold its map references without it).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Camera;

// Identifies one map: everything the sampled maps depend on. The parameter list
// quantised to 1/10000 (then the undistortion scale the same way) gives the
// hash; the model name and the exact values of the parameters, the scale, the
// image aspect, the intrinsics and the filmback that the lens model receives
// decide equality, so that cameras differing in focal length, principal point
// or lens model never share a map.
struct DistortionKey {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int32_t> values;
    std::string model;
    std::vector<uint32_t> exact;

    bool operator==(const DistortionKey& o) const {
        return width == o.width && height == o.height && values == o.values && model == o.model && exact == o.exact;
    }
    bool operator!=(const DistortionKey& o) const { return !(*this == o); }
};

struct DistortionKeyHash {
    size_t operator()(const DistortionKey& key) const;
};

DistortionKey makeDistortionKey(int32_t width, int32_t height, const Camera& camera);
