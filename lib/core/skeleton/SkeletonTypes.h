#pragma once
// Small value types of the skeleton model. Plain arrays keep the widely
// included skeleton headers free of Eigen; the arithmetic lives in the .cpp files.
#include <array>
#include <cstdint>
#include <vector>

using Float3 = std::array<float, 3>;
// Quaternion stored as x, y, z, w.
using Float4 = std::array<float, 4>;
// Affine 4 x 4 transform stored column by column (last row 0 0 0 1).
using Transform4f = std::array<float, 16>;
using Int3 = std::array<int32_t, 3>;

inline Transform4f identityTransform() {
    return Transform4f{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}
inline Float4 identityQuaternion() { return Float4{0, 0, 0, 1}; }

// Dense rows x cols float matrix, stored row by row.
struct FloatMatrix {
    int32_t rows = 0;
    int32_t cols = 0;
    std::vector<float> data;

    FloatMatrix() = default;
    FloatMatrix(int32_t r, int32_t c, float fill = 0.0f)
        : rows(r), cols(c), data(static_cast<size_t>(r) * static_cast<size_t>(c), fill) {}
    float& operator()(int32_t r, int32_t c) { return data[static_cast<size_t>(r) * cols + c]; }
    float operator()(int32_t r, int32_t c) const { return data[static_cast<size_t>(r) * cols + c]; }
    bool operator==(const FloatMatrix& o) const { return rows == o.rows && cols == o.cols && data == o.data; }
};
