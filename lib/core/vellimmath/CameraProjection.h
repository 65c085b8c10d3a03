#pragma once
// Projecting body-model spheres ("proxies") into a camera image as bounding
// rectangles or as label and depth images, and triangulating one 3-D point from
// its observations in several cameras.
#include <array>
#include <cstdint>
#include <vector>

#include "core/camera/Camera.h"

// The proxies' centres and radii, in the same order; a negative radius marks a
// proxy that is not drawn.
struct ProxyState {
    std::vector<std::array<float, 3>> centres;
    std::vector<float> radii;
    size_t size() const { return centres.size(); }
};

// (x, y, width, height) in image widths.
struct ProxyBounds {
    float x = 0, y = 0, width = 0, height = 0;
};

// (first column, first row, column count, row count) in pixels.
struct PixelRect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// Bounds of the projected circles of the proxies firstProxyIndex..lastProxyIndex
// (lastProxyIndex < 0: the last proxy), widened by margin and, with clamp, cut
// to the image. Proxies with a negative radius or not in front of the camera
// are left out; without any, the bounds are the empty start box.
ProxyBounds projectedProxyBounds(const ProxyState& proxies, const Camera& camera, float margin, bool clamp,
                                 int firstProxyIndex, int lastProxyIndex);

// Fills a label image (int32, -2 = nothing, -1 = proxy rim, else the proxy index
// of its inner part) and a depth image (float, 3.4028235e38 = nothing) of
// width x height pixels, row by row, with the proxies drawn as spheres, and one
// pixel rectangle per proxy (empty for proxies that are not drawn).
// innerFraction: the share of the projected radius labelled with the index.
// useDepth: depths along the view axis, else distances from the camera centre.
void renderProxyLabels(const ProxyState& proxies, const Camera& camera, int32_t width, int32_t height,
                       std::vector<int32_t>& labels, std::vector<float>& depths, std::vector<PixelRect>& rects,
                       float innerFraction, bool useDepth);

// Least-squares point seen at the given image points (normalised image
// coordinates of each camera, i.e. in image widths, the unit of the cameras'
// intrinsics). False, with the point unchanged, for fewer than two cameras, a
// size mismatch or nearly parallel rays.
bool triangulateRays(const std::vector<const Camera*>& cameras, const std::vector<CamVec2>& points, CamVec3& point);
